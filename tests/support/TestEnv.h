#pragma once
// Every suite runs in a throw-away profile: HOME, XDG data and config point into a
// temporary folder made before the application object exists, so no test can read or
// write the real user's files.
#ifdef VANTREL_LOGIC_ONLY
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#else
#include <QApplication>
using TestApplication = QApplication;
#endif
#include <QTemporaryDir>
#include <QTest>

namespace TestEnv {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME into a fresh temporary
// folder. Returns the folder (kept alive for the whole process).
QString isolate();

// The temporary profile's root made by isolate().
QString root();

// Removes every stored preference and everything under the application folder, so a test
// function starts like a first launch.
void resetProfile();

// Path of the engine stand-in program (a file named "ollama").
QString standinPath();

// A TCP port on 127.0.0.1 that is free right now, is neither 11434 nor 11435, and is handed
// to no other caller in this or any other test process while this one runs.
int freePort();

} // namespace TestEnv

#define VANTREL_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char **argv) {                                                              \
        TestEnv::isolate();                                                                        \
        TestApplication app(argc, argv);                                                           \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
