#pragma once
// Keeps our engine child from outliving the application, however the application ends.
//
// A killed app gets no chance to end its engine, and the kernel's parent-death signal can
// only be one signal: SIGTERM lets an engine that ignores it run on with the port, SIGKILL
// gives it no chance to finish what it writes. So each engine gets a watchdog: a process
// of ours, forked (twice, so nobody must reap it) right after the engine started, that
// holds nothing but a pipe from the app and a pidfd of the engine. When the pipe reaches
// its end (the app is gone, however it ended) the watchdog sends SIGTERM, waits two
// seconds and sends SIGKILL; when the engine ends first, the watchdog ends too.
//
// Should even that fail (the machine was cut off mid-way, the watchdog was killed), the
// engine is recorded in the runtime folder (pid, start time, program) and a later start
// ends a recorded engine that still runs before it starts a new one. A pid reused by
// another program (start time or program differ) is left alone.
#include <QString>

#include <optional>

namespace EngineWatch {

// Starts the watchdog for our child `pid`; returns the app's end of its pipe (close it once
// the engine has ended), or -1 when no watchdog could be made.
int guard(qint64 pid);
void closeGuard(int fd);

// What identifies a process beyond its pid.
struct Identity {
    qint64 pid = 0;
    quint64 startTime = 0; // field 22 of /proc/<pid>/stat
    QString program;       // the target of /proc/<pid>/exe
    bool operator==(const Identity &) const = default;
};
std::optional<Identity> identify(qint64 pid);

// The record of the engine this run started, in AppPaths::runtimeDir().
QString recordPath();
void record(qint64 pid);
// Removes the record when it names `pid`.
void forget(qint64 pid);
// A pidfd of the recorded engine when that very process still runs; -1 otherwise (no
// record, gone, or its pid now belongs to another program). A stale record is removed.
int openRecorded();

} // namespace EngineWatch
