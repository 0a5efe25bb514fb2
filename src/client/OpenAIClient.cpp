/*
 * Speaks to an OpenAI-compatible chat server: it builds the JSON request, reads the model list,
 * and turns a streamed or whole reply into ChatChunk items. Streamed bytes pass through
 * EventSplitter to become events, parseChatEvent to become meaning, and ThinkSplitter to part
 * reasoning from content, while SpeedTally counts along. The splitters and the tally keep state
 * between calls, so one set serves exactly one reply, fed in arrival order and finished once at
 * the end. The network part awaits the reply's head first, then chooses between an error body, a
 * whole JSON answer and the event loop. Failures travel as error items or results.
 */
#include "client/OpenAIClient.h"

#include "client/HttpExchange.h"
#include "client/OwnedReply.h"
#include "client/ReplyWatch.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

using Http::failure;

namespace {

// A field that is missing, null or of another type reads as empty text, so a delta with "content":
// null counts as one without content.
QString stringOf(const QJsonValue &v) {
    return v.isString() ? v.toString() : QString();
}

QString serverReportedError() {
    return QCoreApplication::translate("OpenAIClient", "The server reported an error.");
}

bool isSpace(QChar c) {
    return c.isSpace();
}

qsizetype leadingSpace(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return i;
}

const QString kOpen = QStringLiteral("<think>");
const QString kClose = QStringLiteral("</think>");

// The length of the longest end of `s` that begins `tag` (and is shorter than it).
qsizetype partialTagAtEnd(QStringView s, QStringView tag) {
    // Tries the longest candidate first and stops one short of the whole tag, since callers look
    // for a complete tag beforehand. For "abc</th" and "</think>", k runs down from 7 and matches
    // at 4, "</th".
    for (qsizetype k = std::min(s.size(), tag.size() - 1); k > 0; --k)
        if (s.right(k) == tag.left(k))
            return k;
    return 0;
}

} // namespace

// ---- OpenAIWire -------------------------------------------------------------------------

namespace OpenAIWire {

// An answer without a "data" array gives an empty list rather than an error. An entry that is not
// an object reads as an empty one, so it has no string id and is skipped.
QList<InstalledModel> parseModels(const QJsonObject &answer) {
    QList<InstalledModel> out;
    const QJsonValue data = answer.value(QLatin1String("data"));
    if (!data.isArray())
        return out;
    for (const QJsonValue &e : data.toArray()) {
        const QJsonValue id = e.toObject().value(QLatin1String("id"));
        if (id.isString())
            out.append(InstalledModel{.name = id.toString()});
    }
    return out;
}

// Tries the shapes in order and falls through when one is present but holds no string: an "error"
// object without a string "message" still lets "detail" be used. Nothing, as opposed to an empty
// string, tells the caller to supply its own text.
std::optional<QString> errorText(const QJsonObject &o) {
    const QJsonValue e = o.value(QLatin1String("error"));
    if (e.isString())
        return e.toString();
    if (e.isObject()) {
        const QJsonValue m = e.toObject().value(QLatin1String("message"));
        if (m.isString())
            return m.toString();
    }
    if (o.value(QLatin1String("object")) == QLatin1String("error")) {
        const QJsonValue m = o.value(QLatin1String("message"));
        if (m.isString())
            return m.toString();
    }
    const QJsonValue detail = o.value(QLatin1String("detail"));
    if (detail.isString())
        return detail.toString();
    return std::nullopt;
}

// Text that is not valid JSON gives a null document, which fails the object test, so a plain-text
// or HTML error body ends as nothing.
std::optional<QString> parseError(const QByteArray &body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    return errorText(doc.object());
}

QString imageMimeType(QByteArrayView bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    // A RIFF file names its format in bytes 8 to 11, after a four-byte size. The length test must
    // come first, because sliced(8, 4) requires at least 12 bytes.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    return QStringLiteral("image/png");
}

QJsonValue messageContent(const ChatRequestMessage &message) {
    if (message.images.isEmpty())
        return message.content;
    QJsonArray parts;
    if (!message.content.isEmpty())
        parts.append(QJsonObject{{QLatin1String("type"), QLatin1String("text")},
                                 {QLatin1String("text"), message.content}});
    for (const QByteArray &image : message.images) {
        const QString url = QLatin1String("data:") + imageMimeType(image) +
                            QLatin1String(";base64,") + QString::fromLatin1(image.toBase64());
        parts.append(
            QJsonObject{{QLatin1String("type"), QLatin1String("image_url")},
                        {QLatin1String("image_url"), QJsonObject{{QLatin1String("url"), url}}}});
    }
    return parts;
}

QJsonObject chatBody(const ChatRequest &request) {
    QJsonArray messages;
    for (const ChatRequestMessage &m : request.messages)
        messages.append(QJsonObject{{QLatin1String("role"), m.role},
                                    {QLatin1String("content"), messageContent(m)}});
    // include_usage asks the server to report token counts in the stream; parseChatEvent picks up
    // completion_tokens from there, and SpeedTally then prefers it to its own count.
    QJsonObject body{
        {QLatin1String("model"), request.model},
        {QLatin1String("messages"), messages},
        {QLatin1String("stream"), true},
        {QLatin1String("stream_options"), QJsonObject{{QLatin1String("include_usage"), true}}}};
    for (const char *key : {"temperature", "top_p"}) {
        const QJsonValue v = request.options.value(QLatin1String(key));
        if (v.isDouble())
            body.insert(QLatin1String(key), v);
    }
    return body;
}

// The same limit is kept twice: lines_ applies it to a single line, maxLine_ to the data gathered
// over the lines of one event, which many short lines could otherwise grow without end.
EventSplitter::EventSplitter(qsizetype maxLine)
    : lines_(maxLine)
    , maxLine_(maxLine) {}

void EventSplitter::takeLine(const QByteArray &line, QList<Event> &out) {
    if (overflow_)
        return;
    if (line.isEmpty()) {
        dispatch(out);
        return;
    }
    if (line.startsWith(':'))
        return; // a comment, often a keep-alive
    // Only the first colon separates, so "data: a:b" gives the field "data" and the value "a:b". A
    // line without a colon is a field name with an empty value.
    const qsizetype colon = line.indexOf(':');
    const QByteArray field = colon < 0 ? line : line.left(colon);
    QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
    if (value.startsWith(' '))
        value.remove(0, 1);
    if (field == "event") {
        type_ = value;
        return;
    }
    if (field != "data" && field != "error")
        return;
    if (field == "error")
        type_ = "error"; // llama.cpp's older servers report a failure in a field of its own
    // The 1 stands for the joining line break. With a limit of 10 and 4 bytes gathered, a value of
    // 5 still fits (4 + 5 + 1 = 10) and one of 6 overflows. The gathered data is dropped, so no
    // truncated event can be dispatched later.
    if (data_.size() + value.size() + 1 > maxLine_) {
        overflow_ = true;
        data_.clear();
        return;
    }
    // Asks hasData_ rather than whether data_ is empty, because an empty data line counts too:
    // "data:" followed by "data: x" must give "\nx".
    if (hasData_)
        data_ += '\n';
    data_ += value;
    hasData_ = true;
}

// The state is reset even when no event comes out, so the type of an event without data does not
// leak into the next one.
void EventSplitter::dispatch(QList<Event> &out) {
    if (hasData_)
        out.append(Event{type_, data_});
    type_.clear();
    data_.clear();
    hasData_ = false;
}

QList<Event> EventSplitter::feed(QByteArrayView bytes) {
    QList<Event> out;
    if (overflow_)
        return out;
    for (const QByteArray &line : lines_.feed(bytes))
        takeLine(line, out);
    // Takes over the line splitter's overflow only after its lines were handled, so events
    // completed before the limit was passed are still returned.
    if (lines_.overflowed())
        overflow_ = true;
    return out;
}

QList<Event> EventSplitter::finish() {
    QList<Event> out;
    if (overflow_)
        return out;
    // The last line may lack its line break, so it is taken first; the dispatch below then stands
    // in for the missing blank line. After an overflow nothing is dispatched.
    for (const QByteArray &line : lines_.finish())
        takeLine(line, out);
    if (!overflow_)
        dispatch(out);
    return out;
}

std::optional<Result<ChatEvent>> parseChatEvent(QByteArrayView data, QByteArrayView type) {
    // The end mark is not JSON, so it has to be recognised before parsing; otherwise it would be
    // skipped like any other unreadable event.
    if (data.trimmed() == QByteArrayView("[DONE]")) {
        ChatEvent done;
        done.done = true;
        return Result<ChatEvent>(done);
    }
    const QJsonDocument doc = QJsonDocument::fromJson(data.toByteArray());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // An "error" that is null or absent does not make this an error event, so servers that send
    // the field empty with every piece are still read normally.
    const QJsonValue error = o.value(QLatin1String("error"));
    if (type == QByteArrayView("error") || error.isObject() || error.isString() ||
        o.value(QLatin1String("object")) == QLatin1String("error")) {
        std::optional<QString> text = errorText(o);
        // errorText accepts a bare top-level "message" only beside "object": "error". When the
        // event's type already says error, {"message": "x"} is enough to give "x".
        if (!text && type == QByteArrayView("error")) {
            const QJsonValue m = o.value(QLatin1String("message"));
            if (m.isString())
                text = m.toString();
        }
        return failure<ChatEvent>(OllamaError::api(text.value_or(serverReportedError())));
    }
    ChatEvent e;
    const QJsonValue choices = o.value(QLatin1String("choices"));
    // An event may carry usage with an empty choices list; it then yields no text but still passes
    // on its token count. Only the first choice is read.
    if (choices.isArray() && !choices.toArray().isEmpty()) {
        // A streamed piece has a delta; a whole answer (a server that does not stream) a message.
        const QJsonObject choice = choices.toArray().first().toObject();
        const QJsonObject delta = choice.contains(QLatin1String("delta"))
                                      ? choice.value(QLatin1String("delta")).toObject()
                                      : choice.value(QLatin1String("message")).toObject();
        e.content = stringOf(delta.value(QLatin1String("content")));
        e.reasoning = stringOf(delta.value(QLatin1String("reasoning_content")));
        if (e.reasoning.isEmpty())
            e.reasoning = stringOf(delta.value(QLatin1String("reasoning")));
    }
    const QJsonValue tokens =
        o.value(QLatin1String("usage")).toObject().value(QLatin1String("completion_tokens"));
    if (tokens.isDouble())
        e.completionTokens = Wire::integerPart(tokens);
    return Result<ChatEvent>(e);
}

// A small state machine run over the text held back last time plus the new piece. Each round
// returns, changes the state or uses up text, so one piece can cross several states:
// "<think>a</think>b" as the first piece gives thinking "a" and content "b" in a single call.
ThinkSplitter::Parts ThinkSplitter::feed(QStringView piece) {
    Parts out;
    QString text = std::exchange(held_, QString());
    text.append(piece);
    while (!text.isEmpty()) {
        switch (state_) {
        case State::start: {
            const qsizetype i = leadingSpace(text);
            const QStringView rest = QStringView(text).mid(i);
            // White space alone or a beginning of the tag decides nothing yet. "  <thi" is held
            // whole; if "nk>a" follows, the joined text opens reasoning with "a", and if "s"
            // follows, all of "  <this" becomes content, its leading spaces included.
            if (rest.isEmpty() || (rest.size() < kOpen.size() && kOpen.startsWith(rest))) {
                held_ = text; // not yet known whether reasoning begins
                return out;
            }
            if (rest.startsWith(kOpen)) {
                // rest is a view into text, so the remainder is copied out before text is
                // replaced.
                text = rest.mid(kOpen.size()).toString();
                state_ = State::thinkingStart;
                continue;
            }
            state_ = State::content;
            continue;
        }
        case State::thinkingStart:
        case State::afterThink: {
            const qsizetype i = leadingSpace(text);
            text.remove(0, i);
            // Nothing but white space so far: the state stays, so white space at the start of the
            // next piece is dropped as well.
            if (text.isEmpty())
                return out;
            state_ = state_ == State::thinkingStart ? State::thinking : State::content;
            continue;
        }
        case State::thinking: {
            const qsizetype close = text.indexOf(kClose);
            if (close >= 0) {
                out.thinking += QStringView(text).left(close);
                text.remove(0, close + kClose.size());
                state_ = State::afterThink;
                continue;
            }
            // Holds back only what could be the start of the closing tag. "abc</th" gives out
            // "abc" and keeps "</th"; the next piece shows whether it was a tag or plain reasoning
            // text.
            const qsizetype k = partialTagAtEnd(text, kClose);
            out.thinking += QStringView(text).left(text.size() - k);
            held_ = text.right(k);
            return out;
        }
        case State::content:
            out.content += text;
            return out;
        }
    }
    return out;
}

// Text is held only in the start and thinking states. An opening tag left incomplete was ordinary
// content, while an incomplete closing tag belongs to the reasoning.
ThinkSplitter::Parts ThinkSplitter::finish() {
    Parts out;
    if (state_ == State::thinking)
        out.thinking = std::exchange(held_, QString());
    else
        out.content = std::exchange(held_, QString());
    return out;
}

// Both ends are set by the first piece, so a reply of a single piece has a duration of 0. The
// caller's clock must not run backwards between calls.
void SpeedTally::piece(qint64 nowNs) {
    if (pieces_ == 0)
        first_ = nowNs;
    last_ = nowNs;
    ++pieces_;
}

} // namespace OpenAIWire

// ---- the stream ---------------------------------------------------------------------------

namespace {

// The chat stream of server-sent events. The generator owns the reply: leaving the loop
// early destroys the frame, which aborts the request.
QCoro::AsyncGenerator<Result<ChatChunk>> streamEvents(QNetworkRequest request, QByteArray body,
                                                      CancelToken cancel) {
    // Checked before posting, so a token cancelled before the consumer first awaits sends no
    // request at all.
    if (cancel.isCancelled()) {
        Result<ChatChunk> cancelled = failure<ChatChunk>(TransportError::cancelled());
        co_yield cancelled;
        co_return;
    }
    request.setRawHeader("Accept", "text/event-stream");
    OwnedReply reply(OllamaClient::network().post(request, body));
    // A bounded read buffer makes a slow consumer hold back the server through the socket, instead
    // of letting the reply pile up in memory.
    reply->setReadBufferSize(Http::kStreamBuffer);
    ReplyWatch watch(reply.get(), {Http::kStreamIdle}, cancel);

    co_await watch.head();
    if (auto f = Http::headFailure(*reply, watch)) {
        Result<ChatChunk> item = failure<ChatChunk>(*f);
        co_yield item;
        co_return;
    }
    const int status = *httpStatus(*reply);
    if (status >= 400) {
        const ReplyWatch::Body held = co_await watch.body(Http::kErrorBodyCap);
        // A connection lost while the error body was being read is reported in place of the HTTP
        // status, since the server's text may be incomplete.
        if (auto t = watch.transportFailure()) {
            Result<ChatChunk> item = failure<ChatChunk>(*t);
            co_yield item;
            co_return;
        }
        Result<ChatChunk> item =
            failure<ChatChunk>(Http::statusFailure(status, OpenAIWire::parseError(held.bytes)));
        co_yield item;
        co_return;
    }

    // A server that does not stream answers with one JSON object: read it as one event.
    const QByteArray contentType =
        reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
    // A prefix test on the lower-cased header, so parameters such as "; charset=utf-8" and
    // differences in case do not matter.
    const bool whole = contentType.startsWith("application/json");
    if (contentType.startsWith("text/html")) {
        Result<ChatChunk> item = failure<ChatChunk>(OllamaError::badResponse());
        co_yield item;
        co_return;
    }

    if (whole) {
        const ReplyWatch::Body held = co_await watch.body(Http::inputLimits().answer);
        if (auto t = watch.transportFailure()) {
            Result<ChatChunk> item = failure<ChatChunk>(*t);
            co_yield item;
            co_return;
        }
        if (held.overflow) {
            Result<ChatChunk> item = failure<ChatChunk>(SimpleError{Http::tooLarge()});
            co_yield item;
            co_return;
        }
        std::optional<Result<OpenAIWire::ChatEvent>> parsed =
            OpenAIWire::parseChatEvent(held.bytes);
        // Two different failures meet here: a body that is not a JSON object becomes badResponse,
        // while an error the server put in the object keeps its own text.
        if (!parsed || !parsed->has_value()) {
            Result<ChatChunk> item =
                failure<ChatChunk>(parsed ? parsed->error() : Error(OllamaError::badResponse()));
            co_yield item;
            co_return;
        }
        const OpenAIWire::ChatEvent &e = **parsed;
        OpenAIWire::ThinkSplitter think;
        // The entire text is at hand, so feed is followed directly by finish; joining both results
        // restores anything held back at the end, such as an unfinished tag.
        const OpenAIWire::ThinkSplitter::Parts parts = think.feed(e.content);
        const OpenAIWire::ThinkSplitter::Parts rest = think.finish();
        ChatChunk chunk;
        chunk.content = parts.content + rest.content;
        chunk.thinking = e.reasoning + parts.thinking + rest.thinking;
        const bool any = !chunk.content.isEmpty() || !chunk.thinking.isEmpty();
        if (any) {
            Result<ChatChunk> item(chunk);
            co_yield item;
        }
        ChatChunk last;
        last.done = true;
        // Without reported usage the reply counts as one piece, or none when it was empty. No
        // duration is set, as there is no first and last piece to measure between.
        last.evalCount = e.completionTokens.value_or(any ? 1 : 0);
        Result<ChatChunk> item(last);
        co_yield item;
        co_return;
    }

    OpenAIWire::EventSplitter splitter(Http::inputLimits().line);
    OpenAIWire::ThinkSplitter think;
    OpenAIWire::SpeedTally tally;
    QElapsedTimer clock;
    clock.start();
    // Tells the two ways out of the loop apart: still false after it means a cancel or a transport
    // failure, which yields an error item instead of the done chunk.
    bool ended = false; // "[DONE]" or the body's clean end
    while (!ended) {
        if (watch.cancelled())
            break;
        // A finished reply can still have unread bytes in its buffer, so the end is reached only
        // once these are drained. Testing isFinished() alone would lose the tail of the answer.
        const bool atEnd = reply->bytesAvailable() <= 0 && reply->isFinished();
        if (atEnd && watch.transportFailure())
            break;
        // Waits only when there is nothing to read, then goes round again so that cancellation and
        // the end are checked afresh after waking.
        if (!atEnd && reply->bytesAvailable() <= 0) {
            co_await watch.next();
            continue;
        }
        const QList<OpenAIWire::Event> events =
            atEnd ? splitter.finish() : splitter.feed(reply->read(Http::kStreamBuffer));
        for (const OpenAIWire::Event &event : events) {
            std::optional<Result<OpenAIWire::ChatEvent>> parsed =
                OpenAIWire::parseChatEvent(event.data, event.type);
            if (!parsed)
                continue;
            if (!parsed->has_value()) {
                Result<ChatChunk> item = failure<ChatChunk>(parsed->error());
                co_yield item;
                co_return;
            }
            const OpenAIWire::ChatEvent &e = **parsed;
            if (e.done) {
                // The break leaves only the inner loop; ended stops the outer one. Events after
                // the mark in the same batch are ignored, and the server need not close the
                // connection.
                ended = true;
                break;
            }
            // Must come before the skip below, because usage often arrives in an event without any
            // text. A later report replaces an earlier one.
            if (e.completionTokens)
                tally.usage(*e.completionTokens);
            if (e.content.isEmpty() && e.reasoning.isEmpty())
                continue;
            // Counted before the think splitter sees the text, so a piece that is held back, or is
            // nothing but a tag, still counts towards the speed although it yields no chunk.
            tally.piece(clock.nsecsElapsed());
            const OpenAIWire::ThinkSplitter::Parts parts = think.feed(e.content);
            ChatChunk chunk;
            chunk.content = parts.content;
            chunk.thinking = e.reasoning + parts.thinking;
            if (chunk.content.isEmpty() && chunk.thinking.isEmpty())
                continue;
            Result<ChatChunk> item(chunk);
            co_yield item;
            // The consumer may have cancelled while it held the item; the remaining events of this
            // batch are then not delivered, and the check after the loop ends the stream.
            if (watch.cancelled())
                break;
        }
        if (watch.cancelled())
            break;
        // Checked after the events are delivered, so those completed before the oversized line
        // still reach the consumer ahead of the error.
        if (splitter.overflowed()) {
            Result<ChatChunk> item = failure<ChatChunk>(SimpleError{Http::tooLarge()});
            co_yield item;
            co_return;
        }
        if (atEnd)
            ended = true;
    }
    if (!ended) {
        Result<ChatChunk> item =
            failure<ChatChunk>(watch.transportFailure().value_or(TransportError::cancelled()));
        co_yield item;
        co_return;
    }
    // Text still held by the think splitter travels in the done chunk, so a consumer must read
    // that chunk's content and thinking too. A reply of just "<thi" arrives there entirely.
    const OpenAIWire::ThinkSplitter::Parts rest = think.finish();
    ChatChunk last;
    last.content = rest.content;
    last.thinking = rest.thinking;
    last.done = true;
    last.evalCount = tally.evalCount();
    last.evalDuration = tally.evalDuration();
    Result<ChatChunk> item(last);
    co_yield item;
}

} // namespace

// ---- OpenAIClient ------------------------------------------------------------------------

OpenAIClient::OpenAIClient(EngineEndpoint endpoint)
    : endpoint_(std::move(endpoint)) {}

namespace {
QList<InstalledModel> modelsOf(QByteArrayView body) {
    return OpenAIWire::parseModels(Http::bodyObject(body.toByteArray()));
}
} // namespace

QCoro::Task<Result<QList<InstalledModel>>> OpenAIClient::models() const {
    // Callers may drop the client once the task runs: nothing of it is used after a co_await.
    const QNetworkRequest request = Http::request(endpoint_, QStringLiteral("/models"), false);
    const QUrl from = request.url();
    const Result<Http::Answer> answer =
        co_await Http::exchange(request, "GET", std::nullopt, Http::kRequestIdle);
    // Two layers of failure: the exchange itself may fail, or it may succeed with an HTTP error
    // status whose body can hold the server's explanation.
    if (!answer)
        co_return failure<QList<InstalledModel>>(answer.error());
    if (answer->status >= 400)
        co_return failure<QList<InstalledModel>>(
            Http::statusFailure(answer->status, OpenAIWire::parseError(answer->body)));
    QList<InstalledModel> models = co_await Http::parsed(from, answer->body, &modelsOf);
    co_return Result<QList<InstalledModel>>(std::move(models));
}

// The request and the body are built here, while the client surely exists, and handed over by
// value; the generator keeps them in its own frame and refers to nothing in the client.
QCoro::AsyncGenerator<Result<ChatChunk>> OpenAIClient::chat(ChatRequest request,
                                                            CancelToken cancel) const {
    return streamEvents(Http::request(endpoint_, QStringLiteral("/chat/completions"), true),
                        Http::compact(OpenAIWire::chatBody(request)), std::move(cancel));
}
