#pragma once
// Runs a short-lived program to its end and collects everything it printed.
#include "core/CancelToken.h"
#include "core/Error.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

struct ProcessResult {
    int status = 0;
    QString output; // stdout and stderr merged in the order written, invalid UTF-8 replaced
};

class QProcess;

namespace Process {
// Which signal the kernel sends a child when we die.
enum class DeathSignal { terminate, kill };
// Asks the kernel to end the child with `signal` when this process ends, however it ends
// (a crash, SIGKILL). A child whose parent died before it was armed exits at once. Set
// before start(); it replaces any other child process modifier.
void dieWithParent(QProcess &process, DeathSignal signal);
} // namespace Process

// Waits until a QProcess that was just started is running (true) or failed to start.
QCoro::Task<bool> waitUntilStarted(QProcess &process);

// Without `environment` the child inherits ours; with it, that is its whole environment.
// The child is killed when the application ends, however it ends, and at once when
// `cancel` fires (then, or when it fired before, the result is TransportError::cancelled()).
// Fails otherwise only when the program cannot be started (SimpleError with the launch
// error's text).
QCoro::Task<Result<ProcessResult>>
runProcess(QString program, QStringList arguments,
           std::optional<QProcessEnvironment> environment = std::nullopt, CancelToken cancel = {});
