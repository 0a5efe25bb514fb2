#pragma once
// A certificate and key made for one test run (openssl), for https stand-ins on the
// loopback address. Nothing here is ever trusted by the system's store.
#include <QByteArray>
#include <QString>

namespace TestCerts {

struct Pair {
    QString certificatePath; // PEM
    QString keyPath;         // PEM, unencrypted
    QByteArray sha256;       // the certificate's SHA-256 fingerprint, raw bytes
};

// A self-signed certificate for `commonName` (with 127.0.0.1 and localhost as its
// subject alternative names unless `altNames`, openssl's subjectAltName value, says others)
// written into `dir`. A failing openssl ends the test run.
Pair selfSigned(const QString &dir, const QString &commonName = QStringLiteral("localhost"),
                const QString &altNames = QStringLiteral("IP:127.0.0.1,DNS:localhost"));

} // namespace TestCerts
