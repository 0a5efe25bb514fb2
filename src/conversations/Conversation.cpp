#include "conversations/Conversation.h"

namespace {

const QString openTag = QStringLiteral("<think>");
const QString closeTag = QStringLiteral("</think>");

// Appends one trimmed piece of reasoning; blank pieces add nothing.
void addPiece(QString &thinking, QStringView piece) {
    const QStringView trimmed = piece.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!thinking.isEmpty())
        thinking += QStringLiteral("\n\n");
    thinking += trimmed;
}

// Whether the text holds either tag. Both begin with '<', and a scan for one character
// is many times quicker than two searches for the tags over a long reply (it runs for
// every frame of a streaming one).
bool holdsTag(QStringView content) {
    for (qsizetype at = content.indexOf(u'<'); at >= 0; at = content.indexOf(u'<', at + 1)) {
        const QStringView rest = content.sliced(at);
        if (rest.startsWith(openTag) || rest.startsWith(closeTag))
            return true;
    }
    return false;
}

} // namespace

const QString &ChatMessage::userRole() {
    static const QString role = QStringLiteral("user");
    return role;
}

const QString &ChatMessage::assistantRole() {
    static const QString role = QStringLiteral("assistant");
    return role;
}

ChatMessage ChatMessage::make(const QString &role, const QString &content) {
    ChatMessage m;
    m.id = QUuid::createUuid();
    if (role == userRole())
        m.role = userRole();
    else if (role == assistantRole())
        m.role = assistantRole();
    else
        m.role = role;
    m.content = content;
    m.createdAt = QDateTime::currentDateTimeUtc();
    return m;
}

ChatMessage::Parsed ChatMessage::parsed() const {
    return parse(thinking, content);
}

ChatMessage::Parsed ChatMessage::parse(const QString &thinkingField, QStringView content) {
    Parsed result;
    result.thinking = thinkingField;

    // Most messages hold no tags at all: the answer is the trimmed content.
    if (!holdsTag(content)) {
        result.answer = content.trimmed().toString();
        return result;
    }

    QString rest = content.toString();
    for (;;) {
        const qsizetype open = rest.indexOf(openTag);
        if (open < 0)
            break;
        const qsizetype afterStart = open + openTag.size();
        const qsizetype close = rest.indexOf(closeTag, afterStart);
        if (close < 0) {
            // An unclosed tag swallows everything after it.
            addPiece(result.thinking, QStringView(rest).mid(afterStart));
            rest.truncate(open);
            break;
        }
        addPiece(result.thinking, QStringView(rest).mid(afterStart, close - afterStart));
        rest.remove(open, close + closeTag.size() - open);
    }

    // A closing tag without an opening one: the reasoning began before the visible text.
    const qsizetype close = rest.indexOf(closeTag);
    if (close >= 0) {
        addPiece(result.thinking, QStringView(rest).left(close));
        rest.remove(0, close + closeTag.size());
    }

    result.answer = QStringView(rest).trimmed().toString();
    return result;
}

bool ChatMessage::growAnswer(QString &answer, QStringView content) {
    if (answer.isEmpty() || holdsTag(content))
        return false;
    const QStringView trimmed = content.trimmed();
    if (!trimmed.startsWith(answer))
        return false;
    answer += trimmed.sliced(answer.size());
    return true;
}

Conversation Conversation::make(const QString &model) {
    Conversation c;
    c.id = QUuid::createUuid();
    c.title = defaultTitle();
    c.model = model;
    c.think = true;
    c.createdAt = QDateTime::currentDateTimeUtc();
    c.updatedAt = c.createdAt;
    return c;
}

ConversationSummary ConversationSummary::of(const Conversation &c) {
    ConversationSummary s;
    s.id = c.id;
    s.update(c);
    return s;
}

void ConversationSummary::update(const Conversation &c) {
    title = c.title;
    model = c.model;
    think = c.think;
    createdAt = c.createdAt;
    updatedAt = c.updatedAt;
    messageCount = c.messages.size();
}
