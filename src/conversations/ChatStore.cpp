#include "conversations/ChatStore.h"

#include "conversations/ChatSearch.h"
#include "conversations/ConversationFile.h"
#include "conversations/ConversationLoader.h"
#include "conversations/ConversationWriter.h"
#include "conversations/Markdown.h"
#include "core/AppPaths.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {
constexpr auto newerFirst = &ConversationLoader::newerFirst; // the order the loader hands over
} // namespace

ChatStore::ChatStore(QObject *parent, LoadStart start)
    : ChatStore(AppPaths::chatsDir(), parent, start) {}

ChatStore::ChatStore(const QString &folder, QObject *parent, LoadStart start)
    : QObject(parent)
    , folder_(folder)
    , writer_(std::make_unique<ConversationWriter>(folder))
    , search_(std::make_unique<ChatSearch>()) {
    AppPaths::ensure(folder_);
    connect(search_.get(), &ChatSearch::finished, this, &ChatStore::searchFinished);
    connect(writer_.get(), &ConversationWriter::saveFailed, this, &ChatStore::saveFailed);
    // Read off the main thread while the window is built. The first look at the store
    // waits for the result; list models show nothing until it arrives, then reset.
    loader_ = std::make_unique<ConversationLoader>(folder_);
    if (start == LoadStart::now)
        startLoading();
}

void ChatStore::startLoading() {
    if (loader_)
        loader_->start(this, [this] { ensureLoaded(); });
}

void ChatStore::finishLoading() const {
    auto *self = const_cast<ChatStore *>(this);
    self->startLoading();
    ConversationLoader::Loaded loaded = std::exchange(self->loader_, nullptr)->take();
    QList<Conversation> list = std::move(loaded.conversations);
    self->otherFiles_ = std::move(loaded.otherFiles);
    // Readers that never saw the empty list need no signal: for them it was always full.
    const bool tell = sawUnloaded_ && !list.isEmpty();
    if (tell)
        emit self->listAboutToBeReset();
    self->conversations_ = std::move(list);
    if (tell) {
        emit self->listReset();
        emit self->conversationsChanged();
    }
    emit self->loadFinished(tell);
}

ChatStore::~ChatStore() {
    loader_.reset(); // a load still running is abandoned
    // A running search stops at its next conversation; its result is never delivered.
    search_.reset();
    writer_->waitForDone();
}

bool ChatStore::sortNewestFirst() {
    if (std::is_sorted(conversations_.cbegin(), conversations_.cend(), newerFirst))
        return false;
    const qsizetype n = conversations_.size();
    // order[k]: the original row of the conversation that belongs at row k.
    std::vector<qsizetype> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
        return newerFirst(conversations_[a], conversations_[b]);
    });

    // Each step brings the conversation that belongs at row k up from further down. A
    // reply's re-sort is one such move; a list that is out of order everywhere (only
    // after changes of updatedAt that did not sort) is cheaper to reset.
    constexpr int maxMoves = 32;
    const auto plan = [&](auto &&move) {
        std::vector<qsizetype> current(static_cast<size_t>(n));
        std::iota(current.begin(), current.end(), 0);
        int moves = 0;
        for (qsizetype k = 0; k < n; ++k) {
            if (current[size_t(k)] == order[size_t(k)])
                continue;
            const auto at = std::find(current.begin() + k + 1, current.end(), order[size_t(k)]);
            const qsizetype from = at - current.begin();
            if (++moves > maxMoves)
                return false;
            std::rotate(current.begin() + k, at, at + 1);
            move(from, k);
        }
        return true;
    };
    if (plan([](qsizetype, qsizetype) {})) {
        plan([this](qsizetype from, qsizetype to) {
            emit conversationAboutToBeMoved(int(from), int(to));
            conversations_.move(from, to);
            emit conversationMoved(int(from), int(to));
        });
    } else {
        emit listAboutToBeReset();
        std::stable_sort(conversations_.begin(), conversations_.end(), newerFirst);
        emit listReset();
    }
    return true;
}

qsizetype ChatStore::indexOf(const QUuid &id) const {
    ensureLoaded();
    for (qsizetype i = 0; i < conversations_.size(); ++i) {
        if (conversations_[i].id == id)
            return i;
    }
    return -1;
}

const Conversation *ChatStore::find(const QUuid &id) const {
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &conversations_[i];
}

std::optional<Conversation> ChatStore::conversation(const QUuid &id) const {
    if (const Conversation *c = find(id))
        return *c;
    return std::nullopt;
}

Conversation ChatStore::newConversation(const QString &model) {
    ensureLoaded();
    Conversation c = Conversation::make(model);
    emit conversationAboutToBeInserted(0);
    conversations_.prepend(c);
    emit conversationInserted(0);
    emit conversationsChanged();
    emit conversationCreated(c.id);
    commit(c.id);
    return c;
}

bool ChatStore::mutate(const QUuid &id, const std::function<void(Conversation &)> &change) {
    ensureLoaded();
    const qsizetype i = indexOf(id);
    if (i < 0)
        return false;
    search_->forget(id);
    change(conversations_[i]);
    emit conversationChanged(id);
    return true;
}

bool ChatStore::appendToLastMessage(const QUuid &id, QStringView content, QStringView thinking,
                                    std::optional<double> tokensPerSecond) {
    const qsizetype i = indexOf(id);
    if (i < 0)
        return false;
    Conversation &c = conversations_[i];
    if (c.messages.isEmpty())
        return false;
    if (content.isEmpty() && thinking.isEmpty() && !tokensPerSecond)
        return true;
    search_->forget(id);
    ChatMessage &m = c.messages.last();
    m.content += content;
    m.thinking += thinking;
    if (tokensPerSecond)
        m.tokensPerSecond = tokensPerSecond;
    emit messageGrew(id, int(c.messages.size() - 1));
    return true;
}

void ChatStore::commit(const QUuid &id) {
    ensureLoaded();
    const Conversation *c = find(id);
    if (!c)
        return;
    auto bytes = ConversationFile::encode(*c);
    if (!bytes)
        return;
    writer_->write(id, std::move(*bytes));
}

void ChatStore::touch(const QUuid &id) {
    ensureLoaded();
    const qsizetype i = indexOf(id);
    if (i >= 0)
        conversations_[i].updatedAt = QDateTime::currentDateTimeUtc();
    if (sortNewestFirst())
        emit conversationsChanged();
    if (i >= 0)
        emit conversationChanged(id);
    commit(id);
}

void ChatStore::rename(const QUuid &id, const QString &title) {
    ensureLoaded();
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    if (conversations_[i].title != trimmed) {
        search_->forget(id);
        conversations_[i].title = trimmed;
        emit conversationChanged(id);
    }
    commit(id);
}

void ChatStore::remove(const QUuid &id) {
    ensureLoaded();
    search_->forget(id);
    bool removed = false;
    for (qsizetype i = conversations_.size() - 1; i >= 0; --i) {
        if (conversations_[i].id != id)
            continue;
        emit conversationAboutToBeRemoved(int(i));
        conversations_.removeAt(i);
        emit conversationRemoved(int(i));
        removed = true;
    }
    writer_->remove(id, otherFiles_.take(id));
    if (removed)
        emit conversationsChanged();
    emit conversationDeleted(id);
}

QString ChatStore::markdown(const Conversation &conversation) {
    return Markdown::markdown(conversation);
}

QList<QUuid> ChatStore::search(QStringView query) {
    ensureLoaded();
    return search_->search(conversations_, query);
}

quint64 ChatStore::startSearch(QString query) {
    ensureLoaded();
    return search_->start(conversations_, std::move(query));
}

void ChatStore::stopSearching() {
    search_->stop();
}

void ChatStore::setSearchHookForTesting(SearchHook hook) {
    search_->setHookForTesting(std::move(hook));
}

void ChatStore::waitForPendingWrites() {
    ensureLoaded();
    writer_->waitForDone();
}

bool ChatStore::waitForPendingWrites(int msecs) {
    // Nothing is written before the files are loaded, so an unfinished load is not waited for.
    return writer_->waitForDone(msecs);
}

void ChatStore::setWriteFunctionForTesting(WriteFunction write) {
    writer_->setWriteFunction(std::move(write));
}

void ChatStore::setWriteHookForTesting(std::function<void(const QUuid &)> hook) {
    writer_->setHook(std::move(hook));
}
