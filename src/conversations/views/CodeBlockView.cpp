/*
 * Shows one fenced block as a tinted header above a read-only editor made tall enough for its
 * lines. Callers pass the whole code each time; it is compared with what the document holds, and
 * only the differing tail is edited. The code is kept twice: as given, for the clipboard, and
 * cleaned, so that its indexes serve as document positions. Height changes are announced through
 * updateGeometry(), because MarkdownView places its blocks by heightForWidth().
 */
#include "conversations/views/CodeBlockView.h"

#include "conversations/views/MessageView.h"
#include "core/views/Style.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kPadding = 10;
constexpr int kRadius = 8;

// Takes the palette's placeholder colour and replaces its alpha, so the tints follow the theme.
QColor secondaryAt(const QPalette &pal, double opacity) {
    QColor c = pal.color(QPalette::PlaceholderText);
    c.setAlphaF(opacity);
    return c;
}

// Also turns paragraph and line separators into spaces, one for one. Left in, a paragraph
// separator would start a new block and a line separator a new line inside one, which the block
// count in codeHeight() would miss.
QString withoutCarriageReturns(QStringView s) {
    QString out = s.toString();
    out.remove(u'\r');
    out.replace(QChar::ParagraphSeparator, u' ');
    out.replace(QChar::LineSeparator, u' ');
    return out;
}

} // namespace

CodeBlockView::CodeBlockView(QWidget *parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("codeBlock"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("codeHeader"));
    auto *row = new QHBoxLayout(header_);
    row->setContentsMargins(kPadding, 5, kPadding, 5);
    languageLabel_ = new QLabel(QStringLiteral("code"), header_);
    languageLabel_->setObjectName(QStringLiteral("codeLanguage"));
    languageLabel_->setFont(Style::caption());
    languageLabel_->setTextFormat(Qt::PlainText);
    Style::secondary(languageLabel_);
    row->addWidget(languageLabel_);
    row->addStretch(1);
    copyButton_ = new QToolButton(header_);
    copyButton_->setObjectName(QStringLiteral("copyCodeButton"));
    copyButton_->setText(tr("Copy"));
    copyButton_->setAccessibleName(tr("Copy"));
    copyButton_->setAutoRaise(true);
    copyButton_->setFont(Style::caption());
    copyButton_->setCursor(Qt::PointingHandCursor);
    connect(copyButton_, &QToolButton::clicked, this, &CodeBlockView::copyCode);
    row->addWidget(copyButton_);
    column->addWidget(header_);

    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("codeText"));
    view_->setAccessibleName(tr("Code"));
    view_->setReadOnly(true);
    view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setFocusPolicy(Qt::ClickFocus);
    view_->setFont(Style::monoBody());
    view_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    view_->viewport()->setAutoFillBackground(false);
    view_->document()->setDocumentMargin(kPadding);
    // Without this, each piece of code appended while it grows would be kept as an undo step
    // nobody can use.
    view_->document()->setUndoRedoEnabled(false);
    view_->horizontalScrollBar()->installEventFilter(this);
    // Needed here because setCode() returns early for empty code, so an empty block would
    // otherwise keep the editor's default height.
    view_->setFixedHeight(codeHeight());
    column->addWidget(view_);
}

QString CodeBlockView::headerText() const {
    return languageLabel_->text();
}

// An empty language shows as "code" in the header, while language() still returns the empty
// string.
void CodeBlockView::setLanguage(const QString &language) {
    language_ = language;
    languageLabel_->setText(language.isEmpty() ? QStringLiteral("code") : language);
}

void CodeBlockView::setCode(QStringView code) {
    if (code == code_)
        return;
    code_ = code.toString();
    const QString next = code_.contains(u'\r') || code_.contains(QChar::ParagraphSeparator) ||
                                 code_.contains(QChar::LineSeparator)
                             ? withoutCarriageReturns(code_)
                             : code_;
    const qsizetype n = std::min(shown_.size(), next.size());
    // Length of the common start. From "ab\ncd" to "ab\ncde" it is 5, all that is shown, so "e" is
    // appended; to "ab\nxy" it is 3, so "cd" is removed and "xy" inserted.
    const qsizetype same =
        std::mismatch(shown_.cbegin(), shown_.cbegin() + n, next.cbegin()).first - shown_.cbegin();
    // A cursor of its own leaves the view's cursor alone, so a selection lying before the changed
    // tail survives. The edit block makes the removal and the insertion one change to the
    // document.
    QTextCursor c(view_->document());
    c.beginEditBlock();
    if (same < shown_.size()) {
        c.setPosition(int(same));
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    } else {
        c.movePosition(QTextCursor::End);
    }
    c.insertText(QStringView(next).mid(same).toString());
    c.endEditBlock();
    shown_ = next;
    view_->setFixedHeight(codeHeight());
    updateGeometry();
}

void CodeBlockView::copyCode() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // code_ rather than shown_, so carriage returns and separators are copied as they were given.
    clipboard->setText(code_);
    MessageView::flashCopied(copyButton_);
}

// With wrapping off, one text block is one line. Three lines at a spacing of 16 give 48 + 20 + 2 =
// 70, plus the sideways scroll bar while it is visible; an empty document counts as one line.
int CodeBlockView::codeHeight() const {
    const int lines = std::max(1, view_->document()->blockCount());
    int h = lines * view_->fontMetrics().lineSpacing() + 2 * kPadding + 2;
    if (view_->horizontalScrollBar()->isVisible())
        h += view_->horizontalScrollBar()->sizeHint().height();
    return h;
}

// The width doesn't matter because lines never wrap.
int CodeBlockView::heightForWidth(int) const {
    return header_->sizeHint().height() + codeHeight();
}

QSize CodeBlockView::sizeHint() const {
    return {400, heightForWidth(400)};
}

QSize CodeBlockView::minimumSizeHint() const {
    return {80, heightForWidth(80)};
}

bool CodeBlockView::eventFilter(QObject *watched, QEvent *event) {
    // The sideways scroll bar comes and goes with the longest line; the height follows.
    if (watched == view_->horizontalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        view_->setFixedHeight(codeHeight());
        updateGeometry();
    }
    return QFrame::eventFilter(watched, event);
}

// The editor's background is transparent, so the tints painted here show through behind the code.
// The header is filled on top of the body tint: 0.08 and 0.15 together cover about 0.22.
void CodeBlockView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.setClipPath(clip);
    p.fillRect(rect(), secondaryAt(palette(), 0.08));
    p.fillRect(header_->geometry(), secondaryAt(palette(), 0.15));
}
