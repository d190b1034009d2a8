/*
 * Ties the single-instance check, the main window and the poller together. claimSession comes
 * first, because createMainFrame connects to the instance it leaves behind, and the window must
 * exist before it can be shown.
 */
#include "driveagent/app/QtAgentUi.h"

#include <QCoreApplication>

#include "driveagent/window/AboutBox.h"

namespace qv::dm {

QtAgentUi::QtAgentUi(QString instanceBase) : instanceBase_(std::move(instanceBase)) {}

QtAgentUi::~QtAgentUi() {
    // The poller stops before the window is destroyed, so no step runs without it.
    poller_.reset();
    mainFrame_.reset();
}

bool QtAgentUi::claimSession() {
    // With no base name there is nothing to lock, so every agent may start and singleInstance_
    // stays null.
    if (instanceBase_.isEmpty()) return true;
    singleInstance_ = std::make_unique<SingleInstance>(instanceBase_);
    return singleInstance_->acquire();
}

void QtAgentUi::createMainFrame(FrameParts parts) {
    mainFrame_ = std::make_unique<CMainFrame>(parts.settings, parts.registry, parts.session,
                                              std::move(parts.ownFileName), std::move(parts.setFileLogging));
    if (singleInstance_)
        QObject::connect(singleInstance_.get(), &SingleInstance::activated, mainFrame_.get(), &CMainFrame::activate);
    QObject::connect(mainFrame_.get(), &CMainFrame::quitRequested, qApp, [] { QCoreApplication::exit(0); });
    QObject::connect(mainFrame_.get(), &CMainFrame::aboutRequested, mainFrame_.get(), [this] { showAbout(); });
    mainFrame_->create();
}

void QtAgentUi::showMainFrame() { mainFrame_->show(); }

void QtAgentUi::startPolling(std::function<void()> step) {
    poller_ = std::make_unique<ChannelPoller>(std::move(step));
    poller_->start();
}

void QtAgentUi::showAbout() {
    // A hidden window is not used as the parent; the box then stands alone.
    CAboutBox about(mainFrame_->isVisible() ? mainFrame_.get() : nullptr);
    about.exec();
}

}  // namespace qv::dm
