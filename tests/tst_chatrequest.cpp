// The request for a reply, built without a socket.
#include "SampleConversations.h"
#include "TestEnv.h"

#include "conversations/ChatGeneration.h"

#include <QJsonDocument>
#include <QJsonObject>

using Samples::message;

// Checks how ChatGeneration::request turns a conversation, the model settings and the model's
// capabilities into a ChatRequest. The returned value is compared directly, so no engine has to
// run. Three data-driven tests cover the messages, the options with the keep-alive, and the think
// flag; Qt Test pairs a slot with its _data function by name and runs it once per row.
class TestChatRequest : public QObject {
    Q_OBJECT

    static QStringList flatten(const ChatRequest &r) {
        // Role and content go into one string so that a single QCOMPARE checks order, roles and
        // text together: "Be brief." and "hi" become "system: Be brief." and "user: hi".
        QStringList out;
        for (const ChatRequestMessage &m : r.messages)
            out << m.role + ": " + m.content;
        return out;
    }

private slots:
    void messages_data() {
        QTest::addColumn<QString>("systemPrompt");
        QTest::addColumn<QList<ChatMessage>>("history");
        QTest::addColumn<QStringList>("sent");
        const QString u = ChatMessage::userRole(), a = ChatMessage::assistantRole();
        QTest::newRow("one question")
            << QString() << QList{message(u, "hi")} << QStringList{"user: hi"};
        QTest::newRow("system prompt first") << "Be brief." << QList{message(u, "hi")}
                                             << QStringList{"system: Be brief.", "user: hi"};
        // The prompt is not empty, just whitespace, so a plain isEmpty() test in request would let
        // it through and add a system message.
        QTest::newRow("blank system prompt left out")
            << " \n\t" << QList{message(u, "hi")} << QStringList{"user: hi"};
        QTest::newRow("reasoning never sent back")
            << QString()
            << QList{message(u, "q"), message(a, "answer", "pondering"), message(u, "again")}
            << QStringList{"user: q", "assistant: answer", "user: again"};
        QTest::newRow("inline think block stripped")
            << QString() << QList{message(u, "q"), message(a, "<think>hmm</think>yes")}
            << QStringList{"user: q", "assistant: yes"};
        // The reply has reasoning but no content. It is dropped whole, which leaves two user
        // messages in a row.
        QTest::newRow("empty reply left out")
            << QString()
            << QList{message(u, "q"), message(a, "", "only thoughts"), message(u, "q2")}
            << QStringList{"user: q", "user: q2"};
    }
    void messages() {
        QFETCH(QString, systemPrompt);
        QFETCH(QList<ChatMessage>, history);
        QFETCH(QStringList, sent);
        Conversation c = Conversation::make("qwen3:4b");
        c.messages = history;
        ModelSettings s;
        s.systemPrompt = systemPrompt;
        const ChatRequest r = ChatGeneration::request(c, s, {});
        QCOMPARE(r.model, QStringLiteral("qwen3:4b"));
        QCOMPARE(flatten(r), sent);
    }

    void optionsAndKeepAlive_data() {
        QTest::addColumn<qint64>("keepAlive");
        QTest::addColumn<QJsonValue>("wire");
        QTest::newRow("minutes") << qint64(5) << QJsonValue("5m");
        // Zero and minus one go as numbers while five minutes goes as the string "5m". QJsonValue
        // compares the type too, so "0" would fail here.
        QTest::newRow("unload at once") << qint64(0) << QJsonValue(0);
        QTest::newRow("keep until the server stops") << qint64(-1) << QJsonValue(-1);
    }
    void optionsAndKeepAlive() {
        QFETCH(qint64, keepAlive);
        QFETCH(QJsonValue, wire);
        ModelSettings s;
        s.temperature = 0.3;
        s.topP = 0.5;
        s.numCtx = 8192;
        s.keepAliveMinutes = keepAlive;
        const ChatRequest r = ChatGeneration::request(Conversation::make("m"), s, {});
        // The whole object is compared, so an extra option fails the test as much as a missing
        // one.
        QCOMPARE(r.options, (QJsonObject{{"temperature", 0.3}, {"top_p", 0.5}, {"num_ctx", 8192}}));
        QCOMPARE(r.keepAlive, wire);
    }

    void think_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("wanted");
        // An empty optional is not the same as one holding false: the first two rows expect no
        // value although thinking is wanted, the last expects an explicit false.
        QTest::addColumn<std::optional<bool>>("sent");
        QTest::newRow("no capabilities known") << QStringList{} << true << std::optional<bool>();
        QTest::newRow("model cannot think")
            << QStringList{"completion"} << true << std::optional<bool>();
        QTest::newRow("thinking model, on")
            << QStringList{"completion", "thinking"} << true << std::optional<bool>(true);
        QTest::newRow("thinking model, off")
            << QStringList{"thinking"} << false << std::optional<bool>(false);
    }
    void think() {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, wanted);
        QFETCH(std::optional<bool>, sent);
        Conversation c = Conversation::make("m");
        c.think = wanted;
        QCOMPARE(ChatGeneration::request(c, {}, capabilities).think, sent);
    }
};

VANTREL_TEST_MAIN(TestChatRequest)
#include "tst_chatrequest.moc"
