#pragma once
// The engine's model lists as the screens see them: installed (/api/tags), loaded (/api/ps)
// and the capabilities of models asked about (/api/show), with the operations that change
// them. Lives on the main thread; one instance, owned by the central state.
#include "client/OllamaClient.h"
#include "client/Records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

class EngineManager;

class ModelLists : public QObject {
    Q_OBJECT
public:
    explicit ModelLists(EngineManager &engine, QObject *parent = nullptr);

    QList<InstalledModel> installed() const { return installed_; }
    // Whether the installed list is this engine's answer: false until the first answer
    // after a start or a move to another server, so an empty list is not read as "none".
    bool installedKnown() const { return installedKnown_; }
    QList<LoadedModel> loaded() const { return loaded_; }
    QHash<QString, QStringList> capabilities() const { return capabilities_; }
    // Compared with ModelCatalog::normalized names.
    bool isInstalled(const QString &name) const;
    bool isLoaded(const QString &name) const;

    // One pass of the poll: tags then ps while the engine runs, else the loaded list
    // emptied. An answer is dropped when a newer pass or clearLoaded() came after it.
    QCoro::Task<> refresh();
    // The server was turned off: the loaded list empties at once, and answers still on
    // their way are dropped.
    void clearLoaded();
    // The engine is somewhere else now: what was listed belongs to the previous one.
    void forgetServer();
    // Ask the engine, report a failure through `failed`, then refresh.
    QCoro::Task<> unload(QString name);
    QCoro::Task<> deleteModel(QString name);
    // Asked once per model while the engine runs; failures keep nothing.
    QCoro::Task<> loadCapabilities(QString model);
    // What the engine at `endpoint` knows about one model (/api/show), for the details
    // dialog; nothing is kept.
    static QCoro::Task<Result<ModelDetails>> details(EngineEndpoint endpoint, QString model);

signals:
    void installedChanged();
    void loadedChanged();
    void capabilitiesChanged();
    // One sentence for the banner.
    void failed(const QString &sentence);

private:
    // Asks the engine, puts a failure in `failed`, then refreshes.
    using Request = QCoro::Task<Result<void>> (OllamaClient::*)(QString) const;
    QCoro::Task<> askThenRefresh(Request ask, QString name);
    // A server elsewhere: each answer and each failure tells the engine whether it is
    // reachable.
    QCoro::Task<> refreshFromServer(quint64 serial);
    void setInstalled(QList<InstalledModel> list, bool known = true);
    void setLoaded(QList<LoadedModel> list);

    EngineManager &engine_;
    QList<InstalledModel> installed_;
    QList<LoadedModel> loaded_;
    QHash<QString, QStringList> capabilities_;
    quint64 serial_ = 0;  // bumped by every refresh and every clearLoaded
    int missedPolls_ = 0; // polls in a row that an adopted server did not answer
    bool installedKnown_ = false;
};
