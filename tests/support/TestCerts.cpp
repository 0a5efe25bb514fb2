/*
 * Runs the openssl command line tool to write a certificate and its key, then reads the
 * certificate back to compute its fingerprint. Failures end the process through qFatal, so a
 * returned Pair always names a certificate that could be opened.
 */
#include "TestCerts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QtTest>

namespace TestCerts {

Pair selfSigned(const QString &dir, const QString &commonName, const QString &altNames) {
    Pair p;
    // Both file names come from commonName, so a second call with the same name and folder writes
    // to the same paths.
    p.certificatePath = dir + QStringLiteral("/") + commonName + QStringLiteral(".crt");
    p.keyPath = dir + QStringLiteral("/") + commonName + QStringLiteral(".key");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + altNames, QStringLiteral("-keyout"),
                   p.keyPath, QStringLiteral("-out"), p.certificatePath});
    // The wait also fails when openssl cannot be started, so a missing program ends up here too.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        qFatal("openssl could not make a test certificate: %s",
               openssl.readAllStandardError().constData());
    QFile f(p.certificatePath);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("the test certificate cannot be read");
    const QSslCertificate cert(f.readAll(), QSsl::Pem);
    p.sha256 = cert.digest(QCryptographicHash::Sha256);
    return p;
}

} // namespace TestCerts
