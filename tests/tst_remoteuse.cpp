// The whole path with no Ollama on this computer: connect through the server choice to an
// Ollama server behind a token over https and to an OpenAI-compatible server with an API
// key, chat with each, pull a model through the first; the secret is nowhere on disk.
#include "TestEnv.h"

#include "Fixtures.h"
#include "StandIn.h"
#include "TestCerts.h"
#include "app/AppState.h"
#include "core/Keyring.h"
#include "core/Prefs.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

using Kind = ServerChoice::Kind;

namespace {

// Milliseconds that the polled checks may take before they fail. They go on as soon as the
// condition holds.
constexpr int kWait = 15000;
// Distinctive enough that a hit in the search through the files can only be this value and not
// chance text.
const QString kSecret = QStringLiteral("s3cret-9b1f2e77");
const QString kReply = QStringLiteral("Hello from the big machine");

// Runs the coroutine to its end in a local event loop, so the tests can read as plain steps. The
// referenced strings stay alive because the caller waits here.
ServerChoice::Outcome connectTo(ServerChoice &choice, Kind kind, const QString &address,
                                const QString &secret) {
    return QCoro::waitFor(choice.connectTo(kind, address, secret));
}

// Reads the files below the test root, hidden ones included, and returns the paths that contain
// these bytes. Returning paths instead of a bool makes a failed comparison name the files.
QStringList filesHolding(const QByteArray &text) {
    QStringList found;
    QDirIterator it(TestEnv::root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            found << path;
    }
    return found;
}

} // namespace

// The keyring and the certificate folder serve the whole run, while the AppState is new for each
// test and is taken down in cleanup().
class TestRemoteUse : public QObject {
    Q_OBJECT

    MemoryKeyring keyring;
    QTemporaryDir certs;
    std::unique_ptr<AppState> state;

    // Needs a connected state whose server has the model. A failing check returns only from this
    // helper, so the calling test goes on to its next line.
    void chatOnce(const QString &model) {
        state->openChat(model);
        const QUuid id = state->chatSelection().id();
        QVERIFY(!id.isNull());
        state->generation().send(QStringLiteral("hi"), id);
        // Relies on send() marking the generation as running before it returns, otherwise this
        // wait would end at once.
        QTRY_VERIFY_WITH_TIMEOUT(!state->generation().isGenerating(), kWait);
        // The chat must be written out before the tests search the disk for the secret, or its
        // file might be missing from that search.
        state->chats().waitForPendingWrites();
        const Conversation c = state->chats().conversation(id).value();
        QCOMPARE(c.messages.size(), 2);
        QCOMPARE(c.messages[1].role, QStringLiteral("assistant"));
        QCOMPARE(c.messages[1].parsed().answer, kReply);
    }

private slots:
    // Keeps the secret in memory and away from the desktop's keyring. The pointer is taken back in
    // cleanupTestCase(), before the member is destroyed.
    void initTestCase() { Keyring::setSharedForTesting(&keyring); }
    void cleanupTestCase() { Keyring::setSharedForTesting(nullptr); }
    void init() {
        Fixtures::freshProfile(); // no engine anywhere on this computer
        Prefs::shared().setServerWanted(true);
    }
    void cleanup() {
        // The state is null if a test failed before building it. Otherwise a running answer is
        // stopped and awaited first, so that the state is not destroyed in the middle of a
        // generation.
        if (state) {
            state->generation().stop();
            QTRY_VERIFY_WITH_TIMEOUT(!state->generation().isGenerating(), kWait);
            state.reset();
        }
        // The network manager is shared and outlives the AppState, so connections kept open to
        // this test's server would pass on to the next test.
        OllamaClient::network().clearConnectionCache();
    }

    void ollamaServerBehindATokenOverHttps() {
        const TestCerts::Pair cert = TestCerts::selfSigned(certs.path());
        // One model is there from the start for the chat. The other is only known to the server,
        // so it can appear in the list only through the pull.
        StandIn server(0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"},
                           {"STANDIN_KNOWN_MODELS", "gemma3:1b"},
                           {"STANDIN_CHAT_REPLY", kReply}});
        server.setToken(kSecret);
        server.setTls(cert.certificatePath, cert.keyPath);
        QVERIFY(server.startAndWait());
        state = std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(200)});
        QVERIFY(!state->engine().enginePath());
        ServerChoice &choice = state->serverChoice();
        const QString address = QStringLiteral("https://127.0.0.1:%1").arg(server.port());

        // Its certificate first: not trusted, with its fingerprint, and nothing switched.
        ServerChoice::Outcome outcome = connectTo(choice, Kind::ollama, address, kSecret);
        // The right token is already given here, yet the certificate decides first: the outcome
        // carries the untrusted certificate instead of a connection.
        QVERIFY(!outcome.connected);
        QVERIFY(outcome.untrusted);
        QCOMPARE(outcome.untrusted->sha256, cert.sha256);
        QVERIFY2(outcome.sentence.contains(outcome.untrusted->fingerprintText),
                 qPrintable(outcome.sentence));
        QVERIFY(!state->engine().isRemote());
        // Without this the following attempts would stop at the certificate again and never reach
        // the token.
        choice.trust(*outcome.untrusted);

        // Then the token: needed, and refused when wrong.
        outcome = connectTo(choice, Kind::ollama, address, QString());
        // An empty token and a wrong one lead to different sentences, and neither attempt may
        // switch the engine to the remote server.
        QVERIFY(!outcome.connected);
        QCOMPARE(outcome.sentence, QStringLiteral("127.0.0.1 asks for a token."));
        outcome = connectTo(choice, Kind::ollama, address, QStringLiteral("wrong"));
        QCOMPARE(outcome.sentence, QStringLiteral("127.0.0.1 refused the token."));
        QVERIFY(!state->engine().isRemote());

        outcome = connectTo(choice, Kind::ollama, address, kSecret);
        QVERIFY2(outcome.connected, qPrintable(outcome.sentence));
        QVERIFY2(outcome.sentence.startsWith(QLatin1String("Connected to Ollama ")),
                 qPrintable(outcome.sentence));
        // A successful outcome does not mean that the engine's status and the model list are up to
        // date, so both are polled.
        QTRY_COMPARE_WITH_TIMEOUT(state->engine().statusText(),
                                  QStringLiteral("Connected to 127.0.0.1"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(state->lists().isInstalled("qwen3:4b"), kWait);

        chatOnce(QStringLiteral("qwen3:4b"));

        // A pull happens on the server.
        state->queue().enqueue(QStringLiteral("gemma3:1b"));
        QTRY_VERIFY_WITH_TIMEOUT(state->lists().isInstalled("gemma3:1b"), 30000);
        // Asks the server itself, since the line before only shows what the app's own list says.
        QVERIFY(server.get("/api/tags").body.contains("gemma3:1b"));

        // Searched after the chat and the pull, so that files written by those steps are covered
        // as well.
        QCOMPARE(filesHolding(kSecret.toUtf8()), QStringList());
        // Nothing was downloaded here.
        QDirIterator models(TestEnv::root() + "/data/Vantrel/models", QDir::Files,
                            QDirIterator::Subdirectories);
        QVERIFY(!models.hasNext());
    }

    void openAICompatibleServerWithAKey() {
        StandIn server(0, {{"STANDIN_PRELOADED_MODELS", "Qwen/Qwen3-8B"},
                           {"STANDIN_THINKING_MODELS", "Qwen/Qwen3-8B"},
                           {"STANDIN_CHAT_REPLY", kReply},
                           {"STANDIN_CHAT_THINKING", "Thinking it over"}});
        server.setToken(kSecret);
        server.setOpenAI();
        QVERIFY(server.startAndWait());
        state = std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(200)});
        ServerChoice &choice = state->serverChoice();
        // Plain http, so there is no certificate step and the first attempt already gets as far as
        // the missing key.
        const QString address = QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port());

        ServerChoice::Outcome outcome = connectTo(choice, Kind::openAI, address, QString());
        QCOMPARE(outcome.sentence, QStringLiteral("127.0.0.1 asks for an API key."));
        outcome = connectTo(choice, Kind::openAI, address, kSecret);
        QVERIFY2(outcome.connected, qPrintable(outcome.sentence));
        QCOMPARE(outcome.sentence, QStringLiteral("Connected to 127.0.0.1: 1 model"));
        QTRY_VERIFY_WITH_TIMEOUT(state->lists().isInstalled("Qwen/Qwen3-8B"), kWait);

        chatOnce(QStringLiteral("Qwen/Qwen3-8B"));
        // chatOnce() left its chat selected, so the selection still leads to the conversation
        // whose thinking is checked here.
        const Conversation c = state->chats().conversation(state->chatSelection().id()).value();
        QCOMPARE(c.messages[1].parsed().thinking, QStringLiteral("Thinking it over"));
        // Only what the API knows was sent.
        const auto requests = server.chatRequests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.last().value("ollama_fields"), QStringLiteral("-"));
        // One "user" entry means that the question went out alone, with no system message before
        // it.
        QCOMPARE(requests.last().value("roles"), QStringLiteral("user"));

        QCOMPARE(filesHolding(kSecret.toUtf8()), QStringList());

        // Back to this computer: nothing to start here, and the server's models are gone.
        choice.useThisComputer();
        // The switch back takes effect at once, while the list of installed models empties later
        // and is therefore polled.
        QVERIFY(!state->engine().isRemote());
        QCOMPARE(state->engine().state(), EngineManager::State::notInstalled());
        QTRY_VERIFY_WITH_TIMEOUT(state->lists().installed().isEmpty(), kWait);
    }
};

// As the class with Q_OBJECT is defined in this .cpp file, its moc output has to be included here,
// after the definition.
VANTREL_TEST_MAIN(TestRemoteUse)
#include "tst_remoteuse.moc"
