// History: build/vantrel with 0 and with 10,000 stored conversations of 50 messages each
// (about 290 MB of JSON), offscreen, opening on the chat screen. Each run prints, from the
// app's hook (VANTREL_BENCH_HISTORY): the time from the first paint to the list's first
// paint with rows in it, the longest main-thread stall from the first paint until the list
// is complete, and how many files were parsed (the others came from the list cache). Then,
// with the app left idle for a few seconds, its resident memory. The first run of the full
// profile has no list cache ("cold"); the others have it ("warm").
//
//   bench_history [conversations (10000)] [runs (5)] [--app PATH] [--keep]
#include "conversations/Conversation.h"
#include "conversations/ConversationFile.h"
#include "core/AppPaths.h"
#include "core/Prefs.h"

#include "BenchChild.h"
#include "BenchConversations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts the app as a child process on an empty and then on a filled data directory, pass after
// pass, and reduces the figures to medians. main describes the profile in environment variables,
// so XDG_DATA_HOME has to be switched before each call of runOnce. runOnce waits for the app's one
// line of figures in the log, samples its memory and kills it; an empty result ends the whole
// benchmark. Both profiles share the config directory, the cache directory and the log, so the
// runs go strictly one after another.
extern char **environ;

namespace {

struct Run {
    double firstRows = 0, stall = 0, complete = 0;
    int parsed = 0;
    double rssMiB = 0;
};

// Gives no value when the child cannot be started or its line lacks a figure. Once the child has
// started, both outcomes pass through the kill and the waitpid, so it does not outlive the call.
std::optional<Run> runOnce(const std::string &program, const QString &log, int idleMs) {
    const std::optional<pid_t> pid = BenchChild::spawnLogged(program, log);
    if (!pid)
        return std::nullopt;
    Run run;
    bool seen = false;
    // Waits up to two minutes. The result of sscanf must be 4: a line cut short after three
    // numbers would leave a half-filled Run.
    if (const auto line = BenchChild::waitForLine(log, "history ", 120000))
        seen = std::sscanf(line->constData(),
                           "history first-rows-ms %lf stall-ms %lf complete-ms %lf parsed %d",
                           &run.firstRows, &run.stall, &run.complete, &run.parsed) == 4;
    if (seen) {
        // The sleep lets the memory settle after loading. The reading has to come before the kill,
        // since an ended process has no resident memory to report.
        QThread::msleep(idleMs);
        run.rssMiB = BenchChild::statusMiB(*pid, "VmRSS:");
    }
    ::kill(*pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is short. It removes the zombie and makes sure the
    // profile is out of use before the next run starts.
    int status = 0;
    waitpid(*pid, &status, 0);
    if (!seen) {
        std::fprintf(stderr, "no figures from the app:\n%s\n",
                     BenchChild::logText(log).constData());
        return std::nullopt;
    }
    return run;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication core(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    std::string app = QDir(here).filePath(QStringLiteral("../vantrel")).toStdString();
    int count = 10000, runs = 5;
    bool keep = false;
    const QStringList args = QCoreApplication::arguments();
    // Arguments that are no option are taken by position: "500 3" means 500 conversations and 3
    // runs. Text that is no number converts to 0 and is raised to 1 below.
    QList<int> numbers;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--app") && i + 1 < args.size())
            app = args[++i].toStdString();
        else if (args[i] == QLatin1String("--keep"))
            keep = true;
        else
            numbers.append(args[i].toInt());
    }
    if (numbers.size() > 0)
        count = std::max(1, numbers[0]);
    if (numbers.size() > 1)
        runs = std::max(1, numbers[1]);
    constexpr int idleMs = 3000;

    QTemporaryDir root;
    root.setAutoRemove(!keep);
    const QString config = root.filePath(QStringLiteral("config"));
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    const QString cache = root.filePath(QStringLiteral("cache"));
    const QString empty = root.filePath(QStringLiteral("data-0"));
    const QString full = root.filePath(QStringLiteral("data-full"));
    for (const QString &dir : {config, runtime, cache, empty, full})
        QDir().mkpath(dir);
    // A runtime directory must be open to its owner alone, while mkpath leaves the mode to the
    // umask.
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set before the first use of Prefs and AppPaths, so that the settings and conversations
    // written below go to the temporary profile and not to the user's own.
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VANTREL_BENCH_HISTORY", "1");
    Prefs::shared().setGuideDone(true);
    Prefs::shared().setServerWanted(false);

    // chatsDir() is asked for on the next line, so the data directory must already be the full
    // one.
    qputenv("XDG_DATA_HOME", full.toLocal8Bit());
    const qint64 bytes = BenchConversations::write(AppPaths::chatsDir(), count, 50, 90);
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("%d conversations of 50 messages: %.1f MB of JSON; %d runs, medians; RSS after "
                "%d s idle\n\n",
                count, double(bytes) / 1e6, runs, idleMs / 1000);

    const QString log = root.filePath(QStringLiteral("app.log"));
    std::vector<double> rssNone, rssFull, stalls, firsts, completes;
    Run cold;
    // One pass more than asked for, because pass 0 is the cold one: with 5 runs there are six
    // passes and each median is taken over five values.
    for (int i = 0; i < runs + 1; ++i) {
        qputenv("XDG_DATA_HOME", empty.toLocal8Bit());
        const auto none = runOnce(app, log, idleMs);
        qputenv("XDG_DATA_HOME", full.toLocal8Bit());
        // Cleared after the empty profile's run, which uses the same cache directory, and just
        // before the full one, so nothing from the former is left.
        if (i == 0)
            QDir(cache).removeRecursively(); // the first full run builds the list cache
        const auto many = runOnce(app, log, idleMs);
        if (!none || !many)
            return 1;
        std::printf("run %d: none %.1f MiB; %s: %.1f MiB, first rows %.1f ms, longest stall "
                    "%.1f ms, complete %.1f ms, %d files parsed\n",
                    i, none->rssMiB, i == 0 ? "cold" : "warm", many->rssMiB, many->firstRows,
                    many->stall, many->complete, many->parsed);
        // The cold pass is kept aside for its own row; in the medians it would mix loading with
        // and without the cache.
        if (i == 0) {
            cold = *many;
            continue;
        }
        rssNone.push_back(none->rssMiB);
        rssFull.push_back(many->rssMiB);
        stalls.push_back(many->stall);
        firsts.push_back(many->firstRows);
        completes.push_back(many->complete);
    }
    // The empty profile's memory is the floor here: 90 MiB against 60 MiB prints 1.50x, which just
    // meets the goal.
    const double none = BenchChild::median(rssNone), many = BenchChild::median(rssFull);
    std::printf("\n%-44s %10s %10s %8s\n", "figure", "measured", "floor", "ratio");
    std::printf("%-44s %8.1f M %8.1f M %7.2fx  (goal <= 1.5x)\n", "idle RSS, 10,000 vs none (warm)",
                many, none, many / none);
    // The floor of this row and the next is a fixed limit, not a measurement. A median stall of 40
    // ms against 50 ms prints 0.80x, within the goal.
    std::printf("%-44s %8.1f ms %8.1f ms %7.2fx  (goal <= 1x)\n",
                "longest main-thread stall until complete", BenchChild::median(stalls), 50.0,
                BenchChild::median(stalls) / 50.0);
    std::printf("%-44s %8.1f ms %8.1f ms %7.2fx  (goal <= 1x)\n",
                "first rows after the first paint", BenchChild::median(firsts), 100.0,
                BenchChild::median(firsts) / 100.0);
    std::printf("%-44s %8.1f ms\n", "list complete after the first paint",
                BenchChild::median(completes));
    std::printf("%-44s %8.1f ms stall, %.1f ms first rows, %.1f ms complete, %.1f MiB\n",
                "cold (no list cache)", cold.stall, cold.firstRows, cold.complete, cold.rssMiB);
    return 0;
}
