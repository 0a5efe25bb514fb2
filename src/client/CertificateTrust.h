#pragma once
// Certificates the user chose to trust, per host AND port, and the one place that decides
// whether a TLS error may be passed over. Kept in Prefs::trustedCertificates as
// "host:port=hex" entries (the SHA-256 of the certificate, lower-case hex), one per host and
// port; a host written as in a URL ("[::1]" for IPv6), lower-case.
//
// The rule: a reply's TLS errors are ignored only when the peer certificate's SHA-256 is the
// one trusted for exactly the reply's host and port, and every error is one a certificate
// made by the server's owner causes: signed by itself, by an authority this computer does
// not know, or for another name (the fingerprint, not the name, identifies the server then).
// A certificate that has expired, is not valid yet, was revoked, or is broken in any other
// way stays an error even when trusted. Nothing else ignores certificate errors.
#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMetaType>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Why a reply's certificate was refused, for a caller to explain and offer trust.
struct CertificateProblem {
    QString host;
    int port = 0;
    QByteArray sha256; // raw bytes of the certificate's SHA-256
    QString reason;    // one sentence of ours: "The certificate has expired."
    // True when every error is one trust() lets through: offering "Trust" makes sense.
    bool trustable = false;
    QList<QSslError::SslError> errors;
    QSslCertificate certificate;

    // "AB:CD:…": the fingerprint as the user compares it.
    QString fingerprintText() const;
    bool operator==(const CertificateProblem &) const = default;
};
Q_DECLARE_METATYPE(CertificateProblem)

class CertificateTrust {
    Q_DECLARE_TR_FUNCTIONS(CertificateTrust)
public:
    // The certificate's SHA-256, raw bytes.
    static QByteArray fingerprint(const QSslCertificate &certificate);
    // Upper-case hex pairs joined by ":" ("AB:CD:01").
    static QString fingerprintText(const QByteArray &sha256);

    // Whether `sha256` is the certificate trusted for exactly this host and port.
    static bool isTrusted(const QString &host, int port, const QByteArray &sha256);
    // Trusts the certificate for this host and port, replacing any older one for them.
    // Connections already open keep the certificate they were made with.
    static void trust(const QString &host, int port, const QByteArray &sha256);
    // Forgets the certificate trusted for this host and port, if any.
    static void forget(const QString &host, int port);

    // Whether a trusted certificate may pass over this error (see the rule above).
    static bool passable(QSslError::SslError error);
    // Our sentence for a set of errors, the most serious first; `host` names the server.
    static QString reason(const QList<QSslError> &errors, const QString &host);

    // Installs the one sslErrors handler on `nam` (done where OllamaClient::network() is
    // made). It ignores the errors only under the rule above, and otherwise leaves on the
    // reply what problemOf() reads.
    static void install(QNetworkAccessManager &nam);
    // The certificate problem of a reply whose TLS errors were not passed over; nothing when
    // it had none (or they were passed over).
    static std::optional<CertificateProblem> problemOf(const QNetworkReply *reply);

    // The decision itself, for a reply to `host`:`port` presenting `certificate`: the problem
    // when the errors stand, nothing when they may be ignored.
    static std::optional<CertificateProblem> judge(const QString &host, int port,
                                                   const QSslCertificate &certificate,
                                                   const QList<QSslError> &errors);
};
