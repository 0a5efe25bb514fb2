#include "conversations/Markdown.h"

#include "core/AtomicWrite.h"

#include <QStringList>

namespace Markdown {

QString markdown(const Conversation &c) {
    QString out;
    out += QLatin1String("# ");
    out += c.title;
    out += QLatin1String("\n\n_Model: ");
    out += c.model;
    out += QLatin1String("_\n\n");
    for (const ChatMessage &m : c.messages) {
        const bool user = m.isUser();
        out += user ? QLatin1String("## You\n\n") : QLatin1String("## Assistant\n\n");
        const ChatMessage::Parsed p = m.parsed();
        if (!p.thinking.isEmpty()) {
            out += QLatin1String("<details><summary>Thinking</summary>\n\n");
            out += p.thinking;
            out += QLatin1String("\n\n</details>\n\n");
        }
        out += user ? m.content : p.answer;
        out += QLatin1String("\n\n");
        if (!m.attachments.isEmpty()) {
            QStringList names;
            for (const ChatAttachment &a : m.attachments)
                names << a.name;
            out += QLatin1String("Attached: ");
            out += names.join(QLatin1String(", "));
            out += QLatin1String("\n\n");
        }
    }
    return out;
}

QString suggestedFileName(const QString &title) {
    QString name = title;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name + QStringLiteral(".md");
}

Result<void> writeFile(const QString &path, const QString &text) {
    // Like an editor's save: a link keeps pointing at the file it named.
    AtomicWrite::Options options;
    options.throughLinks = true;
    if (const AtomicWrite::Outcome written = AtomicWrite::write(path, text.toUtf8(), options);
        !written)
        return std::unexpected(Error{SimpleError{written.error().reason()}});
    return {};
}

} // namespace Markdown
