#include "driveagent/window/MainFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "resources/driveagent/DriveAgentStrings.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

QString qtText(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CMainFrame::CMainFrame(AgentSettings settings, qv::platform::Registry& registry, platform::SessionPlatform& session,
                       std::u16string ownFileName, std::function<void(bool)> setFileLogging)
    : registry_(registry),
      ownFileName_(std::move(ownFileName)),
      setFileLogging_(std::move(setFileLogging)),
      settings_(std::move(settings)),
      sessionMonitor_(session) {
    setWindowTitle(qtText(strings::windowTitle));
    setWindowIcon(QIcon(QStringLiteral(":/qvdmp/qvdmp.svg")));
    connect(&sessionTimer_, &QTimer::timeout, this, &CMainFrame::onSessionTimer);
}

CMainFrame::~CMainFrame() {
    sessionTimer_.stop();
    if (traceSinkRegistered_) removeTraceSink<char16_t>(*this);
}

void CMainFrame::create() {
    logView_ = new QPlainTextEdit(this);
    logView_->setReadOnly(true);
    logView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    logView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setCentralWidget(logView_);
    resize(640, 400);
    buildMenus();

    addTraceSink<char16_t>(*this);
    traceSinkRegistered_ = true;

    if (!sessionMonitor_.isDesktopSession()) {
        trace(u"Application Session");
        sessionTimer_.start(settings_.initialTimeout);
        firstTickPending_ = true;
    }
    fillSystemProcesses();
}

void CMainFrame::fillSystemProcesses() {
    const std::u16string_view configured = settings_.systemProcesses;
    std::size_t start = 0;
    while (start <= configured.size()) {
        const auto comma = configured.find(u',', start);
        const auto piece =
            configured.substr(start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start);
        if (!piece.empty()) {
            trace(u"Adding process %s to the list", piece);
            sessionMonitor_.addSystemProcess(piece);
        }
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    sessionMonitor_.addSystemProcess(ownFileName_);
}

QAction* CMainFrame::addCommand(QMenu* menu, Command command, const QString& text) {
    QAction* action = menu->addAction(text);
    action->setData(static_cast<int>(command));
    actions_[command] = action;
    return action;
}

void CMainFrame::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    connect(addCommand(file, Exit, QStringLiteral("E&xit")), &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction* copy = addCommand(edit, Copy, QStringLiteral("Copy\t&Ctrl+C"));
    copy->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    copy->setEnabled(false);
    connect(copy, &QAction::triggered, logView_, &QPlainTextEdit::copy);
    connect(logView_, &QPlainTextEdit::copyAvailable, copy, &QAction::setEnabled);
    edit->addSeparator();
    connect(addCommand(edit, Clear, QStringLiteral("Clea&r")), &QAction::triggered, logView_, &QPlainTextEdit::clear);
    QAction* selectAll = addCommand(edit, SelectAll, QStringLiteral("Select All\tCtrl+A"));
    selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(selectAll, &QAction::triggered, this, [this] {
        logView_->selectAll();
        logView_->ensureCursorVisible();
    });
    for (QAction* action : {copy, selectAll}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }

    QMenu* debug = menuBar()->addMenu(QStringLiteral("Debug"));
    auto* levels = new QActionGroup(this);
    levels->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const std::pair<Command, const char*> levelItems[] = {
        {Errors, "Errors"}, {Warnings, "Warnings"}, {Information, "Information"}};
    for (std::uint32_t level = 1; const auto& [command, text] : levelItems) {
        QAction* action = addCommand(debug, command, QString::fromLatin1(text));
        action->setCheckable(true);
        levels->addAction(action);
        connect(action, &QAction::triggered, this, [this, level] { setDebugLevel(level); });
        ++level;
    }
    debug->addSeparator();
    QAction* logToFile = addCommand(debug, LogToFile, QStringLiteral("Log to file"));
    logToFile->setCheckable(true);
    connect(logToFile, &QAction::triggered, this, [this] {
        settings_.logToFile = !settings_.logToFile;
        if (setFileLogging_) setFileLogging_(settings_.logToFile);
        saveAgentSettings(registry_, settings_);
        updateMarks();
    });
    debug->addSeparator();
    QAction* startVisible = addCommand(debug, StartVisible, QStringLiteral("Start Visible"));
    startVisible->setCheckable(true);
    connect(startVisible, &QAction::triggered, this, [this] {
        settings_.visible = !settings_.visible;
        saveAgentSettings(registry_, settings_);
        updateMarks();
    });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    connect(addCommand(help, About, QStringLiteral("&About qvatdm...")), &QAction::triggered, this,
            &CMainFrame::aboutRequested);
    updateMarks();
}

void CMainFrame::setDebugLevel(std::uint32_t level) {
    // Only the stored level changes: the running threshold stays until the next start.
    settings_.debugLevel = level;
    saveAgentSettings(registry_, settings_);
    updateMarks();
}

void CMainFrame::updateMarks() {
    action(Errors)->setChecked(settings_.debugLevel == 1);
    action(Warnings)->setChecked(settings_.debugLevel == 2);
    action(Information)->setChecked(settings_.debugLevel == 3);
    action(LogToFile)->setChecked(settings_.logToFile);
    action(StartVisible)->setChecked(settings_.visible);
}

void CMainFrame::write(std::u16string_view text) {
    QString piece = qtText(text);
    piece.remove(QLatin1Char('\r'));
    // The text goes to the end whatever the user has selected; the view follows it.
    logView_->setUpdatesEnabled(false);
    QTextCursor end = logView_->textCursor();
    end.movePosition(QTextCursor::End);
    logView_->setTextCursor(end);
    logView_->insertPlainText(piece);
    logView_->ensureCursorVisible();
    logView_->setUpdatesEnabled(true);
}

void CMainFrame::writeLine(std::u16string_view text) {
    write(text);
    write(u"\r\n");
}

void CMainFrame::activate() { showNormal(); }

void CMainFrame::onSessionTimer() {
    if (firstTickPending_) {
        sessionTimer_.start(settings_.subsequentTimeout);
        firstTickPending_ = false;
    }
    if (!sessionMonitor_.hasWindowOutsideScreen() && !sessionMonitor_.hasUserProcess()) {
        trace(u"Quit message");
        sessionTimer_.stop();
        emit quitRequested();
        if (settings_.logoffApplicationSessions) sessionMonitor_.logoffSession();
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    event->accept();
    emit quitRequested();
}

}  // namespace qv::dm
