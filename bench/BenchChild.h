#pragma once
// What the benchmarks that run build/vantrel as a child share: spawning it with its stderr in
// a log, waiting for the line its benchmark hook prints, reading its memory from /proc, a
// free port and the median. Header-only, for the bench programs alone.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QThread>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace BenchChild {

// Starts `program` with this environment and its stderr written to `log`; nothing on failure.
inline std::optional<pid_t> spawnLogged(const std::string &program, const QString &log) {
    QFile::remove(log);
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fd);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (failed)
        return std::nullopt;
    return pid;
}

// The first line of `log` that starts with `prefix`, once it is there; nothing after `ms`.
inline std::optional<QByteArray> waitForLine(const QString &log, const QByteArray &prefix, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QThread::msleep(10);
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith(prefix))
                return line;
    }
    return std::nullopt;
}

// What the log holds, for a failure's message.
inline QByteArray logText(const QString &log) {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A field of /proc/<pid>/status in MiB: "VmRSS:" now, "VmHWM:" the peak.
inline double statusMiB(pid_t pid, const QByteArray &key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

inline int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace BenchChild
