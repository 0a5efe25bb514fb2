/*
 * Carries one HTTP exchange from endpoint to result. request() sets headers and policies, send()
 * picks the call on the shared network manager, and exchange() awaits the bounded body and then
 * sorts out failures. An HTTP error status comes back from exchange() as an ordinary Answer;
 * statusFailure() is the separate step that makes it an Error. The limits are one shared object,
 * so a change to them reaches later exchanges.
 */
#include "client/HttpExchange.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>

#include <malloc.h>

namespace Http {

OllamaClient::InputLimits &inputLimits() {
    static OllamaClient::InputLimits limits;
    return limits;
}

QString tooLarge() {
    return QCoreApplication::translate("HttpExchange",
                                       "The engine sent a reply that is too large to read.");
}

QNetworkRequest request(const EngineEndpoint &endpoint, const QString &path, bool withBody) {
    QNetworkRequest request(endpoint.url(path));
    for (const auto &[name, value] : endpoint.headers())
        request.setRawHeader(name, value);
    // Our own timers decide time-outs so that they surface as TimeoutError.
    request.setTransferTimeout(0);
    // Same origin means equal scheme, host and port, so the credentials set above do not follow a
    // redirect to another server. A redirect from http to https is refused as well.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    if (withBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    return request;
}

QByteArray compact(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb,
                    const std::optional<QByteArray> &body) {
    QNetworkAccessManager &nam = OllamaClient::network();
    if (verb == "GET")
        return nam.get(request);
    // A POST without a body is sent with an empty one, whereas the other verbs below keep "no
    // body" and "empty body" apart.
    if (verb == "POST")
        return nam.post(request, body.value_or(QByteArray()));
    return body ? nam.sendCustomRequest(request, verb, *body)
                : nam.sendCustomRequest(request, verb);
}

std::optional<Error> headFailure(const QNetworkReply &reply, const ReplyWatch &watch) {
    const std::optional<int> status = httpStatus(reply);
    // Checked before the status, so an answer that breaks off after its head is still a failure,
    // even with status 200.
    if (auto t = watch.transportFailure()) {
        // Qt reads bytes that are not an HTTP answer until the peer closes: a connection that
        // ends before any HTTP head is an answer we could not read.
        if (!status && (t->code == QNetworkReply::RemoteHostClosedError ||
                        t->code == QNetworkReply::ProtocolFailure ||
                        t->code == QNetworkReply::ProtocolUnknownError))
            return OllamaError::badResponse();
        return *t;
    }
    if (!status)
        return OllamaError::badResponse();
    return std::nullopt;
}

Error statusFailure(int status, const std::optional<QString> &serverText) {
    const QString text = serverText.value_or(
        QCoreApplication::translate("HttpExchange", "The engine answered with error %1.")
            .arg(status));
    // For a 401 without server text this gives AuthenticationRequiredError with "The engine
    // answered with error 401."
    if (status == 401)
        return TransportError{QNetworkReply::AuthenticationRequiredError, text};
    if (status == 403)
        return TransportError{QNetworkReply::ContentAccessDenied, text};
    return OllamaError::api(text);
}

QJsonObject bodyObject(const QByteArray &body) {
    if (body.isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

void releaseFreedMemory() {
    // The parsed document is gone by now; without this its pages stay with the process.
    malloc_trim(0);
}

std::pair<size_t, size_t> fingerprint(const QByteArray &body) {
    // The seeds are constants so that equal bodies give equal pairs on each call; parsed() relies
    // on that to reuse its kept result. Both hashes must match before it does.
    return {qHash(body, size_t(0x9e3779b97f4a7c15ULL)), qHash(body, size_t(0x243f6a8885a308d3ULL))};
}

// The arguments are taken by value because the coroutine outlives the call: references could
// dangle once it suspends at co_await.
QCoro::Task<::Result<Answer>> exchange(QNetworkRequest request, QByteArray verb,
                                       std::optional<QByteArray> body,
                                       std::chrono::milliseconds idle) {
    OwnedReply reply(send(request, verb, body));
    ReplyWatch watch(reply.get(), {idle}, CancelToken());
    const ReplyWatch::Body answer = co_await watch.body(inputLimits().answer);
    // Runs before the overflow check, so a transport failure takes precedence over the size
    // message. It also returns when there is no status, which is what allows httpStatus() to be
    // dereferenced below.
    if (auto f = headFailure(*reply, watch))
        co_return failure<Answer>(*f);
    if (answer.overflow)
        co_return failure<Answer>(SimpleError{tooLarge()});
    co_return ::Result<Answer>(Answer{*httpStatus(*reply), answer.bytes});
}

} // namespace Http
