// Adopting a program the user picked, once it has shown that it runs.
#include "engine/EngineManager.h"

#include "client/Friendly.h"
#include "core/Prefs.h"

#include <QFileInfo>

QCoro::Task<> EngineManager::chooseEngine(QString path) {
    if (path.isEmpty())
        co_return; // the dialog was closed without a choice
    const QString program = QFileInfo(path).absoluteFilePath();
    const quint64 serial = ++chooseSerial_;
    QPointer<EngineManager> self(this);

    const Result<QString> version =
        co_await verify(program, tr("Choose the ollama program itself."));
    if (!self || serial != chooseSerial_)
        co_return; // a later choice decides
    if (!version) {
        setInstallError(Friendly::message(version.error()));
        co_return;
    }
    Prefs::shared().setManualEnginePath(program);
    setEnginePath(program);
    setEngineVersion(*version);
    setInstallError(std::nullopt);
    // A running server keeps its program until the next start.
    if (state_.kind == State::Kind::notInstalled)
        setState(State::stopped());
}
