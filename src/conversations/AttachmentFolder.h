#pragma once
// The stored copies of one conversation's attachments: the folder "<UUID>.files" beside its
// "<UUID>.json" in the chats folder, owner only (0700, files 0600). Pure file work on plain
// values, no QObject: every function may run on any thread.
#include "conversations/Conversation.h"
#include "core/AtomicWrite.h"

#include <QString>
#include <QStringView>
#include <QUuid>

#include <expected>
#include <optional>

class AttachmentFolder {
public:
    // The folder of `conversation` inside `chatsFolder` (AppPaths::chatsDir() by default).
    explicit AttachmentFolder(const QUuid &conversation);
    AttachmentFolder(const QString &chatsFolder, const QUuid &conversation);

    // "<UPPER-CASE-UUID>.files".
    static QString folderName(const QUuid &conversation);
    // The folder's path; nothing is made.
    QString path() const { return path_; }

    // Why a copy did not happen.
    struct Failure {
        enum class Kind { notAFile, tooLarge, system };
        Kind kind = Kind::system;
        int code = 0;         // the system's error number, for `system`
        bool writing = false; // `system` while writing the copy, not reading the source
        // One sentence for the user.
        QString reason() const;
        bool operator==(const Failure &) const = default;
    };
    using Copied = std::expected<ChatAttachment, Failure>;

    // The largest file copyIn takes unless told otherwise.
    static constexpr qint64 defaultMaxBytes = qint64(64) * 1024 * 1024;

    // Copies the regular file `source` into the folder (made if missing) under a new name
    // made from `name` (the source's own file name when empty) by storedName(), with "-2",
    // "-3" … before its extension when taken. The copy is written through AtomicWrite:
    // when this returns, its bytes and its name are on the disk. The record has the name
    // (cut to what a file may keep), the stored file, its size and the type and kind its
    // name and first bytes suggest; the caller may change the kind.
    Copied copyIn(const QString &source, const QString &name = {},
                  qint64 maxBytes = defaultMaxBytes) const;

    // Copies the regular file `source` into `out`, which the caller opened and commits: at
    // most `maxBytes`, measured first and counted as it is read (it may grow), a link
    // followed only with `followLinks`, a named pipe never waited on. The bytes copied.
    static std::expected<qint64, Failure> copyInto(const QString &source, AtomicWrite::File &out,
                                                   qint64 maxBytes, bool followLinks);

    // A safe file name for the copy of `name`: slashes, backslashes and the characters other
    // systems refuse become "_", control and format characters go, leading dots and spaces
    // and trailing dots and spaces go, the rest is cut to maxStoredName bytes of UTF-8
    // keeping a short extension; nothing left is "attachment".
    static QString storedName(QStringView name);
    static constexpr qsizetype maxStoredName = 120;

    // The path of a stored copy: only a plain name (ConversationFile::isPlainFileName) of a
    // regular file whose real path, links resolved, is directly in the folder, and only when
    // the folder itself is a folder, no link. Canonical.
    std::optional<QString> resolve(QStringView file) const;

    // Removes the folder and everything in it (a link is removed, never followed). True when
    // nothing of it is left.
    bool remove() const;

private:
    QString chats_;
    QString path_;
};
