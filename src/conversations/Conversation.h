#pragma once
// The records of a chat: plain values, freely copied. Text members are implicitly shared
// QStrings, so copies are cheap and nothing is duplicated until one side changes.
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

// A file sent with a message. The stored copy lives in the conversation's own folder
// (AttachmentFolder); `file` is only ever a plain name inside it.
struct ChatAttachment {
    QString name; // the file's name as the user had it, shown
    QString file; // the stored copy's file name inside the conversation's folder
    QString kind; // "image" or "document"
    QString type; // mime type
    qint64 size = 0;

    bool operator==(const ChatAttachment &) const = default;

    static QString imageKind() { return QStringLiteral("image"); }
    static QString documentKind() { return QStringLiteral("document"); }
};

struct ChatMessage {
    QUuid id;
    QString role;     // "user" or "assistant"
    QString content;  // for a reply: the answer as streamed, maybe with <think>…</think> inside
    QString thinking; // reasoning delivered apart from the content; empty for user messages
    std::optional<double> tokensPerSecond;
    QDateTime createdAt;  // kept in UTC
    bool stopped = false; // a reply the user stopped before its end
    QList<ChatAttachment> attachments;

    bool operator==(const ChatMessage &) const = default;

    // A fresh message: random id, empty thinking, no speed, created now.
    static ChatMessage make(const QString &role, const QString &content);

    // The roles as shared strings (copies cost no allocation).
    static const QString &userRole();
    static const QString &assistantRole();

    bool isUser() const { return role == userRole(); }
    bool isAssistant() const { return role == assistantRole(); }

    // The message split into the model's reasoning and its answer.
    struct Parsed {
        QString thinking;
        QString answer;
        bool operator==(const Parsed &) const = default;
    };
    Parsed parsed() const;

    // The split rule itself, for callers that hold the two texts separately.
    static Parsed parse(const QString &thinking, QStringView content);
    // The answer of a content without tags, grown in place from the answer of the shorter
    // content it continues: no copy of the whole per streamed frame. False (and `answer`
    // untouched) when the content holds a tag or no longer starts with the answer.
    static bool growAnswer(QString &answer, QStringView content);
};

struct Conversation {
    QUuid id;
    QString title;
    QString model;
    bool think = true;
    QDateTime createdAt; // kept in UTC
    QDateTime updatedAt; // kept in UTC; the list is ordered by it, newest first
    QList<ChatMessage> messages;

    bool operator==(const Conversation &) const = default;

    // A fresh conversation: random id, "New chat", thinking on, created and updated now.
    static Conversation make(const QString &model);

    static QString defaultTitle() { return QStringLiteral("New chat"); }
};

// What the chat list keeps of every conversation: no message text. The store reads the
// messages when a conversation is opened.
struct ConversationSummary {
    QUuid id;
    QString title;
    QString model;
    bool think = true;
    QDateTime createdAt; // kept in UTC
    QDateTime updatedAt; // kept in UTC; the list is ordered by it, newest first
    qsizetype messageCount = 0;
    QString file;         // the file it was read from when not "<UUID>.json", else empty
    quint64 revision = 0; // moved on by every change in memory (the search's folded copies)

    bool operator==(const ConversationSummary &) const = default;

    static ConversationSummary of(const Conversation &c);
    // The fields of `c` taken in; the file and revision are kept.
    void update(const Conversation &c);
};

Q_DECLARE_METATYPE(ChatAttachment)
Q_DECLARE_METATYPE(ChatMessage)
Q_DECLARE_METATYPE(Conversation)
