/*
 * Exercises an HTTP client for the Ollama engine, from single wire lines up to the sentences a
 * user reads. Parser slots hand bytes straight to the Wire functions, while exchange and stream
 * slots script an answer on a FakeHttpServer, start a real request to its port and spin the event
 * loop until a coroutine has stored the outcome in a local. The last slots map errors to text
 * through Friendly. A slot ending in _data fills the table that QtTest then runs its namesake
 * against, row by row. Within a test the route is set before the request starts, and locals
 * written by a coroutine must stay alive until it is done.
 */
#include "FakeHttpServer.h"
#include "TestEnv.h"

#include "client/Friendly.h"
#include "client/OllamaClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxyFactory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <qcoro/qcorotask.h>

#include <optional>

// Table columns travel through QVariant, so the record types used in them must be known to the
// meta-type system. The macro specialises a Qt template and therefore has to stay at global scope,
// outside the unnamed namespace below.
Q_DECLARE_METATYPE(InstalledModel)
Q_DECLARE_METATYPE(LoadedModel)
Q_DECLARE_METATYPE(ModelDetails)
Q_DECLARE_METATYPE(PullProgress)
Q_DECLARE_METATYPE(ChatChunk)
Q_DECLARE_METATYPE(Error)

namespace {

// Upper bound in milliseconds for one wait. The QTRY macros return as soon as their condition
// holds, so a passing run does not spend it. It has to stay above the client's own time-out for a
// version request, which versionTimesOut waits for, and far below the 120000 ms delays that stand
// for data which must not be waited for.
constexpr int kWait = 10000;

// Runs a task to its end; the caller waits with QTRY_* on *out.
template<typename T> QCoro::Task<> storeInto(QCoro::Task<T> task, std::optional<T> *out) {
    *out = co_await std::move(task);
}

// What collect has gathered so far. A test may read it while the stream is still running, as
// cancelMidStream does, because the coroutine and the test share one thread and take turns in the
// event loop.
template<typename R> struct Collected {
    // Records and errors in the order they came out of the stream; an error is stored as an item
    // like a record, so counts in the tests include it.
    QList<Result<R>> items;
    // Turns true once the stream object has been destroyed, not merely when its last item was
    // seen.
    bool done = false;
};

// Iterates a stream, optionally leaving the loop after `stopAfter` items.
template<typename R>
QCoro::Task<> collect(QCoro::AsyncGenerator<Result<R>> stream, Collected<R> *out,
                      int stopAfter = -1) {
    {
        // The stream lives in this block only, so leaving the loop drops it at once (the
        // task's own frame outlives its end). Spelled out: g++ 12 cannot deduce
        // QCORO_FOREACH's iterator inside a template.
        auto s = std::move(stream);
        // Awaited because the generator must first run to an item or to its end. A stream that
        // yields nothing gives end() here, and the loop body is never entered.
        auto it = co_await s.begin();
        while (it != s.end()) {
            out->items.append(*it);
            // Tested after the append, so with stopAfter 1 the first item is kept and the loop
            // leaves without asking for a second; 0 behaves the same. The default of -1 switches
            // the test off and reads to the end.
            if (stopAfter >= 0 && out->items.size() >= stopAfter)
                break;
            // Resumes the generator and suspends this coroutine until the next item or the end is
            // there, which leaves the event loop free to run the test meanwhile.
            co_await ++it;
        }
    }
    // Must stay outside the block above: tests that see done and then look for a closed connection
    // rely on the stream having been dropped already.
    out->done = true;
}

// Checks one parsed stream line against its row: "skip" (nothing), "record" or "error".
template<typename R>
void checkParsedLine(const std::optional<Result<R>> &r, const QString &kind, const R &record,
                     const QString &error) {
    // QVERIFY and QCOMPARE return from the function they stand in, here this helper and not the
    // test slot. That is enough as long as callers make this call their last statement.
    if (kind == "skip") {
        QVERIFY(!r.has_value());
        return;
    }
    QVERIFY(r.has_value());
    // Two levels are unwrapped here: the optional tells whether the line produced anything, and
    // the Result inside it tells a record from an error. A kind that is neither "skip" nor
    // "record" is checked as an error.
    if (kind == "record") {
        QVERIFY(r->has_value());
        QCOMPARE(**r, record);
    } else {
        QVERIFY(!r->has_value());
        QCOMPARE(r->error(), Error(OllamaError::api(error)));
    }
}

// Text that is not a JSON object gives an empty object instead of a failure, so a broken body
// shows up later as missing members.
QJsonObject obj(const QByteArray &json) {
    return QJsonDocument::fromJson(json).object();
}

QJsonObject bodyOf(const FakeHttpServer::Request &r) {
    return obj(r.body);
}

// Flattens an Error to one string for comparisons and failure messages. The marks in angle
// brackets keep an unreadable answer or a transport failure from looking like text sent by the
// engine.
QString errorText(const Error &e) {
    if (const auto *o = std::get_if<OllamaError>(&e))
        return o->kind == OllamaError::Kind::api ? o->message : QStringLiteral("<badResponse>");
    if (const auto *t = std::get_if<TransportError>(&e))
        return QStringLiteral("<transport %1: %2>").arg(int(t->code)).arg(t->description);
    // The two branches above have dealt with the other alternatives; std::get would throw if the
    // variant held something else than SimpleError here.
    return std::get<SimpleError>(e).message;
}

// Gives QVERIFY2 something to print. Its message argument may be evaluated even when the check
// passes, and a result holding a value has no error to read, hence the placeholder.
template<typename T> Error errorOf(const Result<T> &r) {
    if (r)
        return SimpleError{QStringLiteral("<no error>")};
    return r.error();
}

// Builds an expected record in which what is left out matches what the parser gives for missing
// members: no digest at all, which differs from an empty digest, and zero for both byte counts.
PullProgress progress(QString status, std::optional<QString> digest = {}, qint64 total = 0,
                      qint64 completed = 0) {
    return PullProgress{std::move(status), std::move(digest), total, completed};
}

// An error of another kind yields NoError, so comparing with a real network code fails cleanly
// instead of throwing.
QNetworkReply::NetworkError transportCode(const Error &e) {
    const auto *t = std::get_if<TransportError>(&e);
    return t ? t->code : QNetworkReply::NoError;
}

} // namespace

// QtTest calls the private slots in the order they are declared, all on one object and in one
// process. There is no init or cleanup slot, so a test that changes process-wide state, such as
// the client's input limits or the proxy variables, has to put it back itself.
class TestClient : public QObject {
    Q_OBJECT

private slots:
    // ---- parsers ---------------------------------------------------------------------

    void parseTags_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<InstalledModel>>("expected");
        // Named so that the rows stream a typed empty list; the first four rows share it, because
        // each of those answers is read as "no models" rather than as an error.
        const QList<InstalledModel> none;
        QTest::newRow("empty list") << QByteArray(R"({"models": []})") << none;
        QTest::newRow("empty object") << QByteArray("{}") << none;
        QTest::newRow("models not an array") << QByteArray(R"({"models": {"name": "a"}})") << none;
        // One element that is not an object empties the whole list, even though "a" before it was
        // readable. Compare the row below on names, where a bad object costs just itself.
        QTest::newRow("an element that is not an object")
            << QByteArray(R"({"models": [{"name": "a"}, 7]})") << none;
        // The expected fields stand in the order name, size, family, parameter size, quantization
        // level; the last three come from the nested details object.
        QTest::newRow("full element")
            << QByteArray(R"({"models": [{"name": "qwen3:4b", "size": 2497293931,
                 "details": {"family": "qwen3", "parameter_size": "4.0B",
                             "quantization_level": "Q4_K_M"}}]})")
            << QList<InstalledModel>{{"qwen3:4b", 2497293931, "qwen3", "4.0B", "Q4_K_M"}};
        // An element without a string name is passed over and its neighbours stay in the order
        // sent: of b, a nameless one, a numeric name and a, the list keeps b then a. Members that
        // are absent become zero or an empty string.
        QTest::newRow("without name skipped, order kept")
            << QByteArray(
                   R"({"models": [{"name": "b"}, {"size": 5}, {"name": 12}, {"name": "a"}]})")
            << QList<InstalledModel>{{"b", 0, {}, {}, {}}, {"a", 0, {}, {}, {}}};
        // The fraction is cut off, not rounded: 12.9 gives 12.
        QTest::newRow("size integer part")
            << QByteArray(R"({"models": [{"name": "a", "size": 12.9}]})")
            << QList<InstalledModel>{{"a", 12, {}, {}, {}}};
        // 40000000000 is above 4294967296, the number of values 32 bits can hold, so a size passed
        // through an int on the way would come out wrong here.
        QTest::newRow("size beyond 32 bits")
            << QByteArray(R"({"models": [{"name": "a", "size": 40000000000}]})")
            << QList<InstalledModel>{{"a", 40000000000, {}, {}, {}}};
        // A number written as a string is not converted; a size of the wrong type counts as absent
        // and gives 0, while the model itself stays in the list.
        QTest::newRow("size of another type")
            << QByteArray(R"({"models": [{"name": "a", "size": "12"}]})")
            << QList<InstalledModel>{{"a", 0, {}, {}, {}}};
        QTest::newRow("details not an object")
            << QByteArray(R"({"models": [{"name": "a", "details": "llama"}]})")
            << QList<InstalledModel>{{"a", 0, {}, {}, {}}};
        // Each detail is judged alone: the numeric family and the null level become empty, and
        // "8B" between them is still taken.
        QTest::newRow("details with wrong types")
            << QByteArray(R"({"models": [{"name": "a", "details": {"family": 1,
                 "parameter_size": "8B", "quantization_level": null}}]})")
            << QList<InstalledModel>{{"a", 0, {}, "8B", {}}};
    }
    void parseTags() {
        QFETCH(QByteArray, json);
        QFETCH(QList<InstalledModel>, expected);
        QCOMPARE(Wire::parseTags(json), expected);
    }

    // The list is read from its text without a document; it must read what a document
    // reads, whatever the text holds.
    void parseTagsAsADocumentDoes_data() {
        // There is no expected column: the slot works the expectation out from the same bytes with
        // QJsonDocument, so a row asks for agreement and not for a particular list.
        QTest::addColumn<QByteArray>("json");
        // Takes C strings, which end at the first NUL byte, so text containing one cannot be given
        // through this helper.
        const auto row = [](const char *name, const char *json) {
            QTest::newRow(name) << QByteArray(json);
        };
        row("escapes in a name", "{\"models\": [{\"name\": \"a\\\"b\\\\c\\/d\\n\\t\\u00e9\"}]}");
        // The two escapes form one character outside the basic plane: 0x10000 + 0x3d * 0x400 +
        // 0x200 = 0x1f600. Decoding each half as a character of its own would not agree with what
        // a document reads.
        row("a pair of surrogates", "{\"models\": [{\"name\": \"\\ud83d\\ude00 smile\"}]}");
        // The literal is split before the plain letter "e" because a hex escape takes all hex
        // digits that follow; joined up, the e would become part of the escape. The next row
        // splits for the same reason.
        row("UTF-8 as it is", "{\"models\": [{\"name\": \"gr\xc3\xbc\xc3\x9f"
                              "e \xf0\x9f\x98\x80\"}]}");
        row("not UTF-8", "{\"models\": [{\"name\": \"gr\xfc\xdf"
                         "e\"}]}");
        // These three bytes follow the UTF-8 bit pattern but encode half of a surrogate pair,
        // which UTF-8 forbids. The row after it spells a slash in two bytes where one suffices,
        // which is forbidden too.
        row("an encoded surrogate", "{\"models\": [{\"name\": \"a\xed\xa0\x80\"}]}");
        row("an overlong form", "{\"models\": [{\"name\": \"a\xc0\xaf\"}]}");
        // The bad byte sits in a member the list has no use for. Skipping over it must have the
        // same effect as it has on a document, so even ignored strings matter to the result.
        row("not UTF-8 where nothing is read",
            "{\"models\": [{\"name\": \"a\", \"x\": \"\xff\"}]}");
        row("cut short UTF-8", "{\"models\": [{\"name\": \"a\xe2\x82\"}]}");
        // Keys are compared after their escapes are decoded: these two spell "name" and "size", so
        // comparing raw bytes would miss both.
        row("an escaped key", "{\"models\": [{\"n\\u0061me\": \"a\", \"si\\u007ae\": 3}]}");
        // An object holds one value per key, so of two equal keys one has to win, and parseTags
        // must pick the same one as QJsonDocument for names, for sizes and, in the rows below, for
        // whole sub-objects.
        row("a key given twice",
            "{\"models\": [{\"name\": \"a\", \"name\": \"b\", \"size\": 1, \"size\": 2}]}");
        row("a name then not one", "{\"models\": [{\"name\": \"a\", \"name\": 5}]}");
        // The two details objects are not merged: one replaces the other, so family and
        // parameter_size cannot both appear in the result.
        row("details twice", "{\"models\": [{\"name\": \"a\", \"details\": {\"family\": \"x\"},\n  "
                             "           \"details\": {\"parameter_size\": \"7B\"}}]}");
        row("models twice", "{\"models\": [{\"name\": \"a\"}], \"models\": [{\"name\": \"b\"}]}");
        row("models then not an array", "{\"models\": [{\"name\": \"a\"}], \"models\": null}");
        // Values of each JSON kind surround the list and sit inside the element, so the reader has
        // to step over nested arrays and objects and still find its place again.
        row("values of every kind elsewhere",
            "{\"x\": [1, -2.5e3, true, false, null, \"s\", {\"a\": [[], {}]}], \"models\":\n       "
            "        [{\"name\": \"a\", \"extra\": {\"deep\": [[[{\"k\": \"v\"}]]]}, \"size\": "
            "-0}], \"y\": {}}");
        // Mixes plain and doubtful number forms, such as a point without digits on one side and a
        // value ten times the largest qint64. All six share one text, so if a document refuses a
        // single form the expected list is empty as a whole.
        row("numbers", "{\"models\": [{\"name\": \"a\", \"size\": 1e3}, {\"name\": \"b\", "
                       "\"size\": 1.},\n             {\"name\": \"c\", \"size\": .5}, {\"name\": "
                       "\"d\", \"size\": 92233720368547758070},\n             {\"name\": \"e\", "
                       "\"size\": -12}, {\"name\": \"f\", \"size\": 2E-2}]}");
        row("space everywhere", " \r\n\t{ \"models\" : [ { \"name\" : \"a\" } ] } \n");
        row("a tab inside a name", "{\"models\": [{\"name\": \"a\tb\"}]}");
        row("an element not an object", "{\"models\": [{\"name\": \"a\"}, [], {\"name\": \"b\"}]}");
        row("not an object at the top", "[{\"models\": [{\"name\": \"a\"}]}]");
        row("empty", "");
        // A document yields nothing at all from text with this fault, so a model already read
        // before the fault, "a" here, must be given up as well. A reader that works its way
        // through the text has to undo what it has gathered.
        row("trailing comma in an array", "{\"models\": [{\"name\": \"a\"},]}");
        row("trailing comma in an object", "{\"models\": [{\"name\": \"a\",}]}");
        row("no colon", "{\"models\" [{\"name\": \"a\"}]}");
        row("no comma", "{\"models\": [{\"name\": \"a\"} {\"name\": \"b\"}]}");
        row("text after the end", "{\"models\": [{\"name\": \"a\"}]} x");
        row("a second value", "{\"models\": [{\"name\": \"a\"}]} {}");
        row("not closed", "{\"models\": [{\"name\": \"a\"}]");
        row("a string not closed", "{\"models\": [{\"name\": \"a}");
        // JSON defines no such escape. The row does not say whether the text is refused; it asks
        // that parseTags treats it as QJsonDocument does.
        row("a bad escape", "{\"models\": [{\"name\": \"a\\qb\"}]}");
        row("a short unicode escape", "{\"models\": [{\"name\": \"a\\u12\"}]}");
        row("a bad escape where nothing is read",
            "{\"models\": [{\"name\": \"a\", \"x\": \"\\q\"}]}");
        row("a bad literal", "{\"models\": [{\"name\": \"a\", \"x\": nul}]}");
        row("a leading zero", "{\"models\": [{\"name\": \"a\", \"size\": 01}]}");
        row("a lone minus", "{\"models\": [{\"name\": \"a\", \"size\": -}]}");
        row("a number with two points", "{\"models\": [{\"name\": \"a\", \"size\": 1.2.3}]}");
        row("a number with a plus", "{\"models\": [{\"name\": \"a\", \"size\": +1}]}");
        row("a bare word", "{\"models\": [{\"name\": a}]}");
        // Two thousand open brackets, never closed, in a member that is ignored. The models list
        // is empty whatever happens to the rest, so what this row checks is that the call comes
        // back at all: a reader that recurses once per bracket without a bound could exhaust the
        // stack.
        QByteArray deep;
        for (int i = 0; i < 2000; ++i)
            deep += '[';
        QTest::newRow("deeper than any answer") << QByteArray("{\"models\": [], \"x\": " + deep);
    }
    void parseTagsAsADocumentDoes() {
        QFETCH(QByteArray, json);
        // What the list was when it was read from a document.
        QList<InstalledModel> expected;
        // Unreadable text gives a null document, whose object() is empty. The missing member then
        // turns into an empty array and no error branch is needed: the expectation simply stays
        // empty.
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        const QJsonValue models = doc.object().value(QLatin1String("models"));
        const QJsonArray array = models.toArray();
        // The rule that a single non-object spoils the list is applied up front. For an empty
        // array all_of is true, which does no harm since the loop then has nothing to visit.
        const bool allObjects = std::all_of(array.begin(), array.end(),
                                            [](const QJsonValue &v) { return v.isObject(); });
        for (const QJsonValue &e : array) {
            if (!allObjects)
                break;
            const QJsonObject o = e.toObject();
            // isString is asked before toString, because toString would turn a missing or numeric
            // name into an empty one and the element would be kept.
            if (!o.value(QLatin1String("name")).isString())
                continue;
            // Details that are absent or of another type become an empty object, and each lookup
            // in it then gives an empty string.
            const QJsonObject details = o.value(QLatin1String("details")).toObject();
            const auto text = [&details](const char *key) {
                return details.value(QLatin1String(key)).toString();
            };
            // The size goes through the Wire helper itself, so this comparison shows which number
            // was picked from the text; how a number is cut to an integer is pinned by the literal
            // sizes in parseTags_data.
            expected.append({o.value(QLatin1String("name")).toString(),
                             Wire::integerPart(o.value(QLatin1String("size"))), text("family"),
                             text("parameter_size"), text("quantization_level")});
        }
        QCOMPARE(Wire::parseTags(json), expected);
    }

    void parsePs_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<LoadedModel>>("expected");
        QTest::newRow("empty") << QByteArray("{}") << QList<LoadedModel>{};
        // Where both members are strings, name wins over model. The size loses its fraction, 99.5
        // giving 99.
        QTest::newRow("name and size")
            << QByteArray(R"({"models": [{"name": "a:1", "model": "b:2", "size": 99.5}]})")
            << QList<LoadedModel>{{"a:1", 99}};
        QTest::newRow("only model")
            << QByteArray(R"({"models": [{"model": "llama3.2:3b", "size": 3}]})")
            << QList<LoadedModel>{{"llama3.2:3b", 3}};
        // A name of the wrong type counts as absent, so the model member is used just as if name
        // had not been sent.
        QTest::newRow("name not a string falls back to model")
            << QByteArray(R"({"models": [{"name": 4, "model": "m"}]})")
            << QList<LoadedModel>{{"m", 0}};
        // With neither member there is nothing to call the entry by, and it is dropped without
        // harming the one after it.
        QTest::newRow("neither skipped")
            << QByteArray(R"({"models": [{"size": 3}, {"name": "x"}]})")
            << QList<LoadedModel>{{"x", 0}};
    }
    void parsePs() {
        QFETCH(QByteArray, json);
        QFETCH(QList<LoadedModel>, expected);
        QCOMPARE(Wire::parsePs(obj(json)), expected);
    }

    void parseShow_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<ModelDetails>("expected");
        QTest::newRow("empty answer") << QByteArray("{}") << ModelDetails{};
        // Expected fields stand in the order parameters, context length, quantization level,
        // family, parameter size, license, capabilities. The quotation marks are real characters
        // here; in the raw JSON below they are written as unicode escapes, which the parser must
        // decode.
        ModelDetails full{"temperature 0.6\nstop \"<|im_end|>\"",
                          8192,
                          "Q4_K_M",
                          "qwen3",
                          "4.0B",
                          "Apache License",
                          {"completion", "thinking"}};
        QTest::newRow("full")
            << QByteArray(R"({"parameters": "temperature 0.6\nstop \u0022<|im_end|>\u0022",
                 "license": "Apache License",
                 "details": {"family": "qwen3", "parameter_size": "4.0B",
                             "quantization_level": "Q4_K_M"},
                 "model_info": {"general.architecture": "qwen3", "qwen3.context_length": 8192},
                 "capabilities": ["completion", "thinking"]})")
            << full;
        // Default-constructed, so its context length is absent rather than zero; the next rows use
        // it to say "no usable length was found".
        ModelDetails noContext;
        // The key must end in a dot and context_length. The first key here goes on after it, the
        // second has no dot before it, and in the third it stands in the middle, so none of the
        // three counts.
        QTest::newRow("context_length only inside a name")
            << QByteArray(R"({"model_info": {"qwen3.context_length_max": 8192,
                 "context_length": 4096, "a.context_length.b": 1}})")
            << noContext;
        QTest::newRow("context_length of another type")
            << QByteArray(R"({"model_info": {"llama.context_length": "8192"}})") << noContext;
        QTest::newRow("model_info not an object")
            << QByteArray(R"({"model_info": [{"llama.context_length": 8192}]})") << noContext;
        // QJsonObject iterates in key order, so a.context_length is visited before
        // b.context_length and the later 2048 replaces 1024.
        ModelDetails last;
        last.contextLength = 2048;
        QTest::newRow("several matches: the last visited")
            << QByteArray(R"({"model_info": {"a.context_length": 1024,
                 "b.context_length": 2048}})")
            << last;
        ModelDetails wrongTypes;
        QTest::newRow("fields of other types")
            << QByteArray(R"({"parameters": 3, "license": ["MIT"], "details": "x",
                 "capabilities": "thinking"})")
            << wrongTypes;
        // A list holding a single non-string is discarded whole; "completion" is not kept from it.
        QTest::newRow("capabilities not all strings")
            << QByteArray(R"({"capabilities": ["completion", 5]})") << wrongTypes;
    }
    void parseShow() {
        QFETCH(QByteArray, json);
        QFETCH(ModelDetails, expected);
        QCOMPARE(Wire::parseShow(obj(json)), expected);
    }

    void parsePullLine_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("kind"); // skip, record, error
        QTest::addColumn<PullProgress>("record");
        QTest::addColumn<QString>("error");
        // Blank lines and lines that are not a JSON object give nothing and raise no error, so
        // stray text between records does not break a download's progress.
        QTest::newRow("blank") << QByteArray("") << "skip" << PullProgress{} << QString();
        QTest::newRow("spaces") << QByteArray("   ") << "skip" << PullProgress{} << QString();
        QTest::newRow("plain text")
            << QByteArray("pulling manifest") << "skip" << PullProgress{} << QString();
        // Valid JSON, yet not an object: the record inside the array is not looked for.
        QTest::newRow("array") << QByteArray(R"([{"status": "x"}])") << "skip" << PullProgress{}
                               << QString();
        QTest::newRow("status only") << QByteArray(R"({"status": "pulling manifest"})") << "record"
                                     << progress("pulling manifest") << QString();
        // The total needs more than a signed 32-bit integer can hold, and the completed count
        // shows that fractions are cut here too: 1000.75 gives 1000.
        QTest::newRow("layer") << QByteArray(R"({"status": "pulling abc", "digest": "sha256:abc",
                 "total": 2497293931, "completed": 1000.75})")
                               << "record"
                               << progress("pulling abc", "sha256:abc", 2497293931, 1000)
                               << QString();
        // An object with nothing usable in it is still a record, with default values, unlike the
        // skipped lines above. A digest of another type is absent, not empty.
        QTest::newRow("wrong types")
            << QByteArray(R"({"status": 1, "digest": 2, "total": "3", "completed": true})")
            << "record" << progress({}) << QString();
        QTest::newRow("success") << QByteArray(R"({"status": "success"})") << "record"
                                 << progress("success") << QString();
        QTest::newRow("error string")
            << QByteArray(R"({"error": "pull model manifest: file does not exist"})") << "error"
            << PullProgress{} << "pull model manifest: file does not exist";
        // An error member counts when it is a string. Otherwise the line is read as ordinary
        // progress, and its status survives.
        QTest::newRow("error of another type") << QByteArray(R"({"error": 42, "status": "x"})")
                                               << "record" << progress("x") << QString();
    }
    void parsePullLine() {
        QFETCH(QByteArray, line);
        QFETCH(QString, kind);
        QFETCH(PullProgress, record);
        QFETCH(QString, error);
        checkParsedLine(Wire::parsePullLine(line), kind, record, error);
    }

    void parseChatLine_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<ChatChunk>("record");
        QTest::addColumn<QString>("error");
        QTest::newRow("not json") << QByteArray("data: {") << "skip" << ChatChunk{} << QString();
        // Members the chunk has no field for, such as model and role, are ignored.
        QTest::newRow("piece")
            << QByteArray(
                   R"({"model": "m", "message": {"role": "assistant", "content": "Hel"}, "done": false})")
            << "record" << ChatChunk{"Hel", {}, false, 0, 0} << QString();
        QTest::newRow("thinking") << QByteArray(
                                         R"({"message": {"content": "", "thinking": "hmm"}})")
                                  << "record" << ChatChunk{{}, "hmm", false, 0, 0} << QString();
        // A chunk without a message is a record of its own with empty text, not a skipped line;
        // chatDoneDoesNotEndStream relies on the same rule.
        QTest::newRow("without message")
            << QByteArray(R"({"done": false})") << "record" << ChatChunk{} << QString();
        QTest::newRow("message not an object")
            << QByteArray(R"({"message": "hi"})") << "record" << ChatChunk{} << QString();
        QTest::newRow("final")
            << QByteArray(R"({"message": {"content": ""}, "done": true, "eval_count": 120,
                 "eval_duration": 2000000000})")
            << "record" << ChatChunk{{}, {}, true, 120, 2000000000} << QString();
        // The string "true" does not set done. The counters are read regardless of done, so
        // eval_count 1.9 still gives 1 here.
        QTest::newRow("done of another type")
            << QByteArray(R"({"done": "true", "eval_count": 1.9})") << "record"
            << ChatChunk{{}, {}, false, 1, 0} << QString();
        QTest::newRow("error") << QByteArray(R"({"error": "model requires more system memory"})")
                               << "error" << ChatChunk{} << "model requires more system memory";
    }
    void parseChatLine() {
        QFETCH(QByteArray, line);
        QFETCH(QString, kind);
        QFETCH(ChatChunk, record);
        QFETCH(QString, error);
        checkParsedLine(Wire::parseChatLine(line), kind, record, error);
    }

    void lineSplitter_data() {
        QTest::addColumn<QByteArrayList>("feeds");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("LF") << QByteArrayList{"a\nb\n"} << QByteArrayList{"a", "b"};
        QTest::newRow("CR") << QByteArrayList{"a\rb\r"} << QByteArrayList{"a", "b"};
        QTest::newRow("CRLF") << QByteArrayList{"a\r\nb\r\n"} << QByteArrayList{"a", "b"};
        // A CR that ends one feed and the LF that opens the next are a single break, so the
        // splitter has to remember the CR between calls. Counting both would give a, blank, b,
        // blank instead of a, b.
        QTest::newRow("CRLF split across feeds")
            << QByteArrayList{"a\r", "\nb\r", "\n"} << QByteArrayList{"a", "b"};
        // The counterpart of the row above: after a CR at the end of a feed, a first byte that is
        // not LF belongs to the next line and must not be swallowed.
        QTest::newRow("CR then a new line across feeds")
            << QByteArrayList{"a\r", "b\n"} << QByteArrayList{"a", "b"};
        QTest::newRow("line split across feeds") << QByteArrayList{"{\"sta", "tus\":", "\"x\"}\n"}
                                                 << QByteArrayList{R"({"status":"x"})"};
        // Each doubled break leaves one blank line: LF LF after a, CRLF CRLF after b, CR CR after
        // c. The splitter reports them; it is parsePullLine and its sibling that ignore blank
        // lines.
        QTest::newRow("blank lines kept") << QByteArrayList{"a\n\nb\r\n\r\nc\r\rd\n"}
                                          << QByteArrayList{"a", "", "b", "", "c", "", "d"};
        QTest::newRow("last line without break")
            << QByteArrayList{"a\nb"} << QByteArrayList{"a", "b"};
        // An empty feed neither ends a line nor adds one, and it does not disturb the line being
        // gathered around it.
        QTest::newRow("empty feeds")
            << QByteArrayList{"", "a", "", "\n", ""} << QByteArrayList{"a"};
        // Only CR followed by LF is a pair. In the reverse order each ends a line, which leaves a
        // blank one between them.
        QTest::newRow("LF CR is two breaks")
            << QByteArrayList{"a\n\rb"} << QByteArrayList{"a", "", "b"};
    }
    void lineSplitter() {
        QFETCH(QByteArrayList, feeds);
        QFETCH(QByteArrayList, expected);
        Wire::LineSplitter splitter;
        QByteArrayList got;
        for (const QByteArray &f : feeds)
            got += splitter.feed(f);
        // The text after the last break is handed out by finish() alone, so leaving this call out
        // would lose the "b" of an answer that does not end with a newline.
        got += splitter.finish();
        QCOMPARE(got, expected);
        // A second finish() gives nothing: the remainder has been handed over and is not repeated.
        QVERIFY(splitter.finish().isEmpty());
    }

    void lineSplitterLimit_data() {
        QTest::addColumn<QByteArrayList>("feeds");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::addColumn<bool>("overflowed");
        // The limit of 4 is inclusive and does not count the break: both four-byte lines pass, the
        // second one although its newline comes in another feed.
        QTest::newRow("lines at the limit")
            << QByteArrayList{"abcd\nefgh", "\n"} << QByteArrayList{"abcd", "efgh"} << false;
        // Overflow is final. The line before the long one is kept, and "cd" after it is not given,
        // although it would fit.
        QTest::newRow("one line too long")
            << QByteArrayList{"ab\nabcde\ncd\n"} << QByteArrayList{"ab"} << true;
        // The length adds up across feeds: 3 bytes of "abc" and 2 of "de" make 5, over the limit,
        // before any newline has been seen. Later feeds bring nothing more.
        QTest::newRow("grows too long across feeds")
            << QByteArrayList{"ab\nabc", "de", "f\n", "g\n"} << QByteArrayList{"ab"} << true;
        // A long line that never gets its break counts as well, and finish() does not hand it out.
        QTest::newRow("last line too long")
            << QByteArrayList{"ab\n", "abcdefgh"} << QByteArrayList{"ab"} << true;
    }
    void lineSplitterLimit() {
        QFETCH(QByteArrayList, feeds);
        QFETCH(QByteArrayList, expected);
        QFETCH(bool, overflowed);
        Wire::LineSplitter splitter(4);
        QByteArrayList got;
        for (const QByteArray &f : feeds)
            got += splitter.feed(f);
        got += splitter.finish();
        QCOMPARE(got, expected);
        QCOMPARE(splitter.overflowed(), overflowed);
    }

    void encodeKeepAlive_data() {
        QTest::addColumn<int>("minutes");
        // Kept as a QJsonValue so that a string and a number stay apart: "0" and 0 are different
        // on the wire.
        QTest::addColumn<QJsonValue>("wire");
        // Positive minutes become text with the unit m. Zero and negative values, in the last two
        // rows, go as bare numbers without a unit.
        QTest::newRow("5") << 5 << QJsonValue(QStringLiteral("5m"));
        QTest::newRow("1") << 1 << QJsonValue(QStringLiteral("1m"));
        QTest::newRow("30") << 30 << QJsonValue(QStringLiteral("30m"));
        QTest::newRow("120") << 120 << QJsonValue(QStringLiteral("120m"));
        QTest::newRow("0") << 0 << QJsonValue(qint64(0));
        QTest::newRow("-1") << -1 << QJsonValue(qint64(-1));
    }
    void encodeKeepAlive() {
        QFETCH(int, minutes);
        QFETCH(QJsonValue, wire);
        const QJsonValue v = Wire::encodeKeepAlive(minutes);
        QCOMPARE(v, wire);
        QCOMPARE(v.isString(), wire.isString());
    }

    // ---- non-streaming exchange ---------------------------------------------------------

    void baseUrlAndPath() {
        // Checks how the address is formed from a port; nothing is sent and no server has to
        // listen there.
        QCOMPARE(OllamaClient(EngineEndpoint::local(11435)).baseURL(),
                 QStringLiteral("http://127.0.0.1:11435"));
        FakeHttpServer server;
        server.route("GET", "/api/tags",
                     FakeHttpServer::json(200, R"({"models": [{"name": "a"}]})"));
        const OllamaClient client(EngineEndpoint::local(server.port()));
        QCOMPARE(client.baseURL(), server.baseURL());
        // A QCoro task starts running when it is created and suspends at the first thing it must
        // wait for, so this stays empty until the QTRY line below has spun the event loop long
        // enough for the answer to arrive.
        std::optional<Result<QList<InstalledModel>>> r;
        auto t = storeInto(client.tags(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        // The wait proved that the outer optional is filled, meaning the call has finished. This
        // second check is about the Result inside it, meaning the call succeeded.
        QVERIFY(r->has_value());
        QCOMPARE(**r, (QList<InstalledModel>{{"a", 0, {}, {}, {}}}));
        // Exactly one request: no probe beforehand and no repeat afterwards.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].method, QByteArray("GET"));
        QCOMPARE(server.requests()[0].path, QByteArray("/api/tags"));
    }

    // The endpoint's credentials go with every request; a plain endpoint sends none.
    void endpointHeadersSent_data() {
        // Header names are lower case here because that is how they are looked up in the recorded
        // request, whatever case they were sent in. An empty name marks the row with a plain
        // endpoint.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("none") << QByteArray() << QByteArray();
        QTest::newRow("token") << QByteArray("authorization") << QByteArray("Bearer tok-1");
        QTest::newRow("extra header") << QByteArray("x-api-key") << QByteArray("key-2");
    }
    void endpointHeadersSent() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        FakeHttpServer server;
        server.route("GET", "/api/version", FakeHttpServer::json(200, R"({"version": "1"})"));
        EngineEndpoint endpoint = EngineEndpoint::local(server.port());
        // The builders hand back an endpoint that must be assigned. The token row gives the bare
        // token, and the value it expects on the wire shows that the client side adds the "Bearer
        // " prefix.
        if (name == "authorization")
            endpoint = endpoint.withBearerToken(QStringLiteral("tok-1"));
        else if (!name.isEmpty())
            endpoint = endpoint.withHeader("X-Api-Key", value);
        std::optional<Result<QString>> r;
        // The client is a temporary that is gone at the end of this statement, while the request
        // is still under way. The returned task must therefore hold all it needs on its own; many
        // tests below depend on the same.
        auto t = storeInto(OllamaClient(endpoint).version(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(r->has_value());
        QCOMPARE(server.requests().size(), 1);
        const auto &headers = server.requests()[0].headers;
        // Reads as "if the header is there, this must be its row", so neither header may slip into
        // the row of the other or into the plain one.
        QVERIFY(!headers.contains("authorization") || name == "authorization");
        QVERIFY(!headers.contains("x-api-key") || name == "x-api-key");
        if (!name.isEmpty())
            QCOMPARE(headers.value(name), value);
    }

    void tagsUnreadableAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        // With status 200, a body that holds no readable list counts as no models installed, not
        // as a failure, even if it is empty or a web page.
        QTest::newRow("empty list") << QByteArray(R"({"models": []})");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("empty body") << QByteArray();
        QTest::newRow("not json") << QByteArray("<html>hello</html>");
        QTest::newRow("json array") << QByteArray(R"([{"models": [{"name": "a"}]}])");
    }
    void tagsUnreadableAnswers() {
        QFETCH(QByteArray, body);
        FakeHttpServer server;
        server.route("GET", "/api/tags", FakeHttpServer::json(200, body));
        std::optional<Result<QList<InstalledModel>>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(server.port())).tags(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY2(r->has_value(), qPrintable(errorText(errorOf(*r))));
        QVERIFY((*r)->isEmpty());
    }

    // A long list is read off the window's thread, and one the same as the last is not read
    // again: each answer in turn must still give exactly its own models.
    void longListsInTurn_data() {
        QTest::addColumn<QList<int>>("counts"); // models in each answer, in turn
        QTest::addColumn<QList<int>>("firsts"); // the number of each answer's first model
        QTest::newRow("the same twice") << QList<int>{20000, 20000} << QList<int>{0, 0};
        QTest::newRow("the same four times")
            << QList<int>{20000, 20000, 20000, 20000} << QList<int>{0, 0, 0, 0};
        QTest::newRow("one more") << QList<int>{20000, 20001} << QList<int>{0, 0};
        // Same number of models, and the same number of bytes because the names are padded to
        // equal width, yet the range moves from 0..19999 to 1..20000. Telling the answers apart by
        // their size alone would return the old list.
        QTest::newRow("other names, same size") << QList<int>{20000, 20000} << QList<int>{0, 1};
        QTest::newRow("short between") << QList<int>{20000, 1, 20000} << QList<int>{0, 0, 0};
        // The first list comes back after a different one, so a result kept from the latest answer
        // must not be used for it merely because it was seen once.
        QTest::newRow("back to the first")
            << QList<int>{20000, 20000, 20000} << QList<int>{0, 1, 0};
    }
    void longListsInTurn() {
        QFETCH(QList<int>, counts);
        QFETCH(QList<int>, firsts);
        // Pads the number with zeros to six digits, so 1 gives "m000001:7b" and names of different
        // numbers have the same length.
        const auto name = [](int i) {
            return QStringLiteral("m%1:7b").arg(i, 6, 10, QLatin1Char('0'));
        };
        FakeHttpServer server;
        for (int a = 0; a < counts.size(); ++a) {
            QJsonArray models;
            for (int i = 0; i < counts[a]; ++i)
                models.append(QJsonObject{{"name", name(firsts[a] + i)},
                                          {"size", 1},
                                          {"details", QJsonObject{{"family", "llama"}}}});
            // Each round sets the route again for the same path, so the request that follows gets
            // this round's body.
            const QByteArray body = QJsonDocument(QJsonObject{{"models", models}}).toJson();
            server.route("GET", "/api/tags", FakeHttpServer::json(200, body));
            std::optional<Result<QList<InstalledModel>>> r;
            // A fresh client for each round: anything remembered from one answer to the next has
            // to live outside the client object for it to play a part here.
            auto t = storeInto(OllamaClient(EngineEndpoint::local(server.port())).tags(), &r);
            QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
            QVERIFY2(r->has_value(), qPrintable(errorText(errorOf(*r))));
            // Length and both ends are enough to recognise a run of consecutive names. For 20001
            // models starting at 0 the last is 0 + 20001 - 1, hence "m020000:7b".
            QCOMPARE((*r)->size(), counts[a]);
            QCOMPARE((*r)->first().name, name(firsts[a]));
            QCOMPARE((*r)->last().name, name(firsts[a] + counts[a] - 1));
            QCOMPARE((*r)->last().family, QStringLiteral("llama"));
        }
    }

    void exchangeErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("404 with engine text")
            << 404 << QByteArray(R"({"error": "model 'nope:1b' not found"})")
            << "model 'nope:1b' not found";
        // When the body has no usable error text, a sentence with the status number takes its
        // place; the rows with a non-string error and an error inside an array end the same way.
        QTest::newRow("500 empty") << 500 << QByteArray() << "The engine answered with error 500.";
        QTest::newRow("500 not json")
            << 500 << QByteArray("Internal Server Error") << "The engine answered with error 500.";
        QTest::newRow("400 error not a string")
            << 400 << QByteArray(R"({"error": 42})") << "The engine answered with error 400.";
        QTest::newRow("503 error inside an array")
            << 503 << QByteArray(R"([{"error": "x"}])") << "The engine answered with error 503.";
        // A plain exchange keeps even a very long error text complete. Streams differ: they stop
        // reading an error body early, as streamLargeErrorBodyReadOnlyToCap shows.
        const QByteArray big = "{\"error\": \"" + QByteArray(20000, 'e') + "\"}";
        QTest::newRow("long engine text is read whole")
            << 500 << big << QString(QByteArray(20000, 'e'));
    }
    void exchangeErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        FakeHttpServer server;
        server.route("GET", "/api/tags", FakeHttpServer::json(status, body));
        std::optional<Result<QList<InstalledModel>>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(server.port())).tags(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(!r->has_value());
        // The text is compared first for a readable failure message. It would be the same for a
        // SimpleError, so the next comparison also pins that the error is of the api kind.
        QCOMPARE(errorText(r->error()), message);
        QCOMPARE(r->error(), Error(OllamaError::api(message)));
    }

    // Shrunk limits stand for the real 64 MB: the answer is refused, not held whole.
    void answerTooLarge_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the limit") << 200 << 4000 << false;
        // One byte makes the difference: 4000 is still read and 4001 is refused, so the limit is
        // inclusive.
        QTest::newRow("beyond the limit") << 200 << 4001 << true;
        // Size goes before status: an oversized error page gives the "too large" sentence and not
        // the one about error 500.
        QTest::newRow("error page beyond the limit") << 500 << 50000 << true;
    }
    void answerTooLarge() {
        QFETCH(int, status);
        QFETCH(int, size);
        QFETCH(bool, refused);
        // The limits are static and hold for all clients in the process, so they have to be set
        // before the request starts and put back afterwards.
        OllamaClient::setInputLimitsForTesting({.line = 1000, .answer = 4000});
        // Runs on each way out, including the early return of a failed check. Default-constructed
        // limits bring the normal ones back; without this, the later tests would run with the
        // shrunk ones.
        const auto restore = qScopeGuard([] { OllamaClient::setInputLimitsForTesting({}); });
        FakeHttpServer server;
        QByteArray body = "{\"models\": [{\"name\": \"a\"}], \"pad\": \"";
        // Pads the body to the exact size while keeping it valid JSON. The opening part is 36
        // bytes and the closing quote and brace are 2, so 4000 needs 3962 fill bytes. The check
        // below guards this sum.
        body += QByteArray(size - body.size() - 2, 'x') + "\"}";
        QCOMPARE(body.size(), size);
        server.route("GET", "/api/tags", FakeHttpServer::json(status, body));
        std::optional<Result<QList<InstalledModel>>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(server.port())).tags(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        if (!refused) {
            QVERIFY2(r->has_value(), qPrintable(errorText(errorOf(*r))));
            QCOMPARE((*r)->size(), 1);
            return;
        }
        QVERIFY(!r->has_value());
        QCOMPARE(r->error(),
                 Error(SimpleError{"The engine sent a reply that is too large to read."}));
        QCOMPARE(Friendly::message(r->error()),
                 QStringLiteral("The engine sent a reply that is too large to read."));
    }

    void notHttpIsBadResponse() {
        FakeHttpServer server;
        FakeHttpServer::Response garbage;
        // The first line is no HTTP status line, so there is neither a status nor a body to judge.
        // The client reports an unreadable answer rather than a network failure.
        garbage.raw = QByteArray("SSH-2.0-OpenSSH_9.2\r\nnot an http answer\r\n\r\n");
        server.route("GET", "/api/version", garbage);
        std::optional<Result<QString>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(server.port())).version(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(!r->has_value());
        QCOMPARE(errorText(r->error()), QStringLiteral("<badResponse>"));
        QCOMPARE(r->error(), Error(OllamaError::badResponse()));
        QCOMPARE(Friendly::message(r->error()),
                 QStringLiteral("The engine sent an answer I could not read."));
    }

    void version_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string") << QByteArray(R"({"version": "0.12.3"})") << "0.12.3";
        // A version that is not a string, or is missing, gives an empty string and still counts as
        // success; the number is not turned into text.
        QTest::newRow("number") << QByteArray(R"({"version": 12})") << "";
        QTest::newRow("missing") << QByteArray("{}") << "";
        QTest::newRow("not json") << QByteArray("0.12.3") << "";
    }
    void version() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        FakeHttpServer server;
        server.route("GET", "/api/version", FakeHttpServer::json(200, body));
        std::optional<Result<QString>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(server.port())).version(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(r->has_value());
        QCOMPARE(**r, expected);
    }

    void versionTimesOut() {
        FakeHttpServer server;
        FakeHttpServer::Response silent;
        // The connection is accepted and then stays silent, so nothing but the client's own time
        // limit can end the wait.
        silent.neverAnswer = true;
        server.route("GET", "/api/version", silent);
        std::optional<Result<QString>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(server.port())).version(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(!r->has_value());
        QCOMPARE(transportCode(r->error()), QNetworkReply::TimeoutError);
        QCOMPARE(Friendly::message(r->error()),
                 QStringLiteral("The request timed out. Please try again."));
        // The request was given up, not left hanging.
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, kWait);
    }

    void connectionRefused() {
        // A port on which nothing listens, so the system refuses the connection and the failure
        // comes at once instead of by time-out.
        const int port = TestEnv::freePort();
        std::optional<Result<QList<LoadedModel>>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(port)).ps(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(!r->has_value());
        QCOMPARE(transportCode(r->error()), QNetworkReply::ConnectionRefusedError);
        QCOMPARE(
            Friendly::message(r->error()),
            QStringLiteral("I can't reach the local engine. Is the Local server switched on?"));
    }

    void loopbackBypassesSystemProxy() {
        FakeHttpServer proxy;
        FakeHttpServer engine;
        engine.route("GET", "/api/version", FakeHttpServer::json(200, R"({"version":"0.12.3"})"));
        // qgetenv gives a null array for a variable that is not set and an empty one for a
        // variable set to nothing. The restoring guard below needs that difference to decide
        // between unsetting and writing back.
        const QByteArray oldProxy = qgetenv("http_proxy");
        const QByteArray oldNoProxy = qgetenv("no_proxy");
        qputenv("http_proxy", proxy.baseURL().toUtf8());
        // Entries here could exempt hosts from the proxy, which would let the loopback checks pass
        // for the wrong reason or make the check on another host fail.
        qunsetenv("no_proxy");
        const auto restore = qScopeGuard([&] {
            oldProxy.isNull() ? qunsetenv("http_proxy") : qputenv("http_proxy", oldProxy);
            oldNoProxy.isNull() ? qunsetenv("no_proxy") : qputenv("no_proxy", oldNoProxy);
        });

        // The manager is shared by clients and earlier tests may have created it already, so its
        // factory has to pick up the variables changed above when it is asked, not when it was
        // made.
        QNetworkProxyFactory *factory = OllamaClient::network().proxyFactory();
        QVERIFY(factory);
        // Covers the IPv4 and IPv6 loopback addresses, the name localhost and a second address of
        // the loopback range, so comparing with one fixed address would not do.
        for (const char *url : {"http://127.0.0.1:11435/api/tags", "http://localhost:8/",
                                "http://[::1]:8/", "http://127.0.0.2:8/"})
            QCOMPARE(factory->queryProxy(QNetworkProxyQuery(QUrl(url))).value(0).type(),
                     QNetworkProxy::NoProxy);
        // Other hosts keep the system's proxy (checked without any traffic).
        const QNetworkProxy other =
            factory->queryProxy(QNetworkProxyQuery(QUrl("http://example.invalid/x"))).value(0);
        // Without this, a factory that never used a proxy for anything would pass. The port shows
        // that it is the very proxy set above.
        QCOMPARE(other.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(int(other.port()), proxy.port());

        // The same rule seen in real traffic: the engine answers while the variable still points
        // at the other server, which must not have received any request by the end.
        std::optional<Result<QString>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(engine.port())).version(), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY2(r->has_value(), qPrintable(errorText(errorOf(*r))));
        QCOMPARE(**r, QStringLiteral("0.12.3"));
        QCOMPARE(proxy.requests().size(), 0);
    }

    void showSendsModel() {
        FakeHttpServer server;
        server.route("POST", "/api/show",
                     FakeHttpServer::json(200, R"({"capabilities": ["completion", "thinking"],
                         "model_info": {"qwen3.context_length": 40960}})"));
        std::optional<Result<ModelDetails>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(server.port())).show("qwen3:4b"), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(r->has_value());
        QCOMPARE((*r)->capabilities, (QStringList{"completion", "thinking"}));
        // The length comes from the architecture-prefixed key in model_info and arrives as an
        // optional holding 40960.
        QCOMPARE((*r)->contextLength, std::optional<qint64>(40960));
        const auto &req = server.requests().at(0);
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(bodyOf(req), (QJsonObject{{"model", "qwen3:4b"}}));
        // The body is compact JSON. The model name holds no blank itself, so any space or newline
        // found would come from formatting.
        QVERIFY(!req.body.contains('\n'));
        QVERIFY(!req.body.contains(' '));
    }

    void deleteUsesDeleteWithBody() {
        FakeHttpServer server;
        // An empty body with status 200 is a success here: the call returns no value, so there is
        // nothing to read from it.
        server.route("DELETE", "/api/delete", FakeHttpServer::json(200, ""));
        std::optional<Result<void>> r;
        auto t = storeInto(
            OllamaClient(EngineEndpoint::local(server.port())).deleteModel("llama3.2:3b"), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(r->has_value());
        const auto &req = server.requests().at(0);
        QCOMPARE(req.method, QByteArray("DELETE"));
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(bodyOf(req), (QJsonObject{{"model", "llama3.2:3b"}}));
    }

    void deleteFailure() {
        FakeHttpServer server;
        server.route("DELETE", "/api/delete",
                     FakeHttpServer::json(404, R"({"error": "model 'x' not found"})"));
        std::optional<Result<void>> r;
        auto t = storeInto(OllamaClient(EngineEndpoint::local(server.port())).deleteModel("x"), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(!r->has_value());
        // The engine's "model 'x' not found" is turned into the sentence for a missing model, just
        // as it would be after a failed pull.
        QCOMPARE(Friendly::message(r->error()),
                 QStringLiteral("I couldn't find a model with that name in the Ollama library."));
    }

    void unloadSendsKeepAliveZeroNumber() {
        FakeHttpServer server;
        server.route("POST", "/api/generate", FakeHttpServer::json(200, R"({"done": true})"));
        std::optional<Result<void>> r;
        auto t =
            storeInto(OllamaClient(EngineEndpoint::local(server.port())).unload("qwen3:4b"), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QVERIFY(r->has_value());
        const auto &req = server.requests().at(0);
        QCOMPARE(req.path, QByteArray("/api/generate"));
        const QJsonObject body = bodyOf(req);
        // Model and keep_alive are all that is sent; there is no prompt in the body.
        QCOMPARE(body.size(), 2);
        QCOMPARE(body.value("model"), QJsonValue("qwen3:4b"));
        // Three looks at one value: it is a number, it equals 0 (the fallback of -1 would show a
        // failed conversion), and it is written as a bare 0 in the raw bytes. The string "0" would
        // fail the first check.
        QVERIFY(body.value("keep_alive").isDouble());
        QCOMPARE(body.value("keep_alive").toInteger(-1), 0);
        QVERIFY(req.body.contains(R"("keep_alive":0)"));
    }

    // ---- streams ----------------------------------------------------------------------

    void pullStreamInOrder() {
        FakeHttpServer server;
        server.route(
            "POST", "/api/pull",
            FakeHttpServer::lines(
                {R"({"status":"pulling manifest"})",
                 R"({"status":"pulling a","digest":"sha256:a","total":100,"completed":50})", "",
                 "some plain text",
                 R"({"status":"pulling a","digest":"sha256:a","total":100,"completed":100})",
                 R"({"status":"pulling b","digest":"sha256:b","total":7})",
                 R"({"status":"success"})"},
                5));
        // Seven lines go out and five records come in: the blank line and the plain text are
        // skipped without ending the stream. The record for b has no completed count, so that is
        // 0.
        Collected<PullProgress> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).pull("qwen3:4b"), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        const QList<PullProgress> expected{
            progress("pulling manifest"), progress("pulling a", "sha256:a", 100, 50),
            progress("pulling a", "sha256:a", 100, 100), progress("pulling b", "sha256:b", 7, 0),
            progress("success")};
        QCOMPARE(got.items.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY2(got.items[i].has_value(), qPrintable(errorText(errorOf(got.items[i]))));
            QCOMPARE(*got.items[i], expected[i]);
        }
        const auto &req = server.requests().at(0);
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(bodyOf(req), (QJsonObject{{"model", "qwen3:4b"}, {"stream", true}}));
    }

    void streamLinesSplitAcrossPieces() {
        FakeHttpServer server;
        FakeHttpServer::Response r;
        // The breaks fall at awkward places: the CR and LF after a lie in different pieces, b is
        // cut inside a key and ended by a lone CR, c gets its LF from the next piece, and d has no
        // break at all and is given when the body ends. The delays help the pieces arrive one by
        // one.
        r.pieces = {{"{\"status\":\"a\"}\r", 0},
                    {"\n{\"sta", 20},
                    {"tus\":\"b\"}\r{\"status\":\"c\"}", 20},
                    {"\n{\"status\":\"d\"}", 20}};
        server.route("POST", "/api/pull", r);
        Collected<PullProgress> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).pull("m"), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        // Errors are put into the same list as their text, so a failing comparison shows what came
        // in place of a status.
        QStringList statuses;
        for (const auto &item : got.items)
            statuses << (item ? item->status : errorText(item.error()));
        QCOMPARE(statuses, (QStringList{"a", "b", "c", "d"}));
    }

    void pullErrorLineEndsStreamAfterEarlierRecords() {
        FakeHttpServer server;
        server.route(
            "POST", "/api/pull",
            FakeHttpServer::lines({R"({"status":"pulling manifest"})",
                                   R"({"status":"pulling a","total":10,"completed":1})",
                                   R"({"error":"pull model manifest: file does not exist"})",
                                   R"({"status":"success"})"},
                                  10));
        Collected<PullProgress> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).pull("nope"), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        // Two records and then the error as the last item. The "success" line sent after it is not
        // delivered, because an error line ends the stream; what came before stays valid.
        QCOMPARE(got.items.size(), 3);
        QCOMPARE(*got.items[0], progress("pulling manifest"));
        QCOMPARE(*got.items[1], progress("pulling a", {}, 10, 1));
        QVERIFY(!got.items[2].has_value());
        QCOMPARE(got.items[2].error(),
                 Error(OllamaError::api("pull model manifest: file does not exist")));
        QCOMPARE(Friendly::message(got.items[2].error()),
                 QStringLiteral("I couldn't find a model with that name in the Ollama library."));
    }

    void chatDoneDoesNotEndStream() {
        FakeHttpServer server;
        server.route(
            "POST", "/api/chat",
            FakeHttpServer::lines(
                {R"({"message":{"role":"assistant","content":"","thinking":"Let me see"},"done":false})",
                 R"({"message":{"role":"assistant","content":"Hel"},"done":false})",
                 R"({"done":false})",
                 R"({"message":{"content":""},"done":true,"eval_count":120,"eval_duration":2000000000})",
                 R"({"message":{"content":"late"},"done":false})"},
                5));
        ChatRequest request{"qwen3:4b", {{"user", "hi"}}, {}, {}, {}};
        Collected<ChatChunk> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).chat(request), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        // Five lines, five chunks. The one with done set is followed by "late", which must still
        // arrive: it is the end of the body that ends the stream, not the flag. The line without a
        // message gives the default chunk in the middle.
        const QList<ChatChunk> expected{{{}, "Let me see", false, 0, 0},
                                        {"Hel", {}, false, 0, 0},
                                        {},
                                        {{}, {}, true, 120, 2000000000},
                                        {"late", {}, false, 0, 0}};
        QCOMPARE(got.items.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(*got.items[i], expected[i]);
    }

    void streamHttpErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("404 engine text")
            << 404
            << QByteArray(R"({"error":"model \u0022nope\u0022 not found, try pulling it first"})")
            << R"(model "nope" not found, try pulling it first)";
        QTest::newRow("500 empty") << 500 << QByteArray() << "The engine answered with error 500.";
        QTest::newRow("400 not json")
            << 400 << QByteArray("bad") << "The engine answered with error 400.";
    }
    void streamHttpErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        FakeHttpServer server;
        server.route("POST", "/api/chat", FakeHttpServer::json(status, body));
        Collected<ChatChunk> got;
        auto t = collect(
            OllamaClient(EngineEndpoint::local(server.port())).chat({"nope", {}, {}, {}, {}}),
            &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        // A bad status yields a single item, the error, and the stream is over. The body is read
        // as an error text and is not split into records.
        QCOMPARE(got.items.size(), 1);
        QVERIFY(!got.items[0].has_value());
        QCOMPARE(got.items[0].error(), Error(OllamaError::api(message)));
    }

    void streamLargeErrorBodyReadOnlyToCap() {
        // 20000 bytes of text, of which the part after the first 9000 comes only much later:
        // the stream must end on the first 8193 bytes, without waiting for the rest.
        FakeHttpServer server;
        FakeHttpServer::Response r;
        r.status = 500;
        // The first piece alone goes over the cap of 8193, and the second is due after 120
        // seconds. Since the wait below gives up after 10, a client that read on for the rest
        // would fail the test.
        r.pieces = {{QByteArray(9000, 'x'), 0}, {QByteArray(11000, 'y'), 120000}};
        server.route("POST", "/api/pull", r);
        Collected<PullProgress> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).pull("m"), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 1);
        QCOMPARE(got.items[0].error(),
                 Error(OllamaError::api("The engine answered with error 500.")));
        // The stream ended before the body did, so the client has to close the connection itself.
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, kWait);
    }

    void streamErrorBodyJsonWithinCap() {
        FakeHttpServer server;
        FakeHttpServer::Response r;
        r.status = 500;
        // Neither piece is valid JSON alone, so the error text can be found only if the body is
        // gathered until its end or the cap before it is parsed.
        r.pieces = {{R"({"error":)", 0}, {R"("no space left on device"})", 30}};
        server.route("POST", "/api/pull", r);
        Collected<PullProgress> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).pull("m"), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 1);
        QCOMPARE(got.items[0].error(), Error(OllamaError::api("no space left on device")));
        QCOMPARE(Friendly::message(got.items[0].error()),
                 QStringLiteral("Your disk is full. Free some space and try again."));
    }

    // A line that never ends must not grow without bound: what came before it stays, the
    // stream ends with a sentence, and the connection is given up.
    void streamLineTooLong_data() {
        QTest::addColumn<bool>("chat");
        QTest::newRow("chat") << true;
        QTest::newRow("pull") << false;
    }
    void streamLineTooLong() {
        QFETCH(bool, chat);
        OllamaClient::setInputLimitsForTesting({.line = 1000, .answer = 4000});
        const auto restore = qScopeGuard([] { OllamaClient::setInputLimitsForTesting({}); });
        FakeHttpServer server;
        const QByteArray first = (chat ? QByteArray(R"({"message":{"content":"kept"}})")
                                       : QByteArray(R"({"status":"kept"})")) +
                                 "\n";
        FakeHttpServer::Response r;
        // The unfinished line has 611 bytes after the second piece, still within 1000, and 1211
        // after the third. The whole answer stays below 4000 bytes, so it is the line limit that
        // acts and not the one for answers.
        r.pieces = {
            {first, 0}, {"{\"status\":\"" + QByteArray(600, 'x'), 20}, {QByteArray(600, 'y'), 20}};
        // The server leaves the connection open, so the stream cannot end because the body did;
        // the client must end it.
        r.end = FakeHttpServer::End::hold;
        server.route("POST", chat ? "/api/chat" : "/api/pull", r);
        const QString sentence = "The engine sent a reply that is too large to read.";
        const OllamaClient client(EngineEndpoint::local(server.port()));
        QString firstText;
        std::optional<Error> last;
        qsizetype count = 0;
        // The two calls yield different record types, so each branch collects into its own list
        // and reduces the outcome to the three plain values checked below.
        if (chat) {
            Collected<ChatChunk> got;
            auto t = collect(client.chat({"m", {{"user", "x"}}, {}, {}, {}}), &got);
            QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
            count = got.items.size();
            // value(0) gives a default item for an empty list instead of reading past its end, so
            // a missing record shows up in the checks on count and text.
            firstText = got.items.value(0) ? got.items.value(0)->content : QString();
            if (!got.items.isEmpty() && !got.items.last())
                last = got.items.last().error();
        } else {
            Collected<PullProgress> got;
            auto t = collect(client.pull("m"), &got);
            QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
            count = got.items.size();
            firstText = got.items.value(0) ? got.items.value(0)->status : QString();
            if (!got.items.isEmpty() && !got.items.last())
                last = got.items.last().error();
        }
        QCOMPARE(count, 2);
        QCOMPARE(firstText, QStringLiteral("kept"));
        // Compared as an optional first: a failure returns from the test here, so the next line
        // never dereferences an empty one.
        QCOMPARE(last, std::optional<Error>(SimpleError{sentence}));
        QCOMPARE(Friendly::message(*last), sentence);
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, kWait);
    }

    void consumerLeavingClosesConnection() {
        FakeHttpServer server;
        server.route("POST", "/api/pull",
                     FakeHttpServer::lines({R"({"status":"pulling a","total":10,"completed":1})",
                                            R"({"status":"pulling a","total":10,"completed":2})"},
                                           0, FakeHttpServer::End::hold));
        Collected<PullProgress> got;
        // Stops after one item, although two are sent at once and the connection is held open. The
        // generator is destroyed while it is suspended, and that alone must abort the request.
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).pull("m"), &got, 1);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 1);
        // Two sides of the same event: the close came from the client, and no connection is left
        // over on the server.
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kWait);
    }

    void cancelMidStream() {
        FakeHttpServer server;
        FakeHttpServer::Response r = FakeHttpServer::lines(
            {R"({"message":{"content":"a"}})", R"({"message":{"content":"b"}})"}, 0,
            FakeHttpServer::End::hold);
        r.pieces[1].delayMs = 120000; // the second piece would come much later
        server.route("POST", "/api/chat", r);
        CancelToken token;
        Collected<ChatChunk> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port()))
                             .chat({"m", {{"user", "x"}}, {}, {}, {}}, token),
                         &got);
        // Waits for the first item and not for the end, since the stream must be idle between two
        // records when the cancel comes.
        QTRY_COMPARE_WITH_TIMEOUT(got.items.size(), 1, kWait);
        QVERIFY(!got.done);
        token.cancel();
        // The connection goes at once, not when the consumer next asks.
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        // The cancellation arrives as a last item after "a". The second record, due two minutes
        // later, is never seen.
        QCOMPARE(got.items.size(), 2);
        QCOMPARE(got.items[0]->content, QStringLiteral("a"));
        QVERIFY(!got.items[1].has_value());
        QVERIFY(isCancellation(got.items[1].error()));
        QCOMPARE(Friendly::message(got.items[1].error()), QStringLiteral("Cancelled."));
    }

    void cancelWhileHeldItemAfterBodyEnded() {
        // The whole answer may already sit in the buffer: a cancel still ends the stream.
        FakeHttpServer server;
        server.route("POST", "/api/pull",
                     FakeHttpServer::lines({R"({"status":"a"})", R"({"status":"b"})"}));
        CancelToken token;
        Collected<PullProgress> got;
        auto stream = OllamaClient(EngineEndpoint::local(server.port())).pull("m", token);
        // The lambda captures nothing and takes all it uses as parameters: a coroutine keeps its
        // parameters in its own frame, while captures would live in this temporary lambda and be
        // gone after the first suspension. The token is passed by value, and cancelling that copy
        // must reach the stream.
        auto t = [](QCoro::AsyncGenerator<Result<PullProgress>> s, Collected<PullProgress> *out,
                    CancelToken cancel) -> QCoro::Task<> {
            QCORO_FOREACH(const Result<PullProgress> &item, s) {
                out->items.append(item);
                if (out->items.size() == 1)
                    cancel.cancel();
            }
            out->done = true;
        }(std::move(stream), &got, token);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        // Item b may have been received already when the cancel happens, and it is still withheld:
        // the second item is the cancellation.
        QCOMPARE(got.items.size(), 2);
        QVERIFY(got.items[0].has_value());
        QVERIFY(isCancellation(got.items[1].error()));
    }

    void cancelledBeforeStartSendsNothing() {
        FakeHttpServer server;
        server.route("POST", "/api/pull", FakeHttpServer::lines({R"({"status":"success"})"}));
        CancelToken token;
        // Cancelled before the stream is created, so the single item is the cancellation and no
        // request may reach the server.
        token.cancel();
        Collected<PullProgress> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).pull("m", token), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 1);
        QVERIFY(isCancellation(got.items[0].error()));
        QCOMPARE(server.requests().size(), 0);
    }

    void connectionDroppedMidStream() {
        FakeHttpServer server;
        server.route("POST", "/api/pull",
                     FakeHttpServer::lines({R"({"status":"a"})", R"({"status":"b"})"}, 10,
                                           FakeHttpServer::End::drop));
        Collected<PullProgress> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).pull("m"), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        // The break is reported after the records that did arrive, as a third item. Ending quietly
        // would make a cut download look complete.
        QCOMPARE(got.items.size(), 3);
        QCOMPARE(got.items[0]->status, QStringLiteral("a"));
        QCOMPARE(got.items[1]->status, QStringLiteral("b"));
        QVERIFY(!got.items[2].has_value());
        QVERIFY2(std::holds_alternative<TransportError>(got.items[2].error()),
                 qPrintable(errorText(got.items[2].error())));
        // A connection lost by itself must stay distinct from a cancel by the caller, because the
        // two give the user different sentences.
        QVERIFY(!isCancellation(got.items[2].error()));
    }

    void streamConnectionRefused() {
        Collected<PullProgress> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(TestEnv::freePort())).pull("m"), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 1);
        // Failing to connect at all also comes through the stream, as its one item, so a consumer
        // has a single place to look for errors.
        QCOMPARE(transportCode(got.items[0].error()), QNetworkReply::ConnectionRefusedError);
    }

    void streamNotHttp() {
        FakeHttpServer server;
        FakeHttpServer::Response garbage;
        garbage.raw = QByteArray("\x16\x03\x01\x02\x00garbage\r\n\r\n");
        server.route("POST", "/api/chat", garbage);
        Collected<ChatChunk> got;
        auto t = collect(
            OllamaClient(EngineEndpoint::local(server.port())).chat({"m", {}, {}, {}, {}}), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(got.items.size(), 1);
        // Bytes that are no HTTP answer are reported as in a plain exchange: one unreadable-answer
        // error and no attempt to find records in them.
        QCOMPARE(errorText(errorOf(got.items[0])), QStringLiteral("<badResponse>"));
    }

    void chatBodyOnTheWire_data() {
        // Three states matter: absent, true and false. An absent value must leave the member out
        // of the body, while false must be sent.
        QTest::addColumn<std::optional<bool>>("think");
        QTest::addColumn<std::optional<int>>("keepAliveMinutes");
        QTest::newRow("no think, 5 minutes") << std::optional<bool>() << std::optional<int>(5);
        QTest::newRow("think true, unload at once")
            << std::optional<bool>(true) << std::optional<int>(0);
        QTest::newRow("think false, until stopped")
            << std::optional<bool>(false) << std::optional<int>(-1);
        QTest::newRow("neither") << std::optional<bool>() << std::optional<int>();
    }
    void chatBodyOnTheWire() {
        QFETCH(std::optional<bool>, think);
        QFETCH(std::optional<int>, keepAliveMinutes);
        FakeHttpServer server;
        server.route("POST", "/api/chat", FakeHttpServer::lines({R"({"done":true})"}));
        ChatRequest request;
        request.model = "qwen3:4b";
        request.messages = {
            {"system", "Be brief."}, {"user", "Hi \"there\""}, {"assistant", "Hello"}};
        request.options = QJsonObject{{"temperature", 0.8}, {"top_p", 0.9}, {"num_ctx", 4096}};
        request.think = think;
        // The field is left as constructed when the row gives no minutes, and the body must then
        // have no keep_alive member at all.
        if (keepAliveMinutes)
            request.keepAlive = Wire::encodeKeepAlive(*keepAliveMinutes);
        Collected<ChatChunk> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).chat(request), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(server.requests().size(), 1);
        const auto &req = server.requests().at(0);
        QCOMPARE(req.path, QByteArray("/api/chat"));
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
        QVERIFY(!req.body.contains('\n'));
        const QJsonObject body = bodyOf(req);
        QCOMPARE(body.value("model"), QJsonValue("qwen3:4b"));
        QCOMPARE(body.value("stream"), QJsonValue(true));
        QCOMPARE(body.value("options").toObject(), request.options);
        // The context size has to stay a number on its way through the options object, which is
        // otherwise passed on as it was given.
        QVERIFY(body.value("options").toObject().value("num_ctx").isDouble());
        QCOMPARE(body.value("messages").toArray(),
                 (QJsonArray{QJsonObject{{"role", "system"}, {"content", "Be brief."}},
                             QJsonObject{{"role", "user"}, {"content", "Hi \"there\""}},
                             QJsonObject{{"role", "assistant"}, {"content", "Hello"}}}));
        QCOMPARE(body.contains("think"), think.has_value());
        if (think)
            QCOMPARE(body.value("think"), QJsonValue(*think));
        QCOMPARE(body.contains("keep_alive"), keepAliveMinutes.has_value());
        if (keepAliveMinutes) {
            const QJsonValue ka = body.value("keep_alive");
            if (*keepAliveMinutes > 0) {
                QCOMPARE(ka, QJsonValue(QStringLiteral("%1m").arg(*keepAliveMinutes)));
            } else {
                QVERIFY(ka.isDouble());
                // The fallback is 99, a value no row uses, so a number that cannot be read as an
                // integer is not mistaken for 0 or -1.
                QCOMPARE(ka.toInteger(99), qint64(*keepAliveMinutes));
            }
        }
        // Model, messages, options and stream make the fixed 4, and each optional setting adds
        // one: 5 with keep-alive alone, 6 with both, 4 with neither. This catches members nobody
        // asked for.
        QCOMPARE(body.size(), 4 + int(think.has_value()) + int(keepAliveMinutes.has_value()));
    }

    // Images go as a list of standard base64 strings, no data: prefix; without images the
    // body is what it always was, byte for byte.
    void chatImagesOnTheWire_data() {
        QTest::addColumn<QByteArrayList>("images");
        QTest::addColumn<QByteArray>("message");
        // Lengths are given explicitly, so the arrays do not depend on where a C string would end.
        const QByteArray png("\x89PNG\r\n\x1a\n\xfb\xef", 10);
        const QByteArray jpeg("\xff\xd8\xff\xe0", 4);
        QTest::newRow("none") << QByteArrayList{}
                              << QByteArray("{\"content\":\"What is this?\",\"role\":\"user\"}");
        QTest::newRow("one") << QByteArrayList{png}
                             << QByteArray("{\"content\":\"What is this?\",\"images\":"
                                           "[\"iVBORw0KGgr77w==\"],\"role\":\"user\"}");
        // The second string contains slashes, which belong to the standard base64 alphabet; the
        // URL form would have underscores in their place. Both strings also keep their padding.
        QTest::newRow("two") << QByteArrayList{png, jpeg}
                             << QByteArray(
                                    "{\"content\":\"What is this?\",\"images\":"
                                    "[\"iVBORw0KGgr77w==\",\"/9j/4A==\"],\"role\":\"user\"}");
    }
    void chatImagesOnTheWire() {
        QFETCH(QByteArrayList, images);
        QFETCH(QByteArray, message);
        FakeHttpServer server;
        server.route("POST", "/api/chat", FakeHttpServer::lines({R"({"done":true})"}));
        ChatRequest request;
        request.model = "llava";
        request.messages = {{"user", "What is this?", images}};
        // Looks at the body before it is sent: without pictures the images member is missing
        // altogether, not an empty list.
        QCOMPARE(
            Wire::chatBody(request).value("messages").toArray().at(0).toObject().contains("images"),
            !images.isEmpty());
        Collected<ChatChunk> got;
        auto t = collect(OllamaClient(EngineEndpoint::local(server.port())).chat(request), &got);
        QTRY_VERIFY_WITH_TIMEOUT(got.done, kWait);
        QCOMPARE(server.requests().size(), 1);
        // Compared as bytes, which works because QJsonObject writes its keys in sorted order.
        // Options are sent as an empty object even when none are set, while think and keep_alive
        // do not appear.
        QCOMPARE(server.requests().at(0).body,
                 "{\"messages\":[" + message +
                     "],\"model\":\"llava\",\"options\":{},\"stream\":true}");
    }

    // ---- errors and texts ----------------------------------------------------------------

    void parseErrorBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("expected");
        // A text is found when the top level is an object whose error member is a string. In the
        // other rows the result is absent, which leaves the choice of a substitute sentence to the
        // caller.
        QTest::newRow("string") << QByteArray(R"({"error":"boom"})")
                                << std::optional<QString>("boom");
        QTest::newRow("number") << QByteArray(R"({"error":42})") << std::optional<QString>();
        QTest::newRow("inside array")
            << QByteArray(R"([{"error":"x"}])") << std::optional<QString>();
        QTest::newRow("empty") << QByteArray() << std::optional<QString>();
        QTest::newRow("not json") << QByteArray("error: x") << std::optional<QString>();
        QTest::newRow("no error member")
            << QByteArray(R"({"status":"x"})") << std::optional<QString>();
    }
    void parseErrorBodies() {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(parseError(body), expected);
    }

    void friendlyText_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        const QString disk = "Your disk is full. Free some space and try again.";
        const QString memory = "This model needs more memory than your computer has free. Try a "
                               "smaller model or a shorter context length.";
        const QString missing = "I couldn't find a model with that name in the Ollama library.";
        QTest::newRow("no space left in the middle")
            << "write /models/blobs/sha256-1234-partial: no space left on device (while pulling)"
            << disk;
        // Matches two rules at once, a full disk and a model not found; the disk rule has to be
        // tried first.
        QTest::newRow("disk full and not found") << "Disk full: model not found in cache" << disk;
        QTest::newRow("more system memory")
            << "model requires more system memory (8.0 GiB) than is available (4.1 GiB)" << memory;
        // Matching ignores case, and the phrase may stand anywhere in a longer text; the result is
        // the whole replacement sentence, not an edited original.
        QTest::newRow("out of memory in capitals") << "CUDA error: OUT OF MEMORY" << memory;
        QTest::newRow("out of memory mixed case") << "Out Of Memory" << memory;
        QTest::newRow("out-of-memory")
            << "llama runner process has terminated: error: out-of-memory" << memory;
        QTest::newRow("insufficient memory") << "Insufficient memory for kv cache" << memory;
        QTest::newRow("file does not exist")
            << "pull model manifest: file does not exist" << missing;
        QTest::newRow("not found with model") << "model 'nope' not found" << missing;
        // "Not found" alone is not enough: without the word model the text is passed on untouched,
        // in its own case.
        QTest::newRow("not found without model") << "Page Not Found at /api/x"
                                                 << "Page Not Found at /api/x";
        QTest::newRow("unrecognised kept in its case") << "Something Odd Happened"
                                                       << "Something Odd Happened";
        QTest::newRow("empty") << ""
                               << "";
    }
    void friendlyText() {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        QCOMPARE(Friendly::text(raw), expected);
        // Applying the mapping twice must change nothing more. The replacement sentences contain
        // words such as model, memory and disk, so a rule written too broadly would match its own
        // output.
        QCOMPARE(Friendly::text(Friendly::text(raw)), expected);
    }

    void friendlyMessage_data() {
        QTest::addColumn<Error>("error");
        QTest::addColumn<QString>("expected");
        const QString network = "No network connection. Check your internet and try again.";
        QTest::newRow("host not found")
            << Error(TransportError{QNetworkReply::HostNotFoundError, "Host x not found"})
            << network;
        QTest::newRow("connection lost")
            << Error(TransportError{QNetworkReply::RemoteHostClosedError, "closed"}) << network;
        QTest::newRow("temporary network failure")
            << Error(TransportError{QNetworkReply::TemporaryNetworkFailureError, "x"}) << network;
        QTest::newRow("timed out")
            << Error(TransportError::timedOut()) << "The request timed out. Please try again.";
        QTest::newRow("refused")
            << Error(TransportError{QNetworkReply::ConnectionRefusedError, "Connection refused"})
            << "I can't reach the local engine. Is the Local server switched on?";
        QTest::newRow("cancelled") << Error(TransportError::cancelled()) << "Cancelled.";
        // Transport errors without a sentence of their own show their description as it is. It
        // does not go through the text rules, otherwise "disk full" would turn into the advice on
        // disk space.
        QTest::newRow("other transport code: its text unchanged")
            << Error(TransportError{QNetworkReply::SslHandshakeFailedError,
                                    "SSL handshake failed: disk full"})
            << "SSL handshake failed: disk full";
        QTest::newRow("api text")
            << Error(OllamaError::api("model 'x' not found"))
            << "I couldn't find a model with that name in the Ollama library.";
        QTest::newRow("api unrecognised")
            << Error(OllamaError::api("The engine answered with error 500."))
            << "The engine answered with error 500.";
        QTest::newRow("bad response")
            << Error(OllamaError::badResponse()) << "The engine sent an answer I could not read.";
        // A simple error, unlike the transport text above, does pass through the text rules and is
        // replaced when one of them matches.
        QTest::newRow("simple error through text")
            << Error(SimpleError{"No space left on device"})
            << "Your disk is full. Free some space and try again.";
        QTest::newRow("simple error unchanged")
            << Error(SimpleError{"The download was interrupted."})
            << "The download was interrupted.";
    }
    void friendlyMessage() {
        QFETCH(Error, error);
        QFETCH(QString, expected);
        QCOMPARE(Friendly::message(error), expected);
    }

    void badResponseDescription() {
        // The developer-facing description and the friendly message use the same sentence for an
        // unreadable answer, so a change to one must be made to the other.
        QCOMPARE(describe(OllamaError::badResponse()),
                 QStringLiteral("The engine sent an answer I could not read."));
    }

    // A failed request to our own engine: the engine is on this computer, so a lost
    // connection means it stopped, never that the network is down.
    void engineFailureText_data() {
        QTest::addColumn<Error>("error");
        // The state travels as an int, so the enum needs no meta-type registration; the test casts
        // it back.
        QTest::addColumn<int>("engine"); // Friendly::EngineNow
        QTest::addColumn<QString>("expected");
        const int up = int(Friendly::EngineNow::running);
        const int off = int(Friendly::EngineNow::switchedOff);
        const int gone = int(Friendly::EngineNow::gone);
        const QString stopped = "The engine stopped unexpectedly.";
        const Error closed = TransportError{QNetworkReply::RemoteHostClosedError, "closed"};
        const Error refused = TransportError{QNetworkReply::ConnectionRefusedError, "refused"};
        // A closed or refused connection is taken as a stopped engine even while the state still
        // says running. The plain message for these codes would blame the network or ask about the
        // switch.
        QTest::newRow("closed by the peer") << closed << up << stopped;
        QTest::newRow("refused") << refused << up << stopped;
        QTest::newRow("closed, child gone") << closed << gone << stopped;
        QTest::newRow("unreadable answer, child gone")
            << Error(OllamaError::badResponse()) << gone << stopped;
        QTest::newRow("time-out, child gone")
            << Error(TransportError::timedOut()) << gone << stopped;
        // These errors are ambiguous, so the state decides: with the child gone the engine has
        // stopped, as in the two rows above, and with it running the ordinary sentence for the
        // error stays.
        QTest::newRow("unreadable answer, engine up")
            << Error(OllamaError::badResponse()) << up
            << "The engine sent an answer I could not read.";
        QTest::newRow("time-out, engine up") << Error(TransportError::timedOut()) << up
                                             << "The request timed out. Please try again.";
        QTest::newRow("engine's own error, engine up")
            << Error(OllamaError::api("CUDA error: out of memory")) << up
            << "This model needs more memory than your computer has free. Try a smaller model "
               "or a shorter context length.";
        // After a deliberate stop the same lost connection is told as a stop and not as something
        // unexpected.
        QTest::newRow("closed after a stop") << closed << off << "The local server was stopped.";
        // A cancel goes before the engine's state: the user ended the request, so the vanished
        // process is not mentioned.
        QTest::newRow("cancelled, child gone")
            << Error(TransportError::cancelled()) << gone << "Cancelled.";
    }
    void engineFailureText() {
        QFETCH(Error, error);
        QFETCH(int, engine);
        QFETCH(QString, expected);
        QCOMPARE(Friendly::engineMessage(error, Friendly::EngineNow(engine)), expected);
        QCOMPARE(Friendly::engineStopped(), QStringLiteral("The engine stopped unexpectedly."));
    }

    // The engine tells of a registry it could not reach in Go's words: that is the network.
    void registryNetworkErrors_data() {
        QTest::addColumn<QString>("raw");
        // Each row ends in a different phrase of the same kind of failure, buried in a long text.
        // The last row does hold "timeout" but is to be reported as a network problem, not with
        // the sentence for a timed-out request.
        QTest::newRow("no such host")
            << "pull model manifest: Get \"https://registry.ollama.ai/v2/library/x/manifests/"
               "latest\": dial tcp: lookup registry.ollama.ai on 127.0.0.53:53: no such host";
        QTest::newRow("unreachable")
            << "Get \"https://registry.ollama.ai/v2/\": dial tcp 104.21.75.227:443: connect: "
               "network is unreachable";
        QTest::newRow("name resolution")
            << "dial tcp: lookup registry.ollama.ai: Temporary failure in name resolution";
        QTest::newRow("i/o timeout") << "Get \"https://registry.ollama.ai/v2/\": dial tcp "
                                        "104.21.75.227:443: i/o timeout";
    }
    void registryNetworkErrors() {
        QFETCH(QString, raw);
        const QString network = "No network connection. Check your internet and try again.";
        QCOMPARE(Friendly::message(OllamaError::api(raw)), network);
        // The state says running, and still the network is named: the engine did answer, and its
        // text tells of a host farther away. This is the opposite of a lost connection to the
        // engine itself in engineFailureText.
        QCOMPARE(Friendly::engineMessage(OllamaError::api(raw), Friendly::EngineNow::running),
                 network);
    }
};

// The include that follows brings in the meta-object code for the test class. It is needed because
// a class with Q_OBJECT is defined in this .cpp, and it has to come after that definition.
VANTREL_TEST_MAIN(TestClient)
#include "tst_client.moc"
