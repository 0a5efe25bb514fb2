// One running copy per data folder: a second start brings the first forward and leaves at
// once, without an engine or conversation files of its own.
#include "TestEnv.h"

#include "Fixtures.h"
#include "app/SingleInstance.h"
#include "core/AppPaths.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <memory>

#include <signal.h>

namespace {

// The real program over the test's profile; the engine child logs to `events`.
std::unique_ptr<QProcess> launch(const QString &events) {
    auto app = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STANDIN_EVENT_LOG", events);
    app->setProcessEnvironment(env);
    app->setProcessChannelMode(QProcess::ForwardedChannels);
    app->start(QStringLiteral(VANTREL_APP_PATH), {});
    return app;
}

bool ended(const QProcess &p) {
    return p.state() == QProcess::NotRunning;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void init() { TestEnv::resetProfile(); }

    void secondCopyRaisesTheFirstAndLeaves() {
        const int port = TestEnv::freePort();
        Fixtures::pointPrefsAtStandIn(port);
        // This test process plays the copy that already runs.
        SingleInstance first(AppPaths::appDir());
        QVERIFY(first.claim());
        QSignalSpy raised(&first, &SingleInstance::activationRequested);

        const QString events = TestEnv::root() + "/events-second";
        auto second = launch(events);
        QVERIFY(second->waitForStarted());
        // The event loop runs meanwhile, so the first copy answers.
        QTRY_VERIFY_WITH_TIMEOUT(ended(*second), 15000);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(!raised.isEmpty());
        // No engine was started or adopted, and no conversation folder was made.
        QVERIFY(!QFileInfo::exists(events));
        QVERIFY(!Fixtures::answers(port, 300));
        QVERIFY(!QFileInfo::exists(AppPaths::chatsDir()));
    }

    void anotherFolderIsAnotherCopy() {
        SingleInstance first(AppPaths::appDir());
        QVERIFY(first.claim());
        SingleInstance other(TestEnv::root() + "/elsewhere/Vantrel");
        QVERIFY(other.lockPath() != first.lockPath());
        QVERIFY(other.claim());
    }

    // Two real copies; after the first is killed outright, its lock counts for nothing.
    void realCopiesAndAKilledFirst() {
        const int port = TestEnv::freePort();
        Fixtures::pointPrefsAtStandIn(port);
        auto first = launch(TestEnv::root() + "/events-a");
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::answers(port, 300), 20000);

        const QString secondEvents = TestEnv::root() + "/events-b";
        auto second = launch(secondEvents);
        QVERIFY(second->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(ended(*second), 15000);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(!ended(*first));

        ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!Fixtures::answers(port, 300), 10000);

        auto third = launch(TestEnv::root() + "/events-c");
        QVERIFY(third->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::answers(port, 300), 20000);
        QVERIFY(!ended(*third));
        ::kill(static_cast<pid_t>(third->processId()), SIGTERM);
        QVERIFY(third->waitForFinished(10000));
        QCOMPARE(third->exitCode(), 0);
    }
};

VANTREL_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
