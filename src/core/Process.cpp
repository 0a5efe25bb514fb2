#include "core/Process.h"

#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Resumes at the next state change of a process that is still starting.
struct LeavesStarting {
    QProcess *process;
    QMetaObject::Connection connection;

    bool await_ready() const { return process->state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> handle) {
        connection = QObject::connect(
            process, &QProcess::stateChanged, process, [this, handle](QProcess::ProcessState) {
                QObject::disconnect(connection);
                // Resume outside the process's own signal: the
                // caller may delete the process right away.
                QMetaObject::invokeMethod(
                    process, [handle] { handle.resume(); }, Qt::QueuedConnection);
            });
    }
    void await_resume() const {}
};
} // namespace

void Process::dieWithParent(QProcess &process, DeathSignal signal) {
    const int number = signal == DeathSignal::kill ? SIGKILL : SIGTERM;
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, number] {
        ::prctl(PR_SET_PDEATHSIG, number);
        if (::getppid() != parent)
            ::_exit(127); // we died before the signal was armed
    });
}

QCoro::Task<bool> waitUntilStarted(QProcess &process) {
    // QCoro's waitForStarted never resumes when the launch fails, so follow the state.
    co_await LeavesStarting{&process, {}};
    co_return process.error() != QProcess::FailedToStart;
}

QCoro::Task<Result<ProcessResult>> runProcess(QString program, QStringList arguments,
                                              std::optional<QProcessEnvironment> environment,
                                              CancelToken cancel) {
    if (cancel.isCancelled())
        co_return std::unexpected(Error{TransportError::cancelled()});
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    if (environment)
        process->setProcessEnvironment(*environment);
    // The kernel ends the child when we die, even on a crash or SIGKILL, so tar never goes
    // on filling the disk for an app that is gone. The signal follows the thread that
    // started the child: the QProcess lives on that thread, which outlives it.
    Process::dieWithParent(*process, Process::DeathSignal::kill);
    // Drain as the child writes so a chatty program never blocks on a full pipe.
    auto collected = std::make_shared<QByteArray>();
    QProcess *p = process.get();
    QObject::connect(p, &QProcess::readyRead, p, [p, collected] { *collected += p->readAll(); });

    // A cancelled child is ended at once: tar can take minutes and is of no use any more.
    QObject::connect(cancel.notifier(), &CancelNotifier::cancelled, p, [p] {
        if (p->state() != QProcess::NotRunning)
            p->kill();
    });
    p->start(program, arguments);
    const bool started = co_await waitUntilStarted(*p);
    if (!started && !cancel.isCancelled())
        co_return std::unexpected(Error{SimpleError{p->errorString()}});
    if (p->state() != QProcess::NotRunning)
        co_await qCoro(*p).waitForFinished(-1);
    if (cancel.isCancelled())
        co_return std::unexpected(Error{TransportError::cancelled()});
    *collected += p->readAll();
    ProcessResult result;
    result.status = p->exitCode();
    result.output = QString::fromUtf8(*collected);
    co_return result;
}
