#include "conversations/ChatStore.h"

#include "conversations/ChatSearch.h"
#include "conversations/ConversationFile.h"
#include "conversations/ConversationLoader.h"
#include "conversations/Markdown.h"
#include "core/AppPaths.h"
#include "core/AtomicWrite.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QThreadPool>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

QString reasonText(const AtomicWrite::Failure &failure) {
    return failure.reason() + QLatin1Char('.');
}

} // namespace

// Writes conversation files off the main thread. Per conversation at most one write runs;
// saves arriving meanwhile collapse into the newest snapshot, written next. A deletion
// drops the waiting snapshot and stops the running write from replacing the file.
//
// A file is replaced only by a new one that was written to the last byte and synced: the
// text goes to "<id>.json.XXXXXX" beside it, then takes the file's name in one rename.
class ChatWriter {
public:
    explicit ChatWriter(QString folder)
        : folder_(std::move(folder)) {
        pool_.setMaxThreadCount(2);
    }
    ~ChatWriter() { pool_.waitForDone(); }

    // Called on the writing thread after each write: none when the file was replaced,
    // otherwise the reason it was not.
    std::function<void(std::optional<QString>)> onResult;

    void write(const QUuid &id, QByteArray bytes) {
        bool start = false;
        {
            QMutexLocker lock(&mutex_);
            Entry &e = entries_[id];
            e.pending = std::move(bytes);
            if (!e.running) {
                e.running = true;
                start = true;
            }
        }
        if (start)
            pool_.start([this, id] { drain(id); });
    }

    // Removes the conversation's file and the other files it was read from.
    void remove(const QUuid &id, const QStringList &alsoFrom) {
        QMutexLocker lock(&mutex_);
        const auto it = entries_.find(id);
        if (it != entries_.end()) {
            it->pending.reset();
            it->discardInFlight = true;
        }
        // Under the lock, so a running write cannot put the file back after this.
        QFile::remove(path(id));
        for (const QString &other : alsoFrom)
            QFile::remove(other);
    }

    void waitForDone() { pool_.waitForDone(); }
    bool waitForDone(int msecs) { return pool_.waitForDone(msecs); }

    void setHook(std::function<void(const QUuid &)> hook) {
        QMutexLocker lock(&mutex_);
        hook_ = std::move(hook);
    }
    void setWriteFunction(ChatStore::WriteFunction write) {
        QMutexLocker lock(&mutex_);
        write_ = std::move(write);
    }

private:
    struct Entry {
        std::optional<QByteArray> pending;
        bool running = false;
        bool discardInFlight = false;
    };

    QString path(const QUuid &id) const {
        return folder_ + QLatin1Char('/') + ConversationFile::fileName(id);
    }

    void drain(const QUuid &id) {
        for (;;) {
            QByteArray bytes;
            std::function<void(const QUuid &)> hook;
            ChatStore::WriteFunction write;
            {
                QMutexLocker lock(&mutex_);
                Entry &e = entries_[id];
                if (!e.pending) {
                    entries_.remove(id);
                    return;
                }
                bytes = std::move(*e.pending);
                e.pending.reset();
                e.discardInFlight = false;
                hook = hook_;
                write = write_;
            }
            const std::optional<QString> failure = writeOne(id, bytes, hook, write);
            if (onResult)
                onResult(failure);
        }
    }

    std::optional<QString> writeOne(const QUuid &id, const QByteArray &bytes,
                                    const std::function<void(const QUuid &)> &hook,
                                    const ChatStore::WriteFunction &write) {
        AtomicWrite::Options options;
        options.ownerOnly = true;
        options.write = write;
        AtomicWrite::File file;
        // Written and synced outside the lock, so a deletion never waits for the disk.
        if (auto done = file.open(path(id), options); !done)
            return reasonText(done.error());
        if (auto done = file.write(bytes); !done)
            return reasonText(done.error());
        if (auto done = file.finish(); !done)
            return reasonText(done.error());
        if (hook)
            hook(id);

        QMutexLocker lock(&mutex_);
        if (entries_[id].discardInFlight) {
            file.discard();
            return std::nullopt;
        }
        if (auto done = file.commit(); !done)
            return reasonText(done.error());
        return std::nullopt;
    }

    const QString folder_;
    QMutex mutex_;
    QHash<QUuid, Entry> entries_;
    std::function<void(const QUuid &)> hook_;
    ChatStore::WriteFunction write_;
    QThreadPool pool_; // last: destroyed first, after the running writes have ended
};

namespace {

bool newerFirst(const Conversation &a, const Conversation &b) {
    return ConversationLoader::newerFirst(a, b);
}

} // namespace

ChatStore::ChatStore(QObject *parent, LoadStart start)
    : ChatStore(AppPaths::chatsDir(), parent, start) {}

ChatStore::ChatStore(const QString &folder, QObject *parent, LoadStart start)
    : QObject(parent)
    , folder_(folder)
    , writer_(std::make_unique<ChatWriter>(folder))
    , search_(std::make_unique<ChatSearch>()) {
    AppPaths::ensure(folder_);
    connect(search_.get(), &ChatSearch::finished, this, &ChatStore::searchFinished);
    writer_->onResult = [this](std::optional<QString> failure) {
        // The store outlives its writes (its destructor waits for them).
        QMetaObject::invokeMethod(
            this, [this, failure] { saveEnded(failure); }, Qt::QueuedConnection);
    };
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
    if (!conversations_.isEmpty())
        self->selectedID_ = conversations_.first().id;
    if (tell) {
        emit self->listReset();
        emit self->conversationsChanged();
        emit self->selectedIDChanged(selectedID_);
    }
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

void ChatStore::setSelectedID(const QUuid &id) {
    ensureLoaded();
    if (selectedID_ == id)
        return;
    selectedID_ = id;
    emit selectedIDChanged(selectedID_);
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
    const bool selectionChanged = selectedID_ != c.id;
    selectedID_ = c.id;
    emit conversationsChanged();
    if (selectionChanged)
        emit selectedIDChanged(selectedID_);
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
    bool selectionChanged = false;
    if (selectedID_ == id) {
        selectedID_ = conversations_.isEmpty() ? QUuid() : conversations_.first().id;
        selectionChanged = selectedID_ != id;
    }
    if (removed)
        emit conversationsChanged();
    if (selectionChanged)
        emit selectedIDChanged(selectedID_);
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

void ChatStore::saveEnded(const std::optional<QString> &failure) {
    if (!failure) {
        saveFailing_ = false;
        return;
    }
    if (saveFailing_)
        return;
    saveFailing_ = true;
    emit saveFailed(*failure);
}

void ChatStore::setWriteFunctionForTesting(WriteFunction write) {
    writer_->setWriteFunction(std::move(write));
}

void ChatStore::setWriteHookForTesting(std::function<void(const QUuid &)> hook) {
    writer_->setHook(std::move(hook));
}
