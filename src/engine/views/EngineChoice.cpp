#include "engine/views/EngineChoice.h"

#include "engine/EngineManager.h"

#include <QFileDialog>
#include <QPointer>

namespace EngineChoice {

void chooseManually(QWidget *parent, EngineManager &engine) {
    QPointer<EngineManager> target(&engine);
    // On the heap: the window that parents it may go away while the dialog runs.
    QPointer<QFileDialog> dialog =
        new QFileDialog(parent, QStringLiteral("Choose the ollama program"));
    dialog->setObjectName(QStringLiteral("chooseEngineDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const int answer = dialog->exec();
    if (!dialog)
        return;
    const QStringList picked = dialog->selectedFiles();
    delete dialog.data();
    if (answer != QDialog::Accepted || !target || picked.isEmpty() || picked.first().isEmpty())
        return;
    // The manager owns the check; its result arrives through its signals.
    target->chooseEngine(picked.first());
}

} // namespace EngineChoice
