// The engine stand-in must behave like the engine at every point the application relies on,
// or the other suites would test against a fiction.
#include "FakeHttpServer.h"
#include "StandIn.h"
#include "TestCerts.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// The defaults are the failure value: a run that timed out comes back as -1 with no output, and a
// crashed one also gets -1, so a test expecting exit code 0 or 1 can't pass by accident.
struct Run {
    int exitCode = -1;
    QString output;
};

// Runs the stand-in once with OLLAMA_HOST set, as the application runs a version query.
Run runOllama(const QStringList &args, const QString &host,
              const QMap<QString, QString> &env = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("OLLAMA_HOST"), host);
    // Applied after OLLAMA_HOST, so a caller's entry of the same name would replace it.
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    // Warnings may go to stderr and the answer to stdout; merging them lets a test compare the
    // whole text in one piece.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(TestEnv::standinPath(), args);
    // The kill is followed by a second wait so that the QProcess is not destroyed while its child
    // still runs.
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // After a crash exitCode() has no meaning, so it is replaced by -1. Trimming takes off the
    // final line break, which is why the expected texts in the tests end without one.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll()).trimmed()};
}

// Glues one member of "message" together over all the lines given. A line without that member,
// such as an error line, adds an empty string, so pieces "Hello!" and " How" give "Hello! How"
// whatever else the list holds.
QString joined(const QList<QJsonObject> &lines, const char *field) {
    QString s;
    for (const QJsonObject &o : lines)
        s += o.value(QLatin1String("message")).toObject().value(QLatin1String(field)).toString();
    return s;
}

// Keeps the server's order, so comparisons also check the order. A reply with no "models" member
// gives an empty list as well; a test that cares about the difference has to look at the member
// itself.
QStringList names(const QJsonObject &list) {
    QStringList out;
    for (const QJsonValue &v : list.value(QLatin1String("models")).toArray())
        out << v.toObject().value(QLatin1String("name")).toString();
    return out;
}

// Undefined stands for "leave the member out", which is not the same request as think false or
// keep_alive 0. That is why the defaults are Undefined and not false or null.
QJsonObject chatBody(const QString &model, const QJsonValue &think = QJsonValue::Undefined,
                     const QJsonValue &keepAlive = QJsonValue::Undefined) {
    QJsonObject o{{"model", model},
                  {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Hi there"}}}},
                  {"stream", true},
                  {"options", QJsonObject{{"temperature", 0.7}, {"num_ctx", 4096}}}};
    if (!think.isUndefined())
        o.insert("think", think);
    if (!keepAlive.isUndefined())
        o.insert("keep_alive", keepAlive);
    return o;
}

// What an OpenAI-compatible client sends: system and user messages, sampling, a stream.
QJsonObject openAIBody(const QString &model, bool stream = true, bool includeUsage = true) {
    // The sampling values sit at the top level here, whereas chatBody() puts them inside
    // "options"; openAIChatRequestIsLogged() relies on this shape for its clean row.
    QJsonObject o{{"model", model},
                  {"messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", "Be brief."}},
                                          QJsonObject{{"role", "user"}, {"content", "Hi there"}}}},
                  {"stream", stream},
                  {"temperature", 0.7},
                  {"top_p", 0.9}};
    // Asks for one more chunk after the choices, carrying the token counts. Tests that cut off the
    // last chunk before counting pieces depend on this being set.
    if (includeUsage)
        o.insert("stream_options", QJsonObject{{"include_usage", true}});
    return o;
}

// Joins one delta member over all chunks and all their choices. The usage chunk has an empty
// "choices" array and an error event has none, so both add nothing and may stay in the list.
QString deltas(const QList<QJsonObject> &chunks, const char *field) {
    QString s;
    for (const QJsonObject &o : chunks)
        for (const QJsonValue &c : o.value(QLatin1String("choices")).toArray())
            s += c.toObject()
                     .value(QLatin1String("delta"))
                     .toObject()
                     .value(QLatin1String(field))
                     .toString();
    return s;
}

} // namespace

class TestStandIn : public QObject {
    Q_OBJECT
private slots:
    void versionAgainstRunningServer_data();
    void versionAgainstRunningServer();
    void versionWithoutServer_data();
    void versionWithoutServer();
    void portTakenIsReported();
    void emptyStoreListsNothing();
    void unknownModelErrors_data();
    void unknownModelErrors();
    void pullWritesLayersAndSurvivesRestart();
    void pullUnknownNameFails();
    void pullKnobsStopEarly_data();
    void pullKnobsStopEarly();
    void cancelledPullResumes_data();
    void cancelledPullResumes();
    void pulledNameIsNormalised();
    void showReportsCapabilities_data();
    void showReportsCapabilities();
    void chatStreamsPieces_data();
    void chatStreamsPieces();
    void chatLoadsAndUnloadUnloads();
    void chatKeepAliveZeroUnloads();
    void chatToModelNotPulled();
    void chatErrorAfterPieces();
    void pacedChatMeasuresEvalDuration();
    void http500AnswersLongText();
    void abortedChatIsLoggedAsClosed();
    void sigtermExitsCleanly();
    void startupLinesAndExitKnobs();
    void neverAnswerAcceptsButStaysSilent();
    void tokenIsChecked_data();
    void tokenIsChecked();
    void httpsServesTheTestCertificate_data();
    void httpsServesTheTestCertificate();
    void openAIListsModels();
    void openAIHasNoOllamaPaths_data();
    void openAIHasNoOllamaPaths();
    void openAIChatStreamsEvents_data();
    void openAIChatStreamsEvents();
    void openAIChatWhole_data();
    void openAIChatWhole();
    void openAIUnknownModel();
    void openAIChatErrorEvent();
    void openAIChatRequestIsLogged_data();
    void openAIChatRequestIsLogged();
    void chatImagesAreLogged_data();
    void chatImagesAreLogged();
    void badImagesAreRefused_data();
    void badImagesAreRefused();
    void replyNamesTheAttachments_data();
    void replyNamesTheAttachments();
    void oversizedRequestIsRefused_data();
    void oversizedRequestIsRefused();
};

// The column names and types must match the QFETCH calls in the test exactly, or the row aborts at
// run time. The last row is the one that matters to a caller parsing the text: the server's
// version comes first, and the client's appears only in a warning when they differ.
void TestStandIn::versionAgainstRunningServer_data() {
    QTest::addColumn<QString>("serverVersion");
    QTest::addColumn<QString>("clientVersion");
    QTest::addColumn<bool>("withScheme");
    QTest::addColumn<QString>("expected");
    QTest::newRow("same version") << "0.13.0"
                                  << "0.13.0" << false << "ollama version is 0.13.0";
    QTest::newRow("http:// form") << "0.13.0"
                                  << "0.13.0" << true << "ollama version is 0.13.0";
    QTest::newRow("server differs")
        << "0.12.3"
        << "0.13.0" << false << "ollama version is 0.12.3\nWarning: client version is 0.13.0";
}

// Server and client are the same program reading the same variable, so the two versions are told
// apart by giving each process its own environment.
void TestStandIn::versionAgainstRunningServer() {
    QFETCH(QString, serverVersion);
    QFETCH(QString, clientVersion);
    QFETCH(bool, withScheme);
    QFETCH(QString, expected);
    StandIn server(0, {{"STANDIN_VERSION", serverVersion}});
    QVERIFY(server.startAndWait());
    // The client must take OLLAMA_HOST both as bare host:port and as a full http address.
    const QString host = (withScheme ? QStringLiteral("http://") : QString()) + server.address();
    const Run r = runOllama({"--version"}, host, {{"STANDIN_VERSION", clientVersion}});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.output, expected);
}

// A refused connection and an accepted but unanswered one must end in the same text. The second
// needs a time limit inside the client, which the first doesn't exercise.
void TestStandIn::versionWithoutServer_data() {
    QTest::addColumn<bool>("silentServer");
    QTest::newRow("closed port") << false;
    QTest::newRow("server that never answers") << true;
}

void TestStandIn::versionWithoutServer() {
    QFETCH(bool, silentServer);
    // Optional because the server should exist only in the silent row; it stays alive until the
    // function ends and so covers the whole client run.
    std::optional<FakeHttpServer> silent;
    if (silentServer) {
        silent.emplace();
        silent->setFallback(FakeHttpServer::silence());
    }
    // In the first row the port is merely free, so the connection is refused.
    const int port = silentServer ? silent->port() : TestEnv::freePort();
    const Run r = runOllama({"--version"}, QStringLiteral("127.0.0.1:%1").arg(port),
                            {{"STANDIN_VERSION", "0.13.0"}});
    // A missing server is not an error for the version query: the exit code stays 0 and only the
    // text tells. In the silent row a client that hung past the limit in runOllama() would show up
    // here as -1.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.output, QStringLiteral("Warning: could not connect to a running Ollama instance\n"
                                      "Warning: client version is 0.13.0"));
}

void TestStandIn::portTakenIsReported() {
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(TestEnv::freePort())));
    const Run r = runOllama({"serve"}, QStringLiteral("127.0.0.1:%1").arg(holder.serverPort()));
    QCOMPARE(r.exitCode, 1);
    // The output is split and searched for one whole line, since other startup lines may surround
    // the error. The full output is printed on failure to show what came instead.
    QVERIFY2(r.output.split('\n').contains(
                 QStringLiteral("Error: listen tcp 127.0.0.1:%1: bind: address already in use")
                     .arg(holder.serverPort())),
             qPrintable(r.output));
}

// A fresh store must answer with empty lists and not with errors or missing members, because a
// client asks for these before the first model is pulled.
void TestStandIn::emptyStoreListsNothing() {
    StandIn s;
    QVERIFY(s.startAndWait());
    const auto tags = s.get("/api/tags");
    QCOMPARE(tags.status, 200);
    // names() returns an empty list for a missing member too, so the array is checked separately;
    // otherwise a reply without "models" would pass the next line.
    QVERIFY(tags.json().value("models").isArray());
    QCOMPARE(names(tags.json()), QStringList());
    QCOMPARE(names(s.get("/api/ps").json()), QStringList());
    QCOMPARE(s.get("/api/version").json().value("version").toString(), QStringLiteral("0.13.0"));
    // Starting up creates the models folder even though nothing has been pulled into it.
    QVERIFY(QFileInfo(s.modelsDir()).isDir());
}

// Two wordings are pinned. Show, delete and unload put the name in single quotes; chat uses double
// quotes and adds a hint to pull. The name is repeated as sent: "ghost" does not turn into
// "ghost:latest".
void TestStandIn::unknownModelErrors_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("show") << QByteArray("POST") << "/api/show" << QJsonObject{{"model", "ghost"}}
                          << "model 'ghost' not found";
    QTest::newRow("delete") << QByteArray("DELETE") << "/api/delete"
                            << QJsonObject{{"model", "ghost:1b"}} << "model 'ghost:1b' not found";
    // There is no unload path of its own: a generate request with keep_alive 0 and no prompt does
    // the job.
    QTest::newRow("unload") << QByteArray("POST") << "/api/generate"
                            << QJsonObject{{"model", "ghost"}, {"keep_alive", 0}}
                            << "model 'ghost' not found";
    QTest::newRow("chat") << QByteArray("POST") << "/api/chat" << chatBody("qwen3:4b")
                          << "model \"qwen3:4b\" not found, try pulling it first";
}

// Nothing is preloaded, so every name is unknown and each row must end in 404 with a JSON error.
void TestStandIn::unknownModelErrors() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QString, error);
    StandIn s;
    QVERIFY(s.startAndWait());
    const auto r = s.request(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QCOMPARE(r.status, 404);
    QCOMPARE(r.json().value("error").toString(), error);
}

// Follows one model through its whole life: the progress lines of the pull, the files on disk, the
// listing before and after a restart, and the delete that removes both listing and blobs.
void TestStandIn::pullWritesLayersAndSurvivesRestart() {
    StandIn s(0, {{"STANDIN_PULL_LAYER_BYTES", "3000,500"}});
    QVERIFY(s.startAndWait());
    const auto r = s.post("/api/pull", {{"model", "standin-tiny"}, {"stream", true}});
    QCOMPARE(r.status, 200);
    QVERIFY(r.contentType.startsWith("application/x-ndjson"));
    const QList<QJsonObject> lines = r.lines();
    // One manifest line, at least one line for each of two layers, and three closing lines make
    // six. The check also guards the indexing from the end just below.
    QVERIFY(lines.size() >= 6);
    QCOMPARE(lines.first(), QJsonObject({{"status", "pulling manifest"}}));
    QCOMPARE(lines.last(), QJsonObject({{"status", "success"}}));
    QCOMPARE(lines[lines.size() - 2].value("status").toString(),
             QStringLiteral("writing manifest"));
    QCOMPARE(lines[lines.size() - 3].value("status").toString(),
             QStringLiteral("verifying sha256 digest"));

    // Per layer: "pulling <12 hex>", the full digest, growing progress up to the total.
    static const QRegularExpression digestForm(QStringLiteral("^sha256:[0-9a-f]{64}$"));
    QStringList digests;
    QMap<QString, qint64> lastCompleted;
    QMap<QString, int> linesPerLayer;
    // Skips the first line and the last three, leaving the layer lines: with 10 lines, mid(1, 6)
    // gives indexes 1 to 6.
    for (const QJsonObject &o : lines.mid(1, lines.size() - 4)) {
        const QString digest = o.value("digest").toString();
        QVERIFY2(digestForm.match(digest).hasMatch(), qPrintable(digest));
        // The prefix "sha256:" is seven characters long, so mid(7, 12) is the first 12 hex digits.
        QCOMPARE(o.value("status").toString(), QStringLiteral("pulling ") + digest.mid(7, 12));
        if (!digests.contains(digest)) {
            digests << digest;
            QVERIFY(!o.contains("completed")); // zero is left out
        }
        // JSON numbers arrive as doubles, and a missing member reads as 0. That makes the first
        // line of a layer fit the rule that progress never goes back.
        const qint64 completed = qint64(o.value("completed").toDouble());
        QVERIFY(completed >= lastCompleted.value(digest));
        lastCompleted[digest] = completed;
        ++linesPerLayer[digest];
        // Also proves that layers come one after the other. Once the second digest has been seen
        // the expected total is 500, so a late line of the first layer, with total 3000, would
        // fail.
        QCOMPARE(qint64(o.value("total").toDouble()), digests.size() == 1 ? 3000 : 500);
    }
    QCOMPARE(digests.size(), 2);
    QCOMPARE(lastCompleted.value(digests[0]), 3000);
    QCOMPARE(lastCompleted.value(digests[1]), 500);
    // Progress has to be visible on the way: a start, something in between and the end, not just a
    // jump from nothing to 3000.
    QVERIFY(linesPerLayer.value(digests[0]) >= 3);

    // On disk the colon of the digest becomes a hyphen, and each blob has exactly the layer's
    // size.
    for (const QString &d : digests)
        QCOMPARE(QFileInfo(s.modelsDir() + "/blobs/sha256-" + d.mid(7)).size(),
                 d == digests[0] ? 3000 : 500);
    // The name was pulled without a tag, yet the manifest is filed under "latest".
    QVERIFY(QFileInfo(s.modelsDir() + "/manifests/registry.ollama.ai/library/standin-tiny/latest")
                .isFile());
    // The stand-in logs the end after the last byte has gone out.
    QTRY_VERIFY(s.eventLog().contains("done /api/pull"));

    // Run before and after the restart to compare the same facts. The QtTest macros return from
    // the lambda and not from the test, but a failure inside is still recorded against it.
    auto check = [&] {
        const QJsonObject tags = s.get("/api/tags").json();
        QCOMPARE(names(tags), QStringList{"standin-tiny:latest"});
        const QJsonObject m = tags.value("models").toArray().first().toObject();
        QCOMPARE(m.value("model").toString(), QStringLiteral("standin-tiny:latest"));
        // The listed size is the sum of the layers: 3000 + 500.
        QCOMPARE(qint64(m.value("size").toDouble()), 3500);
        // Here the digest is the bare 64 hex digits, without the "sha256:" prefix the pull lines
        // carry.
        QCOMPARE(m.value("digest").toString().size(), 64);
        QVERIFY(
            QDateTime::fromString(m.value("modified_at").toString(), Qt::ISODateWithMs).isValid());
        const QJsonObject details = m.value("details").toObject();
        for (const char *key : {"format", "family", "parameter_size", "quantization_level"})
            QVERIFY2(!details.value(key).toString().isEmpty(), key);
        QVERIFY(details.value("families").isArray());
    };
    check();
    // The new process can know the model only from the store on disk, so the second check shows
    // that the listing doesn't live in memory.
    s.stop();
    QVERIFY(s.startAndWait());
    check();

    // Deleting by the name without a tag must hit the entry listed as "standin-tiny:latest".
    const auto del = s.request("DELETE", "/api/delete", R"({"model":"standin-tiny"})");
    QCOMPARE(del.status, 200);
    QVERIFY(del.body.isEmpty());
    QCOMPARE(names(s.get("/api/tags").json()), QStringList());
    // The blob has to go with the manifest, or deleting a model would free no space.
    QVERIFY(!QFileInfo::exists(s.modelsDir() + "/blobs/sha256-" + digests[0].mid(7)));
    QCOMPARE(s.request("DELETE", "/api/delete", R"({"model":"standin-tiny"})").status, 404);
}

// The HTTP status is 200 even though the pull fails; the failure is the single line of the stream.
// A client that looks at the status alone would take this for success.
void TestStandIn::pullUnknownNameFails() {
    StandIn s;
    QVERIFY(s.startAndWait());
    const auto r = s.post("/api/pull", {{"model", "no-such-model:7b"}, {"stream", true}});
    QCOMPARE(r.status, 200);
    const QList<QJsonObject> lines = r.lines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first(), QJsonObject({{"error", "pull model manifest: file does not exist"}}));
    QCOMPARE(names(s.get("/api/tags").json()), QStringList());
}

// Two ways for a pull to end badly. In the first both layers arrive, but the stream stops without
// "success" and without an error; in the second an error line ends it during the first layer. The
// empty error text equals what toString() gives for a missing member.
void TestStandIn::pullKnobsStopEarly_data() {
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("layersSeen");
    QTest::addColumn<QString>("lastError");
    QTest::newRow("no success") << "STANDIN_PULL_NO_SUCCESS"
                                << "1" << 2 << QString();
    QTest::newRow("error text") << "STANDIN_PULL_ERROR_TEXT"
                                << "max retries exceeded" << 1 << "max retries exceeded";
}

void TestStandIn::pullKnobsStopEarly() {
    QFETCH(QString, knob);
    QFETCH(QString, value);
    QFETCH(int, layersSeen);
    QFETCH(QString, lastError);
    StandIn s(0, {{knob, value}});
    QVERIFY(s.startAndWait());
    const QList<QJsonObject> lines =
        s.post("/api/pull", {{"model", "qwen3:0.6b"}, {"stream", true}}).lines();
    // A set, because every layer is reported on several lines and only distinct digests count.
    QSet<QString> digests;
    for (const QJsonObject &o : lines) {
        QVERIFY(o.value("status").toString() != QLatin1String("success"));
        if (o.contains("digest"))
            digests.insert(o.value("digest").toString());
    }
    QCOMPARE(int(digests.size()), layersSeen);
    QCOMPARE(lines.last().value("error").toString(), lastError);
    // Downloaded layers alone don't make a model: neither ending may leave it in the listing.
    QCOMPARE(names(s.get("/api/tags").json()), QStringList());
}

// The variable decides whether unfinished downloads outlive a restart, so both settings are run
// through the same steps.
void TestStandIn::cancelledPullResumes_data() {
    QTest::addColumn<bool>("noPrune");
    QTest::newRow("OLLAMA_NOPRUNE: kept across a restart") << true;
    QTest::newRow("pruned at the next start") << false;
}

void TestStandIn::cancelledPullResumes() {
    QFETCH(bool, noPrune);
    // 2000 bytes at 1000 bytes a second: the first layer takes about two seconds.
    StandIn s(0, {{"STANDIN_PULL_LAYER_BYTES", "2000,10"}, {"STANDIN_PULL_BPS", "1000"}});
    if (noPrune)
        s.setEnv("OLLAMA_NOPRUNE", "1");
    QVERIFY(s.startAndWait());
    // The request is sent by hand because it must be cut off in the middle, which needs access to
    // the reply while it is still running.
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(s.baseUrl() + "/api/pull"));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = nam.post(req, R"({"model":"llama3.2:3b","stream":true})");
    QString digest;
    // The lambda is evaluated again and again while the event loop runs. canReadLine() holds back
    // until a whole JSON line is there, and only a line with completed above 0 sets the digest, so
    // some bytes have been fetched before the abort.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (reply->canReadLine()) {
                const QJsonObject o = QJsonDocument::fromJson(reply->readLine()).object();
                if (o.value("completed").toDouble() > 0)
                    digest = o.value("digest").toString();
            }
            return !digest.isEmpty();
        }(),
        10000);
    reply->abort();
    reply->deleteLater();
    // Waits until the server has noticed the lost connection; looking at the partial file or
    // stopping the process earlier would race with it.
    QTRY_VERIFY(s.eventLog().contains("closed /api/pull"));
    // An unfinished layer keeps its blob name with "-partial" added, so it can't be mistaken for a
    // complete one.
    const QString partial = s.modelsDir() + "/blobs/sha256-" + digest.mid(7) + "-partial";
    QVERIFY(QFileInfo(partial).size() > 0);
    QCOMPARE(names(s.get("/api/tags").json()), QStringList());

    s.stop();
    // A process gets its environment when it starts, so the change must come between the stop and
    // the next start.
    s.setEnv("STANDIN_PULL_BPS", "0");
    QVERIFY(s.startAndWait());
    const QList<QJsonObject> lines = s.post("/api/pull", {{"model", "llama3.2:3b"}}).lines();
    const auto firstOfLayer = std::find_if(lines.begin(), lines.end(), [&](const QJsonObject &o) {
        return o.value("digest").toString() == digest;
    });
    // Must hold before the iterator is dereferenced below. It also shows that the layer keeps its
    // digest across the restart.
    QVERIFY(firstOfLayer != lines.end());
    // Carries on where it stopped, or starts again when the start pruned it.
    QCOMPARE(firstOfLayer->value("completed").toDouble() > 0, noPrune);
    // Compares whole log lines, so the count has to be exactly one: the second layer was never
    // begun.
    QCOMPARE(s.eventLog().contains("pruned 1 partial blobs"), !noPrune);
    QCOMPARE(lines.last().value("status").toString(), QStringLiteral("success"));
    // On success the partial file is gone, and the finished blob has the full 2000 bytes whether
    // the download was resumed or started afresh.
    QVERIFY(!QFileInfo::exists(partial));
    QCOMPARE(QFileInfo(s.modelsDir() + "/blobs/sha256-" + digest.mid(7)).size(), 2000);
}

// A pulled name is put in lower case and gets the tag "latest" when it has none: "Phi3.5" is
// stored as "phi3.5:latest". Later lookups must work with and without that tag.
void TestStandIn::pulledNameIsNormalised() {
    StandIn s;
    QVERIFY(s.startAndWait());
    QCOMPARE(s.post("/api/pull", {{"model", "Phi3.5"}}).lines().last().value("status").toString(),
             QStringLiteral("success"));
    QCOMPARE(names(s.get("/api/tags").json()), QStringList{"phi3.5:latest"});
    QCOMPARE(s.post("/api/show", {{"model", "phi3.5:latest"}}).status, 200);
    QCOMPARE(s.post("/api/show", {{"model", "phi3.5"}}).status, 200);
}

// Besides the built-in answer, two variables list models that get an extra ability. The rows show
// that entries are split at commas with blanks allowed, that an entry without a tag matches the
// "latest" model, and that listing one model leaves another unchanged. The order is fixed:
// completion, vision, thinking.
void TestStandIn::showReportsCapabilities_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("thinkingList");
    QTest::addColumn<QString>("visionList");
    QTest::addColumn<QStringList>("capabilities");
    QTest::newRow("qwen3") << "qwen3:4b"
                           << ""
                           << "" << QStringList{"completion", "thinking"};
    QTest::newRow("llama") << "llama3.2:3b"
                           << ""
                           << "" << QStringList{"completion"};
    QTest::newRow("listed as thinking") << "llama3.2:3b"
                                        << "llama3.2:3b"
                                        << "" << QStringList{"completion", "thinking"};
    QTest::newRow("listed as vision")
        << "llama3.2:3b"
        << ""
        << "qwen3:4b, llama3.2:3b" << QStringList{"completion", "vision"};
    QTest::newRow("listed without its tag") << "llama3.2:latest"
                                            << ""
                                            << "llama3.2" << QStringList{"completion", "vision"};
    QTest::newRow("vision and thinking")
        << "qwen3:4b"
        << ""
        << "qwen3:4b" << QStringList{"completion", "vision", "thinking"};
    QTest::newRow("another model listed") << "qwen3:4b"
                                          << ""
                                          << "llama3.2:3b" << QStringList{"completion", "thinking"};
}

void TestStandIn::showReportsCapabilities() {
    QFETCH(QString, model);
    QFETCH(QString, thinkingList);
    QFETCH(QString, visionList);
    QFETCH(QStringList, capabilities);
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", model},
                  {"STANDIN_THINKING_MODELS", thinkingList},
                  {"STANDIN_VISION_MODELS", visionList}});
    QVERIFY(s.startAndWait());
    const auto r = s.post("/api/show", {{"model", model}});
    QCOMPARE(r.status, 200);
    const QJsonObject o = r.json();
    // Compared as a list and not as a set, so order and duplicates count too.
    QStringList caps;
    for (const QJsonValue &v : o.value("capabilities").toArray())
        caps << v.toString();
    QCOMPARE(caps, capabilities);
    const QJsonObject info = o.value("model_info").toObject();
    // The key of the context length starts with the model's family, so the family has to be read
    // first; a fixed key would work for one family only.
    const QString family = o.value("details").toObject().value("family").toString();
    QVERIFY(!family.isEmpty());
    QCOMPARE(info.value("general.architecture").toString(), family);
    QCOMPARE(info.value(family + ".context_length").toInt(), 40960);
    // These members only have to be present as strings; they may be empty.
    for (const char *key : {"license", "modelfile", "parameters", "template"})
        QVERIFY2(o.value(key).isString(), key);
}

// The think member is tried as true, as false and left out altogether, the last for a model that
// doesn't list thinking as an ability.
void TestStandIn::chatStreamsPieces_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QJsonValue>("think");
    QTest::addColumn<bool>("expectThinking");
    QTest::newRow("think on a thinking model") << "qwen3:4b" << QJsonValue(true) << true;
    QTest::newRow("think off") << "qwen3:4b" << QJsonValue(false) << false;
    QTest::newRow("no think member") << "llama3.2:3b" << QJsonValue(QJsonValue::Undefined) << false;
}

// Checks the stream in two parts: the pieces, which carry text and done false, and the last line,
// which carries the figures.
void TestStandIn::chatStreamsPieces() {
    QFETCH(QString, model);
    QFETCH(QJsonValue, think);
    QFETCH(bool, expectThinking);
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b,llama3.2:3b"},
                  {"STANDIN_CHAT_REPLY", "Four words right here."},
                  {"STANDIN_CHAT_THINKING", "Hmm, two?"}});
    QVERIFY(s.startAndWait());
    const auto r = s.post("/api/chat", chatBody(model, think));
    QCOMPARE(r.status, 200);
    QVERIFY(r.contentType.startsWith("application/x-ndjson"));
    const QList<QJsonObject> lines = r.lines();
    QVERIFY(lines.size() >= 2);
    const QList<QJsonObject> pieces = lines.mid(0, lines.size() - 1);
    for (const QJsonObject &o : pieces) {
        // The default is true so that a piece without any "done" member fails instead of passing
        // as false.
        QCOMPARE(o.value("done").toBool(true), false);
        QCOMPARE(o.value("model").toString(), model);
        QCOMPARE(o.value("message").toObject().value("role").toString(),
                 QStringLiteral("assistant"));
    }
    QCOMPARE(joined(pieces, "content"), QStringLiteral("Four words right here."));
    QCOMPARE(joined(pieces, "thinking"), expectThinking ? QStringLiteral("Hmm, two?") : QString());
    if (expectThinking) {
        // Reasoning comes first, with empty content.
        QVERIFY(!pieces.first().value("message").toObject().value("thinking").toString().isEmpty());
        QCOMPARE(pieces.first().value("message").toObject().value("content").toString(), QString());
    }
    const QJsonObject last = lines.last();
    QCOMPARE(last.value("done").toBool(), true);
    QCOMPARE(last.value("done_reason").toString(), QStringLiteral("stop"));
    // Reasoning pieces count as well as answer pieces. At one piece per word, "Hmm, two?" and
    // "Four words right here." make 2 + 4 = 6, and without thinking it is 4.
    QCOMPARE(last.value("eval_count").toInt(), int(pieces.size()));
    // Without pacing the duration is a fixed figure in nanoseconds, exactly one second, so a speed
    // worked out from it equals the piece count.
    QCOMPARE(qint64(last.value("eval_duration").toDouble()), 1000000000);
    for (const char *key : {"total_duration", "load_duration", "prompt_eval_count"})
        QVERIFY2(last.value(key).toDouble() > 0, key);
    QTRY_VERIFY(s.eventLog().contains("done /api/chat"));
}

// Loading happens as a side effect of chatting. The two figures set here replace the counted ones,
// so a client must work out 120 / 2 s = 60 tokens a second.
void TestStandIn::chatLoadsAndUnloadUnloads() {
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:0.6b"},
                  {"STANDIN_CHAT_EVAL_COUNT", "120"},
                  {"STANDIN_CHAT_EVAL_DURATION", "2000000000"}});
    QVERIFY(s.startAndWait());
    QCOMPARE(names(s.get("/api/ps").json()), QStringList());
    const QJsonObject last =
        s.post("/api/chat", chatBody("qwen3:0.6b", true, "30m")).lines().last();
    QCOMPARE(last.value("eval_count").toInt(), 120);
    QCOMPARE(qint64(last.value("eval_duration").toDouble()), 2000000000);

    const QJsonObject ps = s.get("/api/ps").json();
    QCOMPARE(names(ps), QStringList{"qwen3:0.6b"});
    const QJsonObject loaded = ps.value("models").toArray().first().toObject();
    QVERIFY(loaded.value("size").toDouble() > 0);
    // The chat asked for 30 minutes. Testing against 20 leaves plenty of room for a slow run while
    // still ruling out a much shorter default.
    QVERIFY(QDateTime::fromString(loaded.value("expires_at").toString(), Qt::ISODateWithMs) >
            QDateTime::currentDateTime().addSecs(20 * 60));

    const auto unload = s.post("/api/generate", {{"model", "qwen3:0.6b"}, {"keep_alive", 0}});
    QCOMPARE(unload.status, 200);
    QCOMPARE(unload.json().value("done_reason").toString(), QStringLiteral("unload"));
    QCOMPARE(unload.json().value("done").toBool(), true);
    // The default "x" tells a missing member from an empty one: only a "response" that is present
    // and empty passes.
    QCOMPARE(unload.json().value("response").toString("x"), QString());
    QCOMPARE(names(s.get("/api/ps").json()), QStringList());
}

// Zero unloads the model as soon as the chat is over, while a negative value keeps it loaded. The
// second chat also shows that an unloaded model loads again by itself.
void TestStandIn::chatKeepAliveZeroUnloads() {
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "llama3.2:3b"}});
    QVERIFY(s.startAndWait());
    QCOMPARE(s.post("/api/chat", chatBody("llama3.2:3b", QJsonValue::Undefined, 0)).status, 200);
    QCOMPARE(names(s.get("/api/ps").json()), QStringList());
    QCOMPARE(s.post("/api/chat", chatBody("llama3.2:3b", QJsonValue::Undefined, -1)).status, 200);
    QCOMPARE(names(s.get("/api/ps").json()), QStringList{"llama3.2:3b"});
}

// The tag is part of the identity: having "qwen3:4b" doesn't serve "qwen3:1.7b". The refusal comes
// as a plain 404 before any stream starts, and it must not leave a loaded model behind.
void TestStandIn::chatToModelNotPulled() {
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}});
    QVERIFY(s.startAndWait());
    const auto r = s.post("/api/chat", chatBody("qwen3:1.7b", true));
    QCOMPARE(r.status, 404);
    QCOMPARE(r.json().value("error").toString(),
             QStringLiteral("model \"qwen3:1.7b\" not found, try pulling it first"));
    QCOMPARE(names(s.get("/api/ps").json()), QStringList());
}

// A failure in mid-stream can't change the status any more, so it arrives as the third line. After
// it there is no line with "done", and a reader must take the error itself as the end.
void TestStandIn::chatErrorAfterPieces() {
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"},
                  {"STANDIN_CHAT_ERROR_AFTER", "2"},
                  {"STANDIN_CHAT_ERROR_TEXT", "out of memory"}});
    QVERIFY(s.startAndWait());
    const QList<QJsonObject> lines = s.post("/api/chat", chatBody("qwen3:4b")).lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(joined(lines.mid(0, 2), "content"), QStringLiteral("Hello! How"));
    QCOMPARE(lines.last(), QJsonObject({{"error", "out of memory"}}));
}

// With pacing on, the duration is measured instead of fixed. Seven pieces at 200 a second take
// about 35 ms, far from the 1000000000 ns of the unpaced answer, so the two can't be confused.
void TestStandIn::pacedChatMeasuresEvalDuration() {
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}, {"STANDIN_CHAT_TPS", "200"}});
    QVERIFY(s.startAndWait());
    const QJsonObject last = s.post("/api/chat", chatBody("qwen3:4b")).lines().last();
    QCOMPARE(last.value("done").toBool(), true);
    const qint64 eval = qint64(last.value("eval_duration").toDouble());
    QVERIFY(eval > 0);
    QVERIFY(eval != 1000000000);
    QCOMPARE(last.value("eval_count").toInt(), 7);
}

// The body is long and is not JSON, so a client has to cope with an error it can neither parse nor
// show in full.
void TestStandIn::http500AnswersLongText() {
    StandIn s(0, {{"STANDIN_HTTP500_PATHS", "/api/chat,/api/tags"}});
    QVERIFY(s.startAndWait());
    for (const auto &r : {s.get("/api/tags"), s.post("/api/chat", chatBody("qwen3:4b"))}) {
        QCOMPARE(r.status, 500);
        QCOMPARE(r.body.size(), 20000);
        QVERIFY(QJsonDocument::fromJson(r.body).isNull());
    }
    // Paths that are not listed keep working, so a test can break one call and leave the rest
    // alone.
    QCOMPARE(s.get("/api/ps").status, 200);
}

// At five pieces a second the seven-word reply lasts more than a second, which leaves time to hang
// up after the first piece.
void TestStandIn::abortedChatIsLoggedAsClosed() {
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}, {"STANDIN_CHAT_TPS", "5"}});
    QVERIFY(s.startAndWait());
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(s.baseUrl() + "/api/chat"));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply =
        nam.post(req, QJsonDocument(chatBody("qwen3:4b")).toJson(QJsonDocument::Compact));
    QSignalSpy spy(reply, &QNetworkReply::readyRead);
    // Waits for a complete line; part of one would parse to an empty object.
    QTRY_VERIFY(reply->canReadLine());
    const QJsonObject first = QJsonDocument::fromJson(reply->readLine()).object();
    QCOMPARE(first.value("message").toObject().value("content").toString(),
             QStringLiteral("Hello!"));
    reply->abort();
    reply->deleteLater();
    QTRY_VERIFY_WITH_TIMEOUT(s.eventLog().contains("closed /api/chat"), 10000);
    // A request ends in the log as either "done" or "closed". Other tests rely on that to tell a
    // finished chat from a cancelled one.
    QVERIFY(!s.eventLog().contains("done /api/chat"));
    // Hanging up stops the answer but does not unload the model.
    QCOMPARE(names(s.get("/api/ps").json()), QStringList{"qwen3:4b"});
}

// NormalExit together with code 0 shows that the signal was handled; a process killed by it would
// be reported as a crash.
void TestStandIn::sigtermExitsCleanly() {
    StandIn s;
    QVERIFY(s.startAndWait());
    s.terminate();
    QVERIFY(s.waitForExit());
    QCOMPARE(s.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s.exitCode(), 0);
    QVERIFY(s.eventLog().contains("signal TERM"));
    QVERIFY(
        s.output().contains(QStringLiteral("Listening on %1 (version 0.13.0)").arg(s.address())));
    // This request comes from startAndWait(), which asks for the version to find out whether the
    // server is up.
    QVERIFY(s.output().contains(QStringLiteral("| GET     \"/api/version\"")));
}

void TestStandIn::startupLinesAndExitKnobs() {
    StandIn s(0, {{"STANDIN_STARTUP_LINES", "3"},
                  {"STANDIN_EXIT_AFTER_MS", "300"},
                  {"STANDIN_EXIT_MESSAGE", "llama runner crashed"},
                  {"STANDIN_EXIT_CODE", "3"}});
    // start() without waiting for an answer, because the process ends by itself after 300 ms and
    // might be gone before a readiness check succeeds.
    QVERIFY(s.start());
    QVERIFY(s.waitForExit());
    QCOMPARE(s.exitCode(), 3);
    const QStringList out = s.output().split('\n');
    QCOMPARE(out.mid(0, 3), (QStringList{"startup line 1", "startup line 2", "startup line 3"}));
    // Searching a string list with a regular expression needs the whole entry to match, hence the
    // ".*" at both ends.
    QVERIFY(out.indexOf(QRegularExpression(".*Listening on.*")) >= 0);
    // The output ends with a line break, so splitting leaves an empty last entry: "a\nb\n" gives
    // "a", "b" and "", and the last real line is at size - 2.
    QCOMPARE(out.value(out.size() - 2), QStringLiteral("llama runner crashed"));
}

// Readiness is read from the output, since startAndWait() would wait for an answer that never
// comes.
void TestStandIn::neverAnswerAcceptsButStaysSilent() {
    StandIn s(0, {{"STANDIN_NEVER_ANSWER", "1"}, {"STANDIN_LISTEN_DELAY_MS", "200"}});
    QVERIFY(s.start());
    QTRY_VERIFY(s.output().contains("Listening on"));
    // Status 0 means no HTTP answer arrived within the time given.
    QCOMPARE(s.get("/api/version", 500).status, 0);
    // The request did reach the server, which sets this case apart from a port nobody listens on.
    QVERIFY(s.eventLog().contains("request GET /api/version"));
    QVERIFY(s.isRunning());
}

// There are three separate reasons for a refusal: no header, a scheme other than Bearer, and a
// token that doesn't match. One row adds a single letter to the right token, so comparing only the
// beginning would fail; another shows that the case of the scheme doesn't matter.
void TestStandIn::tokenIsChecked_data() {
    QTest::addColumn<bool>("openAI");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization"); // empty: no header at all
    QTest::addColumn<QString>("refusal");          // empty: the request is let through
    const QByteArray right = "Bearer s3cret-token";
    QTest::newRow("no token") << false << false << "/api/tags" << QByteArray() << "no token";
    QTest::newRow("wrong token") << false << false << "/api/tags" << QByteArray("Bearer wrong")
                                 << "wrong token";
    QTest::newRow("token with another scheme")
        << false << false << "/api/version" << QByteArray("Basic s3cret-token")
        << "not a bearer token";
    QTest::newRow("right token") << false << false << "/api/tags" << right << QString();
    QTest::newRow("scheme in lower case")
        << false << false << "/api/version" << QByteArray("bearer s3cret-token") << QString();
    QTest::newRow("root needs it too") << false << false << "/" << QByteArray() << "no token";
    QTest::newRow("openai, no token")
        << true << false << "/v1/models" << QByteArray() << "no token";
    QTest::newRow("openai, wrong token")
        << true << false << "/v1/models" << QByteArray("Bearer s3cret-tokenX") << "wrong token";
    QTest::newRow("openai over https, no token")
        << true << true << "/v1/models" << QByteArray() << "no token";
    QTest::newRow("openai over https, right token")
        << true << true << "/v1/models" << right << QString();
    QTest::newRow("openai, right token") << true << false << "/v1/models" << right << QString();
}

void TestStandIn::tokenIsChecked() {
    QFETCH(bool, openAI);
    QFETCH(bool, https);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    QFETCH(QString, refusal);
    StandIn s;
    s.setToken("s3cret-token");
    if (openAI)
        s.setOpenAI();
    // Declared outside the if so that the certificate and key files still exist when the server
    // starts and while it answers.
    QTemporaryDir dir;
    if (https) {
        const TestCerts::Pair cert = TestCerts::selfSigned(dir.path());
        s.setTls(cert.certificatePath, cert.keyPath);
    }
    QVERIFY(s.startAndWait()); // the launcher itself sends the token
    QList<StandIn::Header> headers;
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    // The header list is the point of the test: when it is empty the request goes out without
    // authorization, although the launcher knows the token.
    const auto r = s.requestWithHeaders(headers, "GET", path);
    if (refusal.isEmpty()) {
        QCOMPARE(r.status, 200);
        // The lines are joined so that "refused" is found anywhere inside them; contains() on the
        // list would compare whole lines.
        QVERIFY(!s.eventLog().join('\n').contains("refused"));
    } else {
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json(), QJsonObject({{"error", "unauthorized"}}));
        QCOMPARE(r.header("WWW-Authenticate"), QByteArray("Bearer"));
        // The reason goes to the log only. The client gets the same "unauthorized" for each kind
        // of refusal.
        QTRY_VERIFY(s.eventLog().contains(QStringLiteral("refused GET %1: %2").arg(path, refusal)));
    }
    // Searches for the beginning the right token and its longer variant share, so neither may turn
    // up in the log or the output, not even cut short.
    QVERIFY(!s.eventLog().join('\n').contains("s3cret"));
    QVERIFY(!s.output().contains("s3cret"));
}

// The rows are four ways for a client to meet a self-signed certificate. Ignoring the expected
// error has to work as well as real trust; doing nothing, or speaking plain HTTP to the TLS port,
// must get no answer.
void TestStandIn::httpsServesTheTestCertificate_data() {
    QTest::addColumn<QString>("client");
    QTest::addColumn<bool>("answers");
    QTest::newRow("certificate trusted as an authority") << "trusted" << true;
    QTest::newRow("only the expected errors ignored") << "ignore expected" << true;
    QTest::newRow("certificate not trusted") << "untrusted" << false;
    QTest::newRow("plain http") << "plain" << false;
}

void TestStandIn::httpsServesTheTestCertificate() {
    QFETCH(QString, client);
    QFETCH(bool, answers);
    QTemporaryDir dir;
    const TestCerts::Pair cert = TestCerts::selfSigned(dir.path());
    StandIn s;
    s.setTls(cert.certificatePath, cert.keyPath);
    QVERIFY(s.baseUrl().startsWith("https://127.0.0.1:"));
    QVERIFY(s.startAndWait());

    int status = 0;
    QByteArray body;
    // This row goes through the launcher's own request helper; the others need a bare client whose
    // handling of TLS errors the test controls.
    if (client == QLatin1String("trusted")) {
        const auto r = s.get("/api/version");
        status = r.status;
        body = r.body;
    } else {
        QNetworkAccessManager nam;
        const QString url = client == QLatin1String("plain")
                                ? QStringLiteral("http://") + s.address() + "/api/version"
                                : s.baseUrl() + "/api/version";
        // The braces matter: with round brackets, req(QUrl(url)) would be read as the declaration
        // of a function.
        QNetworkRequest req{QUrl(url)};
        // Shorter than the 15 seconds waited below, so a stalled request ends with finished() and
        // doesn't fail the wait.
        req.setTransferTimeout(10000);
        QNetworkReply *reply = nam.get(req);
        QList<QSslError> seen;
        // Returning from here without ignoring anything makes the handshake fail, which is what
        // the untrusted row wants. The errors are noted first, so both rows can check them.
        connect(reply, &QNetworkReply::sslErrors, this, [&](const QList<QSslError> &errors) {
            seen = errors;
            if (client != QLatin1String("ignore expected"))
                return;
            // Ignore exactly the self-signed error for this certificate, nothing else.
            const QList<QSslCertificate> ours = QSslCertificate::fromPath(cert.certificatePath);
            reply->ignoreSslErrors({QSslError(QSslError::SelfSignedCertificate, ours.value(0))});
        });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(15000));
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        body = reply->readAll();
        // Without TLS there is no certificate to complain about, so the plain row has no errors to
        // check.
        if (client != QLatin1String("plain")) {
            QCOMPARE(seen.size(), 1);
            QCOMPARE(seen.first().error(), QSslError::SelfSignedCertificate);
            QCOMPARE(seen.first().certificate().digest(QCryptographicHash::Sha256), cert.sha256);
        }
        reply->deleteLater();
    }
    if (answers) {
        QCOMPARE(status, 200);
        QCOMPARE(QJsonDocument::fromJson(body).object().value("version").toString(),
                 QStringLiteral("0.13.0"));
    } else {
        // When no HTTP response was received the status attribute is invalid and reads as 0.
        QCOMPARE(status, 0);
    }
    // Only the launcher's own request reaches the server when the client gives up.
    QTRY_COMPARE(s.eventLog().count("request GET /api/version"), answers ? 2 : 1);
}

void TestStandIn::openAIListsModels() {
    // The second name has capitals and a slash and must come back unchanged. Here names are not
    // put in lower case and get no tag, unlike names pulled through the Ollama API.
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b,Org/Model-7B"}});
    s.setOpenAI();
    QVERIFY(s.startAndWait());
    const auto r = s.get("/v1/models");
    QCOMPARE(r.status, 200);
    QVERIFY(r.contentType.startsWith("application/json"));
    const QJsonObject o = r.json();
    QCOMPARE(o.value("object").toString(), QStringLiteral("list"));
    QStringList ids;
    for (const QJsonValue &v : o.value("data").toArray()) {
        const QJsonObject m = v.toObject();
        ids << m.value("id").toString();
        QCOMPARE(m.value("object").toString(), QStringLiteral("model"));
        QCOMPARE(m.value("owned_by").toString(), QStringLiteral("standin"));
        QVERIFY(m.value("created").isDouble());
        const double created = m.value("created").toDouble();
        // A whole number survives the trip through qint64, while 1.5 would become 1 and fail.
        // Clients may parse this member as an integer.
        QCOMPARE(created, double(qint64(created)));
        // A time in seconds since the epoch has to be at least this large in our day, so zero or a
        // small dummy number fails.
        QVERIFY(created > 1.6e9);
    }
    QCOMPARE(ids, (QStringList{"qwen3:4b", "Org/Model-7B"}));
}

// In this mode the server must not look like Ollama to a client that probes for it. A known path
// with the wrong method gives 405, everything else here 404, including the models path without its
// /v1 base.
void TestStandIn::openAIHasNoOllamaPaths_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("version") << QByteArray("GET") << "/api/version" << 404;
    QTest::newRow("tags") << QByteArray("GET") << "/api/tags" << 404;
    QTest::newRow("ollama chat") << QByteArray("POST") << "/api/chat" << 404;
    QTest::newRow("root") << QByteArray("GET") << "/" << 404;
    QTest::newRow("models without base path") << QByteArray("GET") << "/models" << 404;
    QTest::newRow("chat by GET") << QByteArray("GET") << "/v1/chat/completions" << 405;
}

void TestStandIn::openAIHasNoOllamaPaths() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}});
    s.setOpenAI();
    QVERIFY(s.startAndWait());
    // Only POST carries a body. It is a valid one for a model that exists, so the 404 can come
    // from nothing but the path.
    const QByteArray body = method == "POST"
                                ? QJsonDocument(chatBody("qwen3:4b")).toJson(QJsonDocument::Compact)
                                : QByteArray();
    const auto r = s.request(method, path, body);
    QCOMPARE(r.status, status);
    QVERIFY(r.json().contains("detail"));
    QVERIFY(!r.json().contains("version"));
}

// Reasoning can travel in two ways: in a delta member of its own, or inside the content between
// think tags. In the tags row the reasoning column is therefore empty and the content column holds
// both.
void TestStandIn::openAIChatStreamsEvents_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("thinkTags");
    QTest::addColumn<bool>("includeUsage");
    QTest::addColumn<QString>("reasoning");
    QTest::addColumn<QString>("content");
    const QString reply = QStringLiteral("Four words right here.");
    QTest::newRow("plain model") << "llama3.2:3b" << false << true << QString() << reply;
    QTest::newRow("thinking model: reasoning_content")
        << "qwen3:4b" << false << true << "Hmm, let me see." << reply;
    QTest::newRow("thinking model: think tags")
        << "qwen3:4b" << true << true << QString()
        << QStringLiteral("<think>Hmm, let me see.</think>") + reply;
    QTest::newRow("listed as thinking")
        << "Org/Model-7B" << false << true << "Hmm, let me see." << reply;
    QTest::newRow("no usage asked") << "llama3.2:3b" << false << false << QString() << reply;
}

void TestStandIn::openAIChatStreamsEvents() {
    QFETCH(QString, model);
    QFETCH(bool, thinkTags);
    QFETCH(bool, includeUsage);
    QFETCH(QString, reasoning);
    QFETCH(QString, content);
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b,llama3.2:3b,Org/Model-7B"},
                  {"STANDIN_THINKING_MODELS", "Org/Model-7B"},
                  {"STANDIN_CHAT_REPLY", "Four words right here."},
                  {"STANDIN_CHAT_THINKING", "Hmm, let me see."}});
    s.setOpenAI(thinkTags);
    QVERIFY(s.startAndWait());
    const auto r = s.post("/v1/chat/completions", openAIBody(model, true, includeUsage));
    QCOMPARE(r.status, 200);
    QVERIFY2(r.contentType.startsWith("text/event-stream"), r.contentType.constData());
    // Every event is a "data: " line followed by an empty line, and the stream closes with the
    // [DONE] marker, which must come once and last.
    QVERIFY(r.body.startsWith("data: "));
    QVERIFY(r.body.endsWith("data: [DONE]\n\n"));
    const QList<QByteArray> data = r.eventData();
    QCOMPARE(data.last(), QByteArray("[DONE]"));
    QCOMPARE(data.count("[DONE]"), 1);

    const QList<QJsonObject> chunks = r.events();
    // events() leaves out the marker, which is no JSON, so there is one object fewer than there
    // are data lines.
    QCOMPARE(chunks.size(), data.size() - 1);
    for (const QJsonObject &o : chunks) {
        QCOMPARE(o.value("object").toString(), QStringLiteral("chat.completion.chunk"));
        // All chunks of one answer share an id. The number is 1 because this is the first chat of
        // a new server.
        QCOMPARE(o.value("id").toString(), QStringLiteral("chatcmpl-1"));
        QCOMPARE(o.value("model").toString(), model);
        QVERIFY(o.value("created").toDouble() > 1.6e9);
    }
    // The choice chunks, then the usage chunk when it was asked for.
    const QList<QJsonObject> choices = includeUsage ? chunks.mid(0, chunks.size() - 1) : chunks;
    // The reply has four words, each a piece of its own, and the stop chunk makes five.
    QVERIFY(choices.size() >= 5);
    const QJsonObject first =
        choices.first().value("choices").toArray().first().toObject().value("delta").toObject();
    QCOMPARE(first.value("role").toString(), QStringLiteral("assistant"));
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const QJsonArray list = choices[i].value("choices").toArray();
        QCOMPARE(list.size(), 1);
        const QJsonObject c = list.first().toObject();
        QCOMPARE(c.value("index").toInt(-1), 0);
        const bool last = i == choices.size() - 1;
        // finish_reason has to be present and null until the last choice. A missing member reads
        // as undefined, which is not equal to null, so leaving it out fails.
        QCOMPARE(c.value("finish_reason"),
                 last ? QJsonValue("stop") : QJsonValue(QJsonValue::Null));
        QVERIFY(!c.value("usage").isObject());
    }
    QCOMPARE(deltas(choices, "reasoning_content"), reasoning);
    QCOMPARE(deltas(choices, "content"), content);
    if (!reasoning.isEmpty()) {
        // All the reasoning comes before the answer.
        const QJsonObject d =
            choices.first().value("choices").toArray().first().toObject().value("delta").toObject();
        QVERIFY(d.contains("reasoning_content"));
        QVERIFY(!d.contains("content"));
    }
    // The opening tag must come with the very first piece, so a reader can tell at once that what
    // follows is reasoning.
    if (thinkTags)
        QVERIFY(deltas(choices.mid(0, 1), "content").startsWith("<think>"));

    if (includeUsage) {
        const QJsonObject usage = chunks.last();
        // The usage chunk carries an empty choices array, so a client that takes the first choice
        // without looking would stumble here.
        QCOMPARE(usage.value("choices").toArray(), QJsonArray());
        const QJsonObject u = usage.value("usage").toObject();
        const int prompt = u.value("prompt_tokens").toInt();
        const int completion = u.value("completion_tokens").toInt();
        QVERIFY(prompt > 0);
        // For the plain row there are 4 pieces and the stop chunk, so 5 - 1 = 4. Reasoning pieces
        // are counted too.
        QCOMPARE(completion, int(choices.size()) - 1); // every piece; the stop chunk is empty
        QCOMPARE(u.value("total_tokens").toInt(), prompt + completion);
    } else {
        // Usage that was not asked for must be absent altogether, not sent as null.
        for (const QJsonObject &o : chunks)
            QVERIFY(!o.contains("usage"));
    }
    QTRY_VERIFY(s.eventLog().contains("done /v1/chat/completions"));
}

void TestStandIn::openAIChatWhole_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("reasoning");
    QTest::newRow("plain model") << "llama3.2:3b" << QString();
    QTest::newRow("thinking model") << "qwen3:4b"
                                    << "Let me think about this.";
}

void TestStandIn::openAIChatWhole() {
    QFETCH(QString, model);
    QFETCH(QString, reasoning);
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b,llama3.2:3b"}});
    s.setOpenAI();
    QVERIFY(s.startAndWait());
    QJsonObject body = openAIBody(model, false, false);
    body.remove("stream"); // the OpenAI API streams only when asked
    const auto r = s.post("/v1/chat/completions", body);
    QCOMPARE(r.status, 200);
    QVERIFY(r.contentType.startsWith("application/json"));
    const QJsonObject o = r.json();
    QCOMPARE(o.value("object").toString(), QStringLiteral("chat.completion"));
    QCOMPARE(o.value("model").toString(), model);
    QVERIFY(o.value("id").toString().startsWith("chatcmpl-"));
    const QJsonObject choice = o.value("choices").toArray().first().toObject();
    QCOMPARE(choice.value("finish_reason").toString(), QStringLiteral("stop"));
    const QJsonObject message = choice.value("message").toObject();
    QCOMPARE(message.value("role").toString(), QStringLiteral("assistant"));
    QCOMPARE(message.value("content").toString(),
             QStringLiteral("Hello! How can I help you today?"));
    // For the plain model the member may be missing or empty; both read as an empty string.
    QCOMPARE(message.value("reasoning_content").toString(), reasoning);
    const QJsonObject u = o.value("usage").toObject();
    QCOMPARE(u.value("total_tokens").toInt(),
             u.value("prompt_tokens").toInt() + u.value("completion_tokens").toInt());
    QVERIFY(u.value("completion_tokens").toInt() > 0);
}

void TestStandIn::openAIUnknownModel() {
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}});
    s.setOpenAI();
    QVERIFY(s.startAndWait());
    const auto r = s.post("/v1/chat/completions", openAIBody("ghost-model"));
    QCOMPARE(r.status, 404);
    // Compares the whole object, so an extra or missing member fails as well. The error is an
    // object here, where the Ollama paths send a bare string.
    QCOMPARE(
        r.json(),
        QJsonObject({{"error", QJsonObject{{"message", "The model `ghost-model` does not exist."},
                                           {"type", "invalid_request_error"},
                                           {"code", "model_not_found"}}}}));
}

void TestStandIn::openAIChatErrorEvent() {
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "llama3.2:3b"},
                  {"STANDIN_CHAT_ERROR_AFTER", "2"},
                  {"STANDIN_CHAT_ERROR_TEXT", "out of memory"}});
    s.setOpenAI();
    QVERIFY(s.startAndWait());
    const auto r = s.post("/v1/chat/completions", openAIBody("llama3.2:3b"));
    QCOMPARE(r.status, 200);
    const QList<QJsonObject> events = r.events();
    // Two pieces and the error. The role comes with the first piece, not in a chunk of its own, or
    // there would be four.
    QCOMPARE(events.size(), 3);
    QCOMPARE(deltas(events.mid(0, 2), "content"), QStringLiteral("Hello! How"));
    QCOMPARE(events.last(), QJsonObject({{"error", QJsonObject{{"message", "out of memory"}}}}));
    // After an error the closing marker is not sent, so a client that waits for it must also stop
    // at the error or at the end of the connection.
    QVERIFY(!r.eventData().contains("[DONE]"));
}

// A "-" in a column means that the request didn't carry the field. The second row plants three
// members that belong to the Ollama API; the log names them in a fixed order, so a test can prove
// that a client sends none.
void TestStandIn::openAIChatRequestIsLogged_data() {
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("roles");
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<QString>("topP");
    QTest::addColumn<QString>("ollamaFields");
    QJsonObject stray = openAIBody("qwen3:4b");
    stray.insert("options", QJsonObject{{"num_ctx", 8192}});
    stray.insert("keep_alive", "5m");
    stray.insert("num_ctx", 8192);
    QJsonObject bare{
        {"model", "qwen3:4b"},
        {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Hi"}},
                                QJsonObject{{"role", "assistant"}, {"content", "Hello"}},
                                QJsonObject{{"role", "user"}, {"content", "Again"}}}}};
    QTest::newRow("what a client should send") << openAIBody("qwen3:4b") << "system,user"
                                               << "0.7"
                                               << "0.9"
                                               << "-";
    QTest::newRow("stray Ollama fields") << stray << "system,user"
                                         << "0.7"
                                         << "0.9"
                                         << "options,keep_alive,num_ctx";
    QTest::newRow("no sampling") << bare << "user,assistant,user"
                                 << "-"
                                 << "-"
                                 << "-";
}

void TestStandIn::openAIChatRequestIsLogged() {
    QFETCH(QJsonObject, body);
    QFETCH(QString, roles);
    QFETCH(QString, temperature);
    QFETCH(QString, topP);
    QFETCH(QString, ollamaFields);
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}});
    s.setOpenAI();
    QVERIFY(s.startAndWait());
    // Stray fields are noted but don't spoil the request: all rows get 200.
    QCOMPARE(s.post("/v1/chat/completions", body).status, 200);
    const QList<QMap<QString, QString>> logged = s.chatRequests();
    QCOMPARE(logged.size(), 1);
    const QMap<QString, QString> f = logged.first();
    QCOMPARE(f.value("model"), QStringLiteral("qwen3:4b"));
    QCOMPARE(f.value("roles"), roles);
    QCOMPARE(f.value("temperature"), temperature);
    QCOMPARE(f.value("top_p"), topP);
    // The last row has no "stream" member; it reads as false and must be logged as false.
    QCOMPARE(f.value("stream"),
             body.value("stream").toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    QCOMPARE(f.value("ollama_fields"), ollamaFields);
}

namespace {

// A chat body for either API whose user message carries these images (base64 text).
QJsonObject imagesBody(bool openAI, const QStringList &images) {
    // The same images go out in two shapes: as content parts with data URLs for OpenAI, or as a
    // list of bare base64 texts beside the content for Ollama. A list holding one empty string is
    // not empty, so it still sends an image, of zero bytes.
    QJsonObject user{{"role", "user"}};
    if (openAI) {
        QJsonArray parts{QJsonObject{{"type", "text"}, {"text", "What is this?"}}};
        for (const QString &b64 : images) {
            // A whole address is sent as written.
            const QString url = b64.contains("://") ? b64 : "data:image/png;base64," + b64;
            parts.append(
                QJsonObject{{"type", "image_url"}, {"image_url", QJsonObject{{"url", url}}}});
        }
        // Without images the content stays a plain string, the form a client uses for text alone.
        user.insert("content", images.isEmpty() ? QJsonValue("What is this?") : parts);
    } else {
        user.insert("content", "What is this?");
        if (!images.isEmpty())
            user.insert("images", QJsonArray::fromStringList(images));
    }
    QJsonObject o = openAI ? openAIBody("llama3.2:3b") : chatBody("llama3.2:3b");
    // Replaces the messages the base body came with; model, sampling and stream settings are kept.
    o.insert("messages",
             QJsonArray{QJsonObject{{"role", "system"}, {"content", "Be brief."}}, user});
    return o;
}

// Anchored at the start of the line, so only lines written about images count, not others that
// mention them.
QStringList imageLines(const QStringList &log) {
    return log.filter(QRegularExpression(QStringLiteral("^chat images ")));
}

} // namespace

// The log gives the number of images and their decoded size together. Twelve characters with one
// "=" are 9 - 1 = 8 bytes; with the 12345 bytes of the big one that makes 12353. Line breaks
// inside the text are skipped: eight characters with two "=" give 6 - 2 = 4.
void TestStandIn::chatImagesAreLogged_data() {
    QTest::addColumn<bool>("openAI");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QString>("logged"); // empty: no line
    const QString big = QString::fromLatin1(QByteArray(12345, '\x7f').toBase64());
    for (const bool openAI : {false, true}) {
        // The prefix keeps the row names of the two passes apart.
        const QByteArray api = openAI ? "OpenAI: " : "Ollama: ";
        QTest::newRow(api + "none") << openAI << QStringList{} << QString();
        QTest::newRow(api + "one")
            << openAI << QStringList{"iVBORw0KGgo="} << "chat images 1 bytes 8";
        QTest::newRow(api + "two")
            << openAI << QStringList{"iVBORw0KGgo=", big} << "chat images 2 bytes 12353";
        QTest::newRow(api + "padding of two, line breaks")
            << openAI << QStringList{"/9j/\r\n4A=="} << "chat images 1 bytes 4";
        QTest::newRow(api + "empty") << openAI << QStringList{""} << "chat images 1 bytes 0";
    }
}

void TestStandIn::chatImagesAreLogged() {
    QFETCH(bool, openAI);
    QFETCH(QStringList, images);
    QFETCH(QString, logged);
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "llama3.2:3b"}});
    if (openAI)
        s.setOpenAI();
    QVERIFY(s.startAndWait());
    const auto r =
        s.post(openAI ? "/v1/chat/completions" : "/api/chat", imagesBody(openAI, images));
    QCOMPARE(r.status, 200);
    QVERIFY(!(openAI ? r.events() : r.lines()).isEmpty());
    // The whole list is compared, so there must be one line per chat and not one per image, and
    // none when no image came.
    QCOMPARE(imageLines(s.eventLog()), logged.isEmpty() ? QStringList() : QStringList{logged});
    if (openAI)
        QCOMPARE(s.chatRequests().size(), 1);
}

// The number in the message is the offset at which decoding stops: 3 for the blank after "not", 8
// for the last group of eleven characters that isn't full, 7 for the end of a text lacking its
// second "=". With two images the offset counts within the faulty one, so the "*" gives 5.
void TestStandIn::badImagesAreRefused_data() {
    QTest::addColumn<bool>("openAI");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QString>("error");
    for (const bool openAI : {false, true}) {
        const QByteArray api = openAI ? "OpenAI: " : "Ollama: ";
        // Both APIs report the same cause, but the OpenAI one wraps it in a sentence with a prefix
        // and a full stop.
        auto text = [openAI](const QString &e) {
            return openAI ? QStringLiteral("Invalid image: ") + e + '.' : e;
        };
        QTest::newRow(api + "not base64")
            << openAI << QStringList{"not base64!"} << text("illegal base64 data at input byte 3");
        QTest::newRow(api + "URL-safe alphabet")
            << openAI << QStringList{"_9j_4A=="} << text("illegal base64 data at input byte 0");
        QTest::newRow(api + "no padding")
            << openAI << QStringList{"iVBORw0KGgo"} << text("illegal base64 data at input byte 8");
        QTest::newRow(api + "one padding of two")
            << openAI << QStringList{"/9j/4A="} << text("illegal base64 data at input byte 7");
        QTest::newRow(api + "data after the padding")
            << openAI << QStringList{"/9j/4A==AAAA"} << text("illegal base64 data at input byte 8");
        QTest::newRow(api + "the second of two")
            << openAI << QStringList{"iVBORw0KGgo=", "iVBOR*0KGgo="}
            << text("illegal base64 data at input byte 5");
    }
    // Never fetched: the stand-in goes nowhere.
    QTest::newRow("OpenAI: a web address") << true << QStringList{"https://example.com/cat.png"}
                                           << "Invalid image: expected a base64 data: URL.";
}

void TestStandIn::badImagesAreRefused() {
    QFETCH(bool, openAI);
    QFETCH(QStringList, images);
    QFETCH(QString, error);
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "llama3.2:3b"}});
    if (openAI)
        s.setOpenAI();
    QVERIFY(s.startAndWait());
    const auto r =
        s.post(openAI ? "/v1/chat/completions" : "/api/chat", imagesBody(openAI, images));
    // Images are checked before any answer starts, so the refusal is a plain status and not an
    // error inside a 200 stream.
    QCOMPARE(r.status, 400);
    if (openAI)
        QCOMPARE(r.json(), QJsonObject({{"error", QJsonObject{{"message", error},
                                                              {"type", "invalid_request_error"},
                                                              {"code", QJsonValue()}}}}));
    else
        QCOMPARE(r.json(), QJsonObject({{"error", error}}));
    // A refused chat leaves no image line, not even for the valid first image of a pair.
    QVERIFY(imageLines(s.eventLog()).isEmpty());
    // The list of loaded models exists only on the Ollama side, so the OpenAI rows can't ask for
    // it.
    if (!openAI)
        QCOMPARE(names(s.get("/api/ps").json()), QStringList()); // nothing was loaded
}

namespace {

// A real PNG of this many pixels, as base64 text.
QString pngBase64(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels; filling it makes the encoded bytes the same on every run.
    image.fill(Qt::green);
    QByteArray bytes;
    // The buffer writes straight into the byte array, so the array must be declared first and
    // outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// A document as the application puts it before the user's words.
QString fenced(const QString &name, const QString &text, int backticks = 3) {
    // The fence must be longer than any run of backticks in the text, or the text would close it
    // early; text with a run of three needs four. For a file report.pdf the result is the name and
    // a colon, the opening fence, the text and the closing fence, each on lines of their own.
    const QString fence(backticks, u'`');
    return name + ":\n" + fence + '\n' + text + '\n' + fence;
}

} // namespace

// The reply starts with a sentence naming what the last question carried, so a round trip
// shows; its pieces count as the reply's other words do.
void TestStandIn::replyNamesTheAttachments_data() {
    QTest::addColumn<bool>("openAI");
    QTest::addColumn<QString>("content");     // the last question's text
    QTest::addColumn<QStringList>("images");  // its images, base64
    QTest::addColumn<QStringList>("earlier"); // an earlier question's images
    QTest::addColumn<QString>("note");        // empty: the usual reply alone
    const QString words = QStringLiteral("What is this?");
    const QString report = fenced("report.pdf", "Hello PDF");
    // Built to mislead a simple parser: a colon and backticks in the name, a shorter backtick run
    // in the text, and a blank line, which also separates one document from the next.
    const QString tricky = fenced("notes: `v2`.md", "a ``` run\n\nand a blank line", 4);
    const QString photo = pngBase64(300, 200);
    // Taller than wide, unlike the photo, so swapped width and height would show.
    const QString tall = pngBase64(20, 70);
    for (const bool openAI : {false, true}) {
        const QByteArray api = openAI ? "OpenAI: " : "Ollama: ";
        QTest::newRow(api + "none")
            << openAI << words << QStringList{} << QStringList{} << QString();
        QTest::newRow(api + "an image") << openAI << words << QStringList{photo} << QStringList{}
                                        << "I received 1 attachment: an image of 300×200.";
        QTest::newRow(api + "a document")
            << openAI << report + "\n\n" + words << QStringList{} << QStringList{}
            << "I received 1 attachment: report.pdf.";
        QTest::newRow(api + "a document, no words")
            << openAI << report << QStringList{} << QStringList{}
            << "I received 1 attachment: report.pdf.";
        // Three images and two documents make five. Images are named first, each group in the
        // order sent, and data too short to hold a picture's size is still counted, as an image of
        // unknown size.
        QTest::newRow(api + "images and documents")
            << openAI << report + "\n\n" + tricky + "\n\n" + words
            << QStringList{photo, tall, "iVBORw0KGgo="} << QStringList{}
            << "I received 5 attachments: an image of 300×200, an image of 20×70, an image of "
               "unknown size, report.pdf, notes: `v2`.md.";
        QTest::newRow(api + "only an earlier question had files")
            << openAI << words << QStringList{} << QStringList{photo} << QString();
        // The fence is never closed, so this is ordinary text and no note may appear.
        QTest::newRow(api + "words that only look like a name")
            << openAI << "Dear team:\n```\nunclosed" << QStringList{} << QStringList{} << QString();
    }
}

void TestStandIn::replyNamesTheAttachments() {
    QFETCH(bool, openAI);
    QFETCH(QString, content);
    QFETCH(QStringList, images);
    QFETCH(QStringList, earlier);
    QFETCH(QString, note);
    const QString words = QStringLiteral("Four words right here.");
    StandIn s(0, {{"STANDIN_PRELOADED_MODELS", "llama3.2:3b"}, {"STANDIN_CHAT_REPLY", words}});
    if (openAI)
        s.setOpenAI();
    QVERIFY(s.startAndWait());
    // Builds one user message in the shape of the API under test; without pictures both APIs get
    // the same plain string.
    auto question = [openAI](const QString &text, const QStringList &pictures) {
        QJsonObject m{{"role", "user"}, {"content", text}};
        if (pictures.isEmpty())
            return m;
        if (!openAI) {
            m.insert("images", QJsonArray::fromStringList(pictures));
            return m;
        }
        QJsonArray parts{QJsonObject{{"type", "text"}, {"text", text}}};
        for (const QString &b64 : pictures)
            parts.append(
                QJsonObject{{"type", "image_url"},
                            {"image_url", QJsonObject{{"url", "data:image/png;base64," + b64}}}});
        m.insert("content", parts);
        return m;
    };
    QJsonObject body = openAI ? openAIBody("llama3.2:3b") : chatBody("llama3.2:3b");
    // The earlier question may carry files of its own. Only the last user message counts for the
    // note, so a server that looked through the whole history would fail the row with earlier
    // files.
    body.insert("messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", "Be brief."}},
                                       question("Look", earlier),
                                       QJsonObject{{"role", "assistant"}, {"content", "A cat."}},
                                       question(content, images)});
    const auto r = s.post(openAI ? "/v1/chat/completions" : "/api/chat", body);
    QCOMPARE(r.status, 200);
    // With report.pdf the note has five words and the reply four, so nine pieces are expected.
    const QString expected = note.isEmpty() ? words : note + ' ' + words;
    // One piece per word, as for the reply alone.
    const int expectedPieces = int(expected.split(' ').size());
    if (openAI) {
        const QList<QJsonObject> chunks = r.events();
        QCOMPARE(deltas(chunks, "content"), expected);
        // Drops the usage chunk, which openAIBody() asks for by default; it holds no choice and
        // would spoil the count.
        const QList<QJsonObject> choices = chunks.mid(0, chunks.size() - 1);
        QCOMPARE(int(choices.size()) - 1, expectedPieces); // the stop chunk is empty
        QCOMPARE(chunks.last().value("usage").toObject().value("completion_tokens").toInt(),
                 expectedPieces);
    } else {
        const QList<QJsonObject> lines = r.lines();
        QVERIFY(lines.size() >= 2);
        QCOMPARE(joined(lines, "content"), expected);
        // One line more than there are pieces, because the closing line with the figures carries
        // no text.
        QCOMPARE(int(lines.size()) - 1, expectedPieces);
        QCOMPARE(lines.last().value("eval_count").toInt(), expectedPieces);
    }
}

// A request beyond what the stand-in takes is answered at once, never buffered.
void TestStandIn::oversizedRequestIsRefused_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    // Announces 300000000 bytes but sends only one. The answer has to follow from the header
    // alone; a server waiting for the body would never reply.
    QTest::newRow("body") << QByteArray("POST /api/chat HTTP/1.1\r\nHost: x\r\n"
                                        "Content-Length: 300000000\r\n\r\n{")
                          << QByteArray("HTTP/1.1 413 ");
    // The header has no blank line at its end, so the server has to give up while still reading
    // it. The space after each expected status code makes sure that the code is complete.
    QTest::newRow("header") << "GET / HTTP/1.1\r\nX-Long: " + QByteArray(1100000, 'a')
                            << QByteArray("HTTP/1.1 431 ");
}

void TestStandIn::oversizedRequestIsRefused() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    StandIn s;
    QVERIFY(s.startAndWait());
    // A raw socket, because an HTTP client would not send a false length or an unfinished header.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(s.port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    QByteArray answer;
    // The answer may come in parts, so each poll adds what has arrived until the blank line after
    // the response header is there. The polling also runs the event loop, which sends out the rest
    // of the long request.
    QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("\r\n\r\n"), 10000);
    QVERIFY2(answer.startsWith(status), answer.left(40).constData());
    // Refusing one request must not harm the server: the process is still there and serves the
    // next one.
    QVERIFY(s.isRunning());
    QCOMPARE(s.get("/").status, 200);
}

// The class with Q_OBJECT is defined in a .cpp, so the generated moc code has to be included after
// it; without that the meta-object would be missing when linking.
VANTREL_TEST_MAIN(TestStandIn)
#include "tst_standin.moc"
