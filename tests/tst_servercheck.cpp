// Checking a server elsewhere before connecting: the typed address, each outcome against the
// scripted server (plain and https), certificate trust per host and port, and the sentences
// later failures get. No sentence ever holds the token.
#include "Await.h"
#include "FakeHttpServer.h"
#include "TestCerts.h"
#include "TestEnv.h"

#include "client/CertificateTrust.h"
#include "client/Friendly.h"
#include "client/OllamaClient.h"
#include "client/OpenAIClient.h"
#include "client/ServerCheck.h"
#include "core/Prefs.h"

#include <QScopeGuard>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace Await;
using namespace std::chrono_literals;
using Api = EngineEndpoint::Api;
using Outcome = ServerCheck::Outcome;

Q_DECLARE_METATYPE(Api)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Error)
Q_DECLARE_METATYPE(QList<QSslError::SslError>)
Q_DECLARE_METATYPE(FakeHttpServer::Response)

namespace {

constexpr int kWait = 15000;
const QString kToken = QStringLiteral("sk-live-7f3a9Secret");

EngineEndpoint endpointAt(const QString &base, Api api, const QString &token = {}) {
    EngineEndpoint e = EngineEndpoint::remote(QUrl(base), api);
    return token.isEmpty() ? e : e.withBearerToken(token);
}

FakeHttpServer::Response html(int status) {
    FakeHttpServer::Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    r.body = "<!doctype html><html><body><h1>Welcome to nginx!</h1></body></html>";
    return r;
}

QSslCertificate certificateAt(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate(f.readAll(), QSsl::Pem);
}

QCoro::Task<> runCheck(EngineEndpoint endpoint, std::optional<ServerCheck::Result> *out) {
    *out = co_await ServerCheck::check(std::move(endpoint));
}

} // namespace

class TestServerCheck : public QObject {
    Q_OBJECT

    QTemporaryDir certDir;
    TestCerts::Pair cert;      // for 127.0.0.1 and localhost
    TestCerts::Pair otherName; // for other.example only

    ServerCheck::Result check(const EngineEndpoint &endpoint) {
        std::optional<ServerCheck::Result> r;
        auto t = runCheck(endpoint, &r);
        if (!QTest::qWaitFor([&] { return r.has_value(); }, kWait))
            return {Outcome::failed, QStringLiteral("<the check did not end>"), {}, 0, {}};
        return *r;
    }

private slots:
    void initTestCase() {
        QVERIFY(certDir.isValid());
        cert = TestCerts::selfSigned(certDir.path());
        otherName = TestCerts::selfSigned(certDir.path(), QStringLiteral("other.example"),
                                          QStringLiteral("DNS:other.example"));
    }
    // Closing a TLS connection while the application object goes away makes Qt warn.
    void cleanupTestCase() { OllamaClient::network().clearConnectionCache(); }
    void init() {
        TestEnv::resetProfile();
        ServerCheck::setTimeLimitForTesting(10s);
    }

    // ---- the typed address ----------------------------------------------------------------

    void parseAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Api>("api");
        QTest::addColumn<QString>("url");   // empty when refused
        QTest::addColumn<QString>("error"); // the sentence when refused
        const Api o = Api::ollama;
        const Api ai = Api::openAI;
        QTest::newRow("ollama host alone gets its port")
            << "gpu-box.local" << o << "http://gpu-box.local:11434" << QString();
        QTest::newRow("ollama host and port")
            << "gpu-box.local:8080" << o << "http://gpu-box.local:8080" << QString();
        QTest::newRow("ollama with scheme keeps the scheme's port")
            << "https://ollama.example.org" << o << "https://ollama.example.org" << QString();
        QTest::newRow("ollama path dropped")
            << "http://gpu-box.local:11434/api/" << o << "http://gpu-box.local:11434" << QString();
        QTest::newRow("white space around") << "  10.0.0.5 \n"
                                            << o << "http://10.0.0.5:11434" << QString();
        QTest::newRow("upper-case scheme")
            << "HTTPS://Box:9000" << o << "https://box:9000" << QString();
        QTest::newRow("bare ipv6") << "fd00::5" << o << "http://[fd00::5]:11434" << QString();
        QTest::newRow("ipv6 with port")
            << "[fd00::5]:8000" << o << "http://[fd00::5]:8000" << QString();
        QTest::newRow("openai keeps its path") << "https://llm.example.org/litellm/v1/" << ai
                                               << "https://llm.example.org/litellm/v1" << QString();
        QTest::newRow("openai without scheme: no default port")
            << "gpu-box.local:8000" << ai << "http://gpu-box.local:8000" << QString();
        QTest::newRow("openai host alone")
            << "gpu-box.local" << ai << "http://gpu-box.local" << QString();
        QTest::newRow("empty") << "   " << o << QString() << "Enter the server’s address.";
        QTest::newRow("spaces") << "gpu box.local" << o << QString()
                                << "An address cannot contain spaces.";
        QTest::newRow("other scheme") << "ftp://gpu-box.local" << o << QString()
                                      << "The address must start with http:// or https://.";
        QTest::newRow("no host") << "http://" << ai << QString()
                                 << "The address has no server name.";
        QTest::newRow("no host but a port")
            << "http://:8080" << ai << QString() << "The address has no server name.";
        QTest::newRow("port too large") << "gpu-box.local:70000" << o << QString()
                                        << "The port must be a number from 1 to 65535.";
        QTest::newRow("port not a number") << "gpu-box.local:abc" << o << QString()
                                           << "The port must be a number from 1 to 65535.";
        QTest::newRow("port zero") << "http://gpu-box.local:0" << o << QString()
                                   << "The port must be a number from 1 to 65535.";
        QTest::newRow("credentials in the address")
            << "https://me:sk-abc@gpu-box.local" << ai << QString()
            << "Leave the user name and password out of the address: the token has its own field.";
        QTest::newRow("query") << "http://gpu-box.local/v1?key=1" << ai << QString()
                               << "The address cannot contain “?” or “#”.";
        QTest::newRow("not an address") << "http://gpu-box.local:80:80" << o << QString()
                                        << "The port must be a number from 1 to 65535.";
        QTest::newRow("bad host") << "http://gpu<box" << o << QString()
                                  << "This is not a valid address.";
    }
    void parseAddress() {
        QFETCH(QString, text);
        QFETCH(Api, api);
        QFETCH(QString, url);
        QFETCH(QString, error);
        const std::expected<QUrl, QString> r = ServerAddress::parse(text, api);
        if (url.isEmpty()) {
            QVERIFY2(!r.has_value(), qPrintable(r ? r->toString() : QString()));
            QCOMPARE(r.error(), error);
        } else {
            QVERIFY2(r.has_value(), qPrintable(r ? QString() : r.error()));
            QCOMPARE(r->toString(), url);
        }
    }

    // The endpoint made from a parsed address reaches the expected URLs.
    void parsedAddressMakesTheEndpoint_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Api>("api");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("ollama") << "gpu-box.local" << Api::ollama << "/api/version"
                                << "http://gpu-box.local:11434/api/version";
        QTest::newRow("openai default base") << "gpu-box.local:8000" << Api::openAI << "/models"
                                             << "http://gpu-box.local:8000/v1/models";
        QTest::newRow("openai own base") << "https://h.example/api/v1" << Api::openAI << "/models"
                                         << "https://h.example:443/api/v1/models";
    }
    void parsedAddressMakesTheEndpoint() {
        QFETCH(QString, text);
        QFETCH(Api, api);
        QFETCH(QString, path);
        QFETCH(QString, url);
        const auto parsed = ServerAddress::parse(text, api);
        QVERIFY(parsed.has_value());
        QCOMPARE(EngineEndpoint::remote(*parsed, api).url(path).toString(), url);
    }

    // ---- outcomes against the scripted server ---------------------------------------------

    void outcomes_data() {
        QTest::addColumn<Api>("api");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("token");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("models");
        const Api o = Api::ollama;
        const Api ai = Api::openAI;
        const QByteArray ver = "/api/version";
        const QByteArray mod = "/v1/models";
        const auto json = &FakeHttpServer::json;
        const QString three = R"({"object":"list","data":[{"id":"a"},{"id":"b"},{"id":"c"}]})";
        QTest::newRow("ollama connected")
            << o << ver << json(200, R"({"version":"0.12.3"})") << QString() << Outcome::connected
            << "Connected to Ollama 0.12.3 at 127.0.0.1"
            << "0.12.3" << 0;
        QTest::newRow("ollama with a token")
            << o << ver << json(200, R"({"version":"0.12.3"})") << kToken << Outcome::connected
            << "Connected to Ollama 0.12.3 at 127.0.0.1"
            << "0.12.3" << 0;
        QTest::newRow("openai three models")
            << ai << mod << json(200, three.toUtf8()) << kToken << Outcome::connected
            << "Connected to 127.0.0.1: 3 models" << QString() << 3;
        QTest::newRow("openai one model")
            << ai << mod << json(200, R"({"data":[{"id":"only"}]})") << QString()
            << Outcome::connected << "Connected to 127.0.0.1: 1 model" << QString() << 1;
        QTest::newRow("openai no models")
            << ai << mod << json(200, R"({"data":[]})") << QString() << Outcome::connected
            << "Connected to 127.0.0.1: 0 models" << QString() << 0;
        QTest::newRow("html is not ollama")
            << o << ver << html(200) << QString() << Outcome::notOllama
            << "127.0.0.1 answered, but it is not an Ollama server." << QString() << 0;
        QTest::newRow("json without a version is not ollama")
            << o << ver << json(200, R"({"name":"something else"})") << QString()
            << Outcome::notOllama << "127.0.0.1 answered, but it is not an Ollama server."
            << QString() << 0;
        QTest::newRow("404 is not ollama")
            << o << QByteArray("/elsewhere") << json(200, "{}") << QString() << Outcome::notOllama
            << "127.0.0.1 answered, but it is not an Ollama server." << QString() << 0;
        FakeHttpServer::Response garbage;
        garbage.raw = QByteArray("SSH-2.0-OpenSSH_9.2\r\n");
        QTest::newRow("not http is not ollama")
            << o << ver << garbage << QString() << Outcome::notOllama
            << "127.0.0.1 answered, but it is not an Ollama server." << QString() << 0;
        QTest::newRow("html is not openai")
            << ai << mod << html(200) << QString() << Outcome::notOpenAI
            << "127.0.0.1 answered, but it is not an OpenAI-compatible server." << QString() << 0;
        QTest::newRow("ollama's tags are not openai's models")
            << ai << mod << json(200, R"({"models":[{"name":"a"}]})") << QString()
            << Outcome::notOpenAI
            << "127.0.0.1 answered, but it is not an OpenAI-compatible server." << QString() << 0;
        QTest::newRow("ollama 401 with a token")
            << o << ver << json(401, R"({"error":"unauthorized"})") << kToken << Outcome::refused
            << "127.0.0.1 refused the token." << QString() << 0;
        QTest::newRow("ollama 401 without a token")
            << o << ver << html(401) << QString() << Outcome::refused
            << "127.0.0.1 asks for a token." << QString() << 0;
        QTest::newRow("ollama 403 with a token")
            << o << ver << html(403) << kToken << Outcome::refused << "127.0.0.1 refused the token."
            << QString() << 0;
        QTest::newRow("openai 401 with a key")
            << ai << mod << json(401, R"({"error":{"message":"Invalid API Key"}})") << kToken
            << Outcome::refused << "127.0.0.1 refused the API key." << QString() << 0;
        QTest::newRow("openai 401 without a key")
            << ai << mod << json(401, R"({"error":{"message":"No API key"}})") << QString()
            << Outcome::refused << "127.0.0.1 asks for an API key." << QString() << 0;
        QTest::newRow("server error with its text")
            << ai << mod << json(500, R"({"error":{"message":"engine overloaded"}})") << QString()
            << Outcome::failed << "127.0.0.1 answered with an error: engine overloaded" << QString()
            << 0;
        QTest::newRow("a proxy's bad gateway")
            << o << ver << html(502) << kToken << Outcome::failed
            << "127.0.0.1 answered with error 502." << QString() << 0;
        QTest::newRow("the server echoes the token")
            << ai << mod
            << json(500, ("{\"error\":{\"message\":\"key " + kToken + " over quota\"}}").toUtf8())
            << kToken << Outcome::failed << "127.0.0.1 answered with an error: key … over quota"
            << QString() << 0;
    }
    void outcomes() {
        QFETCH(Api, api);
        QFETCH(QByteArray, path);
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, token);
        QFETCH(Outcome, outcome);
        QFETCH(QString, sentence);
        QFETCH(QString, version);
        QFETCH(int, models);
        FakeHttpServer server;
        server.route("GET", path, response);
        const ServerCheck::Result r = check(endpointAt(server.baseURL(), api, token));
        QCOMPARE(r.sentence, sentence);
        QCOMPARE(r.outcome, outcome);
        QCOMPARE(r.version, version);
        QCOMPARE(r.modelCount, models);
        QVERIFY(!r.certificate);
        QVERIFY(!server.requests().isEmpty()); // Qt asks again after a close without an answer
        QCOMPARE(server.requests()[0].headers.value("authorization"),
                 token.isEmpty() ? QByteArray() : ("Bearer " + token).toUtf8());
        QVERIFY(!r.sentence.contains(QStringLiteral("7f3a9Secret")));
    }

    void unreachable_data() {
        QTest::addColumn<Api>("api");
        QTest::newRow("ollama") << Api::ollama;
        QTest::newRow("openai") << Api::openAI;
    }
    void unreachable() {
        QFETCH(Api, api);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(TestEnv::freePort());
        const ServerCheck::Result r = check(endpointAt(base, api, kToken));
        QCOMPARE(r.outcome, Outcome::unreachable);
        QCOMPARE(r.sentence, QStringLiteral("Cannot reach 127.0.0.1. Check the address and that "
                                            "the server is running."));
    }

    void silentServerIsUnreachable() {
        ServerCheck::setTimeLimitForTesting(300ms);
        FakeHttpServer server;
        server.route("GET", "/api/version", FakeHttpServer::silence());
        const ServerCheck::Result r = check(endpointAt(server.baseURL(), Api::ollama));
        QCOMPARE(r.outcome, Outcome::unreachable);
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, kWait);
    }

    void cancelled() {
        FakeHttpServer server;
        server.route("GET", "/api/version", FakeHttpServer::silence());
        CancelToken token;
        std::optional<ServerCheck::Result> r;
        auto t = [](EngineEndpoint e, CancelToken c,
                    std::optional<ServerCheck::Result> *out) -> QCoro::Task<> {
            *out = co_await ServerCheck::check(std::move(e), std::move(c));
        }(endpointAt(server.baseURL(), Api::ollama), token, &r);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, kWait);
        token.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), kWait);
        QCOMPARE(r->outcome, Outcome::failed);
        QCOMPARE(r->sentence, QStringLiteral("Cancelled."));
    }

    // ---- https ----------------------------------------------------------------------------

    void untrustedUntilTrusted_data() {
        QTest::addColumn<Api>("api");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("connected");
        QTest::newRow("ollama") << Api::ollama << QByteArray("/api/version")
                                << QByteArray(R"({"version":"0.12.3"})")
                                << "Connected to Ollama 0.12.3 at 127.0.0.1";
        QTest::newRow("openai") << Api::openAI << QByteArray("/v1/models")
                                << QByteArray(R"({"data":[{"id":"a"},{"id":"b"}]})")
                                << "Connected to 127.0.0.1: 2 models";
    }
    void untrustedUntilTrusted() {
        QFETCH(Api, api);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, connected);
        FakeHttpServer server(cert.certificatePath, cert.keyPath);
        QVERIFY(server.baseURL().startsWith(QLatin1String("https://")));
        server.route("GET", path, FakeHttpServer::json(200, body));
        const EngineEndpoint endpoint = endpointAt(server.baseURL(), api, kToken);

        const ServerCheck::Result refused = check(endpoint);
        QCOMPARE(refused.outcome, Outcome::untrusted);
        QVERIFY(refused.certificate);
        const CertificateProblem &p = *refused.certificate;
        QCOMPARE(p.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(p.port, server.port());
        QCOMPARE(p.sha256, cert.sha256);
        QVERIFY(p.trustable);
        QVERIFY(p.errors.contains(QSslError::SelfSignedCertificate));
        const QString fingerprint = CertificateTrust::fingerprintText(cert.sha256);
        QCOMPARE(refused.sentence,
                 "The certificate of 127.0.0.1 is signed by itself, and this computer does not "
                 "know it. Its SHA-256 fingerprint is " +
                     fingerprint + ".");
        QCOMPARE(server.requests().size(), 0); // nothing was said over the refused connection

        CertificateTrust::trust(p.host, p.port, p.sha256);
        const ServerCheck::Result ok = check(endpoint);
        QCOMPARE(ok.sentence, connected);
        QCOMPARE(ok.outcome, Outcome::connected);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].headers.value("authorization"),
                 ("Bearer " + kToken).toUtf8());
    }

    // Trust is for one host AND port, and one certificate.
    void trustIsPerHostPortAndCertificate_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("portShift");
        QTest::addColumn<bool>("sameCertificate");
        QTest::addColumn<bool>("passes");
        QTest::newRow("exactly") << "127.0.0.1" << 0 << true << true;
        QTest::newRow("another port") << "127.0.0.1" << 1 << true << false;
        QTest::newRow("another host") << "localhost" << 0 << true << false;
        QTest::newRow("another certificate") << "127.0.0.1" << 0 << false << false;
    }
    void trustIsPerHostPortAndCertificate() {
        QFETCH(QString, host);
        QFETCH(int, portShift);
        QFETCH(bool, sameCertificate);
        QFETCH(bool, passes);
        FakeHttpServer server(cert.certificatePath, cert.keyPath);
        server.route("GET", "/api/version", FakeHttpServer::json(200, R"({"version":"1"})"));
        CertificateTrust::trust(host, server.port() + portShift,
                                sameCertificate ? cert.sha256 : otherName.sha256);
        const ServerCheck::Result r = check(endpointAt(server.baseURL(), Api::ollama));
        QCOMPARE(r.outcome, passes ? Outcome::connected : Outcome::untrusted);
        // The clients follow the same rule: it lives in the one network manager.
        std::optional<Result<QString>> version;
        auto t = storeInto(
            OllamaClient(endpointAt(server.baseURL(), Api::ollama).withBearerToken(kToken))
                .version(),
            &version);
        QTRY_VERIFY_WITH_TIMEOUT(version.has_value(), kWait);
        if (passes) {
            QVERIFY2(version->has_value(), qPrintable(errorTextOf(*version)));
        } else {
            QVERIFY(!version->has_value());
            const auto *te = std::get_if<TransportError>(&version->error());
            QVERIFY(te);
            QCOMPARE(te->code, QNetworkReply::SslHandshakeFailedError);
            const EngineEndpoint e = endpointAt(server.baseURL(), Api::ollama);
            QCOMPARE(Friendly::serverMessage(version->error(), e),
                     QStringLiteral("The secure connection to 127.0.0.1 failed. Connect to it "
                                    "again in Settings to check its certificate."));
        }
    }

    // A certificate for another name is let through once trusted: the fingerprint identifies
    // the server.
    void otherNameTrusted() {
        FakeHttpServer server(otherName.certificatePath, otherName.keyPath);
        server.route("GET", "/v1/models", FakeHttpServer::json(200, R"({"data":[]})"));
        const EngineEndpoint endpoint = endpointAt(server.baseURL(), Api::openAI);
        const ServerCheck::Result r = check(endpoint);
        QCOMPARE(r.outcome, Outcome::untrusted);
        QVERIFY(r.certificate);
        QVERIFY(r.certificate->errors.contains(QSslError::HostNameMismatch));
        QVERIFY(r.certificate->trustable);
        CertificateTrust::trust(QStringLiteral("127.0.0.1"), server.port(), otherName.sha256);
        QCOMPARE(check(endpoint).outcome, Outcome::connected);
        // The OpenAI client too.
        std::optional<Result<QList<InstalledModel>>> models;
        auto t = storeInto(OpenAIClient(endpoint).models(), &models);
        QTRY_VERIFY_WITH_TIMEOUT(models.has_value(), kWait);
        QVERIFY2(models->has_value(), qPrintable(errorTextOf(*models)));
    }

    // A plain HTTP server answers a TLS greeting with an error and closes, as nginx does.
    void httpsToAPlainServer() {
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost, quint16(TestEnv::freePort())));
        connect(&plain, &QTcpServer::newConnection, this, [&plain] {
            while (QTcpSocket *s = plain.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    s->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        const QString base = QStringLiteral("https://127.0.0.1:%1").arg(plain.serverPort());
        const ServerCheck::Result r = check(endpointAt(base, Api::ollama));
        QCOMPARE(r.sentence, QStringLiteral("A secure connection to 127.0.0.1 could not be made. "
                                            "Check whether the address should start with "
                                            "http:// or https://."));
        QCOMPARE(r.outcome, Outcome::failed);
        QVERIFY(!r.certificate);
    }

    // ---- the trust store and the rule -----------------------------------------------------

    void fingerprintText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("one") << QByteArray("\x0a", 1) << "0A";
        QTest::newRow("three") << QByteArray("\xab\xcd\x01", 3) << "AB:CD:01";
    }
    void fingerprintText() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(CertificateTrust::fingerprintText(bytes), text);
    }

    void fingerprintIsSha256() {
        const QSslCertificate c = certificateAt(cert.certificatePath);
        QCOMPARE(CertificateTrust::fingerprint(c), cert.sha256);
        QCOMPARE(cert.sha256.size(), 32);
        QCOMPARE(CertificateTrust::fingerprint(QSslCertificate()), QByteArray());
    }

    void trustStore() {
        const QByteArray a(32, '\x11');
        const QByteArray b(32, '\x22');
        QVERIFY(!CertificateTrust::isTrusted("gpu-box.local", 443, a));
        CertificateTrust::trust("gpu-box.local", 443, a);
        CertificateTrust::trust("GPU-box.local", 8443, b);
        CertificateTrust::trust("fd00::5", 443, b);
        QVERIFY(CertificateTrust::isTrusted("gpu-box.local", 443, a));
        QVERIFY(CertificateTrust::isTrusted("Gpu-Box.Local", 443, a));
        QVERIFY(!CertificateTrust::isTrusted("gpu-box.local", 443, b));
        QVERIFY(CertificateTrust::isTrusted("gpu-box.local", 8443, b));
        QVERIFY(!CertificateTrust::isTrusted("gpu-box.local", 8443, a));
        QVERIFY(CertificateTrust::isTrusted("fd00::5", 443, b));
        QVERIFY(!CertificateTrust::isTrusted("gpu-box.local", 443, QByteArray()));
        QCOMPARE(Prefs::shared().trustedCertificates(),
                 (QStringList{"gpu-box.local:443=" + a.toHex(), "gpu-box.local:8443=" + b.toHex(),
                              "[fd00::5]:443=" + b.toHex()}));
        // A newer certificate replaces the older one for that host and port only.
        CertificateTrust::trust("gpu-box.local", 443, b);
        QVERIFY(!CertificateTrust::isTrusted("gpu-box.local", 443, a));
        QVERIFY(CertificateTrust::isTrusted("gpu-box.local", 443, b));
        QCOMPARE(Prefs::shared().trustedCertificates().size(), 3);
        CertificateTrust::forget("gpu-box.local", 443);
        QVERIFY(!CertificateTrust::isTrusted("gpu-box.local", 443, b));
        QVERIFY(CertificateTrust::isTrusted("gpu-box.local", 8443, b));
    }

    void rule_data() {
        QTest::addColumn<QList<QSslError::SslError>>("errors");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("reason");
        using L = QList<QSslError::SslError>;
        const QString selfSigned =
            "The certificate of gpu-box.local is signed by itself, and this computer does not "
            "know it.";
        const QString authority =
            "The certificate is signed by an authority this computer does not know.";
        QTest::newRow("self-signed, not trusted")
            << L{QSslError::SelfSignedCertificate} << false << false << selfSigned;
        QTest::newRow("self-signed, trusted")
            << L{QSslError::SelfSignedCertificate} << true << true << QString();
        QTest::newRow("unknown authority, trusted")
            << L{QSslError::UnableToGetLocalIssuerCertificate, QSslError::CertificateUntrusted}
            << true << true << QString();
        QTest::newRow("unknown authority") << L{QSslError::UnableToGetLocalIssuerCertificate,
                                                QSslError::UnableToVerifyFirstCertificate}
                                           << false << false << authority;
        QTest::newRow("another name") << L{QSslError::HostNameMismatch} << false << false
                                      << "The certificate is for another name (localhost).";
        QTest::newRow("another name, trusted")
            << L{QSslError::HostNameMismatch} << true << true << QString();
        QTest::newRow("self-signed for another name")
            << L{QSslError::SelfSignedCertificate, QSslError::HostNameMismatch} << false << false
            << selfSigned;
        QTest::newRow("expired stays an error when trusted")
            << L{QSslError::SelfSignedCertificate, QSslError::CertificateExpired} << true << false
            << "The certificate has expired.";
        QTest::newRow("not valid yet stays an error when trusted")
            << L{QSslError::CertificateNotYetValid} << true << false
            << "The certificate is not valid yet.";
        QTest::newRow("revoked") << L{QSslError::CertificateRevoked} << true << false
                                 << "The certificate has been revoked.";
        QTest::newRow("bad signature") << L{QSslError::CertificateSignatureFailed} << true << false
                                       << "The certificate of gpu-box.local is not valid.";
        QTest::newRow("wrong purpose") << L{QSslError::InvalidPurpose} << true << false
                                       << "The certificate of gpu-box.local is not valid.";
    }
    void rule() {
        QFETCH(QList<QSslError::SslError>, errors);
        QFETCH(bool, trusted);
        QFETCH(bool, passes);
        QFETCH(QString, reason);
        const QSslCertificate c = certificateAt(cert.certificatePath);
        QList<QSslError> sslErrors;
        bool trustable = true;
        for (QSslError::SslError e : errors) {
            sslErrors.append(QSslError(e, c));
            trustable = trustable && CertificateTrust::passable(e);
        }
        if (trusted)
            CertificateTrust::trust("gpu-box.local", 443, cert.sha256);
        const std::optional<CertificateProblem> p =
            CertificateTrust::judge("gpu-box.local", 443, c, sslErrors);
        QCOMPARE(!p.has_value(), passes);
        if (p) {
            QCOMPARE(p->reason, reason);
            QCOMPARE(p->trustable, trustable);
            QCOMPARE(p->errors, errors);
            QCOMPARE(p->sha256, cert.sha256);
            QCOMPARE(p->fingerprintText(), CertificateTrust::fingerprintText(cert.sha256));
        }
        // The same errors at another port never pass.
        QVERIFY(CertificateTrust::judge("gpu-box.local", 444, c, sslErrors).has_value());
    }

    void noErrorsNoProblem() {
        QVERIFY(!CertificateTrust::judge("h", 443, QSslCertificate(), {}).has_value());
        QVERIFY(!CertificateTrust::problemOf(nullptr).has_value());
    }

    // ---- later failures -------------------------------------------------------------------

    void serverMessage_data() {
        QTest::addColumn<Error>("error");
        QTest::addColumn<Api>("api");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QString>("sentence");
        const Api o = Api::ollama;
        const Api ai = Api::openAI;
        const auto t = [](QNetworkReply::NetworkError code) {
            return Error(TransportError{code, QStringLiteral("Qt's words")});
        };
        QTest::newRow("refused") << t(QNetworkReply::ConnectionRefusedError) << o << true
                                 << "Cannot reach gpu-box.local.";
        QTest::newRow("name not found")
            << t(QNetworkReply::HostNotFoundError) << ai << true << "Cannot reach gpu-box.local.";
        QTest::newRow("closed") << t(QNetworkReply::RemoteHostClosedError) << o << false
                                << "Cannot reach gpu-box.local.";
        QTest::newRow("timed out") << Error(TransportError::timedOut()) << o << false
                                   << "gpu-box.local did not answer in time.";
        QTest::newRow("token refused") << t(QNetworkReply::AuthenticationRequiredError) << o << true
                                       << "gpu-box.local refused the token.";
        QTest::newRow("token needed") << t(QNetworkReply::AuthenticationRequiredError) << o << false
                                      << "gpu-box.local asks for a token.";
        QTest::newRow("key refused") << t(QNetworkReply::ContentAccessDenied) << ai << true
                                     << "gpu-box.local refused the API key.";
        QTest::newRow("key needed") << t(QNetworkReply::AuthenticationRequiredError) << ai << false
                                    << "gpu-box.local asks for an API key.";
        QTest::newRow("certificate") << t(QNetworkReply::SslHandshakeFailedError) << o << false
                                     << "The secure connection to gpu-box.local failed. Connect "
                                        "to it again in Settings to check its certificate.";
        QTest::newRow("api text as it is")
            << Error(OllamaError::api("model \"x\" not found, try pulling it first")) << o << true
            << "model \"x\" not found, try pulling it first";
        QTest::newRow("api text without the token")
            << Error(OllamaError::api("Incorrect API key provided: " + kToken)) << ai << true
            << "Incorrect API key provided: …";
        QTest::newRow("unreadable") << Error(OllamaError::badResponse()) << o << false
                                    << "gpu-box.local sent an answer that could not be read.";
        QTest::newRow("cancelled")
            << Error(TransportError::cancelled()) << o << true << "Cancelled.";
        QTest::newRow("other transport failure without the token")
            << Error(TransportError{QNetworkReply::ProtocolFailure, "bad header " + kToken}) << o
            << true << "bad header …";
        QTest::newRow("simple") << Error(SimpleError{"The engine sent a reply that is too large "
                                                     "to read."})
                                << o << false
                                << "The engine sent a reply that is too large to read.";
    }
    void serverMessage() {
        QFETCH(Error, error);
        QFETCH(Api, api);
        QFETCH(bool, withToken);
        QFETCH(QString, sentence);
        EngineEndpoint e = endpointAt(QStringLiteral("https://gpu-box.local:8443/v1"), api);
        if (withToken)
            e = e.withBearerToken(kToken);
        QCOMPARE(Friendly::serverMessage(error, e), sentence);
    }

    void withoutSecretsCoversAHeader() {
        const EngineEndpoint e =
            endpointAt(QStringLiteral("http://h:1"), Api::ollama).withHeader("X-Api-Key", "k-77x");
        QCOMPARE(Friendly::withoutSecrets("the key k-77x is wrong", e),
                 QStringLiteral("the key … is wrong"));
    }
};

VANTREL_TEST_MAIN(TestServerCheck)
#include "tst_servercheck.moc"
