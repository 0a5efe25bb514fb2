// The settings window: the models folder and its size, the port and the restart, launch at
// login through the autostart entry, and the tray switch.
#include "TestEnv.h"
#include "TestFiles.h"

#include "Fixtures.h"
#include "app/AppState.h"
#include "app/FileManager.h"
#include "app/LaunchAtLogin.h"
#include "app/views/MainWindow.h"
#include "app/views/SettingsView.h"
#include "core/AppPaths.h"
#include "core/Fmt.h"
#include "core/Prefs.h"
#include "core/views/Style.h"
#include "core/views/Switch.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>

using Kind = EngineManager::State::Kind;

namespace {

void writeBytes(const QString &path, qint64 count) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(QByteArray(count, 'x')), count);
}

constexpr auto readAll = TestFiles::readFile;

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

    int port = 0;
    StandInKnobs knobs;
    std::unique_ptr<AppState> app;
    std::unique_ptr<SettingsView> view;

    void open(bool engine, bool trayAvailable = true) {
        app = Fixtures::viewState(port, engine);
        view = std::make_unique<SettingsView>(*app, app->engine(), trayAvailable);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    template<typename T> T *find(const char *name) {
        return Fixtures::findNamed<T>(view.get(), name);
    }
    QString used() { return find<QLabel>("usedBytes")->text(); }

private slots:
    void init() {
        port = Fixtures::freshProfile();
        QDir(QFileInfo(LaunchAtLogin::entryPath()).path()).removeRecursively();
        QFile::remove(QFileInfo(LaunchAtLogin::entryPath()).path());
    }

    void cleanup() {
        view.reset();
        app.reset();
        knobs.clear();
        SettingsView::setMeasureForTesting({});
        FileManager::setShowItemOverride({});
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

    void oneWindowRaisedWhenOpen() {
        app = Fixtures::viewState(port, false);
        MainWindow main(*app, app->engine());
        connect(&main, &MainWindow::settingsRequested, this,
                [this] { SettingsView::showWindow(*app, app->engine(), true); });
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QVERIFY(!SettingsView::openWindow());
        QTest::keyClick(&main, Qt::Key_Comma, Qt::ControlModifier);
        QPointer<SettingsView> first = SettingsView::openWindow();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        first->showMinimized();
        Fixtures::findNamed<QAction>(&main, "settingsAction")->trigger();
        QCOMPARE(SettingsView::openWindow(), first.data());
        QVERIFY(!first->isMinimized());
        // Closed, it goes; the next one is built afresh.
        first->close();
        QTRY_VERIFY(!first);
        QVERIFY(!SettingsView::openWindow());
        Fixtures::findNamed<QAction>(&main, "settingsAction")->trigger();
        QVERIFY(SettingsView::openWindow());
        delete SettingsView::openWindow();
    }

    void measuringThenMeasured() {
        QSemaphore gate;
        SettingsView::setMeasureForTesting([&gate](const QString &folder) {
            gate.acquire();
            return AppPaths::directorySize(folder);
        });
        writeBytes(AppPaths::modelsDir() + "/blobs/sha256-1", 1500);
        writeBytes(AppPaths::modelsDir() + "/manifests/m", 2500);
        open(false);
        QCOMPARE(used(), QStringLiteral("Measuring…"));
        QVERIFY(!view->usedBytes());
        QSignalSpy measured(view.get(), &SettingsView::measured);
        gate.release();
        QTRY_VERIFY(!measured.isEmpty());
        QCOMPARE(view->usedBytes(), 4000);
        QCOMPARE(used(), QStringLiteral("Total size used: ") + Fmt::bytes(4000));

        // Shown again: measured afresh, so the new file counts.
        view->hide();
        writeBytes(AppPaths::modelsDir() + "/blobs/sha256-2", 6000);
        measured.clear();
        view->show();
        QCOMPARE(used(), QStringLiteral("Measuring…"));
        gate.release();
        QTRY_VERIFY(!measured.isEmpty());
        QCOMPARE(used(), QStringLiteral("Total size used: ") + Fmt::bytes(10000));
    }

    void missingFolderIsZero() {
        QVERIFY(!QFileInfo::exists(AppPaths::modelsDir()));
        open(false);
        QTRY_VERIFY(view->usedBytes().has_value());
        QCOMPARE(*view->usedBytes(), 0);
        QCOMPARE(used(), QStringLiteral("Total size used: ") + Fmt::bytes(0));
        QVERIFY(!QFileInfo::exists(AppPaths::modelsDir()));
    }

    void showInFileManager() {
        QStringList asked;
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
        field->selectAll();
        QTest::keyClicks(field, "port");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(Prefs::shared().storedPort(), 12001);
        QCOMPARE(field->text(), QStringLiteral("12001"));
        // The field follows a change made elsewhere.
        app->engine().setPort(12002);
        QCOMPARE(field->text(), QStringLiteral("12002"));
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
        QTest::newRow("Arabic digits")
            << "ar_EG" << QString::fromUtf8("\u0661\u0661\u0664\u0663\u0665");
    }
    void portInTheUsersLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(SettingsView::portText(11435), shown);
        QCOMPARE(SettingsView::parsePort(shown), 11435);
        QCOMPARE(SettingsView::parsePort(QStringLiteral(" 0 ")), 0);
        // Grouped figures are not ports.
        QCOMPARE(SettingsView::parsePort(QLocale().toString(11435)), std::nullopt);
        QCOMPARE(SettingsView::parsePort(QStringLiteral("11,435")), std::nullopt);
        QCOMPARE(SettingsView::parsePort(QStringLiteral("11.435")), std::nullopt);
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
        knobs.set("STANDIN_LISTEN_DELAY_MS", "1500");
        open(true);
        auto *restart = find<QPushButton>("restartServer");
        QVERIFY(restart->isEnabled());
        QList<Kind> seen;
        connect(&app->engine(), &EngineManager::stateChanged, this,
                [&] { seen << app->engine().state().kind; });
        app->setServer(true);
        QCOMPARE(app->engine().state().kind, Kind::starting);
        const bool wish = Prefs::shared().serverWanted();
        seen.clear();
        QTest::mouseClick(restart, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::running, 20000);
        // The stop first, then (after the pause) a fresh start that got there.
        QCOMPARE(seen, (QList<Kind>{Kind::stopped, Kind::starting, Kind::running}));
        QCOMPARE(Prefs::shared().serverWanted(), wish);
        app->engine().stop();
    }

    void restartStartsAStoppedServer() {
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
        const QString entry =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            "/autostart/vantrel.desktop";
        QCOMPARE(LaunchAtLogin::entryPath(), entry);
        const QByteArray text = readAll(entry);
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nName=Vantrel\n"));
        QVERIFY(text.contains("\nIcon=vantrel\n"));
        QVERIFY(text.contains(
            "\nExec=" +
            LaunchAtLogin::execQuoted(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));
        QVERIFY(QFileInfo(QCoreApplication::applicationFilePath()).isAbsolute());
        // No temporary file is left beside it.
        QCOMPARE(QDir(QFileInfo(entry).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"vantrel.desktop"});
        QProcess validate;
        validate.start("desktop-file-validate", {entry});
        QVERIFY2(validate.waitForFinished(10000), "desktop-file-validate did not run");
        QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());

        QTest::mouseClick(launch, Qt::LeftButton);
        QVERIFY(!launch->isChecked());
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(!view->loginError());
    }

    void launchAtLoginFailing() {
        // A plain file where the autostart folder should be: the entry cannot be written.
        const QString folder = QFileInfo(LaunchAtLogin::entryPath()).path();
        writeBytes(folder, 3);
        open(false);
        auto *launch = find<Switch>("launchAtLogin");
        auto *error = find<QLabel>("loginError");
        QTest::mouseClick(launch, Qt::LeftButton);
        QVERIFY(!launch->isChecked());
        QVERIFY(view->loginError().has_value());
        QVERIFY(view->loginError()->startsWith("Could not change this setting: "));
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
        QTest::newRow("hidden false")
            << LaunchAtLogin::entryText("/usr/bin/vantrel") + "Hidden=false\n"
            << true;
        QTest::newRow("hidden in another group")
            << LaunchAtLogin::entryText("/usr/bin/vantrel") + "[Desktop Action x]\nHidden=true\n"
            << true;
    }
    void launchAtLoginReadsTheFile() {
        QFETCH(QByteArray, contents);
        QFETCH(bool, on);
        QDir().mkpath(QFileInfo(LaunchAtLogin::entryPath()).path());
        QFile f(LaunchAtLogin::entryPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
        f.close();
        open(false);
        QCOMPARE(find<Switch>("launchAtLogin")->isChecked(), on);
    }

    void execQuoting_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/vantrel"
                               << "\"/usr/bin/vantrel\"";
        QTest::newRow("space") << "/opt/my apps/vantrel"
                               << "\"/opt/my apps/vantrel\"";
        QTest::newRow("dollar") << "/opt/$x/vantrel"
                                << "\"/opt/\\\\$x/vantrel\"";
        QTest::newRow("percent") << "/opt/100%/vantrel"
                                 << "\"/opt/100%%/vantrel\"";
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
        QVERIFY(!view->findChild<QLabel *>("noTrayNote"));
        QTest::mouseClick(tray, Qt::LeftButton);
        QVERIFY(Prefs::shared().showTrayIcon());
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
        QTest::newRow("just too high") << "65536"
                                       << "Port 65536 can\u2019t be used. " + range;
        QTest::newRow("below 1024") << "80"
                                    << "Port 80 can\u2019t be used. " + range;
        QTest::newRow("just below") << "1023"
                                    << "Port 1023 can\u2019t be used. " + range;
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
        QTest::keyClicks(field, "12001");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(Prefs::shared().storedPort(), 12001);
        QVERIFY(!why->isVisible());
        QCOMPARE(field->accessibleDescription(), QString());
    }
    // A server someone else runs is not ours to restart, and nothing stays offline.
    void serverElsewhere() {
        open(true);
        auto *restart = find<QPushButton>("restartServer");
        const QString ownText = find<QLabel>("aboutText")->text();
        QVERIFY(restart->isEnabled());
        Fixtures::useServerAt(*app, TestEnv::freePort());
        QVERIFY(!restart->isEnabled());
        QCOMPARE(find<QLabel>("aboutText")->text(),
                 QStringLiteral("Vantrel chats with models on a server elsewhere. Messages go to "
                                "127.0.0.1."));
        app->engine().useOwnChild();
        QVERIFY(restart->isEnabled());
        QCOMPARE(find<QLabel>("aboutText")->text(), ownText);
    }
};

VANTREL_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
