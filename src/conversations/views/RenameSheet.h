#pragma once
// The sheet that renames one conversation. A blank title renames nothing but still
// closes the sheet.
#include <QDialog>
#include <QUuid>

class ChatStore;
class QLineEdit;

class RenameSheet : public QDialog {
    Q_OBJECT
public:
    RenameSheet(ChatStore &store, const QUuid &target, const QString &title,
                QWidget *parent = nullptr);
    QUuid target() const { return target_; }
    QLineEdit *field() const { return field_; }

private:
    ChatStore &store_;
    QUuid target_;
    QLineEdit *field_;
};
