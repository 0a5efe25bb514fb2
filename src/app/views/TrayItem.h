#pragma once
// The system tray item: the server's state, Start or Stop, the way back to the window and
// Quit. Present while the preference says so and the desktop has a tray. While it is shown,
// closing the main window only hides it; otherwise closing the window quits.
#include "core/views/Icons.h"

#include <QObject>
#include <QPointer>

#include <optional>

class AppState;
class EngineManager;
class QAction;
class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QWidget;

class TrayItem : public QObject {
    Q_OBJECT
public:
    TrayItem(AppState &app, EngineManager &engine, QWidget *mainWindow, QObject *parent = nullptr);
    ~TrayItem() override;

    // Whether the desktop has a system tray (tests may decide).
    static bool isAvailable();
    static void setAvailableForTesting(std::optional<bool> available);

    // The tray icon while the item is shown, else null.
    QSystemTrayIcon *icon() const { return icon_; }
    bool isShown() const { return icon_ != nullptr; }
    // The item's menu; it exists and follows the engine whether or not the item is shown.
    QMenu *menu() const { return menu_; }
    // The mark the icon shows for how the server stands (Icons::trayIcon).
    Icons::TrayMark trayMark() const;

signals:
    // "Quit" was chosen, or the main window was closed while no tray item is shown.
    void quitRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void refreshMenu();
    void openWindow();
    void watchForPanel();

    AppState &app_;
    EngineManager &engine_;
    QPointer<QWidget> window_;
    QMenu *menu_ = nullptr;
    QAction *stateLine_ = nullptr;
    QAction *start_ = nullptr;
    QAction *stop_ = nullptr;
    QSystemTrayIcon *icon_ = nullptr;
    std::optional<Icons::TrayMark> shownMark_;
    QDBusServiceWatcher *panelWatcher_ = nullptr;
};
