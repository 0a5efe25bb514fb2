/*
 * Turns a conversation into a Markdown file with copies of its images in a folder beside it.
 * exportTo runs the whole job: exportPlan names the copies, each stored image is copied through an
 * AtomicWrite::File, and only then does writeFile store what markdown returns. Images go first so
 * that the plan handed to markdown can be cut down to the copies really written; the text then
 * links no image that was left out. A failure to write on the way calls undo, which removes what
 * this run added.
 */
#include "conversations/Markdown.h"

#include "conversations/AttachmentFolder.h"
#include "core/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

#include <sys/stat.h>

namespace {

// "stem" and ".ext"; a name made by storedName never starts with its dot.
std::pair<QString, QString> split(const QString &name) {
    // A missing dot (-1), a leading one and a trailing one each give an empty extension;
    // "a.tar.gz" splits into "a.tar" and ".gz".
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot + 1 == name.size())
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// Text inside "[…]": the punctuation that would start markup, a link or an entity.
QString escapedText(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // A control character such as a line break becomes a space, since a blank line in a name
        // would end the paragraph and break the link.
        if (c.category() == QChar::Other_Control) {
            out += u' ';
            continue;
        }
        switch (c.unicode()) {
        case u'\\':
        case u'`':
        case u'*':
        case u'_':
        case u'[':
        case u']':
        case u'<':
        case u'>':
        case u'&':
        case u'!':
            out += u'\\';
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}

// A path inside "<…>": what ends or escapes it, and what a URL would read as more than a
// path (a fragment, a query, an escape, a line break).
QString escapedDestination(const QString &path) {
    QString out;
    out.reserve(path.size());
    for (const QChar c : path) {
        switch (c.unicode()) {
        case u'<':
        case u'>':
        case u'\\':
            // These three take a backslash instead of a percent code; the continue skips the
            // encoding after the switch.
            out += u'\\';
            out += c;
            continue;
        case u'%':
        case u'#':
        case u'?':
            // Leaves the switch for the percent-encoding below, as a control character does: "?"
            // becomes "%3F" and a line break "%0A".
            break;
        default:
            if (c.category() != QChar::Other_Control) {
                out += c;
                continue;
            }
        }
        out += QString::fromLatin1(QString(c).toUtf8().toPercentEncoding());
    }
    return out;
}

} // namespace

namespace Markdown {

const ExportImage *ExportPlan::find(const QString &stored) const {
    for (const ExportImage &image : images)
        if (image.stored == stored)
            return &image;
    return nullptr;
}

QString imageFolderName(const QString &markdownPath) {
    const QString base = QFileInfo(markdownPath).completeBaseName();
    if (base.isEmpty())
        return QStringLiteral("files");
    return base + QStringLiteral(" files");
}

ExportPlan exportPlan(const Conversation &c, const QString &markdownPath) {
    ExportPlan plan;
    plan.folder = imageFolderName(markdownPath);
    QSet<QString> taken; // case folded
    for (const ChatMessage &m : c.messages) {
        for (const ChatAttachment &a : m.attachments) {
            // A stored copy used by several attachments is planned once, under the name of its
            // first use; markdown finds it again by `a.file`.
            if (a.kind != ChatAttachment::imageKind() || plan.find(a.file))
                continue;
            const auto [stem, extension] = split(AttachmentFolder::storedName(a.name));
            QString name = stem + extension;
            // With "a.png" taken, a stored name "A.png" folds to the same key and becomes "A
            // (2).png"; the count goes up until the folded name is free.
            for (int n = 2; taken.contains(name.toCaseFolded()); ++n)
                name = stem + QStringLiteral(" (%1)").arg(n) + extension;
            taken.insert(name.toCaseFolded());
            plan.images.append({a.file, name, a.name});
        }
    }
    return plan;
}

QString imageLink(const QString &shown, const QString &folder, const QString &name) {
    return QStringLiteral("![") + escapedText(shown) + QStringLiteral("](<") +
           escapedDestination(folder + QLatin1Char('/') + name) + QStringLiteral(">)");
}

QString markdown(const Conversation &c, const ExportPlan &plan) {
    QString out;
    out += QLatin1String("# ");
    out += c.title;
    out += QLatin1String("\n\n_Model: ");
    out += c.model;
    out += QLatin1String("_\n\n");
    for (const ChatMessage &m : c.messages) {
        const bool user = m.isUser();
        out += user ? QLatin1String("## You\n\n") : QLatin1String("## Assistant\n\n");
        const ChatMessage::Parsed p = m.parsed();
        if (!p.thinking.isEmpty()) {
            out += QLatin1String("<details><summary>Thinking</summary>\n\n");
            out += p.thinking;
            out += QLatin1String("\n\n</details>\n\n");
        }
        // The reasoning was already written above, so for a reply only the parsed answer follows;
        // a user's message goes out unparsed.
        out += user ? m.content : p.answer;
        out += QLatin1String("\n\n");
        if (!m.attachments.isEmpty()) {
            QStringList names;
            for (const ChatAttachment &a : m.attachments)
                names << a.name;
            out += QLatin1String("Attached: ");
            out += names.join(QLatin1String(", "));
            out += QLatin1String("\n\n");
            for (const ChatAttachment &a : m.attachments) {
                if (a.kind != ChatAttachment::imageKind())
                    continue;
                // An image without a copy in the plan still stands in the "Attached" line, but
                // gets no link.
                if (const ExportImage *image = plan.find(a.file)) {
                    out += imageLink(a.name, plan.folder, image->name);
                    out += QLatin1String("\n\n");
                }
            }
        }
    }
    return out;
}

QString suggestedFileName(const QString &title) {
    QString name = title;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name + QStringLiteral(".md");
}

Result<void> writeFile(const QString &path, const QString &text) {
    // Like an editor's save: a link keeps pointing at the file it named.
    AtomicWrite::Options options;
    options.throughLinks = true;
    if (const AtomicWrite::Outcome written = AtomicWrite::write(path, text.toUtf8(), options);
        !written)
        return std::unexpected(Error{SimpleError{written.error().reason()}});
    return {};
}

Exported exportTo(const Conversation &conversation, const QString &chatsFolder,
                  const QString &path) {
    Exported result;
    ExportPlan plan = exportPlan(conversation, path);
    const AttachmentFolder stored(chatsFolder, conversation.id);
    const QString folder = QFileInfo(path).absoluteDir().filePath(plan.folder);
    bool folderReady = false;
    bool madeFolder = false;
    QStringList added; // copies that took a new name, removed again if the export fails
    // Takes back only what this run created: a file that already stood at a target is not in
    // `added`, and rmdir removes the folder only when it is empty.
    const auto undo = [&] {
        for (const QString &file : std::as_const(added))
            QFile::remove(file);
        if (madeFolder)
            QDir().rmdir(folder);
    };
    QList<ExportImage> written;
    for (const ExportImage &image : std::as_const(plan.images)) {
        // Only ever a file inside the conversation's own folder.
        const std::optional<QString> source = stored.resolve(image.stored);
        if (!source) {
            result.missing << image.shown;
            continue;
        }
        if (!folderReady) {
            // Made only now: an export without an image to write leaves no folder.
            int made = 0;
            // Calling mkdir without looking first tells in one step whether this run made the
            // folder; EEXIST is fine as long as the name is a folder.
            if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0) {
                // Set before the sync, so that undo also removes the folder when the sync fails.
                madeFolder = true;
                if (auto synced = AtomicWrite::syncFolder(QFileInfo(path).absolutePath()); !synced)
                    made = synced.error().code;
            } else if (errno != EEXIST) {
                made = errno;
            } else if (!QFileInfo(folder).isDir()) {
                made = ENOTDIR;
            }
            if (made != 0) {
                undo();
                result.failure = Exported::Failure::folder;
                result.what = plan.folder;
                result.reason = AtomicWrite::Failure{made}.reason();
                return result;
            }
            folderReady = true;
        }
        const QString target = folder + QLatin1Char('/') + image.name;
        // exists follows links and is false for a dangling one, so isSymLink is asked too; either
        // way the name was in use and undo must leave it.
        const bool existed = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
        AtomicWrite::File out;
        int failure = 0;
        // Open, copy and commit run in this order and the first that fails ends the chain;
        // `failure` stays 0 when they all went through.
        if (auto opened = out.open(target); !opened) {
            failure = opened.error().code;
        } else if (auto copied = AttachmentFolder::copyInto(
                       *source, out, AttachmentFolder::defaultMaxBytes, false);
                   !copied) {
            // A failed read costs only this image, while a failed write stops the whole export.
            if (!copied.error().writing) {
                // Gone or changed between the look and the read: left out like a missing one.
                out.discard();
                result.missing << image.shown;
                continue;
            }
            failure = copied.error().code;
        } else if (auto committed = out.commit(); !committed) {
            failure = committed.error().code;
        }
        if (failure != 0) {
            out.discard();
            undo();
            result.failure = Exported::Failure::image;
            result.what = image.shown;
            result.reason = AtomicWrite::Failure{failure}.reason();
            return result;
        }
        if (!existed)
            added << target;
        written << image;
    }
    // From here the plan holds just the copies on disk, which is what markdown may link.
    plan.images = written;
    if (const Result<void> text = writeFile(path, markdown(conversation, plan)); !text) {
        undo();
        result.failure = Exported::Failure::text;
        // writeFile reports a SimpleError; std::get would throw on any other kind.
        result.reason = std::get<SimpleError>(text.error()).message;
        return result;
    }
    return result;
}

} // namespace Markdown
