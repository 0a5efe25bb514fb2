#include "conversations/ChatSearch.h"

#include "conversations/TextSearch.h"

#include <QThreadPool>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// Folded copies for the search are dropped this long after the last search.
constexpr int foldedLifetimeMs = 60 * 1000;
} // namespace

// One conversation's searchable text folded (TextSearch), with the texts it was made from.
// Holding those keeps them from changing in place (a change of the store's copy detaches
// it), so the folded copy is valid exactly while the conversation still shares them.
struct FoldedConversation {
    QString title;
    QList<ChatMessage> messages;
    QByteArray text; // the title and each message's content, joined by TextSearch::foldedOther

    explicit FoldedConversation(const Conversation &c)
        : title(c.title)
        , messages(c.messages) {
        // Read through `c`: a non-const walk of the member would detach it.
        qsizetype size = c.title.size();
        for (const ChatMessage &m : c.messages)
            size += 1 + m.content.size();
        text.reserve(size);
        TextSearch::appendFolded(text, c.title);
        for (const ChatMessage &m : c.messages) {
            text.append(TextSearch::foldedOther);
            TextSearch::appendFolded(text, m.content);
        }
    }
    bool madeFrom(const Conversation &c) const {
        return title.constData() == c.title.constData() && title.size() == c.title.size() &&
               messages.constData() == c.messages.constData() &&
               messages.size() == c.messages.size();
    }
};

struct SearchScan {
    QList<QUuid> ids;
    QHash<QUuid, FoldedConversation> built; // folded copies made on the way
    bool complete = true;                   // false when stopped early
};

namespace {

// The one search of both search() and startSearch(): over a list (the store's own or a
// snapshot of it) with the folded copies made so far. Stops early once `stop` says so.
template<typename Stop>
SearchScan scanConversations(const QList<Conversation> &list,
                             const QHash<QUuid, FoldedConversation> &folded, QStringView query,
                             Stop &&stop) {
    SearchScan scan;
    const TextSearch::Needle needle(TextSearch::trimSpacesAndTabs(query));
    if (needle.isEmpty()) {
        scan.ids.reserve(list.size());
        for (const Conversation &c : list)
            scan.ids.append(c.id);
        return scan;
    }
    for (const Conversation &c : list) {
        if (stop()) {
            scan.complete = false;
            return scan;
        }
        bool found = false;
        if (needle.isAscii()) {
            const auto it = folded.constFind(c.id);
            if (it != folded.cend() && it->madeFrom(c)) {
                found = needle.foundInFolded(it->text);
            } else {
                FoldedConversation made(c);
                found = needle.foundInFolded(made.text);
                scan.built.insert(c.id, std::move(made));
            }
        } else {
            found = needle.foundIn(c.title);
            for (auto m = c.messages.cbegin(), end = c.messages.cend(); !found && m != end; ++m)
                found = needle.foundIn(m->content);
        }
        if (found)
            scan.ids.append(c.id);
    }
    return scan;
}

} // namespace

QList<QUuid> ChatSearch::search(const QList<Conversation> &list, QStringView query) {
    SearchScan scan = scanConversations(list, folded_, query, [] { return false; });
    keepFolded(std::move(scan.built));
    return scan.ids;
}

quint64 ChatSearch::start(const QList<Conversation> &snapshot, QString query) {
    const quint64 ticket = ++latestSearch_;
    const quint64 epoch = foldedEpoch_;
    // Copies that share everything with the store's: nothing is copied until one side changes.
    searchPool().start([this, ticket, epoch, query = std::move(query), list = snapshot,
                        folded = folded_, hook = hook_] {
        qsizetype index = 0;
        SearchScan scan = scanConversations(list, folded, query, [&] {
            if (hook)
                hook(ticket, index++);
            return latestSearch_.load(std::memory_order_relaxed) != ticket;
        });
        if (hook && scan.complete)
            hook(ticket, list.size());
        // The search waits for this thread before it is destroyed, so `this` is alive here.
        QMetaObject::invokeMethod(
            this,
            [this, ticket, epoch, scan = std::move(scan)] { searchEnded(ticket, epoch, scan); },
            Qt::QueuedConnection);
    });
    foldedExpiry_->start();
    return ticket;
}

QThreadPool &ChatSearch::searchPool() {
    if (!searchPool_) {
        searchPool_ = std::make_unique<QThreadPool>();
        searchPool_->setMaxThreadCount(1);
    }
    return *searchPool_;
}

void ChatSearch::searchEnded(quint64 ticket, quint64 epoch, const SearchScan &scan) {
    if (epoch == foldedEpoch_)
        keepFolded(scan.built);
    if (scan.complete && ticket == latestSearch_.load())
        emit finished(ticket, scan.ids);
}

void ChatSearch::keepFolded(QHash<QUuid, FoldedConversation> built) {
    if (folded_.isEmpty())
        folded_ = std::move(built);
    else if (!built.isEmpty())
        folded_.insert(built);
    if (!folded_.isEmpty())
        foldedExpiry_->start();
}

void ChatSearch::forget(const QUuid &id) {
    // Looked up first: remove() copies a table that a running search shares, even when
    // there is nothing to remove.
    if (folded_.contains(id))
        folded_.remove(id);
}

void ChatSearch::stop() {
    ++latestSearch_;
    ++foldedEpoch_;
    foldedExpiry_->stop();
    if (folded_.isEmpty())
        return;
    // Freed on the search thread, which made most of it, and handed back to the system.
    searchPool().start([old = std::move(folded_)]() mutable {
        old = {};
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    });
    folded_ = {};
}

ChatSearch::ChatSearch(QObject *parent)
    : QObject(parent)
    , foldedExpiry_(new QTimer(this)) {
    foldedExpiry_->setSingleShot(true);
    foldedExpiry_->setInterval(foldedLifetimeMs);
    connect(foldedExpiry_, &QTimer::timeout, this, &ChatSearch::stop);
}

ChatSearch::~ChatSearch() {
    // A running search stops at its next conversation; its result is never delivered.
    ++latestSearch_;
    if (searchPool_)
        searchPool_->waitForDone();
}
