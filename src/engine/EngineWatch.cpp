#include "engine/EngineWatch.h"

#include "core/AppPaths.h"
#include "core/AtomicWrite.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace EngineWatch {

namespace {

int pidfdOpen(qint64 pid) {
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

bool sendSignal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// Only async-signal-safe calls: this runs in a fork of a threaded process.
[[noreturn]] void watch(int appEnd, int engine) {
    // Nothing of the app's stays open here (its connections, its sockets), only the two.
    const int a = ::fcntl(appEnd, F_DUPFD, 10);
    const int e = ::fcntl(engine, F_DUPFD, 10);
    if (a < 0 || e < 0)
        ::_exit(1);
    ::dup2(a, 0);
    ::dup2(e, 1);
    ::syscall(SYS_close_range, 2u, ~0u, 0u);
    ::setsid(); // a terminal's signals to the app's group are not for us
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(1);
        }
        if (fds[1].revents)
            ::_exit(0); // the engine ended first
        if (fds[0].revents) {
            char c;
            const ssize_t n = ::read(0, &c, 1);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            break; // the app is gone
        }
    }
    sendSignal(1, SIGTERM);
    pollfd ended{1, POLLIN, 0};
    while (::poll(&ended, 1, 2000) < 0 && errno == EINTR) {
    }
    if (!ended.revents)
        sendSignal(1, SIGKILL);
    ::_exit(0);
}

QByteArray readAll(const QString &path, qint64 cap) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(cap);
}

} // namespace

int guard(qint64 pid) {
    if (pid <= 0)
        return -1;
    const int engine = pidfdOpen(pid);
    if (engine < 0)
        return -1;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ::close(engine);
        return -1;
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        // The watchdog's own parent leaves at once, so nobody has to reap the watchdog.
        if (::fork() == 0)
            watch(pipeEnds[0], engine);
        ::_exit(0);
    }
    ::close(pipeEnds[0]);
    ::close(engine);
    if (middle < 0) {
        ::close(pipeEnds[1]);
        return -1;
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return pipeEnds[1];
}

void closeGuard(int fd) {
    if (fd >= 0)
        ::close(fd);
}

std::optional<Identity> identify(qint64 pid) {
    if (pid <= 0)
        return std::nullopt;
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid), 4096);
    // "pid (name) state ppid …": the start time is the 20th field after the name.
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ');
    if (rest.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 start = rest[19].toULongLong(&ok);
    const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!ok || program.isEmpty())
        return std::nullopt;
    return Identity{pid, start, program};
}

QString recordPath() {
    return AppPaths::runtimeDir() + QStringLiteral("/engine");
}

void record(qint64 pid) {
    const std::optional<Identity> who = identify(pid);
    if (!who)
        return;
    AppPaths::ensure(AppPaths::runtimeDir());
    AtomicWrite::Options options;
    options.ownerOnly = true;
    options.sync = false; // it describes this boot only
    (void)AtomicWrite::write(recordPath(),
                             QByteArray::number(who->pid) + '\n' +
                                 QByteArray::number(who->startTime) + '\n' +
                                 QFile::encodeName(who->program) + '\n',
                             options);
}

namespace {
std::optional<Identity> readRecord() {
    const QList<QByteArray> lines = readAll(recordPath(), 8192).split('\n');
    if (lines.size() < 3)
        return std::nullopt;
    bool pidOk = false, startOk = false;
    Identity who{lines[0].toLongLong(&pidOk), lines[1].toULongLong(&startOk),
                 QFile::decodeName(lines[2])};
    if (!pidOk || !startOk || who.pid <= 0 || who.program.isEmpty())
        return std::nullopt;
    return who;
}
} // namespace

void forget(qint64 pid) {
    const std::optional<Identity> recorded = readRecord();
    if (recorded && recorded->pid == pid)
        QFile::remove(recordPath());
}

int openRecorded() {
    const std::optional<Identity> recorded = readRecord();
    if (!recorded) {
        QFile::remove(recordPath());
        return -1;
    }
    // The pidfd first: from then on the pid cannot pass to another process unnoticed.
    const int fd = pidfdOpen(recorded->pid);
    if (fd >= 0 && identify(recorded->pid) == recorded)
        return fd;
    if (fd >= 0)
        ::close(fd);
    QFile::remove(recordPath());
    return -1;
}

} // namespace EngineWatch
