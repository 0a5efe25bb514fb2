/*
 * Works out the application's folders from one data root and offers helpers for making private
 * folders, finding the engine binary, probing ports and measuring disk use. The getters build on
 * each other, so moving appDir() moves everything below it, while runtimeDir() uses it only as a
 * fallback. Callers create a folder with ensure() before writing there. The one piece of shared
 * state is the free-space override, which freeBytes() consults before the real volume.
 */
#include "core/AppPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AppPaths {

namespace {
// A function-local static is built on first use, so it is ready even if called during static
// initialisation. Empty means that the real figure is used.
std::function<std::optional<qint64>(const QString &)> &freeBytesOverride() {
    static std::function<std::optional<qint64>(const QString &)> f;
    return f;
}
} // namespace

QString appDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Vantrel");
}
QString engineDir() {
    return appDir() + QStringLiteral("/engine");
}
QString modelsDir() {
    return appDir() + QStringLiteral("/models");
}
QString chatsDir() {
    return appDir() + QStringLiteral("/chats");
}
QString tempDir() {
    return appDir() + QStringLiteral("/tmp");
}

QString pastedDir() {
    return tempDir() + QStringLiteral("/pasted");
}

QString runtimeDir() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(runtime);
    // An unset, relative, missing or unwritable folder leads to the fallback below.
    if (!runtime.isEmpty() && info.isAbsolute() && info.isDir() && info.isWritable())
        return runtime + QStringLiteral("/Vantrel");
    return appDir() + QStringLiteral("/run");
}

void ensure(const QString &folder) {
    // Conversations, models and settings are nobody else's business: every folder we make
    // is private, one step at a time so no parent is left to the umask either.
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList missing;
    for (QString at = clean; !at.isEmpty() && !QFileInfo(at).exists();) {
        // Prepending puts parents first: for /a/b/c with only /a present, the list becomes /a/b,
        // /a/b/c, the order mkdir needs.
        missing.prepend(at);
        const QString up = QFileInfo(at).absolutePath();
        // The root is its own parent; without this stop the climb would not end.
        if (up == at)
            break;
        at = up;
    }
    for (const QString &path : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) == 0)
            ::chmod(native.constData(), 0700); // a umask of 0777 removes even the owner's bits
        else if (errno != EEXIST)
            return;
    }
}

std::optional<QString> findBinary(const QString &folder) {
    const QFileInfo direct(folder + QStringLiteral("/ollama"));
    // A symbolic link to a file is accepted here, unlike in the search below.
    if (direct.exists() && !direct.isDir())
        return direct.absoluteFilePath();
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        // isFile() follows links, so they are ruled out separately. Which match comes first
        // depends on the order of the directory listing.
        if (fi.fileName() == QLatin1String("ollama") && fi.isFile() && !fi.isSymLink())
            return fi.absoluteFilePath();
    }
    return std::nullopt;
}

std::optional<int> findFreePort(int after) {
    // Both bounds count: after = 65500 tries 65501 to 65535, not 200 ports.
    for (int p = after + 1; p <= after + 200 && p <= 65535; ++p) {
        if (isPortFree(p))
            return p;
    }
    return std::nullopt;
}

// The answer holds for the moment of the test only, as the port is released again on return. The
// port must fit 16 bits, because the cast below would wrap a larger one. Having no socket to test
// with counts as not free.
bool isPortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Address reuse, as the engine's own listener has it: otherwise the TIME_WAIT left by
    // connections to a server we just stopped would make its own port look taken.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

qint64 directorySize(const QString &folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        // Links are skipped so that their targets are not counted. The sum is of file lengths, not
        // of disk blocks used.
        if (fi.isFile() && !fi.isSymLink())
            total += fi.size();
    }
    return total;
}

std::optional<qint64> freeBytes(const QString &location) {
    // The override is asked before the location is checked, so it also answers for paths that do
    // not exist.
    if (auto &f = freeBytesOverride())
        return f(location);
    if (!QFileInfo::exists(location))
        return std::nullopt;
    const QStorageInfo info(location);
    if (!info.isValid())
        return std::nullopt;
    // What this user may write, which can be less than the free space when the file system holds
    // some in reserve.
    const qint64 avail = info.bytesAvailable();
    if (avail < 0)
        return std::nullopt;
    return avail;
}

void setFreeBytesOverride(std::function<std::optional<qint64>(const QString &)> f) {
    freeBytesOverride() = std::move(f);
}

} // namespace AppPaths
