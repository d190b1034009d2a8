#pragma once
// One agent per session. The first agent holds a lock file and listens on a
// local socket beside it, both in the user's private runtime directory; a
// later agent finds the lock taken, sends the activation message over the
// socket and ends. The lock dies with its process, so a file left by a crash
// never keeps a new agent out.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace qv::dm {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // basePath without extension: <runtime>/qvatdm-<session> gives .lock and .sock.
    explicit SingleInstance(QString basePath);
    ~SingleInstance() override;

    // True when this is the first agent: the lock is held and the socket listens.
    // False when another agent holds it; it has then been sent the activation message.
    bool acquire();

signals:
    // A later agent asked this one to show itself.
    void activated();

private:
    void onConnection();
    bool notifyFirst() const;

    QString basePath_;
    QLockFile lock_;
    QLocalServer server_;
};

}  // namespace qv::dm
