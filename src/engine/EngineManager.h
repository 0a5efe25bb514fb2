#pragma once
// The one owner of everything about the engine program: where it is, which version it is,
// whether the server runs, its log, the endpoint, network sharing; installation and the
// manual choice are done by the EngineInstaller and ManualChoice it owns, and shown here.
#include "client/EngineEndpoint.h"
#include "client/Friendly.h"
#include "core/CancelToken.h"
#include "core/Error.h"
#include "engine/EngineInstaller.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QProcess;

class ManualChoice;

class EngineManager : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { notInstalled, stopped, starting, running, failed };
        Kind kind = Kind::stopped;
        QString message;           // only for failed: the sentence alone
        bool detailsInLog = false; // the engine's own words about it are in the log

        static State notInstalled() { return {Kind::notInstalled, {}}; }
        static State stopped() { return {Kind::stopped, {}}; }
        static State starting() { return {Kind::starting, {}}; }
        static State running() { return {Kind::running, {}}; }
        static State failed(QString m, bool detailsInLog = false) {
            return {Kind::failed, std::move(m), detailsInLog};
        }
        bool operator==(const State &) const = default;

        // The state word shown in the toolbar, tray menu and server screen.
        QString word() const;

        // Where a failure is shown: the Server screen has the log right below it.
        enum class Place { serverScreen, elsewhere };
        // The message, with where its details are when the log has them.
        QString text(Place where) const;
    };

    // Test seams; the defaults are the product's.
    struct Timing {
        int probeCount = 120;
        std::chrono::milliseconds probePause{500};
        std::chrono::milliseconds restartPause{800};
        std::chrono::milliseconds killAfter{2000}; // a stopped child that will not end
    };

    // What a restart does once its pause is over.
    enum class AfterPause {
        startIfWanted, // a changed sharing setting: only a server the user still wants
        start,         // the settings window's "Restart server": also starts a stopped one
    };

    explicit EngineManager(QObject *parent = nullptr);
    ~EngineManager() override;

    // First executable among the manual choice, the well-known locations, the installed
    // copy and the engine folder.
    static std::optional<QString> locate();
    static QStringList wellKnownLocations();
    static void setWellKnownLocationsForTesting(std::optional<QStringList> locations);

    // Runs `program --version`; its trimmed output (the version alone when the engine
    // prints one of its usual sentences) or a SimpleError. A file that cannot be run at all
    // (missing, a folder, not executable, not a program for this computer) is told in our
    // own sentence, followed by `advice` when given.
    static QCoro::Task<Result<QString>> verify(QString program, QString advice = {});
    // Why the file cannot be started as a program, judged from the file alone; nothing
    // when it looks like one.
    static std::optional<QString> whyNotRunnable(const QString &program);
    static QString versionFromOutput(const QString &trimmed);

    State state() const { return state_; }
    std::optional<QString> enginePath() const { return enginePath_; }
    QString engineVersion() const { return engineVersion_; }
    QStringList logLines() const { return logLines_; }
    std::optional<InstallStatus> install() const { return installer_->status(); }
    std::optional<QString> installError() const { return installError_; }
    bool portConflict() const { return portConflict_; }
    // Where the engine is reached; the one runtime copy of the port.
    const EngineEndpoint &endpoint() const { return endpoint_; }
    int port() const { return endpoint_.port(); }
    // The port our own engine uses, also while a server elsewhere is in use.
    int ownPort() const;
    bool shareOnNetwork() const { return shareOnNetwork_; }

    bool isOn() const;

    // Where the engine is: our own child on this computer (the default) or a server someone
    // else runs. Switching to a server stops our child (if it ran) and connects; switching
    // back leaves our engine stopped, for the caller to start when the user wants it.
    void useServer(const EngineEndpoint &server);
    void useOwnChild();
    bool isRemote() const { return endpoint_.isRemote(); }
    // The state as the toolbar, the tray and the server screen say it: the state word for
    // our own engine; "Connected to <host>", "Cannot reach <host>" or "Connecting to <host>…"
    // for a server elsewhere.
    QString statusText() const;
    // A server elsewhere: when it last answered (invalid before its first answer). The
    // poll tells each answer and each failure to reach it.
    QDateTime lastAnswer() const { return lastAnswer_; }
    void serverAnswered();
    void serverUnreachable(const QString &sentence);
    // The endpoint's address as the user reads and copies it.
    QString address() const { return endpoint_.displayAddress(); }

    // How the engine stands for a request of ours that just failed, and the sentence for
    // that failure. A child that has exited counts as gone even before its end is handled.
    Friendly::EngineNow now() const;
    // For a server elsewhere the sentence names it and never says the engine stopped.
    QString failureText(const Error &error) const;

    // Stored in the preferences at once; used from the next start on.
    void setPort(int port);
    void setShareOnNetwork(bool on);

    // Brings the server up, or adopts one that already answers; finishes when it runs, has
    // failed or the start was given up.
    QCoro::Task<> start();
    // How a wait for the running engine ended.
    enum class Readiness { running, cancelled, notRunning };
    // The one wait for a running engine before a request: starts one that is off, then
    // waits for the start (begun here or elsewhere) to settle, for `cancel`, or for
    // `timeout` (none: no limit). A start given up on keeps going. notRunning is told to
    // the user in notRunningText().
    QCoro::Task<Readiness> waitUntilRunning(std::optional<std::chrono::milliseconds> timeout,
                                            CancelToken cancel);
    static QString notRunningText();
    // What a request that needs the engine says when it is not there: notRunningText() for
    // our own engine, why the server cannot be used for one elsewhere.
    QString unavailableText() const;
    // Stops the child this object started, if any. An adopted server keeps running.
    void stop();
    // True while the server that runs is one this object did not start.
    bool isAdopted() const;
    // An adopted server stopped answering: it is shown as stopped from now on.
    void adoptedServerGone();
    // Moves to the next free port and starts there.
    QCoro::Task<> useAnotherPort();
    // The one restart for every caller: stop, a pause that lets the port settle, then a fresh
    // start, so a changed port or sharing setting takes effect. The start is given up when
    // a stop or start came in during the pause (a "Stop server" then stands), and with
    // `startIfWanted` also when the user's wish to have the server on, read again after the
    // pause, is off. With `start` a server that was stopped is started. The wish itself
    // is never written here.
    QCoro::Task<> restart(AfterPause after = AfterPause::startIfWanted);

    // Installs the latest engine release into the engine folder; one at a time (the work
    // is EngineInstaller's).
    void installLatest() { installer_->installLatest(); }
    void cancelInstall() { installer_->cancel(); }
    bool isInstalling() const { return installer_->isInstalling(); }

    // Adopts a program the user picked, after checking that it runs (ManualChoice).
    QCoro::Task<> chooseEngine(QString path);

    void setTiming(Timing t) { timing_ = t; }

    // Adds the lines of one output chunk to the log (at most 80 kept). A line that arrives
    // in several chunks stays one entry: the last entry grows until its line break comes.
    // The engine's access lines for our own polls are left out once complete (see
    // isOwnPollLine), so they never push the start-up and error lines out.
    void appendLog(const QString &text);
    // A successful GET of /api/tags, /api/ps or /api/version from this computer, as the
    // engine logs each request.
    static bool isOwnPollLine(const QString &line);
    // The line the log ends with when the engine exits.
    static QString exitLine(int exitCode, bool bySignal);

signals:
    void stateChanged();
    void enginePathChanged();
    void engineVersionChanged();
    void logLinesChanged();
    void installChanged();
    void installErrorChanged();
    void portConflictChanged();
    void portChanged();
    void endpointChanged(); // with every change of the port
    void shareOnNetworkChanged();
    // The child we started exited while it should have been running.
    void stoppedUnexpectedly();
    // useServer or useOwnChild changed where the engine is (endpointChanged comes too).
    void remoteChanged();
    void lastAnswerChanged();

private:
    void setState(State s);
    void setEnginePath(std::optional<QString> p);
    void setEngineVersion(const QString &v);
    void setLogLines(QStringList lines);
    void setInstallError(std::optional<QString> e);
    void setPortConflict(bool c);
    void processEnded(QProcess *child);
    void adoptProgram(const QString &program, const QString &version);
    bool stillStarting(quint64 serial) const;
    QCoro::Task<> connectToServer();
    // Ends the engine an earlier run started and left running (see EngineWatch).
    QCoro::Task<> endRecordedEngine();

    State state_;
    std::optional<QString> enginePath_;
    QString engineVersion_;
    QStringList logLines_;
    bool lastLineOpen_ = false; // the last log entry still waits for its line break
    std::optional<QString> installError_;
    bool portConflict_ = false;
    EngineEndpoint endpoint_;
    bool shareOnNetwork_ = false;
    QPointer<QProcess> currentProcess_;
    QList<QPointer<QProcess>> stopping_; // children told to end that may still be exiting
    qint64 currentPid_ = 0; // kept apart: a finished QProcess no longer reports its pid
    Timing timing_;
    quint64 startSerial_ = 0; // bumped by every start and stop
    QDateTime lastAnswer_;
    EngineInstaller *installer_;
    ManualChoice *choice_;
};
