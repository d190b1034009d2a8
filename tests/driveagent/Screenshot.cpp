// Shows the main window with its Debug menu open, for the picture in docs/.
//   driveagent_screenshot OUTPUT.png    renders window and menu into a PNG
//                                       (any Qt platform, offscreen too)
//   driveagent_screenshot --hold MS     keeps them on the screen for MS ms, so
//                                       that the X server's own picture can be
//                                       taken (import -window root, xwd)

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>

#include "driveagent/window/MainFrame.h"
#include "support/platform/linux/FileRegistry.h"
#include "support/trace/TraceLog.h"
#include "tests/driveagent/fakes/FakeSessionPlatform.h"
#include "tests/support/TempDir.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool hold = argc == 3 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--hold");
    if (argc != 2 && !hold) return 2;
    qv::test::TempDir dir;
    qv::platform::FileRegistry registry(dir.path().string());
    qv::dm::test::FakeSessionPlatform session;
    qv::traceThreshold = qv::Information;
    qv::traceShowTime = true;
    qv::traceShowElapsed = true;
    qv::setTraceTag(u"alice");
    qv::dm::CMainFrame frame(qv::dm::readAgentSettings(registry), registry, session, u"qvdmp", [](bool) {});
    frame.create();
    frame.action(qv::dm::CMainFrame::Information)->trigger();
    frame.action(qv::dm::CMainFrame::LogToFile)->trigger();
    for (const char16_t* line :
         {u"Created server channel", u"QVDMServer::process waiting for the init reply",
          u"QVDMServer:process got init reply version 1.0", u"QVDMServer::process messagecode 0 deviceid 1",
          u"AddDevice", u"Device name H:", u"Display name Home on fileserver", u"URI smb://fileserver/home",
          u"Found service provider", u"Added device"})
        qv::trace(line);
    frame.show();

    QMenu* debug = nullptr;
    for (QAction* top : frame.menuBar()->actions())
        if (top->text() == QStringLiteral("Debug")) debug = top->menu();
    QTimer::singleShot(300, [&] {
        frame.menuBar()->setActiveAction(debug->menuAction());
        if (hold) {
            QTimer::singleShot(QString::fromLocal8Bit(argv[2]).toInt(), [] { QApplication::exit(0); });
            return;
        }
        QTimer::singleShot(300, [&] {
            QImage picture = frame.grab().toImage();
            if (debug->isVisible()) {
                QPainter painter(&picture);
                painter.drawPixmap(frame.mapFromGlobal(debug->pos()), debug->grab());
            }
            QApplication::exit(picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1);
        });
    });
    return QApplication::exec();
}
