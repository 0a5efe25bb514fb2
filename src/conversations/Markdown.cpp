#include "conversations/Markdown.h"

#include <QSaveFile>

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
    }
    return out;
}

QString suggestedFileName(const QString &title) {
    QString name = title;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name + QStringLiteral(".md");
}

namespace {
SimpleError failure(const QSaveFile &file) {
    QString reason = file.errorString();
    if (reason.isEmpty())
        reason = QStringLiteral("Unknown error");
    return SimpleError{reason};
}
} // namespace

Result<void> writeFile(const QString &path, const QString &text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(Error{failure(file)});
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const SimpleError e = failure(file);
        file.cancelWriting();
        file.commit();
        return std::unexpected(Error{e});
    }
    if (!file.commit())
        return std::unexpected(Error{failure(file)});
    return {};
}

} // namespace Markdown
