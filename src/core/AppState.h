#pragma once
// The central observable state: owns the engine manager, holds the model lists, the tab,
// the banner and the capability cache, starts the engine at launch and polls the lists.
#include "client/Records.h"
#include "engine/EngineManager.h"
#include "library/DownloadQueue.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

enum class AppTab { models, chat, server };

// Test seam; the default is the product's.
struct AppStateTiming {
    std::chrono::milliseconds pollInterval{4000};
};

class AppState : public QObject {
    Q_OBJECT
public:
    using Timing = AppStateTiming;

    // The one instance of the running application (made on first use, never destroyed).
    static AppState &shared();

    // Tests make their own instances; `startLaunchTask` false leaves the launch task off.
    explicit AppState(Timing timing = {}, bool startLaunchTask = true, QObject *parent = nullptr);
    ~AppState() override;

    EngineManager &engine() { return *engine_; }
    DownloadQueue &queue() { return *queue_; }
    quint64 memory() const { return memory_; }

    AppTab tab() const { return tab_; }
    void setTab(AppTab t);
    QList<InstalledModel> installed() const { return installed_; }
    QList<LoadedModel> loaded() const { return loaded_; }
    QHash<QString, QStringList> capabilities() const { return capabilities_; }
    std::optional<QString> banner() const { return banner_; }
    void setBanner(std::optional<QString> text);

    // One pass of the poll: tags then ps while running, else the loaded list emptied.
    QCoro::Task<> refresh();
    // Records the wish and starts or stops the engine.
    void setServer(bool on);
    void unload(const QString &name);
    void deleteModel(const QString &name);
    QCoro::Task<> loadCapabilities(QString model);
    bool isInstalled(const QString &name) const;
    bool isLoaded(const QString &name) const;

    static quint64 physicalMemory();

signals:
    void tabChanged();
    void installedChanged();
    void loadedChanged();
    void capabilitiesChanged();
    void bannerChanged();

private:
    QCoro::Task<> launchTask();
    QCoro::Task<> startThenRefresh();
    QCoro::Task<> unloadTask(QString name);
    QCoro::Task<> deleteTask(QString name);
    void setInstalled(QList<InstalledModel> list);
    void setLoaded(QList<LoadedModel> list);

    EngineManager *engine_;
    DownloadQueue *queue_ = nullptr;
    quint64 memory_ = 0;
    AppTab tab_ = AppTab::models;
    QList<InstalledModel> installed_;
    QList<LoadedModel> loaded_;
    QHash<QString, QStringList> capabilities_;
    std::optional<QString> banner_;
    Timing timing_;
};
