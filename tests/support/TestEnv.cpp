#include "TestEnv.h"

#include "core/AppPaths.h"
#include "core/Prefs.h"
#include "core/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QSet>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace TestEnv {

namespace {
QTemporaryDir *profile = nullptr;

// Suites compare English texts: the English plural forms, whatever the machine's language.
void englishCatalogue() {
    Translations::install(QLocale(QLocale::English));
}
Q_COREAPP_STARTUP_FUNCTION(englishCatalogue)
} // namespace

QString isolate() {
    if (!profile) {
        profile = new QTemporaryDir(QDir::tempPath() + "/vantrel-test-XXXXXX");
        const QString r = profile->path();
        for (const char *sub : {"home", "data", "config", "cache", "runtime"})
            QDir().mkpath(r + "/" + sub);
        qputenv("HOME", (r + "/home").toUtf8());
        qputenv("XDG_DATA_HOME", (r + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (r + "/config").toUtf8());
        qputenv("XDG_CACHE_HOME", (r + "/cache").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (r + "/runtime").toUtf8());
        QFile::setPermissions(r + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        // Never let a test reach a real engine through the stock address.
        qputenv("OLLAMA_HOST", "127.0.0.1:1");
    }
    return profile->path();
}

QString root() {
    return profile ? profile->path() : QString();
}

void resetProfile() {
    Prefs::shared().clearAllForTesting();
    QDir(AppPaths::appDir()).removeRecursively();
}

QString standinPath() {
    return QStringLiteral(VANTREL_STANDIN_PATH);
}

// Ports handed out by this process, each held by a lock file in a folder every test process
// shares: binding port 0 and closing again lets two suites under `ctest -j` get the same
// number, so a port counts as free only once its lock is ours. The locks go with the
// process (a crashed process's lock is stale and taken over).
int freePort() {
    static std::vector<std::unique_ptr<QLockFile>> held;
    static QSet<int> handedOut;
    const QString folder = QDir::tempPath() + "/vantrel-test-ports";
    QDir().mkpath(folder);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        QTcpServer s;
        if (!s.listen(QHostAddress::LocalHost, 0))
            return 0;
        const int p = s.serverPort();
        if (p == 11434 || p == 11435 || handedOut.contains(p))
            continue;
        auto lock = std::make_unique<QLockFile>(folder + "/" + QString::number(p) + ".lock");
        lock->setStaleLockTime(0); // stale only when its process is gone, however long it runs
        if (!lock->tryLock(0))
            continue;
        handedOut.insert(p);
        held.push_back(std::move(lock));
        return p;
    }
    return 0;
}

} // namespace TestEnv
