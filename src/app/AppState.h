#pragma once
// The composition of the application: owns the engine manager, the download queue, the
// conversation store, the model lists, chat generation, the per-model settings and the
// machine's memory, and hands each screen the owners it uses. What belongs to no subsystem
// stays here: the tab, the banner, where a chat starts (Navigation) and the server switch
// (ServerSwitch). It starts the engine at launch and polls the lists.
#include "conversations/ChatGeneration.h"
#include "conversations/ChatSelection.h"
#include "conversations/ChatStore.h"
#include "core/MachineMemory.h"
#include "core/ModelSettingsStore.h"
#include "core/Navigation.h"
#include "engine/EngineManager.h"
#include "engine/ServerChoice.h"
#include "engine/ServerSwitch.h"
#include "library/DownloadQueue.h"
#include "library/ModelLists.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// Test seam; the default is the product's.
struct AppStateTiming {
    std::chrono::milliseconds pollInterval{4000};
};

class AppState : public QObject, public Navigation, public ServerSwitch {
    Q_OBJECT
public:
    using Timing = AppStateTiming;

    // The one instance of the running application (made on first use, never destroyed).
    static AppState &shared();

    // Tests make their own instances; `startLaunchTask` false leaves the launch task off.
    explicit AppState(Timing timing = {}, bool startLaunchTask = true, QObject *parent = nullptr);
    ~AppState() override;

    EngineManager &engine() { return *engine_; }
    // Which engine is used: this computer's or a server elsewhere.
    ServerChoice &serverChoice() { return *serverChoice_; }
    DownloadQueue &queue() { return *queue_; }
    ChatStore &chats() { return *chats_; }
    // The conversation the chat screen shows.
    ChatSelection &chatSelection() { return *selection_; }
    ModelLists &lists() { return *lists_; }
    ChatGeneration &generation() { return *generation_; }
    ModelSettingsStore &modelSettings() { return *modelSettings_; }
    MachineMemory &memory() { return *memory_; }

    // The model a new conversation starts with (may be empty).
    QString defaultModel() const;
    void newChat() override;
    void openChat(const QString &model) override;
    // The quit path: cuts the running reply where it is and finishes the pending
    // conversation writes, waiting at most about two seconds.
    void prepareQuit();

    AppTab tab() const { return tab_; }
    void setTab(AppTab t) override;
    // What the banner offers beside "Dismiss".
    enum class BannerAction {
        none,
        startServer, // the engine stopped: start it again; the banner goes once it runs
    };
    std::optional<QString> banner() const { return banner_; }
    BannerAction bannerAction() const { return bannerAction_; }
    void setBanner(std::optional<QString> text, BannerAction action = BannerAction::none);

    // Records the wish and starts or stops the engine; the loaded list follows.
    void setServer(bool on) override;

signals:
    void tabChanged();
    void bannerChanged();
    // openChat has shown the chat: the chat screen takes the cursor to the message field.
    void chatOpened();

private:
    QCoro::Task<> launchTask();
    // One pass of the 4-second poll, and when the next is due: never while our own engine
    // is not running.
    QCoro::Task<> poll();
    void schedulePoll();
    // A failure told by a subsystem; the engine's stop offers to start it again.
    void showFailure(const QString &text);
    void engineStateChanged();
    QCoro::Task<> startThenRefresh();

    EngineManager *engine_;
    ServerChoice *serverChoice_ = nullptr;
    DownloadQueue *queue_ = nullptr;
    ChatStore *chats_ = nullptr;
    ChatSelection *selection_ = nullptr;
    ModelLists *lists_ = nullptr;
    ChatGeneration *generation_ = nullptr;
    ModelSettingsStore *modelSettings_ = nullptr;
    MachineMemory *memory_ = nullptr;
    AppTab tab_ = AppTab::models;
    std::optional<QString> banner_;
    BannerAction bannerAction_ = BannerAction::none;
    Timing timing_;
    QTimer poll_;
    bool launched_ = false; // the launch task has begun the poll
    bool polling_ = false;  // a pass is on its way
    EngineEndpoint lastEndpoint_ = EngineEndpoint::local(0);
};
