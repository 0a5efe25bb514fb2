#pragma once
// The "main" window: the content view, the server toolbar and the menu bar.
#include <QMainWindow>

class AppState;
class ContentView;
class EngineManager;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppState &app, EngineManager &engine, QWidget *parent = nullptr);

    ContentView *content() const { return contentView_; }

signals:
    // "Settings…" was chosen; the application entry shows the settings window.
    void settingsRequested();

private:
    ContentView *contentView_;
};
