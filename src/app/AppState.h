#pragma once
// The central observable state, the one object the screens are handed: owns the engine
// manager, the download queue, the conversation store, the model lists and chat
// generation, holds the tab, the banner and the per-model settings, starts the engine at
// launch and polls the lists. Its operations hand the work to the subsystem that owns it.
#include "client/Records.h"
#include "conversations/ChatGeneration.h"
#include "conversations/ChatStore.h"
#include "core/CancelToken.h"
#include "core/ModelSettings.h"
#include "engine/EngineManager.h"
#include "library/DownloadQueue.h"
#include "library/ModelLists.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUuid>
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
    ChatStore &chats() { return *chats_; }
    ModelLists &lists() { return *lists_; }
    ChatGeneration &generation() { return *generation_; }

    // Per-model settings; a model without an entry uses ModelSettings{}. Every assignment
    // is stored under the preference "modelSettings".
    const ModelSettingsMap &modelSettings() const { return modelSettings_; }
    void setModelSettings(ModelSettingsMap map);
    void setSettings(const ModelSettings &settings, const QString &model);
    // The entry for exactly this name, or the defaults.
    ModelSettings settingsFor(const QString &model) const;

    // The conversation whose reply is being generated; at most one in the application.
    std::optional<QUuid> generatingID() const { return generation_->generatingID(); }
    bool isGenerating() const { return generation_->isGenerating(); }
    // The model a new conversation starts with (may be empty).
    QString defaultModel() const;
    // A new conversation with the default model, or a banner when nothing is installed.
    void newChat();
    // Shows a conversation for the model, reusing the selected one while it is empty.
    void openChat(const QString &model);
    // Chat generation (see ChatGeneration).
    void send(const QString &text, const QUuid &id) { generation_->send(text, id); }
    void regenerate(const QUuid &id) { generation_->regenerate(id); }
    std::optional<QString> takeLastUserMessage(const QUuid &id) {
        return generation_->takeLastUserMessage(id);
    }
    void stop() { generation_->stop(); }
    // The quit path: cuts the running reply where it is and finishes the pending
    // conversation writes, waiting at most about two seconds.
    void prepareQuit();

    // The name the save dialog proposes: the title with "/" as "-", plus ".md".
    static QString exportFileName(const QString &title);
    // Writes the conversation's Markdown to `path` atomically; on failure the banner says
    // "Could not save the file: " and the reason. False when nothing was written.
    bool exportMarkdown(const QUuid &id, const QString &path);
    // The same for a conversation taken earlier (when the save dialog opened).
    bool exportMarkdown(const Conversation &conversation, const QString &path);
    quint64 memory() const { return memory_; }
    // The product reads the real figure at start; tests and screenshots set their own.
    void setMemory(quint64 bytes);

    AppTab tab() const { return tab_; }
    void setTab(AppTab t);
    // The model lists (see ModelLists).
    QList<InstalledModel> installed() const { return lists_->installed(); }
    QList<LoadedModel> loaded() const { return lists_->loaded(); }
    QHash<QString, QStringList> capabilities() const { return lists_->capabilities(); }
    // What the banner offers beside "Dismiss".
    enum class BannerAction {
        none,
        startServer, // the engine stopped: start it again; the banner goes once it runs
    };
    std::optional<QString> banner() const { return banner_; }
    BannerAction bannerAction() const { return bannerAction_; }
    void setBanner(std::optional<QString> text, BannerAction action = BannerAction::none);

    QCoro::Task<> refresh() { return lists_->refresh(); }
    // Records the wish and starts or stops the engine.
    void setServer(bool on);
    void unload(const QString &name) { lists_->unload(name); }
    void deleteModel(const QString &name) { lists_->deleteModel(name); }
    QCoro::Task<> loadCapabilities(QString model) { return lists_->loadCapabilities(model); }
    bool isInstalled(const QString &name) const { return lists_->isInstalled(name); }
    bool isLoaded(const QString &name) const { return lists_->isLoaded(name); }

    static quint64 physicalMemory();

signals:
    void tabChanged();
    void installedChanged();
    void loadedChanged();
    void capabilitiesChanged();
    void bannerChanged();
    void modelSettingsChanged();
    void generatingIDChanged();
    void memoryChanged();

private:
    QCoro::Task<> launchTask();
    // A failure told by a subsystem; the engine's stop offers to start it again.
    void showFailure(const QString &text);
    void engineStateChanged();
    QCoro::Task<> startThenRefresh();

    EngineManager *engine_;
    DownloadQueue *queue_ = nullptr;
    ChatStore *chats_ = nullptr;
    ModelLists *lists_ = nullptr;
    ChatGeneration *generation_ = nullptr;
    quint64 memory_ = 0;
    AppTab tab_ = AppTab::models;
    std::optional<QString> banner_;
    BannerAction bannerAction_ = BannerAction::none;
    Timing timing_;
    ModelSettingsMap modelSettings_;
};
