#include "app/AppState.h"

#include "client/Friendly.h"
#include "conversations/Markdown.h"
#include "core/Prefs.h"

#include <QPointer>
#include <qcoro/qcorotimer.h>

#include <unistd.h>

AppState &AppState::shared() {
    // Lives until the process ends: the engine child must never be waited for at exit.
    static AppState *instance = new AppState;
    return *instance;
}

AppState::AppState(Timing timing, bool startLaunchTask, QObject *parent)
    : QObject(parent)
    , timing_(timing) {
    engine_ = new EngineManager(this);
    queue_ = new DownloadQueue(this);
    chats_ = new ChatStore(this, ChatStore::LoadStart::whenAsked);
    connect(chats_, &ChatStore::saveFailed, this, [this](const QString &reason) {
        setBanner(QStringLiteral("Could not save the conversation: ") + reason);
    });
    lists_ = new ModelLists(*engine_, this);
    generation_ = new ChatGeneration(
        *chats_, *engine_, *lists_, [this](const QString &model) { return settingsFor(model); },
        this);
    memory_ = physicalMemory();
    // A damaged stored map is ignored as a whole; it is replaced at the next change.
    if (Prefs::shared().isStored(Prefs::Key::modelSettings)) {
        if (auto map = ModelSettingsCodec::decode(Prefs::shared().modelSettings()))
            setModelSettings(std::move(*map));
    }
    connect(lists_, &ModelLists::installedChanged, this, &AppState::installedChanged);
    connect(lists_, &ModelLists::loadedChanged, this, &AppState::loadedChanged);
    connect(lists_, &ModelLists::capabilitiesChanged, this, &AppState::capabilitiesChanged);
    connect(lists_, &ModelLists::failed, this, [this](const QString &s) { setBanner(s); });
    connect(generation_, &ChatGeneration::generatingIDChanged, this,
            &AppState::generatingIDChanged);
    connect(generation_, &ChatGeneration::failed, this, &AppState::showFailure);
    // Wherever it happens (a reply, a download, or nothing at all), an engine that dies is
    // told once, with the way to bring it back.
    connect(engine_, &EngineManager::stoppedUnexpectedly, this,
            [this] { showFailure(Friendly::engineStopped()); });
    connect(engine_, &EngineManager::stateChanged, this, &AppState::engineStateChanged);
    queue_->setEngine(engine_);
    queue_->onInstalledChanged = [self = QPointer<AppState>(this)] {
        if (self)
            self->refresh();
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

quint64 AppState::physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<quint64>(pages) * static_cast<quint64>(pageSize);
}

QCoro::Task<> AppState::launchTask() {
    QPointer<AppState> self(this);
    if (engine_->enginePath() && Prefs::shared().serverWanted()) {
        co_await engine_->start();
        if (!self)
            co_return;
    }
    for (;;) {
        co_await refresh();
        if (!self)
            co_return;
        co_await QCoro::sleepFor(timing_.pollInterval);
        if (!self)
            co_return;
    }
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
        co_await refresh();
}

void AppState::setMemory(quint64 bytes) {
    if (memory_ == bytes)
        return;
    memory_ = bytes;
    emit memoryChanged();
}

void AppState::prepareQuit() {
    generation_->endForQuit();
    chats_->waitForPendingWrites(2000);
}

void AppState::setTab(AppTab t) {
    if (tab_ == t)
        return;
    tab_ = t;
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
    if (bannerAction_ == BannerAction::startServer &&
        engine_->state().kind == EngineManager::State::Kind::running)
        setBanner(std::nullopt);
}

// ---- per-model settings ----------------------------------------------------------------

void AppState::setModelSettings(ModelSettingsMap map) {
    // Stored on every assignment; an encoding failure keeps the change for this run only.
    if (const auto bytes = ModelSettingsCodec::encode(map))
        Prefs::shared().setModelSettings(*bytes);
    if (modelSettings_ == map)
        return;
    modelSettings_ = std::move(map);
    emit modelSettingsChanged();
}

void AppState::setSettings(const ModelSettings &settings, const QString &model) {
    ModelSettingsMap map = modelSettings_;
    map.insert(model, settings);
    setModelSettings(std::move(map));
}

ModelSettings AppState::settingsFor(const QString &model) const {
    return modelSettings_.value(model, ModelSettings{});
}

// ---- conversations -----------------------------------------------------------------------

QString AppState::defaultModel() const {
    const QList<Conversation> &list = chats_->conversations();
    if (!list.isEmpty() && isInstalled(list.first().model))
        return list.first().model;
    const QList<InstalledModel> models = installed();
    if (!models.isEmpty())
        return models.first().name;
    return {};
}

void AppState::newChat() {
    if (installed().isEmpty()) {
        setBanner(QStringLiteral("Download a model first, then you can chat with it."));
        setTab(AppTab::models);
        return;
    }
    chats_->newConversation(defaultModel());
    setTab(AppTab::chat);
}

void AppState::openChat(const QString &model) {
    const QUuid selected = chats_->selectedID();
    const Conversation *c = selected.isNull() ? nullptr : chats_->find(selected);
    if (c && c->messages.isEmpty()) {
        chats_->mutate(selected, [&](Conversation &conv) { conv.model = model; });
        chats_->commit(selected);
    } else {
        chats_->newConversation(model);
    }
    setTab(AppTab::chat);
}

QString AppState::exportFileName(const QString &title) {
    return Markdown::suggestedFileName(title);
}

bool AppState::exportMarkdown(const QUuid &id, const QString &path) {
    const auto c = chats_->conversation(id);
    if (!c)
        return false;
    return generation_->exportMarkdown(*c, path);
}

bool AppState::exportMarkdown(const Conversation &conversation, const QString &path) {
    return generation_->exportMarkdown(conversation, path);
}
