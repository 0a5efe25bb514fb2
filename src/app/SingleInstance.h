#pragma once
// One running copy per data folder. The first copy holds a lock file and listens on a local
// socket; a later copy for the same folder asks it to come to the front and then leaves,
// before it has started an engine or read a conversation.
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `dataDir` is the application folder the copy works in.
    explicit SingleInstance(const QString &dataDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the folder's one copy (and listens for later ones).
    // False when another copy runs: it has been asked to show its window.
    bool claim();

    // Where the lock file and the socket live: $XDG_RUNTIME_DIR when usable, else the
    // data folder; the names derive from a hash of the folder's absolute path.
    QString lockPath() const { return base_ + QStringLiteral(".lock"); }
    QString socketPath() const { return base_ + QStringLiteral(".socket"); }

signals:
    // A later copy was started for the same folder.
    void activationRequested();

private:
    bool askRunningCopy();

    QString dataDir_;
    QString base_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer *server_ = nullptr;
};
