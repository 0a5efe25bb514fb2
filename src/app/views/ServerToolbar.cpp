/*
 * Shows the engine's state as a row of small widgets and passes the user's switch clicks on to
 * AppState. The widgets keep no state of their own: five engine signals and each click on the
 * switch lead to refresh(), which reads everything again from the engine manager. The constructor
 * makes all the widgets before its first refresh(), because refresh() uses them without checking.
 */
#include "app/views/ServerToolbar.h"

#include "app/AppState.h"
#include "core/views/Icons.h"
#include "core/views/StatusDot.h"
#include "core/views/Style.h"
#include "core/views/Switch.h"
#include "engine/views/StateColor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

ServerToolbar::ServerToolbar(AppState &app, EngineManager &engine, QWidget *parent)
    : QWidget(parent)
    , app_(app)
    , engine_(engine) {
    setObjectName(QStringLiteral("serverToolbar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(10);

    dot_ = new StatusDot(10, this);
    dot_->setObjectName(QStringLiteral("statusDot"));
    row->addWidget(dot_);

    serverSwitch_ = new Switch(tr("Local server"), this);
    serverSwitch_->setObjectName(QStringLiteral("serverSwitch"));
    row->addWidget(serverSwitch_);
    // clicked() comes only from the user; the shown state is put back from the engine.
    connect(serverSwitch_, &Switch::clicked, this, [this](bool on) {
        this->app_.setServer(on);
        // The click has already flipped the switch. This sets it back to what isOn() says, so a
        // request that has not taken effect does not show as if it had.
        refresh();
    });

    // Someone else runs a server elsewhere: there is nothing to switch, only its status.
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("serverStatus"));
    status_->hide();
    row->addWidget(status_);

    address_ = new QLabel(this);
    address_->setObjectName(QStringLiteral("serverAddress"));
    address_->setFont(Style::monoCaption());
    Style::secondary(address_);
    Style::selectable(address_);
    row->addWidget(address_);

    copy_ = new QToolButton(this);
    copy_->setObjectName(QStringLiteral("copyAddress"));
    copy_->setText(tr("Copy"));
    copy_->setAccessibleName(copy_->text());
    copy_->setIcon(Icons::icon(Symbol::copy));
    copy_->setToolTip(tr("Copy the server address so other tools can use it"));
    copy_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copy_->setAutoRaise(true);
    row->addWidget(copy_);
    // The address is read from the engine at the moment of the click, not from the label.
    connect(copy_, &QToolButton::clicked, this, [this] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(this->engine_.address());
    });

    connect(&engine, &EngineManager::stateChanged, this, &ServerToolbar::refresh);
    connect(&engine, &EngineManager::enginePathChanged, this, &ServerToolbar::refresh);
    connect(&engine, &EngineManager::portChanged, this, &ServerToolbar::refresh);
    connect(&engine, &EngineManager::remoteChanged, this, &ServerToolbar::refresh);
    connect(&engine, &EngineManager::endpointChanged, this, &ServerToolbar::refresh);
    refresh();
}

void ServerToolbar::refresh() {
    const auto state = engine_.state();
    dot_->setColor(EngineViews::stateColor(state.kind));
    const QString status = engine_.statusText();
    dot_->setToolTip(status);
    dot_->setAccessibleName(status);
    const bool remote = engine_.isRemote();
    // Exactly one of the switch and the status text is shown, depending on who runs the server.
    Style::setShown(serverSwitch_, !remote);
    Style::setShown(status_, remote);
    status_->setText(remote ? status : QString());
    serverSwitch_->setChecked(engine_.isOn());
    // Without an engine path there is nothing here to start, so the switch is greyed out but stays
    // visible.
    serverSwitch_->setEnabled(!remote && engine_.enginePath().has_value());
    address_->setText(engine_.address());
}
