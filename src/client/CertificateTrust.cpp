/*
 * Lets the user accept a server certificate that the system does not, for one host and port and
 * one exact SHA-256 fingerprint, kept as text entries in Prefs. install() hooks a network manager:
 * on TLS errors judge() either clears the connection or returns a problem, which is attached to
 * the reply for problemOf() to read afterwards. judge() only reads the stored entries; trust() and
 * forget() are what change them.
 */
#include "client/CertificateTrust.h"

#include "core/Prefs.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <algorithm>

namespace {

// The writer in install() and the reader in problemOf() must use this same name.
constexpr char kProblemProperty[] = "vantrelCertificateProblem";

// "host:port" as the entries name it: lower case, an IPv6 host in brackets.
QString keyFor(QString host, int port) {
    // "MyHost" with 8443 becomes "myhost:8443", and "::1" with 443 becomes "[::1]:443". A host
    // already in brackets is left as it is, so both spellings lead to the same entry.
    host = host.toLower();
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u'[' + host + u']';
    return host + u':' + QString::number(port);
}

// The entry's fingerprint for `key`, if there is one.
std::optional<QByteArray> storedFor(const QStringList &entries, const QString &key) {
    for (const QString &entry : entries) {
        // An entry reads "host:port=hex". One without "=" or with nothing before it is passed
        // over, and the first match wins.
        const qsizetype eq = entry.lastIndexOf(u'=');
        if (eq > 0 && entry.left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return QByteArray::fromHex(entry.mid(eq + 1).toLatin1());
    }
    return std::nullopt;
}

// Drops every entry for the key, duplicates included, and keeps entries it can't read as they are.
QStringList withoutKey(const QStringList &entries, const QString &key) {
    QStringList out;
    for (const QString &entry : entries) {
        const qsizetype eq = entry.lastIndexOf(u'=');
        if (eq > 0 && entry.left(eq).compare(key, Qt::CaseInsensitive) == 0)
            continue;
        out.append(entry);
    }
    return out;
}

// The errors that mean the chain ends at an authority this computer does not know. Self-signed
// certificates are kept apart because reason() has a sentence of its own for them.
bool unknownIssuer(QSslError::SslError e) {
    switch (e) {
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return true;
    default:
        return false;
    }
}

// The name the certificate is for, as its reader would look for it.
QString certificateName(const QSslCertificate &c) {
    // A DNS name comes first, then the common name, then an IP address. The result is empty when
    // the certificate has none of them.
    const QMultiMap<QSsl::AlternativeNameEntryType, QString> alt = c.subjectAlternativeNames();
    const QStringList dns = alt.values(QSsl::DnsEntry);
    if (!dns.isEmpty())
        return dns.first();
    const QStringList cn = c.subjectInfo(QSslCertificate::CommonName);
    if (!cn.isEmpty())
        return cn.first();
    const QStringList ip = alt.values(QSsl::IpAddressEntry);
    return ip.value(0);
}

} // namespace

QString CertificateProblem::fingerprintText() const {
    return CertificateTrust::fingerprintText(sha256);
}

QByteArray CertificateTrust::fingerprint(const QSslCertificate &certificate) {
    // A null certificate gives an empty fingerprint, which isTrusted() and trust() both refuse.
    if (certificate.isNull())
        return {};
    return certificate.digest(QCryptographicHash::Sha256);
}

// The form for people to compare: the bytes 0a 1f become "0A:1F". Stored entries use plain hex
// without colons.
QString CertificateTrust::fingerprintText(const QByteArray &sha256) {
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

bool CertificateTrust::isTrusted(const QString &host, int port, const QByteArray &sha256) {
    // Without this check an entry with nothing after its "=" would decode to empty bytes and match
    // a missing certificate.
    if (sha256.isEmpty() || host.isEmpty())
        return false;
    const std::optional<QByteArray> stored =
        storedFor(Prefs::shared().trustedCertificates(), keyFor(host, port));
    // The whole fingerprint has to match, so a server that changes its certificate is no longer
    // trusted until the user accepts the new one.
    return stored && *stored == sha256;
}

void CertificateTrust::trust(const QString &host, int port, const QByteArray &sha256) {
    if (host.isEmpty() || sha256.isEmpty())
        return;
    const QString key = keyFor(host, port);
    // The old entry is removed first, so a host and port has one accepted certificate at a time
    // and the newest replaces the earlier.
    QStringList entries = withoutKey(Prefs::shared().trustedCertificates(), key);
    entries.append(key + u'=' + QString::fromLatin1(sha256.toHex()));
    Prefs::shared().setTrustedCertificates(entries);
}

void CertificateTrust::forget(const QString &host, int port) {
    const QStringList before = Prefs::shared().trustedCertificates();
    const QStringList after = withoutKey(before, keyFor(host, port));
    // Prefs is written only if an entry was really removed.
    if (after != before)
        Prefs::shared().setTrustedCertificates(after);
}

// The errors a user may accept: they concern who vouches for the certificate or which name it
// carries. Any other, such as expiry or revocation, can't be overridden by a stored fingerprint.
bool CertificateTrust::passable(QSslError::SslError error) {
    return error == QSslError::SelfSignedCertificate || error == QSslError::HostNameMismatch ||
           unknownIssuer(error);
}

// Picks one sentence for a list of errors, with those that can't be accepted tested first. A
// certificate both expired and self-signed is reported as expired, since that is what keeps it
// from being trusted.
QString CertificateTrust::reason(const QList<QSslError> &errors, const QString &host) {
    const auto has = [&](auto pred) {
        return std::any_of(errors.begin(), errors.end(),
                           [&](const QSslError &e) { return pred(e.error()); });
    };
    const auto is = [](QSslError::SslError which) {
        return [which](QSslError::SslError e) { return e == which; };
    };
    if (errors.isEmpty())
        return {};
    if (has(is(QSslError::CertificateExpired)))
        return tr("The certificate has expired.");
    if (has(is(QSslError::CertificateNotYetValid)))
        return tr("The certificate is not valid yet.");
    if (has(is(QSslError::CertificateRevoked)))
        return tr("The certificate has been revoked.");
    // Catches the remaining errors that can't be accepted, so everything below deals only with
    // passable ones.
    if (has([](QSslError::SslError e) { return !passable(e); }))
        return tr("The certificate of %1 is not valid.").arg(host);
    if (has(is(QSslError::SelfSignedCertificate)))
        return tr("The certificate of %1 is signed by itself, and this computer does not know it.")
            .arg(host);
    if (has(unknownIssuer))
        return tr("The certificate is signed by an authority this computer does not know.");
    // Only name mismatches are left at this point. The first one whose certificate yields a name
    // supplies it for the sentence.
    QString name;
    for (const QSslError &e : errors)
        if (e.error() == QSslError::HostNameMismatch && name.isEmpty())
            name = certificateName(e.certificate());
    if (name.isEmpty())
        return tr("The certificate is for another name.");
    return tr("The certificate is for another name (%1).").arg(name);
}

// Returns nothing when the connection may go on, either because there were no errors or because
// the user has accepted this certificate; otherwise it returns the problem to show.
std::optional<CertificateProblem> CertificateTrust::judge(const QString &host, int port,
                                                          const QSslCertificate &certificate,
                                                          const QList<QSslError> &errors) {
    if (errors.isEmpty())
        return std::nullopt;
    CertificateProblem p;
    p.host = host;
    p.port = port;
    p.certificate = certificate;
    p.sha256 = fingerprint(certificate);
    p.trustable = !certificate.isNull();
    for (const QSslError &e : errors) {
        p.errors.append(e.error());
        // One bad error is enough: self-signed with a name mismatch stays trustable, and adding an
        // expiry makes it false for good.
        p.trustable = p.trustable && passable(e.error());
    }
    // trustable is tested before the stored entry, so a certificate accepted earlier stops passing
    // once it expires.
    if (p.trustable && isTrusted(host, port, p.sha256))
        return std::nullopt;
    p.reason = reason(errors, host);
    return p;
}

void CertificateTrust::install(QNetworkAccessManager &nam) {
    // Direct: ignoreSslErrors counts only when called from within the signal.
    QObject::connect(
        &nam, &QNetworkAccessManager::sslErrors, &nam,
        [](QNetworkReply *reply, const QList<QSslError> &errors) {
            QSslCertificate peer = reply->sslConfiguration().peerCertificate();
            // If the reply's configuration holds no peer certificate, the one named by the first
            // error is used, so there is still something to fingerprint.
            if (peer.isNull() && !errors.isEmpty())
                peer = errors.first().certificate();
            const QUrl url = reply->url();
            const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
            const std::optional<CertificateProblem> problem = judge(url.host(), port, peer, errors);
            if (!problem) {
                // Only the errors just judged are ignored, not whatever else might turn up on this
                // reply.
                reply->ignoreSslErrors(errors);
                return;
            }
            // As nothing is ignored on this path, the request fails with a TLS error, and the
            // property travels with the reply to whoever handles its end.
            reply->setProperty(kProblemProperty, QVariant::fromValue(*problem));
        },
        Qt::DirectConnection);
}

std::optional<CertificateProblem> CertificateTrust::problemOf(const QNetworkReply *reply) {
    if (!reply)
        return std::nullopt;
    const QVariant v = reply->property(kProblemProperty);
    // A reply that failed for another reason, or not at all, has no such property and gives
    // nothing.
    if (!v.isValid() || !v.canConvert<CertificateProblem>())
        return std::nullopt;
    return v.value<CertificateProblem>();
}
