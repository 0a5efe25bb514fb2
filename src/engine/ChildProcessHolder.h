#pragma once
// The process-wide handles of the engine children, so the quit hook (which runs outside
// the engine object) can end them: the running one, and those told to end that have not
// exited yet. Holds pids only; safe from any thread.
#include <QMutex>
#include <QSet>

#include <chrono>
#include <optional>

class ChildProcessHolder {
public:
    static ChildProcessHolder &shared();

    void hold(qint64 pid);
    // Forgets the child without signalling it (it has exited).
    void release(qint64 pid);
    // Sends the held child a polite termination request and forgets it as the running one;
    // it stays known as ending until release(). Does not wait.
    void terminate();
    // The same for a child that was never held (a start given up after its launch).
    void terminate(qint64 pid);
    // At quit: the termination request to the held child, then up to `grace` for every
    // child we told to end; whichever still runs then is killed, so none keeps the port
    // after we are gone. Blocks for at most `grace`.
    void endAll(std::chrono::milliseconds grace = std::chrono::seconds(2));
    std::optional<qint64> held() const;
    // True when the child with this pid has exited (or is no child of ours), even while it
    // waits to be reaped. Does not reap it.
    static bool hasExited(qint64 pid);

private:
    mutable QMutex lock_;
    std::optional<qint64> process_;
    QSet<qint64> ending_;
};
