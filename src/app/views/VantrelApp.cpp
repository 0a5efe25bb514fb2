#include "app/views/VantrelApp.h"

#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/LaunchAtLogin.h"
#include "app/SingleInstance.h"
#include "app/views/BenchHooks.h"
#include "app/views/MainWindow.h"
#include "app/views/SettingsView.h"
#include "app/views/TrayItem.h"
#include "app/views/WindowFront.h"
#include "core/AppPaths.h"
#include "core/QuitSignals.h"
#include "core/Translations.h"
#include "core/views/AfterPaint.h"
#include "core/views/BenchHook.h"
#include "core/views/Icons.h"
#include "core/views/LazyIconStyle.h"
#include "engine/ChildProcessHolder.h"

#include <QApplication>
#include <QDir>
#include <QStyle>

#include <malloc.h>

int VantrelApp::run(int argc, char **argv) {
    // Answered before any display is opened: `vantrel --version` works on a terminal alone.
    if (const auto exitCode = CommandLine::handle(argc, argv, QStringLiteral(VANTREL_VERSION)))
        return *exitCode;
    // Blocks of a megabyte and more (a long model list's answer, read every poll) go back to
    // the system when freed: by default the threshold climbs to 32 MB after the first such
    // block, and each answer then leaves its pages behind in the heap.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(VANTREL_APP_ID));
    // LANGUAGE, LC_ALL, LC_MESSAGES, LANG: before any window or text is made.
    Translations::install(QLocale::system());
    QApplication::setStyle(new LazyIconStyle(QApplication::style()->name()));
    QApplication::setWindowIcon(Icons::appIcon());
    // One copy per data folder: starting another only brings this one's window forward.
    SingleInstance single(AppPaths::appDir());
    if (!single.claim())
        return 0;
    // Images pasted in an earlier run and never sent: no other copy of us can be using them.
    QDir(AppPaths::pastedDir()).removeRecursively();
    QuitSignals::install();
    AppState &state = AppState::shared();
    // At quit the reply is cut and the conversations are written, then the engine child is
    // asked to end, and killed if it has not within two seconds.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&state] {
        state.prepareQuit();
        ChildProcessHolder::shared().endAll();
    });

    MainWindow window(state, state.engine());
    QObject::connect(&single, &SingleInstance::activationRequested, &window,
                     [&window] { bringToFront(&window); });

    // Closing the main window hides it while the tray item is shown, else it quits; the
    // settings window alone never keeps or ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    TrayItem tray(state, state.engine(), &window);
    QObject::connect(&tray, &TrayItem::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // One settings window, built afresh each time it opens and raised while open.
    QObject::connect(&window, &MainWindow::settingsRequested, &window, [&state] {
        SettingsView::showWindow(state, state.engine(), TrayItem::isAvailable());
    });

    // The conversations are read once the window is on screen: the reading threads would
    // otherwise compete with the first paint. A look at the store before then starts it.
    AfterPaint::run(&window, [&state] {
        state.chats().startLoading();
        // An earlier version's launch-at-login entry keeps working under the new name.
        LaunchAtLogin::migrateFormerEntry();
    });
    BenchHook::quitAfterFirstPaint(&window);
    BenchHooks::install(&window, state);
    window.show();
    const int status = app.exec();
    delete SettingsView::openWindow();
    return status;
}
