#include "engine/ChildProcessHolder.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A descriptor that becomes readable when the process has ended (also while it waits to
// be reaped, which a zombie's kill(pid, 0) would not tell); -1 when it is gone or is no
// longer our child (a reused pid is never signalled).
int openChild(qint64 pid) {
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return -1;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    bool ours = false;
    if (stat.open(QIODevice::ReadOnly)) {
        // "pid (name) state ppid …"; the name may hold spaces and parentheses.
        const QByteArray line = stat.read(4096);
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
        ours = rest.size() > 1 && rest[1].toLongLong() == ::getpid();
    }
    if (!ours) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ChildProcessHolder &ChildProcessHolder::shared() {
    static ChildProcessHolder holder;
    return holder;
}

void ChildProcessHolder::hold(qint64 pid) {
    QMutexLocker locker(&lock_);
    process_ = pid;
}

void ChildProcessHolder::release(qint64 pid) {
    QMutexLocker locker(&lock_);
    if (process_ == pid)
        process_.reset();
    ending_.remove(pid);
}

void ChildProcessHolder::terminate() {
    std::optional<qint64> pid;
    {
        QMutexLocker locker(&lock_);
        pid.swap(process_);
        if (pid && *pid > 0)
            ending_.insert(*pid);
    }
    // The pids are released when the child exits, so a held pid is still our child.
    if (pid && *pid > 0)
        ::kill(static_cast<pid_t>(*pid), SIGTERM);
}

void ChildProcessHolder::terminate(qint64 pid) {
    if (pid <= 0)
        return;
    {
        QMutexLocker locker(&lock_);
        ending_.insert(pid);
    }
    ::kill(static_cast<pid_t>(pid), SIGTERM);
}

void ChildProcessHolder::endAll(std::chrono::milliseconds grace) {
    terminate();
    QSet<qint64> pids;
    {
        QMutexLocker locker(&lock_);
        pids = ending_;
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (const qint64 pid : std::as_const(pids)) {
        const int fd = openChild(pid);
        if (fd < 0)
            continue; // already gone, or not ours
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (::poll(&p, 1, int(std::max<qint64>(0, left.count()))) == 0)
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        ::close(fd);
    }
}

std::optional<qint64> ChildProcessHolder::held() const {
    QMutexLocker locker(&lock_);
    return process_;
}

bool ChildProcessHolder::hasExited(qint64 pid) {
    if (pid <= 0)
        return true;
    const int fd = openChild(pid);
    if (fd < 0)
        return true;
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, 0) > 0;
    ::close(fd);
    return ended;
}
