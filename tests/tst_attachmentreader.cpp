// Files attached to a chat message: what each one is taken for, how it is prepared, and the
// sentences that say why one cannot go.
#include "TestEnv.h"
#include "TestFiles.h"

#include "conversations/AttachmentReader.h"
#include "conversations/PdfText.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <future>

using AttachmentReader::Attachment;
using AttachmentReader::Kind;
// Lets a list of attachments be a column of test data, as compose_data needs. The macro has to
// stand outside any namespace, so it can't move into the one below.
Q_DECLARE_METATYPE(AttachmentReader::Attachment)

namespace {

// Encodes in memory, without a file. A failure ends the program through qFatal, because QVERIFY
// returns without a value and so can't be used in a function that has to return bytes.
QByteArray encoded(const QImage &image, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot write %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

// The left half red, the right half blue: which way an image was turned shows.
QImage halves(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    // A new QImage holds undefined pixels, so each one is set here. With an even width the halves
    // are equal: at 64 pixels, columns 0 to 31 are red and 32 to 63 are blue.
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, x < width / 2 ? Qt::red : Qt::blue);
    }
    return image;
}

// A GIF of one pixel and two frames, red then blue (Qt writes no GIF, so it is made here).
QByteArray twoFrameGif() {
    // The order of the parts is fixed by the format: header, screen, colours, then a control
    // block, a frame and its pixel for each picture, and a semicolon to close. As the frames
    // differ in colour, the pixel that comes out tells which one was read.
    QByteArray gif("GIF89a");
    gif += QByteArray::fromHex("0100"
                               "0100"
                               "80"
                               "00"
                               "00"); // 1x1, a table of two colours
    gif += QByteArray::fromHex("ff0000"
                               "0000ff");
    const QByteArray control = QByteArray::fromHex("21f904000a000000"); // a tenth of a second
    const QByteArray frame = QByteArray::fromHex("2c00000000010001"
                                                 "0000");
    gif += control + frame + QByteArray::fromHex("0202440100"); // index 0: red
    gif += control + frame + QByteArray::fromHex("02024c0100"); // index 1: blue
    gif += ';';
    return gif;
}

// A JPEG with an EXIF segment saying "turn 90 degrees clockwise to show" (orientation 6).
QByteArray jpegWithOrientation6(const QImage &image) {
    // An ordinary JPEG is encoded first and the segment spliced in afterwards. The pixels stay
    // unturned, and only the tag says how they should be shown.
    const QByteArray jpeg = encoded(image, "jpeg");
    // The offset 8 is counted from the start of this block and not of the JPEG, and the block's
    // own header is exactly 8 bytes long, so the entries follow at once.
    QByteArray tiff = QByteArray::fromHex("4d4d002a00000008"); // big-endian, first IFD at 8
    tiff += QByteArray::fromHex("0001");                       // one entry
    // A SHORT fills only the first two bytes of the four-byte value field, so 6 is written as 0006
    // and then padded with zeros.
    tiff += QByteArray::fromHex("0112"
                                "0003"
                                "00000001"
                                "00060000"); // Orientation, SHORT, 6
    tiff += QByteArray::fromHex("00000000"); // no next IFD
    // The length 6 is given because the text ends in two NUL bytes, which would be lost if the
    // string were measured up to its first NUL.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The segment's length includes its own two bytes but not the marker before it. The block has
    // 26 bytes and the Exif prefix 6, so 34 is written, high byte first.
    const int length = int(payload.size()) + 2;
    QByteArray app1 = QByteArray::fromHex("ffe1");
    app1 += char(length >> 8);
    app1 += char(length & 0xff);
    app1 += payload;
    // The first two bytes mark the start of a JPEG and have to stay in front; the new segment goes
    // directly behind them.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// The checksum PNG uses for its chunks, worked out one bit at a time. A table would be faster, but
// only 17 bytes are ever summed here.
quint32 crc32(const QByteArray &bytes) {
    quint32 crc = 0xffffffff;
    for (char c : bytes) {
        // char may be signed. Without the cast a byte of 0x80 or more would be extended with ones
        // and disturb the upper 24 bits.
        crc ^= quint8(c);
        // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the constant
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Overwrites four bytes in place, highest first, and so needs at least four bytes from `at`
// onwards. 20000 is 0x4e20 and becomes 00 00 4e 20.
void putBigEndian(QByteArray &bytes, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// A real PNG whose header claims `width` x `height` pixels.
QByteArray pngClaiming(quint32 width, quint32 height) {
    QByteArray png = encoded(halves(2, 2), "png");
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ..., CRC over type and data.
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    // The type and its 13 bytes of data are the 17 bytes from offset 12, and the checksum follows
    // at 29. It has to be worked out after both sizes are written, or the file would count as
    // damaged and not as too large.
    putBigEndian(png, 29, crc32(png.mid(12, 17)));
    return png;
}

// Expected sentences take the system's own wording for an error, so they hold whatever language or
// C library supplies it.
QString systemReason(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Enough for admit, which is tested on how many files there are and how large. No file is read and
// the other fields keep their defaults.
Attachment sized(qint64 size) {
    Attachment a;
    a.kind = Kind::document;
    a.size = size;
    return a;
}

// Enough for composeText, which needs a name and a text. The problem field stays empty, so the
// attachment counts as one that can go.
Attachment document(const QString &name, const QString &text) {
    Attachment a;
    a.kind = Kind::document;
    a.name = name;
    a.text = text;
    return a;
}

} // namespace

// Each test writes its input into one shared temporary folder and hands the path to
// AttachmentReader. The result is either ready to send, with data for an image or text for a
// document, or carries a sentence in `problem` saying why not. Those sentences are compared word
// for word, since users read them.
class TestAttachmentReader : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // The name matters as much as the bytes: its suffix takes part in deciding what a file is, and
    // it is quoted in the messages. Several tables use the same name, and each test then writes
    // its own content before reading.
    QString put(const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        TestFiles::writeFile(path, bytes);
        return path;
    }

private slots:
    // Runs once, before any other test. Without a valid folder every later write would fail for a
    // reason that has nothing to do with the reader.
    void initTestCase() {
        QVERIFY(dir.isValid());
        // Thousands separators as in English, whatever this machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The size and type columns describe what is sent, not the file on disk, and the two can
    // differ: a GIF goes out as PNG, and a very large picture goes out smaller.
    void images_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QColor>("topLeft");

        QTest::newRow("png, small") << "a.png" << encoded(halves(64, 32), "png") << QSize(64, 32)
                                    << "image/png" << QColor(Qt::red);
        QTest::newRow("png with alpha, large")
            << "b.png" << encoded(halves(600, 400, QImage::Format_ARGB32), "png") << QSize(600, 400)
            << "image/png" << QColor(Qt::red);
        QTest::newRow("jpeg, large") << "c.jpg" << encoded(halves(600, 400), "jpeg")
                                     << QSize(600, 400) << "image/jpeg" << QColor(Qt::red);
        // The expected red is the colour of the first frame; blue would mean that the second had
        // been taken.
        QTest::newRow("gif, its first frame")
            << "d.gif" << twoFrameGif() << QSize(1, 1) << "image/png" << QColor(Qt::red);
        // The bytes are left empty here and made in the test itself. Encoding them while the table
        // is built would end the whole program on a machine without the WebP plugin, where now one
        // row is skipped.
        QTest::newRow("webp") << "e.webp" << QByteArray() << QSize(60, 40) << "image/png"
                              << QColor(Qt::red);
        QTest::newRow("a jpeg named .png is read by its bytes")
            << "f.png" << encoded(halves(600, 400), "jpeg") << QSize(600, 400) << "image/jpeg"
            << QColor(Qt::red);
        // The turn swaps 400x200 to 200x400. Turned clockwise, the red left half ends up on top;
        // turned the other way the top would be blue. The size shows that it was turned, and the
        // colour shows which way.
        QTest::newRow("exif orientation 6 turns it upright")
            << "g.jpg" << jpegWithOrientation6(halves(400, 200)) << QSize(200, 400) << "image/jpeg"
            << QColor(Qt::red);
        // 1000 * 2048 / 3000 is 682.67, which is expected rounded to 683.
        QTest::newRow("long side over 2048 scaled, aspect kept")
            << "h.jpg" << encoded(halves(3000, 1000), "jpeg") << QSize(2048, 683) << "image/jpeg"
            << QColor(Qt::red);
        QTest::newRow("no suffix, by its bytes") << "picture" << encoded(halves(64, 32), "png")
                                                 << QSize(64, 32) << "image/png" << QColor(Qt::red);
    }

    void images() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(QString, mimeType);
        QFETCH(QColor, topLeft);
        if (name.endsWith(u".webp")) {
            if (!QImageWriter::supportedImageFormats().contains("webp"))
                QSKIP("Qt's WebP plugin is not installed (qt6-image-formats-plugins)");
            bytes = encoded(halves(size.width(), size.height()), "webp");
        }

        const Attachment a = AttachmentReader::read(put(name, bytes));
        QVERIFY2(a.ok(), qPrintable(a.problem));
        QCOMPARE(a.kind, Kind::image);
        QCOMPARE(a.name, name);
        // The size is that of the file as attached, even when the data made from it is smaller or
        // in another format.
        QCOMPARE(a.size, qint64(bytes.size()));
        QCOMPARE(a.mimeType, mimeType);
        QCOMPARE(QSize(a.width, a.height), size);
        // The prepared bytes are decoded again, so that the width, height and type the reader
        // reports are held against what was really encoded.
        const QImage sent = QImage::fromData(a.data);
        QCOMPARE(sent.size(), size);
        QVERIFY(a.data.startsWith(mimeType == u"image/png" ? "\x89PNG" : "\xff\xd8"));
        // Colours survive the lossy encodings closely enough to tell red from blue.
        const QColor pixel = sent.pixelColor(0, 0);
        QVERIFY2(qAbs(pixel.red() - topLeft.red()) < 40 && qAbs(pixel.blue() - topLeft.blue()) < 40,
                 qPrintable(pixel.name()));
    }

    // A picture for the screen: fitted to the bound, never enlarged, turned upright, and
    // nothing for what is no image.
    void pictures_data() {
        // Two sizes are expected: `pixels` is that of the picture after fitting, and `size` that
        // of the whole original as seen upright. A row with an invalid `pixels` expects no picture
        // at all.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("bound");
        QTest::addColumn<QSize>("pixels"); // invalid: nothing
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("topLeft");

        // 160 * 2000 / 3000 is 106.67 and is cut to 106, not rounded up. The original size is
        // still reported in full.
        QTest::newRow("jpeg, scaled while decoded")
            << "a.jpg" << encoded(halves(3000, 2000), "jpeg") << QSize(160, 160) << QSize(160, 106)
            << QSize(3000, 2000) << QColor(Qt::red);
        QTest::newRow("png, tall") << "b.png" << encoded(halves(300, 900), "png") << QSize(160, 160)
                                   << QSize(53, 160) << QSize(300, 900) << QColor(Qt::red);
        QTest::newRow("small, never enlarged")
            << "c.png" << encoded(halves(40, 30), "png") << QSize(160, 160) << QSize(40, 30)
            << QSize(40, 30) << QColor(Qt::red);
        // The original size is reported after turning, as 400x800, and fitting that into 160x160
        // gives 80x160.
        QTest::newRow("exif orientation 6, fitted upright")
            << "d.jpg" << jpegWithOrientation6(halves(800, 400)) << QSize(160, 160)
            << QSize(80, 160) << QSize(400, 800) << QColor(Qt::red);
        // The width sets the scale here: 1280 of 4000 leaves a height of 320, well inside the 800
        // allowed.
        QTest::newRow("a screen's bound")
            << "e.jpg" << encoded(halves(4000, 1000), "jpeg") << QSize(1280, 800)
            << QSize(1280, 320) << QSize(4000, 1000) << QColor(Qt::red);
        QTest::newRow("not an image") << "f.png" << QByteArray("just words") << QSize(160, 160)
                                      << QSize() << QSize() << QColor();
        // A well-formed SVG, yet no picture is expected from it: drawings are not among the
        // formats shown.
        QTest::newRow("a drawing") << "g.svg"
                                   << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                                 "width=\"10\" height=\"10\"/>")
                                   << QSize(160, 160) << QSize() << QSize() << QColor();
        // 20000 * 10000 is 200 million pixels, twice the limit.
        QTest::newRow("over 100 million pixels")
            << "h.png" << pngClaiming(20000, 10000) << QSize(160, 160) << QSize() << QSize()
            << QColor();
    }

    void pictures() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, bound);
        QFETCH(QSize, pixels);
        QFETCH(QSize, size);
        QFETCH(QColor, topLeft);
        const AttachmentReader::Picture p = AttachmentReader::readPicture(put(name, bytes), bound);
        // Rows that expect nothing stop here, because their size and colour columns are empty and
        // could not be compared.
        if (!pixels.isValid()) {
            QVERIFY(p.image.isNull());
            return;
        }
        QCOMPARE(p.image.size(), pixels);
        QCOMPARE(p.size, size);
        const QColor pixel = p.image.pixelColor(0, 0);
        QVERIFY2(qAbs(pixel.red() - topLeft.red()) < 60 && qAbs(pixel.blue() - topLeft.blue()) < 60,
                 qPrintable(pixel.name()));
    }

    // The text column holds what is sent: line ends become a single "\n" and a byte-order mark is
    // gone. The types depend on the names too, as "Makefile" has no suffix and "README.md" is
    // plain text by its bytes alone.
    void documents_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mimeType");

        QTest::newRow("plain text, CRLF")
            << "notes.txt" << QByteArray("Hello\r\nworld\r\n") << "Hello\nworld\n"
            << "text/plain";
        QTest::newRow("markdown") << "README.md" << QByteArray("# Title\n\nSome *words*.\n")
                                  << "# Title\n\nSome *words*.\n"
                                  << "text/markdown";
        QTest::newRow("source code") << "main.cpp" << QByteArray("int main() { return 0; }\n")
                                     << "int main() { return 0; }\n"
                                     << "text/x-c++src";
        QTest::newRow("csv") << "data.csv" << QByteArray("a,b\n1,2\n") << "a,b\n1,2\n"
                             << "text/csv";
        QTest::newRow("json") << "config.json" << QByteArray("{\"a\": [1, 2]}") << "{\"a\": [1, 2]}"
                              << "application/json";
        // The three bytes of the mark are left out of the text but still count in the size: 9
        // bytes on disk, 3 characters of text.
        QTest::newRow("utf-8 with a byte-order mark")
            << "umlaut.txt" << QByteArray("\xef\xbb\xbf\xc3\xa4\xc3\xb6\xc3\xbc")
            << QString::fromUtf8("\xc3\xa4\xc3\xb6\xc3\xbc") << "text/plain";
        QTest::newRow("no suffix") << "Makefile" << QByteArray("all:\n\ttrue\n") << "all:\n\ttrue\n"
                                   << "text/x-makefile";
        // An empty text file is accepted with an empty text, unlike a PDF without text, which is
        // refused further down.
        QTest::newRow("empty") << "empty.txt" << QByteArray() << ""
                               << "text/plain";
    }

    void documents() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, mimeType);

        const Attachment a = AttachmentReader::read(put(name, bytes));
        QVERIFY2(a.ok(), qPrintable(a.problem));
        QCOMPARE(a.kind, Kind::document);
        QCOMPARE(a.name, name);
        // Counted in bytes before any conversion. The row with CRLF has 14 bytes on disk, while
        // its text has 12 characters.
        QCOMPARE(a.size, qint64(bytes.size()));
        QCOMPARE(a.text, text);
        QCOMPARE(a.mimeType, mimeType);
        // A document goes as text only; data is kept for images.
        QVERIFY(a.data.isEmpty());
    }

    // The argument is a page's drawing commands, which show one line of text. The type stays
    // "application/pdf" although only the extracted text is sent, and that text comes without a
    // line end.
    void pdfWithText() {
        const Attachment a = AttachmentReader::read(
            put("report.pdf", TestFiles::pdf("BT /F1 18 Tf 20 40 Td (Hello PDF) Tj ET")));
        QVERIFY2(a.ok(), qPrintable(a.problem));
        QCOMPARE(a.kind, Kind::document);
        QCOMPARE(a.mimeType, "application/pdf");
        QCOMPARE(a.text, "Hello PDF");
    }

    // The PDF reader is a module of ours: read through the one the program finds, and
    // nothing but "missing" from a module that is not there or not ours.
    void pdfModule_data() {
        QTest::addColumn<QString>("module"); // empty: where the program looks
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("text");
        QTest::newRow("the program's") << QString() << int(PdfText::Outcome::text) << "Hello PDF";
        // Neither the file nor the folder "none" is made, so there is nothing at this path to
        // load.
        QTest::newRow("not there")
            << QStringLiteral("none/vantrel-pdftext.so") << int(PdfText::Outcome::missing) << "";
        // This file does exist but can't be loaded as a library. The outcome is the same as for an
        // absent one, so callers have one case to handle and not two.
        QTest::newRow("not a library")
            << QStringLiteral("plain.so") << int(PdfText::Outcome::missing) << "";
    }
    void pdfModule() {
        QFETCH(QString, module);
        QFETCH(int, outcome);
        QFETCH(QString, text);
        // Hides the class's folder of the same name, so each row gets an empty one and "plain.so"
        // is not mixed with the attachments.
        QTemporaryDir dir;
        TestFiles::writeFile(dir.filePath("plain.so"), "not a shared object");
        const QString path = module.isEmpty() ? PdfText::modulePath() : dir.filePath(module);
        const PdfText::Read r = PdfText::readForTesting(
            path, TestFiles::pdf("BT /F1 18 Tf 20 40 Td (Hello PDF) Tj ET"));
        QCOMPARE(int(r.outcome), outcome);
        QCOMPARE(r.text, text);
    }

    // The wording depends on the name. A suffix that promises a readable kind which the bytes
    // don't bear out gives "is not what its name says"; a kind that is not read at all gives "is
    // not an image or a text document". Content of the right kind that fails later has its own
    // sentences.
    void refused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");

        QTest::newRow("text named .png") << "photo.png" << QByteArray("just some words\n")
                                         << "photo.png is not what its name says.";
        QTest::newRow("text named .pdf") << "report.pdf" << QByteArray("just some words\n")
                                         << "report.pdf is not what its name says.";
        QTest::newRow("pdf named .jpg")
            << "photo.jpg" << TestFiles::pdf("") << "photo.jpg is not what its name says.";
        // The length is given because the string would otherwise end at the NUL. That one byte is
        // enough for the file not to count as text.
        QTest::newRow("nul bytes named .txt")
            << "notes.txt" << QByteArray("one\0two", 7) << "notes.txt is not what its name says.";
        // 0xe9 is an e with an acute accent in Latin-1. In UTF-8 it starts a sequence of three
        // bytes, and the line end after it can't continue one, so the text is refused and not
        // guessed at.
        QTest::newRow("invalid utf-8 named .md")
            << "notes.md" << QByteArray("caf\xe9\n") << "notes.md is not what its name says.";
        // The page only draws a line. The file is a valid PDF, so the message speaks of missing
        // text and not of a wrong name.
        QTest::newRow("pdf without text") << "scan.pdf" << TestFiles::pdf("0 0 m 200 80 l S")
                                          << "scan.pdf has no text to read (it may be a scan).";
        QTest::newRow("zip") << "archive.zip" << QByteArray("PK\x03\x04\x14\0\0\0\x08\0", 10)
                             << "archive.zip is not an image or a text document.";
        // The bytes are readable text, but the name claims a kind that is not read, and that alone
        // is enough to refuse it.
        QTest::newRow("text of a kind we do not read")
            << "table.ods" << QByteArray("words\n")
            << "table.ods is not an image or a text document.";
        QTest::newRow("binary without suffix") << "blob" << QByteArray("\x01\x02\xff\xfe", 4)
                                               << "blob is not an image or a text document.";
        QTest::newRow("over 100 megapixels")
            << "huge.png" << pngClaiming(20000, 20000)
            << "huge.png could not be read: it has more than 100 million pixels.";
        // The signature and header take 33 bytes, so the cut at 60 leaves the file recognisable as
        // a PNG and decoding fails later. The expected text ends in a space, which tells the test
        // that the decoder's own words follow.
        QTest::newRow("a broken image") << "broken.png" << encoded(halves(64, 64), "png").left(60)
                                        << "broken.png could not be read: ";
    }

    void refused() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);

        const Attachment a = AttachmentReader::read(put(name, bytes));
        QVERIFY(!a.ok());
        QCOMPARE(a.name, name);
        // A trailing space marks an expectation that is only the start of the message. The rest
        // comes from Qt and may change with its version, so it is not compared.
        if (problem.endsWith(u' '))
            QVERIFY2(a.problem.startsWith(problem), qPrintable(a.problem));
        else
            QCOMPARE(a.problem, problem);
        // A refused file carries nothing that could be sent by mistake, even if some of it had
        // already been read.
        QVERIFY(a.data.isEmpty());
        QVERIFY(a.text.isEmpty());
    }

    void unreadable() {
        Attachment a = AttachmentReader::read(dir.filePath("missing.txt"));
        QCOMPARE(a.problem, "missing.txt could not be read: " + systemReason(ENOENT) + '.');
        QCOMPARE(a.kind, Kind::none);

        // The folder has a text file's suffix, so its name gives no hint. The refusal has to come
        // from the system's answer when it is read, with the reason for EISDIR.
        QVERIFY(QDir(dir.path()).mkpath("folder.txt"));
        a = AttachmentReader::read(dir.filePath("folder.txt"));
        QCOMPARE(a.problem, "folder.txt could not be read: " + systemReason(EISDIR) + '.');
    }

    void tooLarge() {
        // Sparse: the size is checked before a byte is read.
        QFile file(dir.filePath("big.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Growing the file to the limit and one byte more writes no content, so the test stays
        // quick and takes hardly any disk space.
        QVERIFY(file.resize(AttachmentReader::maxBytes + 1));
        file.close();
        Attachment a = AttachmentReader::read(file.fileName());
        QCOMPARE(a.problem, "big.txt is larger than 20 MB.");
        // The size is filled in even for a refused file.
        QCOMPARE(a.size, AttachmentReader::maxBytes + 1);

        // 20 MB itself is read (and its NUL bytes then found).
        QVERIFY(file.resize(AttachmentReader::maxBytes));
        a = AttachmentReader::read(file.fileName());
        QCOMPARE(a.problem, "big.txt is not what its name says.");
    }

    void offTheMainThread() {
        const QString image = put("thread.png", encoded(halves(64, 32), "png"));
        const QString report =
            put("thread.pdf", TestFiles::pdf("BT /F1 18 Tf 20 40 Td (Hello PDF) Tj ET"));
        // The launch policy is needed: without it the call could be put off until get() and then
        // run on the main thread, which would prove nothing. Both reads are started before either
        // is waited for, so an image and a PDF can be read at the same time.
        auto first = std::async(std::launch::async, [&] { return AttachmentReader::read(image); });
        auto second =
            std::async(std::launch::async, [&] { return AttachmentReader::read(report); });
        QCOMPARE(first.get().width, 64);
        QCOMPARE(second.get().text, "Hello PDF");
    }

    // An empty problem means that the file may join the message. Megabytes are counted as
    // 1,000,000 bytes, as in the sentence shown to the user.
    void admit_data() {
        QTest::addColumn<QList<qint64>>("current");
        QTest::addColumn<qint64>("candidate");
        QTest::addColumn<QString>("problem");

        const qint64 mb = 1'000'000;
        QTest::newRow("the first") << QList<qint64>{} << mb << "";
        QTest::newRow("the tenth") << QList<qint64>(9, mb) << mb << "";
        // Ten files of one byte are far from the size limit, so only their number can be the
        // reason for refusing the next.
        QTest::newRow("an eleventh")
            << QList<qint64>(10, 1) << qint64(1) << "At most 10 files can go with one message.";
        // 10, 5 and 5 make exactly 20 MB, which is still allowed. The next row adds a single byte
        // and goes over.
        QTest::newRow("20 MB in all") << QList<qint64>{10 * mb, 5 * mb} << 5 * mb << "";
        QTest::newRow("a byte over 20 MB in all")
            << QList<qint64>{10 * mb, 5 * mb} << 5 * mb + 1
            << "Files on one message can be at most 20 MB in all.";
    }

    void admit() {
        QFETCH(QList<qint64>, current);
        QFETCH(qint64, candidate);
        QFETCH(QString, problem);
        QList<Attachment> list;
        for (qint64 size : current)
            list.append(sized(size));
        QCOMPARE(AttachmentReader::admit(list, sized(candidate)), problem);
    }

    // One token for every four characters, rounded up: five characters give 2, and any text that
    // is not empty counts as at least 1.
    void tokens_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("tokens");
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("one character") << "a" << qint64(1);
        QTest::newRow("four") << "abcd" << qint64(1);
        QTest::newRow("five") << "abcde" << qint64(2);
        QTest::newRow("160,000") << QString(160'000, u'x') << qint64(40'000);
    }

    void tokens() {
        QFETCH(QString, text);
        QFETCH(qint64, tokens);
        QCOMPARE(AttachmentReader::estimateTokens(text), tokens);
    }

    void context_data() {
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<qint64>("context");
        QTest::addColumn<QString>("problem");
        // The commas in both numbers depend on the default locale set in initTestCase; on another
        // locale the sentence would be written differently.
        QTest::newRow("too long") << qint64(40'000) << qint64(4096)
                                  << "report.pdf is about 40,000 tokens, more than this model's "
                                     "context of 4,096. Raise the context length or attach less.";
        QTest::newRow("fits exactly") << qint64(4096) << qint64(4096) << "";
        // A context of 0 means that the model's limit is not known. No problem is reported then,
        // as there is nothing to compare with.
        QTest::newRow("context not known") << qint64(40'000) << qint64(0) << "";
    }

    void context() {
        QFETCH(qint64, tokens);
        QFETCH(qint64, context);
        QFETCH(QString, problem);
        QCOMPARE(AttachmentReader::contextProblem("report.pdf", tokens, context), problem);
    }

    void compose_data() {
        QTest::addColumn<QList<Attachment>>("attachments");
        QTest::addColumn<QString>("userText");
        QTest::addColumn<QString>("composed");

        QTest::newRow("one document")
            << QList<Attachment>{document("report.pdf", "Hello PDF")} << "Summarise this."
            << "report.pdf:\n```\nHello PDF\n```\n\nSummarise this.";
        // The line end already there serves as the one before the closing fence, so no empty line
        // is added to the text.
        QTest::newRow("a text ending in a line end keeps one")
            << QList<Attachment>{document("notes.txt", "line\n")} << "What?"
            << "notes.txt:\n```\nline\n```\n\nWhat?";
        // The longest run of backticks in the text is four, around the x, so the fence needs five.
        // A fence of three or four could be closed by the text itself, and the rest of the
        // document would fall outside it.
        QTest::newRow("a fence longer than the backticks inside")
            << QList<Attachment>{document("README.md", "Use:\n```sh\nmake\n```\nand ````x````")}
            << "Explain."
            << "README.md:\n`````\nUse:\n```sh\nmake\n```\nand ````x````\n`````\n\nExplain.";
        Attachment image;
        image.kind = Kind::image;
        image.name = "photo.png";
        image.data = "\x89PNG";
        // Made as a document with its problem set, so it is the problem that keeps it out and not
        // its kind.
        Attachment refused = document("scan.pdf", "");
        refused.problem = "scan.pdf has no text to read (it may be a scan).";
        // The two attachments to leave out stand between the documents, which shows that they
        // leave no gap and that the documents keep their order.
        QTest::newRow("two documents; images and refused files left out")
            << QList<Attachment>{document("a.txt", "one"), image, refused, document("b.csv", "x,y")}
            << "Compare."
            << "a.txt:\n```\none\n```\n\nb.csv:\n```\nx,y\n```\n\nCompare.";
        // With no user text the message ends right at the closing fence, without the empty line
        // that would otherwise separate the two.
        QTest::newRow("no words of the user's") << QList<Attachment>{document("a.txt", "one")} << ""
                                                << "a.txt:\n```\none\n```";
        // When no document is left to include, the user's words go out unchanged.
        QTest::newRow("no documents") << QList<Attachment>{image} << "Hi"
                                      << "Hi";
    }

    void compose() {
        QFETCH(QList<Attachment>, attachments);
        QFETCH(QString, userText);
        QFETCH(QString, composed);
        QCOMPARE(AttachmentReader::composeText(attachments, userText), composed);
    }
};

VANTREL_TEST_MAIN(TestAttachmentReader)
#include "tst_attachmentreader.moc"
