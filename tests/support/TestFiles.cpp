#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    if (mode)
        QVERIFY(::chmod(QFile::encodeName(path).constData(), *mode) == 0);
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
