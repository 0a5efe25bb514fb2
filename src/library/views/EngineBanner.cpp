/*
 * Builds one card with all of its parts up front, then shows or hides them as the engine's state
 * changes. refresh() alone decides the look: it runs once at the end of construction and again on
 * each stateChanged, reading the state afresh from the engine. The buttons change nothing on the
 * card themselves; they call into AppState, and the card follows when the engine reports a new
 * state. Installing is left to the nested install view, which listens to the engine on its own.
 * AppState and the engine are held by reference, so both must outlive the banner.
 */
#include "library/views/EngineBanner.h"

#include "app/AppState.h"
#include "core/views/Card.h"
#include "core/views/Style.h"
#include "library/views/EngineInstallView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

EngineBanner::EngineBanner(AppState &app, EngineManager &engine, QWidget *parent)
    : QWidget(parent)
    , app(app)
    , engine(engine) {
    setObjectName(QStringLiteral("engineBanner"));
    // With a vertical policy of Maximum the size hint is the upper limit, so spare height on the
    // screen never stretches the card.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card = new Card(0.12, this);
    card->setObjectName(QStringLiteral("engineCard"));
    outer->addWidget(card);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    title = Style::label({}, Style::headline(), card);
    title->setObjectName(QStringLiteral("engineBannerTitle"));
    Style::selectable(title);
    column->addWidget(title);
    note = Style::label(
        QStringLiteral("Models run through Ollama. One click gets it, no account needed."),
        Style::callout(), card);
    note->setObjectName(QStringLiteral("engineBannerNote"));
    Style::secondary(note);
    column->addWidget(note);
    installPanel = new EngineInstallView(engine, card);
    column->addWidget(installPanel);

    start = new QPushButton(QStringLiteral("Start server"), card);
    start->setObjectName(QStringLiteral("bannerStartServer"));
    start->setAccessibleName(start->text());
    column->addWidget(start, 0, Qt::AlignLeft);
    // Inside the constructor a plain app would name the parameter, which the lambda does not
    // capture; this->app reaches the member.
    connect(start, &QPushButton::clicked, this, [this] { this->app.setServer(true); });

    starting = new QWidget(card);
    starting->setObjectName(QStringLiteral("bannerStarting"));
    auto *startingRow = new QHBoxLayout(starting);
    startingRow->setContentsMargins(0, 0, 0, 0);
    startingRow->setSpacing(8);
    auto *spinner = new QProgressBar(starting);
    spinner->setObjectName(QStringLiteral("bannerSpinner"));
    spinner->setAccessibleName(QStringLiteral("Starting"));
    // An empty range, 0 to 0, makes a QProgressBar show endless movement instead of a share done.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    startingRow->addWidget(spinner);
    auto *startingText = new QLabel(QStringLiteral("Starting the local server…"), starting);
    startingText->setObjectName(QStringLiteral("bannerStartingText"));
    startingRow->addWidget(startingText);
    startingRow->addStretch(1);
    column->addWidget(starting);

    openServer = new QPushButton(QStringLiteral("Open Server tab for details"), card);
    openServer->setObjectName(QStringLiteral("bannerOpenServerTab"));
    openServer->setAccessibleName(openServer->text());
    column->addWidget(openServer, 0, Qt::AlignLeft);
    connect(openServer, &QPushButton::clicked, this, [this] { this->app.setTab(AppTab::server); });

    connect(&engine, &EngineManager::stateChanged, this, &EngineBanner::refresh);
    // The signal reports only later changes, so the present state is drawn here. This has to stay
    // last, because refresh() touches parts created throughout the constructor.
    refresh();
}

void EngineBanner::refresh() {
    using Kind = EngineManager::State::Kind;
    // One copy serves both the title and the visibility below, so the two cannot disagree. For
    // example, stopped gives the "off" title and the start button, with everything else on the
    // card hidden.
    const auto state = engine.state();
    switch (state.kind) {
    case Kind::notInstalled:
        title->setText(QStringLiteral("Ollama is not on this computer yet"));
        break;
    case Kind::stopped:
        title->setText(QStringLiteral("The local server is off"));
        break;
    case Kind::failed:
        // The engine's own message becomes the title, and the title is selectable, so the user can
        // copy it.
        title->setText(state.message);
        break;
    case Kind::starting:
    case Kind::running:
        title->clear();
        break;
    }
    Style::setShown(title, state.kind == Kind::notInstalled || state.kind == Kind::stopped ||
                               state.kind == Kind::failed);
    Style::setShown(note, state.kind == Kind::notInstalled);
    Style::setShown(installPanel, state.kind == Kind::notInstalled);
    Style::setShown(start, state.kind == Kind::stopped);
    Style::setShown(starting, state.kind == Kind::starting);
    Style::setShown(openServer, state.kind == Kind::failed);
    // While starting, the card stays up with just the spinner row; only running hides the banner
    // as a whole.
    Style::setShown(this, state.kind != Kind::running);
}
