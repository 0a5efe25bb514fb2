#pragma once
// The card at the top of the models screen that says what to do when the engine is
// missing, off, starting or broken. Takes no room while the engine runs.
#include <QWidget>

class Card;
class EngineInstallView;
class EngineManager;
class Navigation;
class QLabel;
class QPushButton;
class ServerSwitch;

class EngineBanner : public QWidget {
    Q_OBJECT
public:
    EngineBanner(ServerSwitch &server, Navigation &navigation, EngineManager &engine,
                 QWidget *parent = nullptr);

private:
    void refresh();

    ServerSwitch &server_;
    Navigation &navigation_;
    EngineManager &engine_;
    Card *card_;
    QLabel *title_;
    QLabel *note_;
    EngineInstallView *installPanel_;
    QPushButton *start_;
    QWidget *starting_;
    QPushButton *openServer_;
};
