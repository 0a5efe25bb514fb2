/*
 * Builds a warning box, opens it without blocking and hands over the answer later through the
 * callback. ask() therefore returns before the user has chosen, and the returned pointer is good
 * only until the box closes and deletes itself.
 */
#include "core/views/Confirmation.h"

#include <QMessageBox>
#include <QPushButton>

namespace Confirmation {

QMessageBox *ask(QWidget *parent, const Texts &texts, std::function<void(bool)> finished) {
    auto *box = new QMessageBox(parent);
    box->setObjectName(texts.objectName);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    if (texts.wide)
        box->setStyleSheet(
            QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 320px; }"));
    box->setWindowTitle(texts.question);
    box->setText(texts.question);
    box->setInformativeText(texts.detail);
    auto *action = box->addButton(texts.action, QMessageBox::DestructiveRole);
    action->setObjectName(texts.actionObjectName);
    action->setAccessibleName(texts.action);
    auto *keep = box->addButton(texts.keep, QMessageBox::RejectRole);
    keep->setObjectName(texts.keepObjectName);
    keep->setAccessibleName(texts.keep);
    // Enter and Escape both lead to the harmless button, so a reflexive key press destroys
    // nothing.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The clicked button is compared, not the result code, which has no standard meaning for
    // custom buttons.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, action, finished = std::move(finished)] {
                         finished(box->clickedButton() == action);
                     });
    box->open();
    return box;
}

} // namespace Confirmation
