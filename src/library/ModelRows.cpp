#include "library/ModelRows.h"

#include "core/Fmt.h"
#include "engine/EngineManager.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using Kind = DownloadItem::Phase::Kind;

ModelRows::ModelRows(DownloadQueue &queue, QObject *parent)
    : QAbstractListModel(parent)
    , queue_(&queue) {
    for (const CatalogModel &m : ModelCatalog::models())
        rows_.append(stateFor(m.name, &m));
    sync();
    connect(&queue, &DownloadQueue::itemsChanged, this, &ModelRows::sync);
    connect(&queue, &DownloadQueue::itemChanged, this, &ModelRows::itemChanged);
}

int ModelRows::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QHash<int, QByteArray> ModelRows::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names.insert({{NameRole, "name"},
                  {InCatalogRole, "inCatalog"},
                  {IsBestRole, "isBest"},
                  {FitRole, "fit"},
                  {InstalledRole, "installed"},
                  {SizeRole, "size"},
                  {LoadedRole, "loaded"},
                  {PhaseRole, "phase"},
                  {StatusRole, "status"},
                  {FractionRole, "fraction"},
                  {DetailRole, "detail"},
                  {MessageRole, "message"}});
    return names;
}

QVariant ModelRows::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ModelRowState &s = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole:
        return s.name;
    case InCatalogRole:
        return s.catalog.has_value();
    case IsBestRole:
        return s.isBest;
    case FitRole:
        return s.fit ? QVariant(int(*s.fit)) : QVariant();
    case InstalledRole:
        return s.installed();
    case SizeRole:
        if (s.catalog)
            return s.catalog->sizeBytes;
        return s.installedSize ? QVariant(*s.installedSize) : QVariant();
    case LoadedRole:
        return s.loaded;
    case PhaseRole:
        return s.item ? QVariant(int(s.item->phase.kind)) : QVariant();
    case StatusRole:
        return s.item ? s.item->status : QString();
    case FractionRole: {
        const auto f = s.item ? fraction(*s.item) : std::nullopt;
        return f ? QVariant(*f) : QVariant();
    }
    case DetailRole:
        return s.item ? detailLine(*s.item) : QString();
    case MessageRole:
        return s.item ? s.item->phase.message : QString();
    default:
        return {};
    }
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
    sync();
}

void ModelRows::setLoaded(QList<LoadedModel> list) {
    if (loaded_ == list)
        return;
    loaded_ = std::move(list);
    sync();
}

void ModelRows::setMemory(quint64 bytes) {
    if (memory_ == bytes)
        return;
    memory_ = bytes;
    sync();
}

QStringList ModelRows::extraNames(const QStringList &installed, const QStringList &queued) {
    QStringList out;
    QSet<QString> taken;
    for (const QStringList *list : {&installed, &queued}) {
        for (const QString &name : *list) {
            const QString key = ModelCatalog::normalized(name);
            if (ModelCatalog::find(name) || taken.contains(key))
                continue;
            taken.insert(key);
            out.append(name);
        }
    }
    return out;
}

std::optional<double> ModelRows::fraction(const DownloadItem &item) {
    if (item.total < 1)
        return std::nullopt;
    return std::min(double(item.completed) / double(item.total), 1.0);
}

QString ModelRows::detailLine(const DownloadItem &item) {
    const int percent = int(std::floor(fraction(item).value_or(0) * 100));
    QString text = QString::number(percent) + QStringLiteral("% · ") + Fmt::bytes(item.completed) +
                   QStringLiteral(" of ") + Fmt::bytes(item.total);
    if (item.speed > 0)
        text += QStringLiteral(" · ") + Fmt::speed(item.speed);
    if (item.speed > 1 && item.completed < item.total)
        text += QStringLiteral(" · ") + Fmt::eta(double(item.total - item.completed) / item.speed);
    return text;
}

QString ModelRows::pausedLine(const DownloadItem &item) {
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

ModelRowState ModelRows::stateFor(const QString &name, const CatalogModel *catalog) const {
    ModelRowState s;
    s.name = name;
    const QString key = ModelCatalog::normalized(name);
    if (catalog) {
        s.catalog = *catalog;
        s.fit = ModelCatalog::fit(catalog->sizeBytes, memory_);
        s.isBest = catalog->name == ModelCatalog::bestPick(memory_).name;
    }
    for (const InstalledModel &m : installed_) {
        if (ModelCatalog::normalized(m.name) == key) {
            s.installedSize = m.size;
            break;
        }
    }
    s.loaded = std::any_of(loaded_.cbegin(), loaded_.cend(), [&](const LoadedModel &m) {
        return ModelCatalog::normalized(m.name) == key;
    });
    if (queue_)
        s.item = queue_->item(name);
    return s;
}

void ModelRows::setRow(int i, ModelRowState state) {
    if (rows_[i] == state)
        return;
    rows_[i] = std::move(state);
    const QModelIndex at = index(i);
    emit dataChanged(at, at);
}

void ModelRows::sync() {
    const auto &catalog = ModelCatalog::models();
    const int n = catalogCount();
    for (int i = 0; i < n; ++i)
        setRow(i, stateFor(catalog[i].name, &catalog[i]));

    QStringList installedNames;
    for (const InstalledModel &m : installed_)
        installedNames.append(m.name);
    QStringList queuedNames;
    if (queue_) {
        for (const DownloadItem &d : queue_->items())
            queuedNames.append(d.pullName);
    }
    const QStringList extras = extraNames(installedNames, queuedNames);

    // Rows that stay keep their place in the list (and their widgets on the screen): drop
    // the gone ones, then walk the new order, moving or inserting only what differs.
    QSet<QString> keep;
    for (const QString &e : extras)
        keep.insert(ModelCatalog::normalized(e));
    const auto keyAt = [&](int i) { return ModelCatalog::normalized(rows_[i].name); };
    for (int i = int(rows_.size()) - 1; i >= n; --i) {
        if (keep.contains(keyAt(i)))
            continue;
        beginRemoveRows({}, i, i);
        rows_.removeAt(i);
        endRemoveRows();
    }
    for (int k = 0; k < extras.size(); ++k) {
        const int at = n + k;
        const QString key = ModelCatalog::normalized(extras[k]);
        ModelRowState state = stateFor(extras[k], nullptr);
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
            beginMoveRows({}, from, from, {}, at);
            rows_.move(from, at);
            endMoveRows();
            setRow(at, std::move(state));
        } else {
            beginInsertRows({}, at, at);
            rows_.insert(at, std::move(state));
            endInsertRows();
        }
    }
}

void ModelRows::itemChanged(const QString &id) {
    if (!queue_)
        return;
    const int i = indexOf(id);
    if (i < 0)
        return;
    ModelRowState state = rows_[i];
    state.item = queue_->item(id);
    setRow(i, std::move(state));
}
