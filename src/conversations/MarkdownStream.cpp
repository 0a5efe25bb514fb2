#include "conversations/MarkdownStream.h"

#include "conversations/TextSearch.h"

namespace {

bool isFence(QStringView line) {
    return TextSearch::trimSpacesAndTabs(line).startsWith(QLatin1String("```"));
}

QString fenceLanguage(QStringView line) {
    return TextSearch::trimSpacesAndTabs(TextSearch::trimSpacesAndTabs(line).mid(3)).toString();
}

} // namespace

void MarkdownStream::reset() {
    closed_.clear();
    lineStart_ = 0;
    bufferStart_ = -1;
    insideCode_ = false;
    language_.clear();
}

bool MarkdownStream::setText(const QString &text) {
    const bool continues =
        text.size() >= text_.size() && QStringView(text).first(text_.size()) == text_;
    if (continues) {
        // Grown in place: sharing the caller's text would make its next growth copy it.
        text_ += QStringView(text).sliced(text_.size());
    } else {
        text_ = text;
        reset();
    }
    scanCompleteLines();
    return continues;
}

void MarkdownStream::scanCompleteLines() {
    const QStringView all(text_);
    for (;;) {
        const qsizetype nl = all.indexOf(u'\n', lineStart_);
        if (nl < 0)
            return;
        const QStringView line = all.mid(lineStart_, nl - lineStart_);
        if (isFence(line)) {
            // The buffer's lines end just before this line's start (minus its line feed).
            const qsizetype bufferEnd = lineStart_ - 1;
            if (!insideCode_) {
                if (bufferStart_ >= 0)
                    closed_.append({MDBlock::Kind::text, {}, bufferStart_, bufferEnd});
                language_ = fenceLanguage(line);
                insideCode_ = true;
            } else {
                if (bufferStart_ >= 0)
                    closed_.append({MDBlock::Kind::code, language_, bufferStart_, bufferEnd});
                else
                    closed_.append({MDBlock::Kind::code, language_, lineStart_, lineStart_});
                insideCode_ = false;
            }
            bufferStart_ = -1;
        } else if (bufferStart_ < 0) {
            bufferStart_ = lineStart_;
        }
        lineStart_ = nl + 1;
    }
}

QList<MDSpan> MarkdownStream::open() const {
    QList<MDSpan> out;
    const qsizetype size = text_.size();
    const QStringView last = QStringView(text_).mid(lineStart_);
    if (isFence(last)) {
        const qsizetype bufferEnd = lineStart_ - 1;
        if (!insideCode_) {
            if (bufferStart_ >= 0)
                out.append({MDBlock::Kind::text, {}, bufferStart_, bufferEnd});
            out.append({MDBlock::Kind::code, fenceLanguage(last), size, size});
        } else if (bufferStart_ >= 0) {
            out.append({MDBlock::Kind::code, language_, bufferStart_, bufferEnd});
        } else {
            out.append({MDBlock::Kind::code, language_, lineStart_, lineStart_});
        }
        return out;
    }
    const qsizetype start = bufferStart_ >= 0 ? bufferStart_ : lineStart_;
    out.append({insideCode_ ? MDBlock::Kind::code : MDBlock::Kind::text,
                insideCode_ ? language_ : QString(), start, size});
    return out;
}

QList<MDSpan> MarkdownStream::spans() const {
    return closed_ + open();
}

MDBlock MarkdownStream::block(const MDSpan &span) const {
    if (span.isCode())
        return MDBlock::makeCode(span.language, content(span).toString());
    return MDBlock::makeText(content(span).toString());
}

QList<MDBlock> MarkdownStream::blocks() const {
    QList<MDBlock> out;
    for (const MDSpan &s : spans())
        out.append(block(s));
    return out;
}
