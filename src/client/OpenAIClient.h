#pragma once
// The speaker of the OpenAI-compatible API (vLLM, llama.cpp's server, LiteLLM), in the style
// of OllamaClient: a plain value made from an endpoint (Api::openAI, whose base path, "/v1"
// by default, every path follows), every exchange through the one reply watcher and
// OllamaClient::network(), the endpoint's headers (the API key as a bearer token) on every
// request, and outside input bounded by OllamaClient's InputLimits.
#include "client/EngineEndpoint.h"
#include "client/OllamaClient.h"
#include "client/Records.h"
#include "core/CancelToken.h"
#include "core/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <limits>
#include <optional>

namespace OpenAIWire {

// GET /models: `data[].id` as the name, nothing else known (size 0, other fields empty).
// Entries without a string id are skipped.
QList<InstalledModel> parseModels(const QJsonObject &answer);

// The server's text in an error body or event: {"error": {"message": …}} (OpenAI, vLLM,
// llama.cpp, LiteLLM), {"error": "…"}, {"object": "error", "message": …} (older vLLM) or
// {"detail": "…"}. Nothing when the body is none of these.
std::optional<QString> errorText(const QJsonObject &o);
std::optional<QString> parseError(const QByteArray &body);

// An image's media type from its first bytes: image/jpeg, image/webp, image/gif, and
// image/png for PNG and anything not recognised.
QString imageMimeType(QByteArrayView bytes);

// A message's "content": its text as a string; with images, a list of parts, the text
// first (left out when empty), then each image as a data: URL.
QJsonValue messageContent(const ChatRequestMessage &message);

// POST /chat/completions: the model, the messages as given (the system prompt already a
// "system" message), stream with usage, and of the options only "temperature" and "top_p"
// (numbers). Ollama's num_ctx, keep_alive and think are never sent.
QJsonObject chatBody(const ChatRequest &request);

// One server-sent event: its type ("event:" field; empty for a plain message, "error" also
// for llama.cpp's older "error:" field) and its data lines joined by "\n".
struct Event {
    QByteArray type;
    QByteArray data;
    bool operator==(const Event &) const = default;
};

// Splits a text/event-stream into events as bytes arrive: "field: value" lines (one space
// after the colon dropped), a blank line ends an event, lines starting with ":" are comments,
// fields other than data, event and error are ignored, an event without data is dropped. A
// line or an event's data longer than `maxLine` bytes ends the splitting: overflowed() says
// so, and later feeds give nothing. finish() gives an event the stream ended without a
// blank line after.
class EventSplitter {
public:
    explicit EventSplitter(qsizetype maxLine = std::numeric_limits<qsizetype>::max());
    QList<Event> feed(QByteArrayView bytes);
    QList<Event> finish();
    bool overflowed() const { return overflow_; }

private:
    void takeLine(const QByteArray &line, QList<Event> &out);
    void dispatch(QList<Event> &out);

    Wire::LineSplitter lines_;
    qsizetype maxLine_;
    QByteArray type_;
    QByteArray data_;
    bool hasData_ = false;
    bool overflow_ = false;
};

// What one chat event says.
struct ChatEvent {
    QString content;                        // delta.content
    QString reasoning;                      // delta.reasoning_content or delta.reasoning
    std::optional<qint64> completionTokens; // usage.completion_tokens, when reported
    bool done = false;                      // "[DONE]"
    bool operator==(const ChatEvent &) const = default;
};
// One event of the chat stream: nothing when it is to be skipped (not a JSON object), an
// OllamaError::api with the server's text for an error event, else what it says.
std::optional<Result<ChatEvent>> parseChatEvent(QByteArrayView data, QByteArrayView type = {});

// Splits "<think>…</think>" reasoning out of the content as it streams, also when a tag is
// split across pieces. Only a reply that begins with "<think>" (after white space) has
// reasoning; white space just after either tag is dropped. A tag that never completes is
// text of the part it is in.
class ThinkSplitter {
public:
    struct Parts {
        QString content;
        QString thinking;
        bool operator==(const Parts &) const = default;
    };
    Parts feed(QStringView piece);
    Parts finish(); // what was held back, once the reply ended

private:
    enum class State { start, thinkingStart, thinking, afterThink, content };
    State state_ = State::start;
    QString held_;
};

// Counts a reply for its speed: pieces (events carrying content or reasoning) and the time
// from the first to the last, in nanoseconds of the caller's clock, and the usage the
// server reports, which wins over the piece count.
class SpeedTally {
public:
    void piece(qint64 nowNs);
    void usage(qint64 completionTokens) { usage_ = completionTokens; }
    qint64 evalCount() const { return usage_.value_or(pieces_); }
    qint64 evalDuration() const { return pieces_ > 0 ? last_ - first_ : 0; }

private:
    qint64 pieces_ = 0;
    qint64 first_ = 0;
    qint64 last_ = 0;
    std::optional<qint64> usage_;
};

} // namespace OpenAIWire

class OpenAIClient {
    Q_DECLARE_TR_FUNCTIONS(OpenAIClient)
public:
    explicit OpenAIClient(EngineEndpoint endpoint);

    const EngineEndpoint &endpoint() const { return endpoint_; }

    // GET <base>/models.
    QCoro::Task<Result<QList<InstalledModel>>> models() const;

    // POST <base>/chat/completions, streamed. Each delta is one ChatChunk (content, and
    // reasoning as thinking, "<think>" reasoning in the content split out); the last item is
    // a chunk with done = true whose evalCount is the server's usage.completion_tokens, or
    // the number of pieces when it reports none, and evalDuration the nanoseconds from the
    // first piece to the last as this client saw them. An error event or an HTTP error
    // status ends the stream with an error item carrying the server's text (401 and 403 as
    // TransportErrors, see Http::statusFailure). Cancelling, dropping the generator, the
    // buffers and the line bound behave as OllamaClient::chat. A server that answers with one
    // JSON object instead of a stream gives its reply as one chunk, then the done chunk; an
    // HTML page is OllamaError::badResponse.
    QCoro::AsyncGenerator<Result<ChatChunk>> chat(ChatRequest request,
                                                  CancelToken cancel = {}) const;

private:
    EngineEndpoint endpoint_;
};
