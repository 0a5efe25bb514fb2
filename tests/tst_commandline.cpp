// The command line: --help and --version answer on the terminal and exit, with no display,
// window, engine or data folder; unknown options are refused with exit code 2.
#include "TestEnv.h"

#include "app/CommandLine.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

// Works at two levels: answers() calls CommandLine::answer in this process, and
// theProgramAnswersWithoutADisplay() launches the built program to show that the same answers
// reach real streams and a real exit code.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // "starts" means that answer() returns nothing and the program goes on to start; the other
    // columns are then not looked at. "out" and "err" are fragments to find in the text, and an
    // empty one demands an empty text.
    void answers_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("nothing") << QStringList() << true << 0 << ""
                                 << "";
        // The value after an option Qt knows has to pass with it: "fusion" alone would be a stray
        // argument and refused like "file.txt" below.
        QTest::newRow("qt's own style") << QStringList{"-style", "fusion"} << true << 0 << ""
                                        << "";
        QTest::newRow("a restored session") << QStringList{"-session", "10abc"} << true << 0 << ""
                                            << "";
        QTest::newRow("version") << QStringList{"--version"} << false << 0 << "Vantrel 0.1.0\n"
                                 << "";
        QTest::newRow("version short") << QStringList{"-v"} << false << 0 << "Vantrel 0.1.0\n"
                                       << "";
        QTest::newRow("help") << QStringList{"--help"} << false << 0 << "Usage: vantrel [options]"
                              << "";
        QTest::newRow("help short") << QStringList{"-h"} << false << 0 << "--version"
                                    << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << false << 2 << ""
                                        << "frobnicate";
        QTest::newRow("unknown argument") << QStringList{"file.txt"} << false << 2 << ""
                                          << "“file.txt”";
    }
    void answers() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, starts);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // The first element is the program's own path, as in QCoreApplication::arguments(). The
        // version is passed in as a literal, so these rows don't depend on the build's version.
        const auto a = CommandLine::answer(QStringList{"/usr/bin/vantrel"} + arguments,
                                           QStringLiteral("0.1.0"));
        QCOMPARE(!a.has_value(), starts);
        if (!a)
            return;
        QCOMPARE(a->exitCode, exitCode);
        QVERIFY2(a->out.contains(out), qPrintable(a->out));
        QVERIFY2(a->err.contains(err), qPrintable(a->err));
        // Every string contains the empty one, so the contains checks pass for any text when
        // nothing is expected. These two comparisons catch unwanted output.
        QCOMPARE(a->out.isEmpty(), out.isEmpty());
        QCOMPARE(a->err.isEmpty(), err.isEmpty());
    }

    // The real program, with no display at all and a home of its own: it prints, exits,
    // and leaves no folder behind.
    void theProgramAnswersWithoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QStringLiteral("Vantrel " VANTREL_TEST_VERSION "\n") << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--version"
                              << "";
        QTest::newRow("unknown") << QStringList{"--nope"} << 2 << ""
                                 << "nope";
    }
    void theProgramAnswersWithoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An inherited QT_QPA_PLATFORM such as "offscreen" would let a GUI application start
        // without a display, so it goes along with the display variables.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", home.path());
        // The folder names have no leading dot, because the entryList() call at the end leaves out
        // hidden entries.
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VANTREL_APP_PATH), arguments);
        // Also false when the program could not be started at all, so a wrong path fails here and
        // not at the exit code.
        QVERIFY(p.waitForFinished(20000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        const QString stdoutText = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(stdoutText.contains(out), qPrintable(stdoutText));
        QVERIFY2(stderrText.contains(err), qPrintable(stderrText));
        QCOMPARE(stderrText.isEmpty(), err.isEmpty());
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

VANTREL_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
