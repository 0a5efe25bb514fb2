#pragma once
// The "main" window: the content view, the server toolbar and the menu bar (File, View,
// Help), the keyboard shortcuts window and the about dialog.
#include <QMainWindow>
#include <QPointer>

class AboutDialog;
class AppState;
class ContentView;
class EngineManager;
class QActionGroup;
class ShortcutsWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppState &app, EngineManager &engine, QWidget *parent = nullptr);
    // Its size and place are kept for the next start.
    ~MainWindow() override;

    ContentView *content() const { return contentView_; }

    // Help ▸ Keyboard Shortcuts: one window, raised when asked again.
    void showShortcuts();
    // Help ▸ About Vantrel, opened with open().
    void showAbout();

signals:
    // "Settings…" was chosen; the application entry shows the settings window.
    void settingsRequested();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void buildMenus();
    void syncViewMenu();

    AppState &app_;
    ContentView *contentView_;
    QActionGroup *tabActions_ = nullptr;
    QPointer<ShortcutsWindow> shortcuts_;
    QPointer<AboutDialog> about_;
};
