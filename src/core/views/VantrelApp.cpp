/*
 * Sets up the application object, the quit hooks and a main window with one label showing the
 * engine's state, then runs the event loop until the program quits and returns its exit code.
 */
#include "core/views/VantrelApp.h"

#include "core/AppState.h"
#include "core/QuitSignals.h"
#include "engine/ChildProcessHolder.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int VantrelApp::run(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QuitSignals::install();
    // The only work at quit: ask the engine child to end, without waiting for it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [] { ChildProcessHolder::shared().terminate(); });

    AppState &state = AppState::shared();

    auto *window = new QWidget;
    window->setObjectName(QStringLiteral("main"));
    window->setWindowTitle(QStringLiteral("Vantrel"));
    window->resize(1100, 720);
    auto *layout = new QVBoxLayout(window);
    auto *word = new QLabel(window);
    word->setObjectName(QStringLiteral("serverStateWord"));
    layout->addWidget(word);
    auto update = [word, &state] { word->setText(state.engine().state().word()); };
    // The label is the context object, so the connection ends when it is destroyed.
    QObject::connect(&state.engine(), &EngineManager::stateChanged, word, update);
    // The signal only reports changes, so the state at start has to be written by hand.
    update();
    window->show();
    return app.exec();
}
