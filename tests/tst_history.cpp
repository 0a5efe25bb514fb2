// A long history: the list keeps only its fields, messages are read when a conversation is
// opened, the few kept in memory (and never the streaming or unsaved one) are the only ones,
// the list cache is rebuilt when missing, stale or damaged and never trusted over the JSON,
// and the search sees unsaved changes and folds non-ASCII text.
#include "SampleConversations.h"
#include "TestEnv.h"
#include "TestFiles.h"

#include "conversations/ChatSelection.h"
#include "conversations/ChatStore.h"
#include "conversations/ConversationFile.h"
#include "conversations/ConversationListModel.h"
#include "conversations/TextSearch.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

using Samples::conversationWith;

namespace {

// Uses the program's own naming, so a store opened on the folder finds the files written here.
QString fileFor(const QString &folder, const QUuid &id) {
    return folder + QLatin1Char('/') + ConversationFile::fileName(id);
}

// The conversation must be encodable, as the result is dereferenced unchecked. Opening for writing
// truncates, so a second call replaces the file, and the QFile closes on return, so a store
// created next reads it whole.
void writeConversation(const QString &folder, const Conversation &c) {
    QFile f(fileFor(folder, c.id));
    if (!f.open(QIODevice::WriteOnly))
        qWarning() << "cannot write" << f.fileName();
    f.write(*ConversationFile::encode(c));
}

// `count` conversations on disk, listed newest first, each with two messages. Written oldest
// first, as a history grows (a file's time follows its conversation's), unless told not to.
QList<Conversation> writeMany(const QString &folder, int count, bool oldestFirst = true) {
    QList<Conversation> list;
    // One day back leaves room on both sides: a conversation changed during a test sorts ahead of
    // these, and one dated 30 days ago sorts behind them.
    const QDateTime newest = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < count; ++i) {
        Conversation c = conversationWith(
            QStringLiteral("Chat %1").arg(i),
            {QStringLiteral("question %1").arg(i), QStringLiteral("answer %1").arg(i)});
        // One second apart, because files keep dates to the second; a smaller step would make
        // neighbours equal and their order undefined.
        c.updatedAt = newest.addSecs(-i);
        list.append(c);
    }
    // With a count of 3 and oldestFirst set, the files are written as list[2], list[1], list[0],
    // so the newest conversation also has the newest file. Without it the file times run the other
    // way.
    for (int i = 0; i < count; ++i)
        writeConversation(folder, list[oldestFirst ? count - 1 - i : i]);
    return list;
}

// A conversation as it reads back from its file (dates to the second).
Conversation asStored(const Conversation &c) {
    // Tests compare against this copy, since the original's fractions of a second would make equal
    // conversations differ.
    return *ConversationFile::decode(*ConversationFile::encode(c));
}

// Each id must be known to the store, because its summary is dereferenced.
QStringList titlesOf(const ChatStore &store, const QList<QUuid> &ids) {
    QStringList titles;
    for (const QUuid &id : ids)
        titles << store.summary(id)->title;
    return titles;
}

// Runs a background search and spins the event loop until its result arrives. Results carrying
// another ticket are ignored, so an earlier search that finishes late cannot be taken for this
// one. On a timeout the failure is recorded and an empty list comes back.
QList<QUuid> searchInBackground(ChatStore &store, const QString &query) {
    QList<QUuid> result;
    bool done = false;
    const quint64 ticket = store.startSearch(query);
    const auto connection = QObject::connect(&store, &ChatStore::searchFinished,
                                             [&](quint64 t, const QList<QUuid> &ids) {
                                                 if (t == ticket) {
                                                     result = ids;
                                                     done = true;
                                                 }
                                             });
    // QTRY_VERIFY contains a plain return, which does not compile in a function that returns a
    // value, so it gets a void lambda of its own.
    [&] { QTRY_VERIFY(done); }();
    // The handler refers to locals of this function, so it must not outlive the call.
    QObject::disconnect(connection);
    return result;
}

// open returns true when the messages are already in memory; otherwise it has started a background
// read, and the poll lets the event loop deliver it.
void waitOpen(ChatStore &store, const QUuid &id) {
    if (!store.open(id))
        QTRY_VERIFY(store.isOpen(id));
}

} // namespace

// The tests share no members: each makes its own temporary folder and stores. The folder is
// declared before the store, so the store is destroyed first and its files are still there at that
// point.
class TestHistory : public QObject {
    Q_OBJECT

private slots:
    // ---- the list's fields, without messages ----

    void listKeepsItsFieldsWithoutMessages_data() {
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("think");
        QTest::newRow("no messages") << 0 << true;
        QTest::newRow("one message, thinking off") << 1 << false;
        QTest::newRow("many messages") << 40 << true;
    }
    void listKeepsItsFieldsWithoutMessages() {
        QFETCH(int, messages);
        QFETCH(bool, think);
        QTemporaryDir dir;
        QStringList contents;
        for (int i = 0; i < messages; ++i)
            contents << QStringLiteral("message %1").arg(i);
        Conversation c = conversationWith(QStringLiteral("Fields"), contents);
        c.model = QStringLiteral("llama3.2:3b");
        c.think = think;
        writeConversation(dir.path(), c);
        const Conversation stored = asStored(c);

        ChatStore store(dir.path());
        // Asking for the conversations straight after construction gives the whole list, which is
        // why other tests call conversations() and drop the result: it makes the ids known before
        // they go on.
        QCOMPARE(store.conversations().size(), 1);
        const ConversationSummary &s = store.conversations().first();
        QCOMPARE(s.id, stored.id);
        QCOMPARE(s.title, stored.title);
        QCOMPARE(s.model, stored.model);
        QCOMPARE(s.think, stored.think);
        QCOMPARE(s.createdAt, stored.createdAt);
        QCOMPARE(s.updatedAt, stored.updatedAt);
        QCOMPARE(s.messageCount, qsizetype(messages));
        // The messages stay on disk until the conversation is opened.
        QVERIFY(!store.isOpen(c.id));
        // find looks just at what is in memory, while conversation, below, goes to the file for
        // one that is not open.
        QVERIFY(!store.find(c.id));
        QVERIFY(store.openIds().isEmpty());
        QCOMPARE(store.conversation(c.id), stored); // read on request, not kept
        QVERIFY(!store.isOpen(c.id));
    }

    // ---- opening ----

    void openingLoadsTheMessages_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("open, then loaded") << "open";
        QTest::newRow("open twice, one read") << "twice";
        QTest::newRow("a change reads it at once") << "mutate";
        QTest::newRow("removed while it is read") << "remove";
        QTest::newRow("renamed before it is read") << "rename";
    }
    void openingLoadsTheMessages() {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QList<Conversation> list = writeMany(dir.path(), 3);
        const Conversation wanted = asStored(list[1]);
        ChatStore store(dir.path());
        store.conversations();
        // Counts finished reads, so the branches can tell one read from two, or from none.
        QSignalSpy loaded(&store, &ChatStore::conversationLoaded);
        const QUuid id = wanted.id;
        // Both rows expect open to return false while the read is under way, and the second call
        // must join that read and not start another.
        if (how == QLatin1String("open") || how == QLatin1String("twice")) {
            QVERIFY(!store.open(id)); // read in the background
            if (how == QLatin1String("twice"))
                QVERIFY(!store.open(id));
            QVERIFY(!store.find(id));
            QVERIFY(loaded.wait(10000));
            QCOMPARE(loaded.first().first().toUuid(), id);
            QCOMPARE(*store.find(id), wanted);
            QVERIFY(store.open(id)); // in memory now
            // Gives a second loaded signal time to arrive, so that the count of 1 means something.
            QTest::qWait(50);
            QCOMPARE(loaded.count(), 1);
        } else if (how == QLatin1String("mutate")) {
            // A change needs the messages, so mutate reads them before it returns instead of
            // waiting for the background.
            QVERIFY(store.mutate(id, [](Conversation &c) { c.model = QStringLiteral("other"); }));
            QCOMPARE(store.find(id)->messages, wanted.messages);
            QCOMPARE(store.summary(id)->model, QStringLiteral("other"));
        } else if (how == QLatin1String("remove")) {
            store.open(id);
            store.remove(id);
            // The read may already be running when the conversation is removed. The pause lets its
            // result come in, and it has to be dropped: no signal, and nothing back in memory.
            QTest::qWait(100);
            QCOMPARE(loaded.count(), 0);
            QVERIFY(!store.find(id));
        } else if (how == QLatin1String("rename")) {
            store.rename(id, QStringLiteral("Renamed"));
            // The list shows it at once; the file follows once read.
            QCOMPARE(store.summary(id)->title, QStringLiteral("Renamed"));
            // Waiting for writes has to cover the read as well, because the renamed file can be
            // written just when its messages are known. The checks below confirm that they
            // survived.
            store.waitForPendingWrites();
            const auto saved =
                ConversationFile::decode(TestFiles::readFile(fileFor(dir.path(), id)));
            QVERIFY(saved);
            QCOMPARE(saved->title, QStringLiteral("Renamed"));
            QCOMPARE(saved->messages, wanted.messages);
        }
        store.waitForPendingWrites();
    }

    // The view's rule: the pane's conversation comes once read, the selection never waits.
    void selectionNeverWaitsForTheFiles() {
        QTemporaryDir dir;
        const QList<Conversation> list = writeMany(dir.path(), 5);
        // With whenAsked the constructor reads nothing, so the selection is built while the list
        // is certain to be empty.
        ChatStore store(dir.path(), nullptr, ChatStore::LoadStart::whenAsked);
        ChatSelection selection(store);
        QSignalSpy changed(&selection, &ChatSelection::changed);
        QVERIFY(selection.id().isNull()); // nothing read yet, nothing waited for
        store.startLoading();
        QVERIFY(changed.wait(10000));
        // The newest conversation becomes the selection with no further call, just from the list
        // arriving.
        QCOMPARE(selection.id(), list.first().id);
    }

    // ---- what stays in memory ----

    void onlyTheRecentAndThePinnedStayInMemory_data() {
        QTest::addColumn<QString>("pinned"); // how the first one opened is held, if at all
        QTest::addColumn<bool>("kept");
        QTest::newRow("nothing holds it: dropped") << "none" << false;
        QTest::newRow("streaming, saved on the way: kept") << "stream" << true;
        QTest::newRow("changed, not saved: kept") << "unsaved" << true;
        QTest::newRow("streamed, then touched and saved: dropped") << "finished" << false;
    }
    // Opens one conversation, puts it in the state named by the row, then opens twenty others to
    // push it out. What counts is whether memory holds something the file does not, or a reply
    // that is still growing.
    void onlyTheRecentAndThePinnedStayInMemory() {
        QFETCH(QString, pinned);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const QList<Conversation> list = writeMany(dir.path(), 30);
        ChatStore store(dir.path());
        store.conversations();
        const QUuid first = list[0].id;
        waitOpen(store, first);
        // Both rows append to the last message and save. commit leaves the conversation streaming,
        // so it stays pinned; touch ends that, so after the save nothing holds it.
        if (pinned == QLatin1String("stream") || pinned == QLatin1String("finished")) {
            QVERIFY(store.appendToLastMessage(first, u" more", u""));
            // Saved on the way, as a long reply is: its file holds it, it still streams.
            if (pinned == QLatin1String("finished"))
                store.touch(first);
            else
                store.commit(first);
            store.waitForPendingWrites();
            // Lets events queued by the finished write reach the store before the next opens
            // decide what to drop.
            QCoreApplication::processEvents();
        } else if (pinned == QLatin1String("unsaved")) {
            // The change is left unsaved on purpose: dropping the conversation now would lose the
            // new title.
            store.mutate(first, [](Conversation &c) { c.title = QStringLiteral("Unsaved"); });
        }
        // Twenty more opened one after another.
        for (int i = 1; i <= 20; ++i)
            waitOpen(store, list[i].id);
        QCOMPARE(store.isOpen(first), kept);
        // A pinned conversation comes on top of the limit and does not use up a place: keptOpen
        // others stay, plus one if the first is held. The twenty opens must be at least keptOpen
        // for this to hold.
        QCOMPARE(store.openIds().size(), ChatStore::keptOpen + (kept ? 1 : 0));
        // The most recent ones are the ones kept.
        for (int i = 20; i > 20 - ChatStore::keptOpen; --i)
            QVERIFY(store.isOpen(list[i].id));
        if (pinned == QLatin1String("stream")) {
            // Still growing in place, never read from the file.
            QVERIFY(store.appendToLastMessage(first, u" again", u""));
            QVERIFY(
                store.find(first)->messages.last().content.endsWith(QLatin1String("more again")));
        }
        // A dropped one reads back with everything it had.
        const auto back = store.conversation(first);
        QVERIFY(back);
        if (pinned == QLatin1String("finished"))
            QVERIFY(back->messages.last().content.endsWith(QLatin1String(" more")));
        store.waitForPendingWrites();
    }

    // A rename of a conversation not in memory reads it, saves it, and lets it go first.
    void renamedOnesGoBeforeTheOpenedOnes() {
        QTemporaryDir dir;
        const QList<Conversation> list = writeMany(dir.path(), 20);
        ChatStore store(dir.path());
        store.conversations();
        // Fills memory exactly to the limit with indices 0 to keptOpen - 1. The renames use 10 to
        // 12, which have to lie beyond keptOpen, or they would already be open.
        for (int i = 0; i < ChatStore::keptOpen; ++i)
            waitOpen(store, list[i].id);
        for (int i = 10; i < 13; ++i)
            store.rename(list[i].id, QStringLiteral("Renamed %1").arg(i));
        store.waitForPendingWrites();
        QCoreApplication::processEvents();
        // One more open goes over the limit. The renamed ones were read last but must still go
        // first, so besides them just list[0] leaves and indices 1 to keptOpen remain.
        waitOpen(store, list[ChatStore::keptOpen].id);
        for (int i = 10; i < 13; ++i) {
            QVERIFY(!store.isOpen(list[i].id));
            QCOMPARE(store.conversation(list[i].id)->title, QStringLiteral("Renamed %1").arg(i));
        }
        for (int i = 1; i <= ChatStore::keptOpen; ++i)
            QVERIFY(store.isOpen(list[i].id));
        QCOMPARE(store.openIds().size(), ChatStore::keptOpen);
    }

    // ---- the list cache ----

    void listCacheIsRebuiltAndNeverTrusted_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("parsed"); // files read from their JSON at the second start
        QTest::newRow("kept: nothing parsed") << "none" << 0;
        QTest::newRow("missing: all parsed") << "missing" << 4;
        QTest::newRow("a byte flipped: all parsed") << "flipped" << 4;
        QTest::newRow("cut short: all parsed") << "truncated" << 4;
        QTest::newRow("garbage: all parsed") << "garbage" << 4;
        QTest::newRow("a file changed behind it: that one") << "changed" << 1;
        QTest::newRow("a file added: that one") << "added" << 1;
        QTest::newRow("a file removed: none, and it is gone") << "removed" << 0;
    }
    // Three stores in turn use the same folder: the first builds the cache, the second meets it
    // after the damage, and the third shows that the second left a good one behind.
    void listCacheIsRebuiltAndNeverTrusted() {
        QFETCH(QString, damage);
        QFETCH(int, parsed);
        QTemporaryDir dir;
        QList<Conversation> list = writeMany(dir.path(), 4);
        QString cacheFile;
        {
            ChatStore first(dir.path());
            QCOMPARE(first.conversations().size(), 4);
            QCOMPARE(first.filesParsedAtLoad(), 4);
            // The cache is written in the background, so it has to be on disk before the test
            // reads or damages it.
            first.waitForListCache();
            cacheFile = first.listCacheFile();
        }
        QVERIFY(QFile::exists(cacheFile));
        QVERIFY(!cacheFile.startsWith(dir.path())); // the chats folder holds chats only
        QByteArray bytes = TestFiles::readFile(cacheFile);
        const auto overwrite = [&](const QByteArray &text) {
            QFile f(cacheFile);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        };
        if (damage == QLatin1String("missing")) {
            QVERIFY(QFile::remove(cacheFile));
        } else if (damage == QLatin1String("flipped")) {
            // Changes a single bit in the middle and keeps the length, so neither the size nor the
            // start of the file gives the damage away.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
            overwrite(bytes);
        } else if (damage == QLatin1String("truncated")) {
            overwrite(bytes.left(bytes.size() - 7));
        } else if (damage == QLatin1String("garbage")) {
            overwrite(QByteArray(300, 'x'));
        } else if (damage == QLatin1String("changed")) {
            // Same size, another title: the JSON wins over the cache.
            list[2].title = QStringLiteral("Chat X");
            // "Chat 2" and "Chat X" are equally long and the date stays the same, so the row keeps
            // its place in the expected order and the file size does not reveal the change.
            writeConversation(dir.path(), list[2]);
        } else if (damage == QLatin1String("added")) {
            Conversation c = conversationWith(QStringLiteral("Late"), {QStringLiteral("hello")});
            // Older than the others, which date from a day ago, so it is listed last, where the
            // expected titles have it too.
            c.updatedAt = QDateTime::currentDateTimeUtc().addDays(-30);
            writeConversation(dir.path(), c);
            list.append(c);
        } else if (damage == QLatin1String("removed")) {
            // The other three are still served from the cache, so nothing is parsed, and the
            // cached entry of the missing file must not be shown.
            QVERIFY(QFile::remove(fileFor(dir.path(), list[1].id)));
            list.removeAt(1);
        }
        QStringList expected;
        for (const Conversation &c : list)
            expected << c.title;

        {
            ChatStore again(dir.path());
            QStringList titles;
            for (const ConversationSummary &s : again.conversations())
                titles << s.title;
            QCOMPARE(titles, expected);
            QCOMPARE(again.filesParsedAtLoad(), parsed);
            // Without this wait the third store could start before the rebuilt cache is on disk
            // and parse files again.
            again.waitForListCache();
        }
        // Rebuilt: the third start parses nothing and shows the same.
        ChatStore third(dir.path());
        QStringList titles;
        for (const ConversationSummary &s : third.conversations())
            titles << s.title;
        QCOMPARE(titles, expected);
        QCOMPARE(third.filesParsedAtLoad(), 0);
    }

    // The first rows come at once, the rest in batches of inserted rows: the model is reset
    // once (when it was empty) and the selection made on the first rows stays.
    void theListArrivesInBatches_data() {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("timesAgree"); // the files' times follow their conversations'
        QTest::addColumn<int>("resets");
        QTest::newRow("from the cache") << true << true << 1;
        QTest::newRow("parsed, the newest files first") << false << true << 1;
        // The early rows were not the first: the list starts again, once.
        QTest::newRow("parsed, times that disagree") << false << false << 2;
    }
    // Lets the list load through the event loop and watches the model and the selection as rows
    // come in. The store's conversations() is not called here, as it would bring the whole list at
    // once.
    void theListArrivesInBatches() {
        QFETCH(bool, cached);
        QFETCH(bool, timesAgree);
        QFETCH(int, resets);
        QTemporaryDir dir;
        const QList<Conversation> list = writeMany(dir.path(), 2500, timesAgree);
        if (cached) {
            // This store exists to write the cache; it is gone before the measured one starts.
            ChatStore first(dir.path());
            first.waitForListCache();
        }
        ChatStore store(dir.path());
        ChatSelection selection(store);
        ConversationListModel model(store);
        // Checks the model's signals against its contents on each change and fails the test if an
        // insertion or reset does not match.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resetSpy(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy finished(&store, &ChatStore::loadFinished);
        int rowsAtFirst = -1;
        QUuid selectedAtFirst;
        // Takes the state at the moment the first rows are announced, since it cannot be read back
        // once the load has finished.
        connect(&store, &ChatStore::firstRowsLoaded, this, [&] {
            rowsAtFirst = model.rowCount();
            selectedAtFirst = selection.id();
        });
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(finished.wait(20000));
        QVERIFY(rowsAtFirst > 0);
        QVERIFY(rowsAtFirst < list.size());
        // When the times disagree, the newest files hold the oldest conversations, so the early
        // selection is not the newest one and is left unchecked. The final selection is checked
        // for each row.
        if (timesAgree)
            QCOMPARE(selectedAtFirst, list.first().id);
        QCOMPARE(model.rowCount(), list.size());
        QCOMPARE(resetSpy.count(), resets);
        // At least two insertions show that the remaining rows came in pieces and not in one go.
        QVERIFY(inserted.count() >= 2);
        QCOMPARE(selection.id(), list.first().id);
        // Samples the start, the middle and the end, which catches a batch put in the wrong place
        // without comparing 2500 rows.
        for (int row : {0, 1234, 2499})
            QCOMPARE(model.index(row, 0).data(ConversationListModel::IdRole).toUuid(),
                     list[row].id);
    }

    // ---- search over the new storage ----

    void unsavedChangesAreSearched_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        // The old and the new text are separate rows: a change must add what it brings and also
        // hide what it replaced, although the file still holds the old words.
        QTest::newRow("a message rewritten, the new text") << "rewrite"
                                                           << "zebra" << true;
        QTest::newRow("a message rewritten, the old text") << "rewrite"
                                                           << "question 1" << false;
        QTest::newRow("a streamed piece") << "stream"
                                          << "giraffe" << true;
        QTest::newRow("a rename not yet read") << "rename"
                                               << "brand new" << true;
        QTest::newRow("the renamed title's old words") << "rename"
                                                       << "chat 1" << false;
    }
    void unsavedChangesAreSearched() {
        QFETCH(QString, change);
        QFETCH(QString, query);
        QFETCH(bool, found);
        QTemporaryDir dir;
        const QList<Conversation> list = writeMany(dir.path(), 3);
        ChatStore store(dir.path());
        store.conversations();
        const QUuid id = list[1].id;
        // Folded copies of the files first: the change must win over them too.
        QCOMPARE(titlesOf(store, store.search(QStringLiteral("question 1"))),
                 QStringList{"Chat 1"});
        // Kept to prove further down that the change has not reached the disk, so a match on the
        // new text must come from memory.
        const QByteArray file = TestFiles::readFile(fileFor(dir.path(), id));
        if (change == QLatin1String("rewrite")) {
            store.mutate(id,
                         [](Conversation &c) { c.messages[0].content = QStringLiteral("Zebra"); });
        } else if (change == QLatin1String("stream")) {
            waitOpen(store, id);
            store.appendToLastMessage(id, u" and a giraffe", u"");
        } else {
            store.rename(id, QStringLiteral("Brand new"));
        }
        QCOMPARE(TestFiles::readFile(fileFor(dir.path(), id)), file); // not saved
        // The title is taken after the change, so for the rename it is "Brand new" and for the
        // other changes still "Chat 1".
        const QStringList expected = found ? QStringList{store.summary(id)->title} : QStringList{};
        QCOMPARE(titlesOf(store, store.search(query)), expected);
        // The background search must agree with the direct one on unsaved changes, and must do so
        // again after stopSearching.
        QCOMPARE(titlesOf(store, searchInBackground(store, query)), expected);
        store.stopSearching();
        QCOMPARE(titlesOf(store, searchInBackground(store, query)), expected);
        store.waitForPendingWrites();
    }

    void nonAsciiQueries_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::newRow("zebrä in upper case") << "EIN ZEBRÄ LIEF"
                                             << "zebrä" << true;
        QTest::newRow("ZEBRÄ in lower case") << "ein zebrä lief"
                                             << "ZEBRÄ" << true;
        QTest::newRow("ä is not a") << "ein zebra lief"
                                    << "zebrä" << false;
        QTest::newRow("ÉCOLE finds école") << "à l'école"
                                           << "ÉCOLE" << true;
        QTest::newRow("école finds ÉCOLE") << "L'ÉCOLE"
                                           << "école" << true;
        // The capital sharp s folds to ß, one character for one, so "STRAẞE" becomes "straße".
        QTest::newRow("capital sharp s") << "STRAẞE"
                                         << "straße" << true;
        // Simple case folding, as Qt::CaseInsensitive: ß does not become ss.
        QTest::newRow("straße is not STRASSE") << "STRASSE"
                                               << "straße" << false;
        // Both the capital Σ and the final ς fold to σ, so "ΛΌΓΟΣ" and "λόγος" end up the same.
        QTest::newRow("Greek final sigma") << "ΣΟΦΊΑ ΚΑΙ ΛΌΓΟΣ"
                                           << "λόγος" << true;
        // U+212A takes three bytes in UTF-8 and its folded form k takes one, so folding can change
        // the length of the text.
        QTest::newRow("Kelvin sign folds to k") << "\u212Aelvin scale"
                                                << "kelvin" << true;
        QTest::newRow("outside the BMP") << "emoji \U0001F600 here"
                                         << "\U0001F600 HERE" << true;
        QTest::newRow("Cyrillic") << "Привет, МИР"
                                  << "мир" << true;
        QTest::newRow("CJK") << "中文 zebra"
                             << "文 Z" << true;
        QTest::newRow("not across two messages") << "first|second"
                                                 << "first second" << false;
    }
    // A bar in the text separates messages: "first|second" makes two of them, and a query must not
    // match across the gap. The title is a fixed word that none of the queries hits.
    void nonAsciiQueries() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, found);
        QTemporaryDir dir;
        const QStringList parts = text.split(u'|');
        Conversation c = conversationWith(QStringLiteral("Title"), parts);
        writeConversation(dir.path(), c);
        ChatStore store(dir.path());
        store.conversations();
        const QList<QUuid> want = found ? QList<QUuid>{c.id} : QList<QUuid>{};
        QCOMPARE(store.search(query), want);
        QCOMPARE(searchInBackground(store, query), want);
    }

    void caseFoldedTextMatchesQtsFolding_data() {
        QTest::addColumn<QString>("alphabet");
        QTest::newRow("ASCII") << QStringLiteral("aAzZ09 .-@");
        QTest::newRow("Latin") << QStringLiteral("aÄäÉéßẞ\u017f\u212a x");
        QTest::newRow("Greek and Cyrillic") << QStringLiteral("ΣσςΑάЖжЁё ");
        // Two of these pairs are the upper and lower case of one letter, U+10400 and U+10428; the
        // lone halves are appended as QChar because a string literal cannot hold them.
        QTest::newRow("pairs and lone halves")
            << QStringLiteral("a\U0001F600\U00010400\U00010428") + QChar(0xd800) + QChar(0xdc00);
    }
    // Compares the project's folding with Qt's on random strings from each alphabet, as two
    // independent routes to the same bytes.
    void caseFoldedTextMatchesQtsFolding() {
        QFETCH(QString, alphabet);
        // The fixed seed gives the same strings on each run, so a failure can be repeated.
        QRandomGenerator rng(3);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            // The upper bound is exclusive, so lengths run from 0 to 59 and the empty string is
            // covered.
            const int n = int(rng.bounded(0, 60));
            // Characters are drawn per UTF-16 unit, so a pair in the alphabet can be split and
            // unrelated halves can meet and form a new pair.
            for (int i = 0; i < n; ++i)
                text += alphabet[rng.bounded(int(alphabet.size()))];
            // Starts with one byte already there, to check that the function appends and leaves
            // the existing content alone.
            QByteArray folded("x");
            TextSearch::appendCaseFolded(folded, text);
            // A lone surrogate half stands for U+FFFD (Qt's encoder writes '?' for some).
            QString valid = text;
            // A high half followed by a low one is a valid pair and both are skipped; any other
            // half is replaced. For example 0xD800 followed by "a" becomes U+FFFD and "a".
            for (qsizetype i = 0; i < valid.size(); ++i) {
                if (valid[i].isHighSurrogate() && i + 1 < valid.size() &&
                    valid[i + 1].isLowSurrogate())
                    ++i;
                else if (valid[i].isSurrogate())
                    valid[i] = QChar::ReplacementCharacter;
            }
            QCOMPARE(folded, "x" + valid.toCaseFolded().toUtf8());
        }
    }
};

VANTREL_TEST_MAIN(TestHistory)
#include "tst_history.moc"
