#pragma once
// The one way the program writes a file: the new text goes to a temporary file beside the
// old one, every byte checked written, flushed and synced, and then takes the file's name
// in one rename (and the folder is synced, so the new name reaches the disk too). On any
// shortfall the old file stays whole and the temporary file is removed.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <expected>
#include <functional>

namespace AtomicWrite {

// Stands in for ::write(fd, data, size) (tests: short writes, a full disk).
using WriteFunction = std::function<qint64(int fd, const char *data, qint64 size)>;

// Stands in for ::fsync(fd) of the new file and its folder (tests: a sync that fails, or one
// that must happen before the rename).
using SyncFunction = std::function<int(int fd)>;

// Every write of the process syncs through `sync` instead of ::fsync; empty restores it.
// Tests only, set while no write runs: it is read on the writers' threads.
void setSyncFunctionForTesting(SyncFunction sync);

// Why a write did not happen: the system's error number.
struct Failure {
    int code = 0;
    // The system's words for it, without a full stop ("No space left on device").
    QString reason() const;
    bool operator==(const Failure &) const = default;
};

using Outcome = std::expected<void, Failure>;

struct Options {
    // Between the file's name and the six random letters or digits of the temporary name.
    QByteArray tempInfix = QByteArrayLiteral(".");
    // Only the owner may read the new file (0600), whatever the old one allowed; otherwise
    // a new file gets 0666 less the umask and a replaced one keeps its permission bits.
    bool ownerOnly = false;
    // A link at the path has its target replaced, as an editor's save does; otherwise the
    // link itself is replaced by the file.
    bool throughLinks = false;
    // False for scratch copies that are checked and used at once: every byte is still
    // checked written, but neither the file nor the folder is synced.
    bool sync = true;
    // Tests; empty means ::write.
    WriteFunction write;
};

// A file being written in steps: open(), write() or handle(), then commit(). Destroyed or
// discarded before commit() succeeded, it removes its temporary file.
class File {
public:
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    // Makes the temporary file beside `path`.
    Outcome open(const QString &path, Options options = {});
    // The temporary file's descriptor, for a writer of its own; -1 when not open.
    int handle() const { return fd_; }
    // Every byte or a failure. A short count is not an error (the rest is written next); a
    // write that makes no progress is a full disk.
    Outcome write(QByteArrayView bytes);
    // Syncs (unless told not to) and closes: after this, the new text is whole on disk.
    Outcome finish();
    // finish() if not done yet, then the rename over the old file and the folder's sync.
    Outcome commit();
    // Removes the temporary file; the old one stays as it was.
    void discard();

private:
    // discard() with the reason of the call that just failed.
    std::unexpected<Failure> abandon();

    Options options_;
    QByteArray target_; // the name that is replaced
    QByteArray temp_;   // empty once renamed or removed
    int fd_ = -1;
};

// The whole write in one call.
Outcome write(const QString &path, QByteArrayView bytes, Options options = {});

// Syncs a folder, so that a name made or removed in it reaches the disk too (through the
// sync function set for testing, as every sync here).
Outcome syncFolder(const QString &folder);

} // namespace AtomicWrite
