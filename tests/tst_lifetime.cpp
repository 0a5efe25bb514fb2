// The engine child must never outlive the application, however it ends.
#include "TestEnv.h"

#include "Fixtures.h"

#include <QFile>
#include <QProcess>

#include <signal.h>

class TestLifetime : public QObject {
    Q_OBJECT
private slots:
    void engineEndsWithTheApp_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void engineEndsWithTheApp() {
        QFETCH(int, signal);
        TestEnv::resetProfile();
        const int port = TestEnv::freePort();
        // The app reads the same temporary profile as this test.
        Fixtures::pointPrefsAtStandIn(port);

        // The engine child inherits the app's environment; its event log shows the signal.
        const QString events = TestEnv::root() + "/events-" + QTest::currentDataTag();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STANDIN_EVENT_LOG", events);
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(VANTREL_APP_PATH), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::answers(port, 300), 20000);

        ::kill(static_cast<pid_t>(app.processId()), signal);
        QVERIFY(app.waitForFinished(10000));
        if (signal != SIGKILL) {
            QCOMPARE(app.exitStatus(), QProcess::NormalExit); // a clean quit, not a crash
            QCOMPARE(app.exitCode(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!Fixtures::answers(port, 300), 10000);
        QFile log(events);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("signal TERM"));
    }
};

VANTREL_TEST_MAIN(TestLifetime)
#include "tst_lifetime.moc"
