/*
 * Makes the picked path absolute, has it verified, and only then stores it in the preferences and
 * announces it; after a failed check the stored path stays as it was.
 */
#include "engine/ManualChoice.h"

#include "client/Friendly.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"

#include <QFileInfo>
#include <QPointer>

ManualChoice::ManualChoice(QObject *parent)
    : QObject(parent) {}

QCoro::Task<> ManualChoice::choose(QString path) {
    if (path.isEmpty())
        co_return; // the dialog was closed without a choice
    const QString program = QFileInfo(path).absoluteFilePath();
    const quint64 serial = ++serial_;
    // This object may be destroyed while the check is awaited, so `self` is tested before serial_
    // is read.
    QPointer<ManualChoice> self(this);

    const Result<QString> version =
        co_await EngineManager::verify(program, tr("Choose the ollama program itself."));
    if (!self || serial != serial_)
        co_return; // a later choice decides
    if (!version) {
        emit failed(Friendly::message(version.error()));
        co_return;
    }
    Prefs::shared().setManualEnginePath(program);
    emit chosen(program, *version);
}
