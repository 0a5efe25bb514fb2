#include "engine/views/EngineChoice.h"

#include "engine/EngineManager.h"

#include <QFileDialog>
#include <QPointer>

namespace EngineChoice {

void chooseManually(QWidget *parent, EngineManager &engine) {
    QPointer<EngineManager> target(&engine);
    QFileDialog dialog(parent, QStringLiteral("Choose the ollama program"));
    dialog.setObjectName(QStringLiteral("chooseEngineDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || !target)
        return;
    const QStringList picked = dialog.selectedFiles();
    if (picked.isEmpty() || picked.first().isEmpty())
        return;
    // The manager owns the check; its result arrives through its signals.
    target->chooseEngine(picked.first());
}

} // namespace EngineChoice
