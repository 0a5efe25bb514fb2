/*
 * Keeps a tray icon in line with the preference and the desktop, and turns its menu into requests
 * to the app state and the main window. The menu is made once and lives as long as this object,
 * while follow() creates and deletes the icon. refreshMenu() runs on the engine's signals and
 * brings the menu up to date, and the icon too if there is one. Whether icon_ is null also decides
 * what closing the main window means, which the event filter checks.
 */
#include "app/views/TrayItem.h"

#include "app/AppState.h"
#include "app/views/WindowFront.h"
#include "core/Prefs.h"
#include "core/views/Icons.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
// Empty means that Qt is asked; a value set by a test wins over the desktop.
std::optional<bool> &availableOverride() {
    static std::optional<bool> v;
    return v;
}
} // namespace

TrayItem::TrayItem(AppState &app, EngineManager &engine, QWidget *mainWindow, QObject *parent)
    : QObject(parent)
    , app_(app)
    , engine_(engine)
    , window_(mainWindow) {
    // A QMenu takes only a widget as parent and this object is none, so the destructor deletes it.
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("trayMenu"));
    stateLine_ = menu_->addAction(QString());
    stateLine_->setObjectName(QStringLiteral("trayState"));
    // Disabled because it is a line of text to read, not a command.
    stateLine_->setEnabled(false);
    start_ = menu_->addAction(tr("Start"));
    start_->setObjectName(QStringLiteral("trayStart"));
    stop_ = menu_->addAction(tr("Stop"));
    stop_->setObjectName(QStringLiteral("trayStop"));
    menu_->addSeparator();
    QAction *open = menu_->addAction(tr("Open Window"));
    open->setObjectName(QStringLiteral("trayOpenWindow"));
    QAction *quit = menu_->addAction(tr("Quit"));
    quit->setObjectName(QStringLiteral("trayQuit"));

    // This only asks for the change; the menu itself changes when the engine reports its new
    // state.
    connect(start_, &QAction::triggered, this, [this] { app_.setServer(true); });
    connect(stop_, &QAction::triggered, this, [this] { app_.setServer(false); });
    connect(open, &QAction::triggered, this, &TrayItem::openWindow);
    connect(quit, &QAction::triggered, this, &TrayItem::quitRequested);

    connect(&engine_, &EngineManager::stateChanged, this, &TrayItem::refreshMenu);
    connect(&engine_, &EngineManager::enginePathChanged, this, &TrayItem::refreshMenu);
    connect(&engine_, &EngineManager::remoteChanged, this, &TrayItem::refreshMenu);
    connect(&engine_, &EngineManager::endpointChanged, this, &TrayItem::refreshMenu);
    connect(&Prefs::shared(), &Prefs::showTrayIconChanged, this, &TrayItem::follow);
    if (window_)
        window_->installEventFilter(this);
    refreshMenu();
    follow();
}

TrayItem::~TrayItem() {
    // The icon goes first because it refers to the menu; setContextMenu() does not take ownership.
    delete icon_;
    delete menu_;
}

bool TrayItem::isAvailable() {
    if (const auto v = availableOverride())
        return *v;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayItem::setAvailableForTesting(std::optional<bool> available) {
    availableOverride() = available;
}

// Can be called at any time: it compares what is wanted with what exists and acts only on a
// difference, so repeated calls never make a second icon.
void TrayItem::follow() {
    const bool available = isAvailable();
    if (Prefs::shared().showTrayIcon() && !available)
        watchForPanel();
    const bool wanted = Prefs::shared().showTrayIcon() && available;
    // During construction no icon exists yet, so an unwanted icon ends here and the main window,
    // still hidden before its first show, is not brought up by the branch below.
    if (wanted == isShown())
        return;
    if (!wanted) {
        delete icon_;
        icon_ = nullptr;
        shownMark_.reset();
        // A window closed to the tray would have no way back: it comes back now.
        if (window_ && window_->isHidden())
            bringToFront(window_);
        return;
    }
    // Recorded along with the icon, so refreshMenu() can tell later whether the picture has to
    // change.
    shownMark_ = trayMark();
    icon_ = new QSystemTrayIcon(Icons::trayIcon(*shownMark_), this);
    icon_->setObjectName(QStringLiteral("trayIcon"));
    icon_->setToolTip(tr("Vantrel: %1").arg(engine_.statusText()));
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            openWindow();
    });
    icon_->show();
}

void TrayItem::refreshMenu() {
    const QString status = engine_.statusText();
    stateLine_->setText(tr("Server: %1").arg(status));
    // Someone else runs a server elsewhere: it is not ours to start or stop.
    const bool remote = engine_.isRemote();
    const bool on = engine_.isOn();
    // At most one of the two is visible, and neither for a remote server. Start stays visible but
    // greyed while no engine path is known.
    start_->setVisible(!remote && !on);
    start_->setEnabled(!remote && engine_.enginePath().has_value());
    stop_->setVisible(!remote && on);
    stop_->setEnabled(!remote);
    if (icon_) {
        icon_->setToolTip(tr("Vantrel: %1").arg(status));
        const Icons::TrayMark mark = trayMark();
        // The status text can change while the mark stays the same, so the icon is replaced only
        // for a different mark.
        if (mark != shownMark_) {
            shownMark_ = mark;
            icon_->setIcon(Icons::trayIcon(mark));
        }
    }
}

Icons::TrayMark TrayItem::trayMark() const {
    using Kind = EngineManager::State::Kind;
    switch (engine_.state().kind) {
    case Kind::running:
        return Icons::TrayMark::running;
    case Kind::failed:
        return Icons::TrayMark::failed;
    // While starting, the icon carries no mark, neither that of a running server nor that of a
    // stopped one.
    case Kind::starting:
        return Icons::TrayMark::none;
    case Kind::stopped:
    case Kind::notInstalled:
        break;
    }
    return Icons::TrayMark::stopped;
}

void TrayItem::watchForPanel() {
    // Started at login before the panel, there is no tray yet: the item is made when the
    // panel's StatusNotifier host comes, with no polling meanwhile.
    if (panelWatcher_)
        return;
    // Made at most once and kept after the first panel arrives. A later registration calls
    // follow() again, which does nothing if the icon is already there.
    panelWatcher_ = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                            QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForRegistration, this);
    panelWatcher_->setObjectName(QStringLiteral("panelWatcher"));
    connect(panelWatcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // Qt answers whether a tray exists from what it saw last; let it see the new host.
        QMetaObject::invokeMethod(this, &TrayItem::follow, Qt::QueuedConnection);
    });
}

void TrayItem::openWindow() {
    if (window_)
        bringToFront(window_);
}

bool TrayItem::eventFilter(QObject *watched, QEvent *event) {
    // Closing the window hides it; without a tray item there is no way back, so it quits.
    if (watched == window_ && event->type() == QEvent::Close && !isShown() && event->isAccepted())
        emit quitRequested();
    // The event is passed on, not swallowed, so the window still handles its own close.
    return QObject::eventFilter(watched, event);
}
