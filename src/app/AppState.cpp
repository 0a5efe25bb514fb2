#include "app/AppState.h"

#include "client/Friendly.h"
#include "core/Keyring.h"
#include "core/Prefs.h"

#include <QPointer>

AppState &AppState::shared() {
    // Lives until the process ends: the engine child must never be waited for at exit.
    static AppState *instance = new AppState;
    return *instance;
}

namespace {
QString tabName(AppTab t) {
    switch (t) {
    case AppTab::chat:
        return QStringLiteral("chat");
    case AppTab::server:
        return QStringLiteral("server");
    case AppTab::models:
        break;
    }
    return QStringLiteral("models");
}
AppTab tabNamed(const QString &name) {
    if (name == QLatin1String("chat"))
        return AppTab::chat;
    if (name == QLatin1String("server"))
        return AppTab::server;
    return AppTab::models;
}
} // namespace

AppState::AppState(Timing timing, bool startLaunchTask, QObject *parent)
    : QObject(parent)
    , tab_(tabNamed(Prefs::shared().selectedTab()))
    , timing_(timing) {
    engine_ = new EngineManager(this);
    lastEndpoint_ = engine_->endpoint();
    serverChoice_ = new ServerChoice(*engine_, Keyring::shared(), this);
    queue_ = new DownloadQueue(this);
    chats_ = new ChatStore(this, ChatStore::LoadStart::whenAsked);
    selection_ = new ChatSelection(*chats_, this);
    connect(chats_, &ChatStore::saveFailed, this, [this](const QString &reason) {
        setBanner(tr("Could not save the conversation: %1").arg(reason));
    });
    // Only that banner goes once every save has succeeded again.
    connect(chats_, &ChatStore::allSaved, this, [this] {
        // The banner is in the user's language: compare with the same words.
        if (banner_ &&
            banner_->startsWith(tr("Could not save the conversation: %1").arg(QString())))
            setBanner(std::nullopt);
    });
    lists_ = new ModelLists(*engine_, this);
    modelSettings_ = new ModelSettingsStore(this);
    generation_ = new ChatGeneration(
        *chats_, *engine_, *lists_,
        [this](const QString &model) { return modelSettings_->settingsFor(model); }, this);
    memory_ = new MachineMemory(this);
    connect(lists_, &ModelLists::failed, this, [this](const QString &s) { setBanner(s); });
    connect(generation_, &ChatGeneration::failed, this, &AppState::showFailure);
    // Wherever it happens (a reply, a download, or nothing at all), an engine that dies is
    // told once, with the way to bring it back.
    connect(engine_, &EngineManager::stoppedUnexpectedly, this,
            [this] { showFailure(Friendly::engineStopped()); });
    connect(engine_, &EngineManager::stateChanged, this, &AppState::engineStateChanged);
    poll_.setObjectName(QStringLiteral("pollTimer"));
    poll_.setSingleShot(true);
    connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
    // Another engine lists other models: the old lists go at once, the new ones come with
    // its first answer.
    connect(engine_, &EngineManager::endpointChanged, this, [this] {
        if (lastEndpoint_ == engine_->endpoint())
            return;
        const bool elsewhere = lastEndpoint_.isRemote() || engine_->isRemote();
        lastEndpoint_ = engine_->endpoint();
        schedulePoll();
        if (!elsewhere)
            return; // our own engine on another port keeps its models
        lists_->forgetServer();
        setBanner(std::nullopt);
    });
    queue_->setEngine(engine_);
    queue_->onInstalledChanged = [self = QPointer<AppState>(this)] {
        if (self)
            self->lists_->refresh();
    };
    queue_->onMessage = [self = QPointer<AppState>(this)](const QString &text) {
        if (self)
            self->setBanner(text);
    };
    // Queued, so the first engine request never delays the first paint of the window.
    if (startLaunchTask)
        QMetaObject::invokeMethod(
            this, [this] { launchTask(); }, Qt::QueuedConnection);
}

AppState::~AppState() = default;

QCoro::Task<> AppState::launchTask() {
    QPointer<AppState> self(this);
    co_await serverChoice_->restore();
    if (!self)
        co_return;
    if (!engine_->isRemote() && engine_->enginePath() && Prefs::shared().serverWanted()) {
        co_await engine_->start();
        if (!self)
            co_return;
    }
    launched_ = true;
    poll();
}

QCoro::Task<> AppState::poll() {
    QPointer<AppState> self(this);
    polling_ = true;
    co_await lists_->refresh();
    if (!self)
        co_return;
    polling_ = false;
    schedulePoll();
}

void AppState::schedulePoll() {
    if (!launched_ || polling_)
        return;
    // Our own engine, stopped, has nothing to list and nothing to notice (a server someone
    // else runs on the port is adopted by a start): the poll sleeps until the engine runs.
    // A server elsewhere is asked also after a failure, so one that comes back is seen.
    using Kind = EngineManager::State::Kind;
    if (!engine_->isRemote() && engine_->state().kind != Kind::running) {
        poll_.stop();
        return;
    }
    if (!poll_.isActive())
        poll_.start(timing_.pollInterval);
}

void AppState::setServer(bool on) {
    Prefs::shared().setServerWanted(on);
    if (on) {
        startThenRefresh();
    } else {
        engine_->stop();
        lists_->clearLoaded();
    }
}

QCoro::Task<> AppState::startThenRefresh() {
    QPointer<AppState> self(this);
    co_await engine_->start();
    if (self)
        co_await lists_->refresh();
}

void AppState::prepareQuit() {
    generation_->endForQuit();
    chats_->waitForPendingWrites(2000);
}

void AppState::setTab(AppTab t) {
    if (tab_ == t)
        return;
    tab_ = t;
    // The next start opens where the user left.
    Prefs::shared().setSelectedTab(tabName(t));
    emit tabChanged();
}

void AppState::setBanner(std::optional<QString> text, BannerAction action) {
    if (!text)
        action = BannerAction::none;
    if (banner_ == text && bannerAction_ == action)
        return;
    banner_ = std::move(text);
    bannerAction_ = action;
    emit bannerChanged();
}

void AppState::showFailure(const QString &text) {
    // A reply's failure may be handled before the engine's exit: the offer comes with the
    // exit then, since a running engine needs no start.
    const bool stopped = text == Friendly::engineStopped();
    const bool canStart = stopped && !engine_->isOn();
    if (stopped && !canStart && banner_ == text)
        return; // keep an offer already made
    setBanner(text, canStart ? BannerAction::startServer : BannerAction::none);
}

void AppState::engineStateChanged() {
    schedulePoll();
    if (bannerAction_ == BannerAction::startServer &&
        engine_->state().kind == EngineManager::State::Kind::running)
        setBanner(std::nullopt);
}

// ---- conversations -----------------------------------------------------------------------

QString AppState::defaultModel() const {
    const QList<ConversationSummary> &list = chats_->conversations();
    if (!list.isEmpty() && lists_->isInstalled(list.first().model))
        return list.first().model;
    const QList<InstalledModel> models = lists_->installed();
    if (!models.isEmpty())
        return models.first().name;
    return {};
}

void AppState::newChat() {
    if (lists_->installed().isEmpty()) {
        setBanner(tr("Download a model first, then you can chat with it."));
        setTab(AppTab::models);
        return;
    }
    chats_->newConversation(defaultModel());
    setTab(AppTab::chat);
}

void AppState::openChat(const QString &model) {
    const QUuid selected = selection_->id();
    const ConversationSummary *c = selected.isNull() ? nullptr : chats_->summary(selected);
    // An empty conversation is taken over; its file, without messages, is tiny.
    if (c && c->messageCount == 0) {
        chats_->mutate(selected, [&](Conversation &conv) { conv.model = model; });
        chats_->commit(selected);
    } else {
        chats_->newConversation(model);
    }
    setTab(AppTab::chat);
    emit chatOpened();
}
