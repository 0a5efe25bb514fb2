#include "TestEnv.h"

#include "FakeHttpServer.h"
#include "Fixtures.h"
#include "StandIn.h"
#include "app/AppState.h"
#include "client/Friendly.h"
#include "core/AppPaths.h"
#include "core/Prefs.h"
#include "engine/ChildProcessHolder.h"
#include "library/DownloadQueue.h"

#include <QFile>
#include <QSignalSpy>

#include <memory>
#include <optional>
#include <signal.h>
#include <vector>

using Kind = DownloadItem::Phase::Kind;
using Phase = DownloadItem::Phase;

namespace {
// Every in-place change of one item, as the item looked right after it.
struct Recorder {
    // These are copies, so later changes to an item leave the earlier entries as they were.
    std::vector<DownloadItem> seen;
    QObject context; // ends the connection with the recorder
    // The signal's id is compared as plain text, so this needs the full id, such as
    // standin-tiny:latest, although queue.item() also takes the short name. The lambda holds this,
    // so a Recorder has to stay where it was built; its QObject member already rules out copying.
    Recorder(DownloadQueue &queue, const QString &id) {
        QObject::connect(&queue, &DownloadQueue::itemChanged, &context,
                         [this, &queue, id](const QString &changed) {
                             if (changed != id)
                                 return;
                             // item() gives nothing for an item that has left the queue, so
                             // entries are added just for items still in it.
                             if (auto item = queue.item(id))
                                 seen.push_back(*item);
                         });
    }
};
} // namespace

class TestDownloadQueue : public QObject {
    Q_OBJECT

    int port = 0;
    QString eventLog;
    StandInKnobs knobs;

    // The preferences are written before AppState is built, so that they are in place when it
    // starts. With serverWanted and an engine program the engine comes up without a further call,
    // and tests wait for it; without a program its state is notInstalled.
    std::unique_ptr<AppState> makeState(bool serverWanted = true, bool withEngine = true) {
        Fixtures::pointPrefsAtStandIn(port, withEngine);
        Prefs::shared().setServerWanted(serverWanted);
        return std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(100)});
    }

    // Reads the file anew on each call, so a QTRY_ macro can poll it. A log that cannot be opened,
    // for example because it does not exist yet, counts as empty.
    QString log() const {
        QFile f(eventLog);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }

    // nullopt stands for an item that is not in the queue, so a QTRY_ comparison stays valid while
    // the item comes or goes.
    static std::optional<Phase> phaseOf(AppState &state, const QString &name) {
        if (auto item = state.queue().item(name))
            return item->phase;
        return std::nullopt;
    }

private slots:
    void init() {
        // This comes first because the log's name below contains the port it returns.
        port = Fixtures::freshProfile();
        AppPaths::setFreeBytesOverride({});
        eventLog = TestEnv::root() + QStringLiteral("/events-%1.log").arg(port);
        knobs.set("STANDIN_EVENT_LOG", eventLog.toUtf8());
    }

    // Qt Test calls this after a failed test too. The override has to go even then, as two tests
    // install a lambda that refers to their own local variables.
    void cleanup() {
        AppPaths::setFreeBytesOverride({});
        knobs.clear();
    }

    void twoLayersSummedThenInstalled() {
        // The numbers are the layer sizes. The item's total goes from 0 to 100 once the first
        // layer is known, and then to 100 + 900 = 1000.
        knobs.set("STANDIN_PULL_LAYER_BYTES", "100,900");
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        DownloadQueue &queue = state->queue();
        // Connected before enqueue(), since the first change is signalled inside that call and is
        // checked right after it.
        Recorder rec(queue, "standin-tiny:latest");
        QSignalSpy installedSpy(&state->lists(), &ModelLists::installedChanged);

        queue.enqueue("standin-tiny", 1000);
        QVERIFY(!rec.seen.empty());
        QCOMPARE(rec.seen.front().phase, Phase::running());
        QCOMPARE(rec.seen.front().status, QString("Starting…"));
        QCOMPARE(queue.currentID(), QString("standin-tiny:latest"));

        // A finished download leaves the queue by itself. The installed list is refreshed
        // separately, so it gets a wait of its own.
        QTRY_VERIFY(queue.items().isEmpty());
        QCOMPARE(queue.currentID(), std::nullopt);
        QTRY_VERIFY(state->lists().isInstalled("standin-tiny"));

        // The last line is "success" with both layers complete: a sum of the latest numbers
        // of each layer, not of every line.
        const DownloadItem &last = rec.seen.back();
        QCOMPARE(last.status, QString("success"));
        QCOMPARE(last.total, 1000);
        QCOMPARE(last.completed, 1000);

        bool sawFirstLayerAlone = false;
        qint64 previousDone = 0;
        for (const DownloadItem &d : rec.seen) {
            // If the second layer replaced the first instead of being added to it, completed would
            // fall back from 100 when that layer begins.
            QVERIFY(d.completed >= previousDone);
            QVERIFY(d.completed <= d.total);
            // Adding up every line would give a total of 200 after two lines about the first
            // layer, which this rejects.
            QVERIFY(d.total == 0 || d.total == 100 || d.total == 1000);
            if (d.total == 100)
                sawFirstLayerAlone = true;
            previousDone = d.completed;
            // Lines without a digest change the status only.
            if (d.status == "pulling manifest")
                QCOMPARE(d.total, 0);
            if (d.status == "verifying sha256 digest") {
                QCOMPARE(d.total, 1000);
                QCOMPARE(d.completed, 1000);
            }
        }
        QVERIFY(sawFirstLayerAlone);
        // The checks in the loop prove nothing about a line that did not come, so its presence is
        // checked as well.
        QVERIFY(std::any_of(rec.seen.cbegin(), rec.seen.cend(), [](const DownloadItem &d) {
            return d.status == "verifying sha256 digest";
        }));
        QVERIFY(state->banner() == std::nullopt);
        state->engine().stop();
    }

    void capitalsAreKeptForTheEngine() {
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        DownloadQueue &queue = state->queue();
        // The name has blanks at both ends and capitals. The id is trimmed and put in lower case,
        // while pullName is trimmed but keeps its capitals.
        queue.enqueue("  QWEN3:0.6B\n", 523000000);
        QCOMPARE(queue.items().size(), 1);
        QCOMPARE(queue.items().front().id, QString("qwen3:0.6b"));
        QCOMPARE(queue.items().front().pullName, QString("QWEN3:0.6B"));
        QCOMPARE(queue.items().front().knownSize, std::optional<qint64>(523000000));
        QVERIFY(queue.item("qwen3:0.6b"));
        // Lookups clean the name in the same way as enqueue(), so capitals and a trailing blank
        // still find the item.
        QVERIFY(queue.item("Qwen3:0.6b "));
        QTRY_VERIFY(state->lists().isInstalled("qwen3:0.6b"));
        // The log shows the request body the engine received, which has to carry pullName and not
        // the id.
        QVERIFY(log().contains(R"(request POST /api/pull {"model":"QWEN3:0.6B","stream":true})"));
        state->engine().stop();
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // False for the unknown name, which fails before any layer is known. Turned round, the
        // same flag is the expected nameUnknown.
        QTest::addColumn<bool>("progressKept");
        QTest::newRow("unknown name")
            << QByteArray() << QByteArray() << "no-such-model:1b"
            << "I couldn't find a model with that name in the Ollama library." << false;
        QTest::newRow("no success line")
            << QByteArray("STANDIN_PULL_NO_SUCCESS") << QByteArray("1") << "standin-tiny"
            << "The download stopped early. Press Resume to continue where it left off." << true;
        QTest::newRow("error line")
            << QByteArray("STANDIN_PULL_ERROR_TEXT") << QByteArray("the disk went away")
            << "standin-tiny" << Friendly::message(OllamaError::api("the disk went away")) << true;
    }

    void failures() {
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, value);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(bool, progressKept);
        if (!knob.isEmpty())
            knobs.set(knob.constData(), value);
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        DownloadQueue &queue = state->queue();
        QSignalSpy installedSpy(&state->lists(), &ModelLists::installedChanged);

        queue.enqueue(name);
        // The expected phase is built with the message, so this waits for the failure together
        // with its exact text.
        QTRY_COMPARE(phaseOf(*state, name), std::optional(Phase::failed(message)));
        QCOMPARE(queue.currentID(), std::nullopt);
        const DownloadItem item = *queue.item(name);
        QCOMPARE(item.speed, 0.0);
        // Only the engine's "no such model" marks the name itself as unknown.
        QCOMPARE(item.nameUnknown, !progressKept);
        // A pull that had begun keeps its byte counts and status text after the failure, so the
        // item still shows how far it got. The speed goes back to 0 either way.
        if (progressKept) {
            QVERIFY(item.total > 0);
            QVERIFY(item.completed > 0);
            QVERIFY(!item.status.isEmpty());
        }
        // A failure is shown on the item, never in the banner, and nothing was installed.
        QCOMPARE(state->banner(), std::nullopt);
        QVERIFY(!state->lists().isInstalled(name));
        // Dismiss removes it.
        queue.dismiss(name);
        QVERIFY(queue.items().isEmpty());
        state->engine().stop();
    }

    void cancelResumeAndWaitingItems() {
        // Slow enough to act in the middle of the first layer.
        knobs.set("STANDIN_PULL_LAYER_BYTES", "3000000,6000");
        knobs.set("STANDIN_PULL_BPS", "1000000");
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        DownloadQueue &queue = state->queue();

        queue.enqueue("standin-tiny");
        queue.enqueue("qwen3:0.6b", 523000000);
        queue.enqueue("qwen3:1.7b", 1400000000);
        // Asking again for what is already in hand changes nothing.
        queue.enqueue("standin-tiny");
        queue.enqueue("QWEN3:0.6b");
        // Five calls leave three items: the last name differs from a waiting one in capitals
        // alone, and capitals do not count in the id.
        QCOMPARE(queue.items().size(), 3);
        QCOMPARE(phaseOf(*state, "standin-tiny"), std::optional(Phase::running()));
        QCOMPARE(phaseOf(*state, "qwen3:0.6b"), std::optional(Phase::queued()));
        QCOMPARE(queue.item("qwen3:0.6b")->status, QString());

        // 200000 bytes are a fifteenth of the first layer's 3000000, so the pull is under way with
        // plenty left to interrupt.
        QTRY_VERIFY_WITH_TIMEOUT(queue.item("standin-tiny")->completed >= 200000, 20000);

        // A waiting item goes at once; the running one carries on.
        queue.cancel("qwen3:1.7b");
        QCOMPARE(queue.items().size(), 2);
        QVERIFY(!queue.item("qwen3:1.7b"));
        QCOMPARE(phaseOf(*state, "standin-tiny"), std::optional(Phase::running()));

        // Pausing the running one keeps its progress and starts the next.
        queue.cancel("standin-tiny");
        // A running pull has to be stopped first, so its phase is polled. A waiting item, as
        // above, is gone when cancel() returns.
        QTRY_COMPARE(phaseOf(*state, "standin-tiny"), std::optional(Phase::cancelled()));
        const DownloadItem paused = *queue.item("standin-tiny");
        QVERIFY(paused.completed >= 200000);
        // The second layer of 6000 bytes has not been announced yet, so the total is the first
        // layer alone.
        QCOMPARE(paused.total, 3000000);
        QCOMPARE(paused.speed, 0.0);
        QVERIFY(paused.status.startsWith("pulling "));
        // Compared without polling: the next item must already be running when the paused one is
        // seen as cancelled.
        QCOMPARE(phaseOf(*state, "qwen3:0.6b"), std::optional(Phase::running()));
        QCOMPARE(queue.currentID(), QString("qwen3:0.6b"));
        // The engine notices the closed connection in its own time, so the log is polled.
        QTRY_VERIFY(log().contains("closed /api/pull"));

        // Resume: the paused item makes way for a new one at the end of the list.
        queue.enqueue(paused.pullName, paused.knownSize);
        QCOMPARE(queue.items().size(), 2);
        QCOMPARE(queue.items().at(0).id, QString("qwen3:0.6b"));
        QCOMPARE(queue.items().at(1).id, QString("standin-tiny:latest"));
        QCOMPARE(queue.items().at(1).phase, Phase::queued());
        QCOMPARE(queue.items().at(1).completed, 0);

        // A new recorder, so that its entries come from the second pull alone.
        Recorder rec(queue, "standin-tiny:latest");
        queue.cancel("qwen3:0.6b");
        QTRY_COMPARE(phaseOf(*state, "qwen3:0.6b"), std::optional(Phase::cancelled()));
        QTRY_COMPARE(phaseOf(*state, "standin-tiny"), std::optional(Phase::running()));

        // The engine kept what it had: the new pull starts where the old one stopped.
        QTRY_VERIFY(std::any_of(rec.seen.cbegin(), rec.seen.cend(),
                                [](const DownloadItem &d) { return d.total > 0; }));
        // The iterator points into rec.seen, which can grow and move its entries while the event
        // loop runs, so it is used before the next wait.
        const auto firstWithLayer = std::find_if(rec.seen.cbegin(), rec.seen.cend(),
                                                 [](const DownloadItem &d) { return d.total > 0; });
        QVERIFY(firstWithLayer->completed >= paused.completed);

        QTRY_VERIFY_WITH_TIMEOUT(!queue.item("standin-tiny"), 30000);
        QTRY_VERIFY(state->lists().isInstalled("standin-tiny"));
        // The paused item is not taken up again when the running one is done; it stays until
        // someone resumes or removes it.
        QCOMPARE(queue.items().size(), 1);
        QCOMPARE(phaseOf(*state, "qwen3:0.6b"), std::optional(Phase::cancelled()));
        QCOMPARE(queue.currentID(), std::nullopt);
        // Cancel on a paused item removes it, as Dismiss does.
        queue.cancel("qwen3:0.6b");
        QVERIFY(queue.items().isEmpty());
        state->engine().stop();
    }

    void discardRemovesWhateverThePhase() {
        knobs.set("STANDIN_PULL_LAYER_BYTES", "3000000,6000");
        knobs.set("STANDIN_PULL_BPS", "1000000");
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        DownloadQueue &queue = state->queue();
        queue.enqueue("standin-tiny");
        queue.enqueue("qwen3:0.6b", 523000000);
        queue.enqueue("qwen3:1.7b", 1400000000);
        QTRY_VERIFY_WITH_TIMEOUT(queue.item("standin-tiny")->completed >= 200000, 20000);
        // Waiting: removed at once.
        queue.discard("qwen3:1.7b");
        QVERIFY(!queue.item("qwen3:1.7b"));
        // Running: stopped, then removed rather than paused; the next one starts.
        queue.discard("standin-tiny");
        // The item may stay for a moment while its pull is being stopped, hence the polling, which
        // the waiting item above did not need.
        QTRY_VERIFY(!queue.item("standin-tiny"));
        QTRY_COMPARE(phaseOf(*state, "qwen3:0.6b"), std::optional(Phase::running()));
        // Paused: removed as Dismiss does.
        queue.cancel("qwen3:0.6b");
        // Waits until the pause is complete, so that discard() meets a paused item and the list
        // can be checked as empty straight after it.
        QTRY_COMPARE(phaseOf(*state, "qwen3:0.6b"), std::optional(Phase::cancelled()));
        queue.discard("qwen3:0.6b");
        QVERIFY(queue.items().isEmpty());
        // A discarded download must not have gone on to finish unseen.
        QVERIFY(!state->lists().isInstalled("standin-tiny"));
        state->engine().stop();
    }

    // The engine prunes partly downloaded files at every start unless told not to: a paused
    // download survives a restart of our server (and of the app).
    void pausedDownloadSurvivesARestart() {
        knobs.set("STANDIN_PULL_LAYER_BYTES", "3000000,6000");
        knobs.set("STANDIN_PULL_BPS", "1000000");
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        DownloadQueue &queue = state->queue();
        queue.enqueue("standin-tiny");
        QTRY_VERIFY_WITH_TIMEOUT(queue.item("standin-tiny")->completed >= 300000, 20000);
        queue.cancel("standin-tiny");
        QTRY_COMPARE(phaseOf(*state, "standin-tiny"), std::optional(Phase::cancelled()));
        // Read once the phase is cancelled, when the count no longer moves.
        const qint64 kept = queue.item("standin-tiny")->completed;

        QCoro::waitFor(state->engine().restart(EngineManager::AfterPause::start));
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        QVERIFY(!log().contains("pruned"));

        Recorder rec(queue, "standin-tiny:latest");
        queue.enqueue("standin-tiny");
        QTRY_VERIFY(std::any_of(rec.seen.cbegin(), rec.seen.cend(),
                                [](const DownloadItem &d) { return d.total > 0; }));
        const auto first = std::find_if(rec.seen.cbegin(), rec.seen.cend(),
                                        [](const DownloadItem &d) { return d.total > 0; });
        // With 320000 bytes kept, a first report of 100000 would mean that the engine had begun
        // anew, while 320000 or more means that it carried on.
        QVERIFY2(
            first->completed >= kept,
            qPrintable(
                QStringLiteral("started again at %1 of %2 kept").arg(first->completed).arg(kept)));
        // The resume has been shown by now, so the pull is stopped instead of waited out.
        queue.cancel("standin-tiny");
        state->engine().stop();
    }

    void resumedSpeedCountsOnlyNewBytes() {
        knobs.set("STANDIN_PULL_LAYER_BYTES", "3000000,6000");
        knobs.set("STANDIN_PULL_BPS", "1000000");
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        DownloadQueue &queue = state->queue();
        queue.enqueue("standin-tiny");
        // A third of the first layer is fetched before the pause. The more is kept, the larger the
        // false speed would be if those bytes were counted as new.
        QTRY_VERIFY_WITH_TIMEOUT(queue.item("standin-tiny")->completed >= 1000000, 20000);
        queue.cancel("standin-tiny");
        QTRY_COMPARE(phaseOf(*state, "standin-tiny"), std::optional(Phase::cancelled()));
        const qint64 before = queue.item("standin-tiny")->completed;
        // Waits until the engine has seen the old pull close, so that it does not overlap with the
        // new one.
        QTRY_VERIFY(log().contains("closed /api/pull"));

        Recorder rec(queue, "standin-tiny:latest");
        queue.enqueue("standin-tiny");
        QTRY_VERIFY_WITH_TIMEOUT(!queue.item("standin-tiny"), 30000);
        QTRY_VERIFY(state->lists().isInstalled("standin-tiny"));

        // The resumed pull first reports what was already there; from then on the speed is
        // made of new bytes only. A sample spans at least half a second, so the speed can
        // never be above twice the bytes that arrived since.
        const auto first = std::find_if(rec.seen.cbegin(), rec.seen.cend(),
                                        [](const DownloadItem &d) { return d.total > 0; });
        QVERIFY(first != rec.seen.cend());
        QVERIFY(first->completed >= before);
        bool measured = false;
        for (auto it = first; it != rec.seen.cend(); ++it) {
            const double arrived = double(it->completed - first->completed);
            // With 400000 new bytes in the shortest sample of half a second the speed is 800000,
            // exactly 2 * 400000. Had 1000000 resumed bytes been counted as well, it would be
            // 2800000 and fail. At the first entry arrived is 0, so the speed there has to be 0.
            QVERIFY2(it->speed <= 2 * arrived,
                     qPrintable(
                         QStringLiteral("%1 B/s after %2 new bytes").arg(it->speed).arg(arrived)));
            measured = measured || it->speed > 0;
        }
        // Without this check a speed that stays at 0 would pass the whole loop.
        QVERIFY(measured);
        state->engine().stop();
    }

    void startsTheEngineWhenNeeded_data() {
        QTest::addColumn<bool>("serverWanted");
        // Stopped, and no launch task polling: the queue starts the engine, and only its
        // callback refreshes the installed list. Wanted: the launch task's start is still
        // under way when the download begins, and the queue waits for it.
        QTest::newRow("stopped") << false;
        QTest::newRow("starting") << true;
    }

    void startsTheEngineWhenNeeded() {
        QFETCH(bool, serverWanted);
        Fixtures::pointPrefsAtStandIn(port);
        // Built without makeState(), as serverWanted goes straight to the constructor here and not
        // into the preferences.
        auto state = std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(100)},
                                                serverWanted);
        // The stopped state holds from the outset and is compared at once; the starting state is
        // reached by the launch task, so it is polled.
        if (!serverWanted)
            QCOMPARE(state->engine().state(), EngineManager::State::stopped());
        else
            QTRY_COMPARE(state->engine().state(), EngineManager::State::starting());
        // The test does not wait for the running state first: the queue itself has to hold the
        // download until the engine is up.
        state->queue().enqueue("standin-tiny");
        QTRY_VERIFY(state->queue().items().isEmpty());
        QCOMPARE(state->engine().state(), EngineManager::State::running());
        QTRY_VERIFY(state->lists().isInstalled("standin-tiny"));
        state->engine().stop();
    }

    void noEngineProgram() {
        // The server is wanted but there is no program to start, so a download cannot get past the
        // attempt to start the engine.
        auto state = makeState(true, false);
        QCOMPARE(state->engine().state(), EngineManager::State::notInstalled());
        state->queue().enqueue("qwen3:4b", 2500000000);
        state->queue().enqueue("qwen3:0.6b");
        const Phase notRunning =
            Phase::failed("The local engine isn't running. Open the Server tab to see why.");
        // Every queued item is tried in turn; none is left waiting.
        QTRY_COMPARE(phaseOf(*state, "qwen3:4b"), std::optional(notRunning));
        QTRY_COMPARE(phaseOf(*state, "qwen3:0.6b"), std::optional(notRunning));
        QCOMPARE(state->queue().currentID(), std::nullopt);

        // Resume refused for lack of space: the old item stays removed.
        AppPaths::setFreeBytesOverride([](const QString &) { return qint64(1000); });
        // The name is still listed as failed from above. After the refusal neither that item nor a
        // new one is in the list, and the reason goes to the banner.
        state->queue().enqueue("qwen3:4b", 2500000000);
        QVERIFY(!state->queue().item("qwen3:4b"));
        QVERIFY(state->banner().has_value());
        QVERIFY(state->banner()->startsWith("Not enough free disk space"));
    }

    void engineNotAvailable() {
        // No engine is given to this queue, so enqueue() fails the item before it returns and
        // nothing has to be awaited. The reason is on the item, and onMessage stays silent.
        DownloadQueue queue;
        QStringList messages;
        queue.onMessage = [&](const QString &m) { messages << m; };
        queue.enqueue("qwen3:4b");
        QCOMPARE(queue.item("qwen3:4b")->phase, Phase::failed("The engine is not available."));
        QCOMPARE(queue.currentID(), std::nullopt);
        QVERIFY(messages.isEmpty());
    }

    void nameChecks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // Blanks at the ends are trimmed before the check; what is left must not be empty or have
        // a space or tab inside.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks only") << " \t\n" << false;
        QTest::newRow("space inside") << "gemma 3:4b" << false;
        QTest::newRow("tab inside") << "gemma\t3:4b" << false;
        QTest::newRow("blanks at the ends") << "  gemma3:4b \n" << true;
    }

    void nameChecks() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        DownloadQueue queue; // no engine: an accepted name fails at once, but is listed
        QStringList messages;
        queue.onMessage = [&](const QString &m) { messages << m; };
        // An accepted name gives one signal, although it is added and fails within the same call.
        // A refused name leaves the list alone and gives none.
        QSignalSpy itemsSpy(&queue, &DownloadQueue::itemsChanged);
        queue.enqueue(name);
        if (accepted) {
            QVERIFY(messages.isEmpty());
            QCOMPARE(queue.items().size(), 1);
            QCOMPARE(queue.items().front().id, QString("gemma3:4b"));
            QCOMPARE(queue.items().front().pullName, QString("gemma3:4b"));
            QCOMPARE(itemsSpy.count(), 1);
        } else {
            QCOMPARE(
                messages,
                QStringList{"Please type a model name without spaces, for example gemma3:4b."});
            QVERIFY(queue.items().isEmpty());
            QCOMPARE(itemsSpy.count(), 0);
        }
    }

    void diskCheck_data() {
        QTest::addColumn<std::optional<qint64>>("knownSize");
        QTest::addColumn<std::optional<qint64>>("free");
        QTest::addColumn<QString>("message"); // empty: accepted
        // The need is the model plus 2 GB: 2500000000 + 2000000000 = 4500000000, which is more
        // than the 3000000000 free.
        QTest::newRow("catalog model, 3 GB free")
            << std::optional<qint64>(2500000000) << std::optional<qint64>(3000000000)
            << "Not enough free disk space: this needs about 4.5 GB (the model plus 2 GB spare) "
               "and only 3 GB is free.";
        // Without a known size the spare alone counts: 2 GB needed against 1.5 GB free.
        QTest::newRow("custom name, 1.5 GB free")
            << std::optional<qint64>() << std::optional<qint64>(1500000000)
            << "Not enough free disk space: this needs about 2 GB (the model plus 2 GB spare) "
               "and only 1.5 GB is free.";
        // 4500000000 needed and 4500000000 free: equal is enough.
        QTest::newRow("exactly enough")
            << std::optional<qint64>(2500000000) << std::optional<qint64>(4500000000) << "";
        // When the free space cannot be found out, the download is let through.
        QTest::newRow("free space unknown")
            << std::optional<qint64>(2500000000) << std::optional<qint64>() << "";
    }

    void diskCheck() {
        QFETCH(std::optional<qint64>, knownSize);
        QFETCH(std::optional<qint64>, free);
        QFETCH(QString, message);
        QString askedAt;
        AppPaths::setFreeBytesOverride([&](const QString &at) {
            askedAt = at;
            return free;
        });
        // No engine is needed here: the space check takes place inside enqueue(), so its outcome
        // can be read right after the call.
        auto state = makeState(false, false);
        state->queue().enqueue("qwen3:4b", knownSize);
        // What counts is the space where the models are stored, and that folder has to exist by
        // now even in a new profile.
        QCOMPARE(askedAt, AppPaths::modelsDir());
        QVERIFY(QFileInfo(AppPaths::modelsDir()).isDir());
        if (message.isEmpty()) {
            // Just the presence of the item is checked, as without an engine program an accepted
            // download cannot go on to succeed.
            QVERIFY(state->queue().item("qwen3:4b"));
            QCOMPARE(state->banner(), std::nullopt);
        } else {
            QVERIFY(state->queue().items().isEmpty());
            QCOMPARE(state->banner(), std::optional(message));
        }
    }

    // The stand-in played as an Ollama server someone else runs: the pull streams there, with
    // pause and resume, and our own disk is never asked about, however full it is; back on
    // this computer the same full disk refuses the download as before.
    void remoteServerPullsWithoutTheDiskCheck() {
        QStringList askedAt;
        // Each question is noted and answered with 1000 bytes, too little for the pull below if
        // the check were made.
        AppPaths::setFreeBytesOverride([&](const QString &at) {
            askedAt << at;
            return std::optional<qint64>(1000);
        });
        // The test starts this server itself and hands it its settings directly, leaving the knobs
        // alone.
        StandIn server(
            0, {{"STANDIN_PULL_LAYER_BYTES", "3000000,6000"}, {"STANDIN_PULL_BPS", "1000000"}});
        QVERIFY(server.startAndWait());
        // Neither a server of our own nor an engine program, so the pull can be served by the
        // remote one alone.
        auto state = makeState(false, false);
        state->engine().useServer(EngineEndpoint::remote(QUrl(server.baseUrl())));
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        DownloadQueue &queue = state->queue();
        Recorder rec(queue, "standin-tiny:latest");

        // The known size is both layers together, 3000000 + 6000.
        queue.enqueue("standin-tiny", 3006000);
        QVERIFY(queue.item("standin-tiny"));
        QCOMPARE(state->banner(), std::nullopt);
        QVERIFY(askedAt.isEmpty());
        // The note stands where the disk check's sentence would be.
        QVERIFY(queue.item("standin-tiny")->freeSpaceUnknown);
        QCOMPARE(DownloadQueue::freeSpaceUnknownText(),
                 QStringLiteral("The server's free space is not known."));
        // The item is tested before it is used, because it could have left the queue by a later
        // poll.
        QTRY_VERIFY_WITH_TIMEOUT(
            queue.item("standin-tiny") && queue.item("standin-tiny")->completed >= 500000, 20000);
        QVERIFY(server.eventLog().join('\n').contains(
            R"(request POST /api/pull {"model":"standin-tiny","stream":true})"));

        // Pause keeps what the server has; Resume carries on there.
        queue.cancel("standin-tiny");
        QTRY_COMPARE(phaseOf(*state, "standin-tiny"), std::optional(Phase::cancelled()));
        const qint64 before = queue.item("standin-tiny")->completed;
        QVERIFY(before > 0);
        // Entries of the first pull would otherwise be found first below and say nothing about the
        // resume.
        rec.seen.clear();
        queue.enqueue("standin-tiny", 3006000);
        QVERIFY(queue.item("standin-tiny")->freeSpaceUnknown);
        QTRY_VERIFY_WITH_TIMEOUT(!queue.item("standin-tiny"), 30000);
        const auto first = std::find_if(rec.seen.cbegin(), rec.seen.cend(),
                                        [](const DownloadItem &d) { return d.total > 0; });
        QVERIFY(first != rec.seen.cend());
        QVERIFY(first->completed >= before);
        QCOMPARE(rec.seen.back().status, QString("success"));
        QTRY_VERIFY(state->lists().isInstalled("standin-tiny"));
        QVERIFY(askedAt.isEmpty());
        // The pull must leave no blobs folder in our own models directory, since its data belongs
        // on the other server.
        QVERIFY(!QFileInfo::exists(AppPaths::modelsDir() + "/blobs"));

        // This computer again: the same tiny disk refuses, as it always did.
        state->engine().useOwnChild();
        // 2500000000 bytes plus 2 GB spare stand against 1000 free. The list of questions, empty
        // until now, must then hold exactly one.
        queue.enqueue("qwen3:4b", 2500000000);
        QVERIFY(!queue.item("qwen3:4b"));
        QCOMPARE(askedAt, QStringList{AppPaths::modelsDir()});
        QVERIFY(state->banner().has_value());
        QVERIFY(state->banner()->startsWith("Not enough free disk space"));
    }

    // A server that speaks the OpenAI-compatible API manages its own models: nothing is lined
    // up, whatever the disk says.
    void serverThatManagesItsModelsTakesNoDownload() {
        FakeHttpServer server;
        const QByteArray models =
            R"({"object":"list","data":[{"id":"served:8b","object":"model"}]})";
        const QByteArray tags = R"({"models":[{"name":"served:8b","size":0}]})";
        server.route("GET", "/v1/models", FakeHttpServer::json(200, models));
        // The tags and version paths answer as well, so the refusal below cannot be put down to
        // those requests failing.
        server.route("GET", "/v1/api/tags", FakeHttpServer::json(200, tags));
        server.route("GET", "/v1/api/version", FakeHttpServer::json(200, R"({"version":"1"})"));
        auto state = makeState(false, false);
        // The address ends in /v1, which is why the routes above carry that prefix.
        state->engine().useServer(EngineEndpoint::remote(
            QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port())),
            EngineEndpoint::Api::openAI));
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        state->queue().enqueue("qwen3:4b", 2500000000);
        QVERIFY(state->queue().items().isEmpty());
        QCOMPARE(state->banner(), std::optional<QString>("This server manages its own models."));
        // The banner alone does not show that nothing was sent, so the paths the server received
        // are gone through too.
        for (const FakeHttpServer::Request &r : server.requests())
            QVERIFY2(!r.path.contains("pull"), r.path.constData());
    }

    // A download whose engine dies says so, not that the network is down; the banner offers
    // to start the server and goes once it runs.
    void engineKilledMidDownload() {
        knobs.set("STANDIN_PULL_LAYER_BYTES", "3000000,6000");
        knobs.set("STANDIN_PULL_BPS", "1000000");
        auto state = makeState();
        QTRY_COMPARE_WITH_TIMEOUT(state->engine().state().kind, EngineManager::State::Kind::running,
                                  15000);
        DownloadQueue &queue = state->queue();
        queue.enqueue("standin-tiny");
        QTRY_VERIFY_WITH_TIMEOUT(
            queue.item("standin-tiny") && queue.item("standin-tiny")->completed >= 200000, 20000);
        // The process id is checked before use, as kill() with a wrong number could hit another
        // process.
        const auto pid = ChildProcessHolder::shared().held();
        QVERIFY(pid);
        // SIGKILL cannot be caught, so the engine has no chance to finish its answer or to report
        // an error line.
        QCOMPARE(::kill(pid_t(*pid), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(phaseOf(*state, "standin-tiny"),
                                  std::optional(Phase::failed("The engine stopped unexpectedly.")),
                                  15000);
        // The dead engine concerns more than this one download, so the reason appears in the
        // banner as well as on the item.
        QTRY_COMPARE(state->banner(), std::optional<QString>("The engine stopped unexpectedly."));
        QCOMPARE(state->bannerAction(), AppState::BannerAction::startServer);
        // Does what the banner's action offers; the message has to go by itself once the engine
        // runs again.
        state->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(state->engine().state().kind, EngineManager::State::Kind::running,
                                  15000);
        QTRY_COMPARE(state->banner(), std::nullopt);
        state->engine().stop();
    }

    // The registry is remote: an engine that cannot reach it is the network's failure.
    void registryUnreachable() {
        knobs.set("STANDIN_PULL_ERROR_TEXT",
                  "pull model manifest: Get \"https://registry.ollama.ai/v2/library/standin-tiny/"
                  "manifests/latest\": dial tcp: lookup registry.ollama.ai: no such host");
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        state->queue().enqueue("standin-tiny");
        QTRY_COMPARE(phaseOf(*state, "standin-tiny"),
                     std::optional(Phase::failed(
                         "No network connection. Check your internet and try again.")));
        // The engine itself is still up, so its state stays running and the banner stays empty;
        // the failure belongs to the item alone.
        QCOMPARE(state->engine().state(), EngineManager::State::running());
        QCOMPARE(state->banner(), std::nullopt);
        state->engine().stop();
    }
};

VANTREL_TEST_MAIN(TestDownloadQueue)
#include "tst_downloadqueue.moc"
