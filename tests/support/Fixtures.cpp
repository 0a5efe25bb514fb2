#include "Fixtures.h"

#include "TestEnv.h"
#include "core/AppState.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"

#include <QTcpSocket>

void StandInKnobs::set(const char *name, const QByteArray &value) {
    qputenv(name, value);
    m_names << QString::fromLatin1(name);
}

void StandInKnobs::clear() {
    for (const QString &name : std::as_const(m_names))
        qunsetenv(name.toLatin1().constData());
    m_names.clear();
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
        Prefs::setValue("manualEnginePath", program);
    Prefs::setValue("port", port);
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

} // namespace Fixtures
