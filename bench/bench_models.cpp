// The Models screen with many installed models: memory it adds (resident size after
// malloc_trim) and the time from making it to its first paint, against the same screen with
// one installed model. Each figure comes from a child process of its own (the stand-in engine
// lists the models), floor and many interleaved; medians.
//
//   bench_models [pairs (5)] [models (500)]
#include "BenchChild.h"
#include "Fixtures.h"
#include "StandIn.h"
#include "TestEnv.h"
#include "app/AppState.h"
#include "app/views/Screens.h"
#include "library/ModelLists.h"
#include "library/views/ModelRow.h"
#include "library/views/ModelsView.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures a screen by starting this same program again with --child, once per figure, so that no
// run inherits the heap or caches of an earlier one. The child starts an engine listing the wanted
// number of models, waits until the app has them all, then builds the screen between two readings
// of its resident memory, taken here from /proc and 0 if the entry is missing. It prints one line,
// which runChild picks apart by position, so both must change together. main runs floor and many
// in turn and compares the medians.
long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// Paints counted on the screen's widgets.
class PaintSeen : public QObject {
public:
    bool painted = false;
    // Installed on the view itself, so it reports the view's own paint and not those of its child
    // widgets. Returning false lets the paint go ahead.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// One measurement: prints "added-kib N build-ms T widgets W".
int child(int models) {
    // Comes before the application is made and before a profile is chosen.
    TestEnv::isolate();
    // QApplication keeps referring to argc and argv, so they are locals declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "bench_models";
    char *argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    const int port = Fixtures::freshProfile();
    QStringList names;
    // Padded to four digits, so number 7 becomes "bench-0007:1b"; each name is different and the
    // list holds exactly as many entries as asked for.
    for (int i = 0; i < models; ++i)
        names << QStringLiteral("bench-%1:1b").arg(i, 4, 10, QLatin1Char('0'));
    StandIn engine(port, {{QStringLiteral("STANDIN_PRELOADED_MODELS"), names.join(',')}});
    // This early return and the ones below print no figures, which is how the parent notices the
    // failure.
    if (!engine.startAndWait())
        return 1;
    auto app = Fixtures::viewState(port, true);
    if (!Fixtures::startServer(*app))
        return 1;
    QCoro::waitFor(app->lists().refresh());
    // The screen must be built from the full list, so nothing is measured until the count matches
    // exactly, for at most 10 seconds.
    if (!QTest::qWaitFor([&] { return app->lists().installed().size() == models; }, 10000))
        return 1;
    // Works off events left over from the refresh, so their cost is not charged to the screen.
    QCoreApplication::processEvents();

    // Gives freed heap pages back to the system first. Otherwise the screen could fill pages
    // already counted as resident and seem to cost less than it does.
    malloc_trim(0);
    const long before = rssKiB();
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<ModelsView> view(Screens::models(*app, app->engine()));
    PaintSeen seen;
    view->installEventFilter(&seen);
    view->resize(1000, 700);
    view->show();
    // Handles events until the first paint has been seen; the time is read straight after, before
    // the wait below, which therefore counts for memory only.
    while (!seen.painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // The after-paint work (the rows' hidden action parts) belongs to the screen too.
    QTest::qWait(200);
    // Trimmed again, so memory used only while building is mostly left out and the difference
    // shows what the screen keeps.
    malloc_trim(0);
    const long after = rssKiB();
    std::printf("added-kib %ld build-ms %.2f widgets %d\n", after - before, ms,
                int(view->findChildren<ModelRow *>().size()));
    return 0;
}

struct Figures {
    double kib = 0, ms = 0;
    int widgets = 0;
};

Figures runChild(const QString &self, int models) {
    QProcess p;
    p.start(self, {QStringLiteral("--child"), QString::number(models)});
    // A child that hangs or crashes needs no check of its own here: its line is then missing or
    // short, and the test below ends the benchmark.
    p.waitForFinished(120000);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // In "added-kib 512 build-ms 8.25 widgets 3" the label is at 0 and the values at 1, 3 and 5,
    // hence the test that at + 5 is still inside the list.
    const QStringList words = out.split(QRegularExpression(QStringLiteral("\\s+")));
    const int at = int(words.indexOf(QStringLiteral("added-kib")));
    if (at < 0 || at + 5 >= words.size()) {
        std::fprintf(stderr, "child with %d models printed: %s\n%s\n", models, qPrintable(out),
                     p.readAllStandardError().constData());
        std::exit(1);
    }
    return {words[at + 1].toDouble(), words[at + 3].toDouble(), words[at + 5].toInt()};
}

} // namespace

int main(int argc, char **argv) {
    // Decided before anything else, so a child leaves its platform and profile to its own setup
    // and does not start children itself.
    if (argc == 3 && std::string(argv[1]) == "--child")
        return child(std::atoi(argv[2]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int models = argc > 2 ? std::max(2, std::atoi(argv[2])) : 500;
    const QString self = QString::fromLocal8Bit(argv[0]);
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::vector<double> floorKib, floorMs, manyKib, manyMs;
    int floorWidgets = 0, manyWidgets = 0;
    for (int i = 0; i < pairs; ++i) {
        const Figures f = runChild(self, 1);
        const Figures m = runChild(self, models);
        floorKib.push_back(f.kib);
        floorMs.push_back(f.ms);
        manyKib.push_back(m.kib);
        manyMs.push_back(m.ms);
        // The row counts are those of the last pair, not medians.
        floorWidgets = f.widgets;
        manyWidgets = m.widgets;
    }
    const double fk = BenchChild::median(floorKib), mk = BenchChild::median(manyKib);
    const double fm = BenchChild::median(floorMs), mm = BenchChild::median(manyMs);
    std::printf("%d pairs, medians, QT_QPA_PLATFORM=offscreen, 1000x700\n\n", pairs);
    std::printf("%-22s %12s %12s %10s\n", "installed models", "added MiB", "build ms",
                "row widgets");
    std::printf("%-22s %12.2f %12.2f %10d\n", "1 (floor)", fk / 1024, fm, floorWidgets);
    std::printf("%-22d %12.2f %12.2f %10d\n", models, mk / 1024, mm, manyWidgets);
    // The floor is raised to at least 1 KiB for the ratio, as a screen may add nothing measurable.
    // With 1024 KiB for the floor and 4096 KiB for many, this prints 3.00 MiB and 4.00x.
    std::printf("\n%d models over the floor: %.2f MiB (ratio %.2fx), %.2f ms (ratio %.2fx)\n",
                models, (mk - fk) / 1024, mk / std::max(1.0, fk), mm - fm, mm / fm);
    std::printf("goal: %d installed models add at most 5 MiB over the floor and build in at "
                "most 100 ms\n",
                models);
    return 0;
}
