#include "app/AppState.h"

#include "client/Friendly.h"
#include "client/OllamaClient.h"
#include "core/Prefs.h"
#include "library/ModelCatalog.h"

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
    chats_ = new ChatStore(this);
    memory_ = physicalMemory();
    Prefs::registerDefault(QStringLiteral("serverWanted"), true);
    // A damaged stored map is ignored as a whole; it is replaced at the next change.
    if (Prefs::contains(QStringLiteral("modelSettings"))) {
        if (auto map = ModelSettingsCodec::decode(
                Prefs::value(QStringLiteral("modelSettings")).toByteArray()))
            setModelSettings(std::move(*map));
    }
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
    if (engine_->enginePath() && Prefs::boolValue(QStringLiteral("serverWanted"), true)) {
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

QCoro::Task<> AppState::refresh() {
    QPointer<AppState> self(this);
    if (engine_->state().kind != EngineManager::State::Kind::running) {
        setLoaded({});
        co_return;
    }
    const OllamaClient client(engine_->port());
    auto tags = co_await client.tags();
    if (!self)
        co_return;
    if (tags)
        setInstalled(std::move(*tags));
    auto ps = co_await client.ps();
    if (!self)
        co_return;
    if (ps)
        setLoaded(std::move(*ps));
}

void AppState::setServer(bool on) {
    Prefs::setValue(QStringLiteral("serverWanted"), on);
    if (on) {
        startThenRefresh();
    } else {
        engine_->stop();
        setLoaded({});
    }
}

QCoro::Task<> AppState::startThenRefresh() {
    QPointer<AppState> self(this);
    co_await engine_->start();
    if (self)
        co_await refresh();
}

void AppState::unload(const QString &name) {
    unloadTask(name);
}
void AppState::deleteModel(const QString &name) {
    deleteTask(name);
}

QCoro::Task<> AppState::unloadTask(QString name) {
    QPointer<AppState> self(this);
    auto result = co_await OllamaClient(engine_->port()).unload(name);
    if (!self)
        co_return;
    if (!result)
        setBanner(Friendly::message(result.error()));
    co_await refresh();
}

QCoro::Task<> AppState::deleteTask(QString name) {
    QPointer<AppState> self(this);
    auto result = co_await OllamaClient(engine_->port()).deleteModel(name);
    if (!self)
        co_return;
    if (!result)
        setBanner(Friendly::message(result.error()));
    co_await refresh();
}

QCoro::Task<> AppState::loadCapabilities(QString model) {
    if (model.isEmpty() || capabilities_.contains(model))
        co_return;
    if (engine_->state().kind != EngineManager::State::Kind::running)
        co_return;
    QPointer<AppState> self(this);
    auto details = co_await OllamaClient(engine_->port()).show(model);
    if (!self || !details)
        co_return;
    capabilities_.insert(model, details->capabilities);
    emit capabilitiesChanged();
}

bool AppState::isInstalled(const QString &name) const {
    const QString n = ModelCatalog::normalized(name);
    return std::any_of(installed_.cbegin(), installed_.cend(), [&](const InstalledModel &m) {
        return ModelCatalog::normalized(m.name) == n;
    });
}

bool AppState::isLoaded(const QString &name) const {
    const QString n = ModelCatalog::normalized(name);
    return std::any_of(loaded_.cbegin(), loaded_.cend(),
                       [&](const LoadedModel &m) { return ModelCatalog::normalized(m.name) == n; });
}

void AppState::setTab(AppTab t) {
    if (tab_ == t)
        return;
    tab_ = t;
    emit tabChanged();
}

void AppState::setBanner(std::optional<QString> text) {
    if (banner_ == text)
        return;
    banner_ = std::move(text);
    emit bannerChanged();
}

void AppState::setInstalled(QList<InstalledModel> list) {
    if (installed_ == list)
        return;
    installed_ = std::move(list);
    emit installedChanged();
}

void AppState::setLoaded(QList<LoadedModel> list) {
    if (loaded_ == list)
        return;
    loaded_ = std::move(list);
    emit loadedChanged();
}
