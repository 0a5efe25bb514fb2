#include "library/DownloadQueue.h"

#include "client/Friendly.h"
#include "client/OllamaClient.h"
#include "core/AppPaths.h"
#include "core/Fmt.h"
#include "core/SpeedMeter.h"
#include "engine/EngineManager.h"
#include "library/ModelCatalog.h"

#include <QHash>

#include <algorithm>

using Phase = DownloadItem::Phase;
using EngineKind = EngineManager::State::Kind;

namespace {
constexpr qint64 kSpareBytes = 2000000000; // room the engine needs beside the model itself

bool hasInnerWhiteSpace(const QString &name) {
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isSpace(); });
}

// The engine's answer to a pull of a name its library does not have.
bool namesNoModel(const Error &error) {
    const auto *e = std::get_if<OllamaError>(&error);
    if (!e || e->kind != OllamaError::Kind::api)
        return false;
    const QString s = e->message.toLower();
    return s.contains(QLatin1String("file does not exist")) ||
           (s.contains(QLatin1String("not found")) && s.contains(QLatin1String("model")));
}
} // namespace

DownloadQueue::DownloadQueue(QObject *parent)
    : QObject(parent) {}

DownloadQueue::~DownloadQueue() {
    // The running task resumes later from the event loop, sees the flag and the cleared
    // pointer, and touches nothing.
    dying_ = true;
    if (currentTask_)
        currentTask_->cancel();
}

// Out of line: the header only declares EngineManager.
EngineManager *DownloadQueue::engine() const {
    return engine_;
}

void DownloadQueue::setEngine(EngineManager *engine) {
    engine_ = engine;
}

void DownloadQueue::setItems(QList<DownloadItem> list) {
    if (items_ == list)
        return;
    items_ = std::move(list);
    emit itemsChanged();
}

std::optional<DownloadItem> DownloadQueue::item(const QString &name) const {
    const qsizetype i = indexOf(ModelCatalog::normalized(name));
    if (i < 0)
        return std::nullopt;
    return items_[i];
}

qsizetype DownloadQueue::indexOf(const QString &id) const {
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (items_[i].id == id)
            return i;
    }
    return -1;
}

void DownloadQueue::removeAll(const QString &id) {
    if (indexOf(id) < 0)
        return;
    items_.removeIf([&](const DownloadItem &d) { return d.id == id; });
    emit itemsChanged();
}

void DownloadQueue::message(const QString &text) {
    if (onMessage)
        onMessage(text);
}

QString DownloadQueue::freeSpaceUnknownText() {
    return tr("The server's free space is not known.");
}

QString DownloadQueue::serverManagesModelsText() {
    return tr("This server manages its own models.");
}

bool DownloadQueue::engineElsewhere() const {
    return engine_ && engine_->isRemote();
}

bool DownloadQueue::engineManagesModels() const {
    return engineElsewhere() && engine_->endpoint().api() == EngineEndpoint::Api::openAI;
}

void DownloadQueue::enqueue(const QString &name, std::optional<qint64> knownSize) {
    const QString trimmed = name.trimmed();
    // Any white space inside, not only the space itself: the engine accepts none.
    if (trimmed.isEmpty() || hasInnerWhiteSpace(trimmed)) {
        message(tr("Please type a model name without spaces, for example gemma3:4b."));
        return;
    }
    if (engineManagesModels()) {
        message(serverManagesModelsText());
        return;
    }
    const QString key = ModelCatalog::normalized(trimmed);

    if (const qsizetype i = indexOf(key); i >= 0) {
        const Phase::Kind kind = items_[i].phase.kind;
        if (kind == Phase::Kind::queued || kind == Phase::Kind::running)
            return;     // already in hand
        removeAll(key); // Resume: the paused or failed item makes way for a new one
    }

    // Our models folder says nothing about the disk of a server elsewhere.
    const bool elsewhere = engineElsewhere();
    if (!elsewhere) {
        const QString models = AppPaths::modelsDir();
        AppPaths::ensure(models);
        const qint64 needed = knownSize.value_or(0) + kSpareBytes;
        const std::optional<qint64> free = AppPaths::freeBytes(models);
        if (free && *free < needed) {
            message(
                tr("Not enough free disk space: this needs about %1 (the model plus 2 GB spare) "
                   "and only %2 is free.")
                    .arg(Fmt::bytes(needed), Fmt::bytes(*free)));
            return;
        }
    }

    DownloadItem item;
    item.id = key;
    item.pullName = trimmed;
    item.knownSize = knownSize;
    item.freeSpaceUnknown = elsewhere;
    item.phase = Phase::queued();
    items_.append(std::move(item));
    emit itemsChanged();
    pump();
}

void DownloadQueue::cancel(const QString &name) {
    const QString key = ModelCatalog::normalized(name);
    const qsizetype i = indexOf(key);
    if (i < 0)
        return;
    if (items_[i].phase.kind == Phase::Kind::running) {
        // The download ends through run() as paused; the item stays.
        if (currentTask_)
            currentTask_->cancel();
        return;
    }
    removeAll(key);
}

void DownloadQueue::dismiss(const QString &name) {
    const QString key = ModelCatalog::normalized(name);
    const qsizetype i = indexOf(key);
    if (i < 0)
        return;
    const Phase::Kind kind = items_[i].phase.kind;
    if (kind == Phase::Kind::failed || kind == Phase::Kind::cancelled)
        removeAll(key);
}

void DownloadQueue::discard(const QString &name) {
    const QString key = ModelCatalog::normalized(name);
    const qsizetype i = indexOf(key);
    if (i < 0)
        return;
    if (items_[i].phase.kind == Phase::Kind::running) {
        discarding_.insert(key);
        if (currentTask_)
            currentTask_->cancel();
        return;
    }
    removeAll(key);
}

void DownloadQueue::pump() {
    if (currentID_ || dying_)
        return;
    const auto it = std::find_if(items_.begin(), items_.end(), [](const DownloadItem &d) {
        return d.phase.kind == Phase::Kind::queued;
    });
    if (it == items_.end())
        return;
    const QString id = it->id;
    const QString name = it->pullName;
    currentID_ = id;
    it->phase = Phase::running();
    it->status = QStringLiteral("Starting…");
    // Lined up before the engine moved: the disk that takes it is the one it runs on now.
    it->freeSpaceUnknown = engineElsewhere();
    emit itemChanged(id);
    const CancelToken token;
    currentTask_ = token;
    run(id, name, token);
}

QCoro::Task<> DownloadQueue::run(QString id, QString name, CancelToken cancel) {
    QPointer<DownloadQueue> self(this);
    const auto gone = [&] { return !self || self->dying_; };

    QPointer<EngineManager> engine = engine_;
    if (!engine) {
        finish(id, Phase::failed(tr("The engine is not available.")));
        co_return;
    }
    if (engine->state().kind != EngineKind::running) {
        // Also waits for a start begun elsewhere (the launch task, the server switch).
        co_await engine->waitUntilRunning(std::nullopt, cancel);
        if (gone())
            co_return;
        if (cancel.isCancelled()) {
            finish(id, Phase::cancelled());
            co_return;
        }
        if (!engine) {
            finish(id, Phase::failed(tr("The engine is not available.")));
            co_return;
        }
        if (engine->state().kind != EngineKind::running) {
            finish(id, Phase::failed(engine->unavailableText()));
            co_return;
        }
    }
    // Lined up for an engine that pulls; the server now in its place takes no download.
    if (engineManagesModels()) {
        finish(id, Phase::failed(serverManagesModelsText()));
        co_return;
    }

    struct Layer {
        qint64 total = 0;
        qint64 done = 0;
    };
    QHash<QString, Layer> layers; // by digest; a later line replaces a layer's numbers
    qint64 sumTotal = 0;
    qint64 sumDone = 0;
    // The speed counts only bytes that arrived during this pull. A layer's first line says
    // what was already there (all of it, or the part a paused pull left), so it sets the
    // layer's starting point; the meter starts with the first layer line, not before the
    // engine had even answered.
    qint64 arrived = 0;
    std::optional<SpeedMeter> meter;
    bool success = false;
    std::optional<Error> failure;

    const OllamaClient client(engine->endpoint());
    QCORO_FOREACH(const Result<PullProgress> &record, client.pull(name, cancel)) {
        if (gone())
            co_return;
        if (!record) {
            failure = record.error();
            break;
        }
        const PullProgress &p = *record;
        if (p.digest && p.total > 0) {
            const bool known = layers.contains(*p.digest);
            Layer &layer = layers[*p.digest];
            sumTotal += p.total - layer.total;
            sumDone += p.completed - layer.done;
            if (known)
                arrived += p.completed - layer.done;
            layer = {p.total, p.completed};
            if (!meter)
                meter.emplace();
        }
        if (meter)
            meter->update(arrived);
        if (const qsizetype i = indexOf(id); i >= 0) {
            DownloadItem &item = items_[i];
            item.status = p.status;
            item.total = sumTotal;
            item.completed = sumDone;
            item.speed = meter ? meter->speed() : 0;
            emit itemChanged(id);
        }
        if (p.status == QLatin1String("success"))
            success = true;
    }
    if (gone())
        co_return;

    if (failure) {
        if (cancel.isCancelled() || isCancellation(*failure))
            finish(id, Phase::cancelled());
        else
            // The engine is on this computer; the registry's failures come as its own words.
            finish(
                id,
                Phase::failed(engine ? engine->failureText(*failure) : Friendly::message(*failure)),
                namesNoModel(*failure));
        co_return;
    }
    if (cancel.isCancelled()) {
        finish(id, Phase::cancelled());
    } else if (success) {
        discarding_.remove(id);
        removeAll(id);
        if (onInstalledChanged)
            onInstalledChanged();
        if (gone())
            co_return;
        currentID_.reset();
        currentTask_.reset();
        pump();
    } else {
        finish(id, Phase::failed(tr(
                       "The download stopped early. Press Resume to continue where it left off.")));
    }
}

void DownloadQueue::finish(const QString &id, std::optional<Phase> phase, bool nameUnknown) {
    if (discarding_.remove(id)) {
        removeAll(id);
    } else if (phase) {
        if (const qsizetype i = indexOf(id); i >= 0) {
            items_[i].phase = std::move(*phase);
            items_[i].nameUnknown = nameUnknown;
            items_[i].speed = 0;
            emit itemChanged(id);
        }
    }
    currentID_.reset();
    currentTask_.reset();
    pump();
}
