/*
 * Turns a file into something a chat message can carry: an image re-encoded as PNG or JPEG, or a
 * document reduced to its text. read() opens and measures the file, loads it once into memory,
 * then picks a kind from its suffix and bytes and passes both to readImage(), readPdf() or
 * readText(). Failures are not thrown: they become a sentence in `problem`, and later steps go by
 * ok(). admit() and contextProblem() check limits before sending, and composeText() joins the
 * documents with the user's words. readPicture() is a separate path, for showing an image on the
 * screen.
 */
#include "conversations/AttachmentReader.h"

#include "conversations/PdfText.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AttachmentReader {

namespace {

QString cannotRead(const QString &name, const QString &reason) {
    return QCoreApplication::translate("AttachmentReader", "%1 could not be read: %2.")
        .arg(name, reason);
}
QString notWhatItSays(const QString &name) {
    return QCoreApplication::translate("AttachmentReader", "%1 is not what its name says.")
        .arg(name);
}
QString unsupported(const QString &name) {
    return QCoreApplication::translate("AttachmentReader", "%1 is not an image or a text document.")
        .arg(name);
}

QString systemReason(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Drawings (SVG) are left to the text path: rendering one needs fonts and a GUI application,
// and their text is what a model can read.
bool isDrawing(const QByteArray &format) {
    return format == "svg" || format == "svgz";
}

// Expects the suffix in lower case. A drawing gives false here, so in read() an SVG goes on to the
// text branch, where its suffix is listed.
bool namedAsImage(const QString &suffix) {
    if (suffix.isEmpty())
        return false;
    const QByteArray s = suffix.toLatin1();
    return !isDrawing(s) && QImageReader::supportedImageFormats().contains(s);
}

// Kinds of text a chat takes: prose, data and source code.
bool namedAsText(const QFileInfo &info) {
    static const QSet<QString> suffixes = {
        u"txt"_qs,    u"text"_qs,   u"md"_qs,      u"markdown"_qs, u"rst"_qs,        u"org"_qs,
        u"adoc"_qs,   u"tex"_qs,    u"csv"_qs,     u"tsv"_qs,      u"json"_qs,       u"jsonl"_qs,
        u"ndjson"_qs, u"xml"_qs,    u"svg"_qs,     u"yaml"_qs,     u"yml"_qs,        u"toml"_qs,
        u"ini"_qs,    u"cfg"_qs,    u"conf"_qs,    u"log"_qs,      u"html"_qs,       u"htm"_qs,
        u"css"_qs,    u"scss"_qs,   u"js"_qs,      u"mjs"_qs,      u"cjs"_qs,        u"ts"_qs,
        u"tsx"_qs,    u"jsx"_qs,    u"py"_qs,      u"rb"_qs,       u"pl"_qs,         u"pm"_qs,
        u"php"_qs,    u"java"_qs,   u"kt"_qs,      u"kts"_qs,      u"scala"_qs,      u"go"_qs,
        u"rs"_qs,     u"c"_qs,      u"h"_qs,       u"cc"_qs,       u"cpp"_qs,        u"cxx"_qs,
        u"hpp"_qs,    u"hh"_qs,     u"hxx"_qs,     u"cs"_qs,       u"m"_qs,          u"mm"_qs,
        u"swift"_qs,  u"sh"_qs,     u"bash"_qs,    u"zsh"_qs,      u"fish"_qs,       u"ps1"_qs,
        u"bat"_qs,    u"sql"_qs,    u"r"_qs,       u"lua"_qs,      u"dart"_qs,       u"hs"_qs,
        u"ml"_qs,     u"el"_qs,     u"clj"_qs,     u"ex"_qs,       u"exs"_qs,        u"erl"_qs,
        u"vue"_qs,    u"svelte"_qs, u"cmake"_qs,   u"gradle"_qs,   u"properties"_qs, u"diff"_qs,
        u"patch"_qs,  u"proto"_qs,  u"graphql"_qs, u"tf"_qs,       u"nix"_qs,        u"zig"_qs,
        u"jl"_qs,     u"qml"_qs,    u"ui"_qs,      u"env"_qs,      u"gitignore"_qs,  u"mk"_qs,
        u"in"_qs,
    };
    // suffix() is what follows the last dot, so a file named just ".gitignore" or ".env" is found
    // by that word.
    return suffixes.contains(info.suffix().toLower());
}

bool isPdf(const QByteArray &bytes) {
    // Readers accept the header anywhere in the first kilobyte.
    return bytes.left(1024).contains("%PDF-");
}

// UTF-8 without NUL bytes, as text editors write it; the byte-order mark dropped, line
// ends made "\n".
std::optional<QString> utf8Text(const QByteArray &bytes) {
    // NUL is valid UTF-8, so the decoder would let it through; it is taken here as the sign of
    // binary data.
    if (bytes.contains('\0'))
        return std::nullopt;
    // Stateless makes a character cut off at the end an error, instead of being held back for a
    // next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(u"\r\n"_qs, u"\n"_qs);
    return text;
}

// Goes by the bytes alone. Empty means no format Qt recognises, or a drawing, so callers need one
// test for both.
QByteArray imageFormat(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    return isDrawing(format) ? QByteArray() : format;
}

// The size an image is sent at: its own, or its long side at maxImageSide, the aspect kept.
QSize sentSize(QSize size) {
    const int longSide = std::max(size.width(), size.height());
    if (longSide <= maxImageSide)
        return size;
    // 4000 by 3000 has scale 0.512 and becomes 2048 by 1536. A strip of 10000 by 1 would round to
    // a height of 0, which is no image, hence the lower bound of 1.
    const double scale = double(maxImageSide) / longSide;
    return {std::max(1, qRound(size.width() * scale)), std::max(1, qRound(size.height() * scale))};
}

// Fills in kind, type, data and size only after the encoding has succeeded; on an earlier return
// `a` has just its problem added.
void readImage(Attachment &a, const QByteArray &bytes, const QByteArray &format) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // Asked before decoding, so that a small file declaring huge dimensions does not take the
    // memory for them. A format that cannot tell its size gives an invalid one and is decoded all
    // the same.
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > maxImagePixels) {
        a.problem =
            cannotRead(a.name, QCoreApplication::translate("AttachmentReader",
                                                           "it has more than 100 million pixels"));
        return;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        a.problem = cannotRead(a.name, reader.errorString());
        return;
    }
    // Measured on the decoded image, after the orientation was applied, so width and height are
    // those the receiver sees.
    const QSize size = sentSize(image.size());
    if (size != image.size())
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // PNG keeps transparency and is small enough for small images; photographs go as JPEG.
    constexpr qint64 smallPixels = 256 * 256;
    // 300 by 200 is 60000 pixels, under the 65536 of the limit, and goes as PNG; an opaque 640 by
    // 480 goes as JPEG.
    const bool png = image.hasAlphaChannel() || qint64(size.width()) * size.height() <= smallPixels;
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, png ? "png" : "jpeg");
    if (!png) {
        writer.setQuality(90);
        // Other opaque formats, such as greyscale or 16 bits a channel, are brought to plain RGB
        // first. No transparency is lost, since images with an alpha channel took the PNG way.
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_RGB888)
            image = image.convertToFormat(QImage::Format_RGB32);
    }
    if (!writer.write(image)) {
        a.problem = cannotRead(a.name, writer.errorString());
        return;
    }
    a.kind = Kind::image;
    a.mimeType = png ? u"image/png"_qs : u"image/jpeg"_qs;
    a.data = std::move(encoded);
    a.width = size.width();
    a.height = size.height();
}

// Kind and type are set before the text is extracted, so they stand even when there is a problem;
// whoever uses the result must look at ok() as well as the kind.
void readPdf(Attachment &a, const QByteArray &bytes) {
    a.kind = Kind::document;
    a.mimeType = u"application/pdf"_qs;
    PdfText::Read pdf = PdfText::read(bytes);
    switch (pdf.outcome) {
    case PdfText::Outcome::missing:
        a.problem = cannotRead(a.name, QCoreApplication::translate(
                                           "AttachmentReader", "the PDF reader is not installed"));
        return;
    case PdfText::Outcome::damaged:
        a.problem =
            cannotRead(a.name, QCoreApplication::translate("AttachmentReader", "it is damaged"));
        return;
    case PdfText::Outcome::locked:
        a.problem = cannotRead(a.name, QCoreApplication::translate(
                                           "AttachmentReader", "it is protected by a password"));
        return;
    case PdfText::Outcome::text:
        break;
    }
    // A PDF can open without fault and still hold no text, for example pages that are just
    // pictures.
    if (pdf.text.isEmpty()) {
        a.problem = QCoreApplication::translate("AttachmentReader",
                                                "%1 has no text to read (it may be a scan).")
                        .arg(a.name);
        return;
    }
    a.text = std::move(pdf.text);
}

void readText(Attachment &a, const QFileInfo &info, const QByteArray &bytes, QString text) {
    a.kind = Kind::document;
    a.mimeType = QMimeDatabase().mimeTypeForFileNameAndData(info.fileName(), bytes).name();
    a.text = std::move(text);
}

// The name is put into sentences and heads the text block in composeText(), where a line break
// inside it would split the heading.
QString displayName(const QFileInfo &info) {
    QString name = info.fileName();
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return name;
}

} // namespace

// The order of the checks matters: type and size are settled on the open file before anything is
// loaded, then the suffix is tried before the bytes alone. Each failure returns with `problem` set
// and whatever was learnt so far.
Attachment read(const QString &path) {
    const QFileInfo info(path);
    Attachment a;
    a.name = displayName(info);

    // Opened without waiting, so a pipe or a device named like a file cannot hang the read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        a.problem = cannotRead(a.name, systemReason(errno));
        return a;
    }
    // From here the QFile owns the descriptor and closes it on each return below.
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat st {};
    // Asks the open descriptor, not the path, so the file that was checked is the one that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        a.problem = cannotRead(a.name, systemReason(errno));
        return a;
    }
    // A directory opens for reading without an error, so it is caught here and described in the
    // system's own words.
    if (S_ISDIR(st.st_mode)) {
        a.problem = cannotRead(a.name, systemReason(EISDIR));
        return a;
    }
    if (!S_ISREG(st.st_mode)) {
        a.problem = unsupported(a.name);
        return a;
    }
    a.size = st.st_size;
    if (a.size > maxBytes) {
        a.problem =
            QCoreApplication::translate("AttachmentReader", "%1 is larger than 20 MB.").arg(a.name);
        return a;
    }
    // Bounded even if the file grows while it is read.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        a.problem = cannotRead(a.name, file.errorString());
        return a;
    }
    // What was really read replaces the size measured before. The one byte asked for beyond the
    // limit shows growth: 20,000,000 bytes pass, 20,000,001 do not.
    a.size = bytes.size();
    if (a.size > maxBytes) {
        a.problem =
            QCoreApplication::translate("AttachmentReader", "%1 is larger than 20 MB.").arg(a.name);
        return a;
    }

    const QString suffix = info.suffix().toLower();
    const bool pdf = isPdf(bytes);
    if (suffix == u"pdf") {
        if (pdf)
            readPdf(a, bytes);
        else
            a.problem = notWhatItSays(a.name);
        return a;
    }
    if (namedAsImage(suffix)) {
        const QByteArray format = imageFormat(bytes);
        // The PDF mark counts against an image name even when an image format was recognised too.
        if (format.isEmpty() || pdf)
            a.problem = notWhatItSays(a.name);
        else
            readImage(a, bytes, format);
        return a;
    }
    // A text file says nothing of itself: its name and its bytes must both say text. (Some
    // image formats have no mark of their own, so bytes named as text are never taken for one.)
    std::optional<QString> text = utf8Text(bytes);
    if (!suffix.isEmpty() && namedAsText(info)) {
        if (text)
            readText(a, info, bytes, std::move(*text));
        else
            a.problem = notWhatItSays(a.name);
        return a;
    }
    // Comes before the test for text without a suffix, because a PDF written in plain ASCII is
    // valid UTF-8 too and would be sent as its raw source.
    if (pdf) {
        readPdf(a, bytes);
        return a;
    }
    // README, Makefile, LICENSE: names without a suffix are often text.
    if (suffix.isEmpty() && text) {
        readText(a, info, bytes, std::move(*text));
        return a;
    }
    // Reached with an unknown suffix, or with none and bytes that are not text. The image is then
    // taken by its content.
    if (const QByteArray format = imageFormat(bytes); !format.isEmpty()) {
        readImage(a, bytes, format);
        return a;
    }
    // Text under an unknown suffix ends here as well: valid UTF-8 alone is not enough when the
    // name says something else.
    a.problem = unsupported(a.name);
    return a;
}

Picture readPicture(const QString &path, QSize bound) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (isDrawing(reader.format()) || !bound.isValid() || bound.isEmpty())
        return {};
    const QSize stored = reader.size();
    // Stricter than readImage(): an image that cannot tell its size beforehand is given up, since
    // neither the limit nor the scaling could be worked out.
    if (!stored.isValid() || stored.isEmpty() ||
        qint64(stored.width()) * stored.height() > maxImagePixels)
        return {};
    // The scaled size is of the pixels as stored; the orientation turns them afterwards.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    // The 90 degree flag is also part of the 270 degree turn, so both swap the sides. Stored as
    // 4000 by 3000 and turned, an image is shown as 3000 by 4000; in a bound of 400 by 400 it fits
    // as 300 by 400, and the reader is asked for 400 by 300.
    const QSize shown = turned ? stored.transposed() : stored;
    QSize fitted = shown;
    // A very thin image could scale to a side of 0: 5000 by 2 in 100 by 100 gives 100 by 0, raised
    // to 100 by 1.
    if (fitted.width() > bound.width() || fitted.height() > bound.height())
        fitted = shown.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (fitted != shown)
        reader.setScaledSize(turned ? fitted.transposed() : fitted);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return {std::move(image), shown};
}

QString admit(const QList<Attachment> &current, const Attachment &candidate) {
    if (current.size() >= maxFiles)
        return QCoreApplication::translate("AttachmentReader",
                                           "At most 10 files can go with one message.");
    // Adds up the sizes on disk, not those of the encoded images or extracted text. A total of
    // exactly maxBytes still fits.
    qint64 total = candidate.size;
    for (const Attachment &a : current)
        total += a.size;
    if (total > maxBytes)
        return QCoreApplication::translate("AttachmentReader",
                                           "Files on one message can be at most 20 MB in all.");
    return {};
}

qint64 estimateTokens(const QString &text) {
    // Adding 3 rounds the division up: 5 characters give 8 / 4 = 2, and an empty text gives 0.
    // Characters are UTF-16 units, so an emoji counts as two or more.
    return (qint64(text.size()) + 3) / 4;
}

QString contextProblem(const QString &name, qint64 tokens, qint64 contextLength) {
    if (contextLength <= 0 || tokens <= contextLength)
        return {};
    return QCoreApplication::translate(
               "AttachmentReader",
               "%1 is about %L2 tokens, more than this model's context of %L3. Raise the context "
               "length or attach less.")
        .arg(name)
        .arg(tokens)
        .arg(contextLength);
}

QString composeText(const QList<Attachment> &attachments, const QString &userText) {
    QStringList parts;
    for (const Attachment &a : attachments) {
        if (a.kind != Kind::document || !a.ok())
            continue;
        // A fence longer than any run of backticks inside, so the text cannot close it.
        qsizetype longest = 0;
        qsizetype run = 0;
        for (QChar c : a.text) {
            // Counts the current run and starts again at any other character. Four backticks in a
            // row in the text give a fence of five; with none the fence has the usual three.
            run = c == u'`' ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        const QString fence(std::max<qsizetype>(3, longest + 1), u'`');
        QString block = a.name + u":\n"_qs + fence + u'\n' + a.text;
        // The closing fence must begin a line of its own to count as one.
        if (!a.text.endsWith(u'\n'))
            block += u'\n';
        block += fence;
        parts.append(block);
    }
    // Without words from the user nothing follows the last block, and with no usable document
    // either the result is empty.
    if (!userText.isEmpty())
        parts.append(userText);
    return parts.join(u"\n\n"_qs);
}

} // namespace AttachmentReader
