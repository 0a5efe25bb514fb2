/*
 * Talks to an Ollama engine over HTTP: it builds requests, sends them through one shared network
 * manager and turns answers into plain structs, or into an error held in a Result. Single answers
 * are fetched whole and then handed to a Wire parser. Pull and chat run through streamLines(),
 * which cuts the arriving bytes into lines and yields an item for each line its parser accepts.
 * The Wire functions touch no network, and LineSplitter alone keeps state between calls, namely
 * the unfinished line. A JSON field of the wrong type reads as empty, zero or absent rather than
 * as an error.
 */
#include "client/OllamaClient.h"

#include "client/CertificateTrust.h"
#include "client/Friendly.h"
#include "client/HttpExchange.h"
#include "client/JsonScan.h"
#include "client/ReplyWatch.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>

#include <chrono>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

// Used by version() alone; the other single requests wait for kRequestIdle.
constexpr std::chrono::milliseconds kVersionIdle = 2s;
using Http::failure;
using Http::kErrorBodyCap;
using Http::kRequestIdle;
using Http::kStreamBuffer;
using Http::kStreamIdle;

// ---- JSON readers ---------------------------------------------------------------------

QString stringOf(const QJsonValue &v) {
    // A missing key reads as an undefined value, so absent, null and wrongly typed fields all come
    // out as an empty string.
    return v.isString() ? v.toString() : QString();
}

QJsonObject objectOf(const QJsonValue &v) {
    return v.isObject() ? v.toObject() : QJsonObject();
}

// The elements of `models` when it is an array holding only objects.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue &v) {
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray a = v.toArray();
    // One stray element voids the whole list: [{}, 1] gives nothing, while an empty array passes
    // as an empty list.
    for (const QJsonValue &e : a)
        if (!e.isObject())
            return std::nullopt;
    return a;
}

// ---- transport ------------------------------------------------------------------------

// The engine is always on this machine: a system proxy must never see those requests.
class LoopbackDirectProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
        // Decided for each query, because the manager is shared and other hosts still get the
        // system's proxy settings.
        if (EngineEndpoint::isLoopbackHost(query.peerHostName()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

QNetworkRequest makeRequest(const EngineEndpoint &endpoint, const QString &path, bool withBody) {
    return Http::request(endpoint, path, withBody);
}

QByteArray compact(const QJsonObject &o) {
    return Http::compact(o);
}

// One non-streaming request: the answer's JSON object, or the failure.
QCoro::Task<Result<QJsonObject>> exchange(QNetworkRequest request, QByteArray verb,
                                          std::optional<QByteArray> body,
                                          std::chrono::milliseconds idle) {
    // The parameters are taken by value so that they live in the coroutine's frame, whatever
    // becomes of the caller's copies during the wait.
    const Result<Http::Answer> answer =
        co_await Http::exchange(std::move(request), std::move(verb), std::move(body), idle);
    if (!answer)
        co_return failure<QJsonObject>(answer.error());
    // Every status below 400 counts as an answer. From 400 up the body is read for the engine's
    // own error text instead.
    if (answer->status >= 400)
        co_return failure<QJsonObject>(
            Http::statusFailure(answer->status, parseError(answer->body)));
    co_return Result<QJsonObject>(Http::bodyObject(answer->body));
}

// What a parser tells streamLines(): nothing means skip the line, a value is yielded, and an error
// is yielded as the last item.
template<typename R> using LineParser = std::optional<Result<R>> (*)(QByteArrayView);

// One JSON-lines stream. The generator owns the reply: leaving the loop early destroys the
// frame, which aborts the request.
template<typename R>
QCoro::AsyncGenerator<Result<R>> streamLines(QNetworkRequest request, QByteArray body,
                                             CancelToken cancel, LineParser<R> parse) {
    // A generator's body starts only when the consumer asks for its first item, so the token may
    // have been cancelled in the meantime. Nothing is posted then.
    if (cancel.isCancelled()) {
        Result<R> cancelled = failure<R>(TransportError::cancelled());
        co_yield cancelled;
        co_return;
    }
    OwnedReply reply(OllamaClient::network().post(request, body));
    // Lines wait here while the consumer is busy; beyond this the socket waits instead.
    reply->setReadBufferSize(kStreamBuffer);
    // Declared after reply and so destroyed before it: the watch was given the bare pointer.
    ReplyWatch watch(reply.get(), {kStreamIdle}, cancel);

    co_await watch.head();
    if (auto f = Http::headFailure(*reply, watch)) {
        Result<R> item = failure<R>(*f);
        co_yield item;
        co_return;
    }
    // Dereferenced without a test, so a reply that has no status must have left through
    // headFailure() above.
    const int status = *httpStatus(*reply);

    if (status >= 400) {
        const ReplyWatch::Body held = co_await watch.body(kErrorBodyCap);
        // Comes before the status: if the connection broke while the error body was read, that is
        // reported rather than a message made from half a body.
        if (auto t = watch.transportFailure()) {
            Result<R> item = failure<R>(*t);
            co_yield item;
            co_return;
        }
        Result<R> item = failure<R>(Http::statusFailure(status, parseError(held.bytes)));
        co_yield item;
        co_return;
    }

    Wire::LineSplitter splitter(Http::inputLimits().line);
    for (;;) {
        if (watch.cancelled())
            break;
        // A finished reply may still hold unread bytes, so the end is reached only when both are
        // true. Lines that arrived before a connection broke are therefore still delivered ahead
        // of the failure.
        const bool atEnd = reply->bytesAvailable() <= 0 && reply->isFinished();
        if (atEnd && watch.transportFailure())
            break;
        if (!atEnd && reply->bytesAvailable() <= 0) {
            co_await watch.next();
            continue;
        }
        // At the end, finish() hands out a last line that came without a line end. After a
        // transport failure the loop has already been left, so a line cut in half is not parsed.
        const QList<QByteArray> lines =
            atEnd ? splitter.finish() : splitter.feed(reply->read(kStreamBuffer));
        for (const QByteArray &line : lines) {
            std::optional<Result<R>> item = parse(line);
            if (!item)
                continue;
            // Taken before co_yield, so that it holds whatever the consumer does with the item.
            const bool last = !item->has_value();
            co_yield *item;
            if (last)
                co_return;
            // The consumer may cancel while it handles an item; the other lines of this batch are
            // then dropped. This break leaves only the inner loop, hence the same test below it.
            if (watch.cancelled())
                break;
        }
        if (watch.cancelled())
            break;
        if (splitter.overflowed()) {
            // What came before stays with the consumer; the rest is not read.
            Result<R> item = failure<R>(SimpleError{Http::tooLarge()});
            co_yield item;
            co_return;
        }
        // A complete stream just ends, with no closing item.
        if (atEnd)
            co_return;
    }
    // Reached only through the breaks above: the transport's failure if there is one, else a
    // cancellation.
    Result<R> item = failure<R>(watch.transportFailure().value_or(TransportError::cancelled()));
    co_yield item;
}

} // namespace

// ---- Wire -------------------------------------------------------------------------------

namespace Wire {

// Cuts towards zero (2.9 gives 2, -2.9 gives -2) and clamps what does not fit. Anything that is
// not a number gives 0.
qint64 integerPart(const QJsonValue &v) {
    if (!v.isDouble())
        return 0;
    // Whole numbers are taken from the variant because a double is exact only up to 2^53:
    // 9007199254740993 would come out as 9007199254740992.
    const QVariant var = v.toVariant();
    if (var.typeId() == QMetaType::LongLong || var.typeId() == QMetaType::Int)
        return var.toLongLong();
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d))
        return 0;
    constexpr double lo = double(std::numeric_limits<qint64>::min());
    // The largest qint64, 2^63 - 1, rounds up to 2^63 as a double. The test below must therefore
    // be >=, as casting 2^63 itself would be undefined.
    constexpr double hi = double(std::numeric_limits<qint64>::max());
    if (d <= lo)
        return std::numeric_limits<qint64>::min();
    if (d >= hi)
        return std::numeric_limits<qint64>::max();
    return qint64(d);
}

namespace {

// One element of "models"; nothing when it has no string "name". Of a key given twice the
// last counts, as in a JSON document.
std::optional<InstalledModel> readModel(JsonScan &scan, QSet<QString> &seen) {
    // Families, sizes and quantizations repeat across a long list: one copy of each.
    const auto shared = [&seen](std::optional<QString> text) {
        // insert() returns the element already in the set when there is an equal one, so the
        // models share that string's data and the fresh copy is freed.
        return text ? *seen.insert(*text) : QString();
    };
    // Kept apart from m.name so that a missing name, which drops the model, differs from an empty
    // one, which does not.
    std::optional<QString> name;
    InstalledModel m;
    // The result is not needed: readModels() has already peeked an object here.
    scan.enterObject();
    while (scan.nextKey()) {
        if (scan.keyIs(QLatin1StringView("name"))) {
            // Assigned even when the value is no string: {"name":"a","name":1} ends up with no
            // name, because the last key counts.
            name = scan.string();
        } else if (scan.keyIs(QLatin1StringView("size"))) {
            const std::optional<QJsonValue> size = scan.number();
            m.size = size ? Wire::integerPart(*size) : 0;
        } else if (scan.keyIs(QLatin1StringView("details"))) {
            // Cleared first, so that a second "details" replaces the first one whole instead of
            // being merged with it.
            m.family = m.parameterSize = m.quantization = QString();
            if (!scan.enterObject()) {
                // enterObject() leaves another type unread. Without this the next nextKey() would
                // meet the value where it wants a comma, and the whole text would fail.
                scan.skip();
                continue;
            }
            while (scan.nextKey()) {
                if (scan.keyIs(QLatin1StringView("family")))
                    m.family = shared(scan.string());
                else if (scan.keyIs(QLatin1StringView("parameter_size")))
                    m.parameterSize = shared(scan.string());
                else if (scan.keyIs(QLatin1StringView("quantization_level")))
                    m.quantization = shared(scan.string());
                else
                    scan.skip();
            }
        } else {
            scan.skip();
        }
    }
    if (!name)
        return std::nullopt;
    m.name = std::move(*name);
    return m;
}

// The value of "models": empty unless an array of objects only.
QList<InstalledModel> readModels(JsonScan &scan) {
    if (!scan.enterArray()) {
        scan.skip();
        return {};
    }
    QList<InstalledModel> out;
    QSet<QString> seen;
    // After a stray element the array is still read to its end: the scanner has to stand behind it
    // for the next key, and the rest of the text still needs checking.
    bool allObjects = true;
    while (scan.nextElement()) {
        if (scan.peek() != JsonScan::Type::object) {
            allObjects = false;
            scan.skip();
            continue;
        }
        if (std::optional<InstalledModel> m = readModel(scan, seen); m && allObjects)
            out.append(std::move(*m));
    }
    if (!allObjects)
        return {};
    // Gives back the spare room that append() left while the list grew.
    out.squeeze();
    return out;
}

} // namespace

QList<InstalledModel> parseTags(QByteArrayView body) {
    JsonScan scan(body);
    QList<InstalledModel> out;
    if (!scan.enterObject())
        return {};
    while (scan.nextKey()) {
        // Assigning rather than appending lets a later "models" win: one that is null after a full
        // list leaves the result empty.
        if (scan.keyIs(QLatin1StringView("models")))
            out = readModels(scan);
        else
            scan.skip();
    }
    // Nothing of a text that is not JSON, as of one QJsonDocument cannot read.
    if (!scan.finished())
        return {};
    return out;
}

QList<LoadedModel> parsePs(const QJsonObject &answer) {
    QList<LoadedModel> out;
    const std::optional<QJsonArray> models = arrayOfObjects(answer.value(QLatin1String("models")));
    if (!models)
        return out;
    for (const QJsonValue &e : *models) {
        const QJsonObject o = e.toObject();
        QJsonValue name = o.value(QLatin1String("name"));
        // "model" stands in when "name" is missing or no string. An entry with neither is left
        // out, and the others are kept.
        if (!name.isString())
            name = o.value(QLatin1String("model"));
        if (!name.isString())
            continue;
        out.append(LoadedModel{.name = name.toString(),
                               .size = Wire::integerPart(o.value(QLatin1String("size")))});
    }
    return out;
}

ModelDetails parseShow(const QJsonObject &answer) {
    ModelDetails d;
    d.parameters = stringOf(answer.value(QLatin1String("parameters")));
    const QJsonObject info = objectOf(answer.value(QLatin1String("model_info")));
    // The key starts with the model's architecture, as in "llama.context_length", so only its
    // ending is compared. If several match, the last one visited counts.
    for (auto it = info.begin(); it != info.end(); ++it)
        if (it.key().endsWith(QLatin1String(".context_length")) && it.value().isDouble())
            d.contextLength = Wire::integerPart(it.value());
    const QJsonObject details = objectOf(answer.value(QLatin1String("details")));
    d.quantization = stringOf(details.value(QLatin1String("quantization_level")));
    d.family = stringOf(details.value(QLatin1String("family")));
    d.parameterSize = stringOf(details.value(QLatin1String("parameter_size")));
    d.license = stringOf(answer.value(QLatin1String("license")));
    const QJsonValue caps = answer.value(QLatin1String("capabilities"));
    if (caps.isArray()) {
        QStringList list;
        bool allStrings = true;
        for (const QJsonValue &c : caps.toArray()) {
            if (!c.isString()) {
                allStrings = false;
                break;
            }
            list.append(c.toString());
        }
        // All or nothing: ["completion", 1] leaves d.capabilities as it was constructed, not
        // holding the one good entry.
        if (allStrings)
            d.capabilities = list;
    }
    return d;
}

namespace {
// The line's object, or nothing when the line is to be skipped.
std::optional<QJsonObject> lineObject(QByteArrayView line) {
    // Blank lines and lines that are not JSON end up here as no object, and the stream goes on
    // past them.
    const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QString> errorOf(const QJsonObject &o) {
    const QJsonValue e = o.value(QLatin1String("error"));
    // An "error" that is not a string is ignored, and the line is then read like any other.
    if (!e.isString())
        return std::nullopt;
    return e.toString();
}
} // namespace

std::optional<Result<PullProgress>> parsePullLine(QByteArrayView line) {
    const std::optional<QJsonObject> o = lineObject(line);
    if (!o)
        return std::nullopt;
    // Tested before the other fields, because returning an error here is what makes streamLines()
    // stop.
    if (auto e = errorOf(*o))
        return failure<PullProgress>(OllamaError::api(*e));
    PullProgress p;
    p.status = stringOf(o->value(QLatin1String("status")));
    const QJsonValue digest = o->value(QLatin1String("digest"));
    if (digest.isString())
        p.digest = digest.toString();
    // A line with only a status gives 0 for both numbers, so total has to be tested before
    // anything is divided by it.
    p.total = Wire::integerPart(o->value(QLatin1String("total")));
    p.completed = Wire::integerPart(o->value(QLatin1String("completed")));
    return Result<PullProgress>(p);
}

std::optional<Result<ChatChunk>> parseChatLine(QByteArrayView line) {
    const std::optional<QJsonObject> o = lineObject(line);
    if (!o)
        return std::nullopt;
    if (auto e = errorOf(*o))
        return failure<ChatChunk>(OllamaError::api(*e));
    ChatChunk c;
    // A line without a message still gives a chunk with empty texts, so its done flag and counts
    // reach the consumer.
    const QJsonObject message = objectOf(o->value(QLatin1String("message")));
    c.content = stringOf(message.value(QLatin1String("content")));
    c.thinking = stringOf(message.value(QLatin1String("thinking")));
    const QJsonValue done = o->value(QLatin1String("done"));
    // Only a JSON true counts; 1 or "true" leaves done false.
    c.done = done.isBool() && done.toBool();
    c.evalCount = Wire::integerPart(o->value(QLatin1String("eval_count")));
    c.evalDuration = Wire::integerPart(o->value(QLatin1String("eval_duration")));
    return Result<ChatChunk>(c);
}

// "stream" has to stay true, since the answer is read line by line.
QJsonObject pullBody(const QString &name) {
    return QJsonObject{{QLatin1String("model"), name}, {QLatin1String("stream"), true}};
}

QJsonObject chatBody(const ChatRequest &request) {
    QJsonArray messages;
    for (const ChatRequestMessage &m : request.messages) {
        QJsonObject message{{QLatin1String("role"), m.role}, {QLatin1String("content"), m.content}};
        // The key is left out for messages without images. Base64 is plain ASCII, so fromLatin1()
        // turns it into a string without loss.
        if (!m.images.isEmpty()) {
            QJsonArray images;
            for (const QByteArray &image : m.images)
                images.append(QString::fromLatin1(image.toBase64()));
            message.insert(QLatin1String("images"), images);
        }
        messages.append(message);
    }
    QJsonObject body{{QLatin1String("model"), request.model},
                     {QLatin1String("messages"), messages},
                     {QLatin1String("stream"), true},
                     {QLatin1String("options"), request.options}};
    // Asks whether a value was set, not what it is. Unset, the key is left out and the engine's
    // default applies; the same goes for keep_alive.
    if (request.think)
        body.insert(QLatin1String("think"), *request.think);
    if (request.keepAlive)
        body.insert(QLatin1String("keep_alive"), *request.keepAlive);
    return body;
}

// 5 becomes "5m", while 0 and -1 go out as plain numbers: to the engine 0 means unload at once and
// a negative number means stay loaded.
QJsonValue encodeKeepAlive(int minutes) {
    if (minutes >= 1)
        return QStringLiteral("%1m").arg(minutes);
    return QJsonValue(qint64(minutes));
}

// Returns the lines completed by these bytes, without their ends, and keeps the rest in pending_
// for the next call. LF, CR and CR LF each end a line, and empty lines are returned too. After an
// overflow it gives nothing more.
QList<QByteArray> LineSplitter::feed(QByteArrayView bytes) {
    QList<QByteArray> lines;
    if (overflow_)
        return lines;
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    // "a\r" followed by "\nb" gives "a" from the first feed, and here the LF is dropped instead of
    // giving an empty line. An empty feed must leave the flag set, hence n > 0.
    if (lastWasCR_ && n > 0) {
        lastWasCR_ = false;
        if (bytes[0] == '\n')
            i = 1; // the LF of a CR LF split across two feeds
    }
    while (i < n) {
        qsizetype j = i;
        while (j < n && bytes[j] != '\n' && bytes[j] != '\r')
            ++j;
        // Tested before appending, so pending_ never outgrows the limit. With a limit of 10 and 6
        // bytes waiting, 4 more fit and 5 overflow. Lines cut earlier in this feed are still
        // returned.
        if (pending_.size() + (j - i) > maxLine_) {
            overflow_ = true;
            pending_ = QByteArray();
            break;
        }
        pending_.append(bytes.sliced(i, j - i));
        if (j == n)
            break;
        lines.append(std::exchange(pending_, QByteArray()));
        if (bytes[j] == '\r') {
            // The CR is the last byte here, so whether an LF belongs to it shows only in the next
            // feed. The line itself is handed out now, not held back.
            if (j + 1 == n) {
                lastWasCR_ = true;
                j += 1;
            } else {
                j += bytes[j + 1] == '\n' ? 2 : 1;
            }
        } else {
            j += 1;
        }
        i = j;
    }
    return lines;
}

// Call once, after the last feed, for a line that had no end. It gives nothing after an overflow,
// since pending_ was emptied then.
QList<QByteArray> LineSplitter::finish() {
    lastWasCR_ = false;
    if (pending_.isEmpty())
        return {};
    return {std::exchange(pending_, QByteArray())};
}

} // namespace Wire

// ---- OllamaClient -------------------------------------------------------------------------

OllamaClient::OllamaClient(EngineEndpoint endpoint)
    : endpoint_(std::move(endpoint)) {}

// Changes the shared limits, not those of one client. A stream takes its line limit once, when it
// starts to read lines, so one already past that point keeps the old value.
void OllamaClient::setInputLimitsForTesting(InputLimits limits) {
    Http::inputLimits() = limits;
}

QNetworkAccessManager &OllamaClient::network() {
    // Built on the first call, when the application object must already exist: as the parent it
    // deletes the manager when it goes, and network() must not be used after that.
    static QNetworkAccessManager *const nam = [] {
        auto *m = new QNetworkAccessManager(QCoreApplication::instance());
        // The manager takes ownership of the factory.
        m->setProxyFactory(new LoopbackDirectProxyFactory);
        m->setCache(nullptr); // nothing on disk; cookies stay in memory only
        CertificateTrust::install(*m);
        return m;
    }();
    return *nam;
}

QCoro::Task<Result<QList<InstalledModel>>> OllamaClient::tags() const {
    // Callers may drop the client once the task runs: nothing of it is used after a co_await.
    const QNetworkRequest request = makeRequest(endpoint_, QStringLiteral("/api/tags"), false);
    const QUrl from = request.url();
    // Fetches the raw body instead of going through exchange(), so that parseTags() can scan a
    // long list without a JSON document being built from it.
    const Result<Http::Answer> answer =
        co_await Http::exchange(request, "GET", std::nullopt, kRequestIdle);
    if (!answer)
        co_return failure<QList<InstalledModel>>(answer.error());
    if (answer->status >= 400)
        co_return failure<QList<InstalledModel>>(
            Http::statusFailure(answer->status, parseError(answer->body)));
    QList<InstalledModel> models = co_await Http::parsed(from, answer->body, &Wire::parseTags);
    co_return Result<QList<InstalledModel>>(std::move(models));
}

QCoro::Task<Result<QList<LoadedModel>>> OllamaClient::ps() const {
    // endpoint_ is read while the arguments are built, before the task can suspend, so the client
    // may go away during the wait here too.
    const Result<QJsonObject> answer =
        co_await exchange(makeRequest(endpoint_, QStringLiteral("/api/ps"), false), "GET",
                          std::nullopt, kRequestIdle);
    if (!answer)
        co_return failure<QList<LoadedModel>>(answer.error());
    co_return Result<QList<LoadedModel>>(Wire::parsePs(*answer));
}

QCoro::Task<Result<ModelDetails>> OllamaClient::show(QString name) const {
    // Built outside the co_await: g++ 12 mishandles braced JSON initialisers inside one.
    const QByteArray body = compact(QJsonObject{{QLatin1String("model"), name}});
    const Result<QJsonObject> answer = co_await exchange(
        makeRequest(endpoint_, QStringLiteral("/api/show"), true), "POST", body, kRequestIdle);
    if (!answer)
        co_return failure<ModelDetails>(answer.error());
    co_return Result<ModelDetails>(Wire::parseShow(*answer));
}

QCoro::Task<Result<QString>> OllamaClient::version() const {
    const Result<QJsonObject> answer =
        co_await exchange(makeRequest(endpoint_, QStringLiteral("/api/version"), false), "GET",
                          std::nullopt, kVersionIdle);
    if (!answer)
        co_return failure<QString>(answer.error());
    // An answer without a version string is still a success, with an empty string, so callers have
    // to test for that.
    co_return Result<QString>(stringOf(answer->value(QLatin1String("version"))));
}

QCoro::Task<Result<void>> OllamaClient::deleteModel(QString name) const {
    const QByteArray body = compact(QJsonObject{{QLatin1String("model"), name}});
    // This DELETE carries the model's name in a JSON body, hence withBody is true. What the engine
    // answers is not looked at beyond its status.
    const Result<QJsonObject> answer = co_await exchange(
        makeRequest(endpoint_, QStringLiteral("/api/delete"), true), "DELETE", body, kRequestIdle);
    if (!answer)
        co_return failure<void>(answer.error());
    co_return Result<void>();
}

QCoro::Task<Result<void>> OllamaClient::unload(QString name) const {
    // A generate request without a prompt produces no text; with keep_alive 0 it makes the engine
    // drop the model from memory.
    const QByteArray body = compact(
        QJsonObject{{QLatin1String("model"), name}, {QLatin1String("keep_alive"), qint64(0)}});
    const Result<QJsonObject> answer = co_await exchange(
        makeRequest(endpoint_, QStringLiteral("/api/generate"), true), "POST", body, kRequestIdle);
    if (!answer)
        co_return failure<void>(answer.error());
    co_return Result<void>();
}

QCoro::AsyncGenerator<Result<PullProgress>> OllamaClient::pull(QString name,
                                                               CancelToken cancel) const {
    // Not a coroutine itself: the request and body are built now and moved into the generator,
    // which therefore does not need the client. The post waits until the first item is asked for.
    return streamLines<PullProgress>(makeRequest(endpoint_, QStringLiteral("/api/pull"), true),
                                     compact(Wire::pullBody(name)), std::move(cancel),
                                     &Wire::parsePullLine);
}

QCoro::AsyncGenerator<Result<ChatChunk>> OllamaClient::chat(ChatRequest request,
                                                            CancelToken cancel) const {
    // The whole conversation, images included, is turned into bytes here, so later changes to the
    // caller's messages do not reach the stream.
    return streamLines<ChatChunk>(makeRequest(endpoint_, QStringLiteral("/api/chat"), true),
                                  compact(Wire::chatBody(request)), std::move(cancel),
                                  &Wire::parseChatLine);
}
