/*
 * Opens the main window in German and Spanish and compares what it shows with texts written out
 * here, then checks the fallback to English and its plurals. main() gives the process a German
 * environment before the application is made, so the system language is the same on every machine.
 * A test installs its language before it opens the window, and cleanup takes the window down and
 * returns to the system language, so no test inherits another's.
 */
#include "TestEnv.h"

#include "Fixtures.h"
#include "app/AppState.h"
#include "app/views/MainWindow.h"
#include "core/Fmt.h"
#include "core/Translations.h"
#include "library/views/ModelRow.h"
#include "library/views/ModelsView.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <memory>

// The window in another language, its catalogues installed as the app installs them.
class TestLanguage : public QObject {
    Q_OBJECT

    int port = 0;
    std::unique_ptr<AppState> app;
    // Declared after `app`, so the window is destroyed first, the order cleanup keeps too.
    std::unique_ptr<MainWindow> window;

    // Sets both halves of a language: the default locale, which number formats follow, and the
    // catalogues. install() returns the language it settled on, so a fallback to another one fails
    // the comparison. A failed QCOMPARE leaves only this helper; the calling test goes on, already
    // marked as failed.
    static void useLanguage(const QString &language) {
        QLocale::setDefault(QLocale(language));
        QCOMPARE(Translations::install(QLocale(language)), language);
    }

private slots:
    // Runs before each data row as well, so the German and Spanish windows start from separate
    // profiles.
    void init() { port = Fixtures::freshProfile(); }

    void cleanup() {
        window.reset();
        app.reset();
        QLocale::setDefault(QLocale::system());
        Translations::install(QLocale::system());
    }

    // main() set LANGUAGE=de before the application was made, as a German desktop does.
    void followsTheSystemLanguage() {
        QCOMPARE(Translations::language(QLocale::system()), QStringLiteral("de"));
        QCOMPARE(Translations::install(QLocale::system()), QStringLiteral("de"));
        // A language without a catalogue falls back to English instead of the system's German.
        QCOMPARE(Translations::language(QLocale(QLocale::French)), QStringLiteral("en"));
        QCOMPARE(Translations::language(QLocale(QLocale::English)), QStringLiteral("en"));
    }

    // The expected texts are literals, not looked up, so a missing translation shows as a
    // difference. "Chat" is the same in both languages; the tabs around it tell them apart.
    void windowInLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QString>("startServer");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("bestFor");
        QTest::addColumn<QString>("sizeLine");
        QTest::addColumn<QString>("newChat");
        QTest::newRow("German") << "de" << QStringList{"Modelle", "Chat", "Server"}
                                << "Server starten"
                                << "Abbrechen"
                                << "5 Minuten"
                                << "1,5 MB"
                                << "Herunterladen"
                                << "Bester kleiner Allrounder, 256K Kontext"
                                << "2,5 GB · Beste Wahl für 8 GB"
                                << "Neuer Chat";
        QTest::newRow("Spanish") << "es" << QStringList{"Modelos", "Chat", "Servidor"}
                                 << "Iniciar servidor"
                                 << "Cancelar"
                                 << "5 minutos"
                                 << "1,5 MB"
                                 << "Descargar"
                                 << "El mejor modelo pequeño para todo, contexto de 256K"
                                 << "2,5 GB · La mejor opción para 8 GB"
                                 << "Nuevo chat";
    }
    void windowInLanguage() {
        QFETCH(QString, language);
        QFETCH(QStringList, tabs);
        QFETCH(QString, startServer);
        QFETCH(QString, cancel);
        QFETCH(QString, minutes);
        QFETCH(QString, size);
        QFETCH(QString, download);
        QFETCH(QString, bestFor);
        QFETCH(QString, sizeLine);
        QFETCH(QString, newChat);
        useLanguage(language);

        // Fills `app` and `window`, so it precedes the lookups below. It follows useLanguage so
        // that the widgets are built with the catalogues in place.
        Fixtures::openMainWindow(app, window, port, true, true);
        auto *sidebar = Fixtures::findNamed<QListWidget>(window.get(), "sidebar");
        QVERIFY(sidebar);
        QStringList shown;
        for (int i = 0; i < sidebar->count(); ++i)
            shown << sidebar->item(i)->text();
        QCOMPARE(shown, tabs);
        // What a screen reader is told must be translated too, not just the visible text.
        QCOMPARE(sidebar->item(0)->data(Qt::AccessibleTextRole).toString(), tabs.first());

        // The Models screen's card for a stopped engine offers its start in the language.
        auto *start = Fixtures::findNamed<QPushButton>(window.get(), "bannerStartServer");
        QVERIFY(start);
        QTRY_VERIFY(start->isVisible());
        QCOMPARE(start->text(), startServer);

        // A catalogue row: its button and the catalogue's own labels.
        auto *models = window->findChild<ModelsView *>();
        QVERIFY(models);
        ModelRow *row = models->revealRow(QStringLiteral("qwen3:4b"));
        QVERIFY(row);
        // Searched within the row rather than the window, so that another row's button cannot be
        // taken for this one.
        auto *rowDownload = Fixtures::findNamed<QPushButton>(row, "rowDownload");
        QVERIFY(rowDownload);
        QCOMPARE(rowDownload->text(), download);
        QCOMPARE(Fixtures::findNamed<QLabel>(row, "rowBestFor")->text(), bestFor);
        QCOMPARE(Fixtures::findNamed<QLabel>(row, "rowSize")->text(), sizeLine);

        // The chat screen with no chat yet.
        app->setTab(AppTab::chat);
        auto *emptyNew = Fixtures::findNamed<QPushButton>(window.get(), "emptyNewChatButton");
        QVERIFY(emptyNew);
        QTRY_VERIFY(emptyNew->isVisible());
        QCOMPARE(emptyNew->text(), newChat);
        QCOMPARE(emptyNew->accessibleName(), newChat);

        // Qt's own buttons come from Qt's catalogue of the same language.
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), cancel);

        // Plural forms and the locale's numbers.
        QCOMPARE(QCoreApplication::translate("ModelSettingsView", "%n minute(s)", nullptr, 5),
                 minutes);
        // Units are decimal: 1500000 / 1000000 is 1.5, written "1,5 MB" with the comma of the
        // default locale.
        QCOMPARE(Fmt::bytes(1500000), size);
    }

    // English needs its plural forms only, and no catalogue of Qt's.
    void englishPlurals() {
        useLanguage(QStringLiteral("en"));
        // Without a catalogue this would read "1 minute(s)", so English needs one for its plurals
        // even though its other texts are the source texts.
        QCOMPARE(QCoreApplication::translate("ModelSettingsView", "%n minute(s)", nullptr, 1),
                 QStringLiteral("1 minute"));
        QCOMPARE(Fmt::bytes(2), QStringLiteral("2 bytes"));
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
    }
};

// Written by hand because the environment has to be set before the application object exists.
int main(int argc, char **argv) {
    // Read by the system locale when the application is made.
    qunsetenv("LC_ALL");
    // LC_ALL would override the LC_MESSAGES and LANG values set here, which is why it is cleared
    // first.
    qputenv("LANGUAGE", "de");
    qputenv("LC_MESSAGES", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    TestEnv::isolate();
    TestApplication app(argc, argv);
    // Fonts are sized for 96 dots per inch whatever the screen reports.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestLanguage suite;
    // The exit code is the number of failed tests, so zero means success.
    return QTest::qExec(&suite, argc, argv);
}

#include "tst_language.moc"
