// A huge model list: build/vantrel on the Models screen, offscreen, its own engine the
// stand-in listing 10,000 and 100,000 models (STANDIN_LISTED_MODELS), against the same app
// with one model. Each run prints, from the app's hook (VANTREL_BENCH_STALLS), the longest
// main-thread stall over some seconds from the first paint (the poll asks for the list every
// four seconds, so several lists are read); then the app's resident memory, and the time a
// SIGTERM takes to end it.
//
//   bench_modellist [runs (3)] [--seconds S (14)] [--models N,N (10000,100000)] [--app PATH]
//                   [--standin PATH]
#include "BenchChild.h"
#include "core/Prefs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the app as a child process once for each list length in each round and compares memory,
// stalls and shutdown time with the run of one model. main hands the length, the measuring time
// and the profile over in environment variables and settings, which must be in place before
// runOnce starts the child. runOnce waits for the line of figures, reads the memory while the app
// still lives, then times its end by SIGTERM. A run without figures, or one whose app saw another
// number of models, ends the benchmark.
extern char **environ;

namespace {

// stallMs and installed come from the app's line, the two memory figures from the system (resident
// now and at its highest), and termMs from the clock here.
struct Run {
    double stallMs = 0;
    long long installed = 0;
    double rssMiB = 0;
    double peakMiB = 0;
    double termMs = 0;
};

// Waits up to `ms` for the child to end; true when it did.
bool reaped(pid_t pid, int ms) {
    // Looks every half millisecond, so the shutdown time can come out late by about that much.
    // After true the process is reaped and its number may be given to another, so it must not be
    // signalled again.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        QThread::usleep(500);
    }
    return false;
}

std::optional<Run> runOnce(const std::string &program, const QString &log, int seconds) {
    const std::optional<pid_t> started = BenchChild::spawnLogged(program, log);
    if (!started)
        return std::nullopt;
    const pid_t pid = *started;
    Run run;
    bool seen = false;
    // The line comes only after the measuring time, so that is added to the two minutes allowed:
    // 14 seconds make a limit of 134,000 ms.
    if (const auto line = BenchChild::waitForLine(log, "stalls ", (seconds + 120) * 1000))
        seen = std::sscanf(line->constData(), "stalls longest-ms %lf installed %lld", &run.stallMs,
                           &run.installed) == 2;
    // Both readings need the living process, so they come before the signal.
    if (seen) {
        run.rssMiB = BenchChild::statusMiB(pid, "VmRSS:");
        run.peakMiB = BenchChild::statusMiB(pid, "VmHWM:");
    }
    // Started before the signal is sent, so the whole shutdown is inside the time.
    QElapsedTimer clock;
    clock.start();
    ::kill(pid, SIGTERM);
    const bool ended = reaped(pid, 10000);
    run.termMs = double(clock.nsecsElapsed()) / 1e6;
    // Reached when SIGTERM has not ended the app in 10 seconds; termMs then stands at a little
    // over 10,000. The blocking wait is fine here, because SIGKILL cannot be ignored.
    if (!ended) {
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // Checked only after the child has ended, so a run without figures leaves no process behind
    // and the log printed holds all its output.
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
    QString standin = QDir(here).filePath(QStringLiteral("../standin/bin/ollama"));
    int runs = 3, seconds = 14;
    QList<int> counts{10000, 100000};
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--app") && i + 1 < args.size())
            app = args[++i].toStdString();
        else if (args[i] == QLatin1String("--standin") && i + 1 < args.size())
            standin = args[++i];
        else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--models") && i + 1 < args.size()) {
            // The given list replaces the default one. Values are raised to at least 2, as 1 is
            // already the floor: "1,5000" becomes 2 and 5000.
            counts.clear();
            for (const QString &n : args[++i].split(QLatin1Char(',')))
                counts << std::max(2, n.toInt());
        } else
            runs = std::max(1, args[i].toInt());
    }
    if (!QFileInfo(standin).isExecutable()) {
        std::fprintf(stderr, "no engine stand-in at %s (build ollama-standin)\n",
                     qPrintable(standin));
        return 1;
    }

    QTemporaryDir root;
    for (const char *sub : {"config", "runtime", "cache", "data"})
        QDir().mkpath(root.filePath(QString::fromLatin1(sub)));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set before Prefs is first used, so the settings below land in the temporary profile that the
    // app is started on.
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("runtime")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The same number goes to runOnce, whose time limit is built on it.
    qputenv("VANTREL_BENCH_STALLS", QByteArray::number(seconds));
    Prefs::shared().setGuideDone(true);
    // Here the engine is wanted from the start, since it is the engine that supplies the list
    // being measured.
    Prefs::shared().setServerWanted(true);
    Prefs::shared().setManualEnginePath(standin);

    setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("the Models screen, offscreen, its engine listing 1 model and then many; %d runs, "
                "medians; the longest stall over %d s from the first paint, then resident "
                "memory, then SIGTERM\n\n",
                runs, seconds);
    const QString log = root.filePath(QStringLiteral("app.log"));
    // The single model must stay first: the summary takes its floor from index 0.
    QList<int> all{1};
    all << counts;
    // One row of samples for each entry of all, under the same index, with one value added per
    // round.
    std::vector<std::vector<double>> stalls(all.size()), rss(all.size()), peaks(all.size()),
        terms(all.size());
    // Each round goes through all lengths, so a slow drift of the machine falls on all of them and
    // not on one.
    for (int r = 0; r < runs; ++r) {
        for (int c = 0; c < all.size(); ++c) {
            qputenv("STANDIN_LISTED_MODELS", QByteArray::number(all[c]));
            // A port of its own each run: the last run's engine may still be on its way out.
            Prefs::shared().setPort(BenchChild::freePort());
            const auto run = runOnce(app, log, seconds);
            if (!run)
                return 1;
            // Makes sure the app has read the whole list. Figures from a shorter or a missing list
            // would look good and mean nothing.
            if (run->installed != all[c]) {
                QFile f(log);
                f.open(QIODevice::ReadOnly);
                std::fprintf(stderr, "the app saw %lld of %d models:\n%s\n", run->installed, all[c],
                             f.readAll().constData());
                return 1;
            }
            std::printf("run %d, %6d models: longest stall %7.1f ms, %6.1f MiB (peak %6.1f), "
                        "SIGTERM %6.1f ms\n",
                        r, all[c], run->stallMs, run->rssMiB, run->peakMiB, run->termMs);
            stalls[c].push_back(run->stallMs);
            rss[c].push_back(run->rssMiB);
            peaks[c].push_back(run->peakMiB);
            terms[c].push_back(run->termMs);
        }
    }
    std::printf("\n%-10s %14s %10s %14s %10s %14s %10s\n", "models", "longest stall", "RSS",
                "over 1 model", "peak", "over 1 model", "SIGTERM");
    // Current and peak memory each have a floor of their own. With 150 MiB for one model, 180 MiB
    // for 10,000 prints 30.0 in the column beside it; the row of the single model prints 0.0.
    const double floor = BenchChild::median(rss[0]), peakFloor = BenchChild::median(peaks[0]);
    for (int c = 0; c < all.size(); ++c)
        std::printf("%-10d %11.1f ms %8.1f M %12.1f M %8.1f M %12.1f M %7.1f ms\n", all[c],
                    BenchChild::median(stalls[c]), BenchChild::median(rss[c]),
                    BenchChild::median(rss[c]) - floor, BenchChild::median(peaks[c]),
                    BenchChild::median(peaks[c]) - peakFloor, BenchChild::median(terms[c]));
    std::printf("\ngoal: with 10,000 and 100,000 models, no stall over 100 ms, at most 50 MB over "
                "the app with one model, and SIGTERM ends it within 2 s\n");
    return 0;
}
