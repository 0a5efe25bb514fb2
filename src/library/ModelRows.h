#pragma once
// The rows of the models screen: the catalogue in its order, then the other installed or
// queued models, each row merged from the catalogue, the installed and loaded lists and the
// download queue. For an OpenAI-compatible server the rows are only the server's own list. Each
// recomputation says which rows it inserted, removed or moved and which fields of a row changed, so
// a progress line or a poll that changed one model touches only that model's row, and there only
// the parts that changed.
#include "client/Records.h"
#include "library/DownloadQueue.h"
#include "library/ModelCatalog.h"

#include <QFlags>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <optional>

struct ModelRowState {
    QString name;                        // as shown: the catalogue's, or the form first met
    std::optional<CatalogModel> catalog; // absent under "Other models"
    bool isBest = false;
    std::optional<Fit> fit;              // only for catalogue rows
    std::optional<qint64> installedSize; // present while the model is installed
    bool loaded = false;                 // the engine holds it in memory
    std::optional<DownloadItem> item;    // the queue's item for this name
    bool canDownload = true;             // Download and Resume are offered
    bool canManage = true;               // Unload, Delete and Details are offered
    bool installed() const { return installedSize.has_value(); }
    bool operator==(const ModelRowState &) const = default;

    // One bit per field above.
    enum Change : quint16 {
        nameChanged = 0x01,
        catalogChanged = 0x02,
        bestChanged = 0x04,
        fitChanged = 0x08,
        installedSizeChanged = 0x10,
        loadedChanged = 0x20,
        itemChanged = 0x40,
        canDownloadChanged = 0x80,
        canManageChanged = 0x100,
    };
    Q_DECLARE_FLAGS(Changes, Change)
    // Every field: what a new row shows.
    static constexpr Changes all() {
        return {nameChanged, catalogChanged,       bestChanged,
                fitChanged,  installedSizeChanged, loadedChanged,
                itemChanged, canDownloadChanged,   canManageChanged};
    }
    // The fields whose values differ between two states of a row.
    static Changes changes(const ModelRowState &before, const ModelRowState &after);
};
Q_DECLARE_OPERATORS_FOR_FLAGS(ModelRowState::Changes)

class EngineEndpoint;

class ModelRows : public QObject {
    Q_OBJECT
public:
    // Where the listed models are, which decides what the rows rate and offer.
    enum class Place {
        thisComputer, // our own engine: rated against this computer's memory
        ollamaServer, // an Ollama server elsewhere: pulls, unloads and deletes go there, and
                      // our memory says nothing about it, so nothing is rated
        openAIServer, // a server that manages its own models: its list, nothing to download
    };
    static Place placeOf(const EngineEndpoint &endpoint);

    // Follows the queue's signals itself; installed, loaded and memory are handed in.
    explicit ModelRows(DownloadQueue &queue, QObject *parent = nullptr);

    int count() const { return int(rows_.size()); }
    const ModelRowState &row(int i) const { return rows_.at(i); }
    // The catalogue's size.
    static int catalogCount() { return int(ModelCatalog::models().size()); }
    // The first rows are the catalogue's (all of it, or none for a server that manages its
    // own models); the rest are the other models.
    int catalogRows() const { return catalogRows_; }
    // A list the engine sends is shown up to this many rows beyond the catalogue; the rest
    // are counted, not shown (the cost of a longer list stays the cost of its length).
    static constexpr int maxOtherRows = 5000;
    // The models left out by that bound; 0 when all are shown.
    int hiddenCount() const { return hidden_; }
    // The row of a name (compared normalised), or -1.
    int indexOf(const QString &name) const;

    void setInstalled(QList<InstalledModel> list);
    void setLoaded(QList<LoadedModel> list);
    void setMemory(quint64 bytes);
    quint64 memory() const { return memory_; }
    void setPlace(Place place);
    Place place() const { return place_; }

    // Installed names (engine order), then queue names (queue order); without catalogue
    // models and without repeats (both compared normalised), each in the form first met.
    static QStringList extraNames(const QStringList &installed, const QStringList &queued);
    // The names without repeats (compared normalised), each in the form first met.
    static QStringList distinct(const QStringList &names);

    // "42% · 21 bytes of 50 bytes", then the speed when above 0, then the remaining time
    // when the speed is above 1 byte a second and bytes are still missing.
    static QString detailLine(const DownloadItem &item);
    // "Paused at 79% · 1.1 GB of 1.4 GB" while the figures are known, else "Download paused".
    static QString pausedLine(const DownloadItem &item);
    // The engine's pull status as a person reads it: "Starting…", "Downloading…",
    // "Verifying…", "Writing…" or "Finishing…"; empty for a status it does not know, so no
    // layer digest or other engine wording is shown.
    static QString phaseText(const QString &status);
    // A failed pull of a name the engine does not know, and that the catalogue does not
    // list either: there is nothing to resume, only a name to remove.
    static bool onlyRemovable(const DownloadItem &item);
    // completed / total, at most 1; absent while the total is below 1.
    static std::optional<double> fraction(const DownloadItem &item);

signals:
    // Each is sent once the rows already hold the change (catalogRows() included). Catalogue
    // rows come and go only with a change of place.
    void rowInserted(int row);
    void rowRemoved(int row);
    // The row now at `to` was at `from`; the rows between shifted by one.
    void rowMoved(int from, int to);
    // Only the fields in `changes` differ from what the row held before; never empty.
    void rowChanged(int row, ModelRowState::Changes changes);
    void hiddenCountChanged();

private:
    ModelRowState stateFor(const QString &name, const CatalogModel *catalog) const;
    void sync();
    void setHidden(int hidden);
    void itemChanged(const QString &id);
    void setRow(int i, ModelRowState state);

    // What a list of installed models gives the rows, worked out once per list: it may hold
    // 100,000 models, and the rows are made again at every download's step.
    struct InstalledIndex {
        QHash<QString, qint64> sizes; // by normalised name, the first of each
        QStringList extras;           // not in the catalogue, without repeats, engine order
    };
    static InstalledIndex indexInstalled(const QList<InstalledModel> &installed);
    // The index's extras, then the queue's names that are neither in the catalogue, nor
    // installed, nor repeated.
    static QStringList withQueued(const InstalledIndex &index, const QStringList &queued);

    QPointer<DownloadQueue> queue_;
    QList<InstalledModel> installed_;
    QList<LoadedModel> loaded_;
    InstalledIndex index_;
    QSet<QString> loadedKeys_;
    quint64 memory_ = 0;
    Place place_ = Place::thisComputer;
    QList<ModelRowState> rows_;
    int catalogRows_ = 0;
    int hidden_ = 0;
};
