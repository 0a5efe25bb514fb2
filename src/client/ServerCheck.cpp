/*
 * Turns typed text into a URL, then sends one GET to a server and sorts what comes back into an
 * outcome and a sentence. The parser works on the text alone and contacts nobody. The check is a
 * coroutine that reads the body first and then tests cancel, certificate, transport, size, status
 * and JSON in that order. The first test that fits ends it, so each later one relies on what the
 * earlier ones ruled out.
 */
#include "client/ServerCheck.h"

#include "client/Friendly.h"
#include "client/HttpExchange.h"
#include "client/OpenAIClient.h"
#include "client/OwnedReply.h"
#include "client/ReplyWatch.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <algorithm>

using namespace std::chrono_literals;
using Api = EngineEndpoint::Api;

namespace {

// Shared by all checks; each reads it when it sets up its watch, so a change does not reach one
// already waiting.
std::chrono::milliseconds checkLimit = 10s;

// A version or a model list is small; a larger answer is not what was asked for.
constexpr qsizetype kAnswerCap = 4 * 1024 * 1024;

// RemoteHostClosedError is also in isHandshakeEnd, which check() asks first and under stricter
// conditions.
bool isUnreachable(QNetworkReply::NetworkError code) {
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

// How a connection ends that never became a secure one (the server speaks plain HTTP, say).
bool isHandshakeEnd(QNetworkReply::NetworkError code) {
    // Some of these codes also occur on connections without encryption, so the caller must first
    // establish that a secure one was wanted and no certificate arrived.
    return code == QNetworkReply::SslHandshakeFailedError ||
           code == QNetworkReply::RemoteHostClosedError || code == QNetworkReply::ProtocolFailure ||
           code == QNetworkReply::ProtocolUnknownError;
}

} // namespace

std::expected<QUrl, QString> ServerAddress::parse(const QString &typed, EngineEndpoint::Api api) {
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::unexpected(tr("Enter the server’s address."));
    // Outer blanks are gone by now, so this finds inner ones, tabs and line breaks included.
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
        return std::unexpected(tr("An address cannot contain spaces."));
    // Looks for "://" because QUrl would take "box:8080" for a URL with the scheme "box".
    const bool schemeGiven = text.contains(QLatin1String("://"));
    QString full = text;
    if (!schemeGiven) {
        QHostAddress address;
        if (address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol)
            full = u'[' + text + u']';
        full = QStringLiteral("http://") + full;
    }
    // Strict mode rejects malformed text that the tolerant default would quietly repair.
    const QUrl url(full, QUrl::StrictMode);
    if (!url.isValid()) {
        // QUrl refuses ports above 65535, so "box:70000" ends here; port 0 passes and is caught
        // further down.
        if (url.errorString().contains(QLatin1String("port"), Qt::CaseInsensitive))
            return std::unexpected(tr("The port must be a number from 1 to 65535."));
        return std::unexpected(tr("This is not a valid address."));
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::unexpected(tr("The address must start with http:// or https://."));
    if (url.host().isEmpty())
        return std::unexpected(tr("The address has no server name."));
    // The URL built below takes over no user info, query or fragment, so they are refused here
    // rather than silently lost.
    if (!url.userInfo().isEmpty())
        return std::unexpected(
            tr("Leave the user name and password out of the address: the token has its own "
               "field."));
    if (url.hasQuery() || url.hasFragment())
        return std::unexpected(tr("The address cannot contain “?” or “#”."));
    if (url.port() == 0)
        return std::unexpected(tr("The port must be a number from 1 to 65535."));

    QUrl out;
    out.setScheme(scheme);
    out.setHost(url.host());
    if (url.port() > 0)
        out.setPort(url.port());
    else if (!schemeGiven && api == Api::ollama)
        out.setPort(ollamaPort);
    // "/v1//" becomes "/v1" and a lone "/" becomes empty, so a path appended later does not start
    // with a double slash.
    if (api == Api::openAI) {
        QString path = url.path();
        while (path.endsWith(u'/'))
            path.chop(1);
        out.setPath(path);
    }
    return out;
}

std::chrono::milliseconds ServerCheck::timeLimit() {
    return checkLimit;
}

void ServerCheck::setTimeLimitForTesting(std::chrono::milliseconds limit) {
    checkLimit = limit;
}

// Both parameters are taken by value: the coroutine outlives the call's full expression once it
// suspends, and references could dangle.
QCoro::Task<ServerCheck::Result> ServerCheck::check(EngineEndpoint endpoint, CancelToken cancel) {
    const bool openAI = endpoint.api() == Api::openAI;
    const QString host = endpoint.displayHost();
    const Outcome wrongKind = openAI ? Outcome::notOpenAI : Outcome::notOllama;
    const QString wrongKindText =
        openAI ? tr("%1 answered, but it is not an OpenAI-compatible server.").arg(host)
               : tr("%1 answered, but it is not an Ollama server.").arg(host);
    const auto result = [](Outcome o, QString sentence) {
        Result r;
        r.outcome = o;
        r.sentence = std::move(sentence);
        return r;
    };

    if (cancel.isCancelled())
        co_return result(Outcome::failed, Friendly::message(TransportError::cancelled()));
    const QString path = openAI ? QStringLiteral("/models") : QStringLiteral("/api/version");
    // Declared before the watch, so it is destroyed after it; leaving early, as on overflow, then
    // aborts a transfer still running.
    OwnedReply reply(Http::send(Http::request(endpoint, path, false), "GET", std::nullopt));
    // The idle clock restarts with each sign of life, the total one does not: a server sending a
    // byte every 9 s is still cut off at 10 s.
    ReplyWatch watch(reply.get(), {checkLimit, checkLimit}, cancel);
    const ReplyWatch::Body answer = co_await watch.body(kAnswerCap);

    // Comes first because a cancel also aborts the reply, which would otherwise read as a
    // transport failure.
    if (watch.cancelled())
        co_return result(Outcome::failed, Friendly::message(TransportError::cancelled()));
    // Asked before the transport failure, since a rejected certificate also fails the connection
    // and its details would be lost in a general sentence.
    if (std::optional<CertificateProblem> p = CertificateTrust::problemOf(reply.get())) {
        Result r = result(Outcome::untrusted,
                          p->reason + u' ' +
                              tr("Its SHA-256 fingerprint is %1.").arg(p->fingerprintText()));
        // Moved only now, after the sentence has read the reason and fingerprint.
        r.certificate = std::move(p);
        co_return r;
    }
    // With no status and no peer certificate, encryption was never established. This must precede
    // isUnreachable, which would blame the address for a closed connection.
    if (const std::optional<TransportError> t = watch.transportFailure();
        t && endpoint.isEncrypted() && !httpStatus(*reply) &&
        reply->sslConfiguration().peerCertificate().isNull() && isHandshakeEnd(t->code))
        co_return result(Outcome::failed,
                         tr("A secure connection to %1 could not be made. Check whether the "
                            "address should start with http:// or https://.")
                             .arg(host));
    if (const std::optional<Error> f = Http::headFailure(*reply, watch)) {
        if (const auto *t = std::get_if<TransportError>(&*f)) {
            if (isUnreachable(t->code))
                co_return result(
                    Outcome::unreachable,
                    tr("Cannot reach %1. Check the address and that the server is running.")
                        .arg(host));
        }
        if (const auto *o = std::get_if<OllamaError>(&*f);
            o && o->kind == OllamaError::Kind::badResponse)
            co_return result(wrongKind, wrongKindText);
        co_return result(Outcome::failed, Friendly::serverMessage(*f, endpoint));
    }
    // An oversized body was cut short, so it is judged here and not parsed.
    if (answer.overflow)
        co_return result(wrongKind, wrongKindText);

    // Dereferenced without a test, so headFailure must already have ended the check for a reply
    // without a status.
    const int status = *httpStatus(*reply);
    if (status == 401 || status == 403)
        co_return result(Outcome::refused, Friendly::refusedCredentials(endpoint));
    if (status >= 500) {
        const std::optional<QString> text =
            openAI ? OpenAIWire::parseError(answer.bytes) : parseError(answer.bytes);
        // The two-argument arg() fills both places in one pass, so a "%2" inside the host or the
        // server's text stays as it is. Blank text falls through to the bare status number.
        if (text && !text->trimmed().isEmpty())
            co_return result(Outcome::failed,
                             tr("%1 answered with an error: %2")
                                 .arg(host, Friendly::withoutSecrets(*text, endpoint)));
        co_return result(Outcome::failed, tr("%1 answered with error %2.").arg(host).arg(status));
    }
    // A 404, for example, means the server lacks the path that the expected kind would answer.
    if (status < 200 || status >= 300)
        co_return result(wrongKind, wrongKindText);

    // Text that is not JSON gives a null document and an empty object, so the lookups below are
    // harmless before isObject() is tested.
    const QJsonDocument doc = QJsonDocument::fromJson(answer.bytes);
    const QJsonObject o = doc.object();
    if (openAI) {
        // An empty array passes: a server with no models still counts as connected.
        if (!doc.isObject() || !o.value(QLatin1String("data")).isArray())
            co_return result(wrongKind, wrongKindText);
        const int count = int(OpenAIWire::parseModels(o).size());
        // tr() fills %n from the count and picks the plural form; arg() then fills in the host.
        Result r = result(Outcome::connected,
                          tr("Connected to %1: %n model(s)", nullptr, count).arg(host));
        r.modelCount = count;
        co_return r;
    }
    const QJsonValue version = o.value(QLatin1String("version"));
    if (!doc.isObject() || !version.isString())
        co_return result(wrongKind, wrongKindText);
    // An empty version string still proves the kind of server; the sentence then omits it rather
    // than leave a gap.
    Result r = result(Outcome::connected,
                      version.toString().isEmpty()
                          ? tr("Connected to Ollama at %1").arg(host)
                          : tr("Connected to Ollama %1 at %2").arg(version.toString(), host));
    r.version = version.toString();
    co_return r;
}
