#pragma once
// The toolbar items: the status dot, the "Local server" switch (for a server someone else
// runs, its status in words instead), the server address and its copy button. Everything
// follows the engine manager live.
#include <QWidget>

class AppState;
class EngineManager;
class QLabel;
class QToolButton;
class StatusDot;
class Switch;

class ServerToolbar : public QWidget {
    Q_OBJECT
public:
    ServerToolbar(AppState &app, EngineManager &engine, QWidget *parent = nullptr);

private:
    void refresh();

    AppState &app_;
    EngineManager &engine_;
    StatusDot *dot_;
    Switch *serverSwitch_;
    QLabel *status_;
    QLabel *address_;
    QToolButton *copy_;
};
