#include "conversations/ChatSearch.h"

#include "conversations/ConversationFile.h"
#include "conversations/ConversationLoader.h"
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

// One conversation's searchable text folded (TextSearch::appendCaseFolded): the title and
// each message's content, joined by TextSearch::foldedSeparator. Valid while the store's
// revision of the conversation is the one it was made from.
struct FoldedConversation {
    QByteArray text;
    quint64 revision = 0;

    FoldedConversation() = default;
    FoldedConversation(const QString &title, const QList<ChatMessage> &messages, quint64 rev)
        : revision(rev) {
        qsizetype size = title.size();
        for (const ChatMessage &m : messages)
            size += 1 + m.content.size();
        text.reserve(size + 64);
        TextSearch::appendCaseFolded(text, title);
        for (const ChatMessage &m : messages) {
            text.append(TextSearch::foldedSeparator);
            TextSearch::appendCaseFolded(text, m.content);
        }
        text.squeeze();
    }
};

struct SearchScan {
    QList<QUuid> ids;
    QHash<QUuid, FoldedConversation> built; // folded copies made on the way
    bool complete = true;                   // false when stopped early
};

namespace {

// The one search of both search() and startSearch(): over a snapshot with the folded copies
// made so far. Stops early once `stop` says so.
template<typename Stop>
SearchScan scanConversations(const QString &folder, const ChatSearch::Snapshot &snapshot,
                             const QHash<QUuid, FoldedConversation> &folded, QStringView query,
                             Stop &&stop) {
    SearchScan scan;
    const TextSearch::FoldedNeedle needle(TextSearch::trimSpacesAndTabs(query));
    if (needle.isEmpty()) {
        scan.ids.reserve(snapshot.rows.size());
        for (const ConversationSummary &row : snapshot.rows)
            scan.ids.append(row.id);
        return scan;
    }
    for (const ConversationSummary &row : snapshot.rows) {
        if (stop()) {
            scan.complete = false;
            return scan;
        }
        const auto memory = snapshot.inMemory.constFind(row.id);
        const bool inMemory = memory != snapshot.inMemory.cend();
        const quint64 revision = inMemory ? memory->revision : row.revision;
        const FoldedConversation *text = nullptr;
        if (const auto it = folded.constFind(row.id);
            it != folded.cend() && it->revision == revision)
            text = &*it;
        else if (const auto made = scan.built.constFind(row.id);
                 made != scan.built.cend() && made->revision == revision)
            text = &*made; // a copied file: the same id on another row
        else if (inMemory)
            text = &*scan.built.insert(row.id,
                                       FoldedConversation(memory->conversation.title,
                                                          memory->conversation.messages, revision));
        else {
            const QString path =
                row.file.isEmpty() ? folder + QLatin1Char('/') + ConversationFile::fileName(row.id)
                                   : row.file;
            std::optional<Conversation> read = ConversationLoader::readFile(path);
            // A file that no longer reads: its title, as the list shows it.
            if (!read || read->id != row.id)
                text = &*scan.built.insert(row.id, FoldedConversation(row.title, {}, revision));
            else // the row's title: a rename waiting for the file's read is already in it
                text = &*scan.built.insert(row.id,
                                           FoldedConversation(row.title, read->messages, revision));
        }
        if (needle.foundIn(text->text))
            scan.ids.append(row.id);
    }
    return scan;
}

} // namespace

QList<QUuid> ChatSearch::search(const Snapshot &snapshot, QStringView query) {
    SearchScan scan = scanConversations(folder_, snapshot, folded_, query, [] { return false; });
    keepFolded(std::move(scan.built));
    return scan.ids;
}

quint64 ChatSearch::start(Snapshot snapshot, QString query) {
    const quint64 ticket = ++latestSearch_;
    const quint64 epoch = foldedEpoch_;
    // Copies that share everything with the store's: nothing is copied until one side changes.
    searchPool().start([this, ticket, epoch, query = std::move(query),
                        snapshot = std::move(snapshot), folded = folded_, hook = hook_] {
        qsizetype index = 0;
        SearchScan scan = scanConversations(folder_, snapshot, folded, query, [&] {
            if (hook)
                hook(ticket, index++);
            return latestSearch_.load(std::memory_order_relaxed) != ticket;
        });
        if (hook && scan.complete)
            hook(ticket, snapshot.rows.size());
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

ChatSearch::ChatSearch(QString folder, QObject *parent)
    : QObject(parent)
    , folder_(std::move(folder))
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
