/*
 * Makes the fixtures the suites work on: plain files written and read back, a minimal PDF
 * assembled in memory, and a folder packed by the system's tar. pdfSaying prepares a drawing and
 * hands it to pdf; pack lets tar write the archive to disk and returns it through readFile. The
 * helpers keep no state between calls.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

namespace TestFiles {

void writeFile(const QString &path, const QByteArray &bytes, std::optional<mode_t> mode) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // Set after the file is closed, so a mode without write permission does not hinder the
    // writing, and the umask does not cut it.
    if (mode)
        QVERIFY(::chmod(QFile::encodeName(path).constData(), *mode) == 0);
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray pdf(const QByteArray &content) {
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray out("%PDF-1.4\n");
    QList<qsizetype> offsets;
    // The position fixes the object number: entry 0 becomes "1 0 obj". References such as "4 0 R"
    // in the strings above rely on this order.
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table also lists the free object 0, so five objects give "0 6" and /Size 6. An entry is
    // exactly 20 bytes long, counting the space before the line feed.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray pdfSaying(const QByteArray &words) {
    QByteArray escaped;
    for (char c : words) {
        // Parentheses delimit a PDF string, so a(b) must go in as a\(b\).
        if (c == '\\' || c == '(' || c == ')')
            escaped += '\\';
        escaped += c;
    }
    return pdf("BT /F1 18 Tf 20 40 Td (" + escaped + ") Tj ET");
}

QByteArray pack(const QString &tree, const QString &out, const QString &compression,
                const QStringList &extra) {
    QProcess tar;
    tar.setProcessChannelMode(QProcess::MergedChannels);
    tar.start("/usr/bin/tar",
              QStringList{compression, "-cf", out} + extra + QStringList{"-C", tree, "."});
    if (!tar.waitForFinished(60000) || tar.exitCode() != 0)
        qFatal("tar failed: %s", tar.readAll().constData());
    return readFile(out);
}

} // namespace TestFiles
