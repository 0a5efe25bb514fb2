#pragma once
// "Keyboard Shortcuts": every key the main window answers, with what it does, grouped by
// where it works. A window of its own beside the main one, not a dialog.
#include <QWidget>

class QTreeWidget;

class ShortcutsWindow : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsWindow(QWidget *parent = nullptr);

private:
    QTreeWidget *list_;
};
