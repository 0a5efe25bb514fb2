// "Show in File Manager" over a private session bus: the file manager's ShowItems call when
// one answers, the folder opened with the default handler when none does.
#include "TestEnv.h"

#include "app/FileManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

// Plays the desktop's file manager.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId;
public slots:
    void ShowItems(const QStringList &uris, const QString &id) {
        shown = uris;
        startupId = id;
    }
};

// Receives what QDesktopServices::openUrl would hand the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

class TestFileManager : public QObject {
    Q_OBJECT

    QString address;
    UrlCatcher catcher;
    QString folder;

private slots:
    void initTestCase() {
        address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "dbus-daemon is missing (scripts/setup.sh installs it)");
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        folder = TestEnv::root() + "/data/Vantrel/models";
        QDir().mkpath(folder);
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }

    void init() { catcher.opened.clear(); }

    void noFileManagerOpensTheFolder() {
        FileManager::showItem(folder);
        QTRY_COMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    }

    void aFileManagerShowsTheFolderSelected() {
        QDBusConnection other = QDBusConnection::connectToBus(address, "fileManager");
        QVERIFY(other.isConnected());
        FakeFileManager fm;
        QVERIFY(other.registerObject("/org/freedesktop/FileManager1", &fm,
                                     QDBusConnection::ExportAllSlots));
        QVERIFY(other.registerService("org.freedesktop.FileManager1"));
        FileManager::showItem(folder);
        QTRY_COMPARE(fm.shown, QStringList{QUrl::fromLocalFile(folder).toString()});
        // The answer came, so nothing else is opened.
        QTest::qWait(200);
        QVERIFY(catcher.opened.isEmpty());
        other.unregisterService("org.freedesktop.FileManager1");
        QDBusConnection::disconnectFromBus("fileManager");
    }
};

// The session bus is read when the application object is made, so ours starts first: a bus
// that can start nothing, so no real file manager ever answers.
int main(int argc, char **argv) {
    TestEnv::isolate();
    const QString config = TestEnv::root() + "/bus.conf";
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir=" +
            TestEnv::root().toUtf8() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
    f.close();
    QProcess bus;
    bus.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    if (bus.waitForStarted() && bus.waitForReadyRead(10000))
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    int status = 0;
    {
        QApplication app(argc, argv);
        TestFileManager tc;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&tc, argc, argv);
    }
    bus.terminate();
    bus.waitForFinished();
    return status;
}
#include "tst_filemanager.moc"
