#pragma once
// The card at the top of the models screen that says what to do when the engine is
// missing, off, starting or broken. Takes no room while the engine runs.
#include <QWidget>

class AppState;
class Card;
class EngineInstallView;
class EngineManager;
class QLabel;
class QPushButton;

class EngineBanner : public QWidget {
    Q_OBJECT
public:
    EngineBanner(AppState &app, EngineManager &engine, QWidget *parent = nullptr);

private:
    void refresh();

    AppState &app;
    EngineManager &engine;
    Card *card;
    QLabel *title;
    QLabel *note;
    EngineInstallView *installPanel;
    QPushButton *start;
    QWidget *starting;
    QPushButton *openServer;
};
