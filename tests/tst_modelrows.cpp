/*
 * Feeds a ModelRows list with installed models, loaded models, memory sizes, places and queued
 * downloads, then checks both the rows it ends with and the signals it sent on the way. Each case
 * runs on a fresh queue, a row list built on that queue and a Mirror connected to the list. The
 * Mirror replays the signals into its own copy, and the cleanup step compares that copy with the
 * real rows, so a case also fails on a missing or needless signal that its own checks don't look
 * at. Functions ending in _data fill the tables for the test of the same name. The text helpers
 * for progress, pause and phase are checked as plain input and output.
 */
#include "TestEnv.h"

#include "client/EngineEndpoint.h"
#include "engine/EngineManager.h"
#include "library/DownloadQueue.h"
#include "library/ModelRows.h"

#include <QSignalSpy>

#include <memory>

using Kind = DownloadItem::Phase::Kind;
using Place = ModelRows::Place;
// Lets Place travel inside a QVariant, which is how the test tables hold their columns. It stands
// outside the unnamed namespace because it specialises a Qt template.
Q_DECLARE_METATYPE(ModelRows::Place)

namespace {

// The ull suffix makes the product and its multiples 64 bits wide; 16 * GiB is 17179869184, which
// doesn't fit in 32 bits.
constexpr quint64 GiB = 1024ull * 1024 * 1024;

// The size depends on the name alone, so listing the same names again, or in another order, gives
// equal entries and must not look like a change. Names must not be empty, as the first character
// is read.
QList<InstalledModel> installedList(const QStringList &names) {
    // Each name has its own size, whatever its place in the list.
    QList<InstalledModel> out;
    // For "a:1" the size is 1000000000 + 3 * 1000 + 97 = 1000003097, and for "b:1" it is
    // 1000003098. Names with the same length and the same first letter get the same size.
    for (const QString &n : names)
        out.append({n, 1000000000 + n.size() * 1000 + n.at(0).unicode(), {}, {}, {}});
    return out;
}

QList<LoadedModel> loadedList(const QStringList &names) {
    QList<LoadedModel> out;
    for (const QString &n : names)
        out.append({n, 1});
    return out;
}

// The id is the normalized name, which is what ties a download to a row or an installed model,
// while pullName keeps the typed spelling. "MyOrg/Model:Q4" can thus match "myorg/model:q4" and
// still be shown as typed.
DownloadItem item(const QString &name, DownloadItem::Phase phase = DownloadItem::Phase::queued()) {
    DownloadItem d;
    d.id = ModelCatalog::normalized(name);
    d.pullName = name.trimmed();
    d.phase = std::move(phase);
    return d;
}

// Starts at catalogRows(), not catalogCount(): with an OpenAI-compatible server there are no
// catalogue rows, so the result is then the whole list.
QStringList names(const ModelRows &rows) {
    QStringList out;
    for (int i = rows.catalogRows(); i < rows.count(); ++i)
        out.append(rows.row(i).name);
    return out;
}

// The rows named in the rowChanged signals seen so far.
QList<int> changedRows(const QSignalSpy &spy) {
    QList<int> out;
    for (const auto &args : spy) {
        const int r = args.at(0).toInt();
        // One step may send several signals for a row, so repeats are dropped and the order is
        // that of first sight. The numbers are those at the time of the signal, so they can be
        // compared with later indexes only if no row was inserted, removed or moved since.
        if (!out.contains(r))
            out.append(r);
    }
    return out;
}

// The changes reported for one row, all signals together.
ModelRowState::Changes changesOf(const QSignalSpy &spy, int row) {
    // The flags are joined with OR, so one signal naming two fields and two signals naming one
    // each give the same result. Callers check what was reported, not how it was split up.
    ModelRowState::Changes out;
    for (const auto &args : spy) {
        if (args.at(0).toInt() == row)
            out |= args.at(1).value<ModelRowState::Changes>();
    }
    return out;
}

// Follows the rows' signals as the screen does: a new row is copied whole, a changed row only
// in the fields the signal names. The copy matching the rows shows that the signals are
// complete; each named field differing from the copy shows that they are exact.
class Mirror : public QObject {
public:
    // Copies the rows first and connects afterwards, so the copy starts equal and each later
    // signal is applied to it once. The connections use this object as context and end with it.
    explicit Mirror(const ModelRows &rows)
        : rows_(rows) {
        for (int i = 0; i < rows.count(); ++i)
            copy_.append(rows.row(i));
        // The handler reads the new row from the list while the signal is being delivered, so the
        // list must already hold it at r. An index equal to the copy's size is valid and means a
        // row added at the end.
        connect(&rows, &ModelRows::rowInserted, this, [this](int r) {
            check(r >= 0 && r <= copy_.size(), "inserted out of range");
            copy_.insert(r, rows_.row(r));
        });
        // Here r counts in the copy, which still has the row. The place is read while the signal
        // is handled, so when catalogue rows go, the list must already report the new place.
        connect(&rows, &ModelRows::rowRemoved, this, [this](int r) {
            // Catalogue rows go only with a change of place, and then all of them.
            check(r < copy_.size() &&
                      (r >= rows_.catalogRows() || rows_.place() == Place::openAIServer),
                  "removed out of range");
            copy_.removeAt(r);
        });
        // Both numbers follow QList::move: the row at the first index ends up at the second, and
        // those between shift by one. A move onto itself counts as a fault, since it would make
        // the screen work for nothing.
        connect(&rows, &ModelRows::rowMoved, this, [this](int from, int to) {
            check(from >= rows_.catalogRows() && to >= rows_.catalogRows() && from < copy_.size() &&
                      to < copy_.size() && from != to,
                  "moved out of range");
            copy_.move(from, to);
        });
        // Rows must hold their new values before this signal is sent, because the handler reads
        // them at once.
        connect(&rows, &ModelRows::rowChanged, this, [this](int r, ModelRowState::Changes c) {
            check(r >= 0 && r < copy_.size(), "changed out of range");
            check(bool(c), "changed without a field");
            ModelRowState &mine = copy_[r];
            const ModelRowState &now = rows_.row(r);
            // Copies one field if its flag is set and leaves it alone otherwise. A change that no
            // flag names therefore stays stale in the copy and shows up when matches() compares
            // whole rows. A new field in ModelRowState needs its own line below, or its changes
            // would never reach the copy.
            const auto take = [&](ModelRowState::Change bit, auto member, const char *what) {
                if (!(c & bit))
                    return;
                // This comparison has to come before the copy in the next line; afterwards the two
                // would be equal and no needless flag could be found.
                check(mine.*member != now.*member, what);
                mine.*member = now.*member;
            };
            take(ModelRowState::nameChanged, &ModelRowState::name, "name named, not changed");
            take(ModelRowState::catalogChanged, &ModelRowState::catalog,
                 "catalogue named, not changed");
            take(ModelRowState::bestChanged, &ModelRowState::isBest, "star named, not changed");
            take(ModelRowState::fitChanged, &ModelRowState::fit, "fit named, not changed");
            take(ModelRowState::installedSizeChanged, &ModelRowState::installedSize,
                 "size named, not changed");
            take(ModelRowState::loadedChanged, &ModelRowState::loaded, "loaded named, not changed");
            take(ModelRowState::itemChanged, &ModelRowState::item, "item named, not changed");
            take(ModelRowState::canDownloadChanged, &ModelRowState::canDownload,
                 "download offer named, not changed");
            take(ModelRowState::canManageChanged, &ModelRowState::canManage,
                 "manage offer named, not changed");
        });
    }
    // Empty while every signal was in range and exact.
    QStringList faults;
    // Compares the sizes first, so the loop can index the copy by the list's row numbers.
    bool matches() const {
        if (copy_.size() != rows_.count())
            return false;
        for (int i = 0; i < rows_.count(); ++i) {
            if (!(copy_[i] == rows_.row(i)))
                return false;
        }
        return true;
    }

private:
    // Collects the fault instead of using QVERIFY, which would just return from the signal handler
    // and let the case run on. The cleanup step reads the collected list.
    void check(bool ok, const char *what) {
        if (!ok)
            faults.append(QString::fromLatin1(what));
    }
    const ModelRows &rows_;
    QList<ModelRowState> copy_;
};

} // namespace

// Qt Test runs init and cleanup around each test function and, where there is a table, around each
// of its rows. No state passes from one row of a table to the next.
class TestModelRows : public QObject {
    Q_OBJECT

    std::unique_ptr<DownloadQueue> queue;
    // Built on the queue and watched by the mirror, so it must go after the mirror and before the
    // queue. The order of the members gives the same result when the test object itself is
    // destroyed.
    std::unique_ptr<ModelRows> rows;
    std::unique_ptr<Mirror> mirror;

private slots:
    // The mirror is connected before a case makes its first change, so it sees the signals of the
    // preparation steps too, not just those of the step under test.
    void init() {
        queue = std::make_unique<DownloadQueue>();
        rows = std::make_unique<ModelRows>(*queue);
        mirror = std::make_unique<Mirror>(*rows);
    }
    void cleanup() {
        // Every case ends with the screen's copy in step with the rows.
        if (mirror) {
            // The faults come first because their text says which rule a signal broke; a plain
            // mismatch of the rows would not.
            QCOMPARE(mirror->faults, QStringList{});
            QVERIFY(mirror->matches());
        }
        // Watcher first, then the rows, then the queue they were built on: the reverse of init.
        mirror.reset();
        rows.reset();
        queue.reset();
    }

    // Checks the starting state, before any list or memory size is set: the catalogue is there in
    // its own order, with nothing installed and nothing queued.
    void catalogueRowsInOrder() {
        QCOMPARE(rows->count(), ModelCatalog::models().size());
        for (int i = 0; i < ModelRows::catalogCount(); ++i) {
            QCOMPARE(rows->row(i).name, ModelCatalog::models()[i].name);
            QVERIFY(rows->row(i).catalog.has_value());
            QVERIFY(!rows->row(i).installed());
            QVERIFY(!rows->row(i).item);
        }
        QCOMPARE(rows->row(0).name, QStringLiteral("qwen3:0.6b"));
    }

    // Each table row changes one field and expects that field's flag alone. The first changes
    // nothing and expects no flags, and the last changes all fields listed in the test.
    void changesNameTheFieldsThatDiffer_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << "" << 0;
        QTest::newRow("name") << "name" << int(ModelRowState::nameChanged);
        QTest::newRow("catalogue") << "catalog" << int(ModelRowState::catalogChanged);
        QTest::newRow("star") << "isBest" << int(ModelRowState::bestChanged);
        QTest::newRow("fit") << "fit" << int(ModelRowState::fitChanged);
        QTest::newRow("installed size")
            << "installedSize" << int(ModelRowState::installedSizeChanged);
        QTest::newRow("loaded") << "loaded" << int(ModelRowState::loadedChanged);
        QTest::newRow("item") << "item" << int(ModelRowState::itemChanged);
        QTest::newRow("download offer") << "canDownload" << int(ModelRowState::canDownloadChanged);
        QTest::newRow("manage offer") << "canManage" << int(ModelRowState::canManageChanged);
        QTest::newRow("everything") << "*" << int(ModelRowState::all());
    }
    // Tests the comparison by itself, on two copies of row 0; the list is not touched.
    void changesNameTheFieldsThatDiffer() {
        QFETCH(QString, field);
        QFETCH(int, expected);
        const ModelRowState before = rows->row(0);
        ModelRowState after = before;
        // The star row is compared with all(), so a flag added there also needs a line below that
        // changes its field.
        const bool every = field == QLatin1String("*");
        if (every || field == QLatin1String("name"))
            after.name = QStringLiteral("other:1b");
        if (every || field == QLatin1String("catalog"))
            after.catalog.reset();
        if (every || field == QLatin1String("isBest"))
            after.isBest = !before.isBest;
        // Clearing the value counts as a change only if there was one, so the case needs row 0 to
        // have a fit even though no memory size has been set. The same holds for the catalogue
        // entry above.
        if (every || field == QLatin1String("fit"))
            after.fit.reset();
        if (every || field == QLatin1String("installedSize"))
            after.installedSize = 7;
        if (every || field == QLatin1String("loaded"))
            after.loaded = !before.loaded;
        if (every || field == QLatin1String("item"))
            after.item = item(before.name);
        if (every || field == QLatin1String("canDownload"))
            after.canDownload = !before.canDownload;
        if (every || field == QLatin1String("canManage"))
            after.canManage = !before.canManage;
        QCOMPARE(ModelRowState::changes(before, after), ModelRowState::Changes(expected));
        // The order of the two states must not matter: a value that appears and a value that goes
        // away set the same flag.
        QCOMPARE(ModelRowState::changes(after, before), ModelRowState::Changes(expected));
    }

    // The expected lists hold the names that need a row of their own after the catalogue. Names
    // are compared in normalized form, so capitals and a :latest tag don't make a new model.
    void extraNames_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing") << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("catalogue model with :latest")
            << QStringList{"phi3.5:latest", "mistral-nemo:latest"} << QStringList{}
            << QStringList{};
        QTest::newRow("catalogue model queued in capitals")
            << QStringList{} << QStringList{"Qwen3:4B", "PHI3.5"} << QStringList{};
        // Only :latest is the same as no tag. Any other tag names another model, even if it begins
        // with a catalogue tag as here.
        QTest::newRow("other tag of a catalogue model kept")
            << QStringList{"qwen3:4b-q8_0"} << QStringList{} << QStringList{"qwen3:4b-q8_0"};
        QTest::newRow("custom queued keeps its typed form")
            << QStringList{} << QStringList{"MyOrg/Model:Q4"} << QStringList{"MyOrg/Model:Q4"};
        QTest::newRow("installed form wins over queued form")
            << QStringList{"myorg/model:q4"} << QStringList{"MyOrg/Model:Q4"}
            << QStringList{"myorg/model:q4"};
        // All three spellings normalize to one id. The engine's list is read before the queue, so
        // its first spelling, "gemma3", is the one shown.
        QTest::newRow("untagged and :latest are one model")
            << QStringList{"gemma3", "gemma3:latest"} << QStringList{"GEMMA3"}
            << QStringList{"gemma3"};
        // The engine gives b:1 and a:1; then the queue adds c:1, skips a:1 because it is already
        // listed, and adds d.
        QTest::newRow("engine order then queue order")
            << QStringList{"b:1", "a:1"} << QStringList{"c:1", "a:1", "d"}
            << QStringList{"b:1", "a:1", "c:1", "d"};
    }
    void extraNames() {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, queued);
        QFETCH(QStringList, expected);
        QCOMPARE(ModelRows::extraNames(installed, queued), expected);

        // The model shows the same names from the live lists.
        QList<DownloadItem> items;
        // extraNames takes raw names and drops repeats itself, but the queue is given one item for
        // each id, so repeats are filtered here.
        for (const QString &n : queued) {
            if (!std::any_of(items.cbegin(), items.cend(), [&](const DownloadItem &d) {
                    return d.id == ModelCatalog::normalized(n);
                }))
                items.append(item(n));
        }
        // The queue is filled before the installed list, so a model in both first gets a row with
        // its typed name and is then renamed to the engine's. The mirror follows that step as
        // well.
        queue->setItems(items);
        rows->setInstalled(installedList(installed));
        QCOMPARE(names(*rows), expected);
    }

    // A list longer than the bound shows the bound and counts the rest.
    void longListIsBounded_data() {
        QTest::addColumn<int>("extra");
        QTest::addColumn<int>("hidden");
        QTest::newRow("under the bound") << ModelRows::maxOtherRows - 1 << 0;
        QTest::newRow("at the bound") << ModelRows::maxOtherRows << 0;
        QTest::newRow("three over") << ModelRows::maxOtherRows + 3 << 3;
        QTest::newRow("twice as many") << 2 * ModelRows::maxOtherRows << ModelRows::maxOtherRows;
    }
    void longListIsBounded() {
        QFETCH(int, extra);
        QFETCH(int, hidden);
        QStringList names;
        // None of these names is in the catalogue, so each one asks for a row of its own.
        for (int i = 0; i < extra; ++i)
            names << QStringLiteral("many-%1:1b").arg(i);
        QSignalSpy told(rows.get(), &ModelRows::hiddenCountChanged);
        rows->setInstalled(installedList(names));
        QCOMPARE(rows->count(),
                 ModelRows::catalogCount() + std::min(extra, ModelRows::maxOtherRows));
        QCOMPARE(rows->hiddenCount(), hidden);
        // The count starts at 0, so it is announced once when something is hidden and not at all
        // when everything fits.
        QCOMPARE(told.count(), hidden > 0 ? 1 : 0);
        // Fewer again: every one is shown.
        rows->setInstalled(installedList(names.mid(0, 10)));
        // The shortened list has ten names in each case only if the bound is at least 11, because
        // the smallest case has one name less than the bound.
        QCOMPARE(rows->hiddenCount(), 0);
        QCOMPARE(rows->count(), ModelRows::catalogCount() + 10);
    }

    // The same model is rated at two memory sizes: mistral-nemo is too big at 8 GiB and tight at
    // 16 GiB. A good fit alone doesn't earn the star: qwen3:4b fits well at 16 GiB, but qwen2.5:7b
    // has it there.
    void bestAndFit_data() {
        QTest::addColumn<quint64>("memory");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("best");
        QTest::addColumn<int>("fit");
        QTest::newRow("8 GiB qwen3:4b") << 8 * GiB << "qwen3:4b" << true << int(Fit::good);
        QTest::newRow("8 GiB mistral-nemo")
            << 8 * GiB << "mistral-nemo" << false << int(Fit::tooBig);
        QTest::newRow("8 GiB llama3.1:8b") << 8 * GiB << "llama3.1:8b" << false << int(Fit::tight);
        QTest::newRow("16 GiB qwen2.5:7b") << 16 * GiB << "qwen2.5:7b" << true << int(Fit::good);
        QTest::newRow("16 GiB qwen3:4b") << 16 * GiB << "qwen3:4b" << false << int(Fit::good);
        QTest::newRow("16 GiB mistral-nemo")
            << 16 * GiB << "mistral-nemo" << false << int(Fit::tight);
    }
    void bestAndFit() {
        QFETCH(quint64, memory);
        QFETCH(QString, name);
        QFETCH(bool, best);
        QFETCH(int, fit);
        rows->setMemory(memory);
        // A name without a row gives a negative index, so this is checked before the row is read.
        const int r = rows->indexOf(name);
        QVERIFY(r >= 0);
        QCOMPARE(rows->row(r).isBest, best);
        QVERIFY(rows->row(r).fit.has_value());
        QCOMPARE(int(*rows->row(r).fit), fit);
        // Exactly one star.
        int stars = 0;
        for (int i = 0; i < rows->count(); ++i)
            stars += rows->row(i).isBest ? 1 : 0;
        QCOMPARE(stars, 1);
    }

    void memoryChangeMovesTheStar() {
        rows->setMemory(8 * GiB);
        // Connected after the first setMemory, so that it records just the step from 8 to 16 GiB.
        QSignalSpy changed(rows.get(), &ModelRows::rowChanged);
        rows->setMemory(16 * GiB);
        // Checked with contains and not as an exact list, since other rows may change as well;
        // mistral-nemo, for one, goes from too big to tight.
        const QList<int> touched = changedRows(changed);
        QVERIFY(touched.contains(rows->indexOf("qwen3:4b")));
        QVERIFY(touched.contains(rows->indexOf("qwen2.5:7b")));
        // The star moved; qwen2.5:7b went from tight to a good fit, qwen3:4b stays good.
        QCOMPARE(changesOf(changed, rows->indexOf("qwen3:4b")),
                 ModelRowState::Changes(ModelRowState::bestChanged));
        QCOMPARE(changesOf(changed, rows->indexOf("qwen2.5:7b")),
                 ModelRowState::bestChanged | ModelRowState::fitChanged);
        QVERIFY(rows->row(rows->indexOf("qwen2.5:7b")).isBest);
        QVERIFY(!rows->row(rows->indexOf("qwen3:4b")).isBest);
    }

    // The engine reports the model with a tag the catalogue doesn't write. It must fill the
    // catalogue row, which keeps its own name, and not add a second row.
    void latestTagShowsInCatalogueRow() {
        rows->setInstalled(installedList({"phi3.5:latest"}));
        QCOMPARE(rows->count(), ModelRows::catalogCount());
        const int r = rows->indexOf("phi3.5");
        QVERIFY(rows->row(r).installed());
        QCOMPARE(rows->row(r).name, QStringLiteral("phi3.5"));
        // The expected size comes from the engine's name: 13 characters and a first letter of 112
        // give 1000013112. The shorter catalogue name would give 1000006112.
        QCOMPARE(rows->row(r).installedSize,
                 std::optional<qint64>(installedList({"phi3.5:latest"}).first().size));
    }

    // A typed name and the engine's spelling of it must share one row, so that a finished download
    // doesn't make the row vanish and come back.
    void customNameTypedThenEngineName() {
        queue->setItems({item("MyOrg/Model:Q4")});
        QCOMPARE(names(*rows), QStringList{"MyOrg/Model:Q4"});
        const int r = ModelRows::catalogCount();
        QVERIFY(rows->row(r).item);
        QCOMPARE(rows->row(r).item->phase.kind, Kind::queued);
        QVERIFY(!rows->row(r).catalog);

        // Finished: the queue drops it and the next refresh lists it by the engine's name.
        QSignalSpy inserted(rows.get(), &ModelRows::rowInserted);
        QSignalSpy removed(rows.get(), &ModelRows::rowRemoved);
        QSignalSpy changed(rows.get(), &ModelRows::rowChanged);
        // The installed list comes before the queue is emptied, so at each moment one of the two
        // still holds the model. In the other order the row would have no source for a while and
        // would be removed and inserted again.
        rows->setInstalled(installedList({"myorg/model:q4"}));
        queue->setItems({});
        QCOMPARE(names(*rows), QStringList{"myorg/model:q4"});
        QVERIFY(rows->row(r).installed());
        QVERIFY(!rows->row(r).item);
        QVERIFY(inserted.isEmpty());
        QVERIFY(removed.isEmpty());
        // The same row, renamed, installed and without its item; nothing else.
        QCOMPARE(changedRows(changed), QList<int>{r});
        QCOMPARE(changesOf(changed, r), ModelRowState::nameChanged |
                                            ModelRowState::installedSizeChanged |
                                            ModelRowState::itemChanged);
    }

    // Each case compares two states of the engine that differ in one model at most. The deleted
    // model is one from the catalogue because its row stays and just loses its size; a deleted
    // custom model would lose its row.
    void oneChangeTouchesOneRow_data() {
        QTest::addColumn<QStringList>("installedBefore");
        QTest::addColumn<QStringList>("loadedBefore");
        QTest::addColumn<QStringList>("installedAfter");
        QTest::addColumn<QStringList>("loadedAfter");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<int>("fields"); // ModelRowState::Changes of the changed row
        const QStringList base{"qwen3:4b", "llama3.2:3b", "custom:1b"};
        const int size = ModelRowState::installedSizeChanged;
        const int loaded = ModelRowState::loadedChanged;
        QTest::newRow("catalogue model installed")
            << base << QStringList{} << (base + QStringList{"gemma2:9b"}) << QStringList{}
            << "gemma2:9b" << size;
        QTest::newRow("catalogue model loaded")
            << base << QStringList{} << base << QStringList{"llama3.2:3b"} << "llama3.2:3b"
            << loaded;
        QTest::newRow("other model unloaded")
            << base << QStringList{"custom:1b", "qwen3:4b"} << base << QStringList{"qwen3:4b"}
            << "custom:1b" << loaded;
        QTest::newRow("catalogue model deleted")
            << base << QStringList{} << QStringList{"qwen3:4b", "custom:1b"} << QStringList{}
            << "llama3.2:3b" << size;
        // The list is written out again instead of reusing base, to show that equal contents are
        // enough for silence.
        QTest::newRow("unchanged poll")
            << base << QStringList{} << QStringList{"qwen3:4b", "llama3.2:3b", "custom:1b"}
            << QStringList{} << "" << 0;
    }
    void oneChangeTouchesOneRow() {
        QFETCH(QStringList, installedBefore);
        QFETCH(QStringList, loadedBefore);
        QFETCH(QStringList, installedAfter);
        QFETCH(QStringList, loadedAfter);
        QFETCH(QString, changed);
        QFETCH(int, fields);
        // The first state is set before the spies exist, so they record nothing but the step to
        // the second.
        rows->setMemory(8 * GiB);
        rows->setInstalled(installedList(installedBefore));
        rows->setLoaded(loadedList(loadedBefore));
        QSignalSpy spy(rows.get(), &ModelRows::rowChanged);
        QSignalSpy inserted(rows.get(), &ModelRows::rowInserted);
        QSignalSpy removed(rows.get(), &ModelRows::rowRemoved);
        QSignalSpy moved(rows.get(), &ModelRows::rowMoved);
        rows->setInstalled(installedList(installedAfter));
        rows->setLoaded(loadedList(loadedAfter));
        // The index is looked up after the change. It still matches the signals because the checks
        // below also require that no row was inserted, removed or moved.
        const QList<int> expected =
            changed.isEmpty() ? QList<int>{} : QList<int>{rows->indexOf(changed)};
        QCOMPARE(changedRows(spy), expected);
        if (!changed.isEmpty())
            QCOMPARE(changesOf(spy, rows->indexOf(changed)), ModelRowState::Changes(fields));
        // The list keeps its rows in place.
        QVERIFY(inserted.isEmpty());
        QVERIFY(removed.isEmpty());
        QVERIFY(moved.isEmpty());
    }

    void progressTouchesOnlyItsRow() {
        DownloadItem running = item("qwen3:4b", DownloadItem::Phase::running());
        running.status = QStringLiteral("pulling");
        running.total = 50;
        // Another download stands before the running one, so a row number taken by mistake from
        // the queue's order would show.
        queue->setItems({item("custom:1b"), running});
        const int r = rows->indexOf("qwen3:4b");
        QVERIFY(rows->row(r).item);
        QCOMPARE(rows->row(r).item->phase.kind, Kind::running);
        QSignalSpy spy(rows.get(), &ModelRows::rowChanged);
        QSignalSpy inserted(rows.get(), &ModelRows::rowInserted);
        // Just two fields of the item differ from the earlier update. The queued custom model is
        // sent again unchanged and its row must stay silent.
        running.completed = 21;
        running.speed = 2;
        queue->setItems({item("custom:1b"), running});
        QCOMPARE(changedRows(spy), QList<int>{r});
        // Only the download part of the row is redrawn.
        QCOMPARE(changesOf(spy, r), ModelRowState::Changes(ModelRowState::itemChanged));
        QVERIFY(inserted.isEmpty());
        const DownloadItem &shown = *rows->row(r).item;
        // 21 of 50 bytes is 0.42. The 29 bytes left at 2 bytes per second take 14.5 seconds, shown
        // in the line below as 14.
        QCOMPARE(ModelRows::fraction(shown), std::optional<double>(0.42));
        QCOMPARE(ModelRows::detailLine(shown),
                 QStringLiteral("42% · 21 bytes of 50 bytes · 2 bytes/s · 14 s left"));
        QCOMPARE(shown.status, QStringLiteral("pulling"));
    }

    // A failed download keeps its row, as this is where its message is shown.
    void failedItemCarriesMessage() {
        queue->setItems({item("custom:1b", DownloadItem::Phase::failed("No such model."))});
        const int r = rows->indexOf("custom:1b");
        QVERIFY(rows->row(r).item);
        QCOMPARE(rows->row(r).item->phase.kind, Kind::failed);
        QCOMPARE(rows->row(r).item->phase.message, QStringLiteral("No such model."));
    }

    // A new order from the engine must be reported as moves. Removing and inserting the same model
    // would give the right names too, but the screen would treat it as a new row.
    void otherModelsKeepTheirRowsWhenReordered() {
        rows->setInstalled(installedList({"a:1", "b:1", "c:1"}));
        queue->setItems({item("d:1")});
        QCOMPARE(names(*rows), (QStringList{"a:1", "b:1", "c:1", "d:1"}));
        QSignalSpy removed(rows.get(), &ModelRows::rowRemoved);
        QSignalSpy inserted(rows.get(), &ModelRows::rowInserted);
        QSignalSpy moved(rows.get(), &ModelRows::rowMoved);
        rows->setInstalled(installedList({"c:1", "a:1", "b:1"}));
        QCOMPARE(names(*rows), (QStringList{"c:1", "a:1", "b:1", "d:1"}));
        QVERIFY(removed.isEmpty());
        QVERIFY(inserted.isEmpty());
        // One move brings c:1 to the front.
        QCOMPARE(moved.size(), 1);
        // Before the step c:1 is two rows after the first custom row. Moving it to the front
        // shifts a:1 and b:1 down by itself, so neither needs a signal of its own, and d:1 stays
        // last.
        const int first = ModelRows::catalogCount();
        QCOMPARE(moved.first(), (QVariantList{first + 2, first}));
        // Removal and insertion in one step.
        rows->setInstalled(installedList({"e:1", "b:1"}));
        // By now a:1 and c:1 are gone from the installed list. A:1 is therefore a queued model
        // without an installed form, and is added at the end as typed.
        queue->setItems({item("d:1"), item("A:1")});
        QCOMPARE(names(*rows), (QStringList{"e:1", "b:1", "d:1", "A:1"}));
        // With both sources empty the catalogue rows are all that remain.
        rows->setInstalled({});
        queue->setItems({});
        QCOMPARE(rows->count(), ModelRows::catalogCount());
    }

    void placeOf_data() {
        QTest::addColumn<QString>("address"); // empty: our own engine
        QTest::addColumn<bool>("openAI");
        QTest::addColumn<Place>("expected");
        QTest::newRow("our own engine") << "" << false << Place::thisComputer;
        QTest::newRow("Ollama elsewhere")
            << "http://gpu-box.local:11434" << false << Place::ollamaServer;
        // A server someone else runs on this computer still has its own folder and shares
        // the memory with whatever else runs.
        QTest::newRow("Ollama on this computer, not ours")
            << "http://localhost:8080" << false << Place::ollamaServer;
        QTest::newRow("OpenAI-compatible")
            << "http://gpu-box.local:8000/v1" << true << Place::openAIServer;
    }
    void placeOf() {
        QFETCH(QString, address);
        QFETCH(bool, openAI);
        QFETCH(Place, expected);
        // How the endpoint is made decides the place, not the host in its address: localhost given
        // to remote() is still a server.
        const EngineEndpoint endpoint =
            address.isEmpty()
                ? EngineEndpoint::local(40000)
                : EngineEndpoint::remote(QUrl(address), openAI ? EngineEndpoint::Api::openAI
                                                               : EngineEndpoint::Api::ollama);
        QCOMPARE(ModelRows::placeOf(endpoint), expected);
    }

    // What the rows rate and offer in each place, for the same lists and queue.
    void placeDecidesRatingsAndOffers_data() {
        QTest::addColumn<Place>("place");
        QTest::addColumn<bool>("catalogue");     // the catalogue rows are listed
        QTest::addColumn<bool>("rated");         // fit and best pick against our memory
        QTest::addColumn<bool>("downloads");     // Download and Resume offered
        QTest::addColumn<bool>("manage");        // Unload, Delete, Details offered
        QTest::addColumn<bool>("items");         // the queue's downloads show in the rows
        QTest::addColumn<QStringList>("others"); // the rows after the catalogue
        const QStringList ownOthers{"custom:1b", "other:2b"};
        QTest::newRow("this computer")
            << Place::thisComputer << true << true << true << true << true << ownOthers;
        QTest::newRow("Ollama server elsewhere")
            << Place::ollamaServer << true << false << true << true << true << ownOthers;
        // The server's whole list in its order, catalogue names too, and nothing queued.
        QTest::newRow("OpenAI-compatible server")
            << Place::openAIServer << false << false << false << false << false
            << QStringList{"qwen3:4b", "custom:1b"};
    }
    void placeDecidesRatingsAndOffers() {
        QFETCH(Place, place);
        QFETCH(bool, catalogue);
        QFETCH(bool, rated);
        QFETCH(bool, downloads);
        QFETCH(bool, manage);
        QFETCH(bool, items);
        QFETCH(QStringList, others);
        rows->setMemory(8 * GiB);
        rows->setInstalled(installedList({"qwen3:4b", "custom:1b"}));
        rows->setLoaded(loadedList({"qwen3:4b"}));
        // One queued model is in the catalogue and one is not, so downloads are tested both in a
        // catalogue row and in a row of their own.
        queue->setItems({item("qwen3:1.7b"), item("other:2b")});
        // Set last, so the list has to work out its rows again from what it already holds, with
        // nothing sent to it a second time.
        rows->setPlace(place);
        QCOMPARE(rows->place(), place);

        QCOMPARE(rows->catalogRows(), catalogue ? ModelRows::catalogCount() : 0);
        QCOMPARE(names(*rows), others);
        int stars = 0;
        for (int i = 0; i < rows->count(); ++i) {
            const ModelRowState &r = rows->row(i);
            QCOMPARE(r.catalog.has_value(), i < rows->catalogRows());
            QCOMPARE(r.fit.has_value(), rated && r.catalog.has_value());
            stars += r.isBest ? 1 : 0;
            QCOMPARE(r.canDownload, downloads);
            QCOMPARE(r.canManage, manage);
            // Where downloads are shown, most rows still have none; the two that must have one are
            // looked up by name below.
            if (!items)
                QVERIFY(!r.item);
        }
        QCOMPARE(stars, rated ? 1 : 0);
        // This model is in a catalogue row in two of the places and in the server's own list in
        // the third, so it is found by name and not by a fixed index.
        const ModelRowState &installed = rows->row(rows->indexOf("qwen3:4b"));
        QVERIFY(installed.installed());
        QVERIFY(installed.loaded);
        QCOMPARE(rows->row(rows->indexOf("custom:1b")).installed(), true);
        // Nobody has installed this model, so it has a row only where the catalogue is listed. Its
        // place in the queue doesn't give it one on an OpenAI-compatible server.
        QCOMPARE(rows->indexOf("qwen3:1.7b") >= 0, catalogue);
        if (items) {
            QVERIFY(rows->row(rows->indexOf("qwen3:1.7b")).item);
            QVERIFY(rows->row(rows->indexOf("other:2b")).item);
        }
        // Memory rates the rows only on this computer.
        QSignalSpy changed(rows.get(), &ModelRows::rowChanged);
        rows->setMemory(16 * GiB);
        // The step from 8 to 16 GiB moves the star, so there must be signals where rows are rated
        // and none elsewhere.
        QCOMPARE(changed.isEmpty(), !rated);
    }

    // Going to a server and back gives exactly the rows there were, through the signals.
    void backToThisComputerRestoresTheRows_data() {
        QTest::addColumn<Place>("server");
        QTest::newRow("Ollama server elsewhere") << Place::ollamaServer;
        QTest::newRow("OpenAI-compatible server") << Place::openAIServer;
    }
    void backToThisComputerRestoresTheRows() {
        QFETCH(Place, server);
        rows->setMemory(8 * GiB);
        rows->setInstalled(installedList({"qwen3:4b", "custom:1b"}));
        rows->setLoaded(loadedList({"custom:1b"}));
        queue->setItems({item("qwen3:1.7b"), item("other:2b")});
        // Holds copies of the rows, which stay as they were while the list changes.
        QList<ModelRowState> before;
        for (int i = 0; i < rows->count(); ++i)
            before.append(rows->row(i));

        rows->setPlace(server);
        // The server's own list while there (the same names, as the engine moved with them).
        rows->setInstalled(installedList({"server:70b", "qwen3:4b"}));
        rows->setLoaded({});
        QVERIFY(rows->indexOf("server:70b") >= 0);
        // With Ollama elsewhere the model sits in its catalogue row. With the other kind of server
        // there are no catalogue rows, so its index can't be below their number.
        QCOMPARE(rows->indexOf("qwen3:4b") < rows->catalogRows(), server == Place::ollamaServer);

        // The place changes before the lists, as on the way out, so for a moment the rows show the
        // server's models under this computer's rules; the mirror must follow that too. The queue
        // isn't filled again, and its downloads still have to return.
        rows->setPlace(Place::thisComputer);
        rows->setInstalled(installedList({"qwen3:4b", "custom:1b"}));
        rows->setLoaded(loadedList({"custom:1b"}));
        QCOMPARE(rows->catalogRows(), ModelRows::catalogCount());
        QCOMPARE(rows->count(), before.size());
        for (int i = 0; i < rows->count(); ++i)
            QCOMPARE(rows->row(i), before[i]);
    }

    // A server that manages its own models lists no downloads, however the queue moves.
    void queueIgnoredByAServerThatManagesItsModels() {
        rows->setInstalled(installedList({"custom:1b"}));
        rows->setPlace(Place::openAIServer);
        QSignalSpy changed(rows.get(), &ModelRows::rowChanged);
        QSignalSpy inserted(rows.get(), &ModelRows::rowInserted);
        // Has the same id as the listed model, so it would show in that row if the queue were
        // taken into account.
        DownloadItem running = item("custom:1b", DownloadItem::Phase::running());
        queue->setItems({running, item("other:2b")});
        // The second update differs in progress alone, so both a new queue and a running download
        // are tried.
        running.completed = 5;
        queue->setItems({running, item("other:2b")});
        QVERIFY(changed.isEmpty());
        QVERIFY(inserted.isEmpty());
        QCOMPARE(names(*rows), QStringList{"custom:1b"});
        // Without catalogue rows the server's first model is row 0.
        QVERIFY(!rows->row(0).item);
    }

    void detailLine_data() {
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no speed") << qint64(21) << qint64(50) << 0.0
                                  << "42% · 21 bytes of 50 bytes";
        // 0.5 is rounded down to 0 in the text. The time is left out, though dividing 29 bytes by
        // 0.5 would give 58 seconds.
        QTest::newRow("slow: speed, no time")
            << qint64(21) << qint64(50) << 0.5 << "42% · 21 bytes of 50 bytes · 0 bytes/s";
        QTest::newRow("speed and time") << qint64(21) << qint64(50) << 2.0
                                        << "42% · 21 bytes of 50 bytes · 2 bytes/s · 14 s left";
        QTest::newRow("done: no time")
            << qint64(50) << qint64(50) << 2.0 << "100% · 50 bytes of 50 bytes · 2 bytes/s";
        // The total is 0 before the size is known, so the percentage must not be found by dividing
        // by it.
        QTest::newRow("no total yet") << qint64(0) << qint64(0) << 0.0 << "0% · 0 bytes of 0 bytes";
        // 60 of 50 would be 120%. The percentage stops at 100 while the byte counts are shown as
        // they are.
        QTest::newRow("more than the total")
            << qint64(60) << qint64(50) << 0.0 << "100% · 60 bytes of 50 bytes";
        // Sizes count in powers of 1000. The 1450000000 bytes left at 12400000 per second take
        // about 117 seconds, shown as 1 minute because the time is rounded down.
        QTest::newRow("large") << qint64(1050000000) << qint64(2500000000) << 12400000.0
                               << "42% · 1.05 GB of 2.5 GB · 12.4 MB/s · 1 min left";
    }
    void detailLine() {
        QFETCH(qint64, completed);
        QFETCH(qint64, total);
        QFETCH(double, speed);
        QFETCH(QString, expected);
        DownloadItem d = item("x:1", DownloadItem::Phase::running());
        d.completed = completed;
        d.total = total;
        d.speed = speed;
        QCOMPARE(ModelRows::detailLine(d), expected);
    }

    void pausedLine_data() {
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("expected");
        // 1106 of 1400 is 79%, and 1.106 GB is rounded to two decimals.
        QTest::newRow("large") << qint64(1106000000) << qint64(1400000000)
                               << "Paused at 79% · 1.11 GB of 1.4 GB";
        QTest::newRow("small") << qint64(21) << qint64(50)
                               << "Paused at 42% · 21 bytes of 50 bytes";
        // Nothing has arrived yet, so the line gives no figures even though the total is known.
        QTest::newRow("nothing yet") << qint64(0) << qint64(1400000000) << "Download paused";
        QTest::newRow("no total") << qint64(0) << qint64(0) << "Download paused";
    }
    void pausedLine() {
        QFETCH(qint64, completed);
        QFETCH(qint64, total);
        QFETCH(QString, expected);
        // A paused download is one whose phase is cancelled; there is no separate phase for it in
        // these cases.
        DownloadItem d = item("x:1", DownloadItem::Phase::cancelled());
        d.completed = completed;
        d.total = total;
        QCOMPARE(ModelRows::pausedLine(d), expected);
    }

    void phaseText_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ours") << "Starting…"
                              << "Starting…";
        QTest::newRow("manifest") << "pulling manifest"
                                  << "Starting…";
        // Begins with the same word as "pulling manifest" but gives another text, so the first
        // word alone can't decide.
        QTest::newRow("layer") << "pulling 56fdeda899cc"
                               << "Downloading…";
        QTest::newRow("verify") << "verifying sha256 digest"
                                << "Verifying…";
        QTest::newRow("write") << "writing manifest"
                               << "Writing…";
        QTest::newRow("prune") << "removing any unused layers"
                               << "Finishing…";
        QTest::newRow("success") << "success"
                                 << "Finishing…";
        // An unknown status gives an empty text and is not shown as it came.
        QTest::newRow("unknown wording") << "sha256:56fdeda899cc"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void phaseText() {
        QFETCH(QString, status);
        QFETCH(QString, expected);
        QCOMPARE(ModelRows::phaseText(status), expected);
    }

    // True takes a failed download, the unknown-name flag and a name outside the catalogue
    // together. The first two rows differ in the flag alone, and the last has the flag and the
    // failure but a catalogue name.
    void onlyRemovable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("nameUnknown");
        QTest::addColumn<bool>("expected");
        using K = DownloadItem::Phase::Kind;
        QTest::newRow("unknown, failed") << "nosuchmodel:latest" << int(K::failed) << true << true;
        QTest::newRow("other failure") << "nosuchmodel:latest" << int(K::failed) << false << false;
        QTest::newRow("paused custom name")
            << "someone/model" << int(K::cancelled) << false << false;
        QTest::newRow("catalogue name") << "qwen3:4b" << int(K::failed) << true << false;
    }
    void onlyRemovable() {
        QFETCH(QString, name);
        QFETCH(int, phase);
        QFETCH(bool, nameUnknown);
        QFETCH(bool, expected);
        // The table holds the phase as an int, which needs no metatype of its own, and it is
        // turned back here. The message is a filler.
        DownloadItem d = item(name, DownloadItem::Phase{DownloadItem::Phase::Kind(phase), "x"});
        d.nameUnknown = nameUnknown;
        QCOMPARE(ModelRows::onlyRemovable(d), expected);
    }
};

// The include after it brings in the generated code for the test class, which is needed because a
// class with Q_OBJECT is defined in a source file and not in a header.
VANTREL_TEST_MAIN(TestModelRows)
#include "tst_modelrows.moc"
