/*
 * Merges several sources into one list of row states and reports only the differences. The setters
 * ignore an equal value; otherwise they store the new one, renew any lookup derived from it and
 * end in sync(), which rebuilds the wanted order and edits rows_ in place. A step of a single
 * download takes the shorter way through itemChanged(). Both ways compare old and new state in
 * setRow(), so an unchanged row stays silent. Names are matched by their normalised key
 * throughout, while the row keeps the form it was given.
 */
#include "library/ModelRows.h"

#include "client/EngineEndpoint.h"
#include "core/Fmt.h"
#include "engine/EngineManager.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using Kind = DownloadItem::Phase::Kind;

// setRow() drops a state for which this returns nothing, so a field added to ModelRowState without
// its own flag here would never reach a row when it alone changes.
ModelRowState::Changes ModelRowState::changes(const ModelRowState &before,
                                              const ModelRowState &after) {
    Changes out;
    out.setFlag(nameChanged, before.name != after.name);
    out.setFlag(catalogChanged, before.catalog != after.catalog);
    out.setFlag(bestChanged, before.isBest != after.isBest);
    out.setFlag(fitChanged, before.fit != after.fit);
    out.setFlag(installedSizeChanged, before.installedSize != after.installedSize);
    out.setFlag(loadedChanged, before.loaded != after.loaded);
    out.setFlag(itemChanged, before.item != after.item);
    out.setFlag(canDownloadChanged, before.canDownload != after.canDownload);
    out.setFlag(canManageChanged, before.canManage != after.canManage);
    return out;
}

ModelRows::Place ModelRows::placeOf(const EngineEndpoint &endpoint) {
    if (!endpoint.isRemote())
        return Place::thisComputer;
    // A server on this computer too: its memory is shared with other programs and its
    // models are not in our folder, so it is rated like any other.
    return endpoint.api() == EngineEndpoint::Api::openAI ? Place::openAIServer
                                                         : Place::ollamaServer;
}

ModelRows::ModelRows(DownloadQueue &queue, QObject *parent)
    : QObject(parent)
    , queue_(&queue) {
    // Filled without signals, since nobody can be connected yet. catalogRows_ has to be set before
    // sync(), which takes the rows from that index on for other models and would remove these.
    for (const CatalogModel &m : ModelCatalog::models())
        rows_.append(stateFor(m.name, &m));
    catalogRows_ = int(rows_.size());
    sync();
    connect(&queue, &DownloadQueue::itemsChanged, this, &ModelRows::sync);
    connect(&queue, &DownloadQueue::itemChanged, this, &ModelRows::itemChanged);
}

int ModelRows::indexOf(const QString &name) const {
    const QString key = ModelCatalog::normalized(name);
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (ModelCatalog::normalized(rows_[i].name) == key)
            return int(i);
    }
    return -1;
}

void ModelRows::setInstalled(QList<InstalledModel> list) {
    if (installed_ == list)
        return;
    installed_ = std::move(list);
    // Must be renewed before sync(): both the order of the other rows and each row's installed
    // size are read from this index, not from the list.
    index_ = indexInstalled(installed_);
    sync();
}

ModelRows::InstalledIndex ModelRows::indexInstalled(const QList<InstalledModel> &installed) {
    InstalledIndex index;
    index.sizes.reserve(installed.size());
    for (const InstalledModel &m : installed) {
        QString key = ModelCatalog::normalized(m.name);
        // The first of several equal names wins, both for the size and for the form shown.
        if (index.sizes.contains(key))
            continue;
        if (!ModelCatalog::findNormalized(key))
            index.extras.append(m.name);
        // The key is moved away here, so the catalogue lookup has to come before.
        index.sizes.insert(std::move(key), m.size);
    }
    return index;
}

// Only queue names need `taken`, because the extras' own keys are all in index.sizes. With none of
// them in the catalogue, installed "a" and queued "A:latest", "b", "B" give "a", "b".
QStringList ModelRows::withQueued(const InstalledIndex &index, const QStringList &queued) {
    QStringList out = index.extras;
    QSet<QString> taken;
    for (const QString &name : queued) {
        const QString key = ModelCatalog::normalized(name);
        if (ModelCatalog::findNormalized(key) || index.sizes.contains(key) || taken.contains(key))
            continue;
        taken.insert(key);
        out.append(name);
    }
    return out;
}

void ModelRows::setLoaded(QList<LoadedModel> list) {
    if (loaded_ == list)
        return;
    loaded_ = std::move(list);
    loadedKeys_.clear();
    for (const LoadedModel &m : std::as_const(loaded_))
        loadedKeys_.insert(ModelCatalog::normalized(m.name));
    sync();
}

// Changes the rating and the best pick of catalogue rows on this computer; elsewhere sync() finds
// nothing to report.
void ModelRows::setMemory(quint64 bytes) {
    if (memory_ == bytes)
        return;
    memory_ = bytes;
    sync();
}

void ModelRows::setPlace(Place place) {
    if (place_ == place)
        return;
    place_ = place;
    sync();
}

QStringList ModelRows::distinct(const QStringList &names) {
    QStringList out;
    QSet<QString> taken;
    for (const QString &name : names) {
        const QString key = ModelCatalog::normalized(name);
        if (taken.contains(key))
            continue;
        taken.insert(key);
        out.append(name);
    }
    return out;
}

QStringList ModelRows::extraNames(const QStringList &installed, const QStringList &queued) {
    QList<InstalledModel> models;
    models.reserve(installed.size());
    for (const QString &name : installed)
        models.append(InstalledModel{.name = name});
    // The models carry a name only; their zero sizes enter the index but do not affect the names
    // returned.
    return withQueued(indexInstalled(models), queued);
}

std::optional<double> ModelRows::fraction(const DownloadItem &item) {
    if (item.total < 1)
        return std::nullopt;
    // Converted before dividing, as whole numbers would give 0 until the end. A completed count
    // above the total is held at 1.
    return std::min(double(item.completed) / double(item.total), 1.0);
}

QString ModelRows::detailLine(const DownloadItem &item) {
    // Rounded down so that 999 of 1000 bytes reads 99%, not a finished 100%. An unknown total
    // counts as 0%.
    const int percent = int(std::floor(fraction(item).value_or(0) * 100));
    QString text =
        tr("%1% · %2 of %3")
            .arg(QString::number(percent), Fmt::bytes(item.completed), Fmt::bytes(item.total));
    if (item.speed > 0)
        text += QStringLiteral(" · ") + Fmt::speed(item.speed);
    // With 50 of 150 bytes done at 10 bytes a second, eta() is given 10 seconds.
    if (item.speed > 1 && item.completed < item.total)
        text += QStringLiteral(" · ") + Fmt::eta(double(item.total - item.completed) / item.speed);
    return text;
}

QString ModelRows::pausedLine(const DownloadItem &item) {
    // A pause before the first byte gets the plain words too, even when the total is known.
    if (item.total < 1 || item.completed < 1)
        return tr("Download paused");
    const int percent = int(std::floor(fraction(item).value_or(0) * 100));
    return tr("Paused at %1% · %2 of %3")
        .arg(QString::number(percent), Fmt::bytes(item.completed), Fmt::bytes(item.total));
}

QString ModelRows::phaseText(const QString &status) {
    const QString s = status.trimmed().toLower();
    // Our own text before the engine's first line, and the engine's first step.
    if (s == QStringLiteral("starting…") || s == QLatin1String("pulling manifest"))
        return tr("Starting…");
    // "pulling manifest" also begins with "pulling ", so the exact test above must stay first.
    if (s.startsWith(QLatin1String("pulling ")) || s.startsWith(QLatin1String("downloading")))
        return tr("Downloading…");
    if (s.startsWith(QLatin1String("verifying")))
        return tr("Verifying…");
    if (s.startsWith(QLatin1String("writing")))
        return tr("Writing…");
    if (s.startsWith(QLatin1String("removing")) || s == QLatin1String("success"))
        return tr("Finishing…");
    return {};
}

bool ModelRows::onlyRemovable(const DownloadItem &item) {
    return item.phase.kind == DownloadItem::Phase::Kind::failed && item.nameUnknown &&
           !ModelCatalog::find(item.pullName);
}

// Builds the whole state afresh from the current members, so no field survives from the old row. A
// null `catalog` marks another model, which gets no rating.
ModelRowState ModelRows::stateFor(const QString &name, const CatalogModel *catalog) const {
    ModelRowState s;
    s.name = name;
    const QString key = ModelCatalog::normalized(name);
    const bool ownModels = place_ != Place::openAIServer;
    s.canDownload = ownModels;
    s.canManage = ownModels;
    if (catalog) {
        s.catalog = *catalog;
        // Our memory rates only what runs on this computer.
        if (place_ == Place::thisComputer) {
            s.fit = ModelCatalog::fit(catalog->sizeBytes, memory_);
            s.isBest = catalog->name == ModelCatalog::bestPick(memory_).name;
        }
    }
    if (const auto it = index_.sizes.constFind(key); it != index_.sizes.cend())
        s.installedSize = *it;
    s.loaded = loadedKeys_.contains(key);
    // The queue's downloads are for an engine that pulls; they show again once there is one.
    if (queue_ && ownModels)
        s.item = queue_->item(name);
    return s;
}

// Compares before storing, and stores before the signal, so a listener reading row(i) gets the new
// state.
void ModelRows::setRow(int i, ModelRowState state) {
    const ModelRowState::Changes changes = ModelRowState::changes(rows_[i], state);
    if (!changes)
        return;
    rows_[i] = std::move(state);
    emit rowChanged(i, changes);
}

// Each signal's index is valid for the list as it stands at that moment, so a listener has to
// apply them one by one in the order sent.
void ModelRows::sync() {
    const auto &catalog = ModelCatalog::models();
    const bool withCatalog = place_ != Place::openAIServer;

    QStringList queuedNames;
    if (queue_ && withCatalog) {
        for (const DownloadItem &d : queue_->items())
            queuedNames.append(d.pullName);
    }
    // A server that manages its own models shows its whole list, catalogue names included.
    QStringList extras;
    if (withCatalog) {
        extras = withQueued(index_, queuedNames);
    } else {
        QStringList installedNames;
        for (const InstalledModel &m : std::as_const(installed_))
            installedNames.append(m.name);
        extras = distinct(installedNames);
    }
    // 5003 other models give 5000 rows and 3 hidden. The cut falls at the end, where withQueued()
    // puts the queue's names.
    const int hidden = int(std::max<qsizetype>(0, extras.size() - maxOtherRows));
    if (hidden > 0)
        extras.resize(maxOtherRows);

    // Rows that stay keep their place in the list (and their widgets on the screen): drop
    // the gone ones first, so a catalogue row that comes back never meets its name twice.
    QSet<QString> keep;
    // Taken after the cut, so a row pushed beyond the bound is removed as well.
    for (const QString &e : extras)
        keep.insert(ModelCatalog::normalized(e));
    const auto keyAt = [&](int i) { return ModelCatalog::normalized(rows_[i].name); };
    // Runs backwards so that a removal does not shift the rows still to be checked.
    for (int i = int(rows_.size()) - 1; i >= catalogRows_; --i) {
        if (keep.contains(keyAt(i)))
            continue;
        rows_.removeAt(i);
        emit rowRemoved(i);
    }

    if (!withCatalog) {
        // Removed from the last to the first, with the count lowered before each signal; the other
        // rows then begin at index 0.
        while (catalogRows_ > 0) {
            --catalogRows_;
            rows_.removeAt(catalogRows_);
            emit rowRemoved(catalogRows_);
        }
    } else if (catalogRows_ == 0) {
        for (int i = 0; i < catalogCount(); ++i) {
            rows_.insert(i, stateFor(catalog[i].name, &catalog[i]));
            ++catalogRows_;
            emit rowInserted(i);
        }
    } else {
        // Catalogue rows never change order among themselves, so row i is compared with entry i
        // directly.
        for (int i = 0; i < catalogRows_; ++i)
            setRow(i, stateFor(catalog[i].name, &catalog[i]));
    }

    // Then walk the new order, moving or inserting only what differs.
    const int n = catalogRows_;
    // Rows before `at` are final at each step. With no catalogue rows, A B C and the wanted order
    // C A D B: C moves to 0 giving C A B, A matches, D is inserted at 2, B matches. Nothing is
    // left over, since rows outside `keep` are gone and the wanted keys are distinct.
    for (int k = 0; k < extras.size(); ++k) {
        const int at = n + k;
        const QString key = ModelCatalog::normalized(extras[k]);
        ModelRowState state = stateFor(extras[k], nullptr);
        // Equal keys can still differ in form, "a" against "a:latest"; setRow() then reports the
        // name as changed.
        if (at < rows_.size() && keyAt(at) == key) {
            setRow(at, std::move(state));
            continue;
        }
        int from = -1;
        for (int j = at + 1; j < rows_.size(); ++j) {
            if (keyAt(j) == key) {
                from = j;
                break;
            }
        }
        if (from >= 0) {
            rows_.move(from, at);
            // The move is announced before the content, so the index in rowChanged already means
            // the new position.
            emit rowMoved(from, at);
            setRow(at, std::move(state));
        } else {
            rows_.insert(at, std::move(state));
            emit rowInserted(at);
        }
    }
    setHidden(hidden);
}

void ModelRows::setHidden(int hidden) {
    if (hidden_ == hidden)
        return;
    hidden_ = hidden;
    emit hiddenCountChanged();
}

void ModelRows::itemChanged(const QString &id) {
    // The queue pointer becomes null when the queue is destroyed, and rows of an OpenAI-compatible
    // server carry no downloads.
    if (!queue_ || place_ == Place::openAIServer)
        return;
    // A name beyond maxOtherRows has no row, and its progress is ignored.
    const int i = indexOf(id);
    if (i < 0)
        return;
    // Copies the row and replaces only the download, which spares a full sync() at each progress
    // step.
    ModelRowState state = rows_[i];
    state.item = queue_->item(id);
    setRow(i, std::move(state));
}
