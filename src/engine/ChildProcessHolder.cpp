#include "engine/ChildProcessHolder.h"

#include <QMutexLocker>

#include <signal.h>

ChildProcessHolder &ChildProcessHolder::shared() {
    static ChildProcessHolder holder;
    return holder;
}

void ChildProcessHolder::hold(qint64 pid) {
    QMutexLocker locker(&lock);
    process = pid;
}

void ChildProcessHolder::release(qint64 pid) {
    QMutexLocker locker(&lock);
    if (process == pid)
        process.reset();
}

void ChildProcessHolder::terminate() {
    std::optional<qint64> pid;
    {
        QMutexLocker locker(&lock);
        pid.swap(process);
    }
    // The holder is cleared when the child exits, so a held pid is still our child.
    if (pid && *pid > 0)
        ::kill(static_cast<pid_t>(*pid), SIGTERM);
}

std::optional<qint64> ChildProcessHolder::held() const {
    QMutexLocker locker(&lock);
    return process;
}
