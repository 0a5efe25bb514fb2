#include "conversations/views/MessageField.h"

#include <QKeyEvent>
#include <QTextBlock>

#include <algorithm>

MessageField::MessageField(QWidget *parent)
    : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("messageField"));
    setAccessibleName(tr("Message"));
    setPlaceholderText(tr("Message"));
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &MessageField::fitHeight);
    fitHeight();
}

void MessageField::keyPressEvent(QKeyEvent *event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        emit submitted();
        return;
    }
    if (enter) {
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MessageField::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void MessageField::fitHeight() {
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid() && lines < maxLines; b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, maxLines);
    const int frame = 2 * frameWidth();
    const int margins = int(2 * document()->documentMargin());
    setFixedHeight(lines * fontMetrics().lineSpacing() + margins + frame + 2);
}
