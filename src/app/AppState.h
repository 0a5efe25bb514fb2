#pragma once
// The central observable state: owns the engine manager, holds the model lists, the tab,
// the banner and the capability cache, starts the engine at launch and polls the lists.
#include "client/Records.h"
#include "conversations/ChatStore.h"
#include "core/CancelToken.h"
#include "core/ModelSettings.h"
#include "engine/EngineManager.h"
#include "library/DownloadQueue.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

struct ChatRequest;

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
    ChatStore &chats() { return *chats_; }

    // Per-model settings; a model without an entry uses ModelSettings{}. Every assignment
    // is stored under the preference "modelSettings".
    const ModelSettingsMap &modelSettings() const { return modelSettings_; }
    void setModelSettings(ModelSettingsMap map);
    void setSettings(const ModelSettings &settings, const QString &model);
    // The entry for exactly this name, or the defaults.
    ModelSettings settingsFor(const QString &model) const;

    // The conversation whose reply is being generated; at most one in the application.
    std::optional<QUuid> generatingID() const { return generatingID_; }
    bool isGenerating() const { return generatingID_.has_value(); }
    // The model a new conversation starts with (may be empty).
    QString defaultModel() const;
    // A new conversation with the default model, or a banner when nothing is installed.
    void newChat();
    // Shows a conversation for the model, reusing the selected one while it is empty.
    void openChat(const QString &model);
    // Appends the trimmed text as a user message and generates the reply. Ignored while
    // any reply is being generated.
    void send(const QString &text, const QUuid &id);
    // Drops the last reply and generates it again.
    void regenerate(const QUuid &id);
    // Removes the last user message and everything after it, saves, and gives its text.
    std::optional<QString> takeLastUserMessage(const QUuid &id);
    // Cancels the running reply; what arrived so far is kept and saved.
    void stop();

    // The name the save dialog proposes: the title with "/" as "-", plus ".md".
    static QString exportFileName(const QString &title);
    // Writes the conversation's Markdown to `path` atomically; on failure the banner says
    // "Could not save the file: " and the reason. False when nothing was written.
    bool exportMarkdown(const QUuid &id, const QString &path);
    // The same for a conversation taken earlier (when the save dialog opened).
    bool exportMarkdown(const Conversation &conversation, const QString &path);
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
    void modelSettingsChanged();
    void generatingIDChanged();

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

    void generate(const QUuid &id);
    QCoro::Task<> generationTask(QUuid id, ChatRequest request, CancelToken cancel);
    void finishGeneration(const QUuid &id, const CancelToken &cancel);
    void setGeneratingID(std::optional<QUuid> id);

    ChatStore *chats_ = nullptr;
    ModelSettingsMap modelSettings_;
    std::optional<QUuid> generatingID_;
    std::optional<CancelToken> generationTask_; // the running reply's cancel handle
};
