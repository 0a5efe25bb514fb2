/*
 * Shows one card whose contents depend on the engine's state. The widgets are all built once in
 * the constructor; after that `refresh` reads the engine and decides which of them are visible,
 * handing over to `refreshRemote` when the server is remote. Three engine signals lead to
 * `refresh`, so the card holds no state of its own. Clicks go out to the server switch or the
 * navigation and change nothing here directly; the card follows once the engine reports a change.
 */
#include "engine/views/EngineBanner.h"

#include "core/Navigation.h"
#include "core/views/BusyIndicator.h"
#include "core/views/Card.h"
#include "core/views/Style.h"
#include "engine/ServerSwitch.h"
#include "engine/views/EngineInstallView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// Keeps references to the server switch, navigation and engine, so all three must outlive the
// banner.
EngineBanner::EngineBanner(ServerSwitch &server, Navigation &navigation, EngineManager &engine,
                           QWidget *parent)
    : QWidget(parent)
    , server_(server)
    , navigation_(navigation)
    , engine_(engine) {
    setObjectName(QStringLiteral("engineBanner"));
    // Vertically the size hint is the upper limit, so spare height in the surrounding layout does
    // not stretch the card.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new Card(0.12, this);
    card_->setObjectName(QStringLiteral("engineCard"));
    outer->addWidget(card_);

    auto *column = new QVBoxLayout(card_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    title_ = Style::label({}, Style::headline(), card_);
    title_->setObjectName(QStringLiteral("engineBannerTitle"));
    Style::selectable(title_);
    column->addWidget(title_);
    note_ = Style::label(tr("Models run through Ollama. One click gets it, no account needed."),
                         Style::callout(), card_);
    note_->setObjectName(QStringLiteral("engineBannerNote"));
    Style::secondary(note_);
    column->addWidget(note_);
    // The panel listens to the engine by itself; the banner decides just whether it is visible.
    installPanel_ = new EngineInstallView(engine, card_);
    column->addWidget(installPanel_);

    start_ = new QPushButton(tr("Start server"), card_);
    start_->setObjectName(QStringLiteral("bannerStartServer"));
    start_->setAccessibleName(start_->text());
    column->addWidget(start_, 0, Qt::AlignLeft);
    // Starting goes through the switch and not the engine, so that whatever else follows the
    // switch is told too.
    connect(start_, &QPushButton::clicked, this, [this] { server_.setServer(true); });

    starting_ = new QWidget(card_);
    starting_->setObjectName(QStringLiteral("bannerStarting"));
    auto *startingRow = new QHBoxLayout(starting_);
    startingRow->setContentsMargins(0, 0, 0, 0);
    startingRow->setSpacing(8);
    auto *spinner = new BusyIndicator(starting_);
    spinner->setObjectName(QStringLiteral("bannerSpinner"));
    spinner->setAccessibleName(tr("Starting"));
    spinner->setFixedSize(48, 8);
    startingRow->addWidget(spinner);
    startingText_ = new QLabel(starting_);
    startingText_->setObjectName(QStringLiteral("bannerStartingText"));
    startingRow->addWidget(startingText_);
    startingRow->addStretch(1);
    column->addWidget(starting_);

    openServer_ = new QPushButton(tr("Open Server tab for details"), card_);
    openServer_->setObjectName(QStringLiteral("bannerOpenServerTab"));
    openServer_->setAccessibleName(openServer_->text());
    column->addWidget(openServer_, 0, Qt::AlignLeft);
    // Leads to the tab with the log and the full failure message.
    connect(openServer_, &QPushButton::clicked, this,
            [this] { navigation_.setTab(AppTab::server); });

    connect(&engine, &EngineManager::stateChanged, this, &EngineBanner::refresh);
    connect(&engine, &EngineManager::remoteChanged, this, &EngineBanner::refresh);
    connect(&engine, &EngineManager::endpointChanged, this, &EngineBanner::refresh);
    // No signal has arrived yet, so the first drawing has to be asked for.
    refresh();
}

// Sets the visibility of all the parts on each call, so it does not matter which state came
// before. A failure, for example, shows the title and the button to the Server tab, and hides the
// note, the install panel, the start button and the spinner row.
void EngineBanner::refresh() {
    using Kind = EngineManager::State::Kind;
    const auto state = engine_.state();
    // Must come before the local texts: `refreshRemote` fills the same labels with other wording.
    if (engine_.isRemote()) {
        refreshRemote();
        return;
    }
    // Set again each time because `refreshRemote` may have left its "Connecting to" text in this
    // label.
    startingText_->setText(tr("Starting the local server…"));
    switch (state.kind) {
    case Kind::notInstalled:
        title_->setText(tr("Ollama is not on this computer yet"));
        break;
    case Kind::stopped:
        title_->setText(tr("The local server is off"));
        break;
    case Kind::failed:
        // No log below here: the sentence points to the Server screen.
        title_->setText(state.text(EngineManager::State::Place::elsewhere));
        break;
    case Kind::starting:
    case Kind::running:
        // Neither state shows a title: starting has the spinner row, and running hides the whole
        // banner.
        title_->clear();
        break;
    }
    Style::setShown(title_, state.kind == Kind::notInstalled || state.kind == Kind::stopped ||
                                state.kind == Kind::failed);
    Style::setShown(note_, state.kind == Kind::notInstalled);
    Style::setShown(installPanel_, state.kind == Kind::notInstalled);
    Style::setShown(start_, state.kind == Kind::stopped);
    Style::setShown(starting_, state.kind == Kind::starting);
    Style::setShown(openServer_, state.kind == Kind::failed);
    Style::setShown(this, state.kind != Kind::running);
}

// The remote counterpart of `refresh`. Every part that `refresh` shows or hides is set here too,
// so switching between a local and a remote server leaves nothing behind. The note, install panel
// and start button stay hidden whatever the state.
void EngineBanner::refreshRemote() {
    using Kind = EngineManager::State::Kind;
    const auto state = engine_.state();
    const QString host = engine_.endpoint().displayHost();
    // The failure's own sentence; a server not yet asked is told in the status words.
    title_->setText(state.kind == Kind::failed && !state.message.isEmpty() ? state.message
                                                                           : engine_.statusText());
    startingText_->setText(tr("Connecting to %1…").arg(host));
    const bool starting = state.kind == Kind::starting;
    // While connecting, the spinner row replaces both the title and the button. In the other
    // states the title and button are set to show, and the last line hides the banner if the
    // server runs.
    Style::setShown(title_, !starting);
    Style::setShown(note_, false);
    Style::setShown(installPanel_, false);
    Style::setShown(start_, false);
    Style::setShown(starting_, starting);
    Style::setShown(openServer_, !starting);
    Style::setShown(this, state.kind != Kind::running);
}
