#include "app/views/MainWindow.h"

#include "app/AppState.h"
#include "app/views/AboutDialog.h"
#include "app/views/ContentView.h"
#include "app/views/ServerToolbar.h"
#include "app/views/ShortcutsWindow.h"
#include "app/views/WindowFront.h"
#include "core/Prefs.h"
#include "core/views/FocusFollow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMenuBar>
#include <QVBoxLayout>

MainWindow::~MainWindow() {
    if (isVisible())
        Prefs::shared().setWindowGeometry(saveGeometry());
}

void MainWindow::hideEvent(QHideEvent *event) {
    // Closing hides the window (to the tray, or before quitting): its geometry is final.
    if (!event->spontaneous())
        Prefs::shared().setWindowGeometry(saveGeometry());
    QMainWindow::hideEvent(event);
}

MainWindow::MainWindow(AppState &app, EngineManager &engine, QWidget *parent)
    : QMainWindow(parent)
    , app_(app) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Vantrel"));
    setMinimumSize(640, 480);
    resize(1100, 720);
    // Where the user left it; the window manager may still place it where it likes.
    if (const QByteArray geometry = Prefs::shared().windowGeometry(); !geometry.isEmpty())
        restoreGeometry(geometry);
    // The toolbar is part of the window, not something to hide from a context menu.
    setContextMenuPolicy(Qt::NoContextMenu);
    // Focus scrolls into view and flat buttons show it, in this window and every other.
    FocusFollow::install();

    // The server controls sit in a plain row above the content: a QToolBar would bring its
    // extension button and handle, and their icons, for nothing the row needs.
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("mainColumn"));
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Tab goes as the eye reads the frame: the sidebar, the server row, the banner, then the
    // page. The focus chain is the order widgets are made in, so the content (its sidebar)
    // is made before the row; each screen and the guide are made later and come last.
    contentView_ = new ContentView(app, engine, central);
    auto *toolbar = new QWidget(central);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    auto *bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(8, 4, 8, 4);
    bar->addStretch(1);
    auto *server = new ServerToolbar(app, engine, toolbar);
    bar->addWidget(server);
    column->addWidget(toolbar);
    auto *divider = new QFrame(central);
    divider->setObjectName(QStringLiteral("toolbarDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    column->addWidget(contentView_, 1);
    setCentralWidget(central);
    // The banner, made with the content, moves after the row.
    auto *copy = server->findChild<QWidget *>(QStringLiteral("copyAddress"));
    auto *dismiss = contentView_->findChild<QWidget *>(QStringLiteral("dismissBanner"));
    if (copy && dismiss)
        setTabOrder(copy, dismiss);

    buildMenus();
}

void MainWindow::buildMenus() {
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction *settings = file->addAction(tr("Settings…"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &MainWindow::settingsRequested);
    file->addSeparator();
    // As the title bar's close button: to the tray while its icon shows, else quit.
    QAction *close = file->addAction(tr("Close Window"));
    close->setObjectName(QStringLiteral("closeWindowAction"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(close, &QAction::triggered, this, [this] { this->close(); });
    QAction *quit = file->addAction(tr("Quit"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu *view = menuBar()->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    tabActions_ = new QActionGroup(this);
    tabActions_->setExclusive(true);
    const struct {
        AppTab tab;
        QString text;
        const char *name;
        Qt::Key key;
    } tabs[] = {
        {AppTab::models, tr("Models"), "showModelsAction", Qt::Key_1},
        {AppTab::chat, tr("Chat"), "showChatAction", Qt::Key_2},
        {AppTab::server, tr("Server"), "showServerAction", Qt::Key_3},
    };
    for (const auto &t : tabs) {
        QAction *a = view->addAction(t.text);
        a->setObjectName(QString::fromLatin1(t.name));
        a->setCheckable(true);
        a->setShortcut(QKeySequence(Qt::CTRL | t.key));
        a->setData(int(t.tab));
        tabActions_->addAction(a);
        connect(a, &QAction::triggered, this, [this, tab = t.tab] { app_.setTab(tab); });
    }
    connect(&app_, &AppState::tabChanged, this, &MainWindow::syncViewMenu);
    connect(&Prefs::shared(), &Prefs::guideDoneChanged, this, &MainWindow::syncViewMenu);
    syncViewMenu();

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction *keys = help->addAction(tr("Keyboard Shortcuts"));
    keys->setObjectName(QStringLiteral("shortcutsAction"));
    // Ctrl+? alone: X11 and Wayland offer a Ctrl+Shift+/ press as both Ctrl+? and
    // Ctrl+Shift+/, and an action holding both is ambiguous, so nothing would happen.
    keys->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Question));
    connect(keys, &QAction::triggered, this, &MainWindow::showShortcuts);
    QAction *about = help->addAction(tr("About Vantrel"));
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);
}

void MainWindow::syncViewMenu() {
    // The pages are behind the guide while it shows.
    tabActions_->setEnabled(Prefs::shared().guideDone());
    for (QAction *a : tabActions_->actions())
        a->setChecked(a->data().toInt() == int(app_.tab()));
}

void MainWindow::showShortcuts() {
    if (!shortcuts_) {
        shortcuts_ = new ShortcutsWindow(this);
        shortcuts_->setAttribute(Qt::WA_DeleteOnClose);
    }
    bringToFront(shortcuts_);
}

void MainWindow::showAbout() {
    if (about_) {
        about_->raise();
        about_->activateWindow();
        return;
    }
    about_ = new AboutDialog(app_.engine(), this);
    about_->setAttribute(Qt::WA_DeleteOnClose);
    about_->open();
}
