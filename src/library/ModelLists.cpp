#include "library/ModelLists.h"

#include "client/Friendly.h"
#include "client/OllamaClient.h"
#include "client/OpenAIClient.h"
#include "engine/EngineManager.h"
#include "library/ModelCatalog.h"

#include <QPointer>

#include <algorithm>

namespace {

bool isRunning(const EngineManager &engine) {
    return engine.state().kind == EngineManager::State::Kind::running;
}

// The engine did not answer at all (as opposed to answering with an error).
bool noAnswer(const Error &error) {
    return std::holds_alternative<TransportError>(error) && !isCancellation(error);
}

template<typename List> bool containsName(const List &list, const QString &name) {
    const QString n = ModelCatalog::normalized(name);
    return std::any_of(list.cbegin(), list.cend(),
                       [&](const auto &m) { return ModelCatalog::normalized(m.name) == n; });
}

} // namespace

ModelLists::ModelLists(EngineManager &engine, QObject *parent)
    : QObject(parent)
    , engine_(engine) {}

bool ModelLists::isInstalled(const QString &name) const {
    return containsName(installed_, name);
}

bool ModelLists::isLoaded(const QString &name) const {
    return containsName(loaded_, name);
}

QCoro::Task<> ModelLists::refresh() {
    QPointer<ModelLists> self(this);
    const quint64 serial = ++serial_;
    if (engine_.isRemote()) {
        co_await refreshFromServer(serial);
        co_return;
    }
    if (!isRunning(engine_)) {
        missedPolls_ = 0;
        setLoaded({});
        co_return;
    }
    const OllamaClient client(engine_.endpoint());
    auto tags = co_await client.tags();
    if (!self || serial != serial_)
        co_return;
    if (!tags && noAnswer(tags.error()) && engine_.isAdopted()) {
        // A server we did not start may go away without telling us.
        if (++missedPolls_ >= 2) {
            missedPolls_ = 0;
            engine_.adoptedServerGone();
            setLoaded({});
        }
        co_return;
    }
    missedPolls_ = 0;
    if (tags)
        setInstalled(std::move(*tags));
    auto ps = co_await client.ps();
    if (!self || serial != serial_ || !isRunning(engine_))
        co_return;
    if (ps)
        setLoaded(std::move(*ps));
}

QCoro::Task<> ModelLists::refreshFromServer(quint64 serial) {
    QPointer<ModelLists> self(this);
    using Kind = EngineManager::State::Kind;
    // A connection being made answers for itself; a failed one is asked again, so a server
    // that comes back is seen at the next poll.
    if (engine_.state().kind == Kind::starting)
        co_return;
    const EngineEndpoint endpoint = engine_.endpoint();
    if (endpoint.api() == EngineEndpoint::Api::openAI) {
        // Such a server lists what it serves; nothing is loaded or unloaded by us.
        auto models = co_await OpenAIClient(endpoint).models();
        if (!self || serial != serial_ || engine_.endpoint() != endpoint)
            co_return;
        if (!models) {
            if (!isCancellation(models.error()))
                engine_.serverUnreachable(engine_.failureText(models.error()));
            co_return;
        }
        engine_.serverAnswered();
        setInstalled(std::move(*models));
        co_return;
    }
    const OllamaClient client(endpoint);
    auto tags = co_await client.tags();
    if (!self || serial != serial_ || engine_.endpoint() != endpoint)
        co_return;
    if (!tags) {
        if (!isCancellation(tags.error())) {
            engine_.serverUnreachable(engine_.failureText(tags.error()));
            setLoaded({});
        }
        co_return;
    }
    engine_.serverAnswered();
    setInstalled(std::move(*tags));
    auto ps = co_await client.ps();
    if (!self || serial != serial_ || engine_.endpoint() != endpoint)
        co_return;
    if (ps)
        setLoaded(std::move(*ps));
}

void ModelLists::forgetServer() {
    ++serial_;
    missedPolls_ = 0;
    capabilities_.clear();
    emit capabilitiesChanged();
    setLoaded({});
    setInstalled({}, false);
}

void ModelLists::clearLoaded() {
    ++serial_;
    missedPolls_ = 0;
    setLoaded({});
}

QCoro::Task<> ModelLists::unload(QString name) {
    return askThenRefresh(&OllamaClient::unload, std::move(name));
}

QCoro::Task<> ModelLists::deleteModel(QString name) {
    return askThenRefresh(&OllamaClient::deleteModel, std::move(name));
}

QCoro::Task<> ModelLists::askThenRefresh(Request ask, QString name) {
    QPointer<ModelLists> self(this);
    // The client lives in this frame for as long as its request runs.
    const OllamaClient client(engine_.endpoint());
    const Result<void> result = co_await (client.*ask)(name);
    if (!self)
        co_return;
    // A server elsewhere is named in the sentence; the plain words speak of our own engine.
    if (!result)
        emit failed(engine_.isRemote() ? engine_.failureText(result.error())
                                       : Friendly::message(result.error()));
    co_await refresh();
}

QCoro::Task<> ModelLists::loadCapabilities(QString model) {
    if (model.isEmpty() || capabilities_.contains(model) || !isRunning(engine_))
        co_return;
    QPointer<ModelLists> self(this);
    auto details = co_await ModelLists::details(engine_.endpoint(), model);
    if (!self || !details || capabilities_.contains(model))
        co_return;
    capabilities_.insert(model, details->capabilities);
    emit capabilitiesChanged();
}

QCoro::Task<Result<ModelDetails>> ModelLists::details(EngineEndpoint endpoint, QString model) {
    // The client lives in this frame for as long as its request runs.
    const OllamaClient client(std::move(endpoint));
    co_return co_await client.show(std::move(model));
}

void ModelLists::setInstalled(QList<InstalledModel> list, bool known) {
    if (installed_ == list && installedKnown_ == known)
        return;
    installed_ = std::move(list);
    installedKnown_ = known;
    emit installedChanged();
}

void ModelLists::setLoaded(QList<LoadedModel> list) {
    if (loaded_ == list)
        return;
    loaded_ = std::move(list);
    emit loadedChanged();
}
