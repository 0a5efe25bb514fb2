#pragma once
// What the two API clients (Ollama's and the OpenAI-compatible one) and the server check share
// about one HTTP exchange: the request with the endpoint's headers, sending it through the one
// network manager, reading the answer head and a bounded body through a ReplyWatch, and
// turning an error status into the failure callers see. Internal to client/.
#include "client/EngineEndpoint.h"
#include "client/OllamaClient.h"
#include "client/ReplyWatch.h"
#include "core/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

namespace Http {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kRequestIdle = 30s;
inline constexpr std::chrono::milliseconds kStreamIdle = 900s;
// An error answer of a stream is read no further than this.
inline constexpr qsizetype kErrorBodyCap = 8192;
// Stream bytes held between the socket and the splitter, and read at a time.
inline constexpr qint64 kStreamBuffer = 1024 * 1024;

// The bounds of outside input (OllamaClient::setInputLimitsForTesting sets them).
OllamaClient::InputLimits &inputLimits();
// "The engine sent a reply that is too large to read."
QString tooLarge();

template<typename T>::Result<T> failure(Error e) {
    return ::Result<T>(std::unexpect, std::move(e));
}

// A request for `path` under the endpoint's base, carrying the endpoint's headers, with our
// own timers deciding time-outs and redirects kept to the same origin.
QNetworkRequest request(const EngineEndpoint &endpoint, const QString &path, bool withBody);
QByteArray compact(const QJsonObject &o);
// Sends through OllamaClient::network(): "GET", "POST" or any other verb.
QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb,
                    const std::optional<QByteArray> &body);

// A failure that the answer head (or its absence) already tells: the transport's, or an
// answer that is not HTTP (OllamaError::badResponse).
std::optional<Error> headFailure(const QNetworkReply &reply, const ReplyWatch &watch);

// The failure for an answer with an HTTP error status, worded with the server's own text
// when it has one. 401 and 403 are Qt's own codes for them (AuthenticationRequiredError,
// ContentAccessDenied) as TransportErrors carrying that text, so a caller can tell a
// refused token from other failures; everything else is OllamaError::api.
Error statusFailure(int status, const std::optional<QString> &serverText);

// The body as a JSON object; an empty object when it is not one.
QJsonObject bodyObject(const QByteArray &body);

// Answers from this size on are read on a worker thread: a list of 100,000 models is about
// 30 MB of JSON, seconds of the window's thread.
inline constexpr qsizetype kParseOnWorker = 256 * 1024;
// Hands the memory a large answer took while being read back to the system.
void releaseFreedMemory();
// Two 64-bit hashes of a body (two seeds), to tell an answer from the last one without
// keeping the last one.
std::pair<size_t, size_t> fingerprint(const QByteArray &body);

// `parse` applied to the body: at once for a small body; on a worker thread
// for a large one, unless it is the same as the last large answer from `from` (the poll asks
// for the same long list every few seconds), whose result is kept. Main thread only.
template<typename T> QCoro::Task<T> parsed(QUrl from, QByteArray body, T (*parse)(QByteArrayView)) {
    struct Last {
        QUrl from;
        std::pair<size_t, size_t> print;
        T value;
    };
    static std::optional<Last> last;
    if (body.size() < kParseOnWorker) {
        if (last && last->from == from)
            last.reset(); // the long list is gone
        co_return parse(body);
    }
    struct Read {
        std::pair<size_t, size_t> print;
        std::optional<T> value;
    };
    for (;;) {
        const std::optional<std::pair<size_t, size_t>> known =
            last && last->from == from ? std::optional(last->print) : std::nullopt;
        QFuture<Read> future = QtConcurrent::run([body, parse, known] {
            Read read{fingerprint(body), std::nullopt};
            if (read.print != known) {
                read.value = parse(body);
                releaseFreedMemory();
            }
            return read;
        });
        Read read = co_await future;
        if (read.value) {
            last = Last{from, read.print, *read.value};
            co_return std::move(*read.value);
        }
        // A copy: QCoro's return_value moves from any lvalue it is given, the kept one too.
        if (last && last->from == from && last->print == read.print)
            co_return T(last->value);
        // Another answer replaced the kept one meanwhile: this one is read after all.
    }
}

struct Answer {
    int status = 0;
    QByteArray body;
};
// One non-streaming exchange: the status and the whole body (at most inputLimits().answer
// bytes), or the transport's failure. An error status is not a failure here.
QCoro::Task<::Result<Answer>> exchange(QNetworkRequest request, QByteArray verb,
                                       std::optional<QByteArray> body,
                                       std::chrono::milliseconds idle);

} // namespace Http
