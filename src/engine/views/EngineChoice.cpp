#include "engine/views/EngineChoice.h"

#include "engine/EngineManager.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>

namespace EngineChoice {

void chooseManually(QWidget *parent, EngineManager &engine) {
    QPointer<EngineManager> target(&engine);
    auto *dialog = new QFileDialog(
        parent, QCoreApplication::translate("EngineChoice", "Choose the ollama program"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("chooseEngineDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Owned by its parent window: it goes with the window, and nothing is chosen then.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, target](int answer) {
        const QStringList picked = dialog->selectedFiles();
        if (answer != QDialog::Accepted || !target || picked.isEmpty() || picked.first().isEmpty())
            return;
        // The manager owns the check; its result arrives through its signals.
        target->chooseEngine(picked.first());
    });
    dialog->open();
}

} // namespace EngineChoice
