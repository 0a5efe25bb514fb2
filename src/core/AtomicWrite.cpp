/*
 * Replaces a file so that readers see the old content or the new, not a half-written mix. The
 * bytes go to a temporary file beside the target, are synced if asked, and are then renamed over
 * it. A File goes through open(), write() as often as needed, and commit(), which calls finish()
 * itself. fd_ and temp_ record what is still to be cleaned up: failures pass through discard(), as
 * does the destructor, so an uncommitted File leaves the target untouched.
 */
#include "core/AtomicWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicWrite {

namespace {

std::unexpected<Failure> failed(int code) {
    return std::unexpected(Failure{code});
}

// "<name><infix>" and six letters or digits, made with O_EXCL so that no other file is
// ever taken over.
int makeTemporary(const QByteArray &target, const QByteArray &infix, mode_t mode,
                  QByteArray &name) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + infix;
        // sizeof counts the closing zero byte, so one is taken off to keep it out of names.
        for (int i = 0; i < 6; ++i)
            name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name collision is worth another try; other errors return at once with errno
        // intact for the caller.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

SyncFunction &syncOverride() {
    static SyncFunction sync;
    return sync;
}

// A replacement has to behave like fsync: 0 for success, otherwise nonzero with errno set, since
// callers report errno.
int syncFile(int fd) {
    const SyncFunction &sync = syncOverride();
    return sync ? sync(fd) : ::fsync(fd);
}

// The cases are "a" to ".", "/a" to "/" and "/x/a" to "/x".
QByteArray folderOf(const QByteArray &path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

} // namespace

void setSyncFunctionForTesting(SyncFunction sync) {
    syncOverride() = std::move(sync);
}

QString Failure::reason() const {
    return QString::fromStdString(std::system_category().message(code));
}

File::~File() {
    discard();
}

Outcome File::open(const QString &path, Options options) {
    // Reusing a File drops whatever an earlier open() left uncommitted.
    discard();
    options_ = std::move(options);
    QString final = path;
    // rename() replaces a link itself, not what it points to, so the link is resolved first. A
    // dangling link has no canonical path, and its plain target is used so that the file gets
    // created there.
    if (options_.throughLinks) {
        const QFileInfo info(path);
        if (info.isSymLink()) {
            const QString canonical = info.canonicalFilePath();
            final = canonical.isEmpty() ? info.symLinkTarget() : canonical;
        }
    }
    target_ = QFile::encodeName(final);

    // Made private first; a replaced file's bits are given once nobody else can be reading.
    std::optional<mode_t> keep;
    mode_t mode = 0600;
    // With ownerOnly the file ends up 0600 even if the one it replaces was more open. Otherwise a
    // file of mode 0640 is created as 0600 and then set to 0640, while a new one gets 0666 less
    // the umask, so 0644 under 022.
    if (!options_.ownerOnly) {
        struct stat st {};
        if (::stat(target_.constData(), &st) == 0 && S_ISREG(st.st_mode))
            keep = st.st_mode & 07777;
        else
            mode = 0666; // less the umask
    }
    // Built from the target's full path, so both share a folder; rename() does not work across
    // file systems.
    fd_ = makeTemporary(target_, options_.tempInfix, mode, temp_);
    if (fd_ < 0) {
        const int error = errno;
        // The last name tried may belong to somebody else's file; clearing it keeps discard() from
        // deleting that.
        temp_.clear();
        return failed(error);
    }
    if (keep && ::fchmod(fd_, *keep) != 0) {
        return abandon();
    }
    return {};
}

Outcome File::write(QByteArrayView bytes) {
    if (fd_ < 0)
        return failed(EBADF);
    const char *p = bytes.data();
    qint64 left = bytes.size();
    // A write may take only part: if 4096 of 10000 bytes go out, the loop continues with the other
    // 5904. An interrupted call is simply repeated.
    while (left > 0) {
        const qint64 n =
            options_.write ? options_.write(fd_, p, left) : ::write(fd_, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon();
        }
        // No progress and no error would loop for ever, and errno says nothing here, so it is
        // reported as a full disk.
        if (n == 0) {
            discard();
            return failed(ENOSPC);
        }
        p += n;
        left -= n;
    }
    return {};
}

Outcome File::finish() {
    // A closed file with a temporary still waiting has been finished already, so a second call
    // succeeds. With neither, nothing is open.
    if (fd_ < 0)
        return temp_.isEmpty() ? failed(EBADF) : Outcome();
    // Before the rename, so that after a crash the target's name does not lead to content that had
    // not reached the disk.
    if (options_.sync && syncFile(fd_) != 0) {
        return abandon();
    }
    // fd_ is given up before the result is known: closing again after an error could hit a
    // descriptor number reused elsewhere.
    if (::close(std::exchange(fd_, -1)) != 0) {
        return abandon();
    }
    return {};
}

Outcome File::commit() {
    if (const Outcome done = finish(); !done)
        return done;
    if (::rename(temp_.constData(), target_.constData()) != 0) {
        return abandon();
    }
    // The temporary name is gone now; forgetting it leaves the destructor nothing to remove.
    temp_.clear();
    // The new name itself reaches the disk; a failure here leaves a whole file anyway.
    if (options_.sync) {
        if (const int dir =
                ::open(folderOf(target_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            dir >= 0) {
            syncFile(dir);
            ::close(dir);
        }
    }
    return {};
}

// Must directly follow the failed call, because it reads errno itself.
std::unexpected<Failure> File::abandon() {
    const int error = errno; // before the clean-up can change it
    discard();
    return failed(error);
}

// Each member is reset as it is released, so repeated calls do nothing more.
void File::discard() {
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!temp_.isEmpty())
        ::unlink(std::exchange(temp_, {}).constData());
}

Outcome syncFolder(const QString &folder) {
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return failed(errno);
    const int synced = syncFile(dir);
    // Kept before close(), which may overwrite it.
    const int error = errno;
    ::close(dir);
    if (synced != 0)
        return failed(error);
    return {};
}

Outcome write(const QString &path, QByteArrayView bytes, Options options) {
    // On an early return the destructor removes the temporary file.
    File file;
    if (Outcome o = file.open(path, std::move(options)); !o)
        return o;
    if (Outcome o = file.write(bytes); !o)
        return o;
    return file.commit();
}

} // namespace AtomicWrite
