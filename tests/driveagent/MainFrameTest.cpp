// The main window on Qt's offscreen platform: the log view as a trace sink,
// the menus and their marks, the stored settings, the session timer; the
// single-instance rule, the command line and the channel poller beside it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <fstream>
#include <thread>

#include "driveagent/app/AgentCommandLineInfo.h"
#include "driveagent/app/ChannelPoller.h"
#include "driveagent/app/Settings.h"
#include "driveagent/app/SingleInstance.h"
#include "driveagent/window/LogViewLimit.h"
#include "driveagent/window/MainFrame.h"
#include "support/platform/linux/FileRegistry.h"
#include "support/registry/RegistryKey.h"
#include "support/text/Utf.h"
#include "tests/driveagent/fakes/FakeSessionPlatform.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::test {
namespace {

using Command = CMainFrame::Command;

// The registry is kept in files in the temporary folder, so a test starts without stored settings.
// makeFrame() reads the settings when it is called; a value meant for the frame has to be stored
// before that.
struct MainFrameTest : ::testing::Test {
    qv::test::TempDir dir;
    qv::platform::FileRegistry registry{dir.path().string()};
    FakeSessionPlatform session;
    // What the frame passed to its file logging callback, in order.
    std::vector<bool> fileLogging;

    // Creates the key if it is missing. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void store(std::u16string_view name, std::uint32_t value) {
        CRegistryKey key(registry);
        ASSERT_TRUE(key.create(qv::platform::RootKey::LocalMachine, settings::keyPath()));
        key[name].writeDword(value);
    }
    void store(std::u16string_view name, std::u16string_view text) {
        CRegistryKey key(registry);
        ASSERT_TRUE(key.create(qv::platform::RootKey::LocalMachine, settings::keyPath()));
        key[name].writeString(text);
    }
    // Returns 0xFFFFFFFF when the key cannot be opened, so an expected 0 also proves that the key
    // was created.
    std::uint32_t stored(std::u16string_view name) {
        CRegistryKey key(registry);
        std::uint32_t value = 0xFFFFFFFF;
        if (key.open(qv::platform::RootKey::LocalMachine, settings::keyPath(), true)) key[name].readDword(value);
        return value;
    }
    // The frame gets the settings as read now, and the registry as well, to write changes back. It
    // also uses session and a callback into this fixture, so it must not outlive the test, which
    // holds it in a local pointer.
    std::unique_ptr<CMainFrame> makeFrame() {
        auto frame = std::make_unique<CMainFrame>(readAgentSettings(registry), registry, session, u"qvdmp",
                                                  [this](bool on) { fileLogging.push_back(on); });
        frame->create();
        return frame;
    }
};

TEST_F(MainFrameTest, TraceLinesLandAtTheEndWhateverIsSelected) {
    qv::test::TraceCapture<char16_t> capture;
    auto frame = makeFrame();
    QPlainTextEdit* view = frame->logView();
    // Creating the frame may already have traced lines into the view; the comparisons below need
    // an empty start.
    view->clear();
    EXPECT_TRUE(view->isReadOnly());
    // font() is what was asked for, and QFontInfo describes the font actually in use. Either may
    // report the fixed pitch, depending on the fonts installed.
    EXPECT_TRUE(view->font().fixedPitch() || QFontInfo(view->font()).fixedPitch());

    frame->writeLine(u"first line");
    frame->writeLine(u"second line");
    QTextCursor selection = view->textCursor();
    // Positions lie between characters: 2 to 6 in "first line" selects "rst ".
    selection.setPosition(2);
    selection.setPosition(6, QTextCursor::KeepAnchor);
    // textCursor() returns a copy, so the selection takes effect only when the cursor is set
    // again.
    view->setTextCursor(selection);
    EXPECT_TRUE(frame->action(Command::Copy)->isEnabled());

    // With text selected, an insertion at the view's own cursor would replace it. The next check
    // shows that the line was added at the end and that "rst " is still there.
    trace(u"abc");
    EXPECT_EQ(view->toPlainText().toStdU16String(), u"first line\nsecond line\nabc\n");
    EXPECT_FALSE(frame->action(Command::Copy)->isEnabled());  // the caret went to the end, the selection with it

    frame->action(Command::Clear)->trigger();
    EXPECT_TRUE(view->toPlainText().isEmpty());
    // write() leaves the line open, so the next writeLine() completes it instead of starting a new
    // one.
    frame->write(u"part ");
    frame->writeLine(u"whole");
    EXPECT_EQ(view->toPlainText().toStdU16String(), u"part whole\n");
}

TEST_F(MainFrameTest, TheViewKeepsTheNewestLinesOnly) {
    auto frame = makeFrame();
    QPlainTextEdit* view = frame->logView();
    view->clear();
    // With N for logViewLines, this writes N + 500 lines, numbered from 0, and leaves an empty
    // last block: N + 501 blocks in all.
    for (int i = 0; i < logViewLines + 500; ++i) frame->writeLine(qv::toUtf16(std::to_string(i)));
    // The bound counts the open (empty) last line as well.
    EXPECT_EQ(view->document()->blockCount(), logViewLines);
    // N blocks remain, so the oldest 501 are gone, numbers 0 to 500, and 501 is now the first.
    EXPECT_EQ(view->document()->firstBlock().text().toStdString(), std::to_string(500 + 1));
    // The last block is the empty one, so the newest line, N + 499, is in the block before it.
    EXPECT_EQ(view->document()->lastBlock().previous().text().toStdString(), std::to_string(logViewLines + 499));
    // An undo history would go on growing with the lines written, whatever the limit on blocks.
    EXPECT_FALSE(view->document()->isUndoAvailable());
}

TEST_F(MainFrameTest, CopyIsEnabledOnlyWithASelection) {
    auto frame = makeFrame();
    frame->writeLine(u"copy me");
    QAction* copy = frame->action(Command::Copy);
    EXPECT_FALSE(copy->isEnabled());
    frame->action(Command::SelectAll)->trigger();
    EXPECT_TRUE(copy->isEnabled());
    copy->trigger();
    // The line end is part of the selection. The view was not cleared beforehand, so this also
    // expects that creating the frame left no text in it.
    EXPECT_EQ(QApplication::clipboard()->text().toStdU16String(), u"copy me\n");
}

TEST_F(MainFrameTest, MenusCarryTheirTextsShortcutsAndIds) {
    auto frame = makeFrame();
    std::vector<std::pair<std::string, std::vector<std::string>>> menus;
    for (QAction* top : frame->menuBar()->actions()) {
        std::vector<std::string> items;
        // Takes for granted that each entry of the menu bar has a menu; a plain action there would
        // make menu() null.
        for (QAction* item : top->menu()->actions())
            items.push_back(item->isSeparator() ? "-" : item->text().toStdString());
        menus.emplace_back(top->text().toStdString(), items);
    }
    // The texts are compared as they were set, with the & of their access keys. What follows a tab
    // is part of the text too and defines no shortcut, which is why the shortcuts are checked
    // separately below.
    EXPECT_EQ(menus, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                         {"&File", {"E&xit"}},
                         {"&Edit", {"Copy\t&Ctrl+C", "-", "Clea&r", "Select All\tCtrl+A"}},
                         {"Debug", {"Errors", "Warnings", "Information", "-", "Log to file", "-", "Start Visible"}},
                         {"&Help", {"&About qvatdm..."}},
                     }));
    EXPECT_EQ(frame->action(Command::Copy)->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}));
    EXPECT_EQ(frame->action(Command::SelectAll)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    // The ids are kept in the data() of the actions.
    EXPECT_EQ(frame->action(Command::Exit)->data().toInt(), 0xE141);
    EXPECT_EQ(frame->action(Command::About)->data().toInt(), 0xE140);
    EXPECT_EQ(frame->windowTitle().toStdString(), "qvatdm");
}

TEST_F(MainFrameTest, DebugLevelsMoveTheRadioMarkAndStoreTheLevelButNotTheThreshold) {
    store(settings::debug, 3);
    // Sets the trace threshold to Error, apart from the stored level 3, so that a change made by
    // the menu could be seen.
    qv::test::TraceCapture<char16_t> capture(Error);
    auto frame = makeFrame();
    EXPECT_TRUE(frame->action(Command::Information)->isChecked());
    EXPECT_FALSE(frame->action(Command::Errors)->isChecked());

    frame->action(Command::Warnings)->trigger();
    EXPECT_TRUE(frame->action(Command::Warnings)->isChecked());
    EXPECT_FALSE(frame->action(Command::Information)->isChecked());
    // The levels are stored as numbers in menu order: Errors 1, Warnings 2, Information 3.
    EXPECT_EQ(stored(settings::debug), 2u);
    // The test stored nothing under these two names; both are expected as 0 after the change of
    // level.
    EXPECT_EQ(stored(settings::visible), 0u);
    EXPECT_EQ(stored(settings::logToFile), 0u);
    // Warnings is marked and stored by now, yet the running threshold is still the one set by the
    // capture.
    EXPECT_EQ(qv::traceThreshold, Error);

    frame->action(Command::Errors)->trigger();
    EXPECT_EQ(stored(settings::debug), 1u);
    frame->action(Command::StartVisible)->trigger();
    EXPECT_TRUE(frame->action(Command::StartVisible)->isChecked());
    EXPECT_EQ(stored(settings::visible), 1u);
}

TEST_F(MainFrameTest, LogToFileSwitchesTheFileSinkAtOnce) {
    auto frame = makeFrame();
    QAction* logToFile = frame->action(Command::LogToFile);
    EXPECT_FALSE(logToFile->isChecked());
    logToFile->trigger();
    logToFile->trigger();
    // Exactly two entries: on, then off. Creating the frame must not call the callback itself.
    EXPECT_EQ(fileLogging, (std::vector<bool>{true, false}));
    EXPECT_FALSE(logToFile->isChecked());
    EXPECT_EQ(stored(settings::logToFile), 0u);
}

TEST_F(MainFrameTest, TheActivationMessageShowsAHiddenWindow) {
    qv::test::TempDir runtime;
    auto frame = makeFrame();
    ASSERT_FALSE(frame->isVisible());
    SingleInstance first(QString::fromStdString(runtime / "qvatdm-5"));
    ASSERT_TRUE(first.acquire());
    // Needed before the second agent starts: its attempt is what makes the first one emit
    // activated.
    QObject::connect(&first, &SingleInstance::activated, frame.get(), &CMainFrame::activate);

    // The second agent is another object on another thread here; its lock attempt fails while the first holds it.
    bool secondIsFirst = true;
    // Runs on its own thread so that this one can keep its event loop turning in the meantime and
    // receive the message.
    std::thread second([&] { secondIsFirst = SingleInstance(QString::fromStdString(runtime / "qvatdm-5")).acquire(); });
    // Waits up to 200 times 10 ms, about two seconds, and processes events meanwhile. A plain
    // sleep would never deliver the signal.
    for (int i = 0; i < 200 && !frame->isVisible(); ++i) QTest::qWait(10);
    // Has to come before secondIsFirst is read, as the other thread writes that plain bool.
    second.join();
    EXPECT_FALSE(secondIsFirst);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->isMinimized());
}

TEST_F(MainFrameTest, AStaleSocketFileDoesNotKeepTheFirstAgentOut) {
    qv::test::TempDir runtime;
    { std::ofstream(runtime / "qvatdm-6.sock") << "left by a crash"; }
    // A lock file of an agent that has gone: the process id is free.
    {
        // The host name and machine id are those of this machine, so the process id is one that
        // can be looked up here. The surrounding braces close the file before the agent tries to
        // lock.
        std::ofstream(runtime / "qvatdm-6.lock") << "99999999\nqvdmp\n"
                                                 << QSysInfo::machineHostName().toStdString() << "\n"
                                                 << QSysInfo::machineUniqueId().toStdString() << "\n";
    }
    SingleInstance agent(QString::fromStdString(runtime / "qvatdm-6"));
    EXPECT_TRUE(agent.acquire());
}

TEST_F(MainFrameTest, ApplicationSessionTimerRunsFirstAfterTheInitialTimeoutThenEverySubsequent) {
    // Both timeouts are used as milliseconds: the timer's interval(), which Qt gives in that unit,
    // is expected to be 60 and later 20.
    store(settings::initialTimeout, 60);
    store(settings::subsequentTimeout, 20);
    store(settings::logoffApplicationSessions, 1);
    store(settings::systemProcesses, u"notepad.exe,calc.exe");
    session.program = u"/usr/bin/notepad.exe";
    // notepad.exe is on the stored list, and qvdmp is the name the frame is created with, which
    // the monitor counts as a system process as well. That leaves xterm as the one process that
    // keeps the session alive. It stands last because the test removes it with pop_back.
    session.processList =
        std::vector<platform::SessionProcess>{{"c3", u"notepad.exe"}, {"c3", u"qvdmp"}, {"c3", u"xterm"}};
    // Has to exist before the frame, since the lines compared next are traced while the frame is
    // created.
    qv::test::TraceCapture<char16_t> capture;
    auto frame = makeFrame();
    // The length 42 fits the program path: 20 characters and a terminator, 21 units of two bytes
    // each.
    EXPECT_EQ(capture.sink.lines,
              (std::vector<std::u16string>{
                  u"WTSQuerySessionInformation dwLength = 42", u"WTSServer::isDesktopSession /usr/bin/notepad.exe",
                  u"WTSServer::isDesktopSession returns 0", u"Application Session",
                  u"Adding process notepad.exe to the list", u"Adding process calc.exe to the list"}));
    EXPECT_TRUE(frame->sessionTimer().isActive());
    EXPECT_EQ(frame->sessionTimer().interval(), 60);
    EXPECT_TRUE(frame->firstTickPending());

    // Both spies are set up before the event loop runs, so no tick or quit request can be missed.
    QSignalSpy quit(frame.get(), &CMainFrame::quitRequested);
    QSignalSpy ticks(&frame->sessionTimer(), &QTimer::timeout);
    ASSERT_TRUE(ticks.wait(2000));
    EXPECT_FALSE(frame->firstTickPending());
    EXPECT_EQ(frame->sessionTimer().interval(), 20);
    EXPECT_EQ(quit.count(), 0);  // xterm keeps the session

    // Removes xterm. One of the following 20 ms ticks then finds nothing but system processes.
    session.processList->pop_back();
    ASSERT_TRUE(quit.wait(2000));
    EXPECT_EQ(capture.sink.lines.back(), u"Quit message");
    EXPECT_EQ(session.logoffs, 1);
    // The timer has to stop with the quit request, or a later tick could log off a second time.
    EXPECT_FALSE(frame->sessionTimer().isActive());
}

TEST_F(MainFrameTest, ADesktopSessionRunsNoTimer) {
    // Without a stored setting or a program in the fake, the session counts as a desktop. The
    // frame's own process name is still on the list of system processes.
    auto frame = makeFrame();
    EXPECT_FALSE(frame->sessionTimer().isActive());
    EXPECT_TRUE(frame->sessionMonitor().systemProcesses().contains(u"qvdmp"));
}

TEST(AgentCommandLineInfo, OptionsIgnoreCaseAndTakeEitherLeader) {
    struct Case {
        std::vector<std::string_view> arguments;
        bool show, log, logToFile;
    };
    // Without arguments the window is shown and nothing is logged; /i takes the window away. A
    // name has to match as a whole: "/logto" is no option, and "-LOGTOFILE" does not switch log on
    // too. In the last row no argument counts, as a word without a leader, a double dash or a lone
    // dash is passed over.
    const Case cases[] = {
        {{}, true, false, false},
        {{"/i"}, false, false, false},
        {{"-I", "-LOG"}, false, true, false},
        {{"-LOGTOFILE"}, true, false, true},
        {{"/LogToFile", "/log"}, true, true, true},
        {{"i", "--log", "/logto", "file.txt", "-"}, true, false, false},
    };
    for (const auto& c : cases) {
        CAgentCommandLineInfo info;
        info.parse(c.arguments);
        // Compares the three flags at once. The message checks for an empty list first, because
        // front() must not be called on one.
        EXPECT_EQ(std::tuple(info.show, info.log, info.logToFile), std::tuple(c.show, c.log, c.logToFile))
            << (c.arguments.empty() ? "" : c.arguments.front());
    }
}

TEST(ChannelPoller, StepsOnEachTurnOfTheLoopUntilDestroyed) {
    int steps = 0;
    auto poller = std::make_unique<ChannelPoller>([&] { ++steps; });
    poller->start();
    // Gives the event loop up to 100 turns of 5 ms. The number of steps in that time is not fixed,
    // so the test asks for at least three.
    for (int i = 0; i < 100 && steps < 3; ++i) QTest::qWait(5);
    EXPECT_GE(steps, 3);
    poller.reset();
    // Taken after the poller is destroyed; a step left in the event loop would raise the count
    // during the wait below.
    const int stepsWhenStopped = steps;
    QTest::qWait(20);
    EXPECT_EQ(steps, stepsWhenStopped);
}

}  // namespace
}  // namespace qv::dm::test

// A main of its own instead of gtest's, because widgets need a QApplication that lives as long as
// the tests. The platform is set first, since Qt picks its plugin while the application is
// constructed.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Keeps a reference to argc, which as a parameter of main outlives it. Qt takes out its own
    // options before gtest reads the rest.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
