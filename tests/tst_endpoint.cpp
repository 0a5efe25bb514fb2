// Where the engine is and how it is reached: URLs, headers and addresses for each kind.
#include "client/EngineEndpoint.h"

#include <QTest>

// QTest::addColumn and QFETCH carry values through Qt's metatype system, so the endpoint and its
// kind are declared to it here, at namespace scope and ahead of the tables that use them as
// columns.
Q_DECLARE_METATYPE(EngineEndpoint)
Q_DECLARE_METATYPE(EngineEndpoint::Kind)

using Headers = QList<EngineEndpoint::Header>;
// headers_data names its column type and headers() fetches it through the same alias, because
// QFETCH fails when the two types differ.
Q_DECLARE_METATYPE(Headers)

class TestEndpoint : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs an endpoint and a path with the exact URL expected. A path may come with or
    // without its leading slash: "/api/tags" and "api/ps" both join with a single one.
    void urls_data() {
        QTest::addColumn<EngineEndpoint>("endpoint");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        const auto local = EngineEndpoint::local(11435);
        const auto remote =
            EngineEndpoint::remote(QUrl(QStringLiteral("https://ollama.example.org/")));
        QTest::newRow("local tags") << local << "/api/tags"
                                    << "http://127.0.0.1:11435/api/tags";
        QTest::newRow("local no slash") << local << "api/ps"
                                        << "http://127.0.0.1:11435/api/ps";
        // An empty path adds nothing, not even a closing slash, so this is also the bare base
        // address.
        QTest::newRow("local empty") << local << ""
                                     << "http://127.0.0.1:11435";
        QTest::newRow("other port") << EngineEndpoint::local(40123) << "/api/version"
                                    << "http://127.0.0.1:40123/api/version";
        // The slash that ends the given URL is not doubled, and the https default port is written
        // out as 443.
        QTest::newRow("remote default port") << remote << "/api/chat"
                                             << "https://ollama.example.org:443/api/chat";
        // Just the scheme, host and port of the given URL are kept; its own path is dropped before
        // "/api/pull" is added.
        QTest::newRow("remote given port")
            << EngineEndpoint::remote(QUrl(QStringLiteral("http://10.1.2.3:8080/ignored/path")))
            << "/api/pull"
            << "http://10.1.2.3:8080/api/pull";
        // The brackets must survive around an IPv6 host, or its colons could not be told from the
        // one before the port.
        QTest::newRow("remote ipv6")
            << EngineEndpoint::remote(QUrl(QStringLiteral("http://[::1]:11434"))) << "/api/tags"
            << "http://[::1]:11434/api/tags";
    }
    void urls() {
        QFETCH(EngineEndpoint, endpoint);
        QFETCH(QString, path);
        QFETCH(QString, url);
        QCOMPARE(endpoint.url(path), QUrl(url));
        // The text is compared too, which pins the exact spelling, port included.
        QCOMPARE(endpoint.url(path).toString(), url);
    }

    // An endpoint carries at most one credential header, and the last call to withBearerToken or
    // withHeader decides which. The rows share one const remote, so those calls must give back a
    // changed endpoint and leave the original alone.
    void headers_data() {
        QTest::addColumn<EngineEndpoint>("endpoint");
        QTest::addColumn<Headers>("headers");
        const auto local = EngineEndpoint::local(11435);
        const auto remote =
            EngineEndpoint::remote(QUrl(QStringLiteral("https://ollama.example.org")));
        QTest::newRow("none") << local << Headers{};
        QTest::newRow("remote none") << remote << Headers{};
        QTest::newRow("token") << remote.withBearerToken(QStringLiteral("s3cr3t"))
                               << Headers{{"Authorization", "Bearer s3cr3t"}};
        QTest::newRow("extra header")
            << remote.withHeader("X-Api-Key", "k-1") << Headers{{"X-Api-Key", "k-1"}};
        // The bearer token "t" set first is gone afterwards: the expected list holds X-Api-Key and
        // no Authorization entry.
        QTest::newRow("header replaces token")
            << remote.withBearerToken(QStringLiteral("t")).withHeader("X-Api-Key", "k")
            << Headers{{"X-Api-Key", "k"}};
        QTest::newRow("token replaces header")
            << remote.withHeader("X-Api-Key", "k").withBearerToken(QStringLiteral("t"))
            << Headers{{"Authorization", "Bearer t"}};
        // An empty token gives no header at all, rather than "Bearer " with nothing after it.
        QTest::newRow("empty token") << remote.withBearerToken({}) << Headers{};
    }
    void headers() {
        QFETCH(EngineEndpoint, endpoint);
        QFETCH(Headers, headers);
        QCOMPARE(endpoint.headers(), headers);
    }

    void addresses_data() {
        QTest::addColumn<EngineEndpoint>("endpoint");
        QTest::addColumn<EngineEndpoint::Kind>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("hostPort");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("listenAlone");
        QTest::addColumn<QString>("listenShared");
        using Kind = EngineEndpoint::Kind;
        QTest::newRow("own child") << EngineEndpoint::local(11435) << Kind::ownChild << "127.0.0.1"
                                   << 11435 << "127.0.0.1:11435"
                                   << "http://127.0.0.1:11435"
                                   << "127.0.0.1:11435"
                                   << "0.0.0.0:11435";
        QTest::newRow("own child, other port") << EngineEndpoint::local(50001) << Kind::ownChild
                                               << "127.0.0.1" << 50001 << "127.0.0.1:50001"
                                               << "http://127.0.0.1:50001"
                                               << "127.0.0.1:50001"
                                               << "0.0.0.0:50001";
        // The display address is meant for showing, so the token must not appear in it.
        QTest::newRow("remote, token not shown")
            << EngineEndpoint::remote(QUrl(QStringLiteral("https://box.lan:8443")))
                   .withBearerToken(QStringLiteral("hidden"))
            << Kind::remote << "box.lan" << 8443 << "box.lan:8443"
            << "https://box.lan:8443"
            << "box.lan:8443"
            << "0.0.0.0:8443";
        // No port is given, so the http default of 80 is filled in and shown everywhere.
        QTest::newRow("remote without scheme port")
            << EngineEndpoint::remote(QUrl(QStringLiteral("http://box.lan"))) << Kind::remote
            << "box.lan" << 80 << "box.lan:80"
            << "http://box.lan:80"
            << "box.lan:80"
            << "0.0.0.0:80";
    }
    void addresses() {
        QFETCH(EngineEndpoint, endpoint);
        QFETCH(EngineEndpoint::Kind, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, hostPort);
        QFETCH(QString, display);
        QFETCH(QString, listenAlone);
        QFETCH(QString, listenShared);
        QCOMPARE(endpoint.kind(), kind);
        QCOMPARE(endpoint.host(), host);
        QCOMPARE(endpoint.port(), port);
        QCOMPARE(endpoint.hostPort(), hostPort);
        QCOMPARE(endpoint.displayAddress(), display);
        // The base URL and the display address must be the same text, so the one expected column
        // serves for both.
        QCOMPARE(endpoint.baseURL(), display);
        QCOMPARE(endpoint.listenAddress(false), listenAlone);
        QCOMPARE(endpoint.listenAddress(true), listenShared);
    }

    void equality() {
        QCOMPARE(EngineEndpoint::local(11435), EngineEndpoint::local(11435));
        QVERIFY(EngineEndpoint::local(11435) != EngineEndpoint::local(11436));
        // Host and port are the same here, so the kind has to take part in the comparison.
        QVERIFY(EngineEndpoint::local(11435) !=
                EngineEndpoint::remote(QUrl(QStringLiteral("http://127.0.0.1:11435"))));
        QCOMPARE(EngineEndpoint::loopbackHost(), QStringLiteral("127.0.0.1"));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestEndpoint)
#include "tst_endpoint.moc"
