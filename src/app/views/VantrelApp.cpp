#include "app/views/VantrelApp.h"

#include "app/AppState.h"
#include "app/SingleInstance.h"
#include "app/views/MainWindow.h"
#include "app/views/WindowFront.h"
#include "core/AppPaths.h"
#include "core/QuitSignals.h"
#include "engine/ChildProcessHolder.h"

#include <QApplication>
#include <QPointer>

int VantrelApp::run(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setDesktopFileName(QStringLiteral("vantrel"));
    // One copy per data folder: starting another only brings this one's window forward.
    SingleInstance single(AppPaths::appDir());
    if (!single.claim())
        return 0;
    QuitSignals::install();
    // The only work at quit: ask the engine child to end, without waiting for it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [] { ChildProcessHolder::shared().terminate(); });

    AppState &state = AppState::shared();

    MainWindow window(state, state.engine());
    QObject::connect(&single, &SingleInstance::activationRequested, &window,
                     [&window] { bringToFront(&window); });

    // Until the settings window exists, "Settings…" opens an empty one.
    QPointer<QWidget> settings;
    QObject::connect(&window, &MainWindow::settingsRequested, &window, [&settings] {
        if (!settings) {
            settings = new QWidget;
            settings->setObjectName(QStringLiteral("settings"));
            settings->setWindowTitle(QStringLiteral("Settings"));
            settings->setAttribute(Qt::WA_DeleteOnClose);
            settings->resize(520, 360);
        }
        settings->show();
        settings->raise();
        settings->activateWindow();
    });

    window.show();
    const int status = app.exec();
    delete settings;
    return status;
}
