#include "conversations/AttachmentFolder.h"

#include "conversations/ConversationFile.h"
#include "core/AppPaths.h"
#include "core/AtomicWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 chunkSize = 1024 * 1024;
// The extension kept when a long name is cut, with its dot.
constexpr qsizetype maxExtension = 16;
// Enough for any folder: past that the folder is not ours to fill.
constexpr int maxNameAttempts = 10000;

// Characters that make a name a path, or that other systems refuse in a name.
bool isReplaced(char32_t c) {
    switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
        return true;
    default:
        return false;
    }
}

// Control, format (bidirectional overrides, zero widths) and unassigned characters.
bool isDropped(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}

qsizetype utf8Size(QStringView s) {
    return s.toUtf8().size();
}

// The longest start of `s` of at most `bytes` UTF-8 bytes, never half a surrogate pair.
QString cutTo(QStringView s, qsizetype bytes) {
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype width = s[i].isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
        const qsizetype size = utf8Size(s.mid(i, width));
        if (used + size > bytes)
            break;
        used += size;
        i += width;
    }
    return s.left(i).toString();
}

// Leading dots and spaces (a hidden file, "." or ".."), trailing dots and spaces.
QString trimmed(const QString &s) {
    qsizetype from = 0, to = s.size();
    while (from < to && (s[from] == u'.' || s[from].isSpace()))
        ++from;
    while (to > from && (s[to - 1] == u'.' || s[to - 1].isSpace()))
        --to;
    return s.mid(from, to - from);
}

// "stem" and ".ext" of a stored name; no extension when the dot leads or it is long.
std::pair<QString, QString> split(const QString &name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || name.size() - dot > maxExtension || dot + 1 == name.size())
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// Makes the empty file that holds the name until the copy replaces it, so that two copies
// at once never take one name. False with errno when it could not.
bool reserve(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

AttachmentFolder::Failure systemFailure(int code) {
    return {AttachmentFolder::Failure::Kind::system, code};
}

// Closes the descriptor it holds.
struct Closer {
    int fd = -1;
    ~Closer() {
        if (fd >= 0)
            ::close(fd);
    }
};

// `source` opened for reading when it is a regular file of at most `maxBytes`.
std::expected<int, AttachmentFolder::Failure> openSource(const QString &source, qint64 maxBytes,
                                                         bool followLinks) {
    // Not blocking on a named pipe; a regular file reads the same either way.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    Closer in{::open(QFile::encodeName(source).constData(), flags)};
    if (in.fd < 0)
        return std::unexpected(systemFailure(errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        return std::unexpected(systemFailure(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(
            AttachmentFolder::Failure{AttachmentFolder::Failure::Kind::notAFile});
    if (st.st_size > maxBytes)
        return std::unexpected(
            AttachmentFolder::Failure{AttachmentFolder::Failure::Kind::tooLarge});
    return std::exchange(in.fd, -1);
}

// Reads `in` to its end into `out`, at most `maxBytes`; its first bytes in `head` when given.
std::expected<qint64, AttachmentFolder::Failure> pour(int in, AtomicWrite::File &out,
                                                      qint64 maxBytes, QByteArray *head) {
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(systemFailure(errno));
        }
        if (n == 0)
            return total;
        total += n;
        // The file may have grown since it was measured.
        if (total > maxBytes)
            return std::unexpected(
                AttachmentFolder::Failure{AttachmentFolder::Failure::Kind::tooLarge});
        if (head && head->isEmpty())
            *head = buffer.left(n);
        if (auto written = out.write(QByteArrayView(buffer.constData(), n)); !written) {
            AttachmentFolder::Failure failure = systemFailure(written.error().code);
            failure.writing = true;
            return std::unexpected(failure);
        }
    }
}

} // namespace

AttachmentFolder::AttachmentFolder(const QUuid &conversation)
    : AttachmentFolder(AppPaths::chatsDir(), conversation) {}

AttachmentFolder::AttachmentFolder(const QString &chatsFolder, const QUuid &conversation)
    : chats_(chatsFolder)
    , path_(chatsFolder + QLatin1Char('/') + folderName(conversation)) {}

QString AttachmentFolder::folderName(const QUuid &conversation) {
    return ConversationFile::uuidText(conversation) + QStringLiteral(".files");
}

QString AttachmentFolder::Failure::reason() const {
    switch (kind) {
    case Kind::notAFile:
        return QCoreApplication::translate("AttachmentFolder", "Only a file can be attached.");
    case Kind::tooLarge:
        return QCoreApplication::translate("AttachmentFolder", "The file is too large to attach.");
    case Kind::system:
        break;
    }
    return AtomicWrite::Failure{code}.reason() + QLatin1Char('.');
}

QString AttachmentFolder::storedName(QStringView name) {
    QString clean;
    clean.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        QStringView one = name.mid(i, 1);
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            one = name.mid(i, 2);
            ++i;
        }
        if (isReplaced(c))
            clean += u'_';
        else if (!isDropped(c))
            clean += one;
    }
    clean = trimmed(clean);
    if (utf8Size(clean) > maxStoredName) {
        const auto [stem, extension] = split(clean);
        // Dots or spaces the cut leaves before the extension go too.
        clean = trimmed(trimmed(cutTo(stem, maxStoredName - utf8Size(extension))) + extension);
    }
    if (clean.isEmpty())
        return QStringLiteral("attachment");
    return clean;
}

AttachmentFolder::Copied AttachmentFolder::copyIn(const QString &source, const QString &name,
                                                  qint64 maxBytes) const {
    const std::expected<int, Failure> opened = openSource(source, maxBytes, true);
    if (!opened)
        return std::unexpected(opened.error());
    const Closer in{*opened};

    // A new folder's name reaches the disk before a file in it is relied on.
    const bool existed = QFileInfo::exists(path_);
    AppPaths::ensure(path_);
    struct stat folder {};
    if (::lstat(QFile::encodeName(path_).constData(), &folder) != 0)
        return std::unexpected(systemFailure(errno));
    if (!S_ISDIR(folder.st_mode))
        return std::unexpected(systemFailure(ENOTDIR));
    if (!existed) {
        if (auto synced = AtomicWrite::syncFolder(chats_); !synced)
            return std::unexpected(systemFailure(synced.error().code));
    }

    ChatAttachment made;
    made.name = name.isEmpty() ? QFileInfo(source).fileName() : name;
    made.name = made.name.left(ConversationFile::maxAttachmentName);
    if (made.name.isEmpty())
        made.name = QStringLiteral("attachment");
    const auto [stem, extension] = split(storedName(made.name));
    QString target;
    for (int n = 1; n <= maxNameAttempts; ++n) {
        made.file = n == 1 ? stem + extension : stem + u'-' + QString::number(n) + extension;
        target = path_ + QLatin1Char('/') + made.file;
        if (reserve(target))
            break;
        if (errno != EEXIST)
            return std::unexpected(systemFailure(errno));
        target.clear();
    }
    if (target.isEmpty())
        return std::unexpected(systemFailure(EEXIST));
    // Until the copy has replaced it, the reserved name is ours to take back.
    struct Reserved {
        QByteArray path;
        bool keep = false;
        ~Reserved() {
            if (!keep)
                ::unlink(path.constData());
        }
    } reserved{QFile::encodeName(target)};

    AtomicWrite::Options options;
    options.ownerOnly = true;
    AtomicWrite::File out;
    if (auto opened = out.open(target, options); !opened)
        return std::unexpected(systemFailure(opened.error().code));
    QByteArray head;
    const std::expected<qint64, Failure> total = pour(in.fd, out, maxBytes, &head);
    if (!total)
        return std::unexpected(total.error());
    if (auto committed = out.commit(); !committed)
        return std::unexpected(systemFailure(committed.error().code));
    reserved.keep = true;

    made.size = *total;
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(made.name, head);
    made.type = type.name().left(ConversationFile::maxAttachmentType);
    made.kind = made.type.startsWith(QLatin1String("image/")) ? ChatAttachment::imageKind()
                                                              : ChatAttachment::documentKind();
    return made;
}

std::expected<qint64, AttachmentFolder::Failure> AttachmentFolder::copyInto(const QString &source,
                                                                            AtomicWrite::File &out,
                                                                            qint64 maxBytes,
                                                                            bool followLinks) {
    const std::expected<int, Failure> opened = openSource(source, maxBytes, followLinks);
    if (!opened)
        return std::unexpected(opened.error());
    const Closer in{*opened};
    return pour(in.fd, out, maxBytes, nullptr);
}

std::optional<QString> AttachmentFolder::resolve(QStringView file) const {
    if (!ConversationFile::isPlainFileName(file))
        return std::nullopt;
    struct stat st {};
    if (::lstat(QFile::encodeName(path_).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    const QString folder = QFileInfo(path_).canonicalFilePath();
    const QFileInfo target(
        QFileInfo(path_ + QLatin1Char('/') + file.toString()).canonicalFilePath());
    if (folder.isEmpty() || target.filePath().isEmpty())
        return std::nullopt;
    if (target.absolutePath() != folder || !target.isFile())
        return std::nullopt;
    return target.filePath();
}

bool AttachmentFolder::remove() const {
    const QByteArray native = QFile::encodeName(path_);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    // A link in its place goes, never what it points to.
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.constData()) == 0;
    return QDir(path_).removeRecursively();
}
