#include "conversations/ChatStore.h"

#include "conversations/ChatSearch.h"
#include "conversations/ConversationFile.h"
#include "conversations/ConversationLoader.h"
#include "conversations/ConversationWriter.h"
#include "conversations/Markdown.h"
#include "core/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <numeric>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
constexpr auto newerFirst = &ConversationLoader::newerFirst; // the order the loader hands over

// The load's first rows: more than a window shows. The rest follow in batches, one per pass
// of the event loop, each short enough to keep the window answering.
constexpr qsizetype firstRows = 200;
constexpr qsizetype batchRows = 1000;

// Opening reads on a thread of its own: neither behind the folder's load nor behind
// painting (Qt's global pool). Never destroyed, so quitting never waits for a read.
QThreadPool *openPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}
} // namespace

ChatStore::ChatStore(QObject *parent, LoadStart start)
    : ChatStore(AppPaths::chatsDir(), parent, start) {}

ChatStore::ChatStore(const QString &folder, QObject *parent, LoadStart start)
    : QObject(parent)
    , folder_(folder)
    , writer_(std::make_unique<ConversationWriter>(folder))
    , search_(std::make_unique<ChatSearch>(folder)) {
    AppPaths::ensure(folder_);
    connect(search_.get(), &ChatSearch::finished, this, &ChatStore::searchFinished);
    connect(writer_.get(), &ConversationWriter::saveFailed, this, &ChatStore::saveFailed);
    connect(writer_.get(), &ConversationWriter::written, this, &ChatStore::written);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { retryUnsaved(); });
    // Read off the main thread while the window is built. The first look at the list
    // waits for the result; list models show nothing until it arrives.
    loader_ = std::make_unique<ConversationLoader>(folder_);
    if (start == LoadStart::now)
        startLoading();
}

void ChatStore::startLoading() {
    if (loader_)
        loader_->start(
            this,
            [this] {
                takeLoad();
                scheduleArriving();
            },
            [this](QList<ConversationSummary> rows) { showEarly(std::move(rows)); });
}

void ChatStore::showEarly(QList<ConversationSummary> rows) {
    // Only for a reader that is looking, and only before anything else came.
    if (!loader_ || !sawUnloaded_ || rows.isEmpty() || !conversations_.isEmpty())
        return;
    earlyShown_ = true;
    arriving_ = std::move(rows);
    emit listAboutToBeReset();
    const qsizetype n = std::min(firstRows, arriving_.size());
    conversations_.append(arriving_.first(n));
    arriving_.remove(0, n);
    emit listReset();
    emit conversationsChanged();
    emit firstRowsLoaded(true);
    scheduleArriving();
}

void ChatStore::takeLoad() const {
    if (!loader_)
        return;

    auto *self = const_cast<ChatStore *>(this);
    self->startLoading();
    ConversationLoader::Loaded loaded = std::exchange(self->loader_, nullptr)->take();
    filesParsed_ = loaded.filesParsed;
    waitForCache_ = std::move(loaded.waitForCache);
    self->otherFiles_ = std::move(loaded.otherFiles);
    if (earlyShown_) {
        // The early rows are the list's first ones, as a file's time follows its
        // conversation's changes: the rest goes after them. Otherwise the list starts again.
        const qsizetype shown = conversations_.size();
        QList<ConversationSummary> &full = loaded.conversations;
        const bool prefix =
            shown <= full.size() &&
            std::equal(conversations_.cbegin(), conversations_.cend(), full.cbegin(),
                       [](const ConversationSummary &a, const ConversationSummary &b) {
                           return a.id == b.id && a.updatedAt == b.updatedAt;
                       });
        if (prefix) {
            arriving_ = full.sliced(shown);
        } else {
            emit self->listAboutToBeReset();
            const qsizetype n = std::min(firstRows, full.size());
            self->conversations_ = full.first(n);
            self->conversations_.reserve(full.size());
            arriving_ = full.sliced(n);
            emit self->listReset();
            emit self->conversationsChanged();
            emit self->firstRowsLoaded(true);
        }
        if (arriving_.isEmpty())
            emit self->loadFinished(true);
        return;
    }
    // Readers that never saw the empty list need no signal: for them it was always full.
    tellArriving_ = sawUnloaded_ && !loaded.conversations.isEmpty();
    if (!tellArriving_) {
        self->conversations_ = std::move(loaded.conversations);
        emit self->firstRowsLoaded(false);
        emit self->loadFinished(false);
        return;
    }
    arriving_ = std::move(loaded.conversations);
    emit self->listAboutToBeReset();
    self->conversations_.reserve(arriving_.size());
    const qsizetype n = std::min(firstRows, arriving_.size());
    self->conversations_.append(arriving_.first(n));
    arriving_.remove(0, n);
    emit self->listReset();
    emit self->conversationsChanged();
    emit self->firstRowsLoaded(true);
    if (arriving_.isEmpty())
        emit self->loadFinished(true);
}

void ChatStore::insertArriving(qsizetype rows) const {
    if (arriving_.isEmpty())
        return;

    auto *self = const_cast<ChatStore *>(this);
    const qsizetype n = std::min(rows, arriving_.size());
    const int first = int(conversations_.size());
    emit self->conversationsAboutToBeInserted(first, first + int(n) - 1);
    self->conversations_.append(arriving_.first(n));
    if (n == arriving_.size())
        arriving_ = {};
    else
        arriving_.remove(0, n);
    emit self->conversationsInserted(first, first + int(n) - 1);
    emit self->conversationsChanged();
    if (arriving_.isEmpty())
        emit self->loadFinished(true);
}

void ChatStore::scheduleArriving() {
    if (arriving_.isEmpty() || arrivingScheduled_)
        return;
    arrivingScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            arrivingScheduled_ = false;
            insertArriving(batchRows);
#ifdef __GLIBC__
            // The list grew batch by batch: hand back what its earlier copies left.
            if (arriving_.isEmpty())
                malloc_trim(0);
#endif
            scheduleArriving();
        },
        Qt::QueuedConnection);
}

void ChatStore::finishLoading() const {
    takeLoad();
    insertArriving(arriving_.size());
}

void ChatStore::settleReadings() {
    // Each applies its changes and hands the result to the writer.
    for (const QUuid &id : reading_.keys()) {
        if (const auto waiting = reading_.value(id); waiting && !waiting->changes.empty())
            ensureOpen(id);
    }
}

ChatStore::~ChatStore() {
    // A rename waiting for its read is not lost.
    if (!loader_)
        settleReadings();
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
    for (qsizetype i = 0; i < conversations_.size(); ++i) {
        if (conversations_[i].id == id)
            return i;
    }
    return -1;
}

const ConversationSummary *ChatStore::summary(const QUuid &id) const {
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &conversations_[i];
}

const Conversation *ChatStore::find(const QUuid &id) const {
    const auto it = open_.find(id);
    return it == open_.end() ? nullptr : &it->second.conversation;
}

QList<QUuid> ChatStore::openIds() const {
    QList<QUuid> ids;
    for (const auto &[id, entry] : open_)
        ids.append(id);
    return ids;
}

QString ChatStore::pathOf(const ConversationSummary &s) const {
    return s.file.isEmpty() ? folder_ + QLatin1Char('/') + ConversationFile::fileName(s.id)
                            : s.file;
}

ChatStore::Open &ChatStore::keep(Conversation conversation, quint64 revision) {
    const QUuid id = conversation.id;
    Open &entry = open_[id];
    entry.conversation = std::move(conversation);
    entry.revision = revision;
    entry.lastUse = ++useClock_;
    return entry;
}

ChatStore::Open *ChatStore::ensureOpen(const QUuid &id) {
    if (auto it = open_.find(id); it != open_.end())
        return &it->second;
    const ConversationSummary *s = summary(id);
    if (!s)
        return nullptr;
    std::optional<Conversation> read = ConversationLoader::readFile(pathOf(*s));
    if (!read || read->id != id)
        return nullptr;
    Open &entry = keep(std::move(*read), s->revision);
    // Changes waiting for a background read of the same file go in now, in order.
    const auto waiting = reading_.take(id);
    if (waiting && !waiting->wanted)
        entry.lastUse = 0; // read only for a rename: the first to go
    if (waiting && !waiting->changes.empty()) {
        bool save = false;
        for (auto &[change, commitAfter] : waiting->changes) {
            change(entry.conversation);
            save = save || commitAfter;
        }
        entry.dirty = true;
        changed(entry);
        if (save)
            commit(id);
    }
    return &entry;
}

bool ChatStore::open(const QUuid &id) {
    if (auto it = open_.find(id); it != open_.end()) {
        it->second.lastUse = ++useClock_;
        return true;
    }
    read(id, true);
    return false;
}

void ChatStore::read(const QUuid &id, bool wanted) {
    const ConversationSummary *s = summary(id);
    if (!s)
        return;
    if (const auto waiting = reading_.value(id)) {
        waiting->wanted = waiting->wanted || wanted;
    } else {
        reading_.insert(id, std::make_shared<Reading>());
        reading_.value(id)->wanted = wanted;
        QPointer<ChatStore> self(this);
        openPool()->start([self, id, path = pathOf(*s)] {
            std::optional<Conversation> got = ConversationLoader::readFile(path);
            if (got && got->id != id)
                got.reset();
            // Dropped when the store is gone before it runs.
            QMetaObject::invokeMethod(
                self.data(),
                [self, id, got = std::move(got)]() mutable {
                    if (self)
                        self->opened(id, std::move(got));
                },
                Qt::QueuedConnection);
        });
    }
}

void ChatStore::opened(const QUuid &id, std::optional<Conversation> read) {
    const auto waiting = reading_.take(id);
    // Removed meanwhile, or read on this thread already.
    if (!waiting || open_.contains(id))
        return;
    const ConversationSummary *s = summary(id);
    if (!read || !s)
        return;
    Open &entry = keep(std::move(*read), s->revision);
    // Read only for a rename: the first to go, not a recent one.
    if (!waiting->wanted)
        entry.lastUse = 0;
    if (!waiting->changes.empty()) {
        bool save = false;
        for (auto &[change, commitAfter] : waiting->changes) {
            change(entry.conversation);
            save = save || commitAfter;
        }
        entry.dirty = true;
        changed(entry);
        if (save)
            commit(id);
    }
    trim();
    emit conversationLoaded(id);
}

void ChatStore::changed(Open &entry) {
    search_->forget(entry.conversation.id);
    entry.revision = ++revisionClock_;
    for (ConversationSummary &s : conversations_) {
        if (s.id == entry.conversation.id) {
            s.update(entry.conversation);
            s.revision = entry.revision;
        }
    }
}

void ChatStore::trim() {
    if (qsizetype(open_.size()) <= keptOpen)
        return;
    std::vector<std::pair<quint64, QUuid>> byUse;
    for (const auto &[id, entry] : open_)
        byUse.emplace_back(entry.lastUse, id);
    std::sort(byUse.begin(), byUse.end(), std::greater<>());
    bool dropped = false;
    for (size_t i = keptOpen; i < byUse.size(); ++i) {
        const QUuid &id = byUse[i].second;
        const Open &entry = open_.at(id);
        // Its file must hold everything: nothing unsaved, no save waiting or running.
        if (entry.dirty || entry.streaming || writer_->isBusy(id))
            continue;
        for (ConversationSummary &s : conversations_) {
            if (s.id == id)
                s.revision = entry.revision;
        }
        open_.erase(id);
        dropped = true;
    }
#ifdef __GLIBC__
    if (dropped)
        malloc_trim(0);
#endif
}

void ChatStore::written(const QUuid &id, quint64 serial, bool ok, const QString &reason) {
    if (!ok) {
        // The file kept its previous text: the memory holds the only copy.
        if (auto it = open_.find(id); it != open_.end()) {
            it->second.dirty = true;
            unsaved_.insert(id);
            scheduleRetry();
        }
        emit notSaved(id, serial, reason);
        return;
    }
    if (serial > savedSerial_.value(id))
        savedSerial_.insert(id, serial);
    // "<id>.json" holds the conversation now: its copies under other names go.
    if (const QStringList copies = otherFiles_.take(id); !copies.isEmpty()) {
        removeCopies(copies);
        for (ConversationSummary &s : conversations_) {
            if (s.id == id)
                s.file.clear();
        }
    }
    emit saved(id, serial);
    // A newer snapshot still waiting may fail again; it says so itself.
    forgetUnsaved(id);
    if (open_.contains(id))
        trim();
}

void ChatStore::removeCopies(const QStringList &paths) const {
    const QString folder = QFileInfo(folder_).absoluteFilePath();
    for (const QString &path : paths) {
        // Only a regular file of the folder itself, never through a link.
        const QFileInfo info(path);
        if (!info.isSymLink() && info.isFile() && info.absolutePath() == folder)
            QFile::remove(path);
    }
}

void ChatStore::forgetUnsaved(const QUuid &id) {
    if (!unsaved_.remove(id) || !unsaved_.isEmpty())
        return;
    retry_.stop();
    nextRetry_ = firstRetry_;
    emit allSaved();
}

void ChatStore::scheduleRetry() {
    if (retry_.isActive() || unsaved_.isEmpty())
        return;
    retry_.start(nextRetry_);
    nextRetry_ = std::min(nextRetry_ * 2, longestRetry_);
}

void ChatStore::retryUnsaved(const QUuid &except) {
    const QList<QUuid> ids = unsaved_.values();
    for (const QUuid &id : ids) {
        if (id == except)
            continue;
        if (auto it = open_.find(id); it != open_.end() && it->second.dirty)
            save(id);
        else if (it == open_.end())
            forgetUnsaved(id);
    }
}

void ChatStore::setRetryDelaysForTesting(std::chrono::milliseconds first,
                                         std::chrono::milliseconds longest) {
    firstRetry_ = nextRetry_ = first;
    longestRetry_ = longest;
}

std::optional<Conversation> ChatStore::conversation(const QUuid &id) const {
    ensureLoaded();
    if (const Conversation *c = find(id))
        return *c;
    const ConversationSummary *s = summary(id);
    if (!s)
        return std::nullopt;
    std::optional<Conversation> read = ConversationLoader::readFile(pathOf(*s));
    if (!read || read->id != id)
        return std::nullopt;
    return read;
}

Conversation ChatStore::newConversation(const QString &model) {
    ensureLoaded();
    Conversation c = Conversation::make(model);
    Open &entry = keep(c, ++revisionClock_);
    entry.dirty = true;
    ConversationSummary s = ConversationSummary::of(c);
    s.revision = entry.revision;
    emit conversationAboutToBeInserted(0);
    conversations_.prepend(std::move(s));
    emit conversationInserted(0);
    emit conversationsChanged();
    emit conversationCreated(c.id);
    commit(c.id);
    return c;
}

bool ChatStore::mutate(const QUuid &id, const std::function<void(Conversation &)> &change) {
    ensureLoaded();
    Open *entry = ensureOpen(id);
    if (!entry)
        return false;
    search_->forget(id);
    change(entry->conversation);
    entry->dirty = true;
    changed(*entry);
    emit conversationChanged(id);
    // The user acts: a save that failed is tried again now.
    retryUnsaved(id);
    return true;
}

bool ChatStore::appendToLastMessage(const QUuid &id, QStringView content, QStringView thinking,
                                    std::optional<double> tokensPerSecond) {
    const auto it = open_.find(id);
    if (it == open_.end())
        return false;
    Open &entry = it->second;
    Conversation &c = entry.conversation;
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
    // The rows' fields do not change; the search sees the new revision.
    entry.revision = ++revisionClock_;
    entry.dirty = true;
    entry.streaming = true;
    emit messageGrew(id, int(c.messages.size() - 1));
    return true;
}

quint64 ChatStore::commit(const QUuid &id) {
    ensureLoaded();
    const quint64 serial = save(id);
    retryUnsaved(id);
    return serial;
}

quint64 ChatStore::save(const QUuid &id) {
    // Written again even when its file holds it (in the program's own form); read first
    // when not in memory (tests: the views commit only what they changed).
    Open *entry = ensureOpen(id);
    if (!entry)
        return 0;
    auto bytes = ConversationFile::encode(entry->conversation);
    if (!bytes)
        return 0;
    entry->dirty = false;
    const quint64 serial = ++saveClock_;
    writer_->write(id, std::move(*bytes), serial);
    return serial;
}

void ChatStore::touch(const QUuid &id) {
    ensureLoaded();
    if (Open *entry = ensureOpen(id)) {
        entry->conversation.updatedAt = QDateTime::currentDateTimeUtc();
        entry->streaming = false;
        entry->dirty = true;
        changed(*entry);
    }
    if (sortNewestFirst())
        emit conversationsChanged();
    if (open_.contains(id))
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
    const auto retitle = [trimmed](Conversation &c) { c.title = trimmed; };
    if (auto it = open_.find(id); it != open_.end()) {
        if (it->second.conversation.title != trimmed) {
            retitle(it->second.conversation);
            it->second.dirty = true;
            changed(it->second);
            emit conversationChanged(id);
        }
        commit(id);
        return;
    }
    // Not in memory: the list shows the new title now, the file follows its read.
    if (conversations_[i].title == trimmed)
        return;
    search_->forget(id);
    for (ConversationSummary &s : conversations_) {
        if (s.id == id) {
            s.title = trimmed;
            s.revision = ++revisionClock_;
        }
    }
    read(id, false);
    if (const auto waiting = reading_.value(id))
        waiting->changes.emplace_back(retitle, true);
    emit conversationChanged(id);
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
    open_.erase(id);
    reading_.remove(id);
    writer_->remove(id, otherFiles_.take(id));
    forgetUnsaved(id);
    if (removed)
        emit conversationsChanged();
    emit conversationDeleted(id);
}

QString ChatStore::markdown(const Conversation &conversation) {
    return Markdown::markdown(conversation);
}

QList<QUuid> ChatStore::search(QStringView query) {
    ensureLoaded();
    QHash<QUuid, ChatSearch::InMemory> inMemory;
    for (const auto &[id, entry] : open_)
        inMemory.insert(id, {entry.conversation, entry.revision});
    return search_->search({conversations_, std::move(inMemory)}, query);
}

quint64 ChatStore::startSearch(QString query) {
    ensureLoaded();
    QHash<QUuid, ChatSearch::InMemory> inMemory;
    for (const auto &[id, entry] : open_)
        inMemory.insert(id, {entry.conversation, entry.revision});
    return search_->start({conversations_, std::move(inMemory)}, std::move(query));
}

void ChatStore::stopSearching() {
    search_->stop();
}

void ChatStore::setSearchHookForTesting(SearchHook hook) {
    search_->setHookForTesting(std::move(hook));
}

void ChatStore::waitForPendingWrites() {
    ensureLoaded();
    settleReadings();
    retryUnsaved();
    writer_->waitForDone();
}

bool ChatStore::waitForPendingWrites(int msecs) {
    // Nothing is written before the files are loaded, so an unfinished load is not waited for.
    if (!loader_) {
        settleReadings();
        retryUnsaved();
    }
    return writer_->waitForDone(msecs);
}

void ChatStore::waitForListCache() {
    ensureLoaded();
    if (waitForCache_)
        waitForCache_();
}

QString ChatStore::listCacheFile() const {
    return ConversationLoader::cacheFileFor(folder_);
}

void ChatStore::setWriteFunctionForTesting(WriteFunction write) {
    writer_->setWriteFunction(std::move(write));
}

void ChatStore::setWriteHookForTesting(std::function<void(const QUuid &)> hook) {
    writer_->setHook(std::move(hook));
}
