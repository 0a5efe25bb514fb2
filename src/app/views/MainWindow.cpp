#include "app/views/MainWindow.h"

#include "app/AppState.h"
#include "app/views/ContentView.h"
#include "app/views/ServerToolbar.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QVBoxLayout>

MainWindow::MainWindow(AppState &app, EngineManager &engine, QWidget *parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Vantrel"));
    setMinimumSize(640, 480);
    resize(1100, 720);
    // The toolbar is part of the window, not something to hide from a context menu.
    setContextMenuPolicy(Qt::NoContextMenu);

    // The server controls sit in a plain row above the content: a QToolBar would bring its
    // extension button and handle, and their icons, for nothing the row needs.
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("mainColumn"));
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *toolbar = new QWidget(central);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    auto *bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(8, 4, 8, 4);
    bar->addStretch(1);
    bar->addWidget(new ServerToolbar(app, engine, toolbar));
    column->addWidget(toolbar);
    auto *divider = new QFrame(central);
    divider->setObjectName(QStringLiteral("toolbarDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    contentView_ = new ContentView(app, engine, central);
    column->addWidget(contentView_, 1);
    setCentralWidget(central);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction *settings = file->addAction(QStringLiteral("Settings…"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &MainWindow::settingsRequested);
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
