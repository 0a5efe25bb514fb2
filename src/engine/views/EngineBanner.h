#pragma once
// The card at the top of the models screen that says what to do when the engine is
// missing, off, starting or broken. Takes no room while the engine runs. A server someone
// else runs is only connected to or told to be unreachable: nothing to install or start.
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
    void refreshRemote();

    ServerSwitch &server_;
    Navigation &navigation_;
    EngineManager &engine_;
    Card *card_;
    QLabel *title_;
    QLabel *note_;
    EngineInstallView *installPanel_;
    QPushButton *start_;
    QWidget *starting_;
    QLabel *startingText_;
    QPushButton *openServer_;
};
