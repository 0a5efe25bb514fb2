// Start-up: exec to the first painted main window of build/vantrel, against a bare Qt Widgets
// window (bench/floor), with 0 and with 1,000 stored conversations of 50 messages each.
// Both run offscreen with "guideDone" true and the server off, interleaved floor, app, floor,
// app, …; each quits at its first paint (VANTREL_BENCH_QUIT_AFTER_PAINT) and prints the
// monotonic clock, which is compared with the clock read just before the spawn.
//
//   bench_startup [pairs (21)] [--app PATH] [--floor PATH] [--keep]
#include "BenchChild.h"
#include "conversations/Conversation.h"
#include "conversations/ConversationFile.h"
#include "core/AppPaths.h"
#include "core/Prefs.h"

#include "BenchConversations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Run {
    double wall; // ms from the spawn to the printed first paint
    double cpu;  // ms of user and system time of the whole run
};

// One run, or none on failure.
std::optional<Run> runOnce(const std::string &program) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    const long long start = monotonicNs();
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (failed) {
        close(pipeFds[0]);
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto at = output.rfind("first-paint-ns ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "%s printed no first paint:\n%s\n", program.c_str(), output.c_str());
        return std::nullopt;
    }
    const long long painted = std::atoll(output.c_str() + at + 15);
    const auto ms = [](const timeval &t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return Run{double(painted - start) / 1e6, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

struct Result {
    double floor, app;       // wall medians
    double floorCpu, appCpu; // CPU-time medians
};

Result measure(const std::string &floor, const std::string &app, const QString &dataHome,
               int pairs) {
    qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    // Warm the page cache and the font cache; not counted.
    runOnce(floor);
    runOnce(app);
    std::vector<double> floors, apps, floorCpus, appCpus;
    for (int i = 0; i < pairs; ++i) {
        const auto f = runOnce(floor);
        const auto a = runOnce(app);
        if (!f || !a)
            std::exit(1);
        floors.push_back(f->wall);
        apps.push_back(a->wall);
        floorCpus.push_back(f->cpu);
        appCpus.push_back(a->cpu);
    }
    return {BenchChild::median(floors), BenchChild::median(apps), BenchChild::median(floorCpus),
            BenchChild::median(appCpus)};
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication core(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    std::string app = QDir(here).filePath(QStringLiteral("../vantrel")).toStdString();
    std::string floor = QDir(here).filePath(QStringLiteral("bench_startup_floor")).toStdString();
    int pairs = 21;
    bool keep = false;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--app") && i + 1 < args.size())
            app = args[++i].toStdString();
        else if (args[i] == QLatin1String("--floor") && i + 1 < args.size())
            floor = args[++i].toStdString();
        else if (args[i] == QLatin1String("--keep"))
            keep = true;
        else
            pairs = std::max(1, args[i].toInt());
    }

    QTemporaryDir root;
    root.setAutoRemove(!keep);
    const QString config = root.filePath(QStringLiteral("config"));
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    const QString empty = root.filePath(QStringLiteral("data-0"));
    const QString full = root.filePath(QStringLiteral("data-1000"));
    for (const QString &dir : {config, runtime, empty, full})
        QDir().mkpath(dir);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VANTREL_BENCH_QUIT_AFTER_PAINT", "1");
    // Both profiles share these preferences: the guide is done, the server is off.
    Prefs::shared().setGuideDone(true);
    Prefs::shared().setServerWanted(false);

    qputenv("XDG_DATA_HOME", full.toLocal8Bit());
    const qint64 bytes = BenchConversations::write(AppPaths::chatsDir(), 1000, 50, 30);
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("profiles in %s; 1,000 conversations of 50 messages: %.1f MB of JSON\n",
                qPrintable(root.path()), double(bytes) / 1e6);
    std::printf("%d interleaved pairs each, medians, QT_QPA_PLATFORM=offscreen\n\n", pairs);

    std::printf("%-14s %9s %9s %7s   %12s %10s %7s\n", "conversations", "floor ms", "app ms",
                "ratio", "floor cpu ms", "app cpu ms", "ratio");
    for (const auto &[label, data] : {std::pair{"0", empty}, std::pair{"1,000", full}}) {
        const Result r = measure(floor, app, data, pairs);
        std::printf("%-14s %9.2f %9.2f %6.2fx   %12.2f %10.2f %6.2fx\n", label, r.floor, r.app,
                    r.app / r.floor, r.floorCpu, r.appCpu, r.appCpu / r.floorCpu);
        std::fflush(stdout);
    }
    std::printf("\ngoal: wall ratio <= 1.50x in both cases (CPU time, to the exit at the first "
                "paint, is shown for a loaded machine)\n");
    return 0;
}
