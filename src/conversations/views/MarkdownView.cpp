#include "conversations/views/MarkdownView.h"

#include "conversations/views/CodeBlockView.h"
#include "conversations/views/TextBlockView.h"

#include <QVBoxLayout>

MarkdownView::MarkdownView(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("markdownView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_StaticContents);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
}

void MarkdownView::setText(const QString &text) {
    if (!stream_.setText(text))
        settled_ = 0;
    const QList<MDSpan> spans = stream_.spans();
    for (qsizetype i = settled_; i < spans.size(); ++i) {
        const MDSpan &span = spans.at(i);
        QWidget *view = views_.value(i);
        const bool fits = view && i < shown_.size() && shown_.at(i).kind == span.kind;
        if (!fits) {
            if (view) {
                column_->removeWidget(view);
                delete view;
            }
            if (span.isCode())
                view = new CodeBlockView(this);
            else
                view = new TextBlockView(this);
            if (i < views_.size()) {
                views_[i] = view;
                shown_[i] = span;
            } else {
                views_.append(view);
                shown_.append(span);
            }
            column_->insertWidget(int(i), view);
        }
        if (auto *code = qobject_cast<CodeBlockView *>(view)) {
            code->setLanguage(span.language);
            code->setCode(stream_.content(span));
        } else {
            static_cast<TextBlockView *>(view)->setText(stream_.content(span));
        }
        shown_[i] = span;
    }
    while (views_.size() > spans.size()) {
        QWidget *view = views_.takeLast();
        shown_.removeLast();
        column_->removeWidget(view);
        delete view;
    }
    settled_ = stream_.closed().size();
}
