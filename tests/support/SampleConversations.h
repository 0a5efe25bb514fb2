#pragma once
// Conversations built in a line for the store and search suites.
#include "conversations/Conversation.h"

#include <QStringList>

namespace Samples {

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
