/*
 * Prepares tar's command lines, adds up the sizes in its listing, and then tidies and searches the
 * folder the archive was unpacked into. The listing is read before unpacking is judged possible;
 * `secure` works on the result, and `findProgram` gives the relative path that `makeExecutable`
 * takes. Entries are examined with lstat, and modes are changed through descriptors opened with
 * O_NOFOLLOW, so a link is treated as an entry of its own. The functions share no state: they take
 * paths or text and report through their return value, apart from `removeLeftovers`, which reports
 * nothing.
 */
#include "engine/UnpackedTree.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace UnpackedTree {

namespace {

// Goes through Qt's file name encoding, so the bytes match what Qt's own file classes use for the
// same name.
fs::path native(const QString &path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

// Opens `relative` below the folder `rootFd`, refusing a link at every step.
int openBeneath(int rootFd, const fs::path &relative, int lastFlags) {
    // The loop closes `dir` after each step. Working on a duplicate leaves `rootFd` open for the
    // caller, who still has to close it.
    int dir = ::dup(rootFd);
    if (dir < 0)
        return -1;
    std::vector<fs::path> parts(relative.begin(), relative.end());
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string part = parts[i].string();
        // A ".." would climb back out of the folder without being a link, so O_NOFOLLOW alone
        // would not stop it.
        if (part.empty() || part == "." || part == "..") {
            ::close(dir);
            errno = EINVAL;
            return -1;
        }
        const bool last = i + 1 == parts.size();
        // For "bin/ollama", "bin" must open as a folder and "ollama" is opened with `lastFlags`.
        // O_NOFOLLOW applies to the last name of a path, which is why the path is opened one name
        // at a time.
        const int flags = (last ? lastFlags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
        const int next = ::openat(dir, part.c_str(), flags);
        // Saved before close(), which may overwrite errno.
        const int why = errno;
        ::close(dir);
        if (next < 0) {
            errno = why;
            return -1;
        }
        dir = next;
    }
    return dir;
}

// Changes the mode through a descriptor, so a link is never followed.
bool setMode(const fs::path &path, int openFlags, mode_t mode, bool wantRegular) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path turns out to be a pipe.
    const int fd = ::open(path.c_str(), openFlags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // The type is read from the open descriptor, so the object checked is the very one that fchmod
    // changes, even if the name is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && (wantRegular ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode));
    ok = ok && ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

// Compares whole path components: "/tmp/ab" is not inside "/tmp/a", though the text begins alike.
// The root counts as inside itself. Both paths must be canonical, since ".." and links are not
// resolved here.
bool isInside(const fs::path &path, const fs::path &root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

} // namespace

// Numeric owners give a fixed "0/0" form that the pattern in `listedSize` relies on; user names
// could hold other characters.
QStringList listArguments(const QString &archive) {
    return {QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("--numeric-owner"),
            QStringLiteral("-f"), archive};
}

QStringList extractArguments(const QString &archive, const QString &into) {
    return {QStringLiteral("-x"),
            QStringLiteral("--no-same-owner"),
            QStringLiteral("--no-same-permissions"),
            QStringLiteral("-f"),
            archive,
            QStringLiteral("-C"),
            into};
}

// An empty listing adds up to 0. One unreadable line makes the whole result absent, so a partial
// sum is not mistaken for the full one.
std::optional<qint64> listedSize(const QString &listing) {
    // "-rw-r--r-- 0/0  1234 2025-01-31 12:00 ./bin/ollama"; devices show "8,1" as size.
    static const QRegularExpression member(
        QStringLiteral("^[-a-zA-Z][-rwxsStTl]{9}[.+]?\\s+\\d+/\\d+\\s+(\\d+|\\d+,\\s*\\d+)\\s"));
    qint64 total = 0;
    for (const QString &line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1String("tar: ")))
            continue;
        const auto m = member.match(line);
        if (!m.hasMatch())
            return std::nullopt;
        const QString size = m.captured(1);
        // Devices have a major and minor number in the size column, which take no room for data.
        if (size.contains(u','))
            continue;
        bool ok = false;
        const qint64 n = size.toLongLong(&ok);
        // Tests against the maximum minus `n` before adding, because signed overflow is undefined
        // behaviour.
        if (!ok || n < 0 || total > std::numeric_limits<qint64>::max() - n)
            return std::nullopt;
        total += n;
    }
    return total;
}

bool secure(const QString &rootPath) {
    std::error_code ec;
    // The root itself is resolved first, so that it can be compared with the resolved link targets
    // in `isInside`.
    const fs::path root = fs::canonical(native(rootPath), ec);
    if (ec || !fs::is_directory(fs::symlink_status(root)))
        return false;
    bool ok = setMode(root, O_RDONLY | O_DIRECTORY, 0755, false);
    std::vector<fs::path> remove;
    std::vector<std::pair<fs::path, mode_t>> files; // modes are set once the rest is gone
    // Device and inode identify a file; the value holds its link count and the names met in the
    // tree.
    std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, std::vector<fs::path>>> linked;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec)
        return false;
    // Entries to delete are collected and unlinked after the walk, so the folder being read does
    // not change under the iterator.
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const fs::path path = it->path();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            const fs::path target = fs::read_symlink(path, ec);
            bool keep = !ec && target.is_relative();
            if (keep) {
                // canonical() needs the target to exist, so a dangling link fails here and is
                // dropped as well.
                const fs::path resolved = fs::canonical(path, ec);
                keep = !ec && isInside(resolved, root);
            }
            // The failure is already recorded in `keep`; `ec` also serves the walk.
            ec.clear();
            if (!keep)
                remove.push_back(path);
        } else if (S_ISDIR(st.st_mode)) {
            // The call stands before `&& ok`, so it still runs after an earlier failure.
            ok = setMode(path, O_RDONLY | O_DIRECTORY, 0755, false) && ok;
        } else if (S_ISREG(st.st_mode)) {
            // One execute bit is enough: 04755 becomes 0755, 0640 becomes 0644.
            files.emplace_back(path, (st.st_mode & 0111) ? 0755 : 0644);
            if (st.st_nlink > 1) {
                auto &entry = linked[{st.st_dev, st.st_ino}];
                entry.first = st.st_nlink;
                entry.second.push_back(path);
            }
        } else {
            remove.push_back(path);
        }
    }
    // A file with more names than the tree holds shares its data with something outside.
    for (const auto &[inode, entry] : linked) {
        // With a link count of 3 and two names found, the third lies elsewhere, so both names here
        // go.
        if (entry.second.size() < entry.first)
            remove.insert(remove.end(), entry.second.begin(), entry.second.end());
    }
    for (const fs::path &path : remove) {
        if (::unlink(path.c_str()) != 0)
            ok = false;
    }
    // Only now: a file hard-linked outside shares its mode with the outside name.
    const std::set<fs::path> removed(remove.begin(), remove.end());
    for (const auto &[path, mode] : files) {
        if (!removed.contains(path))
            ok = setMode(path, O_RDONLY, mode, true) && ok;
    }
    return ok;
}

// lstat on "bin" as well as on the file rules out a linked folder. The walk below does not enter
// linked folders either, and its order is unspecified, so with several matches any of them may
// come back.
std::optional<QString> findProgram(const QString &rootPath) {
    const fs::path root = native(rootPath);
    struct stat st {};
    const fs::path bin = root / "bin";
    if (::lstat(bin.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::lstat((bin / "ollama").c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return QStringLiteral("bin/ollama");
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec)
        return std::nullopt;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        if (it->path().filename() != "ollama")
            continue;
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return QFile::decodeName(it->path().lexically_relative(root).c_str());
    }
    return std::nullopt;
}

// Returns errno values directly instead of setting errno. The mode is changed on the descriptor
// that passed the type check.
int makeExecutable(const QString &rootPath, const QString &relative) {
    const int root = ::open(native(rootPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return errno;
    const int fd = openBeneath(root, native(relative), O_RDONLY | O_NONBLOCK);
    const int why = errno;
    ::close(root);
    if (fd < 0)
        return why;
    struct stat st {};
    int result = 0;
    if (::fstat(fd, &st) != 0)
        result = errno;
    else if (!S_ISREG(st.st_mode))
        result = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (::fchmod(fd, 0755) != 0)
        result = errno;
    ::close(fd);
    return result;
}

void removeLeftovers(const QString &tempDir) {
    static const QRegularExpression ours(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QDir dir(tempDir);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!ours.match(name).hasMatch())
            continue;
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        // The link test comes first because isDir() follows links and would report a link to a
        // folder as a folder.
        if (info.isSymLink() || !info.isDir())
            QFile::remove(path); // the link itself, never what it points to
        else
            QDir(path).removeRecursively();
    }
}

} // namespace UnpackedTree
