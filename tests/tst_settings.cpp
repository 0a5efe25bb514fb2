// The settings window: which engine is used (this computer or a server elsewhere, with
// Connect), the models folder and its size, the port and the restart, launch at login
// through the autostart entry, and the tray switch.
#include "TestEnv.h"
#include "TestFiles.h"

#include "FakeHttpServer.h"
#include "Fixtures.h"
#include "StandIn.h"
#include "app/AppState.h"
#include "app/FileManager.h"
#include "app/LaunchAtLogin.h"
#include "app/views/MainWindow.h"
#include "app/views/SettingsView.h"
#include "core/AppPaths.h"
#include "core/Fmt.h"
#include "core/Keyring.h"
#include "core/Prefs.h"
#include "core/views/Style.h"
#include "core/views/Switch.h"

#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>

using Kind = EngineManager::State::Kind;
using ServerKind = ServerChoice::Kind;

namespace {

// Makes a file of exactly count bytes, with its parent folders. Truncate gives the same size when
// the file already exists. A failed check in here returns only from this helper: the failure is
// recorded, but the calling test runs on.
void writeBytes(const QString &path, qint64 count) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(QByteArray(count, 'x')), count);
}

constexpr auto readAll = TestFiles::readFile;

} // namespace

// Drives the real SettingsView with clicks and keys and then checks three places against each
// other: the widgets, found by object name, the live AppState behind them, and what Prefs or the
// autostart file holds. init() makes a fresh profile before each test or data row, open() builds
// the window on it, and cleanup() takes both down. A slot ending in _data supplies the rows for
// the slot of the same name. State to be read while the window is built has to be written before
// open().
class TestSettings : public QObject {
    Q_OBJECT

    int port = 0;
    StandInKnobs knobs;
    // Declared ahead of app and view, so that members destroyed in reverse order go the same way
    // as in cleanup(): the window, the application state it refers to, then the keyring.
    std::unique_ptr<MemoryKeyring> keyring;
    std::unique_ptr<AppState> app;
    std::unique_ptr<SettingsView> view;

    // With engine false the restart button starts disabled, with true it starts enabled; tests
    // pick the flag by that. The checks inside return only from open(), so a caller goes on even
    // when the window was not exposed in time.
    void open(bool engine, bool trayAvailable = true) {
        app = Fixtures::viewState(port, engine);
        view = std::make_unique<SettingsView>(*app, app->engine(), trayAvailable);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // Looks in the current view only. A pointer from here dies with view.reset(), so a test that
    // opens the window again has to look its widgets up again.
    template<typename T> T *find(const char *name) {
        return Fixtures::findNamed<T>(view.get(), name);
    }
    QString used() { return find<QLabel>("usedBytes")->text(); }

    // Lays out what was shown or hidden since, as the event loop would before the next click.
    static void laidOut() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }
    // Picks a kind as the user does, with a click on its radio button.
    void choose(const char *radio) {
        laidOut();
        auto *button = find<QRadioButton>(radio);
        QVERIFY(button);
        // A QRadioButton reacts only inside the click area its style gives it, not over the whole
        // width a layout may stretch it to. A point near the left edge at half height stays within
        // that area where the centre could miss it.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        QVERIFY(button->isChecked());
        // The choice has just shown or hidden fields, so the widgets below have moved. Without
        // this second pass the next click would aim at old positions.
        laidOut();
    }
    // Types into a field as the user does, replacing what it held.
    void type(const char *name, const QString &text) {
        auto *field = find<QLineEdit>(name);
        QVERIFY(field);
        field->setFocus();
        field->selectAll();
        // Deleting first empties the field even when text is empty, since keyClicks() then types
        // nothing. Real key events also make QLineEdit emit textEdited, which setText() does not.
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    QLabel *outcome() { return find<QLabel>("connectOutcome"); }
    // Plain http on the loopback address, so connections made through this need no certificate and
    // give no warning about encryption.
    static QString ollamaAt(int port) { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

private slots:
    // The memory keyring is put in place before anything else, so that the AppState made later in
    // open() finds it. The port kept here is the one given to that state, and the port tests
    // compare against it as the unchanged value.
    void init() {
        // Never the desktop's keyring.
        keyring = std::make_unique<MemoryKeyring>();
        Keyring::setSharedForTesting(keyring.get());
        port = Fixtures::freshProfile();
        QDir(QFileInfo(LaunchAtLogin::entryPath()).path()).removeRecursively();
        // launchAtLoginFailing() puts a plain file where the autostart folder belongs, and
        // removeRecursively() does not delete a plain file. If that test stops halfway, this line
        // clears the path for the next one.
        QFile::remove(QFileInfo(LaunchAtLogin::entryPath()).path());
    }

    // Runs after a failed test as well. The window goes before the state it refers to, and the
    // state goes before the keyring that was shared with it. The hooks are reset because tests
    // install lambdas that refer to their own local variables.
    void cleanup() {
        view.reset();
        app.reset();
        Keyring::setSharedForTesting(nullptr);
        keyring.reset();
        knobs.clear();
        SettingsView::setMeasureForTesting({});
        FileManager::setShowItemOverride({});
        // The default locale belongs to the whole process. Left at Arabic by
        // portInTheUsersLocale(), it would break later tests that compare the port field with
        // QString::number().
        QLocale::setDefault(QLocale::c());
    }

    void form() {
        open(false);
        QCOMPARE(view->objectName(), QStringLiteral("settings"));
        QCOMPARE(view->windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(view->size(), QSize(520, 520));
        QVERIFY(!view->windowIcon().isNull());
        QCOMPARE(find<QLabel>("modelsPath")->text(), AppPaths::modelsDir());
        QCOMPARE(find<QLabel>("portHelp")->text(),
                 QStringLiteral("Takes effect the next time the server starts. Default 11435, "
                                "separate from the Ollama app's 11434."));
        QCOMPARE(find<QLabel>("aboutText")->text(),
                 QStringLiteral("Vantrel controls Ollama on your computer: install the engine, "
                                "download models and chat, all offline."));
        QCOMPARE(find<QLabel>("licenseText")->text(),
                 QStringLiteral("Ollama is a separate open source project (MIT license). Models "
                                "have their own licenses; see each model's details."));
        for (const char *name : {"showInFileManager", "restartServer"}) {
            auto *b = find<QPushButton>(name);
            QCOMPARE(b->accessibleName(), b->text());
        }
        QCOMPARE(find<QPushButton>("showInFileManager")->text(),
                 QStringLiteral("Show in File Manager"));
        QCOMPARE(find<Switch>("launchAtLogin")->text(), QStringLiteral("Launch at login"));
        QCOMPARE(find<Switch>("showInTray")->text(),
                 QStringLiteral("Show status in the system tray"));
        QCOMPARE(find<QLineEdit>("portField")->accessibleName(), QStringLiteral("Port"));
    }

    // The engine's section comes first, above the storage.
    void engineSectionFirst() {
        open(false);
        QCOMPARE(find<QLabel>("engineSectionTitle")->text(), QStringLiteral("Engine"));
        // Turns a widget's top edge into window coordinates. The sections' own y values would be
        // comparable only if they shared a parent. mapTo() needs the view to be an ancestor of the
        // widget.
        const auto top = [this](const char *name) {
            return find<QWidget>(name)->mapTo(view.get(), QPoint(0, 0)).y();
        };
        QVERIFY(top("engineSection") < top("storageSection"));
        QVERIFY(top("storageSection") < top("serverSection"));
        QVERIFY(top("serverSection") < top("generalSection"));
        QVERIFY(top("generalSection") < top("aboutSection"));
    }

    void engineKinds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("checked");
        QTest::newRow("this computer") << "engineThisComputer"
                                       << "This computer" << true;
        QTest::newRow("Ollama") << "engineOllama"
                                << "An Ollama server" << false;
        QTest::newRow("OpenAI") << "engineOpenAI"
                                << "An OpenAI-compatible server" << false;
    }
    void engineKinds() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, checked);
        // Each row opens its own window on a fresh profile, which is why "This computer" is the
        // checked one in every row's window.
        open(false);
        auto *radio = find<QRadioButton>(name.toLatin1().constData());
        QVERIFY(radio);
        QCOMPARE(radio->text(), text);
        QCOMPARE(radio->accessibleName(), text);
        QCOMPARE(radio->isChecked(), checked);
        QVERIFY(radio->isVisible());
        // Tab enters the group at the chosen one; the arrows move between them.
        QCOMPARE(bool(radio->focusPolicy() & Qt::TabFocus), checked);
        QVERIFY(radio->focusPolicy() & Qt::ClickFocus);
        QVERIFY(radio->group());
        // A further kind of engine needs this count changed as well as a new row above.
        QCOMPARE(radio->group()->buttons().size(), 3);
        QVERIFY(radio->group()->exclusive());
    }

    // Only the chosen kind's fields show; choosing a server switches nothing yet.
    void fieldsPerKind_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<bool>("ollama");
        QTest::addColumn<bool>("openAI");
        QTest::newRow("this computer") << "engineThisComputer" << false << false;
        QTest::newRow("Ollama") << "engineOllama" << true << false;
        QTest::newRow("OpenAI") << "engineOpenAI" << false << true;
    }
    void fieldsPerKind() {
        QFETCH(QString, radio);
        QFETCH(bool, ollama);
        QFETCH(bool, openAI);
        open(false);
        // From another kind first, so every row is a change.
        choose(radio == "engineOpenAI" ? "engineOllama" : "engineOpenAI");
        // The row "this computer" goes through engineOpenAI first, so its fields must really have
        // been hidden again. The row "OpenAI" goes through engineOllama instead, because a click
        // on the kind already chosen would change nothing.
        choose(radio.toLatin1().constData());
        QCOMPARE(Fixtures::isShown(view.get(), "ollamaFields"), ollama);
        QCOMPARE(Fixtures::isShown(view.get(), "openAIFields"), openAI);
        QCOMPARE(Fixtures::isShown(view.get(), "connectButton"), ollama || openAI);
        // Picking a server only changes the form. The engine and the stored choice stay on this
        // computer until a connection succeeds, so there must be no outcome line and no Trust
        // button yet.
        QVERIFY(!app->engine().isRemote());
        QCOMPARE(app->serverChoice().kind(), ServerKind::thisComputer);
        QVERIFY(!Fixtures::isShown(view.get(), "connectOutcome"));
        QVERIFY(!Fixtures::isShown(view.get(), "trustCertificate"));
    }

    void serverFields_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("password");
        QTest::newRow("Ollama address") << "ollamaAddress"
                                        << "Address"
                                        << "https://gpu-box.local:11434" << false;
        QTest::newRow("token") << "ollamaToken"
                               << "Token"
                               << "Optional" << true;
        QTest::newRow("OpenAI address") << "openAIAddress"
                                        << "Address"
                                        << "http://10.0.0.5:8000/v1" << false;
        QTest::newRow("API key") << "openAIApiKey"
                                 << "API key"
                                 << "Optional" << true;
    }
    // The window opens on "This computer", so these fields are hidden while they are checked. Both
    // sets therefore have to exist from the start, not be built when their kind is chosen.
    void serverFields() {
        QFETCH(QString, field);
        QFETCH(QString, label);
        QFETCH(QString, placeholder);
        QFETCH(bool, password);
        open(false);
        auto *edit = find<QLineEdit>(field.toLatin1().constData());
        QVERIFY(edit);
        QCOMPARE(edit->accessibleName(), label);
        QCOMPARE(edit->placeholderText(), placeholder);
        QCOMPARE(edit->echoMode(), password ? QLineEdit::Password : QLineEdit::Normal);
        QVERIFY(edit->focusPolicy() & Qt::TabFocus);
        // Its label names it and takes the user to it.
        bool labelled = false;
        // The text "Address" is used for both kinds, so finding a label with the right words is
        // not enough. One label has to have both the text and this very field as its buddy.
        for (auto *l : view->findChildren<QLabel *>())
            labelled = labelled || (l->buddy() == edit && l->text() == label);
        QVERIFY(labelled);
    }

    // The warning follows the typing: plain http to another computer only.
    void notEncryptedWarning_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::newRow("http elsewhere") << "engineOllama"
                                        << "ollama"
                                        << "http://gpu-box.local"
                                        << "The connection to gpu-box.local is not encrypted.";
        QTest::newRow("http elsewhere, OpenAI")
            << "engineOpenAI"
            << "openAI"
            << "http://gpu-box.local:8000/v1"
            << "The connection to gpu-box.local is not encrypted.";
        QTest::newRow("https") << "engineOllama"
                               << "ollama"
                               << "https://gpu-box.local:11434"
                               << "";
        // This row and the next use plain http too, but stay on this computer, by number and by
        // name. They show that the scheme alone does not bring up the warning.
        QTest::newRow("loopback") << "engineOllama"
                                  << "ollama"
                                  << "http://127.0.0.1:11434"
                                  << "";
        QTest::newRow("localhost") << "engineOpenAI"
                                   << "openAI"
                                   << "http://localhost:8000/v1"
                                   << "";
    }
    void notEncryptedWarning() {
        QFETCH(QString, radio);
        QFETCH(QString, prefix);
        QFETCH(QString, address);
        QFETCH(QString, warning);
        open(false);
        choose(radio.toLatin1().constData());
        // The prefix gives three object names: "openAI" becomes openAIAddress, openAIWarningRow
        // and openAIWarning. They are kept in variables because constData() is valid only as long
        // as its byte array lives.
        const QByteArray field = (prefix + "Address").toLatin1();
        const QByteArray row = (prefix + "WarningRow").toLatin1();
        const QByteArray text = (prefix + "Warning").toLatin1();
        type(field.constData(), address);
        QCOMPARE(Fixtures::isShown(view.get(), row.constData()), !warning.isEmpty());
        // The warning is also the field's accessible description, so a screen reader gets it. With
        // no warning the description must be empty, not left over.
        QCOMPARE(find<QLineEdit>(field.constData())->accessibleDescription(), warning);
        if (!warning.isEmpty())
            QCOMPARE(find<QLabel>(text.constData())->text(), warning);
        // Typed away again, it goes.
        type(field.constData(), "https://gpu-box.local");
        // Changing http to https for the same host is enough to hide the row again. In the rows
        // that had no warning, this checks that none appears.
        QVERIFY(!Fixtures::isShown(view.get(), row.constData()));
    }

    // Connect with Enter against a server elsewhere: the line says so, the engine moves, the
    // port belongs to this computer's engine, and the token stays out of the preferences.
    void connectToServerElsewhere() {
        StandIn server(TestEnv::freePort());
        // The server has to be listening before Connect is used, or the attempt could fail for a
        // reason this test is not about.
        QVERIFY(server.startAndWait());
        open(false);
        choose("engineOllama");
        type("ollamaAddress", ollamaAt(server.port()));
        const QString token = QStringLiteral("tok-9f3a61c2e7");
        type("ollamaToken", token);
        // Return in the token field does the same as the Connect button. noKeyring() does it from
        // the address field.
        QTest::keyClick(find<QLineEdit>("ollamaToken"), Qt::Key_Return);
        // The check runs asynchronously, so the result is waited for. The checks after it rely on
        // the connection having been made by then.
        QTRY_VERIFY_WITH_TIMEOUT(outcome()->text().startsWith("Connected"), 15000);
        QVERIFY(outcome()->isVisible());
        QVERIFY(Fixtures::isShown(view.get(), "connectOutcomeSymbol"));
        QVERIFY(!Fixtures::isShown(view.get(), "trustCertificate"));
        QCOMPARE(find<QPushButton>("connectButton")->text(), QStringLiteral("Connect"));
        QVERIFY(app->engine().isRemote());
        QCOMPARE(app->serverChoice().kind(), ServerKind::ollama);
        QVERIFY(!find<QLineEdit>("portField")->isEnabled());
        QVERIFY(!find<QPushButton>("restartServer")->isEnabled());
        QVERIFY(Fixtures::isShown(view.get(), "remoteNote"));

        // The raw file is read so that nothing between the test and the disk can hide a token.
        // Finding the address in it first shows that this is the right file and has been written;
        // without that, the missing token would prove nothing.
        const QByteArray conf =
            readAll(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                    "/Vantrel/Vantrel.conf");
        QVERIFY(conf.contains(ollamaAt(server.port()).toUtf8()));
        QVERIFY(!conf.contains(token.toUtf8()));

        // Opened again, the window shows the kind in use with its address and token.
        view.reset();
        // The AppState is kept and only the window is new. This covers opening the window a second
        // time, not starting the program again.
        view = std::make_unique<SettingsView>(*app, app->engine(), true);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(find<QRadioButton>("engineOllama")->isChecked());
        QCOMPARE(view->chosenKind(), ServerKind::ollama);
        QCOMPARE(find<QLineEdit>("ollamaAddress")->text(), ollamaAt(server.port()));
        QCOMPARE(find<QLineEdit>("ollamaToken")->text(), token);

        // "This computer" switches back at once.
        choose("engineThisComputer");
        // There is no waiting here: going back to this computer needs no check and has to be
        // complete when the click returns.
        QVERIFY(!app->engine().isRemote());
        QCOMPARE(app->serverChoice().kind(), ServerKind::thisComputer);
        QVERIFY(find<QLineEdit>("portField")->isEnabled());
        QVERIFY(!Fixtures::isShown(view.get(), "remoteNote"));
        QVERIFY(!Fixtures::isShown(view.get(), "ollamaFields"));
    }

    // Nothing answers: the line says why and nothing switches, now or when the window opens
    // again.
    void failedConnectSwitchesNothing() {
        // A port that was free a moment ago and on which this test starts no server, so the
        // attempt has nobody to answer it.
        const int closed = TestEnv::freePort();
        open(false);
        choose("engineOllama");
        type("ollamaAddress", ollamaAt(closed));
        QTest::mouseClick(find<QPushButton>("connectButton"), Qt::LeftButton);
        // The line passes through "Connecting…" before the result. Waiting only for some text
        // would stop at that and test the wrong sentence.
        QTRY_VERIFY_WITH_TIMEOUT(!outcome()->text().isEmpty() &&
                                     outcome()->text() != QStringLiteral("Connecting…"),
                                 15000);
        QVERIFY(outcome()->isVisible());
        QVERIFY(!outcome()->text().startsWith("Connected"));
        QVERIFY(Fixtures::isShown(view.get(), "connectOutcomeSymbol"));
        QVERIFY(!app->engine().isRemote());
        QCOMPARE(app->serverChoice().kind(), ServerKind::thisComputer);
        // An address that failed is not kept in the preferences, although it was typed and tried.
        // This is what lets the next window open on "This computer".
        QCOMPARE(Prefs::shared().ollamaServerAddress(), QString());
        QVERIFY(find<QLineEdit>("portField")->isEnabled());

        view.reset();
        view = std::make_unique<SettingsView>(*app, app->engine(), true);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(find<QRadioButton>("engineThisComputer")->isChecked());
    }

    // While the check runs the button cancels it; the line says it is connecting.
    void cancelWhileConnecting() {
        FakeHttpServer silent;
        // The check must still be pending when the button is clicked the second time. A server
        // that answered would end it and turn Cancel back into Connect.
        silent.setFallback(FakeHttpServer::silence());
        open(false);
        choose("engineOllama");
        type("ollamaAddress", ollamaAt(silent.port()));
        auto *button = find<QPushButton>("connectButton");
        QTest::mouseClick(button, Qt::LeftButton);
        // Read straight after the click, with no event loop in between, so the button and the line
        // must change in the click itself and not when the check gets going.
        QCOMPARE(button->text(), QStringLiteral("Cancel"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Cancel"));
        QCOMPARE(outcome()->text(), QStringLiteral("Connecting…"));
        QVERIFY(outcome()->isVisible());
        // The window may say "Connecting…" before the check has begun, so this part is waited for.
        // Cancelling earlier would not show that a running check is stopped.
        QTRY_VERIFY(app->serverChoice().isChecking());
        // The outcome line has just appeared and can shift the button. Laying out now makes the
        // second click land on it.
        laidOut();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("Connect"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Connect"));
        QVERIFY(!outcome()->isVisible());
        QVERIFY(!app->serverChoice().isChecking());
        QVERIFY(!app->engine().isRemote());
        QCOMPARE(app->serverChoice().kind(), ServerKind::thisComputer);
    }

    // Without a keyring, each secret field says how long its secret is kept.
    void noKeyring() {
        // Set before open(), so the window and the state behind it never meet a working keyring in
        // this test.
        keyring->setAvailable(false);
        StandIn server(TestEnv::freePort());
        QVERIFY(server.startAndWait());
        open(false);
        choose("engineOllama");
        // Choosing the kind alone shows no note. It comes once a connection has been made with a
        // token that the keyring could not take.
        QVERIFY(!Fixtures::isShown(view.get(), "ollamaNoKeyring"));
        type("ollamaAddress", ollamaAt(server.port()));
        type("ollamaToken", "tok-1");
        QTest::keyClick(find<QLineEdit>("ollamaAddress"), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::isShown(view.get(), "ollamaNoKeyring"), 15000);
        QCOMPARE(find<QLabel>("ollamaNoKeyring")->text(),
                 QStringLiteral("No keyring is available; the token is kept until Vantrel "
                                "quits."));
        QVERIFY(outcome()->text().startsWith("Connected"));
        choose("engineOpenAI");
        // No connection to an OpenAI server was made here: what was found out with the Ollama
        // token is enough for the note to show under the other kind as well.
        QVERIFY(Fixtures::isShown(view.get(), "openAINoKeyring"));
        QCOMPARE(find<QLabel>("openAINoKeyring")->text(),
                 QStringLiteral("No keyring is available; the API key is kept until Vantrel "
                                "quits."));
    }

    // A secret read from the keyring fills an untouched field, never one being typed in.
    void secretFromTheKeyring_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("untouched") << "";
        QTest::newRow("typing") << "mine";
    }
    void secretFromTheKeyring() {
        QFETCH(QString, typed);
        const QString address = ollamaAt(TestEnv::freePort());
        // Kind and address are stored before the window is built, so it opens with the address
        // filled in. The token field stays empty, because the secret is read only by restore()
        // further down.
        Prefs::shared().setServerKind(QStringLiteral("ollama"));
        Prefs::shared().setOllamaServerAddress(address);
        QVERIFY(QCoro::waitFor(keyring->write("ollama " + address, "from-keyring")).ok());
        open(false);
        QCOMPARE(find<QLineEdit>("ollamaAddress")->text(), address);
        QCOMPARE(find<QLineEdit>("ollamaToken")->text(), QString());
        if (!typed.isEmpty())
            type("ollamaToken", typed);
        // The spy exists before restore(), so the signal cannot be missed. In the "typing" row the
        // wait is essential: without it "mine" would still be there simply because the secret had
        // not arrived yet.
        QSignalSpy filled(&app->serverChoice(), &ServerChoice::secretsChanged);
        app->serverChoice().restore();
        QTRY_VERIFY(!filled.isEmpty());
        QCOMPARE(find<QLineEdit>("ollamaToken")->text(),
                 typed.isEmpty() ? QStringLiteral("from-keyring") : typed);
    }

    // The Trust button shows only for a certificate that is not trusted; it connects again.
    void trustOnlyForUntrusted_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("untrusted");
        QTest::newRow("connected") << true << false;
        QTest::newRow("refused") << false << false;
        QTest::newRow("untrusted certificate") << false << true;
    }
    void trustOnlyForUntrusted() {
        QFETCH(bool, connected);
        QFETCH(bool, untrusted);
        StandIn server(TestEnv::freePort());
        QVERIFY(server.startAndWait());
        open(false);
        choose("engineOllama");
        type("ollamaAddress", ollamaAt(server.port()));
        // The outcome is made by hand and given straight to the window, so no real certificate is
        // needed. "refused" and "untrusted certificate" carry the same sentence, which shows that
        // the button depends on the untrusted field and not on the wording.
        ServerChoice::Outcome shown;
        shown.connected = connected;
        shown.sentence = connected ? QStringLiteral("Connected to the server")
                                   : QStringLiteral("The server did not answer.");
        if (untrusted)
            shown.untrusted =
                ServerChoice::Certificate{"127.0.0.1", server.port(), QByteArray(32, 'a'), "61:61"};
        view->showOutcome(shown);
        QCOMPARE(outcome()->text(), shown.sentence);
        QVERIFY(outcome()->isVisible());
        auto *trust = find<QPushButton>("trustCertificate");
        QCOMPARE(trust->isVisible(), untrusted);
        QCOMPARE(trust->text(), QStringLiteral("Trust This Certificate"));
        QCOMPARE(trust->accessibleName(), trust->text());
        if (!untrusted)
            return;
        // The button is under the line.
        laidOut();
        // Compares the button's top edge with the bottom edge of the line, both in window
        // coordinates. If the line ends at y 300, the button must start at 300 or lower down.
        QVERIFY(trust->mapTo(view.get(), QPoint(0, 0)).y() >=
                outcome()->mapTo(view.get(), QPoint(0, outcome()->height())).y());
        QTest::mouseClick(trust, Qt::LeftButton);
        // This is a real connection to the address typed above, which the StandIn server answers.
        // The hand-made sentence of this row does not start like this, so the text can only come
        // from the new attempt.
        QTRY_VERIFY_WITH_TIMEOUT(outcome()->text().startsWith("Connected to Ollama"), 15000);
        QVERIFY(!trust->isVisible());
        QVERIFY(app->engine().isRemote());
    }

    // The keyboard goes through the section in reading order.
    void engineTabOrder() {
        open(false);
        choose("engineOpenAI");
        view->activateWindow();
        // Key events go to the widget with the focus, and focusWidget() is null while no window of
        // the application is active. The test has to wait for activation before it uses it.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        find<QRadioButton>("engineOpenAI")->setFocus(Qt::TabFocusReason);
        QStringList order;
        // Three Tabs from the checked radio button. The other two radio buttons are passed over
        // because they have no tab focus, and the Ollama fields because they are hidden.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"openAIAddress", "openAIApiKey", "connectButton"}));
        // Arrow keys move between the kinds and choose "This computer" at once.
        choose("engineOllama");
        find<QRadioButton>("engineOllama")->setFocus(Qt::TabFocusReason);
        // Up goes from "An Ollama server" to the kind before it. The arrow both moves the focus
        // and checks the button, so the switch happens without a click or Connect.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QVERIFY(find<QRadioButton>("engineThisComputer")->isChecked());
        QVERIFY(!Fixtures::isShown(view.get(), "ollamaFields"));
    }

    // The window fits its form sideways at its smallest; the height scrolls.
    void fitsAtItsMinimumSize() {
        open(false);
        choose("engineOllama");
        // Qt does not let a widget get smaller than its minimum size, so asking for 1 by 1 gives
        // exactly that minimum. The window system may take a moment to apply it, hence the retry
        // in the next line.
        view->resize(1, 1);
        QTRY_COMPARE(view->size(), view->minimumSize());
        auto *page = find<QWidget>("settingsPage");
        // The first check shows that the page is not squeezed below the width it needs, the second
        // that its right edge is still inside the window. Together they rule out cut-off controls
        // and sideways scrolling.
        QVERIFY(page->width() >= page->minimumSizeHint().width());
        QVERIFY(page->mapTo(view.get(), QPoint(page->width(), 0)).x() <= view->width());
    }

    // Does not use open(): here showWindow() makes the window and openWindow() gives the current
    // one, so the view member stays empty. The connection below plays the part of the application
    // and answers the main window's request.
    void oneWindowRaisedWhenOpen() {
        app = Fixtures::viewState(port, false);
        MainWindow main(*app, app->engine());
        connect(&main, &MainWindow::settingsRequested, this,
                [this] { SettingsView::showWindow(*app, app->engine(), true); });
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QVERIFY(!SettingsView::openWindow());
        QTest::keyClick(&main, Qt::Key_Comma, Qt::ControlModifier);
        // A QPointer turns null when the window is deleted, which is how the end of this test can
        // tell a destroyed window from a hidden one.
        QPointer<SettingsView> first = SettingsView::openWindow();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        first->showMinimized();
        Fixtures::findNamed<QAction>(&main, "settingsAction")->trigger();
        QCOMPARE(SettingsView::openWindow(), first.data());
        QVERIFY(!first->isMinimized());
        // Closed, it goes; the next one is built afresh.
        first->close();
        // The window is deleted some time after close() returns, once the event loop has run, so
        // this is waited for. Only then must openWindow() give null.
        QTRY_VERIFY(!first);
        QVERIFY(!SettingsView::openWindow());
        Fixtures::findNamed<QAction>(&main, "settingsAction")->trigger();
        QVERIFY(SettingsView::openWindow());
        // cleanup() knows only the view member and would leave this window alive, still referring
        // to an AppState that is about to be destroyed.
        delete SettingsView::openWindow();
    }

    void measuringThenMeasured() {
        QSemaphore gate;
        // The semaphore starts at zero, so a measurement stays blocked until release(), and each
        // release lets one through. open() returns while the gate is closed, so measuring must not
        // happen on the window's own thread. The hook goes in first because showing the window
        // starts the measuring.
        SettingsView::setMeasureForTesting([&gate](const QString &folder) {
            gate.acquire();
            return AppPaths::directorySize(folder);
        });
        writeBytes(AppPaths::modelsDir() + "/blobs/sha256-1", 1500);
        writeBytes(AppPaths::modelsDir() + "/manifests/m", 2500);
        open(false);
        QCOMPARE(used(), QStringLiteral("Measuring…"));
        // No value means "not known yet". Zero is a real result, as missingFolderIsZero() shows.
        QVERIFY(!view->usedBytes());
        QSignalSpy measured(view.get(), &SettingsView::measured);
        gate.release();
        QTRY_VERIFY(!measured.isEmpty());
        // 1500 bytes under blobs and 2500 under manifests make 4000, so both subfolders are
        // counted.
        QCOMPARE(view->usedBytes(), 4000);
        QCOMPARE(used(), QStringLiteral("Total size used: ") + Fmt::bytes(4000));

        // Shown again: measured afresh, so the new file counts.
        view->hide();
        writeBytes(AppPaths::modelsDir() + "/blobs/sha256-2", 6000);
        // The spy still holds the first signal. Without clearing it the wait below would end at
        // once, before the second measurement.
        measured.clear();
        view->show();
        QCOMPARE(used(), QStringLiteral("Measuring…"));
        gate.release();
        QTRY_VERIFY(!measured.isEmpty());
        // The first 4000 bytes and the new 6000. Still seeing 4000 would mean that the old result
        // was reused.
        QCOMPARE(used(), QStringLiteral("Total size used: ") + Fmt::bytes(10000));
    }

    void missingFolderIsZero() {
        QVERIFY(!QFileInfo::exists(AppPaths::modelsDir()));
        open(false);
        QTRY_VERIFY(view->usedBytes().has_value());
        QCOMPARE(*view->usedBytes(), 0);
        QCOMPARE(used(), QStringLiteral("Total size used: ") + Fmt::bytes(0));
        // Measuring must only look: a missing folder counts as empty and is not created. The
        // folder is made only when the user asks to see it, as the next test checks.
        QVERIFY(!QFileInfo::exists(AppPaths::modelsDir()));
    }

    void showInFileManager() {
        QStringList asked;
        // Takes the place of opening a real file manager and notes the path asked for. A failed
        // check in here leaves only this lambda, but it still fails the test.
        FileManager::setShowItemOverride([&](const QString &path) {
            asked << path;
            QVERIFY(QFileInfo(path).isDir()); // made before the file manager is asked
        });
        open(false);
        QVERIFY(!QFileInfo::exists(AppPaths::modelsDir()));
        QTest::mouseClick(find<QPushButton>("showInFileManager"), Qt::LeftButton);
        QCOMPARE(asked, QStringList{AppPaths::modelsDir()});
        QVERIFY(QFileInfo(AppPaths::modelsDir()).isDir());
    }

    void portZeroStoredAsZero() {
        open(false);
        auto *field = find<QLineEdit>("portField");
        QCOMPARE(field->text(), QString::number(port));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "0");
        QTest::keyClick(field, Qt::Key_Return);
        // Three values to keep apart: the preference stores the 0 as typed, the engine runs on the
        // default 11435 instead, and the field shows the port really used, not the 0.
        QVERIFY(Prefs::shared().isStored(Prefs::Key::port));
        QCOMPARE(Prefs::shared().storedPort(), 0);
        QCOMPARE(app->engine().port(), 11435);
        QCOMPARE(field->text(), QStringLiteral("11435"));
    }

    void portEditStoresAndBadTextGoesBack() {
        open(false);
        auto *field = find<QLineEdit>("portField");
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "12001");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(Prefs::shared().storedPort(), 12001);
        QCOMPARE(app->engine().port(), 12001);
        // Text that is no number leaves the preference alone and the field goes back to the last
        // good port, 12001, not to the one the test began with.
        field->selectAll();
        QTest::keyClicks(field, "port");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(Prefs::shared().storedPort(), 12001);
        QCOMPARE(field->text(), QStringLiteral("12001"));
        // The field follows a change made elsewhere.
        app->engine().setPort(12002);
        QCOMPARE(field->text(), QStringLiteral("12002"));
    }

    // The window destroyed with the focus in the port field, as at quitting with the window
    // open: the field's last editingFinished comes while the window is being destroyed, and
    // nothing is done with it then.
    void destroyedWithTheFocusInThePortField_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asAtQuit"); // the one window, deleted as the app does at quit
        QTest::newRow("nothing typed") << QString() << false;
        QTest::newRow("a port typed") << QStringLiteral("12003") << false;
        QTest::newRow("a port typed, at quit") << QStringLiteral("12003") << true;
    }
    void destroyedWithTheFocusInThePortField() {
        QFETCH(QString, typed);
        QFETCH(bool, asAtQuit);
        open(false);
        // Two owners are covered. Normally the view member holds the window; at quit it is the
        // single window made by showWindow(). The first window is closed beforehand, so only one
        // exists.
        if (asAtQuit) {
            view.reset();
            QVERIFY(SettingsView::showWindow(*app, app->engine(), true));
            QVERIFY(QTest::qWaitForWindowExposed(SettingsView::openWindow()));
        }
        SettingsView *window = asAtQuit ? SettingsView::openWindow() : view.get();
        auto *field = Fixtures::findNamed<QLineEdit>(window, "portField");
        QVERIFY(field);
        window->activateWindow();
        field->setFocus();
        // Without the focus there would be no editingFinished during destruction and the test
        // would pass without testing anything. The focus arrives only once the window is active,
        // so it is waited for.
        QTRY_VERIFY(field->hasFocus());
        // The port is typed without Return, so it is not yet taken. Losing the focus in the
        // destructor would be the only thing left to store 12003.
        if (!typed.isEmpty()) {
            field->selectAll();
            QTest::keyClicks(field, typed);
        }
        if (asAtQuit)
            delete SettingsView::openWindow();
        else
            view.reset();
        QVERIFY(!SettingsView::openWindow());
        QCOMPARE(app->engine().port(), port);
        // The profile may or may not hold a stored port to begin with. Both are fine, as long as a
        // stored one is still the old port.
        QVERIFY(!Prefs::shared().isStored(Prefs::Key::port) ||
                Prefs::shared().storedPort() == port);
    }

    void portInTheUsersLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("English") << "en_US"
                                 << "11435";
        QTest::newRow("German") << "de_DE"
                                << "11435";
        QTest::newRow("French") << "fr_FR"
                                << "11435";
        // The same number, 11435, in the digits this locale uses. The field has to show them and
        // read them back.
        QTest::newRow("Arabic digits")
            << "ar_EG" << QString::fromUtf8("\u0661\u0661\u0664\u0663\u0665");
    }
    void portInTheUsersLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        // portText() and parsePort() are static and use the default locale, so no window is
        // needed. cleanup() puts the locale back.
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(SettingsView::portText(11435), shown);
        QCOMPARE(SettingsView::parsePort(shown), 11435);
        QCOMPARE(SettingsView::parsePort(QStringLiteral(" 0 ")), 0);
        // Grouped figures are not ports.
        QCOMPARE(SettingsView::parsePort(QLocale().toString(11435)), std::nullopt);
        QCOMPARE(SettingsView::parsePort(QStringLiteral("11,435")), std::nullopt);
        QCOMPARE(SettingsView::parsePort(QStringLiteral("11.435")), std::nullopt);
        // One above the highest port number. parsePort() accepts 0, as checked above, but nothing
        // beyond 65535 and nothing negative. The lower limit of 1024 for what a user may choose is
        // tested in portThatIsNotTaken().
        QCOMPARE(SettingsView::parsePort(QStringLiteral("65536")), std::nullopt);
        QCOMPARE(SettingsView::parsePort(QStringLiteral("-1")), std::nullopt);
        QCOMPARE(SettingsView::parsePort(QString()), std::nullopt);
    }

    void restartDisabledWithoutEngine() {
        open(false);
        QVERIFY(!find<QPushButton>("restartServer")->isEnabled());
        QVERIFY(find<QLineEdit>("portField")->isEnabled());
    }

    void restartWhileStarting() {
        // Holds back the server's readiness for 1.5 seconds, so the state is still "starting" when
        // the restart button is clicked. Set before open(), because the server has to be started
        // with it.
        knobs.set("STANDIN_LISTEN_DELAY_MS", "1500");
        open(true);
        auto *restart = find<QPushButton>("restartServer");
        QVERIFY(restart->isEnabled());
        QList<Kind> seen;
        connect(&app->engine(), &EngineManager::stateChanged, this,
                [&] { seen << app->engine().state().kind; });
        app->setServer(true);
        QCOMPARE(app->engine().state().kind, Kind::starting);
        // The restart stops and starts the server, but it must not change what the user wants. The
        // wish is noted here and compared once the server runs again.
        const bool wish = Prefs::shared().serverWanted();
        // Drops the "starting" of the first start, so the list holds only what the restart causes.
        seen.clear();
        QTest::mouseClick(restart, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::running, 20000);
        // The stop first, then (after the pause) a fresh start that got there.
        QCOMPARE(seen, (QList<Kind>{Kind::stopped, Kind::starting, Kind::running}));
        QCOMPARE(Prefs::shared().serverWanted(), wish);
        app->engine().stop();
    }

    void restartStartsAStoppedServer() {
        // The user's wish is off, and it has to be still off at the end: restarting runs the
        // server now without turning it on for the next time.
        Prefs::shared().setServerWanted(false);
        open(true);
        QCOMPARE(app->engine().state().kind, Kind::stopped);
        QTest::mouseClick(find<QPushButton>("restartServer"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::running, 20000);
        QCOMPARE(Prefs::shared().serverWanted(), false);
        app->engine().stop();
    }

    void launchAtLoginOnAndOff() {
        open(false);
        auto *launch = find<Switch>("launchAtLogin");
        QVERIFY(!launch->isChecked());
        QTest::mouseClick(launch, Qt::LeftButton);
        QVERIFY(launch->isChecked());
        QVERIFY(LaunchAtLogin::isEnabled());
        QVERIFY(!view->loginError());
        QVERIFY(!find<QLabel>("loginError")->isVisible());
        // The path is spelled out instead of taken from entryPath(), so a change of the file name
        // or folder fails here. Desktops find the entry by exactly this place.
        const QString entry =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            "/autostart/io.github.vantrel.Vantrel.desktop";
        QCOMPARE(LaunchAtLogin::entryPath(), entry);
        const QByteArray text = readAll(entry);
        // The group header must come first, because keys belong to the group above them. The
        // checks below include the line breaks on both sides, so "\nName=Vantrel\n" matches a
        // whole line and not the end of a longer key.
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nName=Vantrel\n"));
        QVERIFY(text.contains("\nIcon=io.github.vantrel.Vantrel\n"));
        QVERIFY(text.contains(
            "\nExec=" +
            LaunchAtLogin::execQuoted(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));
        QVERIFY(QFileInfo(QCoreApplication::applicationFilePath()).isAbsolute());
        // No temporary file is left beside it.
        QCOMPARE(QDir(QFileInfo(entry).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"io.github.vantrel.Vantrel.desktop"});
        QProcess validate;
        validate.start("desktop-file-validate", {entry});
        // Needs the desktop-file-validate program to be installed. waitForFinished() is also false
        // when it could not be started, which gives the message here instead of a misleading exit
        // code.
        QVERIFY2(validate.waitForFinished(10000), "desktop-file-validate did not run");
        QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());

        QTest::mouseClick(launch, Qt::LeftButton);
        QVERIFY(!launch->isChecked());
        // Turning the switch off deletes the entry; it is not kept with Hidden=true.
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(!view->loginError());
    }

    void launchAtLoginFailing() {
        // A plain file where the autostart folder should be: the entry cannot be written.
        const QString folder = QFileInfo(LaunchAtLogin::entryPath()).path();
        // The entry's path ends in autostart/ and a file name, so folder is the autostart path
        // itself. init() has removed the real folder, which leaves room for a three-byte file of
        // that name.
        writeBytes(folder, 3);
        open(false);
        auto *launch = find<Switch>("launchAtLogin");
        auto *error = find<QLabel>("loginError");
        QTest::mouseClick(launch, Qt::LeftButton);
        // The switch goes back to off after the failure, so it shows what is really set up and not
        // what was asked for.
        QVERIFY(!launch->isChecked());
        QVERIFY(view->loginError().has_value());
        QVERIFY(view->loginError()->startsWith("Could not change this setting: "));
        // Longer than the fixed opening, so a reason must follow the colon. The reason itself is
        // not compared, since its words can differ between systems.
        QVERIFY(view->loginError()->size() >
                QStringLiteral("Could not change this setting: ").size());
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), *view->loginError());
        QCOMPARE(error->palette().color(QPalette::WindowText), Style::red());

        // Once the way is clear, the next change works and the line goes.
        QVERIFY(QFile::remove(folder));
        QTest::mouseClick(launch, Qt::LeftButton);
        QVERIFY(launch->isChecked());
        QVERIFY(!view->loginError());
        QVERIFY(!error->isVisible());
    }

    void launchAtLoginReadsTheFile_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("on");
        QTest::newRow("entry") << LaunchAtLogin::entryText("/usr/bin/vantrel") << true;
        QTest::newRow("hidden") << LaunchAtLogin::entryText("/usr/bin/vantrel") + "Hidden=true\n"
                                << false;
        // Hidden has to be read by its value: the key being there does not turn the entry off.
        QTest::newRow("hidden false")
            << LaunchAtLogin::entryText("/usr/bin/vantrel") + "Hidden=false\n"
            << true;
        // The Hidden line belongs to the action's group here, not to [Desktop Entry], so it must
        // not count. A plain search for the text would get this row wrong.
        QTest::newRow("hidden in another group")
            << LaunchAtLogin::entryText("/usr/bin/vantrel") + "[Desktop Action x]\nHidden=true\n"
            << true;
    }
    void launchAtLoginReadsTheFile() {
        QFETCH(QByteArray, contents);
        QFETCH(bool, on);
        // init() removed the folder, so it is made again. The file is written and closed before
        // open(), so that the window finds the full contents when it reads the switch.
        QDir().mkpath(QFileInfo(LaunchAtLogin::entryPath()).path());
        QFile f(LaunchAtLogin::entryPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
        f.close();
        open(false);
        QCOMPARE(find<Switch>("launchAtLogin")->isChecked(), on);
    }

    // An entry an earlier version wrote under its old name keeps working: read, then
    // replaced by one under the application id.
    void launchAtLoginFormerEntry_data() {
        QTest::addColumn<QByteArray>("former");
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << LaunchAtLogin::entryText("/usr/bin/vantrel") << true;
        QTest::newRow("turned off")
            << LaunchAtLogin::entryText("/usr/bin/vantrel") + "Hidden=true\n"
            << false;
    }
    void launchAtLoginFormerEntry() {
        QFETCH(QByteArray, former);
        QFETCH(bool, on);
        QCOMPARE(QFileInfo(LaunchAtLogin::formerEntryPath()).fileName(), "vantrel.desktop");
        QDir().mkpath(QFileInfo(LaunchAtLogin::formerEntryPath()).path());
        QFile f(LaunchAtLogin::formerEntryPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(former);
        f.close();
        // Only the former file exists at this point, so isEnabled() has to look there when there
        // is none under the new name.
        QCOMPARE(LaunchAtLogin::isEnabled(), on);
        open(false);
        QCOMPARE(find<Switch>("launchAtLogin")->isChecked(), on);
        QCOMPARE(LaunchAtLogin::migrateFormerEntry(), std::nullopt);
        QVERIFY(!QFileInfo::exists(LaunchAtLogin::formerEntryPath()));
        // An entry that was on is written again under the new name. One that was turned off is
        // just removed, since having no file already means off.
        QCOMPARE(QFileInfo::exists(LaunchAtLogin::entryPath()), on);
        QCOMPARE(LaunchAtLogin::isEnabled(), on);
        // The former entry started /usr/bin/vantrel. The new one must start the program that is
        // running now, so the line is written afresh and not copied.
        if (on) {
            QVERIFY(readAll(LaunchAtLogin::entryPath())
                        .contains("\nExec=" +
                                  LaunchAtLogin::execQuoted(QCoreApplication::applicationFilePath())
                                      .toUtf8() +
                                  "\n"));
            // Turning it off removes it under both names.
            QFile again(LaunchAtLogin::formerEntryPath());
            // Puts the old file back beside the new one. Deleting only the new file would let
            // isEnabled() find the old one and report launch at login as still on.
            QVERIFY(again.open(QIODevice::WriteOnly));
            again.write(former);
            again.close();
            QCOMPARE(LaunchAtLogin::setEnabled(false), std::nullopt);
            QVERIFY(!LaunchAtLogin::isEnabled());
            QVERIFY(!QFileInfo::exists(LaunchAtLogin::formerEntryPath()));
        }
        // Called again with no former file there: that is not an error, so it can run at each
        // start.
        QCOMPARE(LaunchAtLogin::migrateFormerEntry(), std::nullopt); // nothing left to do
    }

    void execQuoting_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/vantrel"
                               << "\"/usr/bin/vantrel\"";
        QTest::newRow("space") << "/opt/my apps/vantrel"
                               << "\"/opt/my apps/vantrel\"";
        // The file gets two backslashes before the dollar sign. Quoting inside Exec needs one, and
        // the escaping of desktop entry values doubles it, so a reader that undoes both is left
        // with a plain $.
        QTest::newRow("dollar") << "/opt/$x/vantrel"
                                << "\"/opt/\\\\$x/vantrel\"";
        // A percent sign starts a field code in Exec, so a literal one is doubled: 100% becomes
        // 100%%. It needs no backslash.
        QTest::newRow("percent") << "/opt/100%/vantrel"
                                 << "\"/opt/100%%/vantrel\"";
        // Goes through the same two steps as the dollar sign: two backslashes and then the quote.
        // An unescaped quote would end the program's name at /opt/a.
        QTest::newRow("quote") << "/opt/a\"b/vantrel"
                               << "\"/opt/a\\\\\"b/vantrel\"";
    }
    void execQuoting() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(LaunchAtLogin::execQuoted(program), exec);
    }

    void traySwitch() {
        open(false, true);
        auto *tray = find<Switch>("showInTray");
        QVERIFY(tray->isEnabled());
        QVERIFY(!tray->isChecked());
        // With a tray there is no note at all, not merely a hidden one, so findChild() has to
        // return null.
        QVERIFY(!view->findChild<QLabel *>("noTrayNote"));
        QTest::mouseClick(tray, Qt::LeftButton);
        QVERIFY(Prefs::shared().showTrayIcon());
        // The preference is changed behind the window's back and the switch must follow at once,
        // without being clicked.
        Prefs::shared().setShowTrayIcon(false);
        QVERIFY(!tray->isChecked());
    }

    void noSystemTray() {
        open(false, false);
        auto *tray = find<Switch>("showInTray");
        QVERIFY(!tray->isEnabled());
        auto *note = find<QLabel>("noTrayNote");
        QVERIFY(note && note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("This desktop has no system tray."));
    }

    // A port that cannot be taken says why next to the field, and the old port stays.
    void portThatIsNotTaken_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sentence"); // empty: taken
        const QString range = "Use a port between 1024 and 65535.";
        QTest::newRow("too high") << "70000"
                                  << "Port 70000 can\u2019t be used. " + range;
        // 65536 and 1023 lie just outside the range, while 65535 and 1024 in the last rows lie
        // just inside it, so a limit that is off by one fails a row.
        QTest::newRow("just too high") << "65536"
                                       << "Port 65536 can\u2019t be used. " + range;
        QTest::newRow("below 1024") << "80"
                                    << "Port 80 can\u2019t be used. " + range;
        QTest::newRow("just below") << "1023"
                                    << "Port 1023 can\u2019t be used. " + range;
        // -5 is a number, though not a possible port, so it gets the sentence about the range and
        // not the one about text that is no number. The word and the decimal below get that one.
        QTest::newRow("negative") << "-5"
                                  << "Port -5 can\u2019t be used. " + range;
        QTest::newRow("word") << "port"
                              << "\u201cport\u201d is not a number. " + range;
        QTest::newRow("decimal") << "1.5"
                                 << "\u201c1.5\u201d is not a number. " + range;
        QTest::newRow("empty") << ""
                               << "Type a port number. " + range;
        QTest::newRow("lowest") << "1024"
                                << "";
        QTest::newRow("highest") << "65535"
                                 << "";
    }
    void portThatIsNotTaken() {
        QFETCH(QString, typed);
        QFETCH(QString, sentence);
        open(false);
        auto *field = find<QLineEdit>("portField");
        auto *why = find<QLabel>("portError");
        QVERIFY(why);
        QVERIFY(!why->isVisible());
        field->setFocus();
        field->selectAll();
        // keyClicks() with empty text would do nothing and leave the old port selected in the
        // field. Delete really empties it.
        if (typed.isEmpty())
            QTest::keyClick(field, Qt::Key_Delete);
        else
            QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        if (sentence.isEmpty()) {
            QCOMPARE(Prefs::shared().storedPort(), typed.toInt());
            QVERIFY(!why->isVisible());
            return;
        }
        // After a refusal three things must still agree on the old port: the preference, the
        // engine and the field. The typed text survives only inside the sentence.
        QCOMPARE(Prefs::shared().storedPort(), port);
        QCOMPARE(app->engine().port(), port);
        QCOMPARE(field->text(), QString::number(port));
        QVERIFY(why->isVisible());
        QCOMPARE(why->text(), sentence);
        QCOMPARE(field->accessibleDescription(), sentence);
        // Next to the field: right under its row, inside the server section.
        QVERIFY(why->mapTo(view.get(), QPoint(0, 0)).y() >
                field->mapTo(view.get(), QPoint(0, field->height())).y() - 1);
        QVERIFY(why->mapTo(view.get(), QPoint(0, 0)).y() <
                find<QLabel>("portHelp")->mapTo(view.get(), QPoint(0, 0)).y());
        // A port that is taken clears it.
        field->selectAll();
        // The error must go with the next good port, both the visible line and the accessible
        // description, or a screen reader would still read it out.
        QTest::keyClicks(field, "12001");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(Prefs::shared().storedPort(), 12001);
        QVERIFY(!why->isVisible());
        QCOMPARE(field->accessibleDescription(), QString());
    }
    // A server someone else runs is not ours to restart, and nothing stays offline.
    void serverElsewhere() {
        // Opened with an engine so that the restart button is enabled at first. Finding it
        // disabled below can then only come from the change of server.
        open(true);
        auto *restart = find<QPushButton>("restartServer");
        // Kept before the switch, so that the end of the test can check that the very same words
        // come back.
        const QString ownText = find<QLabel>("aboutText")->text();
        QVERIFY(restart->isEnabled());
        auto *portField = find<QLineEdit>("portField");
        const QString ownPort = portField->text();
        Fixtures::useServerAt(*app, TestEnv::freePort());
        QVERIFY(!restart->isEnabled());
        // The field keeps this computer's port, never the server's.
        QCOMPARE(portField->text(), ownPort);
        // Messages now leave for another server, so the words about working offline must not stay.
        // Only the host is named, without the port.
        QCOMPARE(find<QLabel>("aboutText")->text(),
                 QStringLiteral("Vantrel chats with models on a server elsewhere. Messages go to "
                                "127.0.0.1."));
        // Going back has to undo the button and the text in the open window straight away; nothing
        // is waited for here.
        app->engine().useOwnChild();
        QVERIFY(restart->isEnabled());
        QCOMPARE(find<QLabel>("aboutText")->text(), ownText);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after it, as
// the line below does. Without it the slots would not be found and the program would not link.
VANTREL_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
