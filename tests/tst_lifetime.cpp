// The engine child must never outlive the application, however it ends.
#include "TestEnv.h"

#include "core/Prefs.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>

#include <signal.h>

namespace {
bool answers(int port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(300);
}
} // namespace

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
        Prefs::setValue("manualEnginePath", TestEnv::standinPath());
        Prefs::setValue("port", port);

        // The engine child inherits the app's environment; its event log shows the signal.
        const QString events = TestEnv::root() + "/events-" + QTest::currentDataTag();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STANDIN_EVENT_LOG", events);
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(VANTREL_APP_PATH), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(answers(port), 20000);

        ::kill(static_cast<pid_t>(app.processId()), signal);
        QVERIFY(app.waitForFinished(10000));
        if (signal != SIGKILL) {
            QCOMPARE(app.exitStatus(), QProcess::NormalExit); // a clean quit, not a crash
            QCOMPARE(app.exitCode(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!answers(port), 10000);
        QFile log(events);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("signal TERM"));
    }
};

VANTREL_TEST_MAIN(TestLifetime)
#include "tst_lifetime.moc"
