/*
 * Builds a small window-modal dialog around one text field, filled with the given title. Rename
 * passes the field's text and the conversation's id to the store and closes; Cancel closes without
 * calling the store. The store is held by reference and must outlive the sheet.
 */
#include "conversations/views/RenameSheet.h"

#include "conversations/ChatStore.h"
#include "core/views/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

RenameSheet::RenameSheet(ChatStore &store, const QUuid &target, const QString &title,
                         QWidget *parent)
    : QDialog(parent)
    , store_(store)
    , target_(target) {
    setObjectName(QStringLiteral("renameSheet"));
    setWindowTitle(tr("Rename chat"));
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(Style::label(tr("Rename chat"), Style::headline(), this));
    field_ = new QLineEdit(title, this);
    field_->setObjectName(QStringLiteral("renameField"));
    field_->setAccessibleName(tr("Title"));
    field_->setPlaceholderText(tr("Title"));
    field_->setFixedWidth(300);
    // With the old title selected, the first key typed replaces it.
    field_->selectAll();
    column->addWidget(field_);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelRenameButton"));
    cancel->setAccessibleName(cancel->text());
    // Keeps Enter on Rename even while Cancel has the focus.
    cancel->setAutoDefault(false);
    auto *rename = new QPushButton(tr("Rename"), this);
    rename->setObjectName(QStringLiteral("renameButton"));
    rename->setAccessibleName(rename->text());
    rename->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(rename);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The text is read at the click, and the store is called before accept(), so the rename has
    // been handed over by the time the dialog reports that it was accepted.
    connect(rename, &QPushButton::clicked, this, [this] {
        // The store ignores a blank title.
        store_.rename(target_, field_->text());
        accept();
    });
}
