#pragma once
// The rows of the models screen as a list model: the catalogue in its order, then the
// other installed or queued models, each row merged from the catalogue, the installed and
// loaded lists and the download queue. Changes are reported per row, so a progress line or
// a poll that changed one model touches only that model's row.
#include "client/Records.h"
#include "library/DownloadQueue.h"
#include "library/ModelCatalog.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

#include <optional>

struct ModelRowState {
    QString name;                        // as shown: the catalogue's, or the form first met
    std::optional<CatalogModel> catalog; // absent under "Other models"
    bool isBest = false;
    std::optional<Fit> fit;              // only for catalogue rows
    std::optional<qint64> installedSize; // present while the model is installed
    bool loaded = false;                 // the engine holds it in memory
    std::optional<DownloadItem> item;    // the queue's item for this name
    bool installed() const { return installedSize.has_value(); }
    bool operator==(const ModelRowState &) const = default;
};

class ModelRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        InCatalogRole, // bool
        IsBestRole,    // bool
        FitRole,       // int (Fit), invalid without a catalogue entry
        InstalledRole, // bool
        SizeRole,      // qint64: the catalogue's size, else the installed size, else invalid
        LoadedRole,    // bool
        PhaseRole,     // int (DownloadItem::Phase::Kind), invalid without a queue item
        StatusRole,    // QString
        FractionRole,  // double 0…1, invalid while the total is unknown
        DetailRole,    // QString, the detail line of a running download
        MessageRole,   // QString, the failure text
    };

    // Follows the queue's signals itself; installed, loaded and memory are handed in.
    explicit ModelRows(DownloadQueue &queue, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const ModelRowState &row(int i) const { return rows_.at(i); }
    // The first rows are the catalogue's; the rest are the other models.
    static int catalogCount() { return int(ModelCatalog::models().size()); }
    // The row of a name (compared normalised), or -1.
    int indexOf(const QString &name) const;

    void setInstalled(QList<InstalledModel> list);
    void setLoaded(QList<LoadedModel> list);
    void setMemory(quint64 bytes);
    quint64 memory() const { return memory_; }

    // Installed names (engine order), then queue names (queue order); without catalogue
    // models and without repeats (both compared normalised), each in the form first met.
    static QStringList extraNames(const QStringList &installed, const QStringList &queued);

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

private:
    ModelRowState stateFor(const QString &name, const CatalogModel *catalog) const;
    void sync();
    void itemChanged(const QString &id);
    void setRow(int i, ModelRowState state);

    QPointer<DownloadQueue> queue_;
    QList<InstalledModel> installed_;
    QList<LoadedModel> loaded_;
    quint64 memory_ = 0;
    QList<ModelRowState> rows_;
};
