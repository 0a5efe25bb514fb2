#pragma once
// The list of the three tabs; its selection is the central state's tab, so there is always
// exactly one selected row.
#include <QListWidget>

class AppState;

class SidebarView : public QListWidget {
    Q_OBJECT
public:
    explicit SidebarView(AppState &app, QWidget *parent = nullptr);

private:
    void follow();
    void selectionMoved();

    AppState &app_;
};
