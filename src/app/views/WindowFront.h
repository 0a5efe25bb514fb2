#pragma once
// Shows a window that may be hidden or minimised and asks the desktop to put it in front.
#include <QWidget>

inline void bringToFront(QWidget *window) {
    window->show();
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}
