/*
 * Saves conversation files on pool threads, with one entry per conversation holding its newest
 * unsaved bytes. write() stores a snapshot and starts drain() only if none is running for that id;
 * drain() loops until nothing is pending, then erases the entry. The mutex guards the entries and
 * also the commit and the deletion of files, so these two cannot interleave. Each result goes back
 * through the event loop to saveEnded(), which emits the signals.
 */
#include "conversations/ConversationWriter.h"

#include "conversations/AttachmentFolder.h"
#include "conversations/ConversationFile.h"

#include <QFile>

namespace {

QString reasonText(const AtomicWrite::Failure &failure) {
    return failure.reason() + QLatin1Char('.');
}

} // namespace

ConversationWriter::ConversationWriter(QString folder, QObject *parent)
    : QObject(parent)
    , folder_(std::move(folder)) {
    pool_.setMaxThreadCount(2);
}

ConversationWriter::~ConversationWriter() {
    // Snapshots still pending are written too, since drain() loops until none is left. Results
    // posted by then are dropped with this object, so no signal follows.
    pool_.waitForDone();
}

void ConversationWriter::write(const QUuid &id, QByteArray bytes, quint64 serial) {
    bool start = false;
    {
        QMutexLocker lock(&mutex_);
        Entry &e = entries_[id];
        // Replaces a snapshot not yet picked up: if 2 and 3 arrive while 1 is being written, 3
        // overwrites 2, and written() reports only 1 and 3.
        e.pending = std::move(bytes);
        e.serial = serial;
        if (!e.running) {
            e.running = true;
            start = true;
        }
    }
    if (start)
        pool_.start([this, id] { drain(id); });
}

void ConversationWriter::remove(const QUuid &id, const QStringList &alsoFrom) {
    QMutexLocker lock(&mutex_);
    const auto it = entries_.find(id);
    if (it != entries_.end()) {
        it->pending.reset();
        // Only a write already picked up heeds this flag; without an entry none is running, and
        // deleting the files is enough.
        it->discardInFlight = true;
    }
    // Under the lock, so a running write cannot put the file back after this.
    QFile::remove(path(id));
    for (const QString &other : alsoFrom)
        QFile::remove(other);
    // The stored copies of its attachments belong to no other conversation.
    AttachmentFolder(folder_, id).remove();
}

void ConversationWriter::setHook(std::function<void(const QUuid &)> hook) {
    QMutexLocker lock(&mutex_);
    hook_ = std::move(hook);
}

void ConversationWriter::setWriteFunction(AtomicWrite::WriteFunction write) {
    QMutexLocker lock(&mutex_);
    write_ = std::move(write);
}

QString ConversationWriter::path(const QUuid &id) const {
    return folder_ + QLatin1Char('/') + ConversationFile::fileName(id);
}

void ConversationWriter::drain(const QUuid &id) {
    for (;;) {
        QByteArray bytes;
        quint64 serial = 0;
        std::function<void(const QUuid &)> hook;
        AtomicWrite::WriteFunction write;
        {
            QMutexLocker lock(&mutex_);
            Entry &e = entries_[id];
            if (!e.pending) {
                // Erased under the same lock as the check, so a write() arriving just after finds
                // no entry and starts a new drain().
                entries_.remove(id);
                return;
            }
            bytes = std::move(*e.pending);
            e.pending.reset();
            serial = e.serial;
            // A snapshot saved after a deletion must reach the disk, so the flag meant for the
            // previous write ends here.
            e.discardInFlight = false;
            hook = hook_;
            write = write_;
        }
        const std::optional<QString> failure = writeOne(id, bytes, hook, write);
        // The writer outlives its writes (its destructor waits for them).
        QMetaObject::invokeMethod(
            this, [this, id, serial, failure] { saveEnded(id, serial, failure); },
            Qt::QueuedConnection);
    }
}

std::optional<QString> ConversationWriter::writeOne(const QUuid &id, const QByteArray &bytes,
                                                    const std::function<void(const QUuid &)> &hook,
                                                    const AtomicWrite::WriteFunction &write) {
    AtomicWrite::Options options;
    options.ownerOnly = true;
    options.write = write;
    AtomicWrite::File file;
    // Written and synced outside the lock, so a deletion never waits for the disk.
    if (auto done = file.open(path(id), options); !done)
        return reasonText(done.error());
    if (auto done = file.write(bytes); !done)
        return reasonText(done.error());
    if (auto done = file.finish(); !done)
        return reasonText(done.error());
    // Called without the lock, so the hook may itself call remove() or write() without deadlock.
    if (hook)
        hook(id);

    QMutexLocker lock(&mutex_);
    if (entries_[id].discardInFlight) {
        file.discard();
        return std::nullopt;
    }
    if (auto done = file.commit(); !done)
        return reasonText(done.error());
    return std::nullopt;
}

bool ConversationWriter::isBusy(const QUuid &id) {
    QMutexLocker lock(&mutex_);
    // Can turn false before the last written() is delivered, as that call is queued.
    return entries_.contains(id);
}

void ConversationWriter::saveEnded(const QUuid &id, quint64 serial,
                                   const std::optional<QString> &failure) {
    emit written(id, serial, !failure, failure.value_or(QString()));
    if (!failure) {
        saveFailing_ = false;
        return;
    }
    // One flag serves all conversations, so a success of any of them lets the next failure be
    // told.
    if (saveFailing_)
        return;
    saveFailing_ = true;
    emit saveFailed(*failure);
}
