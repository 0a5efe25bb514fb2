#pragma once
// One conversation: the header (model, "Think", "In memory", settings, export, delete),
// the messages and the composer. Streamed pieces are applied to the last message's view
// at most once a frame.
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

class AppState;
class ChatStore;
class MessageField;
class MessageList;
class MessageView;
class ModelSettingsView;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class Switch;
struct Conversation;

class ChatPane : public QWidget {
    Q_OBJECT
public:
    ChatPane(AppState &app, const QUuid &id, QWidget *parent = nullptr);

    QUuid id() const { return id_; }
    QString draft() const;
    void setDraft(const QString &text);
    bool generating() const;

    // Runs the send rule of the composer (Return and "Send").
    void sendDraft();
    // Opens the model's settings sheet (window-modal); null when there is no model.
    ModelSettingsView *openSettings();
    // Asks where to save and exports the conversation as it is now.
    void exportConversation();
    // Applies pieces waiting for the next frame now (tests, benchmarks).
    void flushPieces();

    MessageList *messageList() const { return list_; }
    MessageView *messageView(int row) const;

private:
    void syncMessages();
    void syncHeader();
    void syncComposer();
    void pieceArrived(const QUuid &conversation, int index);
    void loadCapabilities();
    QWidget *makeRow(int row, QWidget *parent);
    int estimateRow(int row, int width) const;
    const Conversation *conversation() const;

    AppState &app_;
    ChatStore &store_;
    const QUuid id_;
    QList<QUuid> shownIds_;
    QString model_;

    QComboBox *modelChoice_;
    Switch *think_;
    QLabel *inMemory_;
    QToolButton *settingsButton_;
    QToolButton *exportButton_;
    QToolButton *deleteButton_;
    MessageList *list_;
    MessageField *field_;
    QPushButton *sendButton_;
    QPushButton *stopButton_;
    QTimer frame_;
    QElapsedTimer sinceBatch_; // since the last batch of pieces was started
    qint64 frameNs_ = 0;
    bool batchDue_ = false; // started by a piece, applied at the next pass
    QPointer<ModelSettingsView> settings_;
};
