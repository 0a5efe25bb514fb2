#pragma once
// Writes conversation files off the main thread. Per conversation at most one write runs;
// saves arriving meanwhile collapse into the newest snapshot, written next. A deletion
// drops the waiting snapshot and stops the running write from replacing the file.
//
// A file is replaced only by a new one that was written to the last byte and synced
// (AtomicWrite): the text goes to "<id>.json.XXXXXX" beside it, then takes the file's name
// in one rename. Lives on the main thread, which it tells of failures.
#include "core/AtomicWrite.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <optional>

class ConversationWriter : public QObject {
    Q_OBJECT

public:
    explicit ConversationWriter(QString folder, QObject *parent = nullptr);
    // Waits for the writes still running, so a saved conversation reaches its file.
    ~ConversationWriter() override;

    // Saves the bytes as the conversation's file in the background; `serial` names this
    // snapshot in written() (a newer snapshot waiting replaces it and carries its own).
    void write(const QUuid &id, QByteArray bytes, quint64 serial = 0);
    // Removes the conversation's file, the other files it was read from and the folder of
    // its attachments.
    void remove(const QUuid &id, const QStringList &alsoFrom);

    // Whether a save of the conversation is waiting or running.
    bool isBusy(const QUuid &id);

    void waitForDone() { pool_.waitForDone(); }
    bool waitForDone(int msecs) { return pool_.waitForDone(msecs); }

    // Tests: see ChatStore::setWriteHookForTesting and setWriteFunctionForTesting.
    void setHook(std::function<void(const QUuid &)> hook);
    void setWriteFunction(AtomicWrite::WriteFunction write);

signals:
    // A save failed and the file kept its previous text; `reason` is one sentence ("No
    // space left on device."). Once per run of failures: the next is told only after a
    // save has succeeded again. The store saves it again.
    void saveFailed(const QString &reason);
    // Each save ended: its file holds the snapshot `serial` (`ok`) and every earlier one,
    // or kept its previous text; `reason` says why then.
    void written(const QUuid &id, quint64 serial, bool ok, const QString &reason);

private:
    struct Entry {
        std::optional<QByteArray> pending;
        quint64 serial = 0;
        bool running = false;
        bool discardInFlight = false;
    };

    QString path(const QUuid &id) const;
    void drain(const QUuid &id);
    std::optional<QString> writeOne(const QUuid &id, const QByteArray &bytes,
                                    const std::function<void(const QUuid &)> &hook,
                                    const AtomicWrite::WriteFunction &write);
    void saveEnded(const QUuid &id, quint64 serial,
                   const std::optional<QString> &failure); // main thread

    const QString folder_;
    bool saveFailing_ = false; // main thread
    QMutex mutex_;
    QHash<QUuid, Entry> entries_;
    std::function<void(const QUuid &)> hook_;
    AtomicWrite::WriteFunction write_;
    QThreadPool pool_; // last: destroyed first, after the running writes have ended
};
