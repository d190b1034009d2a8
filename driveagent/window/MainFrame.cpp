/*
 * Shows trace output in a text view and turns menu actions and timer expiries into calls on
 * DebugMenu and SessionCheck. The constructor only sets up the frame; create() must run before
 * write() or action() is used, since it makes the view and the actions. Afterwards text arrives
 * through the trace sink calls, Debug actions pass through runDebugCommand, which refreshes the
 * marks, and a timer expiry asks SessionCheck what to do. The window does not end the program
 * itself but emits quitRequested.
 */
#include "driveagent/window/MainFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "driveagent/window/LogViewLimit.h"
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
    : ownFileName_(std::move(ownFileName)),
      debugMenu_(std::move(settings), registry, std::move(setFileLogging)),
      sessionCheck_(session) {
    setWindowTitle(qtText(strings::windowTitle));
    setWindowIcon(QIcon(QStringLiteral(":/qvdmp/qvdmp.svg")));
    connect(&sessionTimer_, &QTimer::timeout, this, &CMainFrame::onSessionTimer);
}

CMainFrame::~CMainFrame() {
    // The sink is removed while the view still exists: the child widgets go later, in the base
    // class destructor. Without create() there is no registration to undo.
    sessionTimer_.stop();
    if (traceSinkRegistered_) removeTraceSink<char16_t>(*this);
}

void CMainFrame::create() {
    logView_ = new QPlainTextEdit(this);
    logView_->setReadOnly(true);
    logView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The oldest lines go past the bound; a read-only view needs no undo history either.
    logView_->setMaximumBlockCount(logViewLines);
    logView_->setUndoRedoEnabled(false);
    logView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setCentralWidget(logView_);
    resize(640, 400);
    buildMenus();

    // Registered only once the view exists, because write() uses it unchecked, and before begin(),
    // so that the lines begin() traces appear in the view.
    addTraceSink<char16_t>(*this);
    traceSinkRegistered_ = true;

    if (const auto firstInterval = sessionCheck_.begin(debugMenu_.settings(), ownFileName_))
        sessionTimer_.start(*firstInterval);
}

void CMainFrame::buildMenus() {
    for (const MenuPopup& popup : frameMenus()) {
        QMenu* menu = menuBar()->addMenu(qtText(popup.title));
        for (const MenuItem& item : popup.items) {
            if (item.command == Separator) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(qtText(item.text));
            action->setData(static_cast<int>(item.command));
            actions_[item.command] = action;
        }
    }
    connect(action(Exit), &QAction::triggered, this, &QWidget::close);

    QAction* copy = action(Copy);
    copy->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    // Nothing is selected at first; copyAvailable then switches the action on and off with the
    // selection.
    copy->setEnabled(false);
    connect(copy, &QAction::triggered, logView_, &QPlainTextEdit::copy);
    connect(logView_, &QPlainTextEdit::copyAvailable, copy, &QAction::setEnabled);
    connect(action(Clear), &QAction::triggered, logView_, &QPlainTextEdit::clear);
    QAction* selectAll = action(SelectAll);
    selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(selectAll, &QAction::triggered, this, [this] {
        logView_->selectAll();
        logView_->ensureCursorVisible();
    });
    for (QAction* shortcut : {copy, selectAll}) {
        shortcut->setShortcutContext(Qt::WindowShortcut);
        addAction(shortcut);
    }

    auto* levels = new QActionGroup(this);
    // Choosing the marked level again clears its mark, and a stored level outside 1 to 3 shows
    // none, so the group has to allow no mark at all. updateMarks then restores what the settings
    // say.
    levels->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const Command command : {Errors, Warnings, Information, LogToFile, StartVisible}) {
        action(command)->setCheckable(true);
        if (command == Errors || command == Warnings || command == Information) levels->addAction(action(command));
        connect(action(command), &QAction::triggered, this, [this, command] { runDebugCommand(command); });
    }
    connect(action(About), &QAction::triggered, this, &CMainFrame::aboutRequested);
    updateMarks();
}

void CMainFrame::runDebugCommand(Command command) {
    debugMenu_.run(command);
    updateMarks();
}

// setChecked emits toggled and not triggered, so refreshing the marks does not run the commands
// again.
void CMainFrame::updateMarks() {
    for (const Command command : {Errors, Warnings, Information, LogToFile, StartVisible})
        action(command)->setChecked(debugMenu_.isChecked(command));
}

void CMainFrame::write(std::u16string_view text) {
    QString piece = qtText(text);
    // A line end of "\r\n" shrinks to "\n" and so makes one break.
    piece.remove(QLatin1Char('\r'));
    // The text goes to the end whatever the user has selected; the view follows it.
    logView_->setUpdatesEnabled(false);
    // textCursor() returns a copy, so the move takes effect only through setTextCursor, which also
    // replaces the user's selection.
    QTextCursor end = logView_->textCursor();
    end.movePosition(QTextCursor::End);
    logView_->setTextCursor(end);
    logView_->insertPlainText(piece);
    logView_->ensureCursorVisible();
    logView_->setUpdatesEnabled(true);
}

// The line and its end go in at once. The caret ends up on the new empty
// line, so the view lays that one out and not the finished line: a block that
// was laid out keeps its glyphs and attributes as long as it stays, a few
// kilobytes for each of the thousands of lines the view keeps.
void CMainFrame::writeLine(std::u16string_view text) {
    std::u16string line(text);
    line += u"\n";
    write(line);
}

void CMainFrame::activate() { showNormal(); }

void CMainFrame::onSessionTimer() {
    const auto nextInterval = sessionCheck_.expire(debugMenu_.settings(), [this] {
        sessionTimer_.stop();
        emit quitRequested();
    });
    // After a quit the timer is stopped and must stay so, even if this was the first expiry and
    // brought a new interval. Without a new interval the running timer just repeats its old one.
    if (nextInterval && sessionTimer_.isActive()) sessionTimer_.start(*nextInterval);
}

// The Exit item arrives here too, through close().
void CMainFrame::closeEvent(QCloseEvent* event) {
    event->accept();
    emit quitRequested();
}

}  // namespace qv::dm
