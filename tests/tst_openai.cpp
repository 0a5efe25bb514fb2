// The OpenAI-compatible API: its pure readers and writers, and streams against the scripted
// server.
#include "Await.h"
#include "FakeHttpServer.h"
#include "TestEnv.h"

#include "client/Friendly.h"
#include "client/OpenAIClient.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Await;
using OpenAIWire::ChatEvent;
using OpenAIWire::Event;

// Checks how OpenAI-style replies are read and requests are written, first by handing bytes
// straight to the OpenAIWire functions and then by sending real requests from OpenAIClient to a
// FakeHttpServer. A slot ending in _data fills a table, and the slot with the same name runs once
// per row. The client tests script a route, start the call, let the event loop run until the
// collector is done, then compare the items and often the recorded requests. A stream is expected
// to end in exactly one closing item, either a done chunk or an error. The metatype declarations
// let these types be table columns.
Q_DECLARE_METATYPE(InstalledModel)
Q_DECLARE_METATYPE(ChatChunk)
Q_DECLARE_METATYPE(ChatEvent)
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(FakeHttpServer::Response)

namespace {

// An upper bound in milliseconds for the QTRY macros. They return as soon as their condition
// holds, so a generous value costs time only when a test fails.
constexpr int kWait = 10000;

// Text that is not JSON gives a null document and so an empty object. A typing mistake in a row
// therefore shows up as missing fields, not as a parse error.
QJsonObject obj(const QByteArray &json) {
    return QJsonDocument::fromJson(json).object();
}

// An empty path leaves the bare server address, for which the tests expect requests under /v1. A
// path given here is expected to be kept as the base instead.
EngineEndpoint endpointOf(const FakeHttpServer &server, const QString &path = {}) {
    return EngineEndpoint::remote(QUrl(server.baseURL() + path), EngineEndpoint::Api::openAI);
}

// One SSE event carrying `json` as its data.
QByteArray sse(const QByteArray &json) {
    // The second line end is the blank line that completes the event. Without it the splitter
    // would hold the event and join it with the next one.
    return "data: " + json + "\n\n";
}

// Takes the inside of the delta object as raw JSON, without its braces, so the caller does the
// quoting. The fields "content":"a" become one event whose first choice has the delta
// {"content":"a"}.
QByteArray delta(const QByteArray &fields) {
    return sse(R"({"object":"chat.completion.chunk","choices":[{"index":0,"delta":{)" + fields +
               "}}]}");
}

// Pieces are what the server sends one at a time, and they need not match events: streamInPieces
// passes cuts of 7 bytes. The same delay is given to each piece, and a test that needs another
// changes the returned response, as cancelMidStream does.
FakeHttpServer::Response eventStream(const QList<QByteArray> &pieces, int delayMs = 0,
                                     FakeHttpServer::End end = FakeHttpServer::End::complete) {
    FakeHttpServer::Response r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    for (const QByteArray &p : pieces)
        r.pieces.append({p, delayMs});
    r.end = end;
    return r;
}

// Content and thinking of all items but the last, which must be the done chunk.
struct Totals {
    // Both texts are joined in order of arrival, so a test can check the whole answer without
    // depending on how it was cut into chunks.
    QString content;
    QString thinking;
    ChatChunk last;
};
// Errors are passed over here, not reported. A caller that must rule them out has to look at the
// items itself, as reasoningAndUsage does before it calls this.
Totals totalsOf(const Collected<ChatChunk> &got) {
    Totals t;
    for (qsizetype i = 0; i < got.items.size(); ++i) {
        const Result<ChatChunk> &item = got.items[i];
        if (!item)
            continue;
        t.content += item->content;
        t.thinking += item->thinking;
        // If the final item is an error, or there are no items, `last` stays a default ChatChunk
        // and holds nothing from the stream.
        if (i == got.items.size() - 1)
            t.last = *item;
    }
    return t;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration. A new test needs only a slot here, plus a _data slot if it has rows.
class TestOpenAI : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row
    // starts with the profile as the row before it left it.
    void init() { TestEnv::resetProfile(); }

    // ---- pure functions ------------------------------------------------------------------

    void parseModels_data() {
        // The name and type of a column must match the QFETCH in the test. A mismatch still
        // compiles and stops the test only when it runs.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("empty object") << QByteArray("{}") << QStringList{};
        QTest::newRow("empty list")
            << QByteArray(R"({"object":"list","data":[]})") << QStringList{};
        QTest::newRow("two") << QByteArray(R"({"object":"list","data":[
                 {"id":"Qwen/Qwen3-8B","object":"model","owned_by":"vllm","max_model_len":32768},
                 {"id":"llama-3.1-8b","object":"model"}]})")
                             << QStringList{"Qwen/Qwen3-8B", "llama-3.1-8b"};
        // Of four entries one remains: 7 is a number, "x" is not an object, and the third has a
        // name but no id. A bad entry must not cost the good ones after it.
        QTest::newRow("entries without a string id are skipped")
            << QByteArray(R"({"data":[{"id":7},"x",{"name":"n"},{"id":"ok"}]})")
            << QStringList{"ok"};
        QTest::newRow("data not an array") << QByteArray(R"({"data":{"id":"a"}})") << QStringList{};
        // The models sit under another key here, so the result is an empty list. Neither this nor
        // a `data` of the wrong type counts as an error in the reader.
        QTest::newRow("Ollama's list is not read")
            << QByteArray(R"({"models":[{"name":"qwen3:4b"}]})") << QStringList{};
    }
    void parseModels() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, names);
        const QList<InstalledModel> models = OpenAIWire::parseModels(obj(json));
        QStringList got;
        for (const InstalledModel &m : models) {
            got << m.name;
            // Comparing with a model that has only its name set shows that nothing else is filled
            // in. In the row "two", max_model_len and owned_by are present in the JSON and must
            // leave no trace.
            QCOMPARE(m, InstalledModel{.name = m.name});
        }
        // The lists are compared in order, so the models must come out as the server listed them.
        QCOMPARE(got, names);
    }

    void parseError_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("text");
        // Stands for "no message found", which differs from an empty message. The caller can then
        // put its own sentence in place, such as the one with the status number in modelsErrors.
        const auto none = std::optional<QString>();
        QTest::newRow("openai")
            << QByteArray(
                   R"({"error":{"message":"Invalid API key","type":"invalid_request_error","code":"invalid_api_key"}})")
            << std::optional<QString>("Invalid API key");
        QTest::newRow("llama.cpp")
            << QByteArray(
                   R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})")
            << std::optional<QString>("Invalid API Key");
        // `error` may be the text itself instead of an object that has a message.
        QTest::newRow("string") << QByteArray(R"({"error":"Unauthorized"})")
                                << std::optional<QString>("Unauthorized");
        // There is no `error` key here: the message is at the top level, beside "object":"error".
        QTest::newRow("older vllm")
            << QByteArray(
                   R"({"object":"error","message":"The model `x` does not exist.","type":"NotFoundError","code":404})")
            << std::optional<QString>("The model `x` does not exist.");
        QTest::newRow("detail") << QByteArray(R"({"detail":"Not Found"})")
                                << std::optional<QString>("Not Found");
        // An error object that has only a code gives no text. The code is not turned into a
        // message at this level.
        QTest::newRow("error without message") << QByteArray(R"({"error":{"code":500}})") << none;
        // Proxies and login pages answer in HTML, so a body that is not JSON must give no text and
        // must not leak its markup into a message.
        QTest::newRow("html") << QByteArray("<html><body>401</body></html>") << none;
        QTest::newRow("empty") << QByteArray() << none;
    }
    void parseError() {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, text);
        QCOMPARE(OpenAIWire::parseError(body), text);
    }

    void chatBody_data() {
        QTest::addColumn<QJsonObject>("options");
        QTest::addColumn<QJsonObject>("sampling");
        QTest::newRow("none") << QJsonObject{} << QJsonObject{};
        QTest::newRow("temperature and top_p") << QJsonObject{{"temperature", 0.4}, {"top_p", 0.9}}
                                               << QJsonObject{{"temperature", 0.4}, {"top_p", 0.9}};
        // top_k, seed, num_predict and min_p are numbers and are dropped all the same, so the
        // choice goes by name and not by type. Of these eight options only temperature is left.
        QTest::newRow("Ollama's own options are never sent")
            << QJsonObject{{"temperature", 1},  {"num_ctx", 8192}, {"keep_alive", "5m"},
                           {"think", true},     {"top_k", 40},     {"seed", 3},
                           {"num_predict", 10}, {"min_p", 0.1}}
            << QJsonObject{{"temperature", 1}};
        // A value of the wrong type is left out altogether. Sending it on, or sending null, would
        // let one bad setting make a server refuse the whole request.
        QTest::newRow("not numbers")
            << QJsonObject{{"temperature", "hot"}, {"top_p", QJsonValue()}} << QJsonObject{};
    }
    void chatBody() {
        QFETCH(QJsonObject, options);
        QFETCH(QJsonObject, sampling);
        // The last two values, true and "5m", have no counterpart in `expected`. As whole objects
        // are compared below, the test fails if either of them gets into the body.
        ChatRequest request{"qwen3-8b",
                            {{"system", "Be brief."}, {"user", "hi"}, {"assistant", "hello"}},
                            options,
                            true,
                            QJsonValue(QStringLiteral("5m"))};
        QJsonObject expected{
            {"model", "qwen3-8b"},
            {"messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", "Be brief."}},
                                    QJsonObject{{"role", "user"}, {"content", "hi"}},
                                    QJsonObject{{"role", "assistant"}, {"content", "hello"}}}},
            {"stream", true},
            {"stream_options", QJsonObject{{"include_usage", true}}}};
        // The sampling values belong at the top level of the body, next to `model`, and not in an
        // `options` object.
        for (auto it = sampling.begin(); it != sampling.end(); ++it)
            expected.insert(it.key(), it.value());
        QCOMPARE(OpenAIWire::chatBody(request), expected);
    }

    void imageMimeType_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mime");
        // The length is given because the bytes contain zeros. Built from the literal alone, a
        // QByteArray would end at the first zero.
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) << "image/png";
        QTest::newRow("JPEG") << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10) << "image/jpeg";
        QTest::newRow("WebP") << QByteArray("RIFF\x04\0\0\0WEBPVP8 ", 16) << "image/webp";
        // No length is needed here: the array ends at the zero, after 7 bytes, and the 6 bytes of
        // the signature come before it.
        QTest::newRow("GIF87a") << QByteArray("GIF87a\x01\0") << "image/gif";
        QTest::newRow("GIF89a") << QByteArray("GIF89a\x01\0") << "image/gif";
        // RIFF is a container for several formats, so the four bytes at offset 8 decide. Here they
        // read WAVE, and the answer falls back to image/png.
        QTest::newRow("RIFF but not WebP")
            << QByteArray("RIFF\x04\0\0\0WAVEfmt ", 16) << "image/png";
        // WEBP would fill the bytes 8 to 11, so 12 bytes are needed and this row has 11. The
        // reader must notice that without reading past the end.
        QTest::newRow("RIFF cut short") << QByteArray("RIFF\x04\0\0\0WEB", 11) << "image/png";
        QTest::newRow("JPEG cut short") << QByteArray("\xff\xd8", 2) << "image/png";
        QTest::newRow("GIF of no known version") << QByteArray("GIF90a") << "image/png";
        QTest::newRow("unknown") << QByteArray("BM\x36\0") << "image/png";
        // Even without bytes there is a type, since the data: URL built from it needs one.
        QTest::newRow("empty") << QByteArray() << "image/png";
    }
    void imageMimeType() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mime);
        QCOMPARE(OpenAIWire::imageMimeType(bytes), mime);
    }

    // With images the content is a list of parts: the text (unless empty), then each image
    // as a data: URL. Without, a plain string, and the body is what it always was.
    void chatImagesOnTheWire_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArrayList>("images");
        // The expected content is kept as raw JSON text because the test compares the request byte
        // for byte.
        QTest::addColumn<QByteArray>("content");
        const QByteArray png("\x89PNG\r\n\x1a\n\xfb\xef", 10);
        // These four bytes become "/9j/4A==" in Base64. The slashes and the padding show that the
        // standard alphabet is used, not the one for URLs.
        const QByteArray jpeg("\xff\xd8\xff\xe0", 4);
        // QJsonObject writes its keys in sorted order, so "text" comes before "type" here and
        // "image_url" before "type" below.
        const QByteArray textPart("{\"text\":\"What is this?\",\"type\":\"text\"}");
        const QByteArray pngPart(
            "{\"image_url\":{\"url\":\"data:image/png;base64,iVBORw0KGgr77w==\"},"
            "\"type\":\"image_url\"}");
        const QByteArray jpegPart("{\"image_url\":{\"url\":\"data:image/jpeg;base64,/9j/4A==\"},"
                                  "\"type\":\"image_url\"}");
        QTest::newRow("none") << "What is this?" << QByteArrayList{}
                              << QByteArray("\"What is this?\"");
        // An empty text without images stays an empty string. It must not turn into an empty list
        // of parts.
        QTest::newRow("none, no text") << "" << QByteArrayList{} << QByteArray("\"\"");
        QTest::newRow("one") << "What is this?" << QByteArrayList{png}
                             << "[" + textPart + "," + pngPart + "]";
        QTest::newRow("two") << "What is this?" << QByteArrayList{png, jpeg}
                             << "[" + textPart + "," + pngPart + "," + jpegPart + "]";
        // The images are in the opposite order from the row above, which shows that they keep the
        // order of the request and are not sorted by type.
        QTest::newRow("images without text")
            << "" << QByteArrayList{jpeg, png} << "[" + jpegPart + "," + pngPart + "]";
    }
    void chatImagesOnTheWire() {
        QFETCH(QString, text);
        QFETCH(QByteArrayList, images);
        QFETCH(QByteArray, content);
        FakeHttpServer server;
        // [DONE] alone is enough to finish the call. The answer does not matter here, only the
        // request that the server records.
        server.route("POST", "/v1/chat/completions", eventStream({"data: [DONE]\n\n"}));
        const ChatRequest request{"m", {{"user", text, images}}, {}, {}, {}};
        Collected<ChatChunk> got;
        // The task is given a pointer to `got`. Being declared after `got` and `server`, `t` is
        // destroyed before both of them.
        auto t = collect(OpenAIClient(endpointOf(server)).chat(request), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(server.requests().size(), 1);
        // A comparison of text, not of objects: it fixes the sorted keys, the compact form without
        // spaces, and that empty options add no key at all.
        QCOMPARE(server.requests()[0].body,
                 "{\"messages\":[{\"content\":" + content +
                     ",\"role\":\"user\"}],\"model\":\"m\",\"stream\":true,"
                     "\"stream_options\":{\"include_usage\":true}}");
    }

    void eventSplitter_data() {
        QTest::addColumn<QByteArrayList>("feeds");
        QTest::addColumn<QList<Event>>("events");
        // The first member of an Event is its type, empty for an ordinary event, and the second is
        // its data.
        QTest::newRow("one") << QByteArrayList{"data: {\"a\":1}\n\n"}
                             << QList<Event>{{{}, "{\"a\":1}"}};
        QTest::newRow("two in one piece")
            << QByteArrayList{"data: a\n\ndata: b\n\n"} << QList<Event>{{{}, "a"}, {{}, "b"}};
        // The four feeds make up one line, data: {"x":2}, and the blank line after it. The event
        // is complete only with the last feed, so the splitter has to keep an unfinished line
        // between calls.
        QTest::newRow("split inside the field name and the value")
            << QByteArrayList{"da", "ta: {\"x\"", ":2}\n", "\n"} << QList<Event>{{{}, "{\"x\":2}"}};
        // The feeds cut the first two CR LF pairs between CR and LF. Joined, they are two ordinary
        // events with CR LF line ends.
        QTest::newRow("CR LF, and CR LF split")
            << QByteArrayList{"data: a\r", "\n\r", "\ndata: b\r\n\r\n"}
            << QList<Event>{{{}, "a"}, {{}, "b"}};
        QTest::newRow("CR alone") << QByteArrayList{"data: a\r\rdata: b\r\r"}
                                  << QList<Event>{{{}, "a"}, {{}, "b"}};
        // A comment between a data line and its blank line neither ends the event nor adds to it.
        // The blank line after ": ping" yields nothing, as no data came before it.
        QTest::newRow("comments and keep-alives ignored")
            << QByteArrayList{": ping\n\n", ":\n", "data: a\n", ": inside\n", "\n"}
            << QList<Event>{{{}, "a"}};
        // The values are joined with a line feed. The third line is the bare field name, which
        // counts as an empty value, so the result ends in a line feed: "one", "two" and an empty
        // line.
        QTest::newRow("several data lines joined")
            << QByteArrayList{"data: one\ndata: two\ndata\n\n"} << QList<Event>{{{}, "one\ntwo\n"}};
        QTest::newRow("no space after the colon; only one dropped")
            << QByteArrayList{"data:a\n\ndata:  b\n\n"} << QList<Event>{{{}, "a"}, {{}, " b"}};
        // The type belongs to one event only: the second event comes out without a type although
        // the first one was an error.
        QTest::newRow("event type, other fields ignored")
            << QByteArrayList{"id: 3\nretry: 10\nevent: error\ndata: {}\n\ndata: x\n\n"}
            << QList<Event>{{"error", "{}"}, {{}, "x"}};
        // The field name `error` takes the place of both `event` and `data`: its value becomes the
        // data of an event of type "error". parseChatEvent needs that type to see that the object
        // is an error.
        QTest::newRow("llama.cpp's error field")
            << QByteArrayList{"error: {\"code\":400,\"message\":\"too long\"}\n\ndata: [DONE]\n\n"}
            << QList<Event>{{"error", "{\"code\":400,\"message\":\"too long\"}"}, {{}, "[DONE]"}};
        // The type "ping" is dropped together with its event and must not pass to the next one,
        // which is expected without a type. Further blank lines yield nothing.
        QTest::newRow("an event without data is dropped")
            << QByteArrayList{"event: ping\n\n\n\ndata: a\n\n"} << QList<Event>{{{}, "a"}};
        // What counts is that a data field was there, not that it had a value. This is the
        // difference from the row above.
        QTest::newRow("empty data is an event")
            << QByteArrayList{"data:\n\n"} << QList<Event>{{{}, ""}};
        // The last line has not even a line end, so it comes out of finish() and not of feed(). A
        // server that closes right after [DONE] is still understood.
        QTest::newRow("the last event without a blank line")
            << QByteArrayList{"data: a\n\ndata: [DONE]"} << QList<Event>{{{}, "a"}, {{}, "[DONE]"}};
    }
    void eventSplitter() {
        QFETCH(QByteArrayList, feeds);
        QFETCH(QList<Event>, events);
        OpenAIWire::EventSplitter s;
        QList<Event> got;
        for (const QByteArray &f : feeds)
            got += s.feed(f);
        got += s.finish();
        QCOMPARE(got, events);
        // Byte by byte gives the same.
        OpenAIWire::EventSplitter bytes;
        QList<Event> one;
        const QByteArray all = feeds.join();
        // The view points at the loop variable, which changes on the next turn. The splitter
        // therefore has to copy what it keeps.
        for (char c : all)
            one += bytes.feed(QByteArrayView(&c, 1));
        one += bytes.finish();
        QCOMPARE(one, events);
        QVERIFY(!s.overflowed());
    }

    void eventSplitterLimit_data() {
        QTest::addColumn<QByteArray>("input");
        // The number of events that must still come out before the limit is reached, here the
        // single "a".
        QTest::addColumn<int>("before");
        // The second line is 46 bytes long, 6 for "data: " and 40 for the value, against a limit
        // of 32.
        QTest::newRow("a long line")
            << QByteArray("data: a\n\ndata: " + QByteArray(40, 'x') + "\n\ndata: b\n\n") << 1;
        // Each line has 14 bytes and fits, but five values of 8 bytes make 40 for one event. The
        // limit has to cover the gathered data as well as a single line.
        QTest::newRow("many short data lines")
            << QByteArray("data: a\n\n" + QByteArray("data: xxxxxxxx\n").repeated(5) +
                          "\ndata: b\n\n")
            << 1;
    }
    void eventSplitterLimit() {
        QFETCH(QByteArray, input);
        QFETCH(int, before);
        OpenAIWire::EventSplitter s(32);
        const QList<Event> got = s.feed(input);
        // Event b comes in the same feed after the oversized one and must not be returned.
        QCOMPARE(got.size(), before);
        QVERIFY(s.overflowed());
        // An overflow is final. Even a short, complete event is refused afterwards, so a reader
        // cannot carry on after a gap in the stream.
        QVERIFY(s.feed("data: c\n\n").isEmpty());
        QVERIFY(s.finish().isEmpty());
    }

    void parseChatEvent_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("type");
        // Names one of three outcomes: "record" for a ChatEvent, "error" for a reported failure,
        // and "skip" for no result at all, in which case the last two columns are not looked at.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<ChatEvent>("event");
        QTest::addColumn<QString>("error");
        // The order is content, reasoning, number of completion tokens, done. A count left out
        // stays unset, which is not the same as 0.
        const auto rec = [](QString c, QString r, std::optional<qint64> n = {}, bool done = false) {
            return ChatEvent{std::move(c), std::move(r), n, done};
        };
        // The end marker is not JSON, so it has to be recognised before the data is parsed.
        // Otherwise it would be skipped like "hello" below.
        QTest::newRow("done") << QByteArray("[DONE]") << QByteArray() << "record"
                              << rec({}, {}, {}, true) << QString();
        QTest::newRow("done with spaces") << QByteArray(" [DONE] ") << QByteArray() << "record"
                                          << rec({}, {}, {}, true) << QString();
        QTest::newRow("not json") << QByteArray("hello") << QByteArray() << "skip" << ChatEvent{}
                                  << QString();
        QTest::newRow("array") << QByteArray("[1]") << QByteArray() << "skip" << ChatEvent{}
                               << QString();
        // Opening chunks often carry a role and null content. Null reads as no text, and the
        // result is an empty record, not a skipped event.
        QTest::newRow("role only")
            << QByteArray(
                   R"({"choices":[{"index":0,"delta":{"role":"assistant","content":null}}]})")
            << QByteArray() << "record" << ChatEvent{} << QString();
        QTest::newRow("content") << QByteArray(R"({"choices":[{"delta":{"content":"Hel"}}]})")
                                 << QByteArray() << "record" << rec("Hel", {}) << QString();
        QTest::newRow("reasoning_content")
            << QByteArray(R"({"choices":[{"delta":{"reasoning_content":"hmm","content":""}}]})")
            << QByteArray() << "record" << rec({}, "hmm") << QString();
        QTest::newRow("reasoning") << QByteArray(R"({"choices":[{"delta":{"reasoning":"so"}}]})")
                                   << QByteArray() << "record" << rec({}, "so") << QString();
        // The count is completion_tokens, 42, and neither the prompt's 9 nor the total of 51. The
        // empty list of choices must not keep the usage from being read.
        QTest::newRow("usage without choices")
            << QByteArray(
                   R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":42,"total_tokens":51}})")
            << QByteArray() << "record" << rec({}, {}, 42) << QString();
        // A null usage leaves the count unset. Read as 0, it would replace the number of pieces
        // counted so far.
        QTest::newRow("usage null")
            << QByteArray(R"({"choices":[{"delta":{"content":"a"}}],"usage":null})") << QByteArray()
            << "record" << rec("a", {}) << QString();
        // A finish reason does not set done. With include_usage the usage comes in a later chunk,
        // so stopping here would lose the token count.
        QTest::newRow("finish reason")
            << QByteArray(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})") << QByteArray()
            << "record" << ChatEvent{} << QString();
        QTest::newRow("error event")
            << QByteArray(
                   R"({"error":{"message":"the request exceeds the available context size","type":"invalid_request_error"}})")
            << QByteArray() << "error" << ChatEvent{}
            << "the request exceeds the available context size";
        QTest::newRow("error as a string")
            << QByteArray(R"({"error":"overloaded"})") << QByteArray() << "error" << ChatEvent{}
            << "overloaded";
        QTest::newRow("older vllm error")
            << QByteArray(R"({"object":"error","message":"bad","code":400})") << QByteArray()
            << "error" << ChatEvent{} << "bad";
        // Nothing in this object marks it as an error: it has no `error` key and no
        // "object":"error". The event type passed along with it decides.
        QTest::newRow("llama.cpp's error field")
            << QByteArray(R"({"code":400,"message":"too long","type":"invalid_request_error"})")
            << QByteArray("error") << "error" << ChatEvent{} << "too long";
        // An error without text is still an error and gets a fixed sentence, so the stream does
        // not go on as if nothing had happened.
        QTest::newRow("error without text")
            << QByteArray(R"({"error":{}})") << QByteArray() << "error" << ChatEvent{}
            << "The server reported an error.";
    }
    void parseChatEvent() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, type);
        QFETCH(QString, kind);
        QFETCH(ChatEvent, event);
        QFETCH(QString, error);
        const auto r = OpenAIWire::parseChatEvent(data, type);
        if (kind == "skip") {
            QVERIFY(!r.has_value());
            return;
        }
        QVERIFY(r.has_value());
        if (kind == "record") {
            // `r` is optional, *r is the record or the error, and **r is the ChatEvent itself.
            QVERIFY2(r->has_value(), qPrintable(errorTextOf(*r)));
            QCOMPARE(**r, event);
        } else {
            QVERIFY(!r->has_value());
            QCOMPARE(r->error(), Error(OllamaError::api(error)));
        }
    }

    void thinkSplitter_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("thinking");
        QTest::newRow("plain") << QStringList{"Hel", "lo"} << "Hello"
                               << "";
        // The line end after the opening tag and the white space after the closing tag are
        // dropped. The line end before the closing tag stays, so the thinking is "Let me see."
        // with its line feed.
        QTest::newRow("whole block")
            << QStringList{"<think>\nLet me see.\n</think>\n\nHello"} << "Hello"
            << "Let me see.\n";
        // Joined, the pieces read <think>Let me</think>, a line end and Hi. Both tags are cut in
        // several places, and so the line end to be dropped comes in a piece of its own.
        QTest::newRow("tags in pieces")
            << QStringList{"<", "thi", "nk>", "Let ", "me</", "thi", "nk", ">", "\n", "Hi"} << "Hi"
            << "Let me";
        QTest::newRow("leading white space before the tag")
            << QStringList{"\n ", " <think>a</think>b"} << "b"
            << "a";
        // Once the reply has begun with other text, tags are ordinary content. An answer that
        // talks about these tags must arrive whole.
        QTest::newRow("a tag later in the reply is text")
            << QStringList{"Use <think> tags", ": <think>x</think>"}
            << "Use <think> tags: <think>x</think>"
            << "";
        QTest::newRow("a lone closing tag is text") << QStringList{"a</think>b"} << "a</think>b"
                                                    << "";
        // When the stream ends inside the reasoning, the held "</th" can no longer become a
        // closing tag, and finish() hands it out as thinking.
        QTest::newRow("unfinished reasoning") << QStringList{"<think>still thin", "king</th"} << ""
                                              << "still thinking</th";
        // "<thi" is held back as a possible tag. The following "s" rules that out, and the held
        // characters must come out in front of the new ones.
        QTest::newRow("an opening that is not one")
            << QStringList{"<thi", "s is html>"} << "<this is html>"
            << "";
        QTest::newRow("only a partial opening") << QStringList{"<thin"} << "<thin"
                                                << "";
        // White space at the start is held, since a tag may follow it. With no tag by the end it
        // is returned as content, unlike in the row with a tag, where it is dropped.
        QTest::newRow("white space only") << QStringList{"  ", "\n"} << "  \n"
                                          << "";
        // "</thin" could still become the closing tag until the "g" arrives. The text then belongs
        // to the thinking, and the real tag ends it later.
        QTest::newRow("almost a closing tag inside")
            << QStringList{"<think>a</thin", "g b</think>c"} << "c"
            << "a</thing b";
        QTest::newRow("empty reasoning") << QStringList{"<think></think>", "Answer"} << "Answer"
                                         << "";
    }
    void thinkSplitter() {
        QFETCH(QStringList, pieces);
        QFETCH(QString, content);
        QFETCH(QString, thinking);
        const auto run = [](const QStringList &feeds) {
            OpenAIWire::ThinkSplitter s;
            OpenAIWire::ThinkSplitter::Parts total;
            for (const QString &f : feeds) {
                const auto p = s.feed(f);
                total.content += p.content;
                total.thinking += p.thinking;
            }
            // finish() has to be called and its parts added, because held text comes out only
            // there. The row "<thin" would otherwise end up empty.
            const auto p = s.finish();
            total.content += p.content;
            total.thinking += p.thinking;
            return total;
        };
        const OpenAIWire::ThinkSplitter::Parts whole = run(pieces);
        QCOMPARE(whole.content, content);
        QCOMPARE(whole.thinking, thinking);
        // Character by character gives the same.
        QStringList chars;
        // One character at a time cuts every tag at each possible place, so the result must not
        // depend on how a server groups its text.
        for (QChar c : pieces.join(QString()))
            chars << QString(c);
        const OpenAIWire::ThinkSplitter::Parts single = run(chars);
        QCOMPARE(single.content, content);
        QCOMPARE(single.thinking, thinking);
    }

    void thinkSplitterHoldsOnlyWhatMayBeATag() {
        OpenAIWire::ThinkSplitter s;
        // "abc" is shown at once, and only "</" waits because it may begin the closing tag.
        // Holding more than that would make the visible reasoning lag behind the stream.
        QCOMPARE(s.feed(u"<think>abc</"), (OpenAIWire::ThinkSplitter::Parts{{}, "abc"}));
        // The "x" settles that no tag is coming, so the held "</" is released together with it.
        QCOMPARE(s.feed(u"x"), (OpenAIWire::ThinkSplitter::Parts{{}, "</x"}));
        QCOMPARE(s.feed(u"</think>Hi"), (OpenAIWire::ThinkSplitter::Parts{"Hi", {}}));
        // White space is dropped only between the closing tag and the first text of the answer.
        // After "Hi" the space before "there" has to stay.
        QCOMPARE(s.feed(u" there"), (OpenAIWire::ThinkSplitter::Parts{" there", {}}));
    }

    void speedTally_data() {
        QTest::addColumn<QList<qint64>>("pieces");
        QTest::addColumn<std::optional<qint64>>("usage");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("duration");
        using Opt = std::optional<qint64>;
        QTest::newRow("nothing") << QList<qint64>{} << Opt() << qint64(0) << qint64(0);
        // First and last piece are the same, so there is no span to measure and the duration is 0.
        // A speed worked out from it has to allow for that.
        QTest::newRow("one piece") << QList<qint64>{500} << Opt() << qint64(1) << qint64(0);
        // The duration runs from the first piece to the last, 1100 - 100 = 1000. Time before the
        // first piece does not count.
        QTest::newRow("pieces counted")
            << QList<qint64>{100, 250, 1100} << Opt() << qint64(3) << qint64(1000);
        // The server's 42 replaces the 3 pieces counted, since a piece may hold several tokens.
        // The duration is still taken from the pieces.
        QTest::newRow("usage wins")
            << QList<qint64>{100, 250, 1100} << Opt(42) << qint64(42) << qint64(1000);
    }
    void speedTally() {
        QFETCH(QList<qint64>, pieces);
        QFETCH(std::optional<qint64>, usage);
        QFETCH(qint64, count);
        QFETCH(qint64, duration);
        OpenAIWire::SpeedTally t;
        for (qint64 at : pieces)
            t.piece(at);
        if (usage)
            t.usage(*usage);
        QCOMPARE(t.evalCount(), count);
        QCOMPARE(t.evalDuration(), duration);
    }

    // ---- against the scripted server -----------------------------------------------------

    void modelsUnderTheBasePath_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("default /v1") << QString() << QByteArray("/v1/models");
        // The base already ends in /v1/, so it must gain neither a second /v1 nor a doubled slash.
        QTest::newRow("LiteLLM behind a path")
            << "/litellm/v1/" << QByteArray("/litellm/v1/models");
    }
    void modelsUnderTheBasePath() {
        QFETCH(QString, base);
        QFETCH(QByteArray, path);
        FakeHttpServer server;
        server.route(
            "GET", path,
            FakeHttpServer::json(200, R"({"object":"list","data":[{"id":"a"},{"id":"b"}]})"));
        // The outer optional is empty until the call has finished. The Result inside it then holds
        // the list or the error.
        std::optional<Result<QList<InstalledModel>>> r;
        auto t = storeInto(
            OpenAIClient(endpointOf(server, base).withBearerToken("sk-test-1")).models(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY2(r->has_value(), qPrintable(errorTextOf(*r)));
        QCOMPARE(**r, (QList<InstalledModel>{{.name = "a"}, {.name = "b"}}));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].method, QByteArray("GET"));
        // The endpoint is given the bare key, and the client adds the word Bearer. The recorded
        // headers are looked up by lower-case names.
        QCOMPARE(server.requests()[0].headers.value("authorization"),
                 QByteArray("Bearer sk-test-1"));
    }

    void modelsErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Error>("error");
        // A refused login becomes a TransportError with Qt's own code and the server's text. The
        // code is what sets it apart from the plain API error of the 500 row.
        QTest::newRow("401") << 401
                             << QByteArray(R"({"error":{"message":"Invalid API Key","code":401}})")
                             << Error(TransportError{QNetworkReply::AuthenticationRequiredError,
                                                     "Invalid API Key"});
        // With no body there is no text to quote, so the message is made from the status number.
        // The kind of error stays that of a refusal.
        QTest::newRow("403 without a body")
            << 403 << QByteArray()
            << Error(TransportError{QNetworkReply::ContentAccessDenied,
                                    "The engine answered with error 403."});
        QTest::newRow("500 with text") << 500 << QByteArray(R"({"error":{"message":"boom"}})")
                                       << Error(OllamaError::api("boom"));
    }
    void modelsErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Error, error);
        FakeHttpServer server;
        server.route("GET", "/v1/models", FakeHttpServer::json(status, body));
        std::optional<Result<QList<InstalledModel>>> r;
        auto t = storeInto(OpenAIClient(endpointOf(server)).models(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(!r->has_value());
        QCOMPARE(r->error(), error);
    }

    void chatBodyOnTheWire() {
        FakeHttpServer server;
        server.route("POST", "/v1/chat/completions", eventStream({"data: [DONE]\n\n"}));
        // num_ctx, false and the final 0 are values that must not reach an OpenAI-style server, so
        // they are set on purpose.
        const ChatRequest request{"m",
                                  {{"system", "Be brief."}, {"user", "hi"}},
                                  QJsonObject{{"temperature", 0.2}, {"num_ctx", 4096}},
                                  false,
                                  QJsonValue(qint64(0))};
        Collected<ChatChunk> got;
        auto t =
            collect(OpenAIClient(endpointOf(server).withBearerToken("k-9")).chat(request), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Request &req = server.requests()[0];
        QCOMPARE(req.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(req.headers.value("authorization"), QByteArray("Bearer k-9"));
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
        // The shape of the body is checked in chatBody. This line shows that the client sends just
        // that body.
        QCOMPARE(obj(req.body), OpenAIWire::chatBody(request));
        QVERIFY(!obj(req.body).contains("options"));
        QCOMPARE(got.items.size(), 1);
        // No text came, so the only item is the done chunk, with a count of 0 and a duration of 0.
        QCOMPARE(*got.items[0], (ChatChunk{{}, {}, true, 0, 0}));
    }

    void streamInPieces() {
        FakeHttpServer server;
        // Six events and a comment, of which only three carry text. The opening chunk has empty
        // content and the closing one an empty delta.
        const QByteArray all =
            delta(R"("role":"assistant","content":"")") + delta(R"("content":"Hel")") +
            ": keep-alive\n\n" + delta(R"("content":"lo")") + delta(R"("content":", you")") +
            sse(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})") + "data: [DONE]\n\n";
        // Cut at awkward places: inside a field name, a JSON string and a blank line.
        QList<QByteArray> pieces;
        // The step takes no account of events, and mid() shortens the last piece to what is left.
        for (qsizetype at = 0; at < all.size(); at += 7)
            pieces << all.mid(at, 7);
        server.route("POST", "/v1/chat/completions", eventStream(pieces, 2));
        Collected<ChatChunk> got;
        auto t = collect(OpenAIClient(endpointOf(server)).chat({"m", {{"user", "hi"}}, {}, {}, {}}),
                         &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QStringList contents;
        for (const auto &item : got.items) {
            QVERIFY2(item.has_value(), qPrintable(errorTextOf(item)));
            if (!item->done)
                contents << item->content;
        }
        // Chunks follow the events and not the network pieces: one for each delta with text, none
        // for the empty ones or the comment.
        QCOMPARE(contents, (QStringList{"Hel", "lo", ", you"}));
        const ChatChunk last = got.items.last().value();
        QVERIFY(last.done);
        QCOMPARE(last.evalCount, qint64(3)); // no usage: the pieces
        // The duration comes from a real clock, so only its sign can be checked.
        QVERIFY(last.evalDuration >= 0);
    }

    void reasoningAndUsage_data() {
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("thinking");
        QTest::addColumn<qint64>("count");
        // Three pieces with text arrive, but the usage says 17, and that is what the done chunk
        // must report.
        QTest::newRow("vLLM and llama.cpp: reasoning_content, usage")
            << QList<QByteArray>{delta(R"("reasoning_content":"Let ")"),
                                 delta(R"("reasoning_content":"me see")"),
                                 delta(R"("content":"Four.")"),
                                 sse(R"({"choices":[],"usage":{"completion_tokens":17}})"),
                                 "data: [DONE]\n\n"}
            << "Four."
            << "Let me see" << qint64(17);
        // One piece of reasoning and one of content make 2, so reasoning counts towards the speed
        // as well.
        QTest::newRow("reasoning")
            << QList<QByteArray>{delta(R"("reasoning":"hm")"), delta(R"("content":"ok")"),
                                 "data: [DONE]\n\n"}
            << "ok"
            << "hm" << qint64(2);
        // The count is 4 although "<thi" on its own gives no text to show. Pieces are counted as
        // they arrive, before the tags are split off.
        QTest::newRow("think tags in the content, split")
            << QList<QByteArray>{delta(R"("content":"<thi")"), delta(R"("content":"nk>why")"),
                                 delta(R"("content":" not</thi")"),
                                 delta(R"("content":"nk>\n\nBecause.")"), "data: [DONE]\n\n"}
            << "Because."
            << "why not" << qint64(4);
        // The end of the body counts as the end of the answer, so a done chunk still comes. "<b"
        // is plain text, since the reply had already begun with "a".
        QTest::newRow("a body that ends without [DONE]")
            << QList<QByteArray>{delta(R"("content":"a")"), delta(R"("content":"<b")")} << "a<b"
            << "" << qint64(2);
    }
    void reasoningAndUsage() {
        QFETCH(QList<QByteArray>, events);
        QFETCH(QString, content);
        QFETCH(QString, thinking);
        QFETCH(qint64, count);
        FakeHttpServer server;
        server.route("POST", "/v1/chat/completions", eventStream(events, 3));
        Collected<ChatChunk> got;
        auto t = collect(OpenAIClient(endpointOf(server)).chat({"m", {{"user", "q"}}, {}, {}, {}}),
                         &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        for (const auto &item : got.items)
            QVERIFY2(item.has_value(), qPrintable(errorTextOf(item)));
        const Totals totals = totalsOf(got);
        QCOMPARE(totals.content, content);
        QCOMPARE(totals.thinking, thinking);
        QVERIFY(totals.last.done);
        QCOMPARE(totals.last.evalCount, count);
        // Done may be set on the last item only, because a reader may stop at the first done
        // chunk.
        for (qsizetype i = 0; i + 1 < got.items.size(); ++i)
            QVERIFY(!got.items[i]->done);
    }

    void errorEventEndsTheStream_data() {
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("data with an error object")
            << QByteArray(sse(R"({"error":{"message":"context too long","type":"server_error"}})"));
        QTest::newRow("llama.cpp's error field")
            << QByteArray("error: {\"code\":400,\"message\":\"context too long\"}\n\n");
    }
    void errorEventEndsTheStream() {
        QFETCH(QByteArray, error);
        FakeHttpServer server;
        // The server goes on after the error with more text and a [DONE]. Both must be ignored, or
        // a failed answer would look like a finished one.
        server.route("POST", "/v1/chat/completions",
                     eventStream({delta(R"("content":"Par")"), error, delta(R"("content":"late")"),
                                  "data: [DONE]\n\n"},
                                 3));
        Collected<ChatChunk> got;
        auto t = collect(OpenAIClient(endpointOf(server)).chat({"m", {{"user", "q"}}, {}, {}, {}}),
                         &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        // The text that came before the error is kept, and the error is the last item, with no
        // done chunk after it.
        QCOMPARE(got.items.size(), 2);
        QCOMPARE(got.items[0]->content, QStringLiteral("Par"));
        QVERIFY(!got.items[1].has_value());
        QCOMPARE(got.items[1].error(), Error(OllamaError::api("context too long")));
        const EngineEndpoint endpoint = endpointOf(server);
        QCOMPARE(Friendly::serverMessage(got.items[1].error(), endpoint),
                 QStringLiteral("context too long"));
    }

    void httpErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The same status needs two sentences: with a key the key was refused, and without one it
        // is missing.
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<Error>("error");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("401 with a key")
            << 401
            << QByteArray(
                   R"({"error":{"message":"Invalid API Key","type":"authentication_error"}})")
            << true
            << Error(TransportError{QNetworkReply::AuthenticationRequiredError, "Invalid API Key"})
            << "127.0.0.1 refused the API key.";
        QTest::newRow("401 without a key")
            << 401 << QByteArray(R"({"error":"Unauthorized"})") << false
            << Error(TransportError{QNetworkReply::AuthenticationRequiredError, "Unauthorized"})
            << "127.0.0.1 asks for an API key.";
        // The status is 404, but the server explains itself, so its text becomes an API error and
        // is shown unchanged.
        QTest::newRow("404 model")
            << 404 << QByteArray(R"({"object":"error","message":"The model `x` does not exist."})")
            << false << Error(OllamaError::api("The model `x` does not exist."))
            << "The model `x` does not exist.";
        // The HTML is not quoted. The user sees a sentence with the status number instead.
        QTest::newRow("502 html from a proxy")
            << 502 << QByteArray("<html>Bad Gateway</html>") << true
            << Error(OllamaError::api("The engine answered with error 502."))
            << "The engine answered with error 502.";
    }
    void httpErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, withKey);
        QFETCH(Error, error);
        QFETCH(QString, sentence);
        FakeHttpServer server;
        server.route("POST", "/v1/chat/completions", FakeHttpServer::json(status, body));
        EngineEndpoint endpoint = endpointOf(server);
        // The endpoint with the key is assigned back, because the same endpoint is later given to
        // serverMessage, which chooses its sentence by whether a key is set.
        if (withKey)
            endpoint = endpoint.withBearerToken("sk-secret-42");
        Collected<ChatChunk> got;
        auto t = collect(OpenAIClient(endpoint).chat({"x", {{"user", "q"}}, {}, {}, {}}), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 1);
        QVERIFY(!got.items[0].has_value());
        QCOMPARE(got.items[0].error(), error);
        QCOMPARE(Friendly::serverMessage(got.items[0].error(), endpoint), sentence);
    }

    // A server that ignores "stream" answers with one JSON object; a login page is no answer.
    void answerThatIsNotStreamed_data() {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("thinking");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("error");
        // Reasoning comes from two places and is joined in this order: "a " from
        // reasoning_content, then "hm" from the think tags, giving "a hm". The tags must be split
        // off here just as in a stream.
        QTest::newRow("whole completion")
            << FakeHttpServer::json(
                   200,
                   R"({"object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"<think>hm</think>Four.","reasoning_content":"a "}}],"usage":{"completion_tokens":9}})")
            << "Four."
            << "a hm" << qint64(9) << QString();
        // The status is 200, so the failure can be seen only in the body.
        QTest::newRow("whole error")
            << FakeHttpServer::json(200, R"({"error":{"message":"no such model"}})") << QString()
            << QString() << qint64(0) << "no such model";
        FakeHttpServer::Response page;
        page.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
        page.body = "<html>Sign in</html>";
        // A page of HTML with a successful status must end in an error. Otherwise it would pass
        // for an empty answer.
        QTest::newRow("html") << page << QString() << QString() << qint64(0) << "<badResponse>";
    }
    void answerThatIsNotStreamed() {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, content);
        QFETCH(QString, thinking);
        QFETCH(qint64, count);
        QFETCH(QString, error);
        FakeHttpServer server;
        server.route("POST", "/v1/chat/completions", response);
        Collected<ChatChunk> got;
        auto t = collect(OpenAIClient(endpointOf(server)).chat({"m", {{"user", "q"}}, {}, {}, {}}),
                         &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QVERIFY(!got.items.isEmpty());
        // An empty `error` column marks a row that must succeed. In the other rows the error is
        // the only item, with no chunk before or after it.
        if (!error.isEmpty()) {
            QCOMPARE(got.items.size(), 1);
            QCOMPARE(errorTextOf(got.items[0]), error);
            return;
        }
        const Totals totals = totalsOf(got);
        QCOMPARE(totals.content, content);
        QCOMPARE(totals.thinking, thinking);
        QVERIFY(totals.last.done);
        QCOMPARE(totals.last.evalCount, count);
    }

    void droppedMidStream() {
        FakeHttpServer server;
        // The connection breaks after the first piece. Unlike a body that ends without [DONE],
        // this must not count as a finished answer.
        server.route("POST", "/v1/chat/completions",
                     eventStream({delta(R"("content":"a")")}, 5, FakeHttpServer::End::drop));
        Collected<ChatChunk> got;
        auto t = collect(OpenAIClient(endpointOf(server)).chat({"m", {{"user", "q"}}, {}, {}, {}}),
                         &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 2);
        QCOMPARE(got.items[0]->content, QStringLiteral("a"));
        QVERIFY(!got.items[1].has_value());
        QVERIFY2(std::holds_alternative<TransportError>(got.items[1].error()),
                 qPrintable(errorText(got.items[1].error())));
        // A broken connection must not look like a cancellation, which the user asks for and which
        // needs no error message.
        QVERIFY(!isCancellation(got.items[1].error()));
    }

    void cancelMidStream() {
        FakeHttpServer server;
        FakeHttpServer::Response r = eventStream(
            {delta(R"("content":"a")"), delta(R"("content":"b")")}, 0, FakeHttpServer::End::hold);
        // Two minutes is far beyond kWait, so "b" cannot arrive during the test and only the
        // cancellation can end the stream.
        r.pieces[1].delayMs = 120000;
        server.route("POST", "/v1/chat/completions", r);
        CancelToken token;
        Collected<ChatChunk> got;
        auto t = collect(
            OpenAIClient(endpointOf(server)).chat({"m", {{"user", "q"}}, {}, {}, {}}, token), &got);
        // Waiting for the first item makes sure that the request is really under way. A
        // cancellation before that would test another path.
        QTRY_COMPARE_WITH_TIMEOUT(got.items.size(), 1, kWait);
        token.cancel();
        // The server has to see the connection close. Ending only the local stream would leave the
        // engine writing an answer that nobody reads.
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 2);
        // A cancelled stream also ends with an item, an error of its own kind, after the text that
        // had already come.
        QVERIFY(isCancellation(got.items[1].error()));
    }

    void eventTooLong() {
        // The first event's data line is 88 bytes long and fits into 120. The second has 200
        // letters in place of one, so 287 bytes.
        OllamaClient::setInputLimitsForTesting({.line = 120, .answer = 1024});
        // The limits are shared by the whole process. The guard puts the defaults back even when a
        // QCOMPARE fails and returns early, so later tests are not affected.
        const auto restore = qScopeGuard([] { OllamaClient::setInputLimitsForTesting({}); });
        FakeHttpServer server;
        // The server keeps the connection open after the last piece, so the stream has to be ended
        // by the limit and not by the end of the body.
        server.route(
            "POST", "/v1/chat/completions",
            eventStream({delta(R"("content":"a")"),
                         delta("\"content\":\"" + QByteArray(200, 'x') + "\""), "data: [DONE]\n\n"},
                        0, FakeHttpServer::End::hold));
        Collected<ChatChunk> got;
        auto t = collect(OpenAIClient(endpointOf(server)).chat({"m", {{"user", "q"}}, {}, {}, {}}),
                         &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 2);
        QCOMPARE(got.items[0]->content, QStringLiteral("a"));
        // The message is fixed and quotes nothing from the oversized event.
        QCOMPARE(got.items[1].error(),
                 Error(SimpleError{"The engine sent a reply that is too large to read."}));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it. Without that the meta-object would be missing and the program would not link.
VANTREL_TEST_MAIN(TestOpenAI)
#include "tst_openai.moc"
