/*
 * Turns keys, drops and pastes into either text edits or signals, and fits the field's height to
 * its wrapped lines. fitHeight runs after each text change and after each resize, because a new
 * width wraps the text differently. Its setFixedHeight can cause another resize event, and this
 * ends once the computed height stays the same.
 */
#include "conversations/views/MessageField.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QUrl>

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
    // Both the main Return key and the keypad's Enter count. Only Shift is tested, so Ctrl+Return
    // submits too.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        emit submitted();
        return;
    }
    if (enter) {
        // Handled here because the base class would put a line separator inside the paragraph,
        // while a newline starts a new text block.
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

QStringList MessageField::localFiles(const QMimeData *source) {
    QStringList paths;
    if (!source || !source->hasUrls())
        return paths;
    // Links that are not local files are skipped: two web links and one file give a list of one
    // path.
    for (const QUrl &url : source->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

bool MessageField::canInsertFromMimeData(const QMimeData *source) const {
    return !localFiles(source).isEmpty() || source->hasImage() ||
           QPlainTextEdit::canInsertFromMimeData(source);
}

void MessageField::insertFromMimeData(const QMimeData *source) {
    // Files are tested before the image, so data that carries both is offered by path. One local
    // file is enough to keep the rest of the data out of the text.
    if (const QStringList files = localFiles(source); !files.isEmpty()) {
        emit filesOffered(files);
        return;
    }
    if (source->hasImage()) {
        emit imageOffered(qvariant_cast<QImage>(source->imageData()));
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void MessageField::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void MessageField::fitHeight() {
    int lines = 0;
    // A block not laid out yet can report no lines, so it counts as one. Blocks of 3 and 7 lines
    // sum to 10, which the clamp cuts to 8.
    for (QTextBlock b = document()->begin(); b.isValid() && lines < maxLines; b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, maxLines);
    const int frame = 2 * frameWidth();
    const int margins = int(2 * document()->documentMargin());
    setFixedHeight(lines * fontMetrics().lineSpacing() + margins + frame + 2);
}
