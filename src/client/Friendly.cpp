#include "client/Friendly.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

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

QString tr(const char *text) {
    return QCoreApplication::translate("Friendly", text);
}

QString noNetwork() {
    return tr("No network connection. Check your internet and try again.");
}

// Go's words for a registry that could not be reached, as the engine passes them on.
bool isNetworkFailure(const QString &lowered) {
    for (const char *words : {"no such host", "network is unreachable", "name resolution",
                              "i/o timeout", "no route to host", "tls handshake timeout"}) {
        if (lowered.contains(QLatin1String(words)))
            return true;
    }
    return false;
}

// The connection itself failed, as opposed to an answer we got.
bool isConnectionLoss(QNetworkReply::NetworkError code) {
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
    const QString s = raw.toLower();
    if (s.contains(QLatin1String("no space left")) || s.contains(QLatin1String("disk full")))
        return QStringLiteral("Your disk is full. Free some space and try again.");
    // Current engines say "out-of-memory" in their start-up failure.
    if (s.contains(QLatin1String("more system memory")) ||
        s.contains(QLatin1String("out of memory")) || s.contains(QLatin1String("out-of-memory")) ||
        s.contains(QLatin1String("insufficient memory")))
        return QStringLiteral("This model needs more memory than your computer has free. Try a "
                              "smaller model or a shorter context length.");
    if (s.contains(QLatin1String("file does not exist")) ||
        (s.contains(QLatin1String("not found")) && s.contains(QLatin1String("model"))))
        return QStringLiteral("I couldn't find a model with that name in the Ollama library.");
    if (isNetworkFailure(s))
        return noNetwork();
    return raw;
}

QString message(const Error &error) {
    if (const auto *t = std::get_if<TransportError>(&error)) {
        switch (t->code) {
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return noNetwork();
        case QNetworkReply::TimeoutError:
            return QStringLiteral("The request timed out. Please try again.");
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral(
                "I can't reach the local engine. Is the Local server switched on?");
        case QNetworkReply::OperationCanceledError:
            return QStringLiteral("Cancelled.");
        default:
            break;
        }
        return t->description;
    }
    return text(describe(error));
}

QString engineStopped() {
    return tr("The engine stopped unexpectedly.");
}

QString engineMessage(const Error &error, EngineNow engine) {
    if (isCancellation(error))
        return message(error);
    const auto *t = std::get_if<TransportError>(&error);
    const auto *o = std::get_if<OllamaError>(&error);
    const bool lost =
        (t && isConnectionLoss(t->code)) || (o && o->kind == OllamaError::Kind::badResponse);
    switch (engine) {
    case EngineNow::gone:
        return engineStopped();
    case EngineNow::switchedOff:
        if (lost)
            return tr("The local server was stopped.");
        break;
    case EngineNow::running:
        if (t && isConnectionLoss(t->code))
            return engineStopped();
        break;
    }
    return message(error);
}

} // namespace Friendly

QString describe(const Error &error) {
    struct Visitor {
        QString operator()(const SimpleError &e) const { return e.message; }
        QString operator()(const OllamaError &e) const {
            if (e.kind == OllamaError::Kind::badResponse)
                return QStringLiteral("The engine sent an answer I could not read.");
            return Friendly::text(e.message);
        }
        QString operator()(const TransportError &e) const { return e.description; }
    };
    return std::visit(Visitor{}, error);
}
