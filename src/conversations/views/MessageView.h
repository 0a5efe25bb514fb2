#pragma once
// One message of a conversation. A user's message is its text on a tinted bubble at the
// trailing side; a reply shows its reasoning in a collapsed "Thinking" section, the
// answer as Markdown (or a spinner while nothing has come yet) and a footer with the
// speed or "Stopped", "Copy" and, on the last reply, "Regenerate". A screen reader meets
// each message as a group named "You" or "Assistant".
#include "conversations/AttachmentImages.h"
#include "conversations/Conversation.h"

#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

class MarkdownView;
class QLabel;
class QToolButton;
class Spinner;

class MessageView : public QWidget {
    Q_OBJECT
public:
    MessageView(const ChatMessage &message, bool isLast, bool generating,
                QWidget *parent = nullptr);

    // The same message grown, or its row's state changed; cheap when little changed.
    // `isLast` is true for the conversation's last question (it offers Edit) and for a
    // reply that ends the conversation (it offers Regenerate).
    void setMessage(const ChatMessage &message, bool isLast, bool generating);
    // A question's files, above its text, from their stored copies in `folder` (the
    // conversation's): an image as a thumbnail ("sentImage") that opens our ImageViewer, a
    // document, or an image whose copy cannot be read, as its name ("sentAttachment"), which
    // opens the copy with the desktop's application for it. Thumbnails are read off the
    // window's thread; until one is in, a placeholder of the thumbnail's largest size.
    void setAttachments(const QList<ChatAttachment> &files, const QString &folder);
    // The longest side of a thumbnail.
    static constexpr int thumbnailSide = 160;
    // About the height `files` take above a question's text, for a row without a view.
    static int attachmentsHeight(const QList<ChatAttachment> &files);
    QUuid messageId() const { return id_; }
    QString answer() const { return answer_; }

    // The "%.1f tokens/s" text, or empty without a speed.
    static QString speedText(std::optional<double> tokensPerSecond);
    // How long a Copy button says "Copied".
    static constexpr int copiedMs = 1500;
    // Shows "Copied" on the button for a moment, then its text again.
    static void flashCopied(QToolButton *button);

signals:
    void regenerateRequested();
    void editRequested();

private:
    void buildUser();
    QCoro::Task<> showThumbnail(QPointer<QToolButton> button, ChatAttachment file,
                                AttachmentImages::Source source);
    QWidget *files_ = nullptr;
    QList<ChatAttachment> shownFiles_;
    // Alive while the files shown are: a read for files no longer shown is skipped.
    std::shared_ptr<const int> filesWanted_;
    void buildReply();
    void copyAnswer();

    QUuid id_;
    bool user_ = false;
    QString answer_;
    QString thinking_;
    // user
    QLabel *bubbleText_ = nullptr;
    QToolButton *editButton_ = nullptr;
    // reply
    QToolButton *thinkingToggle_ = nullptr;
    QLabel *thinkingText_ = nullptr;
    MarkdownView *markdown_ = nullptr;
    QWidget *waiting_ = nullptr;
    QLabel *waitingText_ = nullptr;
    QWidget *footer_ = nullptr;
    QLabel *speed_ = nullptr;
    QLabel *stopped_ = nullptr;
    QToolButton *copyButton_ = nullptr;
    QToolButton *regenerateButton_ = nullptr;
};
