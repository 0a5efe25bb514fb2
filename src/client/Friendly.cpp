/*
 * Turns failures into sentences in two voices: one for the engine on this computer and downloads,
 * one for a server named by its host. message() and engineMessage() go through text(), which
 * recognises known phrases in raw engine output. serverMessage() words transport failures itself
 * and passes other text through withoutSecrets(). All three expect an Error holding a
 * TransportError, an OllamaError or a SimpleError, and the engine and server variants deal with
 * cancellation before anything else.
 */
#include "client/Friendly.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

// An empty body, malformed JSON, an array, or an "error" that is itself an object all give
// nothing, so a caller needs wording of its own for those.
std::optional<QString> parseError(const QByteArray &body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue e = doc.object().value(QLatin1String("error"));
    if (!e.isString())
        return std::nullopt;
    return e.toString();
}

namespace {

QString noNetwork() {
    return QCoreApplication::translate("Friendly",
                                       "No network connection. Check your internet and try again.");
}

// Go's words for a registry that could not be reached, as the engine passes them on.
bool isNetworkFailure(const QString &lowered) {
    // The phrases are lower-case and compared as they are, so the argument has to be lower-cased
    // first, as text() does.
    for (const char *words : {"no such host", "network is unreachable", "name resolution",
                              "i/o timeout", "no route to host", "tls handshake timeout"}) {
        if (lowered.contains(QLatin1String(words)))
            return true;
    }
    return false;
}

// The connection itself failed, as opposed to an answer we got.
bool isConnectionLoss(QNetworkReply::NetworkError code) {
    // Time-outs and proxy errors are left out on purpose of the switch: engineMessage() reads true
    // as "the engine stopped", and a slow answer does not show that.
    switch (code) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace Friendly {

QString text(const QString &raw) {
    // Matching uses a lower-case copy, while unrecognised text is returned with its original case.
    // The first match wins, so a message naming both a full disk and a missing file is reported as
    // a full disk.
    const QString s = raw.toLower();
    if (s.contains(QLatin1String("no space left")) || s.contains(QLatin1String("disk full")))
        return QCoreApplication::translate("Friendly",
                                           "Your disk is full. Free some space and try again.");
    // Current engines say "out-of-memory" in their start-up failure.
    if (s.contains(QLatin1String("more system memory")) ||
        s.contains(QLatin1String("out of memory")) || s.contains(QLatin1String("out-of-memory")) ||
        s.contains(QLatin1String("insufficient memory")))
        return QCoreApplication::translate(
            "Friendly", "This model needs more memory than your computer "
                        "has free. Try a smaller model or a shorter context length.");
    // "not found" counts only together with "model": "model 'x' not found" gets the library
    // sentence, "key not found" passes through unchanged.
    if (s.contains(QLatin1String("file does not exist")) ||
        (s.contains(QLatin1String("not found")) && s.contains(QLatin1String("model"))))
        return QCoreApplication::translate(
            "Friendly", "I couldn't find a model with that name in the Ollama library.");
    if (isNetworkFailure(s))
        return noNetwork();
    return raw;
}

QString message(const Error &error) {
    // A transport failure is judged by its code alone. For a code without a case, its description
    // is returned without a pass through text().
    if (const auto *t = std::get_if<TransportError>(&error)) {
        switch (t->code) {
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return noNetwork();
        case QNetworkReply::TimeoutError:
            return QCoreApplication::translate("Friendly",
                                               "The request timed out. Please try again.");
        case QNetworkReply::ConnectionRefusedError:
            return QCoreApplication::translate(
                "Friendly", "I can't reach the local engine. Is the Local server switched on?");
        case QNetworkReply::OperationCanceledError:
            return QCoreApplication::translate("Friendly", "Cancelled.");
        default:
            break;
        }
        return t->description;
    }
    // describe() returns a SimpleError's message untouched, so this call is what maps the phrases
    // in it.
    return text(describe(error));
}

QString engineStopped() {
    return QCoreApplication::translate("Friendly", "The engine stopped unexpectedly.");
}

QString engineMessage(const Error &error, EngineNow engine) {
    // Comes before the engine's state is looked at, so a request the user cancelled still says so
    // when the engine has gone meanwhile.
    if (isCancellation(error))
        return message(error);
    const auto *t = std::get_if<TransportError>(&error);
    const auto *o = std::get_if<OllamaError>(&error);
    // An unreadable answer counts as lost too, because headFailure() reports a connection closed
    // before any HTTP head as badResponse. This wider test serves the switched-off case only.
    const bool lost =
        (t && isConnectionLoss(t->code)) || (o && o->kind == OllamaError::Kind::badResponse);
    switch (engine) {
    case EngineNow::gone:
        return engineStopped();
    case EngineNow::switchedOff:
        if (lost)
            return QCoreApplication::translate("Friendly", "The local server was stopped.");
        break;
    case EngineNow::running:
        // While the engine runs, only a failed connection means it stopped. A badResponse falls
        // through to message(), which says the answer could not be read.
        if (t && isConnectionLoss(t->code))
            return engineStopped();
        break;
    }
    return message(error);
}

// Wider than isConnectionLoss(): proxy failures and unknown network errors also mean that a remote
// server was not reached. Time-outs stay out because serverMessage() has a separate sentence for
// them.
static bool isUnreachable(QNetworkReply::NetworkError code) {
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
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

QString refusedCredentials(const EngineEndpoint &endpoint) {
    const QString host = endpoint.displayHost();
    const bool openAI = endpoint.api() == EngineEndpoint::Api::openAI;
    // Without credentials the server is asking for some; with them it has turned down the ones
    // sent. The same status therefore leads to two different sentences.
    if (!endpoint.hasCredentials())
        return (openAI ? QCoreApplication::translate("Friendly", "%1 asks for an API key.")
                       : QCoreApplication::translate("Friendly", "%1 asks for a token."))
            .arg(host);
    return (openAI ? QCoreApplication::translate("Friendly", "%1 refused the API key.")
                   : QCoreApplication::translate("Friendly", "%1 refused the token."))
        .arg(host);
}

QString withoutSecrets(QString text, const EngineEndpoint &endpoint) {
    const QString ellipsis = QStringLiteral("\u2026");
    // The whole header value is replaced before the bare token. For "Bearer abc" the list is
    // "Bearer abc", then "abc": a full quote becomes a single ellipsis, and a token quoted alone
    // is still caught.
    for (const auto &[name, value] : endpoint.headers()) {
        QList<QString> secrets{QString::fromUtf8(value)};
        if (value.startsWith("Bearer "))
            secrets.append(QString::fromUtf8(value.mid(7)));
        // Blank entries are skipped: replacing an empty string would put an ellipsis between all
        // characters, and replacing a single space would hit every gap between words.
        for (const QString &secret : secrets)
            if (!secret.trimmed().isEmpty())
                text.replace(secret, ellipsis);
    }
    return text;
}

QString serverMessage(const Error &error, const EngineEndpoint &endpoint) {
    if (isCancellation(error))
        return message(error);
    const QString host = endpoint.displayHost();
    if (const auto *t = std::get_if<TransportError>(&error)) {
        if (isUnreachable(t->code))
            return QCoreApplication::translate("Friendly", "Cannot reach %1.").arg(host);
        switch (t->code) {
        case QNetworkReply::TimeoutError:
            return QCoreApplication::translate("Friendly", "%1 did not answer in time.").arg(host);
        // statusFailure() turns 401 and 403 into these two codes. The server's own text carried
        // with them is dropped here for the sentence about the token or key.
        case QNetworkReply::AuthenticationRequiredError:
        case QNetworkReply::ContentAccessDenied:
            return refusedCredentials(endpoint);
        case QNetworkReply::SslHandshakeFailedError:
            return QCoreApplication::translate(
                       "Friendly",
                       "The secure connection to %1 failed. Connect to it again in Settings to "
                       "check its certificate.")
                .arg(host);
        default:
            return withoutSecrets(t->description, endpoint);
        }
    }
    if (const auto *o = std::get_if<OllamaError>(&error)) {
        if (o->kind == OllamaError::Kind::badResponse)
            return QCoreApplication::translate("Friendly",
                                               "%1 sent an answer that could not be read.")
                .arg(host);
        // Not passed through text(), whose sentences speak of "your disk" and "your computer" and
        // would be wrong about another machine.
        return withoutSecrets(o->message, endpoint);
    }
    // SimpleError is the alternative left at this point. std::get throws for any other, so a type
    // added to Error needs a branch above.
    return withoutSecrets(std::get<SimpleError>(error).message, endpoint);
}

} // namespace Friendly

QString describe(const Error &error) {
    // Only an API error's text is mapped through Friendly::text(); the other two kinds carry a
    // description that is returned as it stands.
    struct Visitor {
        QString operator()(const SimpleError &e) const { return e.message; }
        QString operator()(const OllamaError &e) const {
            if (e.kind == OllamaError::Kind::badResponse)
                return QCoreApplication::translate("Friendly",
                                                   "The engine sent an answer I could not read.");
            return Friendly::text(e.message);
        }
        QString operator()(const TransportError &e) const { return e.description; }
    };
    return std::visit(Visitor{}, error);
}
