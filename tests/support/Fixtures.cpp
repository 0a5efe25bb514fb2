#include "Fixtures.h"

#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "app/AppState.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"

#include <QApplication>
#include <QLineEdit>
#include <QTcpSocket>
#include <QTest>

void StandInKnobs::set(const char *name, const QByteArray &value) {
    qputenv(name, value);
    names_ << QString::fromLatin1(name);
}

void StandInKnobs::clear() {
    for (const QString &name : std::as_const(names_))
        qunsetenv(name.toLatin1().constData());
    names_.clear();
}

namespace Fixtures {

bool answers(int port, int ms) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(ms);
}

int freshProfile() {
    TestEnv::resetProfile();
    EngineManager::setWellKnownLocationsForTesting(QStringList{});
    return TestEnv::freePort();
}

void pointPrefsAt(int port, const QString &program) {
    if (!program.isEmpty())
        Prefs::shared().setManualEnginePath(program);
    Prefs::shared().setPort(port);
}

void pointPrefsAtStandIn(int port, bool withProgram) {
    pointPrefsAt(port, withProgram ? TestEnv::standinPath() : QString());
}

std::unique_ptr<AppState> viewState(int port, bool withProgram) {
    pointPrefsAtStandIn(port, withProgram);
    auto app = std::make_unique<AppState>(AppState::Timing{}, false);
    app->engine().setTiming({40, std::chrono::milliseconds(100)});
    return app;
}

void silentReleases(FakeHttpServer &github) {
    FakeHttpServer::Response silent;
    silent.neverAnswer = true;
    github.route("GET", "/repos/ollama/ollama/releases/latest", silent);
    Prefs::shared().setGithubAPI(github.baseURL());
}

FileDialogAnswer::FileDialogAnswer(std::function<void(QFileDialog *)> answer)
    : answer_(std::move(answer)) {
    connect(&poll_, &QTimer::timeout, this, [this] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll_.stop();
        title = dialog->windowTitle();
        mode = dialog->fileMode();
        seen = true;
        answer_(dialog);
    });
    poll_.start(20);
}

void pick(QFileDialog *dialog, const QString &path) {
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(path);
}

} // namespace Fixtures
