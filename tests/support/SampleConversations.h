#pragma once
// Messages and conversations built in a line for the suites.
#include "conversations/Conversation.h"

#include <QStringList>

namespace Samples {

// A message with this role and content and, when given, its reasoning.
inline ChatMessage message(const QString &role, const QString &content,
                           const QString &thinking = {}) {
    ChatMessage m = ChatMessage::make(role, content);
    m.thinking = thinking;
    return m;
}
inline ChatMessage user(const QString &text) {
    return message(ChatMessage::userRole(), text);
}
inline ChatMessage answer(const QString &text, const QString &thinking = {}) {
    return message(ChatMessage::assistantRole(), text, thinking);
}

// A conversation with this title, model and these messages.
inline Conversation conversation(const QString &title, const QString &model,
                                 const QList<ChatMessage> &messages) {
    Conversation c = Conversation::make(model);
    c.title = title;
    c.messages = messages;
    return c;
}

// A conversation titled `title` whose messages alternate user, assistant, ... with these
// contents, and with the given reasoning on the first messages.
inline Conversation conversationWith(const QString &title, const QStringList &contents,
                                     const QStringList &thinking = {}) {
    Conversation c = Conversation::make(QStringLiteral("qwen3:4b"));
    c.title = title;
    for (qsizetype i = 0; i < contents.size(); ++i) {
        ChatMessage m = ChatMessage::make(
            i % 2 ? ChatMessage::assistantRole() : ChatMessage::userRole(), contents[i]);
        if (i < thinking.size())
            m.thinking = thinking[i];
        c.messages.append(m);
    }
    return c;
}

} // namespace Samples
