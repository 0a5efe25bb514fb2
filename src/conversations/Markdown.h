#pragma once
// The Markdown export of a conversation, the images written beside it and the atomic file
// write behind "Export".
#include "conversations/Conversation.h"
#include "core/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Markdown {

// One image an export copies into the folder beside its text.
struct ExportImage {
    QString stored; // the stored copy's plain file name in the conversation's folder
    QString name;   // its file name in the export's folder
    QString shown;  // the name the user knows
    bool operator==(const ExportImage &) const = default;
};

// What an export writes besides its text: the images' folder, named relative to the text's
// folder, and each stored image copy once, in the order the conversation shows them.
struct ExportPlan {
    QString folder;
    QList<ExportImage> images;
    // The copy of `stored`, or null when the plan has none.
    const ExportImage *find(const QString &stored) const;
    bool operator==(const ExportPlan &) const = default;
};

// "<base> files" for "<dir>/<base>.md" (the base is the name without its last suffix;
// "files" when there is none).
QString imageFolderName(const QString &markdownPath);

// The plan of an export to `markdownPath`: every attachment of kind "image", named in the
// folder by AttachmentFolder::storedName (no path separators, no leading dot), with
// " (2)", " (3)" … before the extension when a name is taken (letter case aside, as some
// disks ignore it). No files are looked at.
ExportPlan exportPlan(const Conversation &conversation, const QString &markdownPath);

// "![<shown>](<<folder>/<name>>)": the text's Markdown punctuation escaped, the destination
// in angle brackets (spaces kept), "<", ">" and "\" escaped in it and "%", "#", "?" and
// control characters percent-encoded, so that it stays a relative path to the file.
QString imageLink(const QString &shown, const QString &folder, const QString &name);

// "# <title>\n\n_Model: <model>_\n\n", then per message a "## You" or "## Assistant"
// heading, a <details> block when it carries reasoning, its body, and when it has files
// "Attached: <names>" followed by an imageLink paragraph for each of its images that the
// plan holds. Nothing of the conversation's own text is escaped; without a plan (or a plan
// without images) no link is written.
QString markdown(const Conversation &conversation, const ExportPlan &plan = {});

// The name offered in the save dialog: the title with "/" replaced by "-", plus ".md".
QString suggestedFileName(const QString &title);

// Writes the text as UTF-8, all or nothing: an existing file at `path` is replaced only by
// the complete new text. The error is a SimpleError holding the system's reason.
Result<void> writeFile(const QString &path, const QString &text);

// How a whole export went.
struct Exported {
    enum class Failure { none, text, folder, image };
    Failure failure = Failure::none;
    QString what;   // the image's shown name (image) or the folder's name (folder)
    QString reason; // the system's words for a failure, without a full stop
    // The images whose stored copy is gone or unreadable: left out, with their links.
    QStringList missing;
    bool ok() const { return failure == Failure::none; }
};

// The export of `conversation` to `path`, file work for any thread: the images of the plan
// are read through AttachmentFolder::resolve of `chatsFolder` and each written through
// AtomicWrite into the plan's folder beside `path` (made only for an image to write), then
// the text, linking the images written. An image that cannot be written stops the export
// before the text; the copies this export added are then removed again.
Exported exportTo(const Conversation &conversation, const QString &chatsFolder,
                  const QString &path);

} // namespace Markdown
