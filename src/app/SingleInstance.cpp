#include "app/SingleInstance.h"

#include "core/AppPaths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace {

constexpr QByteArrayView raiseMessage = "raise\n";

// "/<application id>-<hash>.socket" must fit a socket address (108 bytes on Linux, with
// its terminating zero).
constexpr qsizetype longestFolder =
    107 - qsizetype(sizeof("/" VANTREL_APP_ID "-0123456789abcdef.socket") - 1);

QString runtimeFolder(const QString &dataDir) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(runtime);
    if (!runtime.isEmpty() && info.isAbsolute() && info.isDir() && info.isWritable() &&
        runtime.toLocal8Bit().size() <= longestFolder)
        return runtime;
    return dataDir;
}

// The folder is made first, so that every copy sees the same resolved path.
QString folderKey(const QString &dataDir) {
    AppPaths::ensure(dataDir);
    const QFileInfo info(dataDir);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

SingleInstance::SingleInstance(const QString &dataDir, QObject *parent)
    : QObject(parent)
    , dataDir_(folderKey(dataDir)) {
    const QByteArray hash =
        QCryptographicHash::hash(dataDir_.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    base_ = runtimeFolder(dataDir_) + QStringLiteral("/" VANTREL_APP_ID "-") +
            QString::fromLatin1(hash);
}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
}

bool SingleInstance::claim() {
    lock_ = std::make_unique<QLockFile>(lockPath());
    // Only a dead holder makes the lock stale, never its age: the app runs for days.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        const QLockFile::LockError error = lock_->error();
        lock_.reset();
        if (error == QLockFile::LockFailedError) {
            askRunningCopy();
            return false;
        }
        // The lock file cannot be written at all: run rather than refuse to start.
        return true;
    }
    // A socket left by a copy that was killed is ours to replace: we hold the lock.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                // Any short line means "come to the front"; more is not read.
                if (peer->bytesAvailable() > 64 || peer->canReadLine()) {
                    peer->readAll();
                    peer->disconnectFromServer();
                    emit activationRequested();
                }
            });
        }
    });
    server_->listen(socketPath());
    return true;
}

bool SingleInstance::askRunningCopy() {
    // The running copy may have taken the lock a moment ago and not be listening yet.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(raiseMessage.data(), raiseMessage.size());
            socket.waitForBytesWritten(1000);
            socket.waitForDisconnected(1000);
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}
