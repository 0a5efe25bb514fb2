/*
 * Tests a store of chats kept as one JSON file per conversation, along with its file format, list
 * model, selection and text search. Helpers build conversations or copy fixtures into a temporary
 * folder, and a store opened there loads them in the background. Operations change the store's
 * memory and emit signals at once, while files are written by background threads. A test therefore
 * calls waitForPendingWrites() before it reads a file, and runs the event loop where it expects a
 * result delivered to its own thread. Hooks on the store stand in for a slow, full or interrupted
 * disk.
 */
#include "SampleConversations.h"
#include "TestEnv.h"
#include "TestFiles.h"

#include "conversations/ChatSelection.h"
#include "conversations/ChatStore.h"
#include "conversations/ConversationFile.h"
#include "conversations/ConversationListModel.h"
#include "conversations/TextSearch.h"
#include "core/AppPaths.h"
#include "core/AtomicWrite.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// ISODateWithMs reads text with or without a fraction, so "09:30:00Z" and "09:30:00.750Z" both
// work. Text without a zone would be taken as local time before toUTC(), so callers must end it in
// "Z". Unreadable text gives an invalid date, not an error.
QDateTime utc(const char *iso) {
    QDateTime d = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    return d.toUTC();
}

constexpr auto readAll = TestFiles::readFile;

// QFINDTESTDATA gives an empty string when the file is not found, which folderWith() checks before
// it copies.
QString fixturePath(const QString &name) {
    return QFINDTESTDATA(QStringLiteral("fixtures/chats/") + name);
}

// Copies fixture files into a fresh folder; the folder lives as long as the returned object.
std::unique_ptr<QTemporaryDir> folderWith(const QStringList &fixtures) {
    auto dir = std::make_unique<QTemporaryDir>();
    for (const QString &name : fixtures) {
        // A fixture name may hold a sub-folder, but its last part alone names the copy:
        // "order/a.json" becomes "a.json" directly in the folder. The store's scan is flat and
        // would miss it in a sub-folder.
        const QString source = fixturePath(name);
        // A missing fixture gives a warning here and no failure, so the caller's own checks on
        // rows or file counts have to notice it. QFile::copy also refuses to overwrite, so two
        // fixtures with the same last part warn too.
        if (source.isEmpty() || !QFile::copy(source, dir->filePath(QFileInfo(name).fileName())))
            qWarning() << "fixture missing" << name;
    }
    return dir;
}

// The name the store saves a conversation under. A file loaded under another name, such as
// "valid.json", is replaced by this one at the first save.
QString fileFor(const QString &folder, const QUuid &id) {
    return folder + QLatin1Char('/') + ConversationFile::fileName(id);
}

// The conversation of fixtures/chats/valid.json, built by hand.
Conversation validConversation() {
    // The dates are whole seconds on purpose. The file format drops fractions, so a conversation
    // with a fraction would not compare equal to what is read back from its bytes.
    Conversation c;
    c.id = QUuid::fromString(QStringLiteral("6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7B"));
    c.title = QStringLiteral("Trip");
    c.model = QStringLiteral("qwen3:4b");
    c.think = true;
    c.createdAt = utc("2025-03-01T09:30:00Z");
    c.updatedAt = utc("2025-03-01T10:00:00Z");
    // The first message keeps its speed unset and the reply has one, so a single conversation
    // covers both forms of the optional value.
    ChatMessage user;
    user.id = QUuid::fromString(QStringLiteral("0B9E7C8D-1111-4A2B-8C3D-4E5F60718293"));
    user.role = QStringLiteral("user");
    user.content = QStringLiteral("hi");
    user.createdAt = utc("2025-03-01T09:30:05Z");
    ChatMessage reply;
    reply.id = QUuid::fromString(QStringLiteral("A1B2C3D4-2222-4B3C-9D4E-5F6071829304"));
    reply.role = QStringLiteral("assistant");
    // The quotes, the line break and the check mark make the encoder escape text and write
    // non-ASCII characters. With plain words alone, the comparison with the fixture would prove
    // less.
    reply.content = QStringLiteral("Hello \"there\"\nsecond line \u2713");
    reply.thinking = QStringLiteral("plan");
    // decodeRejectsWrongTypes() looks for the text "42.46" in the fixture, so this number and the
    // file must change together.
    reply.tokensPerSecond = 42.46;
    reply.createdAt = utc("2025-03-01T09:30:07Z");
    c.messages = {user, reply};
    return c;
}

// The conversation of fixtures/chats/attachments.json: validConversation() with two
// attachments on its first message.
Conversation attachmentsConversation() {
    Conversation c = validConversation();
    ChatAttachment photo;
    photo.name = QStringLiteral("photo.png");
    photo.file = QStringLiteral("photo.png");
    photo.kind = QStringLiteral("image");
    photo.type = QStringLiteral("image/png");
    photo.size = 2048;
    // The shown name and the stored file name differ here, so an encoder or decoder that swapped
    // the two fields would be caught. The size is left at its default, which covers an attachment
    // whose size was not set.
    ChatAttachment notes;
    notes.name = QStringLiteral("Notes \"draft\".txt");
    notes.file = QStringLiteral("Notes _draft_-2.txt");
    notes.kind = QStringLiteral("document");
    notes.type = QStringLiteral("text/plain");
    c.messages[0].attachments = {photo, notes};
    return c;
}

// The bytes of `c` with the attachments of its first message replaced by `entries`.
QByteArray withAttachments(const Conversation &c, const QJsonValue &entries) {
    // Goes through encoded bytes and QJson, because the entries wanted by the tests are ones a
    // Conversation cannot hold, such as a number in place of a file name.
    QJsonObject o = QJsonDocument::fromJson(*ConversationFile::encode(c)).object();
    QJsonArray messages = o.value(QStringLiteral("messages")).toArray();
    QJsonObject first = messages[0].toObject();
    first.insert(QStringLiteral("attachments"), entries);
    // QJsonArray and QJsonObject hand out copies. The changed message has to go back into the
    // array, and the array back into the object, or the edit would be lost.
    messages[0] = first;
    o.insert(QStringLiteral("messages"), messages);
    return QJsonDocument(o).toJson();
}

// Apart from `file`, which the caller gives, each member is acceptable. A case that changes one
// member is then dropped for that member and for no other reason.
QJsonObject attachmentEntry(const QString &file) {
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("photo.png")},
                       {QStringLiteral("file"), file},
                       {QStringLiteral("kind"), QStringLiteral("image")},
                       {QStringLiteral("type"), QStringLiteral("image/png")},
                       {QStringLiteral("size"), 10}};
}

using Samples::conversationWith;

// Writes conversations as files, the way the store would.
void writeConversation(const QString &folder, const Conversation &c) {
    // A failing QVERIFY leaves this helper alone, and the calling test runs on with the failure
    // recorded. The file is flushed and closed when `f` goes out of scope, so it is complete
    // before a store is opened on the folder.
    QFile f(fileFor(folder, c.id));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(*ConversationFile::encode(c));
}

// Holds background writes in the write hook (every one, or only the first) until the
// test lets them go, so the test can act while a write is in flight. The writes must be
// over (waitForPendingWrites) before the gate goes away.
struct WriteGate {
    // The two semaphores form a handshake. A held write releases `entered` and then blocks on
    // `proceed`. The test acquires `entered` to know that a write is in flight, acts, and releases
    // `proceed` to let it finish. Spare permits, as in release(10), let later writes pass without
    // stopping.
    QSemaphore entered, proceed;
    // Counts the writes that reached the hook, held or not. It is atomic because background
    // threads raise it while the test reads it.
    std::atomic<int> writes = 0;
    explicit WriteGate(ChatStore &store, bool onlyFirst = false) {
        // The hook keeps the address of this gate. Tests declare the gate after the store, so it
        // is destroyed first, and a write still running then would use semaphores that no longer
        // exist.
        store.setWriteHookForTesting([this, onlyFirst](const QUuid &) {
            // The increment stands on the left so that it runs for each write. With onlyFirst,
            // write 1 gives 1 == 1 and is held, while write 2 gives 2 == 1 and passes straight
            // through.
            if (++writes == 1 || !onlyFirst) {
                entered.release();
                proceed.acquire();
            }
        });
    }
};

// Every row-level signal of a store, in order, with the list's size when it came.
struct RowLog {
    // An entry reads like "inserted 0 @4": the signal, its rows, and the list's size at that
    // moment.
    QStringList entries;
    explicit RowLog(ChatStore &store) {
        // The size is read while the signal is being delivered, which shows on which side of the
        // change it came. An insert into three rows must log "aboutToInsert 0 @3" and then
        // "inserted 0 @4". It uses loadedConversations(), since conversations() would wait for the
        // load.
        const auto add = [this, &store](const QString &what) {
            entries << QStringLiteral("%1 @%2").arg(what).arg(store.loadedConversations().size());
        };
        // These connections have no context object and keep the address of this log, so nothing
        // ends them when the log goes away. The store must not emit these signals after that.
        QObject::connect(&store, &ChatStore::conversationAboutToBeInserted,
                         [add](int r) { add(QStringLiteral("aboutToInsert %1").arg(r)); });
        QObject::connect(&store, &ChatStore::conversationInserted,
                         [add](int r) { add(QStringLiteral("inserted %1").arg(r)); });
        QObject::connect(&store, &ChatStore::conversationAboutToBeRemoved,
                         [add](int r) { add(QStringLiteral("aboutToRemove %1").arg(r)); });
        QObject::connect(&store, &ChatStore::conversationRemoved,
                         [add](int r) { add(QStringLiteral("removed %1").arg(r)); });
        QObject::connect(&store, &ChatStore::conversationAboutToBeMoved, [add](int f, int t) {
            add(QStringLiteral("aboutToMove %1 %2").arg(f).arg(t));
        });
        QObject::connect(&store, &ChatStore::conversationMoved,
                         [add](int f, int t) { add(QStringLiteral("moved %1 %2").arg(f).arg(t)); });
        QObject::connect(&store, &ChatStore::listAboutToBeReset,
                         [add] { add(QStringLiteral("aboutToReset")); });
        QObject::connect(&store, &ChatStore::listReset, [add] { add(QStringLiteral("reset")); });
        QObject::connect(&store, &ChatStore::conversationsChanged,
                         [add] { add(QStringLiteral("list")); });
        // The id is turned into a row at the time of the signal. After a move to the top this logs
        // "changed 0", the new row and not the old one.
        QObject::connect(&store, &ChatStore::conversationChanged, [add, &store](const QUuid &id) {
            add(QStringLiteral("changed %1").arg(store.indexOf(id)));
        });
    }
};

// The model's ids, row by row.
QList<QUuid> modelIds(const QAbstractItemModel &model) {
    // Reads through the model's public interface, as a view would. Comparing the result with
    // storeIds() therefore checks the row count, the indexes and the id role together.
    QList<QUuid> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.index(row, 0).data(ConversationListModel::IdRole).toUuid();
    return ids;
}

// conversations() waits for a load that is still running, so calling this also makes sure the
// files have been taken in.
QList<QUuid> storeIds(const ChatStore &store) {
    QList<QUuid> ids;
    for (const ConversationSummary &c : store.conversations())
        ids << c.id;
    return ids;
}

} // namespace

// Qt Test runs each private slot as a test. A slot named like another with "_data" added fills the
// table for it, and the test runs once per row with QFETCH reading the columns by name. Tests
// share no folder and no store, so they can run alone or in another order.
class TestChatStore : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row.
    // defaultFolderIsTheChatsFolder() relies on it, since it expects the application's chats
    // folder not to exist yet.
    void init() { TestEnv::resetProfile(); }

    // ---- ChatMessage::parsed ----

    void parsed_data() {
        // The first two columns are the input: the message's own thinking field and its raw
        // content. The last two are what parsed() must make of them.
        QTest::addColumn<QString>("thinkingField");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("thinking");
        QTest::addColumn<QString>("answer");

        QTest::newRow("tagged reasoning before the answer") << ""
                                                            << "<think>plan</think>Hello"
                                                            << "plan"
                                                            << "Hello";
        QTest::newRow("closing tag only") << ""
                                          << "first</think>answer"
                                          << "first"
                                          << "answer";
        // The reasoning pieces are joined by a blank line, giving "a\n\nb". The text outside the
        // pairs is joined with nothing in between, so "x" and "y" give "xy".
        QTest::newRow("two pairs") << ""
                                   << "<think>a</think>x<think>b</think>y"
                                   << "a\n\nb"
                                   << "xy";
        QTest::newRow("unclosed tag swallows the rest") << ""
                                                        << "Hi <think>still going"
                                                        << "still going"
                                                        << "Hi";
        // The piece between the tags is trimmed to nothing and skipped. Joining it anyway would
        // leave "from the engine" with a blank line at its end.
        QTest::newRow("blank piece adds nothing") << "from the engine"
                                                  << "<think>  </think> ok"
                                                  << "from the engine"
                                                  << "ok";
        QTest::newRow("field and tags joined with a blank line") << "field"
                                                                 << "<think> tagged </think>answer"
                                                                 << "field\n\ntagged"
                                                                 << "answer";
        QTest::newRow("no tags: answer trimmed") << ""
                                                 << "  \n Hello world \n"
                                                 << ""
                                                 << "Hello world";
        // White space is trimmed from tagged pieces and from the answer, but the message's own
        // thinking field is passed on as it stands.
        QTest::newRow("field kept untrimmed") << "  spaced  "
                                              << "x"
                                              << "  spaced  "
                                              << "x";
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "";
        QTest::newRow("tags are case-sensitive") << ""
                                                 << "<THINK>no</THINK>yes"
                                                 << ""
                                                 << "<THINK>no</THINK>yes";
        // Complete pairs are taken out first: "in" leaves "pre</think>midend". The closing tag
        // left over then sends the text before it to the reasoning. That is why "in" comes before
        // "pre", against the order in the text.
        QTest::newRow("closing tag left after pairs") << ""
                                                      << "pre</think>mid<think>in</think>end"
                                                      << "in\n\npre"
                                                      << "midend";
        // An opening tag pairs with the nearest closing tag, so the first piece is "a<think>b" and
        // "c</think>d" remains. The stray closing tag then makes "c" reasoning and leaves "d" as
        // the answer.
        QTest::newRow("second opening inside a pair stays reasoning")
            << ""
            << "<think>a<think>b</think>c</think>d"
            << "a<think>b\n\nc"
            << "d";
        QTest::newRow("empty closing tag prefix") << ""
                                                  << "</think>answer"
                                                  << ""
                                                  << "answer";
        QTest::newRow("only reasoning") << ""
                                        << "<think>just thinking</think>"
                                        << "just thinking"
                                        << "";
        QTest::newRow("other angle brackets are text") << ""
                                                       << "if a < b then <b>x</b> <thin"
                                                       << ""
                                                       << "if a < b then <b>x</b> <thin";
        // The "<" right in front of "<think>" must not hide the tag from the search. Taking out
        // the pair leaves "a <b <" and " c", which join to "a <b < c".
        QTest::newRow("a tag after other brackets") << ""
                                                    << "a <b <<think>t</think> c"
                                                    << "t"
                                                    << "a <b < c";
        // There is no opening tag, so all text before the closing tag is reasoning, including the
        // unrelated "<x>". The "<" at the end starts no tag and stays in the answer.
        QTest::newRow("a closing tag after brackets") << ""
                                                      << "<x>plan</think> answer <"
                                                      << "<x>plan"
                                                      << "answer <";
        QTest::newRow("reasoning trimmed of line breaks") << ""
                                                          << "<think>\n\nplan\n\n</think>\n\nHello"
                                                          << "plan"
                                                          << "Hello";
    }
    void parsed() {
        QFETCH(QString, thinkingField);
        QFETCH(QString, content);
        QFETCH(QString, thinking);
        QFETCH(QString, answer);
        // The message is made from its content alone and the thinking field is set afterwards.
        // Both sources of reasoning are thus in place before parsed() joins them.
        ChatMessage m = ChatMessage::make(ChatMessage::assistantRole(), content);
        m.thinking = thinkingField;
        const ChatMessage::Parsed p = m.parsed();
        QCOMPARE(p.thinking, thinking);
        QCOMPARE(p.answer, answer);
    }

    // A streaming answer grows in place only when that gives what a fresh split gives.
    void growAnswer_data() {
        // `answer` is the text shown so far and `content` is the whole raw text received. `grows`
        // says whether the shown text can be extended in place.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("grows");
        QTest::newRow("grows at the end") << "Hello"
                                          << "Hello wor" << true;
        // This counts as growing although the text stays "Hello": a fresh split would trim the
        // white space too, so the result is already right.
        QTest::newRow("trailing white space left out") << "Hello"
                                                       << "Hello  \n"
                                                       << true;
        QTest::newRow("leading white space left out") << "Hi"
                                                      << "  Hi there" << true;
        QTest::newRow("other angle brackets") << "a < b"
                                              << "a < b < c" << true;
        QTest::newRow("the start changed") << "Hello"
                                           << "Help me" << false;
        QTest::newRow("shorter") << "Hello there"
                                 << "Hello" << false;
        // A tag moves text into the reasoning, so text can no longer be simply added at the end.
        // The answer is refused and has to come from a full split.
        QTest::newRow("a tag came") << "Hello"
                                    << "Hello <think>x" << false;
        QTest::newRow("a closing tag came") << "plan"
                                            << "plan</think>Hi" << false;
        // An answer that is still empty is refused, so the first visible text goes through a full
        // split.
        QTest::newRow("nothing shown yet") << ""
                                           << "Hi" << false;
    }

    void growAnswer() {
        QFETCH(QString, answer);
        QFETCH(QString, content);
        QFETCH(bool, grows);
        // Works on a copy, so that a refusal can be checked against the untouched original. On
        // success the result must equal what parse() gives for the whole content, and on refusal
        // the text must be unchanged, which lets a caller fall back to parse().
        QString grown = answer;
        QCOMPARE(ChatMessage::growAnswer(grown, content), grows);
        if (grows)
            QCOMPARE(grown, ChatMessage::parse({}, content).answer);
        else
            QCOMPARE(grown, answer);
    }

    void userMessagesSplitTheSameWay() {
        const ChatMessage m =
            ChatMessage::make(ChatMessage::userRole(), QStringLiteral("<think>a</think>b"));
        // The split looks at the text and not at the role, so a user who types the tags gets the
        // same division as a reply.
        QCOMPARE(m.parsed(), (ChatMessage::Parsed{QStringLiteral("a"), QStringLiteral("b")}));
    }

    // ---- file format: writing ----

    void encodeMatchesHandwrittenFile() {
        const auto bytes = ConversationFile::encode(validConversation());
        QVERIFY(bytes);
        // The whole file is compared, so the order of members, the indentation and the final line
        // break are part of the format. Both sides are turned into QString so that a mismatch is
        // printed as readable text.
        QCOMPARE(QString::fromUtf8(*bytes), QString::fromUtf8(readAll(fixturePath("valid.json"))));
    }

    void encodeEmptyConversation() {
        Conversation c = Conversation::make(QStringLiteral("qwen3:4b"));
        // The id is given in lower case and the dates carry .750 s. The expected text has the id
        // in upper case and the seconds cut, not rounded.
        c.id = QUuid::fromString(QStringLiteral("0a0b0c0d-1111-4222-8333-444455556666"));
        c.createdAt = c.updatedAt = utc("2025-03-01T09:30:00.750Z");
        // Members come in alphabetical order, an empty message list stays on one line, and the
        // text ends with a line break. "New chat" and a true `think` are what Conversation::make()
        // sets by itself.
        const QByteArray expected = "{\n"
                                    "  \"createdAt\": \"2025-03-01T09:30:00Z\",\n"
                                    "  \"id\": \"0A0B0C0D-1111-4222-8333-444455556666\",\n"
                                    "  \"messages\": [],\n"
                                    "  \"model\": \"qwen3:4b\",\n"
                                    "  \"think\": true,\n"
                                    "  \"title\": \"New chat\",\n"
                                    "  \"updatedAt\": \"2025-03-01T09:30:00Z\"\n"
                                    "}\n";
        QCOMPARE(*ConversationFile::encode(c), expected);
    }

    void encodeWritesSpeedOnlyWhenSet() {
        Conversation c = validConversation();
        // The user's message has no speed, so a null written in its place would be found here.
        // After the reset below the reply has none either, and the member must be gone from the
        // whole file.
        QVERIFY(!ConversationFile::encode(c)->contains("\"tokensPerSecond\": null"));
        c.messages[1].tokensPerSecond.reset();
        QVERIFY(!ConversationFile::encode(c)->contains("tokensPerSecond"));
    }

    // JSON has no form for NaN or infinity. encode() gives no bytes at all for them, so callers
    // must check its result when a speed may not be finite.
    void encodeFailsForSpeedThatIsNotANumber_data() {
        QTest::addColumn<double>("speed");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    }
    void encodeFailsForSpeedThatIsNotANumber() {
        QFETCH(double, speed);
        Conversation c = validConversation();
        c.messages[1].tokensPerSecond = speed;
        QVERIFY(!ConversationFile::encode(c));
    }

    void speedReadsBackExactly_data() {
        QTest::addColumn<double>("speed");
        QTest::newRow("whole") << 60.0;
        QTest::newRow("two decimals") << 42.46;
        // 0.1 + 0.2 is 0.30000000000000004 and needs 17 significant digits to read back as the
        // same value. Written with fewer, it would come back as a neighbouring double such as 0.3.
        QTest::newRow("sum") << 0.1 + 0.2;
        QTest::newRow("third") << 1.0 / 3.0;
        // The smallest positive double, followed by the largest finite one, so the number text is
        // tried at both ends of the range.
        QTest::newRow("tiny") << 5e-324;
        QTest::newRow("huge") << 1.7976931348623157e308;
        QTest::newRow("large whole") << 1e21;
        QTest::newRow("zero") << 0.0;
        // 120 divided by 1.987654321 is about 60.37 with no short decimal form, the kind of value
        // a real measurement gives.
        QTest::newRow("measured") << 120.0 / (1987654321.0 / 1e9);
    }
    void speedReadsBackExactly() {
        QFETCH(double, speed);
        Conversation c = validConversation();
        c.messages[1].tokensPerSecond = speed;
        const auto back = ConversationFile::decode(*ConversationFile::encode(c));
        QVERIFY(back);
        QVERIFY(back->messages[1].tokensPerSecond);
        // QCOMPARE on doubles accepts a small difference. Comparing the bits demands the very same
        // value, so one lost digit is noticed.
        QCOMPARE(std::bit_cast<quint64>(*back->messages[1].tokensPerSecond),
                 std::bit_cast<quint64>(speed));
    }

    void textRoundTrips() {
        Conversation c = validConversation();
        QString odd = QStringLiteral("quote \" backslash \\ slash / tab \t cr \r nl \n");
        // Adds the control characters 0x00 to 0x1F, the NUL included. JSON does not allow them
        // unescaped in a string, and code that treats the text as NUL-terminated would cut it
        // short.
        for (char16_t u = 0; u < 0x20; ++u)
            odd += QChar(u);
        // Adds Latin and Japanese letters, an emoji that takes two UTF-16 units, the line
        // separator U+2028 and the delete character.
        odd += QStringLiteral("\u00e4 \u65e5\u672c \U0001F600 \u2028 \x7f end");
        c.title = odd;
        c.model = odd;
        c.messages[0].content = odd;
        c.messages[1].thinking = odd;
        // A role that is neither user nor assistant must come back as it was, so the reader cannot
        // limit itself to the two known ones.
        c.messages[1].role = QStringLiteral("tool");
        const QByteArray bytes = *ConversationFile::encode(c);
        // Qt's parser confirms first that the bytes are real JSON. An encoder and a decoder that
        // share the same mistake would still agree with each other in the next check.
        QVERIFY(QJsonDocument::fromJson(bytes).isObject());
        QCOMPARE(*ConversationFile::decode(bytes), c);
    }

    void datesWrittenInUtcWithoutFraction_data() {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("fraction dropped")
            << utc("2025-03-01T09:30:00.750Z") << QStringLiteral("2025-03-01T09:30:00Z");
        // 11:30:59 at 7200 s ahead of UTC is 09:30:59Z, and the seconds must survive the
        // conversion.
        QTest::newRow("offset converted")
            << QDateTime(QDate(2025, 3, 1), QTime(11, 30, 59), Qt::OffsetFromUTC, 7200)
            << QStringLiteral("2025-03-01T09:30:59Z");
        // The local form depends on the zone of the machine, while the written text must not. The
        // last second of the year would show a wrong shift in each field down to the year.
        QTest::newRow("local time converted")
            << utc("2024-12-31T23:59:59Z").toLocalTime() << QStringLiteral("2024-12-31T23:59:59Z");
    }
    void datesWrittenInUtcWithoutFraction() {
        QFETCH(QDateTime, date);
        QFETCH(QString, text);
        QCOMPARE(ConversationFile::dateText(date), text);
    }

    // ---- file format: reading ----

    void parseDate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid = must fail
        QTest::newRow("Z") << "2025-03-01T09:30:00Z" << utc("2025-03-01T09:30:00Z");
        QTest::newRow("plus offset") << "2025-03-01T11:30:00+02:00" << utc("2025-03-01T09:30:00Z");
        // An offset is subtracted to reach UTC, so 04:00 at -05:30 becomes 09:30. The half hour
        // also shows that the minutes of the offset are counted with its sign.
        QTest::newRow("minus offset") << "2025-03-01T04:00:00-05:30" << utc("2025-03-01T09:30:00Z");
        QTest::newRow("zero offset") << "2025-03-01T09:30:00+00:00" << utc("2025-03-01T09:30:00Z");
        // 01:00 at +03:00 is 22:00 on the day before, and as 2025 has no leap day that is 28
        // February.
        QTest::newRow("offset crosses the day")
            << "2025-03-01T01:00:00+03:00" << utc("2025-02-28T22:00:00Z");
        QTest::newRow("leap day") << "2024-02-29T00:00:00Z" << utc("2024-02-29T00:00:00Z");
        // The reader is strict and takes whole seconds only. A file with a fraction in a date is
        // refused as a whole, as the "fraction-date.json" fixture shows.
        QTest::newRow("fraction") << "2025-03-01T09:30:00.750Z" << QDateTime();
        QTest::newRow("no zone") << "2025-03-01T09:30:00" << QDateTime();
        QTest::newRow("space for T") << "2025-03-01 09:30:00Z" << QDateTime();
        QTest::newRow("offset without colon") << "2025-03-01T09:30:00+0200" << QDateTime();
        QTest::newRow("date only") << "2025-03-01" << QDateTime();
        QTest::newRow("no leap day") << "2025-02-29T00:00:00Z" << QDateTime();
        QTest::newRow("hour 24") << "2025-03-01T24:00:00Z" << QDateTime();
        QTest::newRow("second 60") << "2025-03-01T09:30:60Z" << QDateTime();
        QTest::newRow("offset hour 24") << "2025-03-01T09:30:00+24:00" << QDateTime();
        QTest::newRow("signed digit") << "2025-03-01T09:30:0+Z" << QDateTime();
        QTest::newRow("epoch seconds") << "1740821400" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }
    void parseDate() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto d = ConversationFile::parseDate(text);
        if (!expected.isValid()) {
            QVERIFY(!d);
            return;
        }
        QVERIFY(d);
        QCOMPARE(*d, expected);
        // Two QDateTime values are equal when they mean the same instant, whatever their zone.
        // This check adds that the result is really held in UTC.
        QCOMPARE(d->timeSpec(), Qt::UTC);
    }

    void parseUuid_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("upper") << "6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7B" << true;
        QTest::newRow("lower") << "6f1c2b0a-3d4e-4f50-9a1b-2c3d4e5f6a7b" << true;
        // Braces and missing hyphens are forms QUuid itself can read, yet the file format refuses
        // them and takes just the 36-character form in either case.
        QTest::newRow("braces") << "{6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7B}" << false;
        QTest::newRow("no hyphens") << "6F1C2B0A3D4E4F509A1B2C3D4E5F6A7B" << false;
        QTest::newRow("not hex") << "6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7G" << false;
        QTest::newRow("short") << "6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7" << false;
        QTest::newRow("words") << "not-a-uuid" << false;
    }
    void parseUuid() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        const auto id = ConversationFile::parseUuid(text);
        QCOMPARE(bool(id), ok);
        // Reading accepts both cases and writing gives upper case, so "6f1c..." comes back as
        // "6F1C...".
        if (ok)
            QCOMPARE(ConversationFile::uuidText(*id), text.toUpper());
    }

    void decodeFixture_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("loads");
        QTest::newRow("valid") << "valid.json" << true;
        // `thinking` must be present in each message, while the speed in the next row may be null
        // or missing. One message that cannot be read makes decode() refuse the whole
        // conversation.
        QTest::newRow("a message without thinking") << "missing-thinking.json" << false;
        QTest::newRow("speed null or missing") << "null-speed.json" << true;
        QTest::newRow("extra members") << "extra-member.json" << true;
        QTest::newRow("dates with offsets") << "offset-date.json" << true;
        QTest::newRow("date with a fraction") << "fraction-date.json" << false;
        QTest::newRow("lower-case uuid") << "lowercase-uuid.json" << true;
        QTest::newRow("think as text") << "wrong-type.json" << false;
        QTest::newRow("speed as text") << "speed-as-text.json" << false;
        QTest::newRow("bad uuid in a message") << "bad-message-uuid.json" << false;
        QTest::newRow("no messages member") << "missing-messages.json" << false;
        QTest::newRow("truncated JSON") << "truncated.json" << false;
        QTest::newRow("array, not an object") << "not-an-object.json" << false;
    }
    void decodeFixture() {
        QFETCH(QString, file);
        QFETCH(bool, loads);
        const QByteArray bytes = readAll(fixturePath(file));
        // Empty bytes do not decode either. Without this check a row that expects a refusal would
        // pass when its fixture is missing.
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(bool(ConversationFile::decode(bytes)), loads);
    }

    void decodeValidFile() {
        const auto c = ConversationFile::decode(readAll(fixturePath("valid.json")));
        QVERIFY(c);
        QCOMPARE(*c, validConversation());
    }

    void attachmentsMatchHandwrittenFile() {
        const auto bytes = ConversationFile::encode(attachmentsConversation());
        QVERIFY(bytes);
        QCOMPARE(QString::fromUtf8(*bytes),
                 QString::fromUtf8(readAll(fixturePath("attachments.json"))));
        QCOMPARE(*ConversationFile::decode(*bytes), attachmentsConversation());
    }

    void attachmentsRoundTrip_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("count");
        QTest::newRow("one image") << "a.png"
                                   << "a.png"
                                   << "image" << qint64(1) << 1;
        // Three attachments share the name with its tab, quotes, backslash and emoji. Their stored
        // names differ: the second and third get "1" and "2" added at the end.
        QTest::newRow("text to escape") << "tab\there \"q\" \\ \u00e9\U0001F600.pdf"
                                        << "x \u00e9\U0001F600.pdf"
                                        << "document" << qint64(0) << 3;
        // 9007199254740992 is 2^53, the end of the range in which a double holds each whole number
        // exactly, which matters as JSON numbers are commonly read as doubles. Ten is also the
        // most attachments a message keeps when it is read.
        QTest::newRow("the largest count and size") << "big.bin"
                                                    << "big.bin"
                                                    << "document" << qint64(9007199254740992) << 10;
    }
    void attachmentsRoundTrip() {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        QFETCH(int, count);
        Conversation c = validConversation();
        for (int i = 0; i < count; ++i) {
            ChatAttachment a;
            a.name = name;
            a.file = i == 0 ? file : file + QString::number(i);
            a.kind = kind;
            a.type = QStringLiteral("application/octet-stream");
            a.size = size;
            // These go on the reply, whereas the handwritten fixture has its attachments on the
            // user's message, so both places are covered.
            c.messages[1].attachments.append(a);
        }
        const QByteArray bytes = *ConversationFile::encode(c);
        QVERIFY(QJsonDocument::fromJson(bytes).isObject());
        QCOMPARE(*ConversationFile::decode(bytes), c);
    }

    // A message without attachments is written exactly as before there were any: the only
    // difference a message with them makes is its own "attachments" lines.
    void withoutAttachmentsTheBytesStay_data() {
        QTest::addColumn<QList<int>>("withAttachments"); // messages that get some
        QTest::newRow("none") << QList<int>{};
        QTest::newRow("the first message") << QList<int>{0};
        QTest::newRow("the last message") << QList<int>{1};
        QTest::newRow("every message") << QList<int>{0, 1};
    }
    void withoutAttachmentsTheBytesStay() {
        QFETCH(QList<int>, withAttachments);
        Conversation c = validConversation();
        for (int i : withAttachments)
            c.messages[i].attachments = attachmentsConversation().messages[0].attachments;
        // The encoded text is split into lines and each "attachments" block is cut out. What
        // remains must match the fixture without attachments byte for byte.
        QStringList lines = QString::fromUtf8(*ConversationFile::encode(c)).split(u'\n');
        int blocks = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i] != QLatin1String("      \"attachments\": ["))
                continue;
            // Lines of the entries are indented more deeply, so the first line that is exactly
            // "],", six spaces in, closes this block. indexOf on a string list compares whole
            // lines, not parts of them.
            const qsizetype end = lines.indexOf(QStringLiteral("      ],"), i);
            QVERIFY(end > i);
            // Both the opening and the closing line go. Index i then points at the member that
            // followed the block, and the loop steps over it, which does no harm since the same
            // message has no second block.
            lines.remove(i, end - i + 1);
            ++blocks;
        }
        // If no blocks were written at all, the text would also equal the fixture. The count
        // proves that the attachments were there before they were cut.
        QCOMPARE(blocks, withAttachments.size());
        QCOMPARE(lines.join(u'\n'), QString::fromUtf8(readAll(fixturePath("valid.json"))));
    }

    // A file names only a plain file of the conversation's folder; anything else, or an entry
    // that breaks a bound, is dropped and the message still reads.
    void hostileAttachmentsAreDropped_data() {
        // `entries` replaces the whole "attachments" value of the first message, and `kept` is how
        // many attachments decode() must leave.
        QTest::addColumn<QJsonValue>("entries");
        QTest::addColumn<int>("kept");
        const auto one = [](const QString &file) { return QJsonArray{attachmentEntry(file)}; };
        // Starts from an acceptable entry and alters a single member. An Undefined value stands
        // for leaving the member out.
        const auto changed = [](const QString &key, const QJsonValue &value) {
            QJsonObject o = attachmentEntry(QStringLiteral("a.png"));
            if (value.isUndefined())
                o.remove(key);
            else
                o.insert(key, value);
            return QJsonArray{o};
        };
        QTest::newRow("plain name") << QJsonValue(one("a.png")) << 1;
        QTest::newRow("parent folder") << QJsonValue(one("../a.png")) << 0;
        QTest::newRow("dot dot") << QJsonValue(one("..")) << 0;
        QTest::newRow("dot") << QJsonValue(one(".")) << 0;
        QTest::newRow("hidden") << QJsonValue(one(".a.png")) << 0;
        QTest::newRow("absolute") << QJsonValue(one("/etc/passwd")) << 0;
        QTest::newRow("slash inside") << QJsonValue(one("a/b.png")) << 0;
        QTest::newRow("backslash") << QJsonValue(one("..\\a.png")) << 0;
        QTest::newRow("empty") << QJsonValue(one("")) << 0;
        QTest::newRow("control character") << QJsonValue(one("a\nb.png")) << 0;
        // The NUL is built as a QChar because in a C string literal it would end the text, and the
        // case would turn into the plain "a.png".
        QTest::newRow("nul") << QJsonValue(one(QString(QChar(0)) + "a.png")) << 0;
        // Half of a surrogate pair has no UTF-8 form, so such a name could not be turned into
        // bytes and back unchanged.
        QTest::newRow("lone surrogate") << QJsonValue(one(QString(QChar(0xD800)) + "a")) << 0;
        // The letter takes one byte, so the two rows sit on either side of the limit. 255 bytes is
        // the longest file name that common Linux file systems accept.
        QTest::newRow("255 bytes") << QJsonValue(one(QString(255, u'a'))) << 1;
        QTest::newRow("256 bytes") << QJsonValue(one(QString(256, u'a'))) << 0;
        QTest::newRow("file not text") << QJsonValue(changed("file", 5)) << 0;
        QTest::newRow("no file") << QJsonValue(changed("file", QJsonValue::Undefined)) << 0;
        QTest::newRow("unknown kind") << QJsonValue(changed("kind", "video")) << 0;
        QTest::newRow("no kind") << QJsonValue(changed("kind", QJsonValue::Undefined)) << 0;
        QTest::newRow("empty name") << QJsonValue(changed("name", "")) << 0;
        QTest::newRow("long name") << QJsonValue(changed("name", QString(1024, u'n'))) << 1;
        QTest::newRow("too long a name") << QJsonValue(changed("name", QString(1025, u'n'))) << 0;
        QTest::newRow("too long a type") << QJsonValue(changed("type", QString(256, u't'))) << 0;
        QTest::newRow("negative size") << QJsonValue(changed("size", -1)) << 0;
        QTest::newRow("fraction of a size") << QJsonValue(changed("size", 1.5)) << 0;
        QTest::newRow("size as text") << QJsonValue(changed("size", "10")) << 0;
        // 1e300 is a whole number as a double but lies far outside qint64, so a check for
        // fractions alone would let it through.
        QTest::newRow("huge size") << QJsonValue(changed("size", 1e300)) << 0;
        // An unknown member in an entry is ignored and does not cost the entry, in line with extra
        // members elsewhere in the file.
        QTest::newRow("unknown member in an entry") << QJsonValue(changed("colour", "red")) << 1;
        QTest::newRow("entry not an object") << QJsonValue(QJsonArray{1, "a.png"}) << 0;
        QTest::newRow("not a list") << QJsonValue(attachmentEntry("a.png")) << 0;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 0;
        // Twelve acceptable entries, of which ten stay: the surplus is dropped and the message is
        // not refused.
        QJsonArray many;
        for (int i = 0; i < 12; ++i)
            many.append(attachmentEntry(QStringLiteral("%1.png").arg(i)));
        QTest::newRow("twelve: ten kept") << QJsonValue(many) << 10;
        // A bad entry takes no other with it. The one after it is still read.
        QJsonArray mixed{attachmentEntry("../x"), attachmentEntry("x.png")};
        QTest::newRow("the good one of two") << QJsonValue(mixed) << 1;
    }
    void hostileAttachmentsAreDropped() {
        QFETCH(QJsonValue, entries);
        QFETCH(int, kept);
        const auto c = ConversationFile::decode(withAttachments(validConversation(), entries));
        QVERIFY(c);
        QCOMPARE(c->messages.size(), 2);
        // The text of the message has to survive whatever its attachments look like, since a bad
        // entry must not cost the user a conversation.
        QCOMPARE(c->messages[0].content, QStringLiteral("hi"));
        QCOMPARE(c->messages[0].attachments.size(), kept);
        for (const ChatAttachment &a : c->messages[0].attachments)
            QVERIFY(ConversationFile::isPlainFileName(a.file));
    }

    void decodeSpeedNullOrMissingAsNone() {
        const auto c = ConversationFile::decode(readAll(fixturePath("null-speed.json")));
        QVERIFY(c);
        QCOMPARE(c->messages.size(), 2);
        QVERIFY(!c->messages[0].tokensPerSecond);
        QVERIFY(!c->messages[1].tokensPerSecond);
        QCOMPARE(c->think, false);
    }

    void decodeOffsetsAsTheSameInstant() {
        const auto c = ConversationFile::decode(readAll(fixturePath("offset-date.json")));
        QVERIFY(c);
        QCOMPARE(c->createdAt, utc("2025-03-04T09:30:00Z"));
        QCOMPARE(c->updatedAt, utc("2025-03-04T12:00:00Z"));
        QCOMPARE(c->messages[0].createdAt, utc("2025-03-04T10:15:10Z"));
        // The offset itself is not kept. Once read, the date is written in UTC like any other.
        QVERIFY(ConversationFile::encode(*c)->contains("\"createdAt\": \"2025-03-04T09:30:00Z\""));
    }

    void decodeRejectsWrongTypes_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("title number") << "\"title\": \"Trip\""
                                      << "\"title\": 5";
        QTest::newRow("model null") << "\"model\": \"qwen3:4b\""
                                    << "\"model\": null";
        QTest::newRow("messages object") << "\"messages\": ["
                                         << "\"messages\": {\"x\": [";
        // Puts a bare string in front of the first message, so the list is still valid JSON but
        // holds an element that is no object.
        QTest::newRow("message is a string") << "\"messages\": ["
                                             << "\"messages\": [\"oops\",";
        QTest::newRow("content number") << "\"content\": \"hi\""
                                        << "\"content\": 1";
        QTest::newRow("role missing") << "\"role\": \"user\","
                                      << "";
        QTest::newRow("message date unreadable") << "\"createdAt\": \"2025-03-01T09:30:05Z\""
                                                 << "\"createdAt\": \"yesterday\"";
        QTest::newRow("id missing") << "\"id\": \"6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7B\","
                                    << "";
        QTest::newRow("speed boolean") << "\"tokensPerSecond\": 42.46"
                                       << "\"tokensPerSecond\": true";
    }
    void decodeRejectsWrongTypes() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QString text = QString::fromUtf8(readAll(fixturePath("valid.json")));
        // A row whose text is not in the fixture would otherwise leave the file as it was or
        // change the wrong place, and the test would no longer try what its name says.
        QVERIFY(text.contains(from));
        // Replaces the first occurrence and no more, so a row breaks one thing at a time. Both
        // messages have a "createdAt", for instance, and the row picks one by its full date.
        text.replace(text.indexOf(from), from.size(), to);
        QVERIFY(!ConversationFile::decode(text.toUtf8()));
    }

    // ---- loading ----

    void loadsNewestFirstAndSelectsTheFirst() {
        auto dir = folderWith({"order/a.json", "order/b.json", "order/c.json"});
        // The selection is made while the files may still be loading. The call to conversations()
        // below waits for them, and by then the selection has taken the first row.
        ChatStore store(dir->path());
        ChatSelection selection(store);
        QStringList titles;
        for (const ConversationSummary &c : store.conversations())
            titles << c.title;
        QCOMPARE(titles, (QStringList{"12:00", "11:00", "10:00"}));
        QCOMPARE(selection.id(), store.conversations().first().id);
    }

    void loadSkipsBadFilesAndLeavesThemAlone() {
        const QStringList bad = {"missing-thinking.json", "fraction-date.json",
                                 "wrong-type.json",       "speed-as-text.json",
                                 "bad-message-uuid.json", "missing-messages.json",
                                 "truncated.json",        "not-an-object.json"};
        // None of these ends in lower-case ".json". They are passed over by name, whatever their
        // content, and "capital.JSON" shows that the case of the ending counts.
        const QStringList ignored = {"capital.JSON", "notes.txt", "no-extension"};
        const QStringList good = {"valid.json", "null-speed.json", "extra-member.json",
                                  "offset-date.json", "lowercase-uuid.json"};
        auto dir = folderWith(bad + ignored + good);
        QHash<QString, QByteArray> before;
        for (const QString &name : QDir(dir->path()).entryList(QDir::Files))
            before[name] = readAll(dir->filePath(name));
        // Makes sure that each fixture was copied and that no two shared a file name. Otherwise
        // the comparison at the end would cover fewer files than it seems to.
        QCOMPARE(before.size(), bad.size() + ignored.size() + good.size());

        QStringList titles;
        {
            ChatStore store(dir->path());
            for (const ConversationSummary &c : store.conversations()) {
                titles << c.title;
                // Saving each loaded conversation puts real writes into the folder. The bad files
                // must outlast those as well as the loading.
                store.commit(c.id);
            }
            store.waitForPendingWrites();
        }
        titles.sort();
        QCOMPARE(titles, (QStringList{"New chat", "Offsets", "Pinned", "Speeds", "Trip"}));

        for (const QString &name : bad + ignored)
            QCOMPARE(readAll(dir->filePath(name)), before.value(name));
    }

    void unreadableFileIsSkippedAndKept() {
        if (::geteuid() == 0)
            QSKIP("file permissions do not stop the superuser");
        auto dir = folderWith({"valid.json", "null-speed.json"});
        const QString locked = dir->filePath("valid.json");
        // With write permission alone, the file is listed but cannot be opened for reading. The
        // superuser is not bound by this, hence the skip above.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        {
            ChatStore store(dir->path());
            QCOMPARE(store.conversations().size(), 1);
            QCOMPARE(store.conversations().first().title, QStringLiteral("Speeds"));
        }
        QVERIFY(QFile::exists(locked));
        // The file has to be readable again before its bytes can be compared.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readAll(locked), readAll(fixturePath("valid.json")));
    }

    void fifoNamedJsonDoesNotBlockLoading() {
        auto dir = folderWith({"valid.json"});
        const QByteArray fifo = QFile::encodeName(dir->filePath("pipe.json"));
        // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
        // does so here, so a loader that opened it that way would hang and the test would not end.
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        ChatStore store(dir->path());
        QCOMPARE(store.conversations().size(), 1);
    }

    void copiedFileShowsOnceAndSavesUnderItsId() {
        auto dir = folderWith({"valid.json"});
        QVERIFY(QFile::copy(dir->filePath("valid.json"), dir->filePath("copy of trip.json")));
        ChatStore store(dir->path());
        QCOMPARE(store.conversations().size(), 1);
        const QUuid id = validConversation().id;
        QCOMPARE(store.conversations()[0].id, id);

        store.rename(id, QStringLiteral("Renamed"));
        store.waitForPendingWrites();
        // Runs the events waiting for this thread, so that whatever the finished write handed back
        // to it is done before the folder is looked at.
        QCoreApplication::processEvents();
        const auto saved = ConversationFile::decode(readAll(fileFor(dir->path(), id)));
        QVERIFY(saved);
        QCOMPARE(saved->title, QStringLiteral("Renamed"));
        // The copies under other names went with the save.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files),
                 QStringList{ConversationFile::fileName(id)});
    }

    // Copies of one conversation make one row, from the newest file: by its dates, then by the
    // file's time; the list cache gives the same row; a change keeps only "<id>.json".
    void copiesShowTheNewest_data() {
        QTest::addColumn<int>("ownAge");            // seconds before now of "<id>.json"'s updatedAt
        QTest::addColumn<int>("copyAge");           // the same for the copy
        QTest::addColumn<bool>("copyTouchedLater"); // the copy's file time is the later one
        QTest::addColumn<QString>("shown");
        // The copy's date is 90 s later, so it wins although its file time is the earlier one. The
        // next row is the mirror image, and the last two rows have equal dates and are settled by
        // file time.
        QTest::newRow("the copy is newer") << 100 << 10 << false << "copy";
        QTest::newRow("its own file is newer") << 10 << 100 << true << "own";
        QTest::newRow("same dates, the copy touched later") << 10 << 10 << true << "copy";
        QTest::newRow("same dates, its own file touched later") << 10 << 10 << false << "own";
    }
    void copiesShowTheNewest() {
        QFETCH(int, ownAge);
        QFETCH(int, copyAge);
        QFETCH(bool, copyTouchedLater);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        // The base lies 1000 s in the past, so file times 60 s to either side of it are still not
        // in the future.
        const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-1000);
        Conversation own = Conversation::make(QStringLiteral("m"));
        own.createdAt = now.addSecs(-5000);
        own.title = QStringLiteral("own");
        own.updatedAt = now.addSecs(-ownAge);
        Conversation copy = own;
        copy.title = QStringLiteral("copy");
        copy.updatedAt = now.addSecs(-copyAge);
        // The extra message makes the two versions differ in content as well as in title, so they
        // cannot pass for the same text.
        copy.messages.append(ChatMessage::make(ChatMessage::userRole(), QStringLiteral("more")));
        const QString ownPath = fileFor(dir.path(), own.id);
        const QString copyPath = dir.filePath(ConversationFile::uuidText(own.id) + " (copy).json");
        TestFiles::writeFile(ownPath, *ConversationFile::encode(own));
        TestFiles::writeFile(copyPath, *ConversationFile::encode(copy));
        // A second, unrelated conversation. The expected count of 2 then shows that the copies
        // were joined without losing a neighbour.
        writeConversation(dir.path(), Conversation::make(QStringLiteral("other")));
        // Must run after the files are written, because writing sets the modification time anew.
        // setFileTime needs the file to be open.
        const auto stamp = [](const QString &path, const QDateTime &time) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
        };
        stamp(ownPath, now.addSecs(copyTouchedLater ? -60 : 60));
        stamp(copyPath, now.addSecs(copyTouchedLater ? 60 : -60));

        {
            ChatStore store(dir.path());
            QCOMPARE(store.conversations().size(), 2);
            QCOMPARE(store.summary(own.id)->title, shown);
            // The second store can take its rows from the cache only if the cache has reached the
            // disk before it is opened.
            store.waitForListCache();
        }
        ChatStore store(dir.path()); // from the list cache
        // Zero parsed files proves that the rows came from the cache, so the title below tests
        // what was cached and not a fresh comparison of the copies.
        QCOMPARE(store.filesParsedAtLoad(), 0);
        QCOMPARE(store.conversations().size(), 2);
        QCOMPARE(store.summary(own.id)->title, shown);
        // summary() answers from the list, while this needs the whole conversation. It must come
        // from the file that won, not simply from "<id>.json".
        QCOMPARE(store.conversation(own.id)->title, shown);

        // Flips a value that has no bearing on the title, so the title still tells which version
        // was saved.
        store.mutate(own.id, [](Conversation &c) { c.think = !c.think; });
        store.commit(own.id);
        store.waitForPendingWrites();
        QCoreApplication::processEvents();
        QVERIFY(!QFile::exists(copyPath));
        // If the copy won, its content now stands in "<id>.json" and the older text there is gone.
        QCOMPARE(ConversationFile::decode(readAll(ownPath))->title, shown);
        ChatStore again(dir.path());
        QCOMPARE(again.conversations().size(), 2);
        QCOMPARE(again.summary(own.id)->title, shown);
    }

    // A link holding the conversation's text is neither read nor removed by a save.
    void linkedCopyIsLeftAlone() {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const Conversation c = Conversation::make(QStringLiteral("m"));
        writeConversation(dir.path(), c);
        const QString target = outside.filePath("elsewhere.json");
        TestFiles::writeFile(target, *ConversationFile::encode(c));
        const QString link = dir.filePath("linked.json");
        QVERIFY(QFile::link(target, link));
        ChatStore store(dir.path());
        // The count would be 1 even if the link had been read, as both hold the same id. The
        // rename matters more: a save removes other copies, and the link must not be taken for
        // one.
        QCOMPARE(store.conversations().size(), 1);
        store.rename(c.id, QStringLiteral("Renamed"));
        store.waitForPendingWrites();
        QCoreApplication::processEvents();
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFile::exists(target));
    }

    void extraMembersDroppedAtTheNextSave() {
        auto dir = folderWith({"extra-member.json"});
        ChatStore store(dir->path());
        QCOMPARE(store.conversations().size(), 1);
        // Keeps the conversation as it was loaded. The commit changes nothing in it but still
        // writes the file, and this is how the unknown members disappear.
        const Conversation c = *store.conversation(store.conversations().first().id);
        store.commit(c.id);
        store.waitForPendingWrites();
        const QByteArray saved = readAll(fileFor(dir->path(), c.id));
        QVERIFY(!saved.contains("pinned"));
        QVERIFY(!saved.contains("reaction"));
        QCOMPARE(*ConversationFile::decode(saved), c);
    }

    void defaultFolderIsTheChatsFolder() {
        QVERIFY(!QFileInfo::exists(AppPaths::chatsDir()));
        // Without a path the store uses the application's chats folder and creates it, which the
        // check before and the one after bracket.
        ChatStore store;
        ChatSelection selection(store);
        QCOMPARE(store.folder(), AppPaths::chatsDir());
        QVERIFY(QFileInfo(AppPaths::chatsDir()).isDir());
        QVERIFY(store.conversations().isEmpty());
        QVERIFY(selection.id().isNull());
    }

    void folderThatCannotBeMadeGivesAnEmptyStore() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The parent is an ordinary file, so the folder cannot be created, whoever runs the test.
        // The store must go on in memory instead of failing.
        ChatStore store(dir.filePath("file/chats"));
        QVERIFY(store.conversations().isEmpty());
        const Conversation c = store.newConversation(QStringLiteral("qwen3:4b"));
        store.waitForPendingWrites();
        QCOMPARE(store.conversations().size(), 1);
        QCOMPARE(store.conversation(c.id), c);
    }

    void manyFilesAllLoad() {
        QTemporaryDir dir;
        QSet<QUuid> ids;
        for (int i = 0; i < 300; ++i) {
            Conversation c = conversationWith(QString::number(i), {"question", "answer"});
            // Dates one minute apart leave no ties. Conversation 299 is the newest, so row i must
            // show the title 299 - i.
            c.updatedAt = utc("2025-01-01T00:00:00Z").addSecs(i * 60);
            writeConversation(dir.path(), c);
            ids.insert(c.id);
        }
        ChatStore store(dir.path());
        QCOMPARE(store.conversations().size(), 300);
        for (int i = 0; i < 300; ++i)
            QCOMPARE(store.conversations()[i].title, QString::number(299 - i));
        QSet<QUuid> loaded;
        for (const ConversationSummary &c : store.conversations())
            loaded.insert(c.id);
        QCOMPARE(loaded, ids);
    }

    // A store told to wait reads nothing until asked: a file that arrives before the first
    // look is in the list; each way of asking starts the reading.
    void deferredLoadStartsWhenAsked_data() {
        QTest::addColumn<QString>("ask");
        QTest::addRow("startLoading") << QStringLiteral("start");
        QTest::addRow("first look") << QStringLiteral("look");
        QTest::addRow("list model's look") << QStringLiteral("loaded");
    }
    void deferredLoadStartsWhenAsked() {
        QFETCH(QString, ask);
        QTemporaryDir dir;
        ChatStore store(dir.path(), nullptr, ChatStore::LoadStart::whenAsked);
        QThread::msleep(50); // a load started at construction would have listed the folder
        // The file is written after the store was made. It can be in the list only if the folder
        // was listed later than this.
        const Conversation late = conversationWith(QStringLiteral("late"), {"question"});
        writeConversation(dir.path(), late);
        QSignalSpy reset(&store, &ChatStore::listReset);
        if (ask == QLatin1String("start")) {
            store.startLoading();
            store.startLoading(); // a second call changes nothing
        } else if (ask == QLatin1String("loaded")) {
            // Unlike conversations(), this does not wait. It answers with an empty list but sets
            // the load going, and listReset tells when the rows are there.
            QVERIFY(store.loadedConversations().isEmpty());
            QVERIFY(reset.wait(5000));
        }
        // For the "look" row this is the first question to the store, so it both starts the load
        // and waits for it.
        QCOMPARE(store.conversations().size(), 1);
        QCOMPARE(store.conversations().first().id, late.id);
    }

    // ---- operations ----

    void newConversationOnAnEmptyStore() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        ChatSelection selection(store);
        QSignalSpy listSpy(&store, &ChatStore::conversationsChanged);
        QSignalSpy selectionSpy(&selection, &ChatSelection::changed);
        const Conversation c = store.newConversation(QStringLiteral("qwen3:4b"));
        // One operation gives one list signal and one selection signal, which is what views that
        // refresh on them rely on.
        QCOMPARE(listSpy.count(), 1);
        QCOMPARE(selectionSpy.count(), 1);
        QCOMPARE(store.conversations().size(), 1);
        QCOMPARE(c.title, QStringLiteral("New chat"));
        QCOMPARE(c.model, QStringLiteral("qwen3:4b"));
        QVERIFY(c.think);
        QVERIFY(c.messages.isEmpty());
        QCOMPARE(c.createdAt, c.updatedAt);
        QCOMPARE(selection.id(), c.id);
        store.waitForPendingWrites();
        const QByteArray file = readAll(fileFor(dir.path(), c.id));
        QVERIFY(file.contains("\"messages\": []"));
        const auto saved = ConversationFile::decode(file);
        QVERIFY(saved);
        QCOMPARE(saved->id, c.id);
        QCOMPARE(saved->title, QStringLiteral("New chat"));
        // Compared in seconds because the file has no fraction, while the conversation in memory
        // may carry milliseconds.
        QCOMPARE(saved->createdAt.toSecsSinceEpoch(), c.createdAt.toSecsSinceEpoch());
    }

    void newConversationGoesOnTop() {
        auto dir = folderWith({"order/a.json", "order/b.json"});
        ChatStore store(dir->path());
        const Conversation c = store.newConversation(QString());
        QCOMPARE(store.conversations().first().id, c.id);
        QCOMPARE(store.conversations().size(), 3);
        QVERIFY(c.model.isEmpty());
    }

    void fractionOfASecondIsNotWritten() {
        QTemporaryDir dir;
        QUuid id;
        {
            ChatStore store(dir.path());
            id = store.newConversation(QStringLiteral("m")).id;
            // mutate() changes memory without saving, so the commit below is needed before the
            // file shows the new dates.
            store.mutate(id, [](Conversation &c) {
                c.createdAt = utc("2025-03-01T09:30:00.750Z");
                c.updatedAt = c.createdAt;
            });
            store.commit(id);
            store.waitForPendingWrites();
            QVERIFY(readAll(fileFor(dir.path(), id)).contains("\"2025-03-01T09:30:00Z\""));
        }
        // A second store knows nothing but the file, so the date it gives is the one that was
        // written: 30:00, not 30:00.750.
        ChatStore again(dir.path());
        QCOMPARE(again.conversation(id)->createdAt, utc("2025-03-01T09:30:00Z"));
    }

    void renameBlankTitleChangesAndWritesNothing() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        store.waitForPendingWrites();
        // With the file gone, a write of any kind would bring it back, so its absence at the end
        // proves that nothing was saved.
        QVERIFY(QFile::remove(fileFor(dir.path(), id)));
        QSignalSpy changed(&store, &ChatStore::conversationChanged);
        store.rename(id, QStringLiteral("   \n\t "));
        store.waitForPendingWrites();
        QCOMPARE(store.conversation(id)->title, QStringLiteral("New chat"));
        QVERIFY(!QFile::exists(fileFor(dir.path(), id)));
        QCOMPARE(changed.count(), 0);
    }

    void renameTrimsAndKeepsOrderAndDate() {
        auto dir = folderWith({"order/a.json", "order/b.json", "order/c.json"});
        ChatStore store(dir->path());
        const ConversationSummary last = store.conversations().last();
        QSignalSpy listSpy(&store, &ChatStore::conversationsChanged);
        QSignalSpy changed(&store, &ChatStore::conversationChanged);
        store.rename(last.id, QStringLiteral("  Trip \n"));
        QCOMPARE(store.conversations().last().title, QStringLiteral("Trip"));
        // Renaming is not activity in the conversation. The date stays, therefore the row stays,
        // and readers get a change of one conversation rather than a change of the list.
        QCOMPARE(store.conversations().last().updatedAt, last.updatedAt);
        QCOMPARE(listSpy.count(), 0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toUuid(), last.id);
        store.waitForPendingWrites();
        QCOMPARE(ConversationFile::decode(readAll(fileFor(dir->path(), last.id)))->title,
                 QStringLiteral("Trip"));
    }

    void renameUnknownWritesNothing() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        const QUuid id = QUuid::createUuid();
        store.rename(id, QStringLiteral("Title"));
        store.commit(id);
        // mutate() reports an unknown id by returning false, while rename() and commit() pass over
        // it silently. None of them may create a conversation or a file.
        QVERIFY(!store.mutate(id, [](Conversation &c) { c.title = "x"; }));
        store.waitForPendingWrites();
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void deleteMovesTheSelection_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("expected"); // index in the list before deleting, -1 = none
        QTest::newRow("selected first: the next becomes first") << 3 << 0 << 0 << 1;
        // When the selected row is deleted, the selection goes to the first row and not to a
        // neighbour: with row 1 of 3 gone, it is old row 0.
        QTest::newRow("selected middle: the first") << 3 << 1 << 1 << 0;
        QTest::newRow("only one: none") << 1 << 0 << 0 << -1;
        QTest::newRow("unselected: kept") << 3 << 2 << 0 << 2;
    }
    void deleteMovesTheSelection() {
        QFETCH(int, count);
        QFETCH(int, selected);
        QFETCH(int, deleted);
        QFETCH(int, expected);
        QTemporaryDir dir;
        ChatStore store(dir.path());
        ChatSelection selection(store);
        for (int i = 0; i < count; ++i)
            store.newConversation(QString::number(i));
        // A copy of the list from before the deletion. The `expected` column counts rows in this
        // one, as the store's own rows shift.
        const QList<ConversationSummary> before = store.conversations();
        // Each new conversation takes the selection when it is made, so the row under test has to
        // be chosen explicitly.
        selection.set(before[selected].id);
        store.waitForPendingWrites();

        QSignalSpy listSpy(&store, &ChatStore::conversationsChanged);
        store.remove(before[deleted].id);
        QCOMPARE(listSpy.count(), 1);
        QCOMPARE(store.conversations().size(), count - 1);
        QVERIFY(!store.conversation(before[deleted].id));
        QCOMPARE(selection.id(), expected < 0 ? QUuid() : before[expected].id);
        // Checked before waiting: the file is gone as soon as remove() returns. The count after
        // the wait then shows that no late write brought it back.
        QVERIFY(!QFile::exists(fileFor(dir.path(), before[deleted].id)));
        store.waitForPendingWrites();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), count - 1);
    }

    // The stored copies of a deleted conversation's attachments go with it, whatever is in
    // their folder, a link included (never what it points to); another's folder stays.
    void deleteRemovesTheAttachmentsFolder() {
        auto dir = folderWith({"valid.json", "null-speed.json"});
        QTemporaryDir outside;
        const QString kept = outside.filePath("kept.txt");
        TestFiles::writeFile(kept, "not ours");
        // Attachments are kept in a folder beside the conversation's file, named after its id with
        // ".files" at the end.
        const QString folder =
            dir->filePath(ConversationFile::uuidText(validConversation().id) + ".files");
        const QString other =
            dir->filePath(QStringLiteral("22222222-3333-4444-8555-666666666666.files"));
        TestFiles::writeFile(folder + "/photo.png", "png");
        // A hidden file and a nested folder each would keep the parent folder from being removed
        // if the clean-up passed them over.
        TestFiles::writeFile(folder + "/.hidden", "x");
        TestFiles::writeFile(folder + "/inner/deeper.txt", "x");
        // The link leads to a folder outside. Clearing must take away the link itself. Following
        // it would delete kept.txt.
        QVERIFY(QFile::link(outside.path(), folder + "/out"));
        TestFiles::writeFile(other + "/notes.txt", "notes");
        ChatStore store(dir->path());
        QCOMPARE(store.conversations().size(), 2);
        store.remove(validConversation().id);
        store.waitForPendingWrites();
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFile::exists(other + "/notes.txt"));
        QCOMPARE(readAll(kept), QByteArray("not ours"));
    }

    // An attachments folder beside the files, or any folder named like one, is no
    // conversation: the scan, the list cache and the clean-up of copies leave it alone.
    void foldersAreNotConversations() {
        auto dir = folderWith({"valid.json"});
        // A copy under another name, so that the save further down has something to clean up while
        // the folders stand next to it.
        QVERIFY(QFile::copy(dir->filePath("valid.json"), dir->filePath("again.json")));
        const QString folder =
            dir->filePath(ConversationFile::uuidText(validConversation().id) + ".files");
        // A conversation's file inside the folder is not read either: the scan stays flat.
        const Conversation inner = Conversation::make(QStringLiteral("inner"));
        TestFiles::writeFile(folder + "/" + ConversationFile::fileName(inner.id),
                             *ConversationFile::encode(inner));
        const Conversation named = Conversation::make(QStringLiteral("named"));
        // A folder with the exact name of a conversation's file. Going by the name alone, the scan
        // would try to read it, and a clean-up would try to delete it.
        QVERIFY(QDir(dir->path()).mkdir(ConversationFile::fileName(named.id)));
        for (int run = 0; run < 2; ++run) { // the second from the list cache
            ChatStore store(dir->path());
            QCOMPARE(storeIds(store), QList<QUuid>{validConversation().id});
            if (run == 1)
                QCOMPARE(store.filesParsedAtLoad(), 0);
            // The next round can use the cache only once it is on disk, and filesParsedAtLoad()
            // would not be zero otherwise.
            store.waitForListCache();
        }
        {
            ChatStore store(dir->path());
            store.rename(validConversation().id, QStringLiteral("Renamed"));
            store.waitForPendingWrites();
            QCoreApplication::processEvents();
        }
        QVERIFY(!QFile::exists(dir->filePath("again.json")));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(QFile::exists(folder + "/" + ConversationFile::fileName(inner.id)));
        QVERIFY(QFileInfo(dir->filePath(ConversationFile::fileName(named.id))).isDir());
        ChatStore store(dir->path());
        QCOMPARE(storeIds(store), QList<QUuid>{validConversation().id});
    }

    void deleteRemovesEveryCopy() {
        auto dir = folderWith({"valid.json", "null-speed.json"});
        QVERIFY(QFile::copy(dir->filePath("valid.json"), dir->filePath("again.json")));
        ChatStore store(dir->path());
        QCOMPARE(store.conversations().size(), 2); // the copies are one row
        store.remove(validConversation().id);
        QCOMPARE(store.conversations().size(), 1);
        // Every file the conversation was read from goes, so it cannot come back; the
        // other conversation's file stays.
        QVERIFY(!QFile::exists(dir->filePath("valid.json")));
        QVERIFY(!QFile::exists(dir->filePath("again.json")));
        QVERIFY(QFile::exists(dir->filePath("null-speed.json")));
        store.waitForPendingWrites();
        // A new store shows what is left on disk. A copy that was overlooked would bring the
        // deleted conversation back here.
        ChatStore again(dir->path());
        QCOMPARE(again.conversations().size(), 1);
        QVERIFY(!again.conversation(validConversation().id));
    }

    void touchMovesToTheTopAndSaves() {
        auto dir = folderWith({"order/a.json", "order/b.json", "order/c.json"});
        ChatStore store(dir->path());
        const QUuid oldest = store.conversations().last().id;
        QSignalSpy listSpy(&store, &ChatStore::conversationsChanged);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // Three effects in one call: the date becomes the present, the row moves to the top, and
        // the file is saved.
        store.touch(oldest);
        QCOMPARE(listSpy.count(), 1);
        QCOMPARE(store.conversations().first().id, oldest);
        QVERIFY(store.conversations().first().updatedAt >= before);
        store.waitForPendingWrites();
        const auto saved = ConversationFile::decode(readAll(fileFor(dir->path(), oldest)));
        QVERIFY(saved);
        QCOMPARE(saved->updatedAt.toSecsSinceEpoch(),
                 store.conversations().first().updatedAt.toSecsSinceEpoch());

        // Already on top: no reorder signal.
        store.touch(oldest);
        QCOMPARE(listSpy.count(), 1);
    }

    void touchOfAnUnknownIdStillSorts() {
        auto dir = folderWith({"order/a.json", "order/b.json", "order/c.json"});
        ChatStore store(dir->path());
        const QUuid oldest = store.conversations().last().id;
        // Gives the last row the newest date without moving it, so the list is out of order until
        // something sorts it.
        store.mutate(oldest, [](Conversation &c) { c.updatedAt = utc("2030-01-01T00:00:00Z"); });
        QCOMPARE(store.conversations().last().id, oldest); // mutate never reorders
        QSignalSpy listSpy(&store, &ChatStore::conversationsChanged);
        // No conversation has this id, so no date changes and no file is added. The sort still
        // runs and brings the row with the 2030 date to the top.
        store.touch(QUuid::createUuid());
        QCOMPARE(listSpy.count(), 1);
        QCOMPARE(store.conversations().first().id, oldest);
        store.waitForPendingWrites();
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files).size(), 3);
    }

    void mutateChangesInPlaceWithoutSaving() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        const Conversation c = store.newConversation(QStringLiteral("m"));
        store.waitForPendingWrites();
        const QByteArray file = readAll(fileFor(dir.path(), c.id));
        QSignalSpy listSpy(&store, &ChatStore::conversationsChanged);
        QSignalSpy changed(&store, &ChatStore::conversationChanged);
        QVERIFY(store.mutate(c.id, [](Conversation &x) { x.model = QStringLiteral("other"); }));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toUuid(), c.id);
        QCOMPARE(listSpy.count(), 0);
        QCOMPARE(store.conversation(c.id)->model, QStringLiteral("other"));
        QCOMPARE(c.model, QStringLiteral("m")); // the copy handed out is its own value
        store.waitForPendingWrites();
        // The bytes on disk are unchanged after waiting, so mutate() started no write. It takes
        // commit() to save what it changed.
        QCOMPARE(readAll(fileFor(dir.path(), c.id)), file);
        store.commit(c.id);
        store.waitForPendingWrites();
        QCOMPARE(ConversationFile::decode(readAll(fileFor(dir.path(), c.id)))->model,
                 QStringLiteral("other"));
    }

    void streamedPiecesGrowTheLastMessage() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        // The conversation has no message yet, so there is nothing to extend and the call reports
        // false.
        QVERIFY(!store.appendToLastMessage(id, u"x", u""));
        store.mutate(id, [](Conversation &c) {
            c.messages.append(ChatMessage::make(ChatMessage::userRole(), QStringLiteral("hi")));
            c.messages.append(ChatMessage::make(ChatMessage::assistantRole(), QString()));
        });
        store.waitForPendingWrites();
        const QByteArray file = readAll(fileFor(dir.path(), id));
        // A copy taken before the text arrives. Qt's containers share their data until one side
        // changes, and the check below makes sure that growing the message did not reach into this
        // copy.
        const Conversation held = *store.conversation(id);

        QSignalSpy grew(&store, &ChatStore::messageGrew);
        QSignalSpy changed(&store, &ChatStore::conversationChanged);
        QSignalSpy listSpy(&store, &ChatStore::conversationsChanged);
        QVERIFY(store.appendToLastMessage(id, u"He", u"pl"));
        QVERIFY(store.appendToLastMessage(id, u"llo", u"an"));
        // Empty pieces with a speed: the text stays as it is, the speed is set, and messageGrew is
        // still sent, which makes three signals.
        QVERIFY(store.appendToLastMessage(id, u"", u"", 60.0));
        QCOMPARE(grew.count(), 3);
        QCOMPARE(grew.first().at(0).toUuid(), id);
        // The second argument is the index of the message that grew, here 1 as the reply follows
        // the user's message.
        QCOMPARE(grew.first().at(1).toInt(), 1);
        // Streamed text has a signal of its own. If each piece sent conversationChanged, readers
        // of the list would be told of a change for each bit of text.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(listSpy.count(), 0);
        const ChatMessage &last = store.find(id)->messages.last();
        QCOMPARE(last.content, QStringLiteral("Hello"));
        QCOMPARE(last.thinking, QStringLiteral("plan"));
        QCOMPARE(last.tokensPerSecond, std::optional<double>(60.0));
        QVERIFY(held.messages.last().content.isEmpty());
        store.waitForPendingWrites();
        // The pieces are held in memory until something commits the conversation, so streaming
        // does not write the file once per piece.
        QCOMPARE(readAll(fileFor(dir.path(), id)), file);
        QVERIFY(!store.appendToLastMessage(QUuid::createUuid(), u"x", u""));
    }

    void listReadersSeeOneSignalPerOperation() {
        auto dir = folderWith({"order/a.json", "order/b.json", "order/c.json"});
        ChatStore store(dir->path());
        ChatSelection selection(store);
        QSignalSpy listSpy(&store, &ChatStore::conversationsChanged);
        store.newConversation(QStringLiteral("m"));
        QCOMPARE(listSpy.count(), 1);
        store.remove(store.conversations().last().id);
        QCOMPARE(listSpy.count(), 2);
        // Selecting is no change to the list, so the count stays at two.
        selection.set(store.conversations().last().id);
        QCOMPARE(listSpy.count(), 2);
    }

    void selectionSetterEmitsOnlyOnChange() {
        auto dir = folderWith({"order/a.json", "order/b.json"});
        ChatStore store(dir->path());
        ChatSelection selection(store);
        store.conversations(); // the selection never waits for the files
        QSignalSpy spy(&selection, &ChatSelection::changed);
        selection.set(selection.id());
        QCOMPARE(spy.count(), 0);
        // A null id clears the selection, and that counts as a change like any other.
        selection.set(QUuid());
        QCOMPARE(spy.count(), 1);
        QVERIFY(selection.id().isNull());
        QCOMPARE(selection.property("id").toUuid(), QUuid());
    }

    // ---- full disks and hostile folders ----

    void shortWritesStillWriteEveryByte() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        // Lets seven bytes through per call, as write() is free to do. The writer has to go on
        // from where each call stopped.
        store.setWriteFunctionForTesting([](int fd, const char *data, qint64 size) {
            return qint64(::write(fd, data, size_t(std::min<qint64>(size, 7))));
        });
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        store.mutate(id, [](Conversation &c) {
            c.messages.append(
                ChatMessage::make(ChatMessage::userRole(), QString(5000, QChar(u'\u00e9'))));
        });
        store.commit(id);
        store.waitForPendingWrites();
        QCOMPARE(readAll(fileFor(dir.path(), id)), *ConversationFile::encode(*store.find(id)));
    }

    // A write interrupted by a signal is made again, not taken for a failure.
    void interruptedWritesAreWrittenAgain() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        QSignalSpy failed(&store, &ChatStore::saveFailed);
        // The counter is shared with the hook, which runs on background threads, so it is atomic
        // and lives as long as either side needs it.
        auto calls = std::make_shared<std::atomic<int>>(0);
        store.setWriteFunctionForTesting([calls](int fd, const char *data, qint64 size) {
            // Calls 0, 2, 4 and so on fail with EINTR without writing, and the ones between write
            // up to 500 bytes. Each part thus has to be asked for twice.
            if ((*calls)++ % 2 == 0)
                return errno = EINTR, qint64(-1);
            return qint64(::write(fd, data, size_t(std::min<qint64>(size, 500))));
        });
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        store.mutate(id, [](Conversation &c) {
            c.messages.append(ChatMessage::make(ChatMessage::userRole(), QString(3000, u'q')));
        });
        store.commit(id);
        store.waitForPendingWrites();
        QCoreApplication::processEvents();
        QCOMPARE(readAll(fileFor(dir.path(), id)), *ConversationFile::encode(*store.find(id)));
        // More than two calls means that the writer came back after an interruption and also after
        // a partial write.
        QVERIFY(*calls > 2);
        QCOMPARE(failed.count(), 0);
    }

    // A conversation's new text is synced as its temporary file, before it takes the name.
    void savesAreSyncedBeforeTheRename() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        store.waitForPendingWrites();
        const QString file = fileFor(dir.path(), id);
        const QByteArray before = readAll(file);
        // The sync hook may run on a writing thread, so the list it fills is guarded.
        QMutex lock;
        QStringList synced; // the names the synced descriptors had, and the file's state then
        const QString chatsFolder = QFileInfo(dir.path()).canonicalFilePath();
        AtomicWrite::setSyncFunctionForTesting([&](int fd) {
            // On Linux the link /proc/self/fd/N names the file behind a descriptor, which is the
            // one way here to learn what is being synced.
            const QString name =
                QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
            // Only this conversation's save: the list cache is written on its own schedule.
            if (QFileInfo(name).absolutePath() != chatsFolder && name != chatsFolder)
                return ::fsync(fd);
            // While the file still has its old bytes, the rename has not happened yet. This sorts
            // each sync into before or after it.
            const bool old = readAll(file) == before;
            QMutexLocker locked(&lock);
            synced << QFileInfo(name).fileName() + (old ? " before" : " after");
            return ::fsync(fd);
        });
        store.rename(id, QStringLiteral("renamed"));
        store.waitForPendingWrites();
        // The hook is not tied to this store and refers to local variables, so it has to be taken
        // out before they go out of scope.
        AtomicWrite::setSyncFunctionForTesting({});
        QCOMPARE(readAll(file), *ConversationFile::encode(*store.find(id)));
        // Two syncs are expected. The first is the temporary file, whose name starts with the
        // final name but is longer, while the old text is still in place. The second is the
        // folder, after the rename, so that the new directory entry is synced too.
        QCOMPARE(synced.size(), 2);
        const QString name = QFileInfo(file).fileName();
        QVERIFY2(synced[0].startsWith(name) && synced[0] != name + " before" &&
                     synced[0].endsWith(" before"),
                 qPrintable(synced.join(", ")));
        QCOMPARE(synced[1],
                 QFileInfo(QFileInfo(dir.path()).canonicalFilePath()).fileName() + " after");
    }

    // After a full disk, the conversation is saved again without a change of its own: by the
    // growing pause's timer, when the user changes anything, or at quit.
    void failedSaveIsRetried_data() {
        QTest::addColumn<QString>("by");
        QTest::newRow("the timer") << "timer";
        QTest::newRow("another change") << "change";
        QTest::newRow("quitting") << "quit";
    }
    void failedSaveIsRetried() {
        QFETCH(QString, by);
        QTemporaryDir dir;
        ChatStore store(dir.path());
        // With an hour's pause the timer cannot fire during the test, so a save in the "change"
        // and "quit" rows must come from the cause under test.
        const auto pause = by == "timer" ? std::chrono::milliseconds(20) : std::chrono::hours(1);
        store.setRetryDelaysForTesting(pause, pause * 4);
        const QUuid other = store.newConversation(QStringLiteral("m")).id;
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        // The first saves must be finished before the disk is made to fail, or they would add
        // failures of their own to the counts.
        store.waitForPendingWrites();
        QCoreApplication::processEvents();

        QSignalSpy failed(&store, &ChatStore::saveFailed);
        QSignalSpy notSaved(&store, &ChatStore::notSaved);
        QSignalSpy allSaved(&store, &ChatStore::allSaved);
        // The comma expression sets errno and then gives -1, which is how write() reports a full
        // disk.
        store.setWriteFunctionForTesting(
            [](int, const char *, qint64) -> qint64 { return errno = ENOSPC, -1; });
        store.mutate(id, [](Conversation &c) {
            c.messages.append(ChatMessage::make(ChatMessage::userRole(), QString(100000, u'r')));
        });
        store.commit(id);
        QTRY_VERIFY(!notSaved.isEmpty());
        QCOMPARE(failed.size(), 1);
        QVERIFY(store.hasUnsaved());
        // The text in memory is the one the file must hold in the end. The old file still stands
        // at this point.
        const QByteArray wanted = *ConversationFile::encode(*store.find(id));
        QVERIFY(readAll(fileFor(dir.path(), id)) != wanted);

        store.setWriteFunctionForTesting({}); // room again
        // This changes the other conversation and does not commit it. The change alone is enough
        // to have the unsaved one tried again.
        if (by == "change")
            store.mutate(other, [](Conversation &c) { c.title = QStringLiteral("other"); });
        else if (by == "quit")
            QVERIFY(store.waitForPendingWrites(2000));
        QTRY_COMPARE(readAll(fileFor(dir.path(), id)), wanted);
        QTRY_COMPARE(allSaved.size(), 1);
        QVERIFY(!store.hasUnsaved());
        // The retries add no second saveFailed, and allSaved came once: the user hears of the
        // trouble once and of its end once.
        QCOMPARE(failed.size(), 1);
    }

    // While the disk stays full the retries go on, and they stop once it is saved.
    void retriesGoOnWhileTheDiskIsFull() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        store.setRetryDelaysForTesting(std::chrono::milliseconds(10),
                                       std::chrono::milliseconds(40));
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        store.waitForPendingWrites();
        QCoreApplication::processEvents();
        auto tries = std::make_shared<std::atomic<int>>(0);
        store.setWriteFunctionForTesting([tries](int, const char *, qint64) -> qint64 {
            ++*tries;
            return errno = ENOSPC, -1;
        });
        QSignalSpy notSaved(&store, &ChatStore::notSaved);
        store.rename(id, QStringLiteral("full"));
        QTRY_VERIFY(notSaved.size() >= 5); // the first save and four retries
        QSignalSpy allSaved(&store, &ChatStore::allSaved);
        store.setWriteFunctionForTesting({});
        QTRY_COMPARE(allSaved.size(), 1);
        QCOMPARE(ConversationFile::decode(readAll(fileFor(dir.path(), id)))->title,
                 QStringLiteral("full"));
        // Saved: no more retries.
        const qsizetype ended = notSaved.size();
        // 200 ms is five times the longest pause set above, so a retry still pending would have
        // shown itself by now.
        QTest::qWait(200);
        QCOMPARE(notSaved.size(), ended);
    }

    void fullDiskKeepsTheOldFileWhole_data() {
        QTest::addColumn<int>("writable");      // bytes that fit before the disk is full
        QTest::addColumn<bool>("reportsError"); // ENOSPC, or a write that makes no progress
        QTest::newRow("nothing fits, write fails") << 0 << true;
        QTest::newRow("part fits, then the write fails") << 100 << true;
        QTest::newRow("part fits, then no progress") << 100 << false;
        // -1 stands for one byte less than the text to be saved, the case where a cut-off file
        // would be easiest to overlook.
        QTest::newRow("all but the last byte fit") << -1 << false;
    }
    void fullDiskKeepsTheOldFileWhole() {
        QFETCH(int, writable);
        QFETCH(bool, reportsError);
        QTemporaryDir dir;
        ChatStore store(dir.path());
        QSignalSpy failed(&store, &ChatStore::saveFailed);
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        store.waitForPendingWrites();
        const QByteArray good = readAll(fileFor(dir.path(), id));

        auto room = std::make_shared<std::atomic<qint64>>(0);
        store.setWriteFunctionForTesting(
            [room, reportsError](int fd, const char *data, qint64 size) -> qint64 {
                // With room for 100 bytes, the first call writes 100 and leaves none. The next
                // call fails or returns 0, depending on the row.
                const qint64 n = std::min(size, room->load());
                if (n <= 0) {
                    if (!reportsError)
                        return 0;
                    errno = ENOSPC;
                    return -1;
                }
                *room -= n;
                return ::write(fd, data, size_t(n));
            });
        const auto failingSave = [&](const QString &title) {
            store.mutate(id, [&](Conversation &c) {
                c.title = title;
                c.messages.append(
                    ChatMessage::make(ChatMessage::userRole(), QString(3000, QChar(u'q'))));
            });
            // The size is taken after the change, since it depends on the text about to be
            // written, and the room is set from it just before the commit.
            const qint64 size = ConversationFile::encode(*store.find(id))->size();
            *room = writable < 0 ? size - 1 : writable;
            store.commit(id);
            store.waitForPendingWrites();
            QCoreApplication::processEvents();
        };

        failingSave(QStringLiteral("first"));
        // The old bytes are still there in full, which is possible because the new text goes to a
        // temporary file and takes the name only once it is complete.
        QCOMPARE(readAll(fileFor(dir.path(), id)), good);
        QCOMPARE(failed.count(), 1);
        // The same words are expected in all rows, so a write without progress is also told as a
        // full disk although it set no error.
        QCOMPARE(failed.first().first().toString(), QStringLiteral("No space left on device."));
        QCOMPARE(store.conversation(id)->title, QStringLiteral("first")); // kept in memory
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{ConversationFile::fileName(id)}); // no temporary file left

        // Still failing: the same run, told once.
        failingSave(QStringLiteral("second"));
        QCOMPARE(readAll(fileFor(dir.path(), id)), good);
        QCOMPARE(failed.count(), 1);

        // Room again: the next change is saved in full.
        store.setWriteFunctionForTesting({});
        store.rename(id, QStringLiteral("third"));
        store.waitForPendingWrites();
        QCoreApplication::processEvents();
        // The file holds the messages added during the failed saves too, since a save writes the
        // conversation as it is in memory and not just the latest change.
        QCOMPARE(readAll(fileFor(dir.path(), id)), *ConversationFile::encode(*store.find(id)));
        QCOMPARE(failed.count(), 1);

        // A new run of failures is told again.
        store.setWriteFunctionForTesting(
            [](int, const char *, qint64) -> qint64 { return errno = ENOSPC, -1; });
        store.rename(id, QStringLiteral("fourth"));
        store.waitForPendingWrites();
        QCoreApplication::processEvents();
        // A successful save ends a run of failures, so the next failure is told anew. The file
        // keeps the last text that was saved, "third".
        QCOMPARE(failed.count(), 2);
        QCOMPARE(ConversationFile::decode(readAll(fileFor(dir.path(), id)))->title,
                 QStringLiteral("third"));
    }

    void leftoverTemporaryFilesRemovedAtStart() {
        auto dir = folderWith({"valid.json"});
        QTemporaryDir outside;
        const QString id = QStringLiteral("6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7B");
        const auto make = [](const QString &path) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"half\": ");
        };
        // The shape of the store's own temporary files: an upper-case id, ".json.", and exactly
        // six letters or digits.
        const QStringList ours = {id + ".json.Ab12Cd", id + ".json.000000"};
        // Each name misses that shape in one way: a lower-case id, no id at all, five, seven or
        // three characters at the end, or no dot before them. They may belong to someone else and
        // must stay.
        const QStringList others = {
            id.toLower() + ".json.Ab12Cd", "notes.json.Ab12Cd", id + ".json.Ab12C",
            id + ".json.Ab12Cde",          id + ".json.tmp",    id + ".jsonAb12Cd"};
        for (const QString &name : ours + others)
            make(dir->filePath(name));
        QVERIFY(QDir(dir->path()).mkdir("sub"));
        // The right name in a sub-folder is left alone, as the clean-up stays in the store's own
        // folder.
        make(dir->filePath("sub/" + ours.first()));
        make(outside.filePath("target"));
        // A link whose name fits the pattern. It is no regular file, so neither the link nor what
        // it points to may be removed.
        QVERIFY(QFile::link(outside.filePath("target"), dir->filePath(id + ".json.Link00")));

        ChatStore store(dir->path());
        QCOMPARE(store.conversations().size(), 1);
        for (const QString &name : ours)
            QVERIFY2(!QFileInfo::exists(dir->filePath(name)), qPrintable(name));
        for (const QString &name : others)
            QVERIFY2(QFileInfo::exists(dir->filePath(name)), qPrintable(name));
        QVERIFY(QFileInfo::exists(dir->filePath("sub/" + ours.first())));
        QVERIFY(QFileInfo(dir->filePath(id + ".json.Link00")).isSymLink());
        QCOMPARE(readAll(outside.filePath("target")), QByteArray("{\"half\": "));
    }

    void onlyRegularFilesAreRead() {
        auto dir = folderWith({"null-speed.json"});
        QTemporaryDir outside;
        QVERIFY(QFile::copy(fixturePath("valid.json"), outside.filePath("valid.json")));
        // The file behind the link is a valid conversation. If links were followed, a second row
        // titled "Trip" would appear.
        QVERIFY(QFile::link(outside.filePath("valid.json"), dir->filePath("link.json")));
        QVERIFY(QFile::link("/dev/null", dir->filePath("device.json")));
        const QByteArray fifo = QFile::encodeName(dir->filePath("pipe.json"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        {
            ChatStore store(dir->path());
            QCOMPARE(store.conversations().size(), 1);
            QCOMPARE(store.conversations().first().title, QStringLiteral("Speeds"));
        }
        QCOMPARE(readAll(outside.filePath("valid.json")), readAll(fixturePath("valid.json")));
        QVERIFY(QFileInfo(dir->filePath("link.json")).isSymLink());
    }

    void filesOver64MBAreSkippedUntouched_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("loaded");
        QTest::newRow("exactly 64 MB loads") << qint64(64) * 1024 * 1024 << 1;
        QTest::newRow("one byte more is skipped") << qint64(64) * 1024 * 1024 + 1 << 0;
    }
    void filesOver64MBAreSkippedUntouched() {
        QFETCH(qint64, size);
        QFETCH(int, loaded);
        QTemporaryDir dir;
        // A valid conversation, padded with white space to the size.
        const QByteArray body = readAll(fixturePath("valid.json"));
        QByteArray bytes = body.left(1);
        // The spaces go right after the opening brace, where JSON allows white space. The file
        // reaches the size exactly and still decodes to the same conversation.
        bytes += QByteArray(size - body.size(), ' ');
        bytes += body.mid(1);
        QCOMPARE(qint64(bytes.size()), size);
        const QString path = dir.filePath("big.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), size);
        }
        {
            ChatStore store(dir.path());
            QCOMPARE(store.conversations().size(), loaded);
        }
        QCOMPARE(QFileInfo(path).size(), size);
        // A skipped file must not be shortened or rewritten, and a loaded one is not saved without
        // a change.
        QVERIFY(readAll(path) == bytes);
    }

    // ---- row-level signals and the list model ----

    void rowSignalsAroundEachChange_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("log");
        // The store holds the three order fixtures: rows 0 12:00, 1 11:00, 2 10:00.
        QTest::newRow("new conversation")
            << "new" << QStringList{"aboutToInsert 0 @3", "inserted 0 @4", "list @4"};
        // The oldest is in row 2 and goes to row 0. The change signal comes last and names row 0,
        // because the conversation has already moved by then.
        QTest::newRow("a reply re-sorts the oldest to the top")
            << "touch last"
            << QStringList{"aboutToMove 2 0 @3", "moved 2 0 @3", "list @3", "changed 0 @3"};
        // The date changes but the order does not, so there is no move and no list signal, just
        // the change of row 0.
        QTest::newRow("touch of the top conversation moves nothing")
            << "touch first" << QStringList{"changed 0 @3"};
        QTest::newRow("rename") << "rename middle" << QStringList{"changed 1 @3"};
        QTest::newRow("mutate") << "mutate last" << QStringList{"changed 2 @3"};
        QTest::newRow("delete") << "remove middle"
                                << QStringList{"aboutToRemove 1 @3", "removed 1 @2", "list @2"};
        QTest::newRow("streamed piece") << "grow first" << QStringList{};
    }
    void rowSignalsAroundEachChange() {
        QFETCH(QString, operation);
        QFETCH(QStringList, log);
        auto dir = folderWith({"order/a.json", "order/b.json", "order/c.json"});
        ChatStore store(dir->path());
        // This waits for the load before the log is connected, so signals from loading cannot end
        // up among the entries.
        const QList<QUuid> ids = storeIds(store);
        RowLog rows(store);
        if (operation == "new")
            store.newConversation(QStringLiteral("m"));
        else if (operation == "touch last")
            store.touch(ids[2]);
        else if (operation == "touch first")
            store.touch(ids[0]);
        else if (operation == "rename middle")
            store.rename(ids[1], QStringLiteral("Renamed"));
        else if (operation == "mutate last")
            store.mutate(ids[2], [](Conversation &c) { c.model = QStringLiteral("other"); });
        else if (operation == "remove middle")
            store.remove(ids[1]);
        else if (operation == "grow first")
            store.appendToLastMessage(ids[0], u"x", u"");
        else
            QFAIL("unknown operation");
        QCOMPARE(rows.entries, log);
        store.waitForPendingWrites();
    }

    void listModelFollowsEveryChangeWithoutReset() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        for (int i = 0; i < 300; ++i)
            store.newConversation(QString::number(i));
        // Distinct dates in the past, so that a reply now is the newest.
        const QDateTime base = utc("2025-01-01T00:00:00Z");
        // One second less per row keeps the present order correct. A later sort then has nothing
        // to move but the conversation that is touched.
        for (int row = 0; row < 300; ++row)
            store.mutate(store.conversations()[row].id,
                         [&](Conversation &c) { c.updatedAt = base.addSecs(-row); });
        ConversationListModel model(store);
        // Checks the model's signals and indexes as they come, and reports a row change without
        // its matching begin and end as a test failure.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QCOMPARE(modelIds(model), storeIds(store));

        // A reply to the oldest conversation brings it to the top with one move.
        const QUuid oldest = store.conversations().last().id;
        store.touch(oldest);
        // One row is moved rather than the list being reset, so a view can keep its scroll
        // position and selection.
        QCOMPARE(moved.count(), 1);
        QCOMPARE(model.index(0, 0).data(ConversationListModel::IdRole).toUuid(), oldest);
        QCOMPARE(modelIds(model), storeIds(store));

        store.rename(oldest, QStringLiteral("Renamed"));
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Renamed"));
        QCOMPARE(model.index(0, 0).data(ConversationListModel::TitleRole).toString(),
                 QStringLiteral("Renamed"));
        QCOMPARE(changed.last().at(0).toModelIndex().row(), 0);

        store.mutate(store.conversations()[5].id,
                     [](Conversation &c) { c.model = QStringLiteral("llama3.2:3b"); });
        QCOMPARE(changed.last().at(0).toModelIndex().row(), 5);
        QCOMPARE(model.index(5, 0).data(ConversationListModel::ModelRole).toString(),
                 QStringLiteral("llama3.2:3b"));
        QCOMPARE(model.index(0, 0).data(ConversationListModel::UpdatedAtRole).toDateTime(),
                 store.conversations().first().updatedAt);

        store.remove(store.conversations()[7].id);
        store.remove(store.conversations().last().id);
        store.newConversation(QStringLiteral("new"));
        // 300 less two removed plus one new is 299.
        QCOMPARE(model.rowCount(), 299);
        QCOMPARE(modelIds(model), storeIds(store));
        // The touched conversation was on top, and the new one went above it.
        QCOMPARE(model.rowOf(oldest), 1);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(layouts.count(), 0);
        store.waitForPendingWrites();
    }

    void resortAfterChangedDatesStaysConsistent() {
        // mutate never reorders; the next touch restores the order in one go.
        QTemporaryDir dir;
        ChatStore store(dir.path());
        for (int i = 0; i < 60; ++i)
            store.newConversation(QString::number(i));
        ConversationListModel model(store);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QDateTime base = utc("2030-01-01T00:00:00Z");
        // New conversations go on top, so row k holds the one made as number 59 - k. Row 40 gets
        // the latest of the three dates and was number 19, the model expected in row 0 below.
        for (int k : {3, 17, 40})
            store.mutate(store.conversations()[k].id,
                         [&](Conversation &c) { c.updatedAt = base.addSecs(k); });
        store.touch(QUuid::createUuid());
        QCOMPARE(modelIds(model), storeIds(store));
        QCOMPARE(store.conversations()[0].model, QStringLiteral("19")); // k = 40 is newest

        // Out of order everywhere: one reset instead of many moves.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // The dates now rise from row to row, the exact reverse of the order wanted, so nearly all
        // rows are out of place.
        for (int k = 0; k < 60; ++k)
            store.mutate(store.conversations()[k].id,
                         [&](Conversation &c) { c.updatedAt = base.addSecs(k); });
        store.touch(QUuid::createUuid());
        QCOMPARE(resets.count(), 1);
        QCOMPARE(modelIds(model), storeIds(store));
        // The comparison is strict, so equal dates may stand in either order. It fails when a row
        // is newer than the one above it.
        QVERIFY(std::is_sorted(store.conversations().cbegin(), store.conversations().cend(),
                               [](const ConversationSummary &a, const ConversationSummary &b) {
                                   return a.updatedAt > b.updatedAt;
                               }));
        store.waitForPendingWrites();
    }

    void listModelRemovesEveryRowOfACopiedFile() {
        auto dir = folderWith({"valid.json", "null-speed.json"});
        QVERIFY(QFile::copy(dir->filePath("valid.json"), dir->filePath("again.json")));
        ChatStore store(dir->path());
        // Waits for the files, so the model starts with its rows in place and the test covers
        // changes rather than loading.
        store.conversations();
        ConversationListModel model(store);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 2); // the copies are one row
        store.rename(validConversation().id, QStringLiteral("Both"));
        QCOMPARE(model.index(model.rowOf(validConversation().id), 0).data().toString(),
                 QStringLiteral("Both"));
        store.remove(validConversation().id);
        QCOMPARE(modelIds(model), storeIds(store));
        QCOMPARE(model.rowCount(), 1);
        store.waitForPendingWrites();
    }

    void listFillsInWhenTheLoadArrives() {
        auto dir = folderWith({"order/a.json", "order/b.json", "order/c.json"});
        ChatStore store(dir->path());
        ChatSelection shown(store);
        ConversationListModel model(store);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy selection(&shown, &ChatSelection::changed);
        // The model never waits for the files: empty until they are taken in.
        QCOMPARE(model.rowCount(), 0);
        // Keeps running the event loop until the rows are there. Without it the finished load
        // could not be handed to this thread.
        QTRY_COMPARE(model.rowCount(), 3);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("12:00"));
        // The selection goes from none to the first row in one step, and the signal carries the
        // new id.
        QCOMPARE(selection.count(), 1);
        QCOMPARE(selection.first().first().toUuid(), store.conversations().first().id);
        QCOMPARE(shown.id(), store.conversations().first().id);
    }

    void firstUseWaitsAndTellsAReaderThatLooked() {
        auto dir = folderWith({"order/a.json", "order/b.json"});
        ChatStore store(dir->path());
        ConversationListModel model(store);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The model has now been read and found empty. When the rows arrive during the next call,
        // it holds an outdated picture and must be told, hence the reset.
        QCOMPARE(model.rowCount(), 0);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QCOMPARE(store.conversations().size(), 2); // waits for the load
        QCOMPARE(resets.count(), 1);
        QCOMPARE(modelIds(model), storeIds(store));
    }

    void firstUseWaitsSilentlyWhenNobodyLooked() {
        auto dir = folderWith({"order/a.json", "order/b.json"});
        ChatStore store(dir->path());
        RowLog rows(store);
        // Nobody has asked for rows yet, so no reader can have an outdated view, and the load that
        // this call waits for sends no signals.
        QCOMPARE(store.conversations().size(), 2);
        QCOMPARE(rows.entries, QStringList{});
    }

    void loadingNeverWaitsForQtsGlobalPool() {
        // Qt paints with its global pool; a load queued behind it would delay the window.
        QThreadPool *global = QThreadPool::globalInstance();
        QSemaphore release;
        const int threads = global->maxThreadCount();
        // Occupies each thread of the global pool with a task that blocks. Work queued there would
        // not start until the release at the end.
        for (int i = 0; i < threads; ++i)
            global->start([&release] { release.acquire(); });
        auto dir = folderWith({"order/a.json", "order/b.json", "order/c.json"});
        {
            ChatStore store(dir->path());
            ConversationListModel model(store);
            QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 3, 10000);
        }
        release.release(threads);
        // The tasks refer to the local semaphore, so they must be finished before it goes out of
        // scope.
        global->waitForDone();
    }

    // ---- background writes ----

    void theLatestSnapshotWins() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        WriteGate gate(store);
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        // The write of "New chat" is now held, so both renames below come while it is in flight.
        QVERIFY(gate.entered.tryAcquire(1, 10000)); // the first write waits before its rename
        store.rename(id, QStringLiteral("B"));
        store.rename(id, QStringLiteral("C"));
        // Lets just the first write finish. The next one to arrive must already carry "C", because
        // a newer text replaces one that is still waiting.
        gate.proceed.release();
        QVERIFY(gate.entered.tryAcquire(1, 10000));
        // More permits than needed, so that an unexpected extra write would show up in the count
        // instead of blocking the test.
        gate.proceed.release(10);
        store.waitForPendingWrites();
        QCOMPARE(gate.writes.load(), 2); // B was superseded before it was written
        QCOMPARE(ConversationFile::decode(readAll(fileFor(dir.path(), id)))->title,
                 QStringLiteral("C"));
    }

    void anOlderWriteNeverLandsLast() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        // Only the first write is held and later ones would pass freely. If two writes of one file
        // could run side by side, "C" would land first and the held, older text would then replace
        // it.
        WriteGate gate(store, /*onlyFirst=*/true);
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        QVERIFY(gate.entered.tryAcquire(1, 10000));
        store.rename(id, QStringLiteral("B"));
        store.rename(id, QStringLiteral("C"));
        // Room for a second write of the same file to overtake the held one, if one could.
        QTest::qWait(100);
        gate.proceed.release();
        store.waitForPendingWrites();
        QCOMPARE(ConversationFile::decode(readAll(fileFor(dir.path(), id)))->title,
                 QStringLiteral("C"));
    }

    void aRunningWriteDoesNotBringADeletedFileBack() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        store.waitForPendingWrites();
        QVERIFY(QFile::exists(fileFor(dir.path(), id)));

        // The gate is set after the first save, so that a file exists and the held write is the
        // one that would replace it.
        WriteGate gate(store);
        store.rename(id, QStringLiteral("in flight"));
        QVERIFY(gate.entered.tryAcquire(1, 10000));
        // The deletion comes while the new text waits just short of taking the file's name. The
        // write must notice this when it goes on, or the rename would create the file again.
        store.remove(id);
        QVERIFY(!QFile::exists(fileFor(dir.path(), id)));
        gate.proceed.release(10);
        store.waitForPendingWrites();
        QVERIFY(!QFile::exists(fileFor(dir.path(), id)));
        // Hidden files are listed too, and the temporary file of the abandoned write must be gone
        // as well.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void aWaitingWriteIsDroppedByDelete() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        WriteGate gate(store);
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        QVERIFY(gate.entered.tryAcquire(1, 10000));
        store.rename(id, QStringLiteral("waiting"));
        store.remove(id);
        gate.proceed.release(10);
        store.waitForPendingWrites();
        // Just the held write reached the hook. The rename was still waiting when the conversation
        // was deleted, and it was dropped without being started.
        QCOMPARE(gate.writes.load(), 1);
        QVERIFY(!QFile::exists(fileFor(dir.path(), id)));
    }

    void deleteRightAfterSavesNeverLeavesAFile() {
        QTemporaryDir dir;
        ChatStore store(dir.path());
        // A large text makes the writes take longer. No gate is used, so over the 40 rounds the
        // deletion can meet them at whatever stage they have reached.
        const QString big(200000, QChar(u'x'));
        for (int i = 0; i < 40; ++i) {
            const QUuid id = store.newConversation(QStringLiteral("m")).id;
            store.mutate(id, [&](Conversation &c) {
                c.messages.append(ChatMessage::make(ChatMessage::userRole(), big));
            });
            store.commit(id);
            store.rename(id, QString::number(i));
            store.remove(id);
        }
        store.waitForPendingWrites();
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void writesOfDifferentConversationsAllLand() {
        QTemporaryDir dir;
        QList<Conversation> expected;
        {
            ChatStore store(dir.path());
            for (int i = 0; i < 50; ++i) {
                const QUuid id = store.newConversation(QString::number(i)).id;
                store.mutate(id, [&](Conversation &c) {
                    // The lengths run from 0 to 49000 characters, so the writes take different
                    // times and can finish in another order than they were started.
                    c.messages.append(
                        ChatMessage::make(ChatMessage::userRole(), QString(i * 1000, u'y')));
                });
                store.touch(id);
            }
            for (const ConversationSummary &s : store.conversations())
                expected.append(*store.conversation(s.id));
        } // the destructor waits for the writes
        ChatStore again(dir.path());
        QCOMPARE(again.conversations().size(), 50);
        // Ids and texts are compared instead of whole conversations, because the dates in memory
        // have fractions that the files do not keep.
        for (const Conversation &c : expected) {
            const auto loaded = again.conversation(c.id);
            QVERIFY(loaded);
            QCOMPARE(loaded->messages.size(), 1);
            QCOMPARE(loaded->messages.first().content, c.messages.first().content);
            QCOMPARE(loaded->messages.first().id, c.messages.first().id);
        }
    }

    void failedWriteIsRetriedByTheNextSave() {
        if (::geteuid() == 0)
            QSKIP("folder permissions do not stop the superuser");
        QTemporaryDir dir;
        ChatStore store(dir.path());
        const QUuid id = store.newConversation(QStringLiteral("m")).id;
        store.waitForPendingWrites();
        const QFileDevice::Permissions perms = QFile::permissions(dir.path());
        // Without write permission on the folder no temporary file can be created in it, so the
        // save fails before it touches the old file.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        store.rename(id, QStringLiteral("Lost"));
        store.waitForPendingWrites();
        QCOMPARE(store.conversation(id)->title, QStringLiteral("Lost"));
        // The permission is given back before the folder is used again. The temporary directory
        // also needs it to delete its content at the end.
        QVERIFY(QFile::setPermissions(dir.path(), perms));
        QCOMPARE(ConversationFile::decode(readAll(fileFor(dir.path(), id)))->title,
                 QStringLiteral("New chat"));
        // "Lost" was superseded in memory, so the next successful save writes "Kept" and nothing
        // of the failed attempt is needed.
        store.rename(id, QStringLiteral("Kept"));
        store.waitForPendingWrites();
        QCOMPARE(ConversationFile::decode(readAll(fileFor(dir.path(), id)))->title,
                 QStringLiteral("Kept"));
    }

    void killedWhileSavingEveryFileStillLoads() {
        QTemporaryDir dir;
        // A fixed seed gives the same sequence of pauses in each run, though the point at which
        // the process is hit still varies with the machine.
        QRandomGenerator rng(20250301);
        for (int round = 0; round < 30; ++round) {
            QProcess saver;
            // The saving is done by a separate program, since the test could not kill its own
            // process and go on to look at the files.
            saver.setProgram(QStringLiteral(CHATSAVER_PATH));
            saver.setArguments({dir.path(), QString::number(round + 1)});
            saver.start();
            QVERIFY2(saver.waitForStarted(10000), qPrintable(saver.errorString()));
            QVERIFY(saver.waitForReadyRead(20000));
            // The pause is counted from this line on, so that the time the program takes to start
            // is not part of it.
            QCOMPARE(saver.readLine().trimmed(), QByteArray("ready"));
            // The upper bound is excluded, so the pause is 5 to 149 ms and the kill falls at
            // different points of the saving.
            QTest::qWait(int(rng.bounded(5, 150)));
            saver.kill(); // SIGKILL
            QVERIFY(saver.waitForFinished(10000));

            int files = 0;
            for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
                // A kill may leave a temporary file such as "<id>.json.Ab12Cd". It does not end in
                // ".json" and may be incomplete. The files under a final name may not.
                if (!name.endsWith(QLatin1String(".json")))
                    continue;
                ++files;
                const auto c = ConversationFile::decode(readAll(dir.filePath(name)));
                QVERIFY2(c, qPrintable(
                                QStringLiteral("round %1: %2 does not load").arg(round).arg(name)));
                QCOMPARE(ConversationFile::fileName(c->id), name);
            }
            // The folder is used again in the next round. Opening a store here checks that all
            // files load, and it also clears the temporary files that the kill left behind.
            ChatStore check(dir.path());
            QCOMPARE(check.conversations().size(), files);
        }
    }

    // ---- search ----

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("blank matches all") << " \t " << QStringList{"Trip", "Cooking", "Code"};
        QTest::newRow("title, any case") << "tRiP" << QStringList{"Trip"};
        QTest::newRow("earlier user message") << "paris" << QStringList{"Trip"};
        QTest::newRow("reply text") << "simmer" << QStringList{"Cooking"};
        // The word stands in the reasoning of the reply in "Trip" and nowhere else, so a match
        // would mean that reasoning is searched.
        QTest::newRow("reasoning is not searched") << "secretplan" << QStringList{};
        QTest::newRow("surrounding spaces and tabs ignored")
            << "\t  SIMMER " << QStringList{"Cooking"};
        // Found as "a f" in "write a function". If inner spaces were ignored, the search would be
        // for "af", which none of the texts contain.
        QTest::newRow("inner spaces count") << "A F" << QStringList{"Code"};
        // Both titles begin with the letter, and the results come in the order of the list. "Trip"
        // has a "c" only in its reasoning.
        QTest::newRow("several match, store order") << "C" << QStringList{"Cooking", "Code"};
        // The capital È must match è, so folding the case of ASCII letters alone would not be
        // enough.
        QTest::newRow("non-ASCII query") << "CRÈME" << QStringList{"Cooking"};
        QTest::newRow("no match") << "zebra" << QStringList{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        QTemporaryDir dir;
        QList<Conversation> list = {
            conversationWith("Trip", {"Plans for a week in Paris", "Here is a plan"},
                             {"", "secretplan"}),
            conversationWith("Cooking", {"crème brûlée?", "Let it SIMMER"}),
            conversationWith("Code", {"write a function", "def f(): pass"}),
        };
        for (int i = 0; i < list.size(); ++i) {
            // Each conversation is a second older than the one before it, so the store lists them
            // in the order written here and the expected titles can rely on it.
            list[i].updatedAt = utc("2025-01-01T00:00:00Z").addSecs(-i);
            writeConversation(dir.path(), list[i]);
        }
        ChatStore store(dir.path());
        QStringList found;
        for (const QUuid &id : store.search(query))
            found << store.conversation(id)->title;
        QCOMPARE(found, titles);
    }

    void textSearchAgreesWithLoweredCopies() {
        QRandomGenerator rng(7);
        // A small alphabet in both cases makes matches and near misses frequent. With random
        // Unicode text almost all rounds would end in no match.
        const QString alphabet = QStringLiteral("aAbBcC xyzXYZ.-_1");
        for (int round = 0; round < 20000; ++round) {
            QString hay, needle;
            const int hl = int(rng.bounded(0, 40));
            // The needle has 1 to 4 characters and the hay 0 to 39, so some needles are longer
            // than the text they are looked for in.
            const int nl = int(rng.bounded(1, 5));
            for (int i = 0; i < hl; ++i)
                hay += alphabet[rng.bounded(int(alphabet.size()))];
            for (int i = 0; i < nl; ++i)
                needle += alphabet[rng.bounded(int(alphabet.size()))];
            // Lowering both texts is the simple way to get the answer and serves as the reference
            // for contains(), which must agree in all 20000 rounds.
            QCOMPARE(TextSearch::contains(hay, needle), hay.toLower().contains(needle.toLower()));
        }
    }

    void textSearchFindsAtEveryPosition() {
        for (int length = 1; length <= 40; ++length) {
            // Places a three-letter word at each position in texts of up to 40 characters, the
            // very start and end included. Code that compares several characters at a time would
            // fail at such edges first.
            for (int at = 0; at + 3 <= length; ++at) {
                QString hay(length, u'.');
                hay.replace(at, 3, QStringLiteral("aBc"));
                QVERIFY(TextSearch::contains(hay, u"AbC"));
                QVERIFY(!TextSearch::contains(hay, u"AbD"));
                // Cuts the text after "aB", one character short of the word. A search that read
                // past the end of the view would find the "c" that still lies there in nothing but
                // the longer text.
                QVERIFY(!TextSearch::contains(hay.left(at + 2), u"abc"));
            }
        }
        // An empty needle is found in any text, in line with a blank query matching all
        // conversations.
        QVERIFY(TextSearch::contains(u"anything", u""));
        QVERIFY(!TextSearch::contains(u"", u"a"));
        // The ß is the same character on both sides and must match itself while the letters around
        // it differ in case.
        QVERIFY(TextSearch::contains(u"Straße", u"STRAßE"));
        QVERIFY(!TextSearch::contains(u"ab", u"abc"));
    }
};

VANTREL_TEST_MAIN(TestChatStore)
#include "tst_chatstore.moc"
