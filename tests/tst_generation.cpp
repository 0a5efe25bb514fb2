#include "TestEnv.h"
#include "TestFiles.h"

#include "Fixtures.h"
#include "app/AppState.h"
#include "client/Friendly.h"
#include "conversations/AttachmentFolder.h"
#include "conversations/ConversationFile.h"
#include "conversations/Markdown.h"
#include "core/AppPaths.h"
#include "core/Prefs.h"
#include "engine/ChildProcessHolder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>

#include <signal.h>

using Kind = EngineManager::State::Kind;

namespace {

// Upper limit in milliseconds for the polling waits. They return as soon as their condition holds,
// so a generous value costs time only when a test is about to fail.
constexpr int kWait = 15000;

// The name comes from ConversationFile::fileName, so the tests hold no second copy of the naming
// rule.
QString chatFile(const QUuid &id) {
    return QDir(AppPaths::chatsDir()).filePath(ConversationFile::fileName(id));
}

// Reads the file anew on each call, so it shows what has reached the disk and not what the store
// holds in memory. The tests poll it to see a save arrive.
std::optional<Conversation> onDisk(const QUuid &id) {
    QFile f(chatFile(id));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ConversationFile::decode(f.readAll());
}

// The number of messages in the conversation's file; -1 when it has no readable file.
qsizetype diskMessages(const QUuid &id) {
    const auto c = onDisk(id);
    // 0 and -1 mean different things: 0 is a saved conversation without messages, which is what
    // the tests expect while the first question's write is held back or refused.
    return c ? c->messages.size() : -1;
}

QString readText(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// Comparing this list checks the number of messages and their order at once, so a stray empty
// reply shows up as an extra "assistant".
QStringList roles(const Conversation &c) {
    QStringList out;
    for (const ChatMessage &m : c.messages)
        out << m.role;
    return out;
}

// Holds the store's writes before their rename while `held` is set.
struct WriteGate {
    // Atomic because the hook reads it on the thread that writes, while the test's thread clears
    // it.
    std::atomic<bool> held{true};
    // Gains one permit for each write that has reached the gate, which lets a test wait until a
    // write is really being held.
    QSemaphore entered;
    QSemaphore open;
    void release() {
        // The flag is cleared first, so writes that come later pass straight through. The permits
        // then free those already blocked, including one that read the flag as true just before.
        // Calling this twice does no harm, and the tests do so: once in their body and once
        // through the scope guard.
        held = false;
        open.release(1000);
    }
};
} // namespace

// Qt Test runs the private slots in order, with init and cleanup around each test and around each
// row of a data-driven one. A slot ending in _data supplies the rows for the slot of the same name
// without that ending.
class TestGeneration : public QObject {
    Q_OBJECT

    int port = 0;
    StandInKnobs knobs;
    // A new temporary folder for each test, holding the event log, the files to attach and the
    // exported text. Replacing it deletes the previous one.
    std::unique_ptr<QTemporaryDir> scratch;
    // Null until a test builds it. Some tests, such as exportFileName, need no state at all, which
    // is why cleanup checks it first.
    std::unique_ptr<AppState> state;

    // The log lies in the per-test folder, so a count such as one chat request covers this test
    // alone.
    QString eventLogPath() const { return scratch->filePath("events.log"); }

    // The bodies of the chat requests the stand-in received, in order.
    QList<QJsonObject> chatBodies() const {
        QList<QJsonObject> out;
        // A log line is this prefix followed by the body as JSON on the same line, so cutting off
        // the prefix's length leaves text that can be parsed. Other entries, such as "closed
        // /api/chat", are passed over. A body that did not parse would still count, as an empty
        // object.
        const QString prefix = QStringLiteral("request POST /api/chat ");
        for (const QString &line : readText(eventLogPath()).split('\n'))
            if (line.startsWith(prefix))
                out << QJsonDocument::fromJson(line.mid(prefix.size()).toUtf8()).object();
        return out;
    }
    // Compares whole lines, so a longer entry that merely contains the text does not match.
    bool logHas(const QString &line) const {
        return readText(eventLogPath()).split('\n').contains(line);
    }

    // The central state with the stand-in as its engine; `running` waits for the engine
    // and both models.
    void makeState(bool running = true) {
        Fixtures::pointPrefsAtStandIn(port);
        // Must come before AppState is built. With the server wanted, building the state is enough
        // to start the engine, as sendWhileTheLaunchTaskStartsTheEngine relies on. With it
        // unwanted, the engine stays stopped until a send or a switch starts it.
        if (!running)
            Prefs::shared().setServerWanted(false);
        state = std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(100)});
        if (running) {
            QTRY_COMPARE_WITH_TIMEOUT(state->engine().state(), EngineManager::State::running(),
                                      kWait);
            // The 2 is the number of names that initTestCase puts in STANDIN_PRELOADED_MODELS.
            // Changing that list means changing this count too.
            QTRY_COMPARE_WITH_TIMEOUT(state->lists().installed().size(), 2, kWait);
        }
    }

    // waitFor runs an event loop until the task ends, so the capabilities are cached when this
    // returns. The "think" member of a request depends on that cache: requestBody has a row that
    // skips this call and expects no such member.
    void loadCapabilities(const QString &model) {
        QCoro::waitFor(state->lists().loadCapabilities(model));
        QVERIFY(state->lists().capabilities().contains(model));
    }

    // Returns a copy as of now, so a growing reply has to be fetched again to see its new text.
    // value() needs the conversation to exist; the test that deletes one asks the store directly
    // instead.
    Conversation conv(const QUuid &id) const { return state->chats().conversation(id).value(); }

    void waitIdle() {
        // The order matters: the end of a reply causes a last save, so the writes are awaited only
        // after the reply is over. The other way round, a test could read the file before that
        // save.
        QTRY_VERIFY_WITH_TIMEOUT(!state->generation().isGenerating(), kWait);
        state->chats().waitForPendingWrites();
    }

    // The hook shares ownership of the gate, so the gate lives as long as a write may still be
    // waiting on it, even after the test has let go of its own pointer.
    std::shared_ptr<WriteGate> holdWrites() {
        auto gate = std::make_shared<WriteGate>();
        state->chats().setWriteHookForTesting([gate](const QUuid &) {
            if (!gate->held)
                return;
            // Announces the write before blocking. In the other order the test would wait for an
            // arrival that is reported only after the gate opens.
            gate->entered.release();
            gate->open.acquire();
        });
        return gate;
    }

private slots:
    // Set once for the whole run and apart from the knobs, since cleanup clears those after each
    // test.
    void initTestCase() { qputenv("STANDIN_PRELOADED_MODELS", "qwen3:4b,phi3.5"); }

    void init() {
        port = Fixtures::freshProfile();
        scratch = std::make_unique<QTemporaryDir>();
        // The log's path is derived from the scratch folder, so the folder has to be made first.
        knobs.set("STANDIN_EVENT_LOG", eventLogPath().toUtf8());
    }

    void cleanup() {
        // A failed check leaves its test in the middle, possibly with a reply still streaming. So
        // the reply is stopped and seen to end before the engine is stopped and the state
        // destroyed.
        if (state) {
            state->generation().stop();
            QTRY_VERIFY_WITH_TIMEOUT(!state->generation().isGenerating(), kWait);
            state->engine().stop();
            state.reset();
        }
        knobs.clear();
    }

    // ---- the whole path -------------------------------------------------------------------

    void replyStreamsWithReasoningAndSpeed() {
        knobs.set("STANDIN_CHAT_REPLY", "Hello there");
        knobs.set("STANDIN_CHAT_THINKING", "Plan it");
        // The duration is in nanoseconds: 120 tokens in 2000000000 ns, or 2 s, give the 60.0
        // tokens per second expected below.
        knobs.set("STANDIN_CHAT_EVAL_COUNT", "120");
        knobs.set("STANDIN_CHAT_EVAL_DURATION", "2000000000");
        makeState();
        loadCapabilities("qwen3:4b");

        state->openChat("qwen3:4b");
        QCOMPARE(state->tab(), AppTab::chat);
        const QUuid id = state->chatSelection().id();
        QVERIFY(!id.isNull());
        // Waits for the save of the new conversation, so the check below does not race with it,
        // and so a later change in the file can come only from the send.
        state->chats().waitForPendingWrites();
        QCOMPARE(diskMessages(id), 0); // an empty conversation has its file

        QSignalSpy generating(&state->generation(), &ChatGeneration::generatingIDChanged);
        QSignalSpy grew(&state->chats(), &ChatStore::messageGrew);
        // The blanks around the text are there to be trimmed: the title, the stored message and
        // the request are all expected to hold "hi".
        state->generation().send("  hi  ", id);
        QCOMPARE(state->generation().generatingID(), id);
        waitIdle();
        // One change when send sets the id and one when the end of the reply clears it.
        QCOMPARE(generating.size(), 2);
        QVERIFY(grew.size() >= 4); // two reasoning pieces, two answer pieces

        const Conversation c = conv(id);
        QCOMPARE(c.title, "hi");
        QCOMPARE(roles(c), (QStringList{"user", "assistant"}));
        QCOMPARE(c.messages[0].content, "hi");
        QCOMPARE(c.messages[1].thinking, "Plan it");
        QCOMPARE(c.messages[1].content, "Hello there");
        QCOMPARE(c.messages[1].tokensPerSecond, std::optional<double>(60.0));
        QCOMPARE(state->banner(), std::nullopt);

        // The request as the engine saw it.
        const QList<QJsonObject> bodies = chatBodies();
        QCOMPARE(bodies.size(), 1);
        const QJsonObject body = bodies[0];
        // keys() returns the names sorted, so this checks the exact set of members, whatever order
        // they were sent in. An unexpected extra member fails it.
        QCOMPARE(body.keys(),
                 (QStringList{"keep_alive", "messages", "model", "options", "stream", "think"}));
        QCOMPARE(body.value("model"), QJsonValue("qwen3:4b"));
        QCOMPARE(body.value("stream"), QJsonValue(true));
        QCOMPARE(body.value("think"), QJsonValue(true));
        QCOMPARE(body.value("keep_alive"), QJsonValue("5m"));
        // A message goes out with its role and content alone. The stored id, date and empty
        // reasoning stay behind, and the reply being built is not part of the request.
        QCOMPARE(body.value("messages").toArray(),
                 (QJsonArray{QJsonObject{{"role", "user"}, {"content", "hi"}}}));
        // No settings were made for this model in the fresh profile, so these values, like the 5m
        // above, are the defaults.
        const QJsonObject options = body.value("options").toObject();
        QCOMPARE(options.keys(), (QStringList{"num_ctx", "temperature", "top_p"}));
        QCOMPARE(options.value("temperature").toDouble(), 0.8);
        QCOMPARE(options.value("top_p").toDouble(), 0.9);
        QCOMPARE(options.value("num_ctx"), QJsonValue(4096));

        // The file: pretty-printed, members in name order, upper-case id, whole-second dates.
        const QString text = readText(chatFile(id));
        QVERIFY(text.contains('\n'));
        const QJsonObject file = QJsonDocument::fromJson(text.toUtf8()).object();
        QCOMPARE(file.value("id").toString(), ConversationFile::uuidText(id));
        QCOMPARE(file.value("id").toString(), file.value("id").toString().toUpper());
        QCOMPARE(file.value("title"), QJsonValue("hi"));
        QCOMPARE(file.value("model"), QJsonValue("qwen3:4b"));
        QCOMPARE(file.value("think"), QJsonValue(true));
        const QRegularExpression date("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$");
        QVERIFY(date.match(file.value("createdAt").toString()).hasMatch());
        QVERIFY(date.match(file.value("updatedAt").toString()).hasMatch());
        // The order is checked in the raw text, because a parsed object sorts its names and would
        // hide a wrong order. Each search starts after the previous hit, so a member out of place
        // gives -1 and fails. The quotes are part of the search text: without them "think" would
        // also match the "thinking" of a message.
        qsizetype at = -1;
        for (const char *member : {"\"createdAt\"", "\"id\"", "\"messages\"", "\"model\"",
                                   "\"think\"", "\"title\"", "\"updatedAt\""}) {
            const qsizetype next = text.indexOf(QLatin1String(member), at + 1);
            QVERIFY2(next > at, member);
            at = next;
        }
        const QJsonArray messages = file.value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        const QJsonObject user = messages[0].toObject();
        // A question carries its empty "thinking" but no "tokensPerSecond" or "stopped"; those two
        // belong to replies.
        QCOMPARE(user.keys(), (QStringList{"content", "createdAt", "id", "role", "thinking"}));
        QCOMPARE(user.value("thinking"), QJsonValue(""));
        const QJsonObject reply = messages[1].toObject();
        QCOMPARE(reply.value("content"), QJsonValue("Hello there"));
        QCOMPARE(reply.value("thinking"), QJsonValue("Plan it"));
        QCOMPARE(reply.value("role"), QJsonValue("assistant"));
        QCOMPARE(reply.value("tokensPerSecond").toDouble(), 60.0);
        QVERIFY(!reply.contains("stopped"));

        // And its Markdown export.
        const QString path = scratch->filePath("hi.md");
        QVERIFY(QCoro::waitFor(state->generation().exportMarkdown(id, path)));
        // The reasoning is put in a folded block before the answer, so a reader of the exported
        // text sees the answer first.
        QCOMPARE(readText(path), QStringLiteral("# hi\n\n_Model: qwen3:4b_\n\n## You\n\nhi\n\n"
                                                "## Assistant\n\n<details><summary>Thinking"
                                                "</summary>\n\nPlan it\n\n</details>\n\n"
                                                "Hello there\n\n"));
    }

    void replyIsSavedAtSendAndEndAndAppendedInPlace() {
        QStringList words;
        for (int i = 0; i < 40; ++i)
            words << QStringLiteral("w%1").arg(i);
        knobs.set("STANDIN_CHAT_REPLY", words.join(' ').toUtf8());
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        // The empty conversation's own save must be over before the hook is set, or it would be
        // counted as a third write.
        state->chats().waitForPendingWrites();

        int writes = 0;
        state->chats().setWriteHookForTesting([&](const QUuid &) { ++writes; });
        QSignalSpy listChanged(&state->chats(), &ChatStore::conversationsChanged);
        QSignalSpy grew(&state->chats(), &ChatStore::messageGrew);
        state->generation().send("count", id);
        waitIdle();
        QCOMPARE(conv(id).messages.last().content, words.join(' '));
        // The reply has 40 words, w0 to w39, and each arrives as a piece of its own.
        QVERIFY(grew.size() >= 40); // one per piece, plus the speed at the end
        // Pieces change the message in place: the list itself is reordered once at the end.
        QVERIFY2(listChanged.size() <= 2, qPrintable(QString::number(listChanged.size())));
        // The question when it is sent, the reply when it ends; never a write per piece.
        QCOMPARE(writes, 2);
        state->chats().setWriteHookForTesting({});
    }

    // Files go with the message they were attached to, from their stored copies: images in
    // "images", documents fenced before the words; a copy that is gone stops the send with
    // a sentence.
    void attachmentsGoWithTheirMessage_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("files"); // "image" or "doc"
        QTest::addColumn<bool>("dropCopies");   // the stored copies removed before sending
        // The number of images expected in the request. -1 marks the row where the send is refused
        // and no request is expected at all.
        QTest::addColumn<int>("images");
        QTest::addColumn<bool>("documentSent");
        QTest::addColumn<QString>("reply"); // the engine's reply names what it received
        QTest::newRow("an image, no words")
            << QString() << QStringList{"image"} << false << 1 << false
            << QStringLiteral("I received 1 attachment: an image of 64×48. Seen");
        QTest::newRow("a document and words")
            << QStringLiteral("Sum it up") << QStringList{"doc"} << false << 0 << true
            << QStringLiteral("I received 1 attachment: notes.md. Seen");
        QTest::newRow("two images and a document")
            << QStringLiteral("Compare") << QStringList{"image", "doc", "image"} << false << 2
            << true
            << QStringLiteral("I received 3 attachments: an image of 64×48, an image of 64×48, "
                              "notes.md. Seen");
        QTest::newRow("the copy is gone")
            << QStringLiteral("Look") << QStringList{"image"} << true << -1 << false << QString();
    }
    void attachmentsGoWithTheirMessage() {
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        QFETCH(bool, dropCopies);
        QFETCH(int, images);
        QFETCH(bool, documentSent);
        QFETCH(QString, reply);
        knobs.set("STANDIN_CHAT_REPLY", "Seen");
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->chats().waitForPendingWrites();

        const AttachmentFolder folder(state->chats().folder(), id);
        QList<ChatAttachment> records;
        for (int i = 0; i < files.size(); ++i) {
            const bool image = files[i] == "image";
            // The index keeps the images of one row apart: for image, doc, image the sources are
            // photo0.png and photo2.png.
            const QString source =
                scratch->filePath(image ? QStringLiteral("photo%1.png").arg(i) : "notes.md");
            if (image) {
                QImage picture(64, 48, QImage::Format_RGB32);
                picture.fill(Qt::red);
                QVERIFY(picture.save(source));
            } else {
                TestFiles::writeFile(source, "the notes' text");
            }
            const AttachmentFolder::Copied copied = folder.copyIn(source);
            QVERIFY(copied.has_value());
            records << *copied;
        }
        // Removes the copies while the records still name them, so the loss is found only when the
        // send comes to read the files.
        if (dropCopies)
            QVERIFY(folder.remove());
        QSignalSpy failed(&state->generation(), &ChatGeneration::failed);
        state->generation().send(text, id, records);
        waitIdle();

        const Conversation c = conv(id);
        QCOMPARE(c.messages.first().attachments, records); // kept with the message
        // The sentence names the file as the user knew it, photo0.png. The question and its
        // records stay in the conversation, but nothing reaches the engine, so the checks on a
        // request below do not apply.
        if (images < 0) {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().first().toString(),
                     QStringLiteral("photo0.png is no longer with the conversation."));
            QCOMPARE(chatBodies().size(), 0);
            return;
        }
        QCOMPARE(failed.size(), 0);
        QCOMPARE(c.messages.last().content, reply);
        const QList<QJsonObject> bodies = chatBodies();
        QCOMPARE(bodies.size(), 1);
        const QJsonObject sent = bodies[0].value("messages").toArray().last().toObject();
        // The question is the last message of the request, and its images travel in their own
        // member, apart from the text.
        QCOMPARE(sent.value("images").toArray().size(), images);
        const QString content = sent.value("content").toString();
        // Comparing with documentSent checks both ways: the fenced text must be there in rows with
        // a document and absent in the others.
        QCOMPARE(content.contains("notes.md:\n```\nthe notes' text\n```"), documentSent);
        // The user's words come after the documents. In the row without words the text is empty,
        // and the check holds for whatever content was sent.
        QVERIFY(content.endsWith(text));
        // The engine decoded as many images as were sent.
        QCOMPARE(
            readText(eventLogPath()).contains(QStringLiteral("chat images %1 bytes").arg(images)),
            images > 0);
    }

    void questionReachesTheDiskBeforeTheEngineIsAsked() {
        knobs.set("STANDIN_CHAT_REPLY", "Hello");
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->chats().waitForPendingWrites();
        const auto gate = holdWrites();
        const auto openAtEnd = qScopeGuard([gate] { gate->release(); }); // also on a failure

        state->generation().send("hi", id);
        // tryAcquire blocks this thread without running its event loop, so passing it shows that
        // send had already handed the write over before it returned.
        QVERIFY(gate->entered.tryAcquire(1, kWait));
        // The window's thread goes on while the write is held; the engine is not asked.
        QCOMPARE(state->generation().generatingID(), id);
        // Keeps the event loop running for a while, so that a request sent too early would have
        // time to appear in the log.
        QTest::qWait(300);
        QCOMPARE(chatBodies().size(), 0);
        // The hook stops the write before its rename, so the file still holds the empty
        // conversation and reads as 0 messages, not as missing.
        QCOMPARE(diskMessages(id), 0);

        gate->release();
        QTRY_COMPARE_WITH_TIMEOUT(chatBodies().size(), 1, kWait);
        waitIdle();
        QCOMPARE(roles(conv(id)), (QStringList{"user", "assistant"}));
        QCOMPARE(conv(id).messages.last().content, "Hello");
        state->chats().setWriteHookForTesting({});
    }

    void stopWhileTheQuestionIsBeingSaved() {
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->chats().waitForPendingWrites();
        const auto gate = holdWrites();
        const auto openAtEnd = qScopeGuard([gate] { gate->release(); }); // also on a failure

        state->generation().send("hi", id);
        QVERIFY(gate->entered.tryAcquire(1, kWait));
        state->generation().stop();
        // The reply has to end while the write is still blocked, since the gate opens only on the
        // next line. This proves that stop does not wait for the disk.
        QTRY_VERIFY_WITH_TIMEOUT(!state->generation().isGenerating(), kWait);
        gate->release();
        waitIdle();
        QCOMPARE(roles(conv(id)), QStringList{"user"});
        // Stopping calls off the request, not the save: once the gate opens, the held write
        // completes and the question is on disk.
        QCOMPARE(diskMessages(id), 1);
        QCOMPARE(chatBodies().size(), 0);
        QCOMPARE(state->banner(), std::nullopt);
        state->chats().setWriteHookForTesting({});
    }

    // The question cannot be saved: it is not sent, stays in the conversation, and reaches
    // the disk once there is room again; the banner then goes.
    void questionThatCannotBeSavedIsNotSent() {
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->chats().waitForPendingWrites();
        // Short delays, so that the store's next try comes well within the test's wait.
        state->chats().setRetryDelaysForTesting(std::chrono::milliseconds(50),
                                                std::chrono::milliseconds(200));
        // Stands in for the system's write call on a full disk. The comma expression sets errno
        // first and then yields -1, and the banner's "No space left on device" is the system's
        // text for that errno.
        state->chats().setWriteFunctionForTesting(
            [](int, const char *, qint64) -> qint64 { return errno = ENOSPC, -1; });
        const QString banner =
            QStringLiteral("Could not save the conversation: No space left on device.");

        state->generation().send("hi", id);
        QTRY_VERIFY_WITH_TIMEOUT(!state->generation().isGenerating(), kWait);
        QCOMPARE(state->banner(), std::optional<QString>(banner));
        QCOMPARE(roles(conv(id)), QStringList{"user"});
        QCOMPARE(chatBodies().size(), 0);
        QCOMPARE(diskMessages(id), 0);

        // Created before writing works again, so the signal cannot slip by unseen.
        QSignalSpy allSaved(&state->chats(), &ChatStore::allSaved);
        // An empty function brings back normal writing. The test makes no further call, so the
        // save that follows is the store's own retry.
        state->chats().setWriteFunctionForTesting({});
        QTRY_COMPARE_WITH_TIMEOUT(diskMessages(id), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(allSaved.size(), 1, kWait);
        QCOMPARE(state->banner(), std::nullopt);
        // A late save does not send the question after all; the user has to ask again.
        QCOMPARE(chatBodies().size(), 0);
    }

    // ---- the request ------------------------------------------------------------------------

    void requestBody_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("askCapabilities");
        QTest::addColumn<bool>("thinkSwitch");
        QTest::addColumn<QString>("prompt");
        // Minutes. A positive value is sent as text, so 30 becomes "30m", while 0 and -1 go out as
        // plain numbers.
        QTest::addColumn<qint64>("keepAlive");
        QTest::addColumn<QJsonValue>("expectThink"); // undefined: no member at all
        QTest::addColumn<QJsonValue>("expectKeepAlive");
        QTest::addColumn<bool>("expectSystem");

        // The think switch is on here, yet the member must be missing, because the model lacks the
        // capability. The prompt's line break is sent along untouched.
        QTest::newRow("no thinking capability")
            << "phi3.5" << true << true << "Be brief.\n"
            << qint64(0) << QJsonValue(QJsonValue::Undefined) << QJsonValue(0) << true;
        // The model can think, but nobody asked for its capabilities, so the member is left out
        // here as well. A prompt of blanks counts as none and gives no system message.
        QTest::newRow("capabilities not cached")
            << "qwen3:4b" << false << true << "   " << qint64(-1)
            << QJsonValue(QJsonValue::Undefined) << QJsonValue(-1) << false;
        QTest::newRow("thinking switched off") << "qwen3:4b" << true << false << "" << qint64(30)
                                               << QJsonValue(false) << QJsonValue("30m") << false;
        // The leading tab of the prompt must arrive as it is: blanks decide whether there is a
        // prompt, but they are not trimmed from one that has words.
        QTest::newRow("thinking switched on")
            << "qwen3:4b" << true << true << "\tSystem" << qint64(120) << QJsonValue(true)
            << QJsonValue("120m") << true;
    }
    void requestBody() {
        QFETCH(QString, model);
        QFETCH(bool, askCapabilities);
        QFETCH(bool, thinkSwitch);
        QFETCH(QString, prompt);
        QFETCH(qint64, keepAlive);
        QFETCH(QJsonValue, expectThink);
        QFETCH(QJsonValue, expectKeepAlive);
        QFETCH(bool, expectSystem);

        makeState();
        if (askCapabilities)
            loadCapabilities(model);
        state->modelSettings().setSettings(ModelSettings{prompt, 0.25, 0.5, 16384, keepAlive},
                                           model);
        state->openChat(model);
        const QUuid id = state->chatSelection().id();
        // The switch belongs to the conversation, not to the model's settings, so it is set on the
        // conversation after the chat is opened.
        state->chats().mutate(id, [&](Conversation &c) { c.think = thinkSwitch; });
        state->generation().send("question", id);
        waitIdle();

        const QList<QJsonObject> bodies = chatBodies();
        QCOMPARE(bodies.size(), 1);
        const QJsonObject body = bodies[0];
        // Presence is checked apart from the value, because a missing member and one set to false
        // are different requests: false turns thinking off, a missing one says nothing about it.
        QCOMPARE(body.contains("think"), !expectThink.isUndefined());
        if (!expectThink.isUndefined())
            QCOMPARE(body.value("think"), expectThink);
        QCOMPARE(body.value("keep_alive"), expectKeepAlive);
        QCOMPARE(body.value("keep_alive").type(), expectKeepAlive.type());
        // A system message goes first, before the question, and is built from the settings at send
        // time; it is not stored in the conversation.
        QJsonArray expected;
        if (expectSystem)
            expected.append(QJsonObject{{"role", "system"}, {"content", prompt}});
        expected.append(QJsonObject{{"role", "user"}, {"content", "question"}});
        QCOMPARE(body.value("messages").toArray(), expected);
        const QJsonObject options = body.value("options").toObject();
        QCOMPARE(options.value("temperature").toDouble(), 0.25);
        QCOMPARE(options.value("top_p").toDouble(), 0.5);
        QCOMPARE(options.value("num_ctx"), QJsonValue(16384));
    }

    void historyIsSentAsAnswers() {
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->chats().mutate(id, [](Conversation &c) {
            // The same tags are treated differently by role. In the user's text they are kept with
            // the blank after them; in the reply the reasoning is cut and the rest trimmed, so "\n
            // Answer " goes out as "Answer".
            c.messages << ChatMessage::make("user", "<think>mine</think> first")
                       << ChatMessage::make("assistant", "<think>reasoning</think>\n Answer ");
            // The tag is never closed, so the whole text counts as reasoning and no answer is
            // left. The message is dropped from the request, which puts "second" and "third" next
            // to each other.
            ChatMessage stopped = ChatMessage::make("assistant", "<think>only this");
            stopped.thinking = "and this";
            c.messages << ChatMessage::make("user", "second") << stopped;
        });
        state->generation().send("third", id);
        waitIdle();
        const QList<QJsonObject> bodies = chatBodies();
        QCOMPARE(bodies.size(), 1);
        // User texts go as stored; replies as their answer; a reply without one is left out.
        QCOMPARE(
            bodies[0].value("messages").toArray(),
            (QJsonArray{QJsonObject{{"role", "user"}, {"content", "<think>mine</think> first"}},
                        QJsonObject{{"role", "assistant"}, {"content", "Answer"}},
                        QJsonObject{{"role", "user"}, {"content", "second"}},
                        QJsonObject{{"role", "user"}, {"content", "third"}}}));
    }

    // ---- speed --------------------------------------------------------------------------------

    void speed_data() {
        QTest::addColumn<QByteArray>("count");
        QTest::addColumn<QByteArray>("duration");
        QTest::addColumn<std::optional<double>>("expected");
        // Count divided by seconds: 120 / 2 gives 60, and 7 / 0.5 in the next row gives 14.
        QTest::newRow("120 tokens in 2 s")
            << QByteArray("120") << QByteArray("2000000000") << std::optional<double>(60.0);
        QTest::newRow("7 tokens in 0.5 s")
            << QByteArray("7") << QByteArray("500000000") << std::optional<double>(14.0);
        // With a zero on either side there is no speed at all, rather than a speed of 0 or a
        // division by zero.
        QTest::newRow("no count") << QByteArray("0") << QByteArray("2000000000")
                                  << std::optional<double>();
        QTest::newRow("no duration")
            << QByteArray("120") << QByteArray("0") << std::optional<double>();
    }
    void speed() {
        QFETCH(QByteArray, count);
        QFETCH(QByteArray, duration);
        QFETCH(std::optional<double>, expected);
        knobs.set("STANDIN_CHAT_EVAL_COUNT", count);
        knobs.set("STANDIN_CHAT_EVAL_DURATION", duration);
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("hi", id);
        waitIdle();
        QCOMPARE(conv(id).messages.last().tokensPerSecond, expected);
        // Finished, with or without a speed: never marked stopped.
        QVERIFY(!conv(id).messages.last().stopped);
        // The file is read back as well, so a missing speed is shown to survive saving as missing.
        const auto saved = onDisk(id);
        QVERIFY(saved && !saved->messages.isEmpty());
        QCOMPARE(saved->messages.last().tokensPerSecond, expected);
    }

    // ---- stopping -------------------------------------------------------------------------------

    void stopBeforeTheFirstChunk() {
        makeState();
        state->openChat("qwen3:4b");
        const QUuid first = state->chatSelection().id();
        state->generation().send("hi",
                                 first); // gives it a message, so the next openChat makes another
        waitIdle();
        state->openChat("phi3.5");
        const QUuid second = state->chatSelection().id();
        QCOMPARE(state->chats().conversations().first().id, second);
        // Older than anything that follows, even within the same millisecond.
        state->chats().mutate(second,
                              [](Conversation &c) { c.updatedAt = c.updatedAt.addSecs(-60); });

        // Send and stop follow each other with no event loop in between, so no piece of the reply
        // can have arrived. The conversation must then end with the question and hold no empty
        // reply.
        state->generation().send("  stop me ", first);
        state->generation().stop();
        waitIdle();
        const Conversation c = conv(first);
        QCOMPARE(roles(c), (QStringList{"user", "assistant", "user"}));
        QCOMPARE(c.messages.last().content, "stop me");
        QCOMPARE(state->banner(), std::nullopt);
        // The list has the newest first. Asking the question alone is enough to lift this
        // conversation above the other; no reply is needed.
        QCOMPARE(state->chats().conversations().first().id, first);
        QCOMPARE(diskMessages(first), 3);
    }

    void stopMidStreamKeepsThePartialReply() {
        QStringList words;
        for (int i = 0; i < 200; ++i)
            words << QStringLiteral("w%1").arg(i);
        knobs.set("STANDIN_CHAT_REPLY", words.join(' ').toUtf8());
        knobs.set("STANDIN_CHAT_TPS", "40");
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("long", id);
        // Until the reply begins, the last message is the question itself. "long" has 4
        // characters, so a length above 6 can only come from the reply.
        QTRY_VERIFY_WITH_TIMEOUT(conv(id).messages.last().content.size() > 6, kWait);
        state->generation().stop();
        waitIdle();
        const Conversation c = conv(id);
        QCOMPARE(roles(c), (QStringList{"user", "assistant"}));
        const QString partial = c.messages.last().content;
        QVERIFY(!partial.isEmpty());
        QVERIFY(words.join(' ').startsWith(partial));
        QVERIFY(partial.size() < words.join(' ').size());
        // The speed comes with the end of a reply, which this one did not reach.
        QCOMPARE(c.messages.last().tokensPerSecond, std::nullopt);
        QVERIFY(c.messages.last().stopped);
        QVERIFY(!c.messages.first().stopped);
        QCOMPARE(state->banner(), std::nullopt);
        const auto saved = onDisk(id);
        QVERIFY(saved && !saved->messages.isEmpty());
        QCOMPARE(saved->messages.last().content, partial);
        QVERIFY(saved->messages.last().stopped);
        // The engine saw the client leave.
        QTRY_VERIFY_WITH_TIMEOUT(logHas("closed /api/chat"), kWait);
        state->generation().stop(); // nothing left to stop
    }

    // Quitting cuts the reply and hands it over at once; the cut task ends later, on its own.
    // A new reply begun on the same conversation meanwhile is not that task's to finish.
    void oldTaskAfterQuitLeavesTheNewReplyAlone() {
        QStringList words;
        for (int i = 0; i < 120; ++i)
            words << QStringLiteral("w%1").arg(i);
        const QString whole = words.join(' ');
        knobs.set("STANDIN_CHAT_REPLY", whole.toUtf8());
        knobs.set("STANDIN_CHAT_TPS", "40");
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("first", id);
        QTRY_VERIFY_WITH_TIMEOUT(conv(id).messages.last().content.size() > 6, kWait);
        // Checked with no event loop in between: the reply must be over and marked by the time
        // this returns, because a quitting program may not get round to more.
        state->generation().endForQuit();
        QVERIFY(!state->generation().isGenerating());
        QVERIFY(conv(id).messages.last().stopped);

        state->generation().send("second", id);
        QCOMPARE(state->generation().generatingID(), std::optional<QUuid>(id));
        // The cut task has ended once the engine saw it leave and the new reply grew after.
        QTRY_VERIFY_WITH_TIMEOUT(logHas("closed /api/chat"), kWait);
        // The question "second" has 6 characters, so a length above 6 means the new reply has
        // begun.
        QTRY_VERIFY_WITH_TIMEOUT(conv(id).messages.last().content.size() > 6, kWait);
        const qsizetype seen = conv(id).messages.last().content.size();
        // Further growth after the old task has left shows that the new reply is still being fed,
        // and the checks below that it is still the current one and carries no mark from the old.
        QTRY_VERIFY_WITH_TIMEOUT(conv(id).messages.last().content.size() > seen + 6, kWait);
        QCOMPARE(state->generation().generatingID(), std::optional<QUuid>(id));
        QVERIFY(!conv(id).messages.last().stopped);

        waitIdle();
        const Conversation c = conv(id);
        QCOMPARE(roles(c), (QStringList{"user", "assistant", "user", "assistant"}));
        // The whole text must arrive: an old task that finished the new reply by mistake would
        // leave it short or marked as stopped.
        QCOMPARE(c.messages.last().content, whole);
        QVERIFY(!c.messages.last().stopped);
        QVERIFY(c.messages.last().tokensPerSecond.has_value());
        QVERIFY(c.messages.at(1).stopped);
        QVERIFY(whole.startsWith(c.messages.at(1).content));
    }

    // The mark of a stopped reply is a member written only when set: a file without it
    // reads as before, and a reader that does not know it skips it.
    void stoppedIsAnOptionalMember_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("stopped") << true;
        QTest::newRow("finished") << false;
    }
    void stoppedIsAnOptionalMember() {
        QFETCH(bool, stopped);
        Conversation c = Conversation::make(QStringLiteral("qwen3:4b"));
        c.messages << ChatMessage::make(ChatMessage::userRole(), QStringLiteral("q"))
                   << ChatMessage::make(ChatMessage::assistantRole(), QStringLiteral("a"));
        c.messages.last().stopped = stopped;
        const auto bytes = ConversationFile::encode(c);
        QVERIFY(bytes);
        QCOMPARE(bytes->contains("\"stopped\""), stopped);
        // Checks the literal text, so both the indentation and the place in name order count:
        // after "role" and before the next member, "thinking".
        if (stopped)
            QVERIFY(bytes->contains("\"role\": \"assistant\",\n      \"stopped\": true,\n"));
        const auto back = ConversationFile::decode(*bytes);
        QVERIFY(back);
        QCOMPARE(back->messages.last().stopped, stopped);
        QVERIFY(!back->messages.first().stopped);
        // Without the member (a file from before): not stopped.
        QJsonObject o = QJsonDocument::fromJson(*bytes).object();
        QJsonArray messages = o.value("messages").toArray();
        // Qt's JSON values are copies, so the changed message has to be put back into the array,
        // and the array into the object, before encoding.
        QJsonObject last = messages.last().toObject();
        last.remove("stopped");
        messages.replace(messages.size() - 1, last);
        o.insert("messages", messages);
        const auto old = ConversationFile::decode(QJsonDocument(o).toJson());
        QVERIFY(old);
        QVERIFY(!old->messages.last().stopped);
    }

    void sendWhileTheLaunchTaskStartsTheEngine() {
        // The delay keeps the engine in its starting state long enough to send into it. The state
        // is built by hand here because makeState would wait until the engine runs.
        knobs.set("STANDIN_LISTEN_DELAY_MS", "300");
        Fixtures::pointPrefsAtStandIn(port);
        state = std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(100)});
        QTRY_COMPARE(state->engine().state().kind, Kind::starting);
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("hi", id);
        // The send waits for the start already under way instead of failing, so a full reply is
        // expected and no banner.
        waitIdle();
        QCOMPARE(state->banner(), std::nullopt);
        QCOMPARE(roles(conv(id)), (QStringList{"user", "assistant"}));
        QVERIFY(!conv(id).messages.last().content.isEmpty());
    }

    void stopWhileTheEngineStarts() {
        knobs.set("STANDIN_LISTEN_DELAY_MS", "800");
        makeState(false);
        QCOMPARE(state->engine().state(), EngineManager::State::stopped());
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("hi", id);
        // The send itself starts the stopped engine, and does so before it returns.
        QCOMPARE(state->engine().state().kind, Kind::starting);
        state->generation().stop();
        waitIdle();
        QCOMPARE(roles(conv(id)), QStringList{"user"});
        QCOMPARE(state->banner(), std::nullopt);
        QVERIFY(chatBodies().isEmpty());
        // The question is saved even though the engine was never asked.
        QCOMPARE(diskMessages(id), 1);
    }

    // Quitting while a reply streams loses nothing: the question is on disk at once, the
    // growing reply is saved in the background as it streams, and the quit path writes what
    // arrived.
    void quitMidReplyKeepsWhatArrived() {
        QStringList words;
        for (int i = 0; i < 300; ++i)
            words << QStringLiteral("word%1").arg(i);
        knobs.set("STANDIN_CHAT_REPLY", words.join(' ').toUtf8());
        knobs.set("STANDIN_CHAT_TPS", "40");
        makeState();
        // A short interval, so that a save of the growing reply comes while most of the 300 words
        // are still to arrive.
        state->generation().setStreamSaveInterval(std::chrono::milliseconds(200));
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("tell me a long story", id);
        QTRY_COMPARE_WITH_TIMEOUT(diskMessages(id), 1, kWait); // before any reply arrived
        // Read again at each try. Saves take effect by a rename, so a read finds either the
        // earlier file or the later one, not half of one.
        QTRY_VERIFY_WITH_TIMEOUT(onDisk(id) && onDisk(id)->messages.size() == 2 &&
                                     !onDisk(id)->messages.last().content.isEmpty(),
                                 kWait);
        QVERIFY(state->generation().isGenerating());
        // Taken from memory just before quitting. The file may hold more than this but not less,
        // hence startsWith below.
        const QString arrived = conv(id).messages.last().content;
        // The file is read right afterwards with no waiting, so this call must have finished
        // writing when it returns.
        state->prepareQuit();
        QVERIFY(!state->generation().isGenerating());
        const auto disk = onDisk(id);
        QVERIFY(disk);
        QCOMPARE(roles(*disk), (QStringList{"user", "assistant"}));
        QCOMPARE(disk->messages.first().content, QStringLiteral("tell me a long story"));
        QVERIFY(disk->messages.last().content.startsWith(arrived));
        QVERIFY(disk->messages.last().stopped);
        QVERIFY(disk->messages.last().content.size() < words.join(' ').size());
    }

    // Stop does not wait for a slow engine start to settle: the reply ends at once and the
    // start goes on by itself.
    void stopEndsAReplyWaitingForASlowStart() {
        knobs.set("STANDIN_LISTEN_DELAY_MS", "30000");
        makeState(false);
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("hi", id);
        QCOMPARE(state->engine().state().kind, Kind::starting);
        state->generation().stop();
        // 3 seconds against a start held up for 30: the reply can end in time only if stop does
        // not wait for the start.
        QTRY_VERIFY_WITH_TIMEOUT(!state->generation().isGenerating(), 3000);
        QCOMPARE(roles(conv(id)), QStringList{"user"});
        QCOMPARE(state->banner(), std::nullopt);
        // Stopping the reply leaves the engine's start alone. The next line then ends it, so that
        // the test does not leave a 30-second start behind.
        QCOMPARE(state->engine().state().kind, Kind::starting);
        state->engine().stop();
    }

    // ---- failures -------------------------------------------------------------------------------

    void engineCannotStart_data() {
        QTest::addColumn<bool>("withProgram");
        QTest::newRow("engine exits at once") << true;
        QTest::newRow("no engine program") << false;
    }
    void engineCannotStart() {
        QFETCH(bool, withProgram);
        const QString script = scratch->filePath("ollama");
        {
            // The inner block closes the file, so the script is complete on disk before it is made
            // executable and run.
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\necho 'Error: something broke' >&2\nexit 1\n");
        }
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Prefs::shared().setServerWanted(false);
        // An empty path stands for a computer without the engine program. Both rows must lead to
        // the same sentence, the same single question in memory and the same file.
        Fixtures::pointPrefsAt(port, withProgram ? script : QString());
        state = std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(100)});
        QVERIFY(state->engine().state() != EngineManager::State::running());

        const Conversation created = state->chats().newConversation("qwen3:4b");
        state->generation().send("hi", created.id);
        waitIdle();
        QCOMPARE(state->banner(),
                 QStringLiteral("The local engine isn't running. Open the Server tab to see why."));
        QCOMPARE(roles(conv(created.id)), QStringList{"user"});
        QCOMPARE(diskMessages(created.id), 1);
        QVERIFY(conv(created.id).updatedAt >= created.updatedAt);
    }

    void errorLineMidStream_data() {
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("expectRoles");
        QTest::addColumn<QString>("expectContent");
        // The error comes after the pieces "One" and " two", so the partial reply is kept. With 0
        // pieces no reply message is made, and the last message is the question "hi".
        QTest::newRow("after two pieces")
            << QByteArray("2") << QStringList{"user", "assistant"} << "One two";
        QTest::newRow("before any piece") << QByteArray("0") << QStringList{"user"} << "hi";
    }
    void errorLineMidStream() {
        QFETCH(QByteArray, after);
        QFETCH(QStringList, expectRoles);
        QFETCH(QString, expectContent);
        knobs.set("STANDIN_CHAT_REPLY", "One two three four");
        knobs.set("STANDIN_CHAT_ERROR_AFTER", after);
        knobs.set("STANDIN_CHAT_ERROR_TEXT", "CUDA error: out of memory");
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("hi", id);
        waitIdle();
        // The engine's raw error is turned into advice the user can act on; the original wording
        // does not reach the banner.
        QCOMPARE(state->banner(),
                 QStringLiteral("This model needs more memory than your computer has free. Try a "
                                "smaller model or a shorter context length."));
        const Conversation c = conv(id);
        QCOMPARE(roles(c), expectRoles);
        QCOMPARE(c.messages.last().content, expectContent);
        // A failure is not a stop.
        QVERIFY(!c.messages.last().stopped);
        QCOMPARE(diskMessages(id), expectRoles.size());
    }

    void unknownModelShowsTheEngineError() {
        makeState();
        // Not one of the two preloaded names, so the engine refuses the request and no reply
        // message is added.
        const Conversation c = state->chats().newConversation("missing:1b");
        state->generation().send("hi", c.id);
        waitIdle();
        QCOMPARE(state->banner(),
                 QStringLiteral("I couldn't find a model with that name in the Ollama library."));
        QCOMPARE(roles(conv(c.id)), QStringList{"user"});
    }

    void conversationDeletedWhileStreaming() {
        QStringList words;
        for (int i = 0; i < 60; ++i)
            words << QStringLiteral("w%1").arg(i);
        knobs.set("STANDIN_CHAT_REPLY", words.join(' ').toUtf8());
        knobs.set("STANDIN_CHAT_TPS", "60");
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("hi", id);
        QTRY_VERIFY_WITH_TIMEOUT(!conv(id).messages.last().content.isEmpty(), kWait);
        state->chats().remove(id);
        // Either is allowed at this moment: the reply has already ended, or it is still winding
        // down for this same conversation.
        QVERIFY(!state->generation().isGenerating() || state->generation().generatingID() == id);
        waitIdle();
        QVERIFY(!state->chats().conversation(id));
        // Checked after the reply and its writes are over, so a late save that brought the deleted
        // file back would be caught.
        QVERIFY(!QFile::exists(chatFile(id)));
        QCOMPARE(state->banner(), std::nullopt);
    }

    // ---- one reply at a time
    // ---------------------------------------------------------------------

    void twoQuickSendsStartOneReply() {
        knobs.set("STANDIN_CHAT_TPS", "50");
        makeState();
        state->openChat("phi3.5");
        const QUuid a = state->chatSelection().id();
        const QUuid b = state->chats().newConversation("qwen3:4b").id;
        state->generation().send("first", a);
        // These calls come while the first reply is under way, and each is dropped without a
        // trace, also for another conversation: b stays empty and the log shows a single request.
        state->generation().send("second", a);
        state->generation().send("elsewhere", b);
        state->generation().regenerate(b);
        // There is a user message to take, "first", but not while a reply is being made.
        QCOMPARE(state->generation().takeLastUserMessage(a), std::nullopt);
        waitIdle();
        QCOMPARE(roles(conv(a)), (QStringList{"user", "assistant"}));
        QCOMPARE(conv(a).messages.first().content, "first");
        QVERIFY(conv(b).messages.isEmpty());
        QCOMPARE(chatBodies().size(), 1);
    }

    // ---- regenerate and take back
    // ----------------------------------------------------------------

    void regenerateReplacesTheLastReply() {
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("hi", id);
        waitIdle();
        // The two replies may have the same text, so the test tells them apart by id.
        const QUuid oldReply = conv(id).messages.last().id;
        state->generation().regenerate(id);
        waitIdle();
        const Conversation c = conv(id);
        QCOMPARE(roles(c), (QStringList{"user", "assistant"}));
        QVERIFY(c.messages.last().id != oldReply);
        const QList<QJsonObject> bodies = chatBodies();
        QCOMPARE(bodies.size(), 2);
        // The second request holds the question alone, which shows that the old reply was removed
        // before the engine was asked again.
        QCOMPARE(bodies[1].value("messages").toArray(),
                 (QJsonArray{QJsonObject{{"role", "user"}, {"content", "hi"}}}));
    }

    void regenerateAfterAUserMessageJustGenerates() {
        makeState();
        const QUuid id = state->chats().newConversation("phi3.5").id;
        state->chats().mutate(
            id, [](Conversation &c) { c.messages << ChatMessage::make("user", "unanswered"); });
        // The last message is the user's, so there is no reply to remove and the question is
        // answered as it stands.
        state->generation().regenerate(id);
        waitIdle();
        QCOMPARE(roles(conv(id)), (QStringList{"user", "assistant"}));
        QCOMPARE(conv(id).messages.first().content, "unanswered");
    }

    void takeLastUserMessage() {
        state = std::make_unique<AppState>(AppState::Timing{}, false);
        const QUuid id = state->chats().newConversation("phi3.5").id;
        QCOMPARE(state->generation().takeLastUserMessage(id), std::nullopt); // no user message
        QCOMPARE(state->generation().takeLastUserMessage(QUuid::createUuid()), std::nullopt);
        state->chats().mutate(id, [](Conversation &c) {
            c.messages << ChatMessage::make("user", "one") << ChatMessage::make("assistant", "1")
                       << ChatMessage::make("user", " two \n")
                       << ChatMessage::make("assistant", "2");
        });
        // The text comes back exactly as stored, with its blanks and line break. Everything from
        // that message on is removed, so the reply "2" goes with it and the first exchange stays.
        QCOMPARE(state->generation().takeLastUserMessage(id), QString(" two \n"));
        QCOMPARE(roles(conv(id)), (QStringList{"user", "assistant"}));
        QCOMPARE(conv(id).messages.first().content, "one");
        state->chats().waitForPendingWrites();
        QCOMPARE(diskMessages(id), 2);
    }

    // ---- conversations
    // ---------------------------------------------------------------------------

    void sendWithoutModel() {
        state = std::make_unique<AppState>(AppState::Timing{}, false);
        const QUuid id = state->chats().newConversation("").id;
        // Makes sure the file exists, so the 0 at the end means the question was not saved, not
        // that the file is missing.
        state->chats().waitForPendingWrites();
        QSignalSpy generating(&state->generation(), &ChatGeneration::generatingIDChanged);
        state->generation().send("hi", id);
        QCOMPARE(state->banner(),
                 QStringLiteral("Pick an installed model at the top of the chat first."));
        QCOMPARE(generating.size(), 0);
        QCOMPARE(roles(conv(id)), QStringList{"user"}); // kept in memory
        state->chats().waitForPendingWrites();
        QCOMPARE(diskMessages(id), 0); // not saved
    }

    void blankTextIsIgnored() {
        state = std::make_unique<AppState>(AppState::Timing{}, false);
        const QUuid id = state->chats().newConversation("").id;
        state->generation().send(" \n\t ", id);
        QVERIFY(conv(id).messages.isEmpty());
        // This conversation has no model, which would otherwise raise a banner. None appears, so
        // blank text is dismissed before the model is looked at.
        QCOMPARE(state->banner(), std::nullopt);
    }

    void title_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("expected");
        const QString sixty = QString("abcdefghij").repeated(6);
        QTest::newRow("trimmed") << "New chat" << QStringList{"  hi  "} << "hi";
        QTest::newRow("first 40 characters") << "New chat" << QStringList{sixty} << sixty.left(40);
        // Only a conversation still called "New chat" takes its title from a message. After
        // "first" it has a name, so the second text changes nothing, and neither does the one in
        // the next row.
        QTest::newRow("second message keeps it")
            << "New chat" << QStringList{"first", "second"} << "first";
        QTest::newRow("renamed keeps it") << "Mine" << QStringList{"hello"} << "Mine";
        QTest::newRow("line breaks stay") << "New chat" << QStringList{"a\nb"} << "a\nb";
        // Characters as seen: a letter with a combining accent counts once.
        const QString accented = QString("e\u0301").repeated(45);
        // Each letter takes two QChars, the e and its accent. 45 of them must be cut to 40
        // letters, which are 80 QChars; a plain cut at 40 QChars would leave only 20.
        QTest::newRow("graphemes")
            << "New chat" << QStringList{accented} << QString("e\u0301").repeated(40);
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(41);
        // One emoji is a pair of QChars, so cutting by QChar would keep 20 of the 41 instead of
        // 40.
        QTest::newRow("emoji") << "New chat" << QStringList{emoji}
                               << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(40);
    }
    void title() {
        QFETCH(QString, title);
        QFETCH(QStringList, texts);
        QFETCH(QString, expected);
        // Without a model nothing is generated, so the title rule shows alone.
        state = std::make_unique<AppState>(AppState::Timing{}, false);
        const QUuid id = state->chats().newConversation("").id;
        state->chats().mutate(id, [&](Conversation &c) { c.title = title; });
        for (const QString &t : texts)
            state->generation().send(t, id);
        QCOMPARE(conv(id).title, expected);
        QCOMPARE(conv(id).messages.size(), texts.size());
    }

    void openChatReusesAnEmptySelection() {
        state = std::make_unique<AppState>(AppState::Timing{}, false);
        state->openChat("qwen3:4b");
        QCOMPARE(state->tab(), AppTab::chat);
        QCOMPARE(state->chats().conversations().size(), 1);
        const QUuid id = state->chatSelection().id();
        state->setTab(AppTab::models);
        // The selected conversation has no messages, so it is kept and switched to the other model
        // instead of a second empty one being made. The change of model is saved too.
        state->openChat("phi3.5");
        QCOMPARE(state->tab(), AppTab::chat);
        QCOMPARE(state->chats().conversations().size(), 1);
        QCOMPARE(conv(id).model, "phi3.5");
        state->chats().waitForPendingWrites();
        QVERIFY(onDisk(id));
        QCOMPARE(onDisk(id)->model, "phi3.5");

        // One message is enough to make the conversation count as used, so the next openChat has
        // to add another and select it.
        state->chats().mutate(
            id, [](Conversation &c) { c.messages << ChatMessage::make("user", "hi"); });
        state->openChat("phi3.5");
        QCOMPARE(state->chats().conversations().size(), 2);
        QVERIFY(state->chatSelection().id() != id);
        QCOMPARE(state->chats().conversations().first().id, state->chatSelection().id());
    }

    void newChatWithoutModels() {
        state = std::make_unique<AppState>(AppState::Timing{}, false);
        state->setTab(AppTab::chat);
        // With nothing installed, no conversation is created, and the user is taken to the tab
        // where a model can be found.
        state->newChat();
        QCOMPARE(state->banner(),
                 QStringLiteral("Download a model first, then you can chat with it."));
        QCOMPARE(state->tab(), AppTab::models);
        QVERIFY(state->chats().conversations().isEmpty());
        QCOMPARE(state->defaultModel(), QString());
    }

    void newChatAndDefaultModel() {
        makeState();
        const QString firstInstalled = state->lists().installed().first().name;
        QCOMPARE(state->defaultModel(), firstInstalled);
        state->newChat();
        QCOMPARE(state->tab(), AppTab::chat);
        QCOMPARE(state->chats().conversations().size(), 1);
        QCOMPARE(state->chats().conversations().first().model, firstInstalled);

        // The first conversation's model, as it is written there, when it is installed.
        const QString other = firstInstalled == "phi3.5" ? "QWEN3:4b " : "Phi3.5";
        state->chats().newConversation(other);
        QCOMPARE(state->defaultModel(), other);
        // A model that is gone falls back to the first installed one.
        state->chats().newConversation("deleted:7b");
        QCOMPARE(state->defaultModel(), firstInstalled);
    }

    // ---- export
    // ----------------------------------------------------------------------------------

    void exportFileName() {
        // A slash in the title would be read as a folder in the path, so each becomes a hyphen.
        QCOMPARE(Markdown::suggestedFileName("Trip/plan for/May"), "Trip-plan for-May.md");
        QCOMPARE(Markdown::suggestedFileName("New chat"), "New chat.md");
    }

    void exportWritesTheText() {
        state = std::make_unique<AppState>(AppState::Timing{}, false);
        const QUuid id = state->chats().newConversation("qwen3:4b").id;
        state->chats().rename(id, "Trip");
        const QString path = scratch->filePath("Trip.md");
        QVERIFY(QCoro::waitFor(state->generation().exportMarkdown(id, path)));
        QCOMPARE(readText(path), QStringLiteral("# Trip\n\n_Model: qwen3:4b_\n\n"));
        QCOMPARE(state->banner(), std::nullopt);
        // A conversation that does not exist gives false, no file and no banner, unlike a failed
        // write, which explains itself.
        QVERIFY(!QCoro::waitFor(
            state->generation().exportMarkdown(QUuid::createUuid(), scratch->filePath("none.md"))));
        QVERIFY(!QFile::exists(scratch->filePath("none.md")));
        QCOMPARE(state->banner(), std::nullopt);
    }

    void exportFailureShowsTheReason_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("folder missing") << "missing/folder/out.md";
        QTest::newRow("a folder in the way") << "taken";
    }
    void exportFailureShowsTheReason() {
        QFETCH(QString, where);
        state = std::make_unique<AppState>(AppState::Timing{}, false);
        const QUuid id = state->chats().newConversation("qwen3:4b").id;
        // Made for both rows: the second tries to write a file where this folder stands, and the
        // last check shows that the folder survives it.
        QVERIFY(QDir(scratch->path()).mkpath("taken"));
        QVERIFY(!QCoro::waitFor(state->generation().exportMarkdown(id, scratch->filePath(where))));
        const QString prefix = QStringLiteral("Could not save the file: ");
        QVERIFY(state->banner().has_value());
        QVERIFY2(state->banner()->startsWith(prefix), qPrintable(*state->banner()));
        // The reason after the prefix depends on the system's wording, so only its presence is
        // checked.
        QVERIFY(state->banner()->size() > prefix.size());
        QVERIFY(QFileInfo(scratch->filePath("taken")).isDir());
    }

    // The banner's sentence for each way an export can end.
    void exportSentence_data() {
        using F = Markdown::Exported::Failure;
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("all written") << int(F::none) << QString() << QStringList() << QString();
        // A copy is missing here as well, but the failure has the say: with the text not written,
        // the missing image is not mentioned.
        QTest::newRow("the text") << int(F::text) << QString() << QStringList{"a.png"}
                                  << "Could not save the file: No space left on device";
        QTest::newRow("the folder")
            << int(F::folder) << "Trip files" << QStringList()
            << "Could not make the folder Trip files: No space left on device";
        QTest::newRow("an image") << int(F::image) << "photo.png" << QStringList()
                                  << "Could not save the image photo.png: No space left on device";
        // A single missing image is called by name; from two on they are counted.
        QTest::newRow("one copy gone")
            << int(F::none) << QString() << QStringList{"photo.png"}
            << "photo.png is no longer with the conversation; the export leaves it out.";
        QTest::newRow("two copies gone")
            << int(F::none) << QString() << QStringList{"a.png", "b.png"}
            << "2 images are no longer with the conversation; the export leaves them out.";
    }
    void exportSentence() {
        QFETCH(int, failure);
        QFETCH(QString, what);
        QFETCH(QStringList, missing);
        QFETCH(QString, sentence);
        Markdown::Exported exported;
        exported.failure = Markdown::Exported::Failure(failure);
        exported.what = what;
        // Follows the rule that a result without a failure carries no reason.
        if (exported.failure != Markdown::Exported::Failure::none)
            exported.reason = QStringLiteral("No space left on device");
        exported.missing = missing;
        QCOMPARE(ChatGeneration::exportSentence(exported), sentence);
    }

    // The images go beside the text; one whose stored copy is gone is named in the banner,
    // and the rest is still written.
    void exportCopiesImagesAndNamesAMissingOne() {
        state = std::make_unique<AppState>(AppState::Timing{}, false);
        const QUuid id = state->chats().newConversation("qwen3:4b").id;
        state->chats().rename(id, "Trip");
        const AttachmentFolder folder(state->chats().folder(), id);
        QList<ChatAttachment> records;
        for (const QString &name : {QStringLiteral("kept.png"), QStringLiteral("gone.png")}) {
            const QString source = scratch->filePath(name);
            // Each file holds its own name instead of a picture, so a copy can be recognised by
            // its text. The records are marked as images by hand below for the same reason.
            TestFiles::writeFile(source, name.toUtf8());
            AttachmentFolder::Copied copied = folder.copyIn(source);
            QVERIFY(copied.has_value());
            copied->kind = ChatAttachment::imageKind();
            records << *copied;
        }
        state->chats().mutate(id, [&](Conversation &c) {
            ChatMessage m = ChatMessage::make(ChatMessage::userRole(), "Look");
            m.attachments = records;
            c.messages.append(m);
        });
        // The record's file member is the name of the stored copy within the conversation's
        // folder. Removing it leaves the record pointing at nothing.
        QVERIFY(QFile::remove(folder.path() + "/" + records[1].file));
        QSignalSpy failed(&state->generation(), &ChatGeneration::failed);
        const QString path = scratch->filePath("Trip.md");
        // The export still counts as done: a missing image is reported through the failed signal,
        // but the result is true.
        QVERIFY(QCoro::waitFor(state->generation().exportMarkdown(id, path)));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("gone.png is no longer with the conversation; the export "
                                "leaves it out."));
        QCOMPARE(readText(scratch->filePath("Trip files/kept.png")), QStringLiteral("kept.png"));
        QCOMPARE(QDir(scratch->filePath("Trip files")).entryList(QDir::Files),
                 QStringList{"kept.png"});
        // The missing image stays in the "Attached" line, because it was part of the message, but
        // gets no picture link that would lead nowhere.
        QCOMPARE(readText(path), QStringLiteral("# Trip\n\n_Model: qwen3:4b_\n\n## You\n\nLook\n\n"
                                                "Attached: kept.png, gone.png\n\n"
                                                "![kept.png](<Trip files/kept.png>)\n\n"));
    }

    // The engine is on this computer: one that dies mid-reply is named as stopped, the
    // banner offers to start it again and goes once it runs.
    void engineKilledMidReply() {
        QStringList words;
        for (int i = 0; i < 300; ++i)
            words << QStringLiteral("w%1").arg(i);
        knobs.set("STANDIN_CHAT_REPLY", words.join(' ').toUtf8());
        knobs.set("STANDIN_CHAT_TPS", "40");
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("long", id);
        QTRY_VERIFY_WITH_TIMEOUT(conv(id).messages.last().content.size() > 6, kWait);
        const auto pid = ChildProcessHolder::shared().held();
        QVERIFY(pid);
        // SIGKILL cannot be caught, so the engine has no chance to end the reply or say goodbye,
        // as in a real crash.
        QCOMPARE(::kill(pid_t(*pid), SIGKILL), 0);
        waitIdle();
        // Waited for on its own, because the broken reply and the death of the process are noticed
        // separately and in no fixed order.
        QTRY_COMPARE_WITH_TIMEOUT(state->engine().state().kind, Kind::failed, kWait);
        QCOMPARE(state->banner(), std::optional<QString>("The engine stopped unexpectedly."));
        QTRY_COMPARE(state->bannerAction(), AppState::BannerAction::startServer);
        QCOMPARE(roles(conv(id)), (QStringList{"user", "assistant"}));
        // Does what the banner offers. Once the engine runs, both the sentence and the offer must
        // be gone without further help.
        state->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(state->engine().state().kind, Kind::running, kWait);
        QTRY_COMPARE(state->banner(), std::nullopt);
        QCOMPARE(state->bannerAction(), AppState::BannerAction::none);
    }

    // Switching the server off mid-reply is no surprise and no network failure either.
    void serverSwitchedOffMidReply() {
        QStringList words;
        for (int i = 0; i < 300; ++i)
            words << QStringLiteral("w%1").arg(i);
        knobs.set("STANDIN_CHAT_REPLY", words.join(' ').toUtf8());
        knobs.set("STANDIN_CHAT_TPS", "40");
        makeState();
        state->openChat("phi3.5");
        const QUuid id = state->chatSelection().id();
        state->generation().send("long", id);
        QTRY_VERIFY_WITH_TIMEOUT(conv(id).messages.last().content.size() > 6, kWait);
        // The same break in the stream as when the engine dies, but by choice. The sentence
        // therefore says the server was stopped, and no button offers to start it again.
        state->setServer(false);
        waitIdle();
        QCOMPARE(state->banner(), std::optional<QString>("The local server was stopped."));
        QCOMPARE(state->bannerAction(), AppState::BannerAction::none);
    }
};

VANTREL_TEST_MAIN(TestGeneration)
#include "tst_generation.moc"
