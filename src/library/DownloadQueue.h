#pragma once
// Model downloads through the engine, one at a time: a name check and a free-space check on
// the way in, the engine's per-layer pull progress summed into one figure with a speed, and
// each download ending as finished (the item leaves the list), paused or failed.
#include "core/CancelToken.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class EngineManager;

struct DownloadItem {
    struct Phase {
        enum class Kind { queued, running, failed, cancelled };
        Kind kind = Kind::queued;
        QString message; // only for failed

        static Phase queued() { return {Kind::queued, {}}; }
        static Phase running() { return {Kind::running, {}}; }
        static Phase failed(QString m) { return {Kind::failed, std::move(m)}; }
        static Phase cancelled() { return {Kind::cancelled, {}}; }
        bool operator==(const Phase &) const = default;
    };

    QString id;       // the normalised name: the key items are found by
    QString pullName; // as typed, trimmed; sent to the engine unchanged
    std::optional<qint64> knownSize;
    Phase phase;
    QString status;       // the engine's latest phase text ("Starting…" before the first line)
    qint64 total = 0;     // bytes of all layers seen so far
    qint64 completed = 0; // bytes received of those layers
    double speed = 0;     // bytes per second; 0 when not running
    bool nameUnknown = false;      // failed because the engine has no model of that name
    bool freeSpaceUnknown = false; // pulled by a server elsewhere, whose disk we cannot check

    bool operator==(const DownloadItem &) const = default;
};

class DownloadQueue : public QObject {
    Q_OBJECT
public:
    explicit DownloadQueue(QObject *parent = nullptr);
    ~DownloadQueue() override;

    // In the order added. itemsChanged is emitted when items are added or removed (or the
    // list is replaced); itemChanged(id) when one item changes in place (phase, status,
    // progress, speed), so a row can follow its own download without rebuilding the list.
    const QList<DownloadItem> &items() const { return items_; }
    void setItems(QList<DownloadItem> list);
    // The first item whose id is the normalised name.
    std::optional<DownloadItem> item(const QString &name) const;

    // Checks the name and the free space, then lines the download up. A server elsewhere
    // has a disk of its own: its free space is not checked and the item says so. A server
    // that manages its own models takes no download. Enqueueing a paused
    // or failed item's name again is Resume: the old item is replaced by a new one at the end.
    void enqueue(const QString &name, std::optional<qint64> knownSize = std::nullopt);
    // Running: paused, keeping its last progress. Waiting, paused or failed: removed.
    void cancel(const QString &name);
    // Removes a paused or failed item (the Dismiss button); queued and running ones stay.
    void dismiss(const QString &name);
    // Removes the item whatever its phase: a running download is stopped first and then
    // leaves the list instead of staying paused.
    void discard(const QString &name);

    EngineManager *engine() const;
    void setEngine(EngineManager *engine);

    // Called on the main thread: after a model finished downloading and left the list; with
    // a notice for the person (invalid name, not enough disk space).
    std::function<void()> onInstalledChanged;
    std::function<void(const QString &)> onMessage;

    // The note an item pulled by a server elsewhere carries instead of the disk check.
    static QString freeSpaceUnknownText();
    // Why a server that speaks the OpenAI-compatible API is given no download.
    static QString serverManagesModelsText();

    // The id of the item being downloaded; at most one at a time.
    std::optional<QString> currentID() const { return currentID_; }

signals:
    void itemsChanged();
    void itemChanged(const QString &id);

private:
    void pump();
    QCoro::Task<> run(QString id, QString name, CancelToken cancel);
    void finish(const QString &id, std::optional<DownloadItem::Phase> phase,
                bool nameUnknown = false);
    void removeAll(const QString &id);
    qsizetype indexOf(const QString &id) const;
    void message(const QString &text);
    bool engineElsewhere() const;
    bool engineManagesModels() const;

    QList<DownloadItem> items_;
    QPointer<EngineManager> engine_;
    std::optional<QString> currentID_;
    std::optional<CancelToken> currentTask_; // cancels the running download
    QSet<QString> discarding_;               // ids to remove, not pause, when their run ends
    bool dying_ = false;
};
