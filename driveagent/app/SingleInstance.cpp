#include "driveagent/app/SingleInstance.h"

#include <QLocalSocket>

#include "resources/driveagent/DriveAgentStrings.h"

namespace qv::dm {

namespace {

QByteArray activationBytes() {
    const auto& name = strings::activationMessage;
    return QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())).toUtf8() + '\n';
}

constexpr int connectTimeoutMs = 1000;
constexpr int connectAttempts = 3;

}  // namespace

SingleInstance::SingleInstance(QString basePath)
    : basePath_(std::move(basePath)), lock_(basePath_ + QStringLiteral(".lock")) {
    // Staleness is decided by the owner's process alone, never by the lock's age.
    lock_.setStaleLockTime(0);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() {
    server_.close();
    lock_.unlock();
}

bool SingleInstance::acquire() {
    if (!lock_.tryLock(0)) {
        notifyFirst();
        return false;
    }
    const QString socketPath = basePath_ + QStringLiteral(".sock");
    QLocalServer::removeServer(socketPath);  // a socket file left by a crashed agent
    server_.listen(socketPath);
    return true;
}

bool SingleInstance::notifyFirst() const {
    // The first agent may still be starting: its socket appears right after its lock.
    for (int attempt = 0; attempt < connectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(basePath_ + QStringLiteral(".sock"));
        if (socket.waitForConnected(connectTimeoutMs)) {
            socket.write(activationBytes());
            const bool sent = socket.waitForBytesWritten(connectTimeoutMs);
            socket.disconnectFromServer();
            return sent;
        }
    }
    return false;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the activation message counts; anything else, or too much of it, is dropped.
            const QByteArray expected = activationBytes();
            if (socket->bytesAvailable() < expected.size()) return;
            const QByteArray received = socket->read(expected.size());
            socket->disconnectFromServer();
            if (received == expected) emit activated();
        });
    }
}

}  // namespace qv::dm
