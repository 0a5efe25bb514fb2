#pragma once
// Chat generation: sending, regenerating, taking the last message back, stopping, and the
// one reply task of the application, plus the Markdown export. Owned by the central state;
// lives on the main thread.
#include "client/OllamaClient.h"
#include "conversations/AttachmentReader.h"
#include "conversations/ChatStore.h"
#include "conversations/Markdown.h"
#include "core/CancelToken.h"
#include "core/ModelSettings.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

class EngineManager;
class ModelLists;

class ChatGeneration : public QObject {
    Q_OBJECT
public:
    using SettingsLookup = std::function<ModelSettings(const QString &model)>;

    ChatGeneration(ChatStore &chats, EngineManager &engine, ModelLists &lists,
                   SettingsLookup settingsFor, QObject *parent = nullptr);

    // The request for the conversation's next reply: the system prompt when not blank, then
    // every message with replies reduced to their answers (empty ones left out), the
    // options and keep-alive of the settings, and `think` only for a model whose
    // capabilities hold "thinking".
    // A user message's files as read from their stored copies: images go in its `images`,
    // documents before its words (AttachmentReader::composeText).
    using LoadedAttachments = QHash<QUuid, QList<AttachmentReader::Attachment>>;
    static ChatRequest request(const Conversation &conversation, const ModelSettings &settings,
                               const QStringList &capabilities,
                               const LoadedAttachments &attachments = {});
    // Reads the stored copies of every attachment in the conversation (file work: run it off
    // the window's thread). The first that cannot be read gives its sentence instead.
    static std::expected<LoadedAttachments, QString>
    loadAttachments(const Conversation &conversation, const QString &chatsFolder);

    // The conversation whose reply is being generated; at most one in the application.
    std::optional<QUuid> generatingID() const { return generatingID_; }
    bool isGenerating() const { return generatingID_.has_value(); }

    // Appends the trimmed text as a user message, with the files already copied into the
    // conversation's folder, and generates the reply. Ignored while any reply is being
    // generated, and when there is neither text nor a file.
    void send(const QString &text, const QUuid &id, const QList<ChatAttachment> &attachments = {});
    // Drops the last reply and generates it again.
    void regenerate(const QUuid &id);
    // Removes the last user message and everything after it, saves, and gives its text (and
    // its files' records, whose stored copies stay in the conversation's folder).
    std::optional<QString> takeLastUserMessage(const QUuid &id,
                                               QList<ChatAttachment> *attachments = nullptr);
    // Cancels the running reply at once, also while it waits for the engine to start;
    // what arrived so far is kept and saved.
    void stop();

    // Writes the conversation's Markdown to `path` atomically, its images copied into the
    // folder "<base> files" beside it and linked (Markdown::exportTo), on a worker thread.
    // True once the text and every image it links are written; otherwise `failed` says
    // why ("Could not save the file: " and the reason, or the image or folder that could
    // not be written). Images whose stored copy is gone are left out and named through
    // `failed`, the rest still written (true).
    QCoro::Task<bool> exportMarkdown(Conversation conversation, QString path);
    // The same for a stored conversation; false when there is none with this id.
    QCoro::Task<bool> exportMarkdown(QUuid id, QString path);
    // The banner's sentence for an export's outcome; empty when there is nothing to say.
    static QString exportSentence(const Markdown::Exported &exported);

    // Quitting: the running reply is cut where it is, and the conversation, with what
    // arrived, is handed to the store to be saved.
    void endForQuit();
    // How often a streaming reply is saved in the background (never per piece).
    void setStreamSaveInterval(std::chrono::milliseconds interval) { saveInterval_ = interval; }

signals:
    void generatingIDChanged();
    // One sentence for the banner.
    void failed(const QString &sentence);

private:
    void generate(const QUuid &id);
    // `conversation` as it was when the question was asked; its request is made once its
    // files are read.
    QCoro::Task<> generationTask(QUuid id, Conversation conversation, ModelSettings settings,
                                 QStringList capabilities, CancelToken cancel, quint64 question);
    // Waits until the store's snapshot `serial` of the conversation is on disk: nullopt
    // then, or the failed save's reason; also ends (with nullopt) when cancelled.
    QCoro::Task<std::optional<QString>> questionSaved(QUuid id, quint64 serial, CancelToken cancel);
    void finishGeneration(const QUuid &id, const CancelToken &cancel);
    void setGeneratingID(std::optional<QUuid> id);

    ChatStore &chats_;
    EngineManager &engine_;
    ModelLists &lists_;
    SettingsLookup settingsFor_;
    std::optional<QUuid> generatingID_;
    std::optional<CancelToken> generationTask_; // the running reply's cancel handle
    std::chrono::milliseconds saveInterval_{3000};
};
