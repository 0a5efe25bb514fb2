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
    , app(app)
    , engine(engine) {
    setObjectName(QStringLiteral("serverToolbar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(10);

    dot = new StatusDot(10, this);
    dot->setObjectName(QStringLiteral("statusDot"));
    row->addWidget(dot);

    serverSwitch = new Switch(QStringLiteral("Local server"), this);
    serverSwitch->setObjectName(QStringLiteral("serverSwitch"));
    row->addWidget(serverSwitch);
    // clicked() comes only from the user; the shown state is put back from the engine.
    connect(serverSwitch, &Switch::clicked, this, [this](bool on) {
        this->app.setServer(on);
        refresh();
    });

    address = new QLabel(this);
    address->setObjectName(QStringLiteral("serverAddress"));
    address->setFont(Style::monoCaption());
    Style::secondary(address);
    Style::selectable(address);
    row->addWidget(address);

    copy = new QToolButton(this);
    copy->setObjectName(QStringLiteral("copyAddress"));
    copy->setText(QStringLiteral("Copy"));
    copy->setAccessibleName(copy->text());
    copy->setIcon(Icons::icon(Symbol::copy));
    copy->setToolTip(QStringLiteral("Copy the server address so other tools can use it"));
    copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copy->setAutoRaise(true);
    row->addWidget(copy);
    connect(copy, &QToolButton::clicked, this, [this] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(this->engine.address());
    });

    connect(&engine, &EngineManager::stateChanged, this, &ServerToolbar::refresh);
    connect(&engine, &EngineManager::enginePathChanged, this, &ServerToolbar::refresh);
    connect(&engine, &EngineManager::portChanged, this, &ServerToolbar::refresh);
    refresh();
}

void ServerToolbar::refresh() {
    const auto state = engine.state();
    dot->setColor(EngineViews::stateColor(state.kind));
    dot->setToolTip(state.word());
    dot->setAccessibleName(state.word());
    serverSwitch->setChecked(engine.isOn());
    serverSwitch->setEnabled(engine.enginePath().has_value());
    address->setText(engine.address());
}
