#include "conversations/ChatStore.h"

#include "conversations/ConversationFile.h"
#include "conversations/Markdown.h"
#include "conversations/TextSearch.h"
#include "core/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <future>

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

// Writes conversation files off the main thread. Per conversation at most one write runs;
// saves arriving meanwhile collapse into the newest snapshot, written next. A deletion
// drops the waiting snapshot and stops the running write from replacing the file.
class ChatWriter {
public:
    explicit ChatWriter(QString folder)
        : m_folder(std::move(folder)) {
        m_pool.setMaxThreadCount(2);
    }
    ~ChatWriter() { m_pool.waitForDone(); }

    void write(const QUuid &id, QByteArray bytes) {
        bool start = false;
        {
            QMutexLocker lock(&m_mutex);
            Entry &e = m_entries[id];
            e.pending = std::move(bytes);
            if (!e.running) {
                e.running = true;
                start = true;
            }
        }
        if (start)
            m_pool.start([this, id] { drain(id); });
    }

    void remove(const QUuid &id) {
        QMutexLocker lock(&m_mutex);
        const auto it = m_entries.find(id);
        if (it != m_entries.end()) {
            it->pending.reset();
            it->discardInFlight = true;
        }
        // Under the lock, so a running write cannot put the file back after this.
        QFile::remove(path(id));
    }

    void waitForDone() { m_pool.waitForDone(); }

    void setHook(std::function<void(const QUuid &)> hook) {
        QMutexLocker lock(&m_mutex);
        m_hook = std::move(hook);
    }

private:
    struct Entry {
        std::optional<QByteArray> pending;
        bool running = false;
        bool discardInFlight = false;
    };

    QString path(const QUuid &id) const {
        return m_folder + QLatin1Char('/') + ConversationFile::fileName(id);
    }

    void drain(const QUuid &id) {
        for (;;) {
            QByteArray bytes;
            std::function<void(const QUuid &)> hook;
            {
                QMutexLocker lock(&m_mutex);
                Entry &e = m_entries[id];
                if (!e.pending) {
                    m_entries.remove(id);
                    return;
                }
                bytes = std::move(*e.pending);
                e.pending.reset();
                e.discardInFlight = false;
                hook = m_hook;
            }

            // Failures are dropped: the conversation stays in memory and the next save
            // tries again.
            QSaveFile file(path(id));
            if (!file.open(QIODevice::WriteOnly))
                continue;
            file.write(bytes);
            // Sync outside the lock so a deletion never waits for the disk.
            if (file.flush())
                ::fsync(file.handle());
            if (hook)
                hook(id);

            QMutexLocker lock(&m_mutex);
            if (m_entries[id].discardInFlight)
                file.cancelWriting();
            file.commit();
        }
    }

    const QString m_folder;
    QMutex m_mutex;
    QHash<QUuid, Entry> m_entries;
    std::function<void(const QUuid &)> m_hook;
    QThreadPool m_pool; // last: destroyed first, after the running writes have ended
};

namespace {

std::optional<Conversation> readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return ConversationFile::decode(bytes);
}

bool newerFirst(const Conversation &a, const Conversation &b) {
    return a.updatedAt > b.updatedAt;
}

} // namespace

ChatStore::ChatStore(QObject *parent)
    : ChatStore(AppPaths::chatsDir(), parent) {}

ChatStore::ChatStore(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_writer(std::make_unique<ChatWriter>(folder)) {
    AppPaths::ensure(m_folder);
    // Read off the main thread while the window is built; the first look at the store
    // waits for the result, so nobody ever sees a half-loaded list.
    m_loading = std::async(std::launch::async, readAll, m_folder);
}

void ChatStore::finishLoading() const {
    auto *self = const_cast<ChatStore *>(this);
    self->m_conversations = m_loading.get();
    if (!m_conversations.isEmpty())
        self->m_selectedID = m_conversations.first().id;
}

ChatStore::~ChatStore() {
    if (m_loading.valid())
        m_loading.wait();
    m_writer->waitForDone();
}

QList<Conversation> ChatStore::readAll(const QString &folder) {
    // No QDir::System: a FIFO named *.json would block the read.
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList paths;
    paths.reserve(names.size());
    for (const QString &name : names) {
        if (name.endsWith(QLatin1String(".json"), Qt::CaseSensitive))
            paths.append(folder + QLatin1Char('/') + name);
    }

    // Read and decode in parallel; the results keep the listing's order.
    const QList<std::optional<Conversation>> read =
        QtConcurrent::blockingMapped<QList<std::optional<Conversation>>>(paths, readFile);

    QList<Conversation> list;
    list.reserve(read.size());
    for (const auto &c : read) {
        if (c)
            list.append(std::move(*c));
    }
    std::stable_sort(list.begin(), list.end(), newerFirst);

#ifdef __GLIBC__
    // The parsers' scratch memory sits in per-thread arenas; hand it back.
    malloc_trim(0);
#endif
    return list;
}

void ChatStore::sortNewestFirst(bool notify) {
    if (std::is_sorted(m_conversations.cbegin(), m_conversations.cend(), newerFirst))
        return;
    std::stable_sort(m_conversations.begin(), m_conversations.end(), newerFirst);
    if (notify)
        emit conversationsChanged();
}

void ChatStore::setSelectedID(const QUuid &id) {
    ensureLoaded();
    if (m_selectedID == id)
        return;
    m_selectedID = id;
    emit selectedIDChanged(m_selectedID);
}

qsizetype ChatStore::indexOf(const QUuid &id) const {
    ensureLoaded();
    for (qsizetype i = 0; i < m_conversations.size(); ++i) {
        if (m_conversations[i].id == id)
            return i;
    }
    return -1;
}

const Conversation *ChatStore::find(const QUuid &id) const {
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &m_conversations[i];
}

std::optional<Conversation> ChatStore::conversation(const QUuid &id) const {
    if (const Conversation *c = find(id))
        return *c;
    return std::nullopt;
}

Conversation ChatStore::newConversation(const QString &model) {
    ensureLoaded();
    Conversation c = Conversation::make(model);
    m_conversations.prepend(c);
    const bool selectionChanged = m_selectedID != c.id;
    m_selectedID = c.id;
    emit conversationsChanged();
    if (selectionChanged)
        emit selectedIDChanged(m_selectedID);
    commit(c.id);
    return c;
}

bool ChatStore::mutate(const QUuid &id, const std::function<void(Conversation &)> &change) {
    ensureLoaded();
    const qsizetype i = indexOf(id);
    if (i < 0)
        return false;
    change(m_conversations[i]);
    emit conversationChanged(id);
    return true;
}

bool ChatStore::appendToLastMessage(const QUuid &id, QStringView content, QStringView thinking,
                                    std::optional<double> tokensPerSecond) {
    const qsizetype i = indexOf(id);
    if (i < 0)
        return false;
    Conversation &c = m_conversations[i];
    if (c.messages.isEmpty())
        return false;
    if (content.isEmpty() && thinking.isEmpty() && !tokensPerSecond)
        return true;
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
    m_writer->write(id, std::move(*bytes));
}

void ChatStore::touch(const QUuid &id) {
    ensureLoaded();
    const qsizetype i = indexOf(id);
    if (i >= 0)
        m_conversations[i].updatedAt = QDateTime::currentDateTimeUtc();
    sortNewestFirst(true);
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
    if (m_conversations[i].title != trimmed) {
        m_conversations[i].title = trimmed;
        emit conversationChanged(id);
    }
    commit(id);
}

void ChatStore::remove(const QUuid &id) {
    ensureLoaded();
    const qsizetype removed =
        m_conversations.removeIf([&id](const Conversation &c) { return c.id == id; });
    m_writer->remove(id);
    bool selectionChanged = false;
    if (m_selectedID == id) {
        m_selectedID = m_conversations.isEmpty() ? QUuid() : m_conversations.first().id;
        selectionChanged = m_selectedID != id;
    }
    if (removed > 0)
        emit conversationsChanged();
    if (selectionChanged)
        emit selectedIDChanged(m_selectedID);
}

QString ChatStore::markdown(const Conversation &conversation) {
    return Markdown::markdown(conversation);
}

bool ChatStore::matches(const Conversation &c, QStringView q) {
    if (TextSearch::contains(c.title, q))
        return true;
    for (const ChatMessage &m : c.messages) {
        if (TextSearch::contains(m.content, q))
            return true;
    }
    return false;
}

QList<QUuid> ChatStore::search(QStringView query) const {
    ensureLoaded();
    const QStringView q = TextSearch::trimSpacesAndTabs(query);
    QList<QUuid> ids;
    if (q.isEmpty()) {
        ids.reserve(m_conversations.size());
        for (const Conversation &c : m_conversations)
            ids.append(c.id);
        return ids;
    }
    for (const Conversation &c : m_conversations) {
        if (matches(c, q))
            ids.append(c.id);
    }
    return ids;
}

void ChatStore::waitForPendingWrites() {
    ensureLoaded();
    m_writer->waitForDone();
}

void ChatStore::setWriteHookForTesting(std::function<void(const QUuid &)> hook) {
    m_writer->setHook(std::move(hook));
}
