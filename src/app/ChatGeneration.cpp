// The chat side of the central state: per-model settings, starting conversations, sending,
// the one reply task, and the Markdown export.
#include "app/AppState.h"
#include "client/Friendly.h"
#include "client/OllamaClient.h"
#include "conversations/Markdown.h"
#include "core/Prefs.h"

#include <QJsonObject>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <qcoro/qcorosignal.h>

namespace {

const QString kModelSettingsKey = QStringLiteral("modelSettings");
const QString kThinking = QStringLiteral("thinking");
constexpr qsizetype kTitleLength = 40;

// The first `count` characters as the user sees them (grapheme clusters, not code units).
QString firstCharacters(const QString &text, qsizetype count) {
    // The finder starts at offset 0, and each step moves it past one whole cluster, so an emoji
    // made of two code units counts once.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (seen < count) {
        // -1 means the text ended before `count` clusters: "Hi" with a count of 40 takes two
        // steps, fails on the third and comes back whole. Empty text fails on the first step.
        if (finder.toNextBoundary() < 0)
            return text;
        ++seen;
    }
    return text.left(finder.position());
}

// False while the engine is still starting, too, so generationTask() has to wait that state out
// before it gives up.
bool isRunning(const EngineManager &engine) {
    return engine.state().kind == EngineManager::State::Kind::running;
}

} // namespace

// ---- per-model settings ----------------------------------------------------------------

void AppState::setModelSettings(ModelSettingsMap map) {
    // Stored on every assignment; an encoding failure keeps the change for this run only.
    if (const auto bytes = ModelSettingsCodec::encode(map))
        Prefs::setValue(kModelSettingsKey, *bytes);
    // An equal map has been stored again by now, but listeners hear only of a real change.
    if (modelSettings_ == map)
        return;
    modelSettings_ = std::move(map);
    emit modelSettingsChanged();
}

void AppState::setSettings(const ModelSettings &settings, const QString &model) {
    // Edits a copy: changing the member in place would make the comparison in setModelSettings()
    // find no difference and swallow the signal.
    ModelSettingsMap map = modelSettings_;
    map.insert(model, settings);
    setModelSettings(std::move(map));
}

// A model without an entry gets default settings, and asking adds no entry to the map.
ModelSettings AppState::settingsFor(const QString &model) const {
    return modelSettings_.value(model, ModelSettings{});
}

// ---- conversations -----------------------------------------------------------------------

QString AppState::defaultModel() const {
    // The model of the first listed conversation wins only while it is still installed; next comes
    // the first installed model. The empty result is what generate() answers with a banner.
    const QList<Conversation> &list = chats_->conversations();
    if (!list.isEmpty() && isInstalled(list.first().model))
        return list.first().model;
    if (!installed_.isEmpty())
        return installed_.first().name;
    return {};
}

void AppState::newChat() {
    if (installed_.isEmpty()) {
        setBanner(QStringLiteral("Download a model first, then you can chat with it."));
        setTab(AppTab::models);
        return;
    }
    chats_->newConversation(defaultModel());
    setTab(AppTab::chat);
}

void AppState::openChat(const QString &model) {
    const QUuid selected = chats_->selectedID();
    const Conversation *c = selected.isNull() ? nullptr : chats_->find(selected);
    // An empty conversation only changes its model, so opening several models in a row does not
    // pile up empty chats.
    if (c && c->messages.isEmpty()) {
        chats_->mutate(selected, [&](Conversation &conv) { conv.model = model; });
        chats_->commit(selected);
    } else {
        chats_->newConversation(model);
    }
    setTab(AppTab::chat);
}

void AppState::send(const QString &text, const QUuid &id) {
    const QString trimmed = text.trimmed();
    // One reply runs at a time across all conversations, so a message to another chat is dropped
    // as well while `generatingID_` is set.
    if (trimmed.isEmpty() || generatingID_)
        return;
    chats_->mutate(id, [&](Conversation &c) {
        c.messages.append(ChatMessage::make(ChatMessage::userRole(), trimmed));
        // Only the default title is replaced: a first message of 60 characters gives a title of
        // its first 40, and later messages leave it alone.
        if (c.title == Conversation::defaultTitle())
            c.title = firstCharacters(trimmed, kTitleLength);
    });
    // Saved when the reply ends.
    generate(id);
}

// Drops the last reply, if there is one, and asks again. When the conversation ends with a user
// message, nothing is removed and that message is answered.
void AppState::regenerate(const QUuid &id) {
    if (generatingID_)
        return;
    chats_->mutate(id, [](Conversation &c) {
        if (!c.messages.isEmpty() && c.messages.last().isAssistant())
            c.messages.removeLast();
    });
    generate(id);
}

// Takes the last user message out of the conversation and returns its text; everything after it
// goes too. With user, reply, user, reply, `last` is 2 and the first two messages stay.
std::optional<QString> AppState::takeLastUserMessage(const QUuid &id) {
    if (generatingID_)
        return std::nullopt;
    const Conversation *c = chats_->find(id);
    if (!c)
        return std::nullopt;
    qsizetype last = -1;
    for (qsizetype i = c->messages.size() - 1; i >= 0; --i) {
        if (c->messages.at(i).isUser()) {
            last = i;
            break;
        }
    }
    if (last < 0)
        return std::nullopt;
    // Copied before the resize, which destroys the message it comes from.
    const QString text = c->messages.at(last).content;
    chats_->mutate(id, [last](Conversation &conv) { conv.messages.resize(last); });
    chats_->commit(id);
    return text;
}

// Only asks for the end: `generatingID_` stays set until generationTask() notices the cancelled
// token and runs finishGeneration().
void AppState::stop() {
    if (generationTask_)
        generationTask_->cancel();
}

// ---- generation --------------------------------------------------------------------------

void AppState::setGeneratingID(std::optional<QUuid> id) {
    if (generatingID_ == id)
        return;
    generatingID_ = id;
    emit generatingIDChanged();
}

void AppState::generate(const QUuid &id) {
    if (generatingID_)
        return;
    const Conversation *c = chats_->find(id);
    if (!c)
        return;
    if (c->model.isEmpty()) {
        setBanner(QStringLiteral("Pick an installed model at the top of the chat first."));
        return;
    }
    const ModelSettings s = settingsFor(c->model);
    ChatRequest request;
    request.model = c->model;
    // A prompt of nothing but white space is left out; any other is sent untrimmed.
    if (!s.systemPrompt.trimmed().isEmpty())
        request.messages.append({QStringLiteral("system"), s.systemPrompt});
    for (const ChatMessage &m : c->messages) {
        // Reasoning is never sent back; a reply without answer text is left out.
        const QString content = m.isUser() ? m.content : m.parsed().answer;
        // Such a reply exists when it was stopped during its reasoning.
        if (m.isAssistant() && content.isEmpty())
            continue;
        request.messages.append({m.role, content});
    }
    const auto caps = capabilities_.constFind(c->model);
    // Set only for a model known to have the capability; with unknown capabilities the request
    // keeps its default.
    if (caps != capabilities_.cend() && caps->contains(kThinking))
        request.think = c->think;
    request.options = QJsonObject{{QStringLiteral("temperature"), s.temperature},
                                  {QStringLiteral("top_p"), s.topP},
                                  {QStringLiteral("num_ctx"), s.numCtx}};
    request.keepAlive = s.keepAliveValue();

    // `c` is not used past this point: a change of the store may move it.
    setGeneratingID(id);
    // The empty reply that appendToLastMessage() fills. It is added after the request was built,
    // so it is no part of what is sent.
    chats_->mutate(id, [](Conversation &conv) {
        conv.messages.append(ChatMessage::make(ChatMessage::assistantRole(), QString()));
    });

    // A previous handle is replaced, not cancelled: it belongs to a task that has finished.
    const CancelToken cancel;
    generationTask_ = cancel;
    generationTask(id, std::move(request), cancel);
}

// The parameters are taken by value because the coroutine outlives the call in generate(). `self`
// is checked after each wait, since this object may be destroyed meanwhile.
QCoro::Task<> AppState::generationTask(QUuid id, ChatRequest request, CancelToken cancel) {
    QPointer<AppState> self(this);
    if (!isRunning(*engine_)) {
        co_await engine_->start();
        if (!self)
            co_return;
        // start() returns at once while another start is under way: wait for it to settle.
        while (engine_->state().kind == EngineManager::State::Kind::starting) {
            co_await qCoro(engine_, &EngineManager::stateChanged);
            if (!self)
                co_return;
        }
    }
    // Tested before the engine's state, so a user who stopped the reply gets no banner about an
    // engine that failed to start.
    if (cancel.isCancelled()) {
        // Stopped while the engine was starting: nothing to show.
    } else if (!isRunning(*engine_)) {
        setBanner(
            QStringLiteral("The local engine isn't running. Open the Server tab to see why."));
    } else {
        auto stream = OllamaClient(engine_->port()).chat(std::move(request), cancel);
        std::optional<Error> failure;
        QCORO_FOREACH(const Result<ChatChunk> &item, stream) {
            if (!self)
                co_return;
            if (!item) {
                failure = item.error();
                break;
            }
            const ChatChunk &chunk = *item;
            std::optional<double> tokensPerSecond;
            // Durations are in nanoseconds: 120 tokens in 4,000,000,000 give 30 per second. The
            // lower bounds rule out a division by zero and a rate of zero.
            if (chunk.done && chunk.evalDuration >= 1 && chunk.evalCount >= 1)
                tokensPerSecond = double(chunk.evalCount) / (double(chunk.evalDuration) / 1e9);
            // In place, without copying the conversation; a deleted one drops the piece.
            chats_->appendToLastMessage(id, chunk.content, chunk.thinking, tokensPerSecond);
        }
        if (!self)
            co_return;
        // A stop may surface as another kind of error, so the token is asked as well.
        if (failure && !isCancellation(*failure) && !cancel.isCancelled())
            setBanner(Friendly::message(*failure));
    }
    // Reached also when nothing was sent; otherwise the empty reply would stay and `generatingID_`
    // would block every later send.
    finishGeneration(id, cancel);
    co_await refresh();
}

void AppState::finishGeneration(const QUuid &id, const CancelToken &cancel) {
    // The conversation may have been deleted during the reply.
    if (const Conversation *c = chats_->find(id); c && !c->messages.isEmpty()) {
        const ChatMessage &last = c->messages.last();
        // A reply with reasoning but no answer is kept; only one that received nothing goes.
        if (last.isAssistant() && last.content.isEmpty() && last.thinking.isEmpty())
            chats_->mutate(id, [](Conversation &conv) { conv.messages.removeLast(); });
    }
    chats_->touch(id);
    // Copies of a token share its notifier, so this clears the handle only if it still belongs to
    // this run.
    if (generationTask_ && generationTask_->notifier() == cancel.notifier())
        generationTask_.reset();
    // Comes last, so listeners find the conversation tidied and the handle cleared.
    setGeneratingID(std::nullopt);
}

// ---- Markdown export ---------------------------------------------------------------------

QString AppState::exportFileName(const QString &title) {
    return Markdown::suggestedFileName(title);
}

bool AppState::exportMarkdown(const QUuid &id, const QString &path) {
    // An unknown id gives false without a banner; a failed write, in the overload below, sets one.
    const auto c = chats_->conversation(id);
    if (!c)
        return false;
    return exportMarkdown(*c, path);
}

bool AppState::exportMarkdown(const Conversation &conversation, const QString &path) {
    const Result<void> written = Markdown::writeFile(path, ChatStore::markdown(conversation));
    if (!written) {
        setBanner(QStringLiteral("Could not save the file: ") + describe(written.error()));
        return false;
    }
    return true;
}
