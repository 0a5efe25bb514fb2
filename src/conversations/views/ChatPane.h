#pragma once
// One conversation: the header ("Show chats" on a narrow screen, model, "Think", "In
// memory", settings, export, delete; below it a line when the model is not on the server),
// the messages and the composer. Streamed pieces are applied to
// the last message's view at most once a frame.
#include "conversations/AttachmentReader.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AttachmentChips;
class ChatGeneration;
class ChatSelection;
class ChatStore;
class EngineManager;
class MachineMemory;
class MessageField;
class MessageList;
class MessageView;
class ModelLists;
class ModelSettingsStore;
class ModelSettingsView;
class QComboBox;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QPushButton;
class QToolButton;
class Switch;
struct Conversation;

// The owners a conversation's screen works with.
struct ChatParts {
    ChatStore &chats;
    ChatSelection &selection;
    ChatGeneration &generation;
    ModelLists &lists;
    EngineManager &engine;
    ModelSettingsStore &settings;
    MachineMemory &memory;
};

class ChatPane : public QWidget {
    Q_OBJECT
public:
    ChatPane(const ChatParts &parts, const QUuid &id, QWidget *parent = nullptr);

    QUuid id() const { return id_; }
    QString draft() const;
    void setDraft(const QString &text);
    bool generating() const;

    // Runs the send rule of the composer (Return and "Send").
    void sendDraft();
    // Opens the file chooser for files to attach (the Attach button, Ctrl+Shift+A).
    void chooseFiles();
    // Reads the files and puts those that can go as chips; a sentence for each that cannot.
    // Also the way dropped and pasted files come in.
    void attachFiles(const QStringList &paths);
    // A pasted image: kept as a PNG of ours, then attached like a file.
    void attachImage(const QImage &image);
    // The files going with the next message, in order.
    QStringList attachedNames() const;
    // Opens the model's settings sheet (window-modal); null when there is no model.
    ModelSettingsView *openSettings();
    // Asks where to save and exports the conversation as it is now.
    void exportConversation();
    // Applies pieces waiting for the next frame now (tests, benchmarks).
    void flushPieces();
    // Tab comes to the pane's first control after `before`.
    void placeFocusAfter(QWidget *before);
    // The line below the header: the chat list laid over the pane starts under it, so that
    // "Hide chats" stays in reach.
    QWidget *headerLine() const { return headerLine_; }
    // Puts the cursor in the message field.
    void focusField();
    // The header's "Show chats"/"Hide chats" button: shown while the list is folded away.
    void setChatsToggle(bool shown, bool listOpen);

    MessageList *messageList() const { return list_; }
    MessageView *messageView(int row) const;

signals:
    // The header's delete button: the chat screen asks first.
    void deleteRequested();
    void chatsToggleRequested();

protected:
    // Files and images dropped anywhere on the pane attach, as on the field.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void syncMessages();
    void syncHeader();
    void syncComposer();
    void syncChips();
    // Why the files cannot go as they are; empty when they can. `context` says whether a
    // larger context length would let them go.
    QString attachmentsProblem(bool *context = nullptr) const;
    // The sentence under the chips; `offerContext` shows the button to the model's settings.
    void setAttachProblem(const QString &text, bool offerContext = false);
    // Send's sentence about the files again, if one is shown, for what holds now.
    void recheckAttachments();
    // `names`, when given, are shown instead of the files' own (stored copies).
    QCoro::Task<> attachTask(QStringList paths, QStringList names);
    QCoro::Task<> sendTask(QString text, QList<QString> sources, QList<QString> names);
    // Where the messages go, for the empty conversation.
    void syncEmptyText();
    void pieceArrived(const QUuid &conversation, int index);
    void loadCapabilities();
    QWidget *makeRow(int row, QWidget *parent);
    int estimateRow(int row, int width) const;
    const Conversation *conversation() const;
    // Whether the row shows its last-row controls: Edit on the last question, Regenerate
    // on a reply that ends the conversation.
    bool rowIsLast(const Conversation &c, int row) const;
    // Tab follows the screen: header, messages in order, composer (rows are made late).
    void orderFocus();
    // A row's view made now (not yet in the list): its controls go in at its place.
    void placeRowFocus(int row, QWidget *view);
    // The widgets under `root` that Tab stops at, in the order they were made.
    static QList<QWidget *> tabStops(QWidget *root);
    void orderFocusSoon();

    ChatParts parts_;
    ChatStore &store_;
    ChatGeneration &generation_;
    ModelLists &lists_;
    const QUuid id_;
    QList<QUuid> shownIds_;
    QString model_;

    QToolButton *chatsButton_;
    QWidget *headerLine_;
    QComboBox *modelChoice_;
    Switch *think_;
    QLabel *inMemory_;
    QToolButton *settingsButton_;
    QToolButton *exportButton_;
    QToolButton *deleteButton_;
    QLabel *modelMissing_;
    MessageList *list_;
    MessageField *field_;
    QLabel *busyNotice_;
    QPushButton *sendButton_;
    QPushButton *stopButton_;
    QTimer frame_;
    QElapsedTimer sinceBatch_; // since the last batch of pieces was started
    qint64 frameNs_ = 0;
    bool batchDue_ = false; // started by a piece, applied at the next pass
    bool focusOrderDue_ = false;
    bool editWaits_ = false; // Edit was pressed while another chat's reply ran
    QPointer<ModelSettingsView> settings_;

    struct Pending {
        QString source; // where the user keeps it; copied into the conversation at Send
        AttachmentReader::Attachment read;
        QImage thumbnail;
    };
    QList<Pending> pending_;
    QToolButton *attachButton_;
    AttachmentChips *chips_;
    QLabel *attachProblem_;
    QPushButton *raiseContext_;
    bool problemFromCheck_ = false; // the sentence is Send's check, not a file's refusal
    QLabel *dropHint_;              // over the messages while files are dragged over the pane
    bool copying_ = false;          // Send is copying the files into the conversation
};
