#pragma once
// The process-wide handle of the running engine child, so the quit hook (which runs
// outside the engine object) can end it. Holds the pid only; safe from any thread.
#include <QMutex>

#include <optional>

class ChildProcessHolder {
public:
    static ChildProcessHolder &shared();

    void hold(qint64 pid);
    // Forgets the child without signalling it.
    void release(qint64 pid);
    // Sends the held child a polite termination request and forgets it; does not wait.
    void terminate();
    std::optional<qint64> held() const;

private:
    mutable QMutex lock;
    std::optional<qint64> process;
};
