/*
 * Puts preferences, an AppState and its main window into a known state before a test acts on them.
 * Port and engine path go through the shared Prefs object before viewState() builds the AppState,
 * and openMainWindow() builds on that. The waiting helpers keep the event loop turning, so engine
 * and window can make progress meanwhile. FileDialogAnswer is armed before the code that opens a
 * modal dialog, since that call blocks until the dialog closes.
 */
#include "Fixtures.h"

#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "app/AppState.h"
#include "app/views/MainWindow.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>

void StandInKnobs::set(const char *name, const QByteArray &value) {
    qputenv(name, value);
    names_ << QString::fromLatin1(name);
}

void StandInKnobs::clear() {
    // A name set twice is listed twice; unsetting it the second time finds nothing and does no
    // harm.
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
    // With an empty program the stored engine path stays as it was, so start from freshProfile()
    // when none may be set.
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

bool startServer(AppState &app) {
    app.setServer(true);
    const auto running = [&app] {
        return app.engine().state().kind == EngineManager::State::Kind::running;
    };
    if (QTest::qWaitFor(running, 15000))
        return true;
    qWarning("the engine does not run: %s", qPrintable(app.engine().state().message));
    return false;
}

void openMainWindow(std::unique_ptr<AppState> &app, std::unique_ptr<MainWindow> &window, int port,
                    bool withProgram, bool guideDone) {
    // Stored before the state and the window are built, so both already find it in the
    // preferences.
    Prefs::shared().setGuideDone(guideDone);
    app = viewState(port, withProgram);
    window = std::make_unique<MainWindow>(*app, app->engine());
    window->show();
    // On failure QVERIFY records it and returns from this helper only; the calling test function
    // carries on.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void useServerAt(AppState &app, int port) {
    app.engine().useServer(
        EngineEndpoint::remote(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))));
}

bool chatOnce(int port, const QString &model) {
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(QString("http://127.0.0.1:%1/api/chat").arg(port)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const QByteArray body =
        QJsonDocument(
            QJsonObject{
                {"model", model},
                {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "hi"}}}},
                {"stream", false},
            })
            .toJson(QJsonDocument::Compact);
    // Declared after nam and so destroyed before it, which takes the reply off its parent's list
    // of children.
    std::unique_ptr<QNetworkReply> reply(nam.post(req, body));
    return QTest::qWaitFor([&] { return reply->isFinished(); }, 5000);
}

void silentReleases(FakeHttpServer &github) {
    FakeHttpServer::Response silent;
    silent.neverAnswer = true;
    github.route("GET", "/repos/ollama/ollama/releases/latest", silent);
    Prefs::shared().setGithubAPI(github.baseURL());
}

FileDialogAnswer::FileDialogAnswer(std::function<void(QFileDialog *)> answer)
    : answer_(std::move(answer)) {
    // The timer still fires inside the dialog's nested event loop. Polling goes on while no modal
    // widget is active or the active one is not a QFileDialog.
    connect(&poll_, &QTimer::timeout, this, [this] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the callback, which may run an event loop of its own; a further tick
        // would answer the same dialog twice.
        poll_.stop();
        title = dialog->windowTitle();
        mode = dialog->fileMode();
        seen = true;
        answer_(dialog);
    });
    poll_.start(20);
}

void pick(QFileDialog *dialog, const QString &path) {
    // This is the object name inside Qt's own dialog; a native dialog has no such child. Only the
    // text is set, so accepting the dialog is left to the caller.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(path);
}

} // namespace Fixtures
