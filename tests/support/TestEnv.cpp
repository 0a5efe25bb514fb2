#include "TestEnv.h"

#include "core/AppPaths.h"
#include "core/Prefs.h"

#include <QDir>
#include <QTcpServer>

namespace TestEnv {

namespace {
QTemporaryDir *profile = nullptr;
}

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

int freePort() {
    for (;;) {
        QTcpServer s;
        if (!s.listen(QHostAddress::LocalHost, 0))
            return 0;
        const int p = s.serverPort();
        if (p != 11434 && p != 11435)
            return p;
    }
}

} // namespace TestEnv
