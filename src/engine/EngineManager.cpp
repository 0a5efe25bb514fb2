/*
 * Keeps one engine usable, either a local child process or a remote server, and tells the rest of
 * the program how it stands through a single State. A local start waits for children just stopped,
 * ends an engine left by an earlier run, adopts a server that already answers, and only then
 * spawns a child and probes it until it replies. Starting, stopping and switching servers raise
 * startSerial_; start(), restart() and connectToServer() compare their own copy after waiting, so
 * the latest request wins and older ones end quietly. Child output flows into a bounded log, which
 * is also searched when the child exits.
 */
#include "engine/EngineManager.h"

#include "client/OllamaClient.h"
#include "client/OpenAIClient.h"
#include "core/AppPaths.h"
#include "core/Prefs.h"
#include "core/Process.h"
#include "engine/ChildProcessHolder.h"
#include "engine/EngineWatch.h"
#include "engine/ManualChoice.h"
#include "engine/UnpackedTree.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int defaultPort = Prefs::defaultPort;
// appendLog() drops the oldest lines beyond this: with 83 lines the first 3 go.
constexpr int maxLogLines = 80;
constexpr qsizetype maxLogLineChars = 16 * 1024; // the rest of a longer line is dropped

// Absent means the built-in list; a list that is present but empty means no well-known places at
// all. Being local to the function, it is built on first use and does not depend on the order in
// which statics are initialised.
std::optional<QStringList> &locationsOverride() {
    static std::optional<QStringList> l;
    return l;
}

// A folder often has its execute bit set, so that bit alone is not enough. QFileInfo follows
// symbolic links, so a link to a program counts.
bool isExecutableFile(const QString &path) {
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

// Shared by the check before a child is started and by processEnded(), so a port clash reads the
// same whichever way it is found.
QString portMessage(int port) {
    return EngineManager::tr("Port %1 is already used by another program.").arg(port);
}

} // namespace

QString EngineManager::State::word() const {
    switch (kind) {
    case Kind::notInstalled:
        return EngineManager::tr("Ollama not installed");
    case Kind::stopped:
        return EngineManager::tr("Stopped");
    case Kind::starting:
        return EngineManager::tr("Starting…");
    case Kind::running:
        return EngineManager::tr("Running");
    case Kind::failed:
        return EngineManager::tr("Problem");
    }
    return {};
}

// `where` matters only when the details are in the log: it picks the hint that fits the screen the
// text is shown on.
QString EngineManager::State::text(Place where) const {
    if (!detailsInLog)
        return message;
    return message + QLatin1Char(' ') +
           (where == Place::serverScreen ? tr("See the details below.")
                                         : tr("See the Server screen for details."));
}

EngineManager::EngineManager(QObject *parent)
    : QObject(parent)
    , endpoint_(EngineEndpoint::local(Prefs::shared().port()))
    , installer_(new EngineInstaller(this))
    , choice_(new ManualChoice(this)) {
    connect(installer_, &EngineInstaller::statusChanged, this, &EngineManager::installChanged);
    connect(installer_, &EngineInstaller::began, this, [this] { setInstallError(std::nullopt); });
    connect(installer_, &EngineInstaller::failed, this,
            [this](const QString &sentence) { setInstallError(sentence); });
    connect(installer_, &EngineInstaller::installed, this,
            [this](const QString &program, const QString &version) {
                setEnginePath(program);
                setEngineVersion(version);
                setState(State::stopped());
            });
    connect(choice_, &ManualChoice::failed, this,
            [this](const QString &sentence) { setInstallError(sentence); });
    connect(choice_, &ManualChoice::chosen, this, &EngineManager::adoptProgram);
    shareOnNetwork_ = Prefs::shared().shareOnNetwork();
    // Work folders of an installation that never finished (the app was killed).
    UnpackedTree::removeLeftovers(AppPaths::tempDir());
    // Set directly, without the setters: no outside listener can be connected while the
    // constructor runs.
    enginePath_ = locate();
    state_ = enginePath_ ? State::stopped() : State::notInstalled();
}

EngineManager::~EngineManager() {
    // Only tests destroy the manager; never leave their child behind.
    if (currentProcess_) {
        // Must come before stop(): the child's last output and its exit would otherwise call into
        // a manager that is being destroyed. Handlers whose context is the child itself stay
        // connected, so it can still delete itself.
        currentProcess_->disconnect(this);
        stop();
    }
}

QStringList EngineManager::wellKnownLocations() {
    if (locationsOverride())
        return *locationsOverride();
#ifdef Q_OS_MACOS
    return {QStringLiteral("/Applications/Ollama.app/Contents/Resources/ollama"),
            QStringLiteral("/opt/homebrew/bin/ollama"), QStringLiteral("/usr/local/bin/ollama")};
#else
    return {QStringLiteral("/usr/local/bin/ollama"), QStringLiteral("/usr/bin/ollama"),
            QStringLiteral("/home/linuxbrew/.linuxbrew/bin/ollama")};
#endif
}

void EngineManager::setWellKnownLocationsForTesting(std::optional<QStringList> locations) {
    locationsOverride() = std::move(locations);
}

// The order is the priority: manual choice, well-known places, our own installation, then the
// fixed paths in the engine folder. A stored path that is no longer an executable file is passed
// over without a word, so if the manual choice was deleted and only /usr/bin/ollama exists on
// Linux, that one is returned.
std::optional<QString> EngineManager::locate() {
    QStringList candidates;
    const QString manual = Prefs::shared().manualEnginePath();
    if (!manual.isEmpty())
        candidates << manual;
    candidates << wellKnownLocations();
    const QString own = Prefs::shared().ownEnginePath();
    if (!own.isEmpty())
        candidates << own;
    candidates << AppPaths::engineDir() + QStringLiteral("/ollama");
    // Where an installed release keeps it, should "ownEnginePath" have been lost.
    candidates << AppPaths::engineDir() + QStringLiteral("/bin/ollama");
    for (const QString &c : candidates) {
        if (isExecutableFile(c))
            return c;
    }
    return std::nullopt;
}

QString EngineManager::versionFromOutput(const QString &trimmed) {
    static const QRegularExpression server(QStringLiteral("^ollama version is (\\S+)$"),
                                           QRegularExpression::MultilineOption);
    static const QRegularExpression client(QStringLiteral("^Warning: client version is (\\S+)$"),
                                           QRegularExpression::MultilineOption);
    // The client line names the program on disk; the server line may come from another
    // engine that answered on the default port, so it counts only when alone.
    if (const auto m = client.match(trimmed); m.hasMatch())
        return m.captured(1);
    if (const auto m = server.match(trimmed); m.hasMatch())
        return m.captured(1);
    return trimmed;
}

// The order decides which sentence is shown: a missing file is not executable either, and a folder
// may well be, so both are ruled out first. An empty result means only that nothing speaks against
// the file; verify() finds out by running it.
std::optional<QString> EngineManager::whyNotRunnable(const QString &program) {
    const QFileInfo fi(program);
    const QString name = fi.fileName();
    if (!fi.exists())
        return tr("“%1” is not there any more.").arg(name);
    if (fi.isDir())
        return tr("“%1” is a folder.").arg(name);
    if (!fi.isExecutable())
        return tr("“%1” is not marked as a program that may run.").arg(name);
    return std::nullopt;
}

// The parameters are taken by value because the coroutine outlives the call: a reference could
// dangle after the first wait. `advice` is added where the file cannot be run at all, not where it
// ran and its own output is quoted.
QCoro::Task<Result<QString>> EngineManager::verify(QString program, QString advice) {
    const auto withAdvice = [&advice](QString sentence) {
        if (!advice.isEmpty())
            sentence += QLatin1Char(' ') + advice;
        return std::unexpected(Error{SimpleError{sentence}});
    };
    if (auto why = whyNotRunnable(program))
        co_return withAdvice(*why);
    const QStringList arguments{QStringLiteral("--version")};
    auto run = co_await runProcess(program, arguments);
    // The system's words (execvp: Exec format error) mean nothing to most people; the
    // engine is started the same way, without a shell, so what fails here fails there too.
    if (!run)
        co_return withAdvice(tr("“%1” is not a program that can run on this computer.")
                                 .arg(QFileInfo(program).fileName()));
    const QString trimmed = run->output.trimmed();
    // Exit code 0 with no output still counts as a failure, since there is no version to report.
    if (run->status == 0 && !trimmed.isEmpty())
        co_return versionFromOutput(trimmed);
    // Only the last 150 characters are quoted, so a long dump still fits into a sentence.
    co_return std::unexpected(Error{
        SimpleError{tr("The program was found but does not run (%1).").arg(trimmed.right(150))}});
}

// Starting counts as on, which makes a second start() during a start return at once.
bool EngineManager::isOn() const {
    return state_.kind == State::Kind::starting || state_.kind == State::Kind::running;
}

// With a remote server in use only the preference changes; useOwnChild() reads it when the local
// engine comes back. Nothing is restarted here: a running child keeps the address it was given
// when it was started.
void EngineManager::setPort(int port) {
    // Stored as given; a number no engine can listen on means the default.
    Prefs::shared().setPort(port);
    const int effective = Prefs::shared().port();
    if (isRemote() || endpoint_.port() == effective)
        return;
    endpoint_ = EngineEndpoint::local(effective);
    emit portChanged();
    emit endpointChanged();
}

// The flag is read when a child's environment is built, so a change takes effect with the next
// child.
void EngineManager::setShareOnNetwork(bool on) {
    Prefs::shared().setShareOnNetwork(on);
    if (shareOnNetwork_ == on)
        return;
    shareOnNetwork_ = on;
    emit shareOnNetworkChanged();
}

// Both tests are needed. The serial shows that no later start or stop came in between; the state
// shows that this start has not been settled some other way, as when processEnded() marks it
// failed without raising the serial.
bool EngineManager::stillStarting(quint64 serial) const {
    return serial == startSerial_ && state_.kind == State::Kind::starting;
}

QCoro::Task<> EngineManager::start() {
    if (isOn())
        co_return;
    if (isRemote()) {
        co_await connectToServer();
        co_return;
    }
    // A path already known is used without looking at the disk again; if the program has gone
    // since, the failed launch below reports it.
    std::optional<QString> program = enginePath_ ? enginePath_ : locate();
    if (!program) {
        setState(State::notInstalled());
        co_return;
    }
    // The serial is taken before the first wait, and the state must be starting before the first
    // stillStarting() check, which would otherwise end this run at once.
    const quint64 serial = ++startSerial_;
    setEnginePath(program);
    setState(State::starting());
    setLogLines({});
    setPortConflict(false);
    AppPaths::ensure(AppPaths::modelsDir());

    // The manager may be destroyed during any wait. After each one `self` is tested first, because
    // stillStarting() itself reads members.
    QPointer<EngineManager> self(this);
    // A child we stopped a moment ago may still hold the port: let it finish first, or a
    // quick off-and-on would find our own engine in the way.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // stop() may append to this list while we sleep, but it also raises the serial, so the loop is
    // left before the list is touched again.
    for (const QPointer<QProcess> &old : std::as_const(stopping_)) {
        if (old)
            old->disconnect(this); // its last words belong to the previous log
        // The five seconds are shared by all old children, not granted to each. When they run out
        // the start goes on, and the port check below has the last word.
        while (old && old->state() != QProcess::NotRunning &&
               std::chrono::steady_clock::now() < patience) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            if (!self || !stillStarting(serial))
                co_return;
        }
    }
    // Drops only the pointers; a child that is still ending deletes itself once it has finished.
    stopping_.clear();

    // An engine an earlier run of ours started and left behind is ours to end, not a
    // server to adopt.
    co_await endRecordedEngine();
    if (!self || !stillStarting(serial))
        co_return;

    // A server that already answers on the port is used as it is and never stopped by us.
    const EngineEndpoint endpoint = endpoint_;
    const int port = endpoint.port();
    auto adopted = co_await OllamaClient(endpoint).version();
    if (!self || !stillStarting(serial))
        co_return;
    // No child is created on this path. isAdopted() recognises such a server by currentProcess_
    // being null.
    if (adopted) {
        setEngineVersion(*adopted);
        setState(State::running());
        appendLog(tr("An Ollama server is already answering on port %1; using it.").arg(port) +
                  QLatin1Char('\n'));
        co_return;
    }

    // Something holds the port but did not answer as an Ollama server, so a child could not listen
    // there. The conflict flag is set before the state, so a slot on stateChanged already finds
    // it.
    if (!AppPaths::isPortFree(port)) {
        setPortConflict(true);
        setState(State::failed(portMessage(port)));
        co_return;
    }

    auto *child = new QProcess; // never parented: destroying a running QProcess would block
    // Error output joins standard output, so reading that one channel catches everything the
    // engine prints, in order.
    child->setProcessChannelMode(QProcess::MergedChannels);
    // Setting an environment replaces the inherited one, so it begins as a copy of ours; the
    // inserts below override values the user may have set for the same names.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OLLAMA_HOST"), endpoint.listenAddress(shareOnNetwork_));
    // The engine removes partly downloaded files at every start unless told not to; a paused
    // download must survive a restart.
    env.insert(QStringLiteral("OLLAMA_NOPRUNE"), QStringLiteral("1"));
    // Absolute, so that it does not depend on the directory the engine works in.
    env.insert(QStringLiteral("OLLAMA_MODELS"),
               QFileInfo(AppPaths::modelsDir()).absoluteFilePath());
    child->setProcessEnvironment(env);
    // The kernel ends the engine when we die, even on a crash or SIGKILL; it may save
    // what it is doing first.
    Process::dieWithParent(*child, Process::DeathSignal::terminate);
    // One decoder per child: a character split between two reads still decodes.
    auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    connect(child, &QProcess::readyReadStandardOutput, this,
            [this, child, decoder] { appendLog(decoder->decode(child->readAllStandardOutput())); });
    // The rest of the output and the exit line go into the log before processEnded(), which
    // searches that log for signs of a port clash.
    connect(child, &QProcess::finished, this,
            [this, child, decoder](int exitCode, QProcess::ExitStatus status) {
                const QByteArray rest = child->readAllStandardOutput();
                if (!rest.isEmpty())
                    appendLog(decoder->decode(rest));
                // On its own line, even after a last line without a break.
                appendLog(QStringLiteral("\n") + exitLine(exitCode, status == QProcess::CrashExit) +
                          QStringLiteral("\n"));
                processEnded(child);
            });
    connect(child, &QProcess::finished, child,
            [child] { ChildProcessHolder::shared().release(child->processId()); });
    // The child is its own context here, so it is still deleted after disconnect(this) has cut its
    // ties to the manager.
    connect(child, &QProcess::finished, child, &QObject::deleteLater);

    child->start(*program, {QStringLiteral("serve")});
    // The manager may be gone when this returns. Until `self` is tested below, only the child and
    // static functions may be used, yet a started child is put under guard in every case.
    const bool started = co_await waitUntilStarted(*child);
    if (started) {
        // Ended by a watchdog of ours even when we are killed (EngineWatch).
        const qint64 pid = child->processId();
        const int guard = EngineWatch::guard(pid);
        EngineWatch::record(pid);
        // pid and guard are captured by value, so the clean-up needs neither the manager nor this
        // coroutine, which may have ended long before the child does.
        connect(child, &QProcess::finished, child, [pid, guard] {
            EngineWatch::closeGuard(guard);
            EngineWatch::forget(pid);
        });
    }
    if (!started) {
        // QProcess does not emit finished() for a program that failed to start, so the handlers
        // above never run and the child is deleted by hand. The reason is read first, while the
        // object is certain to exist.
        const QString reason = child->errorString();
        child->deleteLater();
        if (self && stillStarting(serial))
            setState(State::failed(tr("The engine could not be started: %1").arg(reason)));
        co_return;
    }
    // A stop() during the launch could not reach this child, since currentProcess_ did not point
    // to it yet; it is ended here by its process id instead.
    if (!self || !stillStarting(serial)) {
        ChildProcessHolder::shared().terminate(child->processId());
        co_return;
    }
    // From here on stop() can find the child and processEnded() treats its exit as the engine's.
    currentProcess_ = child;
    currentPid_ = child->processId();
    ChildProcessHolder::shared().hold(currentPid_);

    // `n` counts failed probes and rises after the pause: with a probeCount of 3 there are three
    // probes and three pauses before the start is given up. The real limit is longer by the time
    // the requests themselves take.
    for (int n = 0;;) {
        if (!stillStarting(serial))
            co_return;
        auto probe = co_await OllamaClient(endpoint_).version();
        if (!self || !stillStarting(serial))
            co_return;
        if (probe) {
            setEngineVersion(*probe);
            setState(State::running());
            co_return;
        }
        co_await QCoro::sleepFor(timing_.probePause);
        if (!self)
            co_return;
        if (++n >= timing_.probeCount) {
            // The check must come before stop(), which raises the serial, and the failure after
            // it, because stop() sets the state to stopped.
            if (stillStarting(serial)) {
                stop();
                setState(State::failed(tr("The engine did not answer in time."), true));
            }
            co_return;
        }
    }
}

// Works through a pidfd, which stands for one particular process: if its number has been given to
// another program meanwhile, that program is not hit. No member is used after the first wait
// begins, so this can run to its end even if the manager goes away.
QCoro::Task<> EngineManager::endRecordedEngine() {
    const int fd = EngineWatch::openRecorded();
    if (fd < 0)
        co_return;
    appendLog(tr("Ending the engine an earlier run of Vantrel left running.") + u'\n');
    // A pidfd becomes readable when its process ends. The zero timeout makes this a mere look that
    // never blocks the event loop.
    const auto ended = [fd] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    };
    // Captures by reference, so it must be awaited right here, while this function's frame exists.
    const auto wait = [&](std::chrono::milliseconds limit) -> QCoro::Task<bool> {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!ended() && std::chrono::steady_clock::now() < until)
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        co_return ended();
    };
    ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
    // SIGTERM gives the engine up to killAfter to end by itself; SIGKILL follows only if it is
    // still there, with two more seconds for it to vanish and free the port.
    if (!co_await wait(timing_.killAfter)) {
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        co_await wait(std::chrono::seconds(2));
    }
    ::close(fd);
    // Removed last, so that the record stands as long as the process may still be running; without
    // this the next start would look for it again.
    QFile::remove(EngineWatch::recordPath());
}

// Choosing the same server again does nothing, not even a new connection attempt.
void EngineManager::useServer(const EngineEndpoint &server) {
    if (endpoint_ == server && isRemote())
        return;
    // stop() has to run while the endpoint is still the local one: once isRemote() is true it
    // returns without ending the child.
    const bool wasRemote = isRemote();
    if (!wasRemote)
        stop();
    // Needed when going from one remote server to another, where stop() is not called: an attempt
    // still waiting for the old server must not report its result.
    ++startSerial_;
    endpoint_ = server;
    lastAnswer_ = {};
    setEngineVersion({});
    setLogLines({});
    setPortConflict(false);
    setState(State::stopped());
    emit endpointChanged();
    if (!wasRemote)
        emit remoteChanged();
    emit lastAnswerChanged();
    // Not awaited. The task runs up to its first wait at once, so the state is already starting
    // when this function returns.
    connectToServer();
}

// Returns to the local engine without starting it. The port and program are looked up again, since
// both may have changed while the remote server was in use.
void EngineManager::useOwnChild() {
    if (!isRemote())
        return;
    ++startSerial_;
    endpoint_ = EngineEndpoint::local(Prefs::shared().port());
    lastAnswer_ = {};
    setEngineVersion({});
    setLogLines({});
    enginePath_ = locate();
    emit enginePathChanged();
    setState(enginePath_ ? State::stopped() : State::notInstalled());
    emit endpointChanged();
    emit remoteChanged();
    emit lastAnswerChanged();
}

// While remote, endpoint_ holds the server's port, so the local one comes from the preferences.
int EngineManager::ownPort() const {
    return isRemote() ? Prefs::shared().port() : endpoint_.port();
}

QString EngineManager::statusText() const {
    if (!isRemote())
        return state_.word();
    const QString host = endpoint_.displayHost();
    switch (state_.kind) {
    case State::Kind::running:
        return tr("Connected to %1").arg(host);
    case State::Kind::starting:
        return tr("Connecting to %1…").arg(host);
    case State::Kind::failed:
    case State::Kind::stopped:
    case State::Kind::notInstalled:
        break;
    }
    return tr("Cannot reach %1").arg(host);
}

// Every answer renews the time, but the state changes only if it was not running already, so one
// successful reply is enough to recover from a failure.
void EngineManager::serverAnswered() {
    if (!isRemote())
        return;
    lastAnswer_ = QDateTime::currentDateTime();
    emit lastAnswerChanged();
    if (state_.kind != State::Kind::running)
        setState(State::running());
}

void EngineManager::serverUnreachable(const QString &sentence) {
    if (!isRemote())
        return;
    setState(State::failed(sentence));
}

// Reached from start() and useServer(). The endpoint is copied because the member may change
// during the wait, and a reply from a server no longer selected is dropped. The OpenAI branch asks
// for the model list merely to learn whether the server answers, and sets no version.
QCoro::Task<> EngineManager::connectToServer() {
    const quint64 serial = ++startSerial_;
    const EngineEndpoint endpoint = endpoint_;
    QPointer<EngineManager> self(this);
    setState(State::starting());
    if (endpoint.api() == EngineEndpoint::Api::openAI) {
        auto models = co_await OpenAIClient(endpoint).models();
        if (!self || serial != startSerial_ || endpoint_ != endpoint)
            co_return;
        if (models)
            serverAnswered();
        else
            serverUnreachable(failureText(models.error()));
        co_return;
    }
    auto version = co_await OllamaClient(endpoint).version();
    if (!self || serial != startSerial_ || endpoint_ != endpoint)
        co_return;
    if (version) {
        setEngineVersion(*version);
        serverAnswered();
    } else {
        serverUnreachable(failureText(version.error()));
    }
}

QString EngineManager::notRunningText() {
    return tr("The local engine isn't running. Open the Server tab to see why.");
}

// A failure's own sentence says more than the host name, so it comes first when there is one.
QString EngineManager::unavailableText() const {
    if (!isRemote())
        return notRunningText();
    if (state_.kind == State::Kind::failed && !state_.message.isEmpty())
        return state_.message;
    return tr("Cannot reach %1.").arg(endpoint_.displayHost());
}

// Starts the engine if it is not on and waits for that start to settle. Without a timeout it waits
// as long as the start takes; a timeout or a cancel ends only the waiting, not the start.
QCoro::Task<EngineManager::Readiness>
EngineManager::waitUntilRunning(std::optional<std::chrono::milliseconds> timeout,
                                CancelToken cancel) {
    QPointer<EngineManager> self(this);
    // Cancelling wins even if the engine is running by then. `self` is tested before the state is
    // read, so this also works after the manager was destroyed and then says notRunning.
    const auto outcome = [&] {
        if (cancel.isCancelled())
            return Readiness::cancelled;
        return self && state_.kind == State::Kind::running ? Readiness::running
                                                           : Readiness::notRunning;
    };
    if (cancel.isCancelled() || state_.kind == State::Kind::running)
        co_return outcome();
    // The start runs on its own; this only waits for it to settle.
    if (state_.kind != State::Kind::starting)
        start();
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    if (timeout)
        limit.start(*timeout);
    // start() may have settled already, for example as notInstalled, and the loop is then skipped.
    // A wake-up says only that something changed, so all four conditions are tested again each
    // time.
    while (self && state_.kind == State::Kind::starting && !cancel.isCancelled() && !timedOut) {
        // Woken by whichever comes first; the notifier's connections end with it.
        CancelNotifier wake;
        connect(this, &EngineManager::stateChanged, &wake, &CancelNotifier::cancel);
        connect(this, &QObject::destroyed, &wake, &CancelNotifier::cancel);
        connect(cancel.notifier(), &CancelNotifier::cancelled, &wake, &CancelNotifier::cancel);
        connect(&limit, &QTimer::timeout, &wake, [&timedOut, &wake] {
            timedOut = true;
            wake.cancel();
        });
        co_await qCoro(&wake, &CancelNotifier::cancelled);
    }
    co_return outcome();
}

// Raising the serial comes first, so that a start, restart or connection attempt still waiting
// gives up at its next check.
void EngineManager::stop() {
    ++startSerial_;
    if (isRemote())
        return; // someone else runs that server
    if (QProcess *child = currentProcess_) {
        // Kept so that the next start() can wait for this child to free the port. The child is the
        // timer's context, so a child deleted earlier cancels the kill.
        stopping_.append(child);
        // A polite request first; one that is ignored must not keep the port forever.
        QTimer::singleShot(timing_.killAfter, child, [child] {
            if (child->state() != QProcess::NotRunning)
                child->kill();
        });
    }
    // Cleared before the child has ended: processEnded() then ignores its exit, and a stop on
    // purpose is not reported as an unexpected one.
    currentProcess_ = nullptr;
    ChildProcessHolder::shared().terminate();
    // Without a known program the state is left alone, so notInstalled does not turn into stopped.
    if (enginePath_)
        setState(State::stopped());
}

// The port found is stored as the preference and so also holds for later starts. It must be set
// before start(), which takes the port from endpoint_.
QCoro::Task<> EngineManager::useAnotherPort() {
    const auto next = AppPaths::findFreePort(endpoint_.port());
    if (!next) {
        setState(
            State::failed(tr("I could not find a free port. Close some programs and try again.")));
        co_return;
    }
    setPort(*next);
    co_await start();
}

QCoro::Task<> EngineManager::restart(AfterPause after) {
    QPointer<EngineManager> self(this);
    stop();
    // Read after stop(), which raises it itself. If stop() brings it to 5, the copy is 5; a
    // further stop during the pause makes it 6 and this restart gives up.
    const quint64 serial = startSerial_;
    co_await QCoro::sleepFor(timing_.restartPause);
    if (!self || startSerial_ != serial)
        co_return; // stopped or started again meanwhile: that came last
    // The wish is read after the pause, so switching the server off in the meantime still counts.
    if (after == AfterPause::startIfWanted && !Prefs::shared().serverWanted())
        co_return;
    co_await start();
}

// An exit counts only for the child in currentProcess_; one already let go by stop() is ignored.
void EngineManager::processEnded(QProcess *child) {
    if (currentProcess_ != child || !child)
        return;
    currentProcess_ = nullptr;
    ChildProcessHolder::shared().release(currentPid_);
    // Another program may take the port between the check in start() and the engine's own attempt
    // to listen, and then only the engine's output tells. The log is lowercased so that capitals
    // in the message do not matter.
    const QString log = logLines_.join(QLatin1Char('\n')).toLower();
    if (log.contains(QLatin1String("address already in use")) ||
        log.contains(QLatin1String("only one usage"))) {
        setPortConflict(true);
        setState(State::failed(portMessage(endpoint_.port())));
    } else {
        setState(State::failed(Friendly::engineStopped(), true));
        emit stoppedUnexpectedly();
    }
}

// A remote failure is explained with the server's endpoint; a local one also depends on whether
// the engine died or was switched off.
QString EngineManager::failureText(const Error &error) const {
    if (!isRemote())
        return Friendly::engineMessage(error, now());
    return Friendly::serverMessage(error, endpoint_);
}

Friendly::EngineNow EngineManager::now() const {
    using Now = Friendly::EngineNow;
    switch (state_.kind) {
    case State::Kind::failed:
        return Now::gone;
    case State::Kind::notInstalled:
    case State::Kind::stopped:
    case State::Kind::starting: // a restart on purpose
        return Now::switchedOff;
    case State::Kind::running:
        break;
    }
    // Its exit may not have been handled yet when the reply's failure comes first.
    if (currentProcess_ && (currentProcess_->state() == QProcess::NotRunning ||
                            ChildProcessHolder::hasExited(currentPid_)))
        return Now::gone;
    return Now::running;
}

// Only successful GET or HEAD requests from this computer to the three polled paths match. A poll
// answered with 500 or a POST to another path stays in the log. The plain prefix test spares other
// lines the regular expression.
bool EngineManager::isOwnPollLine(const QString &line) {
    // [GIN] 2026/12/19 - 02:00:00 | 200 |    1.2ms |   <loopback> | GET      "/api/tags"
    static const QRegularExpression poll(
        QStringLiteral(R"re(^\[GIN\] [^|]*\|\s*2\d\d\s*\|[^|]*\|\s*(?:)re") +
        QRegularExpression::escape(EngineEndpoint::loopbackHost()) +
        QStringLiteral(R"re(|::1)\s*\|\s*(?:GET|HEAD)\s+"/api/(?:tags|ps|version)"\s*$)re"));
    return line.startsWith(QLatin1String("[GIN] ")) && poll.match(line).hasMatch();
}

// After a crash exit QProcess gives the signal number as the exit code: 9 becomes “Engine was
// ended by signal 9 (Killed).” A number without a description is shown alone.
QString EngineManager::exitLine(int exitCode, bool bySignal) {
    if (!bySignal)
        return tr("Engine exited with code %1.").arg(exitCode);
    // The English description whatever the C locale, like the rest of our sentences.
    const char *name = ::sigdescr_np(exitCode);
    if (!name)
        return tr("Engine was ended by signal %1.").arg(exitCode);
    return tr("Engine was ended by signal %1 (%2).")
        .arg(exitCode)
        .arg(QString::fromLocal8Bit(name));
}

// Chunks may break anywhere. “ab” followed by “c\nd” gives the lines “abc” and “d”, with “d” left
// open for the next chunk. Blank lines are not kept.
void EngineManager::appendLog(const QString &text) {
    if (text.isEmpty())
        return;
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    // The first piece continues an open last line; the last piece is open unless the
    // text ended with a line break. A CR LF split between two chunks leaves an empty piece.
    const QStringList pieces = text.split(breaks);
    QStringList lines = logLines_;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces[i];
        const bool continues = i == 0 && lastLineOpen_ && !lines.isEmpty();
        if (continues) {
            // An open line grows only up to the limit, however many chunks it comes in.
            if (lines.last().size() < maxLogLineChars)
                lines.last() += piece.left(maxLogLineChars - lines.last().size());
        } else if (!piece.isEmpty()) {
            lines.append(piece.left(maxLogLineChars));
        }
        // A line is judged once its break has come; our polls' lines leave again.
        const bool complete = i + 1 < pieces.size();
        // An empty piece that continues nothing added no line, so the last one belongs to earlier
        // text and must not be judged again.
        if (complete && (continues || !piece.isEmpty()) && isOwnPollLine(lines.last()))
            lines.removeLast();
    }
    lastLineOpen_ = !pieces.last().isEmpty();
    if (lines.size() > maxLogLines)
        lines.remove(0, lines.size() - maxLogLines);
    // Set once per chunk, so listeners get at most one signal however many lines came in.
    setLogLines(std::move(lines));
}

// The new state is stored before the signal, so a slot that reads it back sees the new one.
void EngineManager::setState(State s) {
    if (state_ == s)
        return;
    state_ = std::move(s);
    emit stateChanged();
}

void EngineManager::setEnginePath(std::optional<QString> p) {
    if (enginePath_ == p)
        return;
    enginePath_ = std::move(p);
    emit enginePathChanged();
}

void EngineManager::setEngineVersion(const QString &v) {
    if (engineVersion_ == v)
        return;
    engineVersion_ = v;
    emit engineVersionChanged();
}

void EngineManager::setLogLines(QStringList lines) {
    // Comes before the comparison so that the flag is reset even if the log was empty already; the
    // next output then begins a line of its own.
    if (lines.isEmpty())
        lastLineOpen_ = false;
    if (logLines_ == lines)
        return;
    logLines_ = std::move(lines);
    emit logLinesChanged();
}

// The outcome also arrives through the signals connected in the constructor: `chosen` leads to
// adoptProgram(), `failed` to the install error.
QCoro::Task<> EngineManager::chooseEngine(QString path) {
    return choice_->choose(std::move(path));
}

void EngineManager::adoptProgram(const QString &program, const QString &version) {
    setEnginePath(program);
    setEngineVersion(version);
    setInstallError(std::nullopt);
    // A running server keeps its program until the next start.
    if (state_.kind == State::Kind::notInstalled)
        setState(State::stopped());
}

void EngineManager::setInstallError(std::optional<QString> e) {
    if (installError_ == e)
        return;
    installError_ = std::move(e);
    emit installErrorChanged();
}

void EngineManager::setPortConflict(bool c) {
    if (portConflict_ == c)
        return;
    portConflict_ = c;
    emit portConflictChanged();
}

bool EngineManager::isAdopted() const {
    return !isRemote() && state_.kind == State::Kind::running && !currentProcess_;
}

// An adopted server is no child, so no finished signal tells of its end and the caller who notices
// has to report it here. For a child of ours this does nothing; its end goes through
// processEnded().
void EngineManager::adoptedServerGone() {
    if (isAdopted())
        setState(enginePath_ ? State::stopped() : State::notInstalled());
}
