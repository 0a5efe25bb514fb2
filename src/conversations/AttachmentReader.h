#pragma once
// Files a user attaches to a chat message: read, checked and prepared for sending. Pure
// functions on their arguments, safe on any thread (no widgets, no shared state).
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

namespace AttachmentReader {

// One message carries at most this many files, together at most this many bytes.
inline constexpr int maxFiles = 10;
inline constexpr qint64 maxBytes = 20'000'000; // "20 MB", as the sentences say
// An image is sent at most this long on its long side.
inline constexpr int maxImageSide = 2048;
// Larger images are refused before they are decoded.
inline constexpr qint64 maxImagePixels = 100'000'000;

enum class Kind {
    none, // neither read nor recognised
    image,
    document,
};

struct Attachment {
    Kind kind = Kind::none;
    QString name;     // the file's name, control characters made spaces
    QString mimeType; // for an image, of `data` (what is sent); for a document, of the file
    qint64 size = 0;  // bytes on disk
    // An image: the encoded bytes to send (PNG or JPEG) and their size in pixels.
    QByteArray data;
    int width = 0;
    int height = 0;
    // A document: its text.
    QString text;
    // Why it cannot be attached, one sentence; empty when it can.
    QString problem;

    bool ok() const { return problem.isEmpty(); }
};

// Reads and prepares the file at `path`. What it is comes from its bytes; its name only
// decides among kinds that look alike (text) and whether it is what its name says.
Attachment read(const QString &path);

// A picture of an image file for the screen: its pixels and the image's own size, as shown
// (EXIF orientation applied).
struct Picture {
    QImage image; // null when the file could not be read
    QSize size;
};

// The image at `path` decoded to fit in `bound` pixels, never larger than it is, its aspect
// and EXIF orientation kept. Formats that can (JPEG) decode only the pixels needed, so a
// large photograph is never read whole for a small picture. Nothing for a file that is no
// image Qt reads, a drawing, or an image of more than maxImagePixels.
Picture readPicture(const QString &path, QSize bound);

// Whether `candidate` fits beside `current` on one message: empty when it does, else the
// sentence why not (the count, then the bytes in all).
QString admit(const QList<Attachment> &current, const Attachment &candidate);

// About how many tokens a text takes: a quarter of its characters, rounded up.
qint64 estimateTokens(const QString &text);

// Empty when `tokens` fit in `contextLength` (or the context is not known, 0 or less), else
// the sentence that says `name` does not fit.
QString contextProblem(const QString &name, qint64 tokens, qint64 contextLength);

// The text sent for a message: each document's text in a fenced block headed by its name,
// then a blank line and the user's words. Images and attachments with a problem are left out.
QString composeText(const QList<Attachment> &attachments, const QString &userText);

} // namespace AttachmentReader
