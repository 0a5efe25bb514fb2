// The chat list's search: the scans of every vector width, the folded text, and the store's
// background search (tickets, snapshots, changes while it runs, destruction while it runs).
#include "SampleConversations.h"
#include "TestEnv.h"

#include "conversations/ChatStore.h"
#include "conversations/ConversationFile.h"
#include "conversations/TextSearch.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>

#include <memory>
#include <thread>

using TextSearch::Simd;

// Makes Simd known to Qt's type system, through which addColumn and QFETCH pass the width from a
// data function to its test.
Q_DECLARE_METATYPE(TextSearch::Simd)

namespace {

// The rule of the vectorised scans, written plainly: only ASCII letters fold.
QString asciiLowered(QStringView text) {
    QString out = text.toString();
    for (QChar &c : out) {
        // K (75) becomes k (107), while Ä and the Kelvin sign U+212A stay as they are, although
        // full Unicode folding would change both.
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

// Lowers both sides and then searches exactly. It is slow, but simple enough to serve as the
// reference for the vector scans.
bool plainContains(QStringView haystack, QStringView needle) {
    return asciiLowered(haystack).contains(asciiLowered(needle));
}

using Samples::conversationWith;

// A store over a folder holding the conversations, listed in the given order.
std::unique_ptr<ChatStore> storeWith(const QTemporaryDir &dir, QList<Conversation> list) {
    const QDateTime newest = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Each conversation is one second older than the one before it, so newest first is the
        // same as the order of the list. Tests depend on this when they take conversations()[2] to
        // be Edge.
        list[i].updatedAt = newest.addSecs(-i);
        QFile f(dir.filePath(ConversationFile::fileName(list[i].id)));
        if (!f.open(QIODevice::WriteOnly))
            qWarning() << "cannot write" << f.fileName();
        f.write(*ConversationFile::encode(list[i]));
    }
    // The store works on the folder of dir, so callers declare dir first: the store is then
    // destroyed before the folder is removed.
    auto store = std::make_unique<ChatStore>(dir.path());
    store->conversations();
    return store;
}

// Keeps the order of the ids. An id the store no longer knows becomes "<gone>", so a stale result
// shows up as a readable mismatch instead of a null dereference.
QStringList titlesOf(const ChatStore &store, const QList<QUuid> &ids) {
    QStringList titles;
    for (const QUuid &id : ids) {
        const ConversationSummary *c = store.summary(id);
        titles << (c ? c->title : QStringLiteral("<gone>"));
    }
    return titles;
}

// Every result a store delivers, in order.
struct Deliveries {
    QList<std::pair<quint64, QList<QUuid>>> results;
    QMetaObject::Connection connection;
    explicit Deliveries(ChatStore &store) {
        // The lambda writes into this object, so a Deliveries must not be moved while it is
        // connected.
        connection = QObject::connect(&store, &ChatStore::searchFinished, &store,
                                      [this](quint64 ticket, const QList<QUuid> &ids) {
                                          results.append({ticket, ids});
                                      });
    }
    // The store can outlive this object, as it does in searchInBackground. A result arriving later
    // would otherwise be written into a destroyed list.
    ~Deliveries() { QObject::disconnect(connection); }
    bool has(quint64 ticket) const {
        for (const auto &r : results) {
            if (r.first == ticket)
                return true;
        }
        return false;
    }
    // An unknown ticket and a search without matches both give an empty list, so call has() first
    // where the difference matters.
    QList<QUuid> of(quint64 ticket) const {
        for (const auto &r : results) {
            if (r.first == ticket)
                return r.second;
        }
        return {};
    }
};

// Holds the background searches that `holds` picks at their first conversation until the
// test lets them go.
struct SearchGate {
    // The two semaphores form a handshake: entered tells the test that a search has reached its
    // first conversation, and proceed lets that search continue. Between the two the test can
    // change the store, knowing that the scan has begun and is not over.
    QSemaphore entered, proceed;
    std::function<bool(quint64)> holds = [](quint64) { return true; };
    void install(ChatStore &store) {
        // The hook runs on the search thread, so the blocking acquire stops the search and leaves
        // the test's own thread free.
        store.setSearchHookForTesting([this](quint64 ticket, qsizetype index) {
            if (index == 0 && holds(ticket)) {
                entered.release();
                proceed.acquire();
            }
        });
    }
};

} // namespace

class TestSearch : public QObject {
    Q_OBJECT

    // Starts a background search and waits for its result.
    static QList<QUuid> searchInBackground(ChatStore &store, const QString &query) {
        // Connected before the search starts, so its result cannot be missed.
        Deliveries got(store);
        const quint64 ticket = store.startSearch(query);
        // On failure QTRY_VERIFY returns without a value, which a function returning a list does
        // not allow. Inside the lambda it leaves only the lambda; the failure is still recorded,
        // and the caller then gets an empty list.
        [&] { QTRY_VERIFY(got.has(ticket)); }();
        return got.of(ticket);
    }

    // Tests rely on the positions here: 0 Ärger im Büro, 1 Trip, 2 Edge, 3 Code, 4 Empty. They
    // also rely on the count of five, as the search hook's call after the last conversation
    // carries index 5. Trip's second list is reasoning text, which a search must not find.
    static QList<Conversation> sample() {
        return {
            conversationWith(QStringLiteral("Ärger im Büro"),
                             {QStringLiteral("Das war ärgerlich"), QStringLiteral("Straße")}),
            conversationWith(QStringLiteral("Trip"),
                             {QStringLiteral("Plans for Paris"), QStringLiteral("here is a plan")},
                             {QString(), QStringLiteral("secretplan")}),
            conversationWith(QStringLiteral("Edge"), {QStringLiteral("zebra at the start"),
                                                      QStringLiteral("ends with giraffe")}),
            conversationWith(QStringLiteral("Code"),
                             {QStringLiteral("write a function"), QStringLiteral("def f(): pass")}),
            conversationWith(QStringLiteral("Empty"), {}),
        };
    }

private slots:
    // ---- the scans ----

    void everyWidthAgreesWithThePlainRule_data() {
        QTest::addColumn<Simd>("simd");
        // The rows come from supportedSimd(), so how many there are depends on what it reports
        // where the suite runs.
        for (const Simd simd : TextSearch::supportedSimd())
            QTest::newRow(TextSearch::simdName(simd)) << simd;
    }
    void everyWidthAgreesWithThePlainRule() {
        QFETCH(Simd, simd);
        // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
        QRandomGenerator rng(11);
        // The text mixes ASCII letters with @, which sits just before A, and with characters such
        // as ä, Ä, U+017F and U+212A. Unicode has case rules for these, but the scan must leave
        // them alone. The needle draws from the ASCII part only.
        const QString alphabet = QStringLiteral("aAbBzZ@ 9.\u00e4\u00c4\u017f\u212a\u0100\u4e2d");
        const QString asciiAlphabet = QStringLiteral("aAbBzZ@ 9.");
        for (int round = 0; round < 6000; ++round) {
            // The upper bound is exclusive: needles have 1 to 79 units and texts 0 to 399, so some
            // needles are longer than their text and must simply not be found.
            const int nl = int(rng.bounded(1, 80));
            QString needle;
            for (int i = 0; i < nl; ++i)
                needle += asciiAlphabet[rng.bounded(int(asciiAlphabet.size()))];
            QString hay;
            const int hl = int(rng.bounded(0, 400));
            for (int i = 0; i < hl; ++i)
                hay += alphabet[rng.bounded(int(alphabet.size()))];
            // Often the needle itself, in another case, somewhere in the text.
            if (rng.bounded(2) && hl >= nl) {
                // The + 1 lets the needle end flush with the text: with 100 units of text and a
                // needle of 30, at runs from 0 to 70. The replacement has the needle's length, so
                // the text keeps its own.
                const int at = int(rng.bounded(hl - nl + 1));
                QString put = needle;
                for (QChar &c : put) {
                    if (rng.bounded(2))
                        c = c.toUpper();
                }
                hay.replace(at, nl, put);
            }
            const TextSearch::Needle n(needle, simd);
            // plainContains describes the ASCII rule alone, so the comparison below is valid only
            // for a needle that takes the ASCII path.
            QVERIFY(n.isAscii());
            if (n.foundIn(hay) != plainContains(hay, needle))
                QFAIL(qPrintable(QStringLiteral("\"%1\" in \"%2\"").arg(needle, hay)));
        }
    }

    void everyWidthFindsAtEveryPosition_data() { everyWidthAgreesWithThePlainRule_data(); }
    void everyWidthFindsAtEveryPosition() {
        QFETCH(Simd, simd);
        // The needles are 1, 3, 17 and 70 units long. None contains the filler dot, so a match can
        // come only from the copy put into the text.
        for (const QString &needle : {QStringLiteral("Q"), QStringLiteral("aBc"),
                                      QStringLiteral("Chat number 9999x"), QString(70, u'w')}) {
            const TextSearch::Needle n(needle, simd);
            const qsizetype nl = needle.size();
            for (qsizetype length = nl; length <= 300; ++length) {
                for (qsizetype at = 0; at + nl <= length; ++at) {
                    QString hay(length, u'.');
                    // The text receives the needle in lower case while the scan was given it with
                    // capitals, so the first three needles also test folding at each position.
                    hay.replace(at, nl, needle.toLower());
                    QVERIFY(n.foundIn(hay));
                    // Cut by one at either end: nowhere.
                    QVERIFY(!n.foundIn(QStringView(hay).mid(at + 1)));
                    // With "aBc" at position 5, mid(6) starts at "bc" and left(7) ends with "ab".
                    // Both are views into the same buffer, so the missing character still lies
                    // directly beside the view, and a scan that reads past its end would report a
                    // false match.
                    QVERIFY(!n.foundIn(QStringView(hay).left(at + nl - 1)));
                }
            }
        }
    }

    void foldedText() {
        // Every UTF-16 unit, at every offset of the vector loop and its tail.
        QString all(0x10000, Qt::Uninitialized);
        // Each unit stands at the index equal to its value, so a wrong byte in the result points
        // to the unit it came from. Lone surrogates are included.
        for (int u = 0; u < 0x10000; ++u)
            all[u] = QChar(char16_t(u));
        // Dropping 0 to 16 units from the front moves each later unit through 17 successive places
        // relative to the start of the loop.
        for (int offset = 0; offset < 17; ++offset) {
            // The byte already present checks that folding appends: it must survive, and the
            // folded text must start at index 1.
            QByteArray folded("x");
            TextSearch::appendFolded(folded, QStringView(all).mid(offset));
            // One byte comes out for each UTF-16 unit, which keeps positions in the folded text
            // equal to positions in the original.
            QCOMPARE(folded.size(), 1 + all.size() - offset);
            QCOMPARE(folded[0], 'x');
            for (int u = offset; u < 0x10000; ++u) {
                // ASCII capitals move up by 32, other ASCII stays, and every unit from 0x80 up
                // becomes the same foldedOther byte. The folded text alone therefore cannot tell ä
                // from ö.
                const char want = u >= 0x80                ? TextSearch::foldedOther
                                  : (u >= 'A' && u <= 'Z') ? char(u + 32)
                                                           : char(u);
                // Unit u lands at 1 + u - offset: with offset 3, the letter A (65) is expected at
                // index 63.
                if (folded[1 + u - offset] != want)
                    QFAIL(qPrintable(QStringLiteral("unit %1").arg(u, 4, 16)));
            }
        }
    }

    void needles_data() {
        QTest::addColumn<QString>("haystack");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("found");
        QTest::newRow("empty needle") << "anything"
                                      << "" << true;
        QTest::newRow("empty text") << ""
                                    << "a" << false;
        QTest::newRow("longer than the text") << "ab"
                                              << "abc" << false;
        QTest::newRow("ASCII, any case") << "The Zebra"
                                         << "zEBRA" << true;
        QTest::newRow("upper-case umlaut") << "ärger"
                                           << "ÄRGER" << true;
        QTest::newRow("lower-case umlaut") << "ÄRGER"
                                           << "ärger" << true;
        // The query keeps its ß and only the letters around it change case; matching ß with SS is
        // not part of this row.
        QTest::newRow("sharp s") << "Straße"
                                 << "STRAßE" << true;
        QTest::newRow("umlaut is not its base letter") << "arger"
                                                       << "ärger" << false;
        // The fast path folds only ASCII letters; the Kelvin sign is not a k to it.
        QTest::newRow("ASCII query, Kelvin sign") << "\u212Aelvin"
                                                  << "kelvin" << false;
        QTest::newRow("non-ASCII text around") << "中文 zebra 中文"
                                               << "ZEBRA" << true;
    }
    void needles() {
        QFETCH(QString, haystack);
        QFETCH(QString, needle);
        QFETCH(bool, found);
        // The one-call form and a prepared Needle of each width have to give the same answer.
        QCOMPARE(TextSearch::contains(haystack, needle), found);
        for (const Simd simd : TextSearch::supportedSimd())
            QCOMPARE(TextSearch::Needle(needle, simd).foundIn(haystack), found);
    }

    // ---- the store ----

    void backgroundEqualsSynchronous_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        const QStringList all{"Ärger im Büro", "Trip", "Edge", "Code", "Empty"};
        QTest::newRow("empty") << "" << all;
        // A query of nothing but white space counts as an empty one and lists everything, not just
        // texts that contain blanks.
        QTest::newRow("blank") << " \t " << all;
        QTest::newRow("ASCII in a message") << "paris" << QStringList{"Trip"};
        QTest::newRow("ASCII, spaces around") << "  PLAN\t" << QStringList{"Trip"};
        QTest::newRow("reasoning is not searched") << "secretplan" << QStringList{};
        QTest::newRow("upper-case umlaut") << "ÄRGER" << QStringList{"Ärger im Büro"};
        QTest::newRow("lower-case umlaut") << "ärger" << QStringList{"Ärger im Büro"};
        QTest::newRow("umlaut in the title") << "BÜRO" << QStringList{"Ärger im Büro"};
        QTest::newRow("start of a title") << "ärger im" << QStringList{"Ärger im Büro"};
        QTest::newRow("a whole title") << "EDGE" << QStringList{"Edge"};
        QTest::newRow("start of the first message") << "zebra" << QStringList{"Edge"};
        QTest::newRow("end of the last message") << "giraffe" << QStringList{"Edge"};
        QTest::newRow("past the end") << "giraffex" << QStringList{};
        // This row and the next three look for matches that run across a border between title and
        // message or between two messages. They try it with nothing, a space and a new line in
        // between; none may match, however the texts are stored together.
        QTest::newRow("title into message") << "edgezebra" << QStringList{};
        QTest::newRow("message into message") << "startends" << QStringList{};
        QTest::newRow("title, a space, message") << "edge zebra" << QStringList{};
        QTest::newRow("message, a new line, message") << "start\nends" << QStringList{};
        QTest::newRow("punctuation") << "f(): pass" << QStringList{"Code"};
        // Ärger im Büro matches through the c in "ärgerlich". Trip has a c only in its reasoning,
        // "secretplan", so it must be absent.
        QTest::newRow("one letter, store order") << "c" << QStringList{"Ärger im Büro", "Code"};
        QTest::newRow("one letter, several")
            << "e" << QStringList{"Ärger im Büro", "Trip", "Edge", "Code", "Empty"};
    }
    void backgroundEqualsSynchronous() {
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        QTemporaryDir dir;
        auto store = storeWith(dir, sample());
        // Twice each: the first search makes the folded copies, the second uses them.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(titlesOf(*store, searchInBackground(*store, query)), titles);
            QCOMPARE(titlesOf(*store, store->search(query)), titles);
        }
        // Stopping frees the folded copies. It is done once before each kind of search, so both
        // the synchronous and the background one have to work without copies made by the other.
        store->stopSearching();
        QCOMPARE(titlesOf(*store, store->search(query)), titles);
        store->stopSearching();
        QCOMPARE(titlesOf(*store, searchInBackground(*store, query)), titles);
    }

    void onlyTheLatestTicketIsDelivered() {
        QTemporaryDir dir;
        auto store = storeWith(dir, sample());
        Deliveries got(*store);
        const quint64 a = store->startSearch(QStringLiteral("paris"));
        const quint64 b = store->startSearch(QStringLiteral("zebra"));
        // The test handles no events between these three calls, so even a search that has already
        // finished cannot deliver before a newer ticket replaces it.
        const quint64 c = store->startSearch(QStringLiteral("code"));
        QVERIFY(a < b && b < c);
        QTRY_VERIFY(got.has(c));
        // One thread runs the searches in order: the older ones are over by now.
        QCOMPARE(got.results.size(), 1);
        QCOMPARE(titlesOf(*store, got.of(c)), QStringList{"Code"});

        // One after another, each result is delivered.
        const quint64 d = store->startSearch(QStringLiteral("trip"));
        QTRY_VERIFY(got.has(d));
        const quint64 e = store->startSearch(QStringLiteral("edge"));
        QTRY_VERIFY(got.has(e));
        QCOMPARE(got.results.size(), 3);
        QCOMPARE(titlesOf(*store, got.of(d)), QStringList{"Trip"});
        QCOMPARE(titlesOf(*store, got.of(e)), QStringList{"Edge"});

        // Stopped: nothing arrives, and the next search is delivered as usual.
        const quint64 f = store->startSearch(QStringLiteral("paris"));
        store->stopSearching();
        const quint64 g = store->startSearch(QStringLiteral("giraffe"));
        QTRY_VERIFY(got.has(g));
        // The searches run one after another on one thread, so once g has arrived f is over and
        // can no longer turn up late.
        QVERIFY(!got.has(f));
        QCOMPARE(titlesOf(*store, got.of(g)), QStringList{"Edge"});
    }

    void aFinishedSearchTypedOverIsDropped() {
        QTemporaryDir dir;
        auto store = storeWith(dir, sample());
        std::atomic<quint64> held = 0;
        QSemaphore entered, proceed;
        // Held after its last conversation: its scan is whole, its result not yet sent.
        store->setSearchHookForTesting([&](quint64 ticket, qsizetype index) {
            // The five conversations have indexes 0 to 4, and the hook is called once more with 5
            // after the last of them.
            if (ticket == held && index == 5) {
                entered.release();
                proceed.acquire();
            }
        });
        Deliveries got(*store);
        // The search thread may reach the hook before startSearch returns, so the ticket to hold
        // is worked out beforehand: the next one after "trip". The comparison below confirms that
        // tickets are consecutive.
        held = 1 + store->startSearch(QStringLiteral("trip"));
        const quint64 finished = store->startSearch(QStringLiteral("paris"));
        QCOMPARE(finished, held.load());
        QVERIFY(entered.tryAcquire(1, 10000));
        // The held search has already looked at everything, so stopping the scan early cannot drop
        // it. Only a check of its ticket after the scan can.
        const quint64 newer = store->startSearch(QStringLiteral("zebra"));
        proceed.release();
        QTRY_VERIFY(got.has(newer));
        QVERIFY(!got.has(finished));
        // "trip" is missing as well, since "paris" replaced it before any events were handled.
        QCOMPARE(got.results.size(), 1);
        QCOMPARE(titlesOf(*store, got.of(newer)), QStringList{"Edge"});
    }

    void aSearchTypedOverStopsEarly() {
        QTemporaryDir dir;
        auto store = storeWith(dir, sample());
        QList<std::pair<quint64, qsizetype>> looked; // on the search thread, read after it ends
        QSemaphore entered, proceed;
        store->setSearchHookForTesting([&](quint64 ticket, qsizetype index) {
            looked.append({ticket, index});
            // Holds only the very first call of the hook, which is the first search at index 0.
            // Later calls, including those of the second search, pass straight through.
            if (looked.size() == 1) {
                entered.release();
                proceed.acquire();
            }
        });
        Deliveries got(*store);
        const quint64 first = store->startSearch(QStringLiteral("zebra"));
        QVERIFY(entered.tryAcquire(1, 10000));
        // The query is the same as before, so the difference in conversations looked at comes from
        // being replaced and not from the text searched for.
        const quint64 second = store->startSearch(QStringLiteral("zebra"));
        proceed.release();
        QTRY_VERIFY(got.has(second));
        QVERIFY(!got.has(first));
        // The first looked at its first conversation only; the second at all five.
        qsizetype firstLooked = 0, secondLooked = 0;
        for (const auto &[ticket, index] : looked) {
            if (index < 5) // 5: the call after the last conversation
                (ticket == first ? firstLooked : secondLooked)++;
        }
        // The one call is the held one at index 0: once released, the search notices the newer
        // ticket before it goes on to index 1.
        QCOMPARE(firstLooked, 1);
        QCOMPARE(secondLooked, 5);
    }

    void theResultIsForTheSnapshot() {
        QTemporaryDir dir;
        auto store = storeWith(dir, sample());
        const QUuid edge = store->conversations()[2].id;
        // The folded copies first: the file of a conversation deleted while the search runs
        // is gone, its copy is what the snapshot holds of it.
        QVERIFY(searchInBackground(*store, QStringLiteral("nothing like it")).isEmpty());
        SearchGate gate;
        gate.install(*store);
        Deliveries got(*store);
        const quint64 ticket = store->startSearch(QStringLiteral("zebra"));
        QVERIFY(gate.entered.tryAcquire(1, 10000));
        // Changes while it runs: a new match, the old match removed, a title renamed.
        const QUuid added = store->newConversation(QStringLiteral("qwen3:4b")).id;
        store->mutate(added, [](Conversation &c) {
            c.messages.append(ChatMessage::make(ChatMessage::userRole(), QStringLiteral("ZEBRA")));
        });
        store->remove(edge);
        // The new conversation stands first and Edge is gone, so the list now reads New chat,
        // Ärger im Büro, Trip, Code, Empty. Index 1 is therefore Ärger im Büro, not Trip, and
        // index 3 below is Code.
        store->rename(store->conversations()[1].id, QStringLiteral("Zebra trip"));
        // In place, to the same length: the held search's copy of it must not be kept as is.
        const QUuid code = store->conversations()[3].id;
        QCOMPARE(store->summary(code)->title, QStringLiteral("Code"));
        store->mutate(code, [](Conversation &c) {
            // "write" and "zebra" both have five letters, so the message keeps its length. A
            // folded copy judged by length alone would still pass as current.
            c.messages[0].content.replace(0, 5, QStringLiteral("zebra"));
        });
        gate.proceed.release();
        QTRY_VERIFY(got.has(ticket));
        // Ids are compared here and not titles, because Edge has left the store and titlesOf would
        // give "<gone>". None of the three new matches may appear.
        QCOMPARE(got.of(ticket), QList<QUuid>{edge});

        // Searched again, the list as it is now.
        gate.holds = [](quint64) { return false; };
        // The gate no longer holds anything by now; otherwise this search would block at its first
        // conversation with nobody to release it.
        const QList<QUuid> now = searchInBackground(*store, QStringLiteral("zebra"));
        QCOMPARE(titlesOf(*store, now), (QStringList{"New chat", "Zebra trip", "Code"}));
        QCOMPARE(now, store->search(QStringLiteral("zebra")));
    }

    void changesAfterTheFoldedCopy_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        // The query spans the join between the text already folded and the streamed part, so a
        // copy that misses the addition cannot match.
        QTest::newRow("streamed into the last message") << "append"
                                                        << "giraffe tail" << QStringList{"Edge"};
        QTest::newRow("streamed reasoning only") << "think"
                                                 << "hidden" << QStringList{};
        QTest::newRow("renamed") << "rename"
                                 << "fresh name" << QStringList{"Fresh name"};
        QTest::newRow("a message rewritten, same length")
            << "rewrite"
            << "zebra at the stark" << QStringList{"Edge"};
        // The counterpart of the row above: a copy left from before the rewrite would still
        // contain "start" and match.
        QTest::newRow("the old text is gone after the rewrite")
            << "rewrite"
            << "zebra at the start" << QStringList{};
        QTest::newRow("a message removed") << "drop"
                                           << "giraffe" << QStringList{};
        QTest::newRow("a conversation removed") << "remove"
                                                << "zebra" << QStringList{};
        QTest::newRow("a conversation added") << "add"
                                              << "new words" << QStringList{"New chat"};
    }
    void changesAfterTheFoldedCopy() {
        QFETCH(QString, change);
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        QTemporaryDir dir;
        auto store = storeWith(dir, sample());
        const QUuid edge = store->conversations()[2].id;
        // Folded copies of every conversation, in the store and in a finished background search.
        QVERIFY(store->search(QStringLiteral("nothing like it")).isEmpty());
        // Without these two searches no copies would exist yet, and the changes below could not
        // leave an outdated one behind.
        QVERIFY(searchInBackground(*store, QStringLiteral("nothing at all")).isEmpty());

        // Streaming grows only a conversation whose messages are in memory.
        if ((change == QLatin1String("append") || change == QLatin1String("think")) &&
            !store->open(edge))
            QTRY_VERIFY(store->isOpen(edge));
        if (change == QLatin1String("append")) {
            store->appendToLastMessage(edge, QStringLiteral(" tail"), {});
        } else if (change == QLatin1String("think")) {
            store->appendToLastMessage(edge, {}, QStringLiteral("hidden"));
        } else if (change == QLatin1String("rename")) {
            store->rename(edge, QStringLiteral("Fresh name"));
        } else if (change == QLatin1String("rewrite")) {
            store->mutate(edge, [](Conversation &c) {
                // Turns "zebra at the start" into "zebra at the stark" without changing its
                // length.
                c.messages[0].content[c.messages[0].content.size() - 1] = u'k';
            });
        } else if (change == QLatin1String("drop")) {
            store->mutate(edge, [](Conversation &c) { c.messages.removeLast(); });
        } else if (change == QLatin1String("remove")) {
            store->remove(edge);
        } else if (change == QLatin1String("add")) {
            const QUuid id = store->newConversation(QStringLiteral("qwen3:4b")).id;
            store->mutate(id, [](Conversation &c) {
                c.messages.append(
                    ChatMessage::make(ChatMessage::userRole(), QStringLiteral("New words")));
            });
        }
        QCOMPARE(titlesOf(*store, store->search(query)), titles);
        QCOMPARE(titlesOf(*store, searchInBackground(*store, query)), titles);
        // Lets the store finish writing before the end of the scope, where the temporary folder is
        // deleted.
        store->waitForPendingWrites();
    }

    void searchesWhileTheListChanges() {
        QTemporaryDir dir;
        QList<Conversation> list;
        for (int i = 0; i < 300; ++i) {
            list.append(conversationWith(QStringLiteral("Chat %1").arg(i),
                                         {QStringLiteral("question %1").arg(i),
                                          QStringLiteral("answer with words").repeated(20)}));
        }
        auto store = storeWith(dir, list);
        Deliveries got(*store);
        QRandomGenerator rng(5);
        const QStringList queries{"chat 1", "ZEBRA", "words", "question 29", "ärger"};
        quint64 last = 0;
        for (int step = 0; step < 400; ++step) {
            // Every step replaces the search of the step before and then usually changes the list,
            // so changes fall at arbitrary points of a running scan.
            last = store->startSearch(queries[rng.bounded(int(queries.size()))]);
            const auto &now = store->conversations();
            // The id is copied out before the change, since now may refer to the store's own list.
            const QUuid id = now[rng.bounded(int(now.size()))].id;
            // Removing and adding are equally likely, so the list stays near its 300 entries.
            // Picking an entry above needs at least one.
            switch (rng.bounded(5)) {
            case 0:
                store->appendToLastMessage(id, QStringLiteral(" zebra"), {});
                break;
            case 1:
                store->rename(id, QStringLiteral("Ärger %1").arg(step));
                break;
            case 2:
                store->remove(id);
                break;
            case 3: {
                const QUuid added = store->newConversation(QStringLiteral("qwen3:4b")).id;
                store->mutate(added, [step](Conversation &c) {
                    c.messages.append(ChatMessage::make(ChatMessage::userRole(),
                                                        QStringLiteral("question %1").arg(step)));
                });
                break;
            }
            default:
                // The loop itself handles events only in this branch, so many results are replaced
                // before they can be delivered.
                QCoreApplication::processEvents();
            }
        }
        const QList<QUuid> latest = searchInBackground(*store, QStringLiteral("ZEBRA"));
        QCOMPARE(latest, store->search(QStringLiteral("zebra")));
        // Two empty lists would also be equal, so this shows that the comparison above had
        // something to find.
        QVERIFY(!latest.isEmpty());
        // Delivered tickets only grow, and each is the latest when it arrives.
        for (qsizetype i = 1; i < got.results.size(); ++i)
            QVERIFY(got.results[i - 1].first < got.results[i].first);
        // got also receives the final search made by searchInBackground. Its ticket is newer than
        // the last one of the loop, so the last delivery has to lie beyond it.
        QVERIFY(got.results.isEmpty() || got.results.last().first > last);
        store->waitForPendingWrites();
    }

    void destroyedWhileSearching_data() {
        QTest::addColumn<int>("when");
        QTest::newRow("just started") << 0;
        QTest::newRow("inside the scan") << 1;
        QTest::newRow("result on its way") << 2;
        QTest::newRow("after stopping, copies being freed") << 3;
    }
    void destroyedWhileSearching() {
        QFETCH(int, when);
        QTemporaryDir dir;
        QList<Conversation> list;
        for (int i = 0; i < 200; ++i) {
            // Each text has 4,400 characters, 880,000 over all 200 conversations, which gives a
            // scan some work to be interrupted in.
            list.append(conversationWith(QStringLiteral("Chat %1").arg(i),
                                         {QStringLiteral("some words ").repeated(400)}));
        }
        auto store = storeWith(dir, list);
        std::atomic<quint64> held = 0;
        SearchGate gate;
        gate.holds = [&held](quint64 ticket) { return ticket == held; };
        gate.install(*store);
        std::thread release;
        // Let a held search go once the store is being destroyed, which waits for it.
        const auto releaseLater = [&] {
            // The release has to come from another thread, because this one is blocked in the
            // store's destructor until the held search ends. The 50 ms give the destructor time to
            // begin.
            release = std::thread([&gate] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                gate.proceed.release();
            });
        };
        if (when == 0) {
            store->startSearch(QStringLiteral("zebra"));
        } else if (when == 1) {
            // The ticket to hold is set before its search starts, because the search thread may
            // get there at once.
            held = store->startSearch(QStringLiteral("zebra")) + 1;
            QCOMPARE(store->startSearch(QStringLiteral("words")), held.load());
            QVERIFY(gate.entered.tryAcquire(1, 10000));
            releaseLater();
        } else if (when == 2) {
            // The second search starts once the first has posted its result.
            const quint64 first = store->startSearch(QStringLiteral("words"));
            held = first + 1;
            QCOMPARE(store->startSearch(QStringLiteral("zebra")), held.load());
            QVERIFY(gate.entered.tryAcquire(1, 10000));
            releaseLater();
        } else {
            // The synchronous search makes the folded copies, stopping starts to free them, and
            // the new search begins straight away, so destruction can meet both pieces of work.
            store->search(QStringLiteral("words"));
            store->stopSearching();
            store->startSearch(QStringLiteral("words"));
        }
        // Destroyed here and not at the end of the scope: gate and held are declared after the
        // store and would go first, while the hook could still be using them.
        store.reset();
        // Only the held cases start the helper thread. It has to be joined, since destroying a
        // joinable std::thread ends the program and the thread still uses gate.
        if (release.joinable())
            release.join();
    }
};

VANTREL_TEST_MAIN(TestSearch)
#include "tst_search.moc"
