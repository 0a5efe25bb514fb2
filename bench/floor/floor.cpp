// The start-up benchmark's floor: a bare Qt Widgets window with a few labels, the size of the
// main window, quitting after its first paint like the program does under the same hook.
#include "core/views/BenchHook.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    auto *column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("Models")));
    column->addWidget(new QLabel(QStringLiteral("Chat")));
    column->addWidget(new QLabel(QStringLiteral("Server")));
    column->addStretch(1);
    window.resize(1100, 720);
    BenchHook::quitAfterFirstPaint(&window);
    window.show();
    return app.exec();
}
