#pragma once
// The only speaker of the engine's HTTP API. A client is a plain value made from the
// engine's current endpoint for each operation; every request goes through one shared
// QNetworkAccessManager.
#include "client/EngineEndpoint.h"
#include "client/Records.h"
#include "core/CancelToken.h"
#include "core/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <limits>
#include <optional>
#include <utility>

// One message of a chat request. The images are whole encoded files (PNG or JPEG bytes);
// each API encodes them its own way.
struct ChatRequestMessage {
    QString role;
    QString content;
    QList<QByteArray> images;
    bool operator==(const ChatRequestMessage &) const = default;
};

struct ChatRequest {
    QString model;
    QList<ChatRequestMessage> messages;
    QJsonObject options;
    std::optional<bool> think;           // sent only when present
    std::optional<QJsonValue> keepAlive; // sent only when present
};

namespace Wire {
// Any JSON number, its integer part (clamped to 64 bits); anything else is 0.
qint64 integerPart(const QJsonValue &v);

// Pure readers of the engine's answers, usable without a socket. The list of models is read
// from its text, without a document: it may be 100,000 models long.
QList<InstalledModel> parseTags(QByteArrayView body);
QList<LoadedModel> parsePs(const QJsonObject &answer);
ModelDetails parseShow(const QJsonObject &answer);

// One line of a stream: nothing when the line is to be skipped (blank, not a JSON object),
// an OllamaError::api when it carries a string "error", else the record.
std::optional<Result<PullProgress>> parsePullLine(QByteArrayView line);
std::optional<Result<ChatChunk>> parseChatLine(QByteArrayView line);

QJsonObject pullBody(const QString &name);
QJsonObject chatBody(const ChatRequest &request);

// 5 -> "5m", 0 -> 0, -1 -> -1.
QJsonValue encodeKeepAlive(int minutes);

// Splits bytes into lines at LF, CR or CR LF as they arrive. A line longer than `maxLine`
// bytes ends the splitting: overflowed() says so, and later feeds give nothing.
class LineSplitter {
public:
    explicit LineSplitter(qsizetype maxLine = std::numeric_limits<qsizetype>::max())
        : maxLine_(maxLine) {}
    QList<QByteArray> feed(QByteArrayView bytes);
    QList<QByteArray> finish(); // the last line without a break, if any
    bool overflowed() const { return overflow_; }

private:
    QByteArray pending_;
    qsizetype maxLine_;
    bool lastWasCR_ = false;
    bool overflow_ = false;
};
} // namespace Wire

// A value: its tasks need not outlive it (`OllamaClient(endpoint).tags()` is fine), since
// each reads the endpoint before it first waits.
class OllamaClient {
public:
    explicit OllamaClient(EngineEndpoint endpoint);

    const EngineEndpoint &endpoint() const { return endpoint_; }
    QString baseURL() const { return endpoint_.baseURL(); }

    QCoro::Task<Result<QList<InstalledModel>>> tags() const;
    QCoro::Task<Result<QList<LoadedModel>>> ps() const;
    QCoro::Task<Result<ModelDetails>> show(QString name) const;
    QCoro::Task<Result<QString>> version() const;
    QCoro::Task<Result<void>> deleteModel(QString name) const;
    QCoro::Task<Result<void>> unload(QString name) const;

    // Streams deliver one item per JSON line as it arrives. An error item is always the
    // last one. Cancelling the token (or destroying the generator) aborts the request at
    // once; after a cancel the stream yields TransportError::cancelled() and ends. The
    // request is sent when the consumer first awaits begin(), not when the stream is made.
    // Lines that arrive while the consumer is busy wait in a bounded buffer, then in the
    // socket. A line beyond InputLimits::line ends the stream with a SimpleError.
    QCoro::AsyncGenerator<Result<PullProgress>> pull(QString name, CancelToken cancel = {}) const;
    QCoro::AsyncGenerator<Result<ChatChunk>> chat(ChatRequest request,
                                                  CancelToken cancel = {}) const;

    // Outside input is bounded: a stream line, and a whole non-streamed answer (beyond it a
    // request fails with a SimpleError). Tests shrink them.
    struct InputLimits {
        qsizetype line = 16 * 1024 * 1024;
        qsizetype answer = 64 * 1024 * 1024;
    };
    static void setInputLimitsForTesting(InputLimits limits);

    // The process-wide HTTP client (also used by the file downloader). Main thread only.
    // Loopback hosts never go through a system proxy; nothing is cached on disk.
    static QNetworkAccessManager &network();

private:
    EngineEndpoint endpoint_;
};
