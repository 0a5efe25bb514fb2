/*
 * Runs one reply at a time: adds the user's message to the store, waits until it is saved and the
 * engine runs, sends the conversation and appends the streamed pieces to the last message. send()
 * and regenerate() prepare the conversation and both go through generate(), which starts
 * generationTask(). generatingID_ marks the busy conversation and generationTask_ holds the token
 * that stop() cancels; finishGeneration() clears both. The coroutines may outlive this object, so
 * they hold a QPointer to it and look at it after waiting. Exporting a conversation as Markdown is
 * independent of all this.
 */
#include "conversations/ChatGeneration.h"

#include "client/Friendly.h"
#include "client/OpenAIClient.h"
#include "conversations/AttachmentFolder.h"
#include "conversations/Markdown.h"
#include "engine/EngineManager.h"
#include "library/ModelLists.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace {

const QString kThinking = QStringLiteral("thinking");
constexpr qsizetype kTitleLength = 40;

// The first `count` characters as the user sees them (grapheme clusters, not code units).
QString firstCharacters(const QString &text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (seen < count) {
        // The text ended before `count` characters were seen, so it is returned whole. A letter
        // with a combining accent counts as one and is never cut between the two.
        if (finder.toNextBoundary() < 0)
            return text;
        ++seen;
    }
    return text.left(finder.position());
}

bool isRunning(const EngineManager &engine) {
    return engine.state().kind == EngineManager::State::Kind::running;
}

} // namespace

// The store, the engine and the lists are kept by reference and must outlive this object.
ChatGeneration::ChatGeneration(ChatStore &chats, EngineManager &engine, ModelLists &lists,
                               SettingsLookup settingsFor, QObject *parent)
    : QObject(parent)
    , chats_(chats)
    , engine_(engine)
    , lists_(lists)
    , settingsFor_(std::move(settingsFor)) {}

// Builds the request from its arguments alone. The messages keep their order, and `attachments` is
// looked up by message id, as loadAttachments() filled it.
ChatRequest ChatGeneration::request(const Conversation &conversation, const ModelSettings &settings,
                                    const QStringList &capabilities,
                                    const LoadedAttachments &attachments) {
    ChatRequest request;
    request.model = conversation.model;
    // A prompt of nothing but blanks is left out; any other is sent as written, untrimmed.
    if (!settings.systemPrompt.trimmed().isEmpty())
        request.messages.append({QStringLiteral("system"), settings.systemPrompt});
    for (const ChatMessage &m : conversation.messages) {
        // Reasoning is never sent back; a reply without answer text is left out.
        const QString content = m.isUser() ? m.content : m.parsed().answer;
        // This is the case of a reply stopped while it was still reasoning. A user's message with
        // empty text is kept, since it may consist of files.
        if (m.isAssistant() && content.isEmpty())
            continue;
        const auto files = attachments.constFind(m.id);
        if (!m.isUser() || files == attachments.cend()) {
            request.messages.append({m.role, content});
            continue;
        }
        // Documents become part of the text, while images travel beside it as encoded bytes.
        ChatRequestMessage sent{m.role, AttachmentReader::composeText(*files, content), {}};
        for (const AttachmentReader::Attachment &a : *files)
            if (a.ok() && a.kind == AttachmentReader::Kind::image)
                sent.images.append(a.data);
        request.messages.append(std::move(sent));
    }
    // Left unset for a model that does not list the capability, whatever the conversation says.
    if (capabilities.contains(kThinking))
        request.think = conversation.think;
    request.options = QJsonObject{{QStringLiteral("temperature"), settings.temperature},
                                  {QStringLiteral("top_p"), settings.topP},
                                  {QStringLiteral("num_ctx"), settings.numCtx}};
    request.keepAlive = settings.keepAliveValue();
    return request;
}

// All or nothing: the first file that is gone or cannot be read ends the work with its sentence,
// so a question is not sent with part of its files. It covers the whole history, because each
// request carries the earlier messages too.
std::expected<ChatGeneration::LoadedAttachments, QString>
ChatGeneration::loadAttachments(const Conversation &conversation, const QString &chatsFolder) {
    LoadedAttachments loaded;
    const AttachmentFolder folder(chatsFolder, conversation.id);
    for (const ChatMessage &m : conversation.messages) {
        if (!m.isUser() || m.attachments.isEmpty())
            continue;
        QList<AttachmentReader::Attachment> files;
        for (const ChatAttachment &a : m.attachments) {
            const std::optional<QString> path = folder.resolve(a.file);
            if (!path)
                return std::unexpected(tr("%1 is no longer with the conversation.").arg(a.name));
            AttachmentReader::Attachment read = AttachmentReader::read(*path);
            read.name = a.name; // the name the user knows, not the stored copy's
            if (!read.ok())
                return std::unexpected(read.problem);
            files.append(std::move(read));
        }
        loaded.insert(m.id, std::move(files));
    }
    return loaded;
}

void ChatGeneration::send(const QString &text, const QUuid &id,
                          const QList<ChatAttachment> &attachments) {
    const QString trimmed = text.trimmed();
    // Refused without a signal while any conversation is being answered, not just this one.
    if ((trimmed.isEmpty() && attachments.isEmpty()) || generatingID_)
        return;
    chats_.mutate(id, [&](Conversation &c) {
        ChatMessage message = ChatMessage::make(ChatMessage::userRole(), trimmed);
        message.attachments = attachments;
        c.messages.append(std::move(message));
        // The title is derived while it is still the default. With no text there is at least one
        // attachment, by the check above, so first() has something to return.
        if (c.title == Conversation::defaultTitle())
            c.title = firstCharacters(trimmed.isEmpty() ? attachments.first().name : trimmed,
                                      kTitleLength);
    });
    generate(id);
}

void ChatGeneration::regenerate(const QUuid &id) {
    if (generatingID_)
        return;
    chats_.mutate(id, [](Conversation &c) {
        // If the last message is the user's, as after a failed attempt, nothing is removed and
        // this simply asks again.
        if (!c.messages.isEmpty() && c.messages.last().isAssistant())
            c.messages.removeLast();
    });
    generate(id);
}

std::optional<QString> ChatGeneration::takeLastUserMessage(const QUuid &id,
                                                           QList<ChatAttachment> *attachments) {
    if (generatingID_)
        return std::nullopt;
    const Conversation *c = chats_.find(id);
    if (!c)
        return std::nullopt;
    // Searched from the end, because a reply usually follows the user's last message.
    qsizetype last = -1;
    for (qsizetype i = c->messages.size() - 1; i >= 0; --i) {
        if (c->messages.at(i).isUser()) {
            last = i;
            break;
        }
    }
    if (last < 0)
        return std::nullopt;
    // Text and attachments are copied out before the change below, which removes the message that
    // `c` leads to.
    const QString text = c->messages.at(last).content;
    if (attachments)
        *attachments = c->messages.at(last).attachments;
    // Removes the message and everything after it: with user, reply, user, reply, `last` is 2 and
    // the first two stay.
    chats_.mutate(id, [last](Conversation &conv) { conv.messages.resize(last); });
    chats_.commit(id);
    return text;
}

// Only asks for the end. The conversation stays marked as busy until finishGeneration() has run.
void ChatGeneration::stop() {
    if (generationTask_)
        generationTask_->cancel();
}

void ChatGeneration::setGeneratingID(std::optional<QUuid> id) {
    if (generatingID_ == id)
        return;
    generatingID_ = id;
    emit generatingIDChanged();
}

void ChatGeneration::generate(const QUuid &id) {
    if (generatingID_)
        return;
    const Conversation *c = chats_.find(id);
    if (!c)
        return;
    if (c->model.isEmpty()) {
        emit failed(tr("Pick an installed model at the top of the chat first."));
        return;
    }
    // Taken before the empty reply is appended, so the request ends with the question and later
    // changes in the store do not reach it.
    Conversation snapshot = *c;
    ModelSettings settings = settingsFor_(c->model);
    // A model the lists do not know gives an empty list, and so a request without thinking.
    QStringList capabilities = lists_.capabilities().value(c->model);

    // `c` is not used past this point: a change of the store may move it.
    // The engine is asked only once the user's message is on disk.
    const quint64 question = chats_.commit(id);
    setGeneratingID(id);
    // The empty reply that the streamed pieces are appended to. It is added after the commit
    // above, and finishGeneration() removes it if nothing came.
    chats_.mutate(id, [](Conversation &conv) {
        conv.messages.append(ChatMessage::make(ChatMessage::assistantRole(), QString()));
    });

    // A previous handle is replaced, not cancelled: it belongs to a task that has finished.
    const CancelToken cancel;
    // The task gets the same token; comparing notifiers later tells whether this handle is still
    // its own.
    generationTask_ = cancel;
    generationTask(id, std::move(snapshot), std::move(settings), std::move(capabilities), cancel,
                   question);
}

// Waits until the save numbered `serial`, or a later one, has ended. Returns the reason if it
// failed; nothing means saved, but also deleted, cancelled or this object destroyed, so the caller
// has to check those itself.
QCoro::Task<std::optional<QString>> ChatGeneration::questionSaved(QUuid id, quint64 serial,
                                                                  CancelToken cancel) {
    QPointer<ChatGeneration> self(this);
    std::optional<QString> failure;
    // The save may have ended before this runs, and its signal would then never come again. A
    // serial of 0 means there is nothing to wait for.
    bool done = serial == 0 || chats_.savedSerial(id) >= serial;
    while (self && !done && !cancel.isCancelled()) {
        // Woken by whichever comes first; the notifier's connections end with it.
        CancelNotifier wake;
        connect(&chats_, &ChatStore::saved, &wake, [&](const QUuid &saved, quint64 s) {
            // A later save covers the question as well: waiting for 5, a 6 ends the wait and a 4
            // does not.
            if (saved == id && s >= serial) {
                done = true;
                wake.cancel();
            }
        });
        connect(&chats_, &ChatStore::notSaved, &wake,
                [&](const QUuid &failed, quint64 s, const QString &reason) {
                    if (failed == id && s >= serial) {
                        failure = reason;
                        done = true;
                        wake.cancel();
                    }
                });
        // No save may follow for a deleted conversation, so without this the wait could go on for
        // ever.
        connect(&chats_, &ChatStore::conversationDeleted, &wake, [&](const QUuid &gone) {
            if (gone == id) {
                done = true;
                wake.cancel();
            }
        });
        connect(this, &QObject::destroyed, &wake, &CancelNotifier::cancel);
        connect(cancel.notifier(), &CancelNotifier::cancelled, &wake, &CancelNotifier::cancel);
        co_await qCoro(&wake, &CancelNotifier::cancelled);
    }
    co_return failure;
}

// The arguments are taken by value because the coroutine runs on after generate() has returned.
// Whatever the outcome, short of this object being destroyed, it reaches the clean-up at the end.
QCoro::Task<> ChatGeneration::generationTask(QUuid id, Conversation conversation,
                                             ModelSettings settings, QStringList capabilities,
                                             CancelToken cancel, quint64 question) {
    QPointer<ChatGeneration> self(this);
    // The engine starts meanwhile; it is asked nothing before the question is on disk.
    auto running = engine_.waitUntilRunning(std::nullopt, cancel);
    const std::optional<QString> unsaved = co_await questionSaved(id, question, cancel);
    if (!self)
        co_return;
    // Stays at cancelled when the engine is not waited for, after a failed save or a stop; the
    // branches below then send nothing.
    EngineManager::Readiness ready = EngineManager::Readiness::cancelled;
    if (!unsaved && !cancel.isCancelled()) {
        ready = co_await std::move(running);
        if (!self)
            co_return;
    }
    // The files are read from their stored copies, off the window's thread.
    std::expected<LoadedAttachments, QString> files = LoadedAttachments();
    const bool anyFiles =
        std::any_of(conversation.messages.cbegin(), conversation.messages.cend(),
                    [](const ChatMessage &m) { return !m.attachments.isEmpty(); });
    // Skipped without files, which saves the trip to another thread. The worker gets its own copy
    // of the conversation, and the folder is asked for here, before it starts.
    if (!unsaved && !cancel.isCancelled() && anyFiles) {
        QFuture<std::expected<LoadedAttachments, QString>> reading =
            QtConcurrent::run(&ChatGeneration::loadAttachments, conversation, chats_.folder());
        files = co_await reading;
        if (!self)
            co_return;
    }
    if (unsaved && !cancel.isCancelled()) {
        // Never sent: the message stays in the conversation, and its save is retried.
        emit failed(tr("Could not save the conversation: ") + *unsaved);
    } else if (cancel.isCancelled() || ready == EngineManager::Readiness::cancelled) {
        // Stopped while the engine was starting: nothing to show.
    } else if (!files) {
        // Files are checked before the engine, so a missing file is what the user hears of when
        // both are wrong.
        emit failed(files.error());
    } else if (!isRunning(engine_)) {
        // The state is asked again instead of trusting `ready`, since the engine may have stopped
        // while the files were read.
        emit failed(engine_.unavailableText());
    } else {
        ChatRequest request = ChatGeneration::request(conversation, settings, capabilities, *files);
        const EngineEndpoint endpoint = engine_.endpoint();
        // The same pieces from either kind of server: Ollama's lines or OpenAI's events.
        auto stream = endpoint.api() == EngineEndpoint::Api::openAI
                          ? OpenAIClient(endpoint).chat(std::move(request), cancel)
                          : OllamaClient(endpoint).chat(std::move(request), cancel);
        std::optional<Error> failure;
        QElapsedTimer sinceSave;
        sinceSave.start();
        QCORO_FOREACH(const Result<ChatChunk> &item, stream) {
            if (!self)
                co_return;
            // An error ends the stream, but the pieces that came before it stay in the reply.
            if (!item) {
                failure = item.error();
                break;
            }
            const ChatChunk &chunk = *item;
            std::optional<double> tokensPerSecond;
            // The duration is in nanoseconds: 120 tokens in 4,000,000,000 make 30 a second. Both
            // counts must be at least 1, which also rules out dividing by zero.
            if (chunk.done && chunk.evalDuration >= 1 && chunk.evalCount >= 1)
                tokensPerSecond = double(chunk.evalCount) / (double(chunk.evalDuration) / 1e9);
            // In place, without copying the conversation; a deleted one drops the piece.
            chats_.appendToLastMessage(id, chunk.content, chunk.thinking, tokensPerSecond);
            // A long reply is kept safe as it grows, without a write per piece.
            if (sinceSave.elapsed() >= saveInterval_.count()) {
                chats_.commit(id);
                sinceSave.restart();
            }
        }
        if (!self)
            co_return;
        // An error caused by stopping is no news to the user.
        if (failure && !isCancellation(*failure) && !cancel.isCancelled())
            emit failed(engine_.failureText(*failure));
    }
    // Quitting may have finished it already.
    if (generatingID_ == id && generationTask_ && generationTask_->notifier() == cancel.notifier())
        finishGeneration(id, cancel);
    // Comes after the clean-up, so the next message need not wait for the lists.
    co_await lists_.refresh();
}

// Shared by the normal end and by endForQuit(). Tidies the last reply first and clears the busy
// mark last, so listeners to that signal find the conversation in its final state.
void ChatGeneration::finishGeneration(const QUuid &id, const CancelToken &cancel) {
    if (const Conversation *c = chats_.find(id); c && !c->messages.isEmpty()) {
        const ChatMessage &last = c->messages.last();
        // A reply with reasoning but no answer is kept; one with neither is removed.
        if (last.isAssistant() && last.content.isEmpty() && last.thinking.isEmpty())
            chats_.mutate(id, [](Conversation &conv) { conv.messages.removeLast(); });
        else if (last.isAssistant() && cancel.isCancelled() && !last.tokensPerSecond)
            // Stopped (or cut at quitting) before the engine's last piece came.
            chats_.mutate(id, [](Conversation &conv) { conv.messages.last().stopped = true; });
    }
    chats_.touch(id);
    // Clears the handle only if it is still this task's own.
    if (generationTask_ && generationTask_->notifier() == cancel.notifier())
        generationTask_.reset();
    setGeneratingID(std::nullopt);
}

void ChatGeneration::endForQuit() {
    if (!generatingID_ || !generationTask_)
        return;
    // Copies, because finishGeneration() resets both members while it still uses its arguments.
    const QUuid id = *generatingID_;
    const CancelToken cancel = *generationTask_;
    // Cancelled first, so that finishGeneration() marks a partial reply as stopped. When the task
    // wakes later it finds the handle gone and does not finish a second time.
    cancel.cancel();
    finishGeneration(id, cancel);
}

QCoro::Task<bool> ChatGeneration::exportMarkdown(QUuid id, QString path) {
    std::optional<Conversation> c = chats_.conversation(id);
    // An unknown conversation gives false without a sentence to the user.
    if (!c)
        co_return false;
    const bool written = co_await exportMarkdown(std::move(*c), std::move(path));
    co_return written;
}

QCoro::Task<bool> ChatGeneration::exportMarkdown(Conversation conversation, QString path) {
    QPointer<ChatGeneration> self(this);
    // The images' copies and the text are file work: off the window's thread.
    QFuture<Markdown::Exported> work =
        QtConcurrent::run(&Markdown::exportTo, std::move(conversation), chats_.folder(), path);
    const Markdown::Exported exported = co_await work;
    // Worked out before the check below, so the caller learns the result even if this object is
    // gone.
    const bool ok = exported.ok();
    if (!self)
        co_return ok;
    if (const QString sentence = exportSentence(exported); !sentence.isEmpty())
        emit failed(sentence);
    co_return ok;
}

// Empty when there is nothing to tell. A failure comes before missing images, which are mentioned
// only when nothing failed.
QString ChatGeneration::exportSentence(const Markdown::Exported &exported) {
    using Failure = Markdown::Exported::Failure;
    switch (exported.failure) {
    case Failure::text:
        return tr("Could not save the file: %1").arg(exported.reason);
    case Failure::folder:
        return tr("Could not make the folder %1: %2").arg(exported.what, exported.reason);
    case Failure::image:
        return tr("Could not save the image %1: %2").arg(exported.what, exported.reason);
    case Failure::none:
        break;
    }
    if (exported.missing.size() == 1)
        return tr("%1 is no longer with the conversation; the export leaves it out.")
            .arg(exported.missing.first());
    if (exported.missing.size() > 1)
        return tr("%n image(s) are no longer with the conversation; the export leaves them out.",
                  nullptr, int(exported.missing.size()));
    return {};
}
