#include "conversations/ConversationLoader.h"

#include "conversations/ConversationFile.h"
#include "core/AppPaths.h"
#include "core/AtomicWrite.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <vector>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Larger files are not conversations this program wrote; they stay untouched.
constexpr qint64 maxFileSize = 64 * 1024 * 1024;

// More files than this to parse: the newest this many are handed over first.
constexpr qsizetype earlyRows = 200;

// A file's identity for the cache: a save replaces the file, so its inode changes too.
struct Stamp {
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    bool operator==(const Stamp &) const = default;
};

Stamp stampOf(const struct stat &st) {
    return {quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Reads a regular file of at most `limit` bytes, never through a link, never a FIFO or a
// device; with its stamp.
std::optional<QByteArray> readBounded(const QString &path, qint64 limit, Stamp *stamp = nullptr) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    if (stamp)
        *stamp = stampOf(st);
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got != bytes.size())
        return std::nullopt;
    return bytes;
}

// ---- the list cache ----

constexpr quint32 cacheMagic = 0x56434c31; // "VCL1"
constexpr qint64 maxCacheSize = 256 * 1024 * 1024;

struct CacheEntry {
    Stamp stamp;
    ConversationSummary summary;
};

// Copies of one conversation (its id in several files) make one row: the newest by its
// dates, then by its file's time, then the one under its own name.
void keepNewestCopies(QList<ConversationSummary> &rows, const std::vector<qint64> &mtimes) {
    QHash<QUuid, qsizetype> best;
    bool copies = false;
    const auto newer = [&](qsizetype a, qsizetype b) {
        const ConversationSummary &x = rows[a];
        const ConversationSummary &y = rows[b];
        if (x.updatedAt != y.updatedAt)
            return x.updatedAt > y.updatedAt;
        if (x.createdAt != y.createdAt)
            return x.createdAt > y.createdAt;
        if (mtimes[size_t(a)] != mtimes[size_t(b)])
            return mtimes[size_t(a)] > mtimes[size_t(b)];
        if (x.file.isEmpty() != y.file.isEmpty())
            return x.file.isEmpty();
        return x.file < y.file;
    };
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto it = best.find(rows[i].id);
        if (it == best.end()) {
            best.insert(rows[i].id, i);
            continue;
        }
        copies = true;
        if (newer(i, *it))
            *it = i;
    }
    if (!copies)
        return;
    QList<ConversationSummary> kept;
    kept.reserve(best.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (best.value(rows[i].id) == i)
            kept.append(std::move(rows[i]));
    }
    rows = std::move(kept);
}

QDataStream &operator<<(QDataStream &out, const CacheEntry &e) {
    const ConversationSummary &s = e.summary;
    return out << e.stamp.inode << e.stamp.size << e.stamp.mtimeNs << s.id << s.title << s.model
               << s.think << s.createdAt.toMSecsSinceEpoch() << s.updatedAt.toMSecsSinceEpoch()
               << qint64(s.messageCount);
}

QByteArray encodeCache(const QHash<QString, CacheEntry> &entries) {
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << cacheMagic << quint32(entries.size());
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            out << it.key() << it.value();
    }
    payload += QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    return payload;
}

// The entries of the files listed (`index`: name to position) into `out`, and how many
// entries the cache holds in all; -1 and none when anything about the file is wrong. The
// names and models are read into buffers used again, so that the titles kept are the only
// strings made.
qsizetype decodeCache(const QByteArray &bytes, const QHash<QString, qsizetype> &index,
                      std::vector<std::optional<CacheEntry>> &out) {
    constexpr qsizetype hashSize = 20;
    if (bytes.size() < hashSize)
        return -1;
    const QByteArrayView payload(bytes.constData(), bytes.size() - hashSize);
    if (QCryptographicHash::hash(payload, QCryptographicHash::Sha1) !=
        QByteArrayView(bytes).sliced(payload.size()))
        return -1;
    const QByteArray data = QByteArray::fromRawData(payload.data(), payload.size());
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0, count = 0;
    in >> magic >> count;
    if (magic != cacheMagic || count > 10'000'000)
        return -1;
    std::vector<std::optional<CacheEntry>> entries(out.size());
    QSet<QString> models; // a handful, shared by every row
    QString name, model;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        CacheEntry e;
        ConversationSummary &s = e.summary;
        qint64 created = 0, updated = 0, messages = 0;
        in >> name >> e.stamp.inode >> e.stamp.size >> e.stamp.mtimeNs >> s.id >> s.title >>
            model >> s.think >> created >> updated >> messages;
        if (in.status() != QDataStream::Ok || s.id.isNull() || messages < 0)
            return -1;
        const auto at = index.constFind(name);
        if (at == index.cend())
            continue; // a file that is gone
        s.createdAt = QDateTime::fromMSecsSinceEpoch(created, QTimeZone::utc());
        s.updatedAt = QDateTime::fromMSecsSinceEpoch(updated, QTimeZone::utc());
        s.messageCount = qsizetype(messages);
        auto known = models.constFind(model);
        if (known == models.cend())
            known = models.insert(QString(model.constData(), model.size()));
        s.model = *known;
        entries[size_t(*at)] = std::move(e);
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return -1;
    out = std::move(entries);
    return qsizetype(count);
}

// The name of a save's temporary file: "<UUID>.json." and six letters or digits.
bool isTemporaryName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral(
        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json\\.[A-Za-z0-9]{6}$"));
    return pattern.match(name).hasMatch();
}

// A save that was killed half-way leaves its temporary file; the real file is whole.
void removeTemporaryFile(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(native.constData());
}

// Loading has threads of its own: Qt's global pool also paints, and the first paint must
// not queue behind the files. Never destroyed, so quitting never waits for a load.
QThreadPool *loadPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}

} // namespace

// One background load of the chats folder, shared by the loader and the loading threads.
struct ConversationLoader::Job {
    QString folder;
    QString cacheFile;
    QStringList names;
    std::vector<std::optional<CacheEntry>> cache; // by position in names
    qsizetype cacheEntries = -1;                  // in the cache file; -1: none or damaged
    qsizetype hits = 0;
    std::vector<std::optional<CacheEntry>> read;
    std::vector<char> parsed;
    std::vector<char> fromCache;          // read[i] came from the cache, before the readers began
    std::vector<qsizetype> order;         // the files to parse, newest modification first
    std::atomic<qsizetype> earlyLeft = 0; // of the first earlyRows of `order`, still unparsed
    std::atomic<qsizetype> next = 0;
    std::atomic<int> workers = 0;
    std::atomic<bool> stop = false;

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;              // under mutex
    bool cacheDone = false;         // under mutex: the cache's new text is written
    QObject *receiver = nullptr;    // under mutex: told when done, unless it is gone
    std::function<void()> whenDone; // under mutex
    std::function<void(QList<ConversationSummary>)> whenEarly; // under mutex
    Loaded result;                                             // under mutex

    static void start(const std::shared_ptr<Job> &job) {
        loadPool()->start([job] { job->list(job); });
    }

    void list(const std::shared_ptr<Job> &self) {
        // The names alone, without a stat each (QDir would make a QFileInfo of every entry);
        // each file is checked below.
        if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
            while (const dirent *entry = ::readdir(dir)) {
                if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
                    continue;
                const QString name = QFile::decodeName(entry->d_name);
                if (name.endsWith(QLatin1String(".json"), Qt::CaseSensitive))
                    names.append(name);
                else if (isTemporaryName(name))
                    removeTemporaryFile(folder + QLatin1Char('/') + name);
            }
            ::closedir(dir);
        }
        plan();
        // Two readers when the second thread is free; whichever ends last hands over.
        workers = 2;
        if (!loadPool()->tryStart([self] { self->work(); }))
            --workers;
        work();
    }

    // Which files come from the cache and in which order the others are parsed. Its scratch
    // memory is gone before the parse.
    void plan() {
        // Each file's stamp on the second thread while this one reads the cache.
        std::vector<std::optional<Stamp>> stamps(size_t(names.size()));
        std::latch stamped(1);
        const auto stampAll = [&] {
            const int dirFd =
                ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (qsizetype i = 0; i < names.size() && dirFd >= 0; ++i) {
                struct stat st {};
                if (::fstatat(dirFd, QFile::encodeName(names[i]).constData(), &st,
                              AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode))
                    stamps[size_t(i)] = stampOf(st);
            }
            if (dirFd >= 0)
                ::close(dirFd);
            stamped.count_down();
        };
        const bool beside = loadPool()->tryStart(stampAll);
        if (auto bytes = readBounded(cacheFile, maxCacheSize)) {
            QHash<QString, qsizetype> index;
            index.reserve(names.size());
            for (qsizetype i = 0; i < names.size(); ++i)
                index.insert(names[i], i);
            cache.resize(size_t(names.size()));
            cacheEntries = decodeCache(*bytes, index, cache);
        }
        if (!beside)
            stampAll();
        stamped.wait();
        read.resize(size_t(names.size()));
        parsed.resize(size_t(names.size()));
        fromCache.resize(size_t(names.size()));
        // Each file's stamp first: the cache's rows now, the others parsed newest first (a
        // file is written when its conversation changes), so that the first rows can show
        // before a long parse is over.
        std::vector<std::pair<qint64, qsizetype>> misses;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const auto &stamp = stamps[size_t(i)];
            if (!stamp)
                continue;
            auto &hit = cacheEntries < 0 ? read[size_t(i)] : cache[size_t(i)];
            if (cacheEntries >= 0 && hit && hit->stamp == *stamp) {
                read[size_t(i)] = std::move(*hit);
                fromCache[size_t(i)] = 1;
                ++hits;
            } else {
                misses.emplace_back(stamp->mtimeNs, i);
            }
        }
        std::stable_sort(misses.begin(), misses.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        for (const auto &miss : misses)
            order.push_back(miss.second);
        earlyLeft = qsizetype(order.size()) > earlyRows ? earlyRows : 0;
    }

    // The file's summary from its JSON.
    std::optional<CacheEntry> parseOne(const QString &name, char &wasParsed) {
        CacheEntry e;
        const auto bytes = readBounded(folder + QLatin1Char('/') + name, maxFileSize, &e.stamp);
        if (!bytes)
            return std::nullopt;
        const auto c = ConversationFile::decode(*bytes);
        if (!c)
            return std::nullopt;
        wasParsed = 1;
        e.summary = ConversationSummary::of(*c);
        return e;
    }

    void work() {
        for (;;) {
            const qsizetype k = next++;
            if (k >= qsizetype(order.size()) || stop)
                break;
            const size_t i = size_t(order[size_t(k)]);
            read[i] = parseOne(names[qsizetype(i)], parsed[i]);
            if (k < earlyRows && earlyLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
                publishEarly();
        }
        if (--workers == 0)
            publish();
    }

    ConversationSummary summaryAt(size_t i) const {
        ConversationSummary summary = read[i]->summary;
        if (names[qsizetype(i)] != ConversationFile::fileName(summary.id))
            summary.file = folder + QLatin1Char('/') + names[qsizetype(i)];
        return summary;
    }

    // The rows known so far: the cache's and the newest parsed ones. Only those: the other
    // readers are still writing theirs.
    void publishEarly() {
        QList<ConversationSummary> rows;
        std::vector<qint64> mtimes;
        for (size_t i = 0; i < read.size(); ++i) {
            if (fromCache[i]) {
                rows.append(summaryAt(i));
                mtimes.push_back(read[i]->stamp.mtimeNs);
            }
        }
        for (qsizetype k = 0; k < earlyRows; ++k) {
            if (const size_t i = size_t(order[size_t(k)]); read[i] && !fromCache[i]) {
                rows.append(summaryAt(i));
                mtimes.push_back(read[i]->stamp.mtimeNs);
            }
        }
        keepNewestCopies(rows, mtimes);
        std::stable_sort(rows.begin(), rows.end(), ConversationLoader::newerFirst);
        std::lock_guard lock(mutex);
        if (receiver && whenEarly)
            QMetaObject::invokeMethod(
                receiver, [early = whenEarly, rows = std::move(rows)] { early(rows); },
                Qt::QueuedConnection);
    }

    void publish() {
        Loaded loaded;
        loaded.conversations.reserve(qsizetype(read.size()));
        bool changed = hits != cacheEntries;
        for (const char p : parsed)
            changed = changed || p;
        QHash<QString, CacheEntry> fresh;
        if (changed)
            fresh.reserve(qsizetype(read.size()));
        // Most conversations share a handful of models: one string each.
        QSet<QString> models;
        std::vector<qint64> mtimes;
        mtimes.reserve(read.size());
        for (size_t i = 0; i < read.size(); ++i) {
            auto &e = read[i];
            if (!e)
                continue;
            const QString &name = names[qsizetype(i)];
            if (parsed[i])
                ++loaded.filesParsed;
            ConversationSummary summary = summaryAt(i);
            summary.model = *models.insert(summary.model);
            // Remember a copy under another name, so that deleting removes it too.
            if (!summary.file.isEmpty())
                loaded.otherFiles[summary.id].append(summary.file);
            mtimes.push_back(e->stamp.mtimeNs);
            loaded.conversations.append(std::move(summary));
            if (changed)
                fresh.insert(name, std::move(*e));
        }
        // Every scratch buffer goes before the memory is handed back.
        std::vector<std::optional<CacheEntry>>().swap(read);
        std::vector<char>().swap(parsed);
        std::vector<char>().swap(fromCache);
        std::vector<qsizetype>().swap(order);
        std::vector<std::optional<CacheEntry>>().swap(cache);
        names = {};
        keepNewestCopies(loaded.conversations, mtimes);
        std::stable_sort(loaded.conversations.begin(), loaded.conversations.end(),
                         ConversationLoader::newerFirst);
        const bool writeCache = changed && !stop;
        loaded.cacheWritten = writeCache;
        models.clear();
        if (!writeCache)
            fresh = {};
#ifdef __GLIBC__
        // The parsers' scratch memory sits in per-thread arenas; hand it back.
        malloc_trim(0);
#endif
        {
            std::lock_guard lock(mutex);
            result = std::move(loaded);
            done = true;
            cacheDone = !writeCache;
            finished.notify_all();
            // A call posted to an object that is destroyed before it runs is dropped.
            if (receiver)
                QMetaObject::invokeMethod(receiver, whenDone, Qt::QueuedConnection);
        }
        if (!writeCache)
            return;
        // After the hand-over: the list does not wait for the cache's write.
        AppPaths::ensure(QFileInfo(cacheFile).path());
        AtomicWrite::Options options;
        options.ownerOnly = true;
        (void)AtomicWrite::write(cacheFile, encodeCache(fresh), options);
        fresh = {};
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        std::lock_guard lock(mutex);
        cacheDone = true;
        finished.notify_all();
    }
};

ConversationLoader::ConversationLoader(QString folder)
    : job_(std::make_shared<Job>()) {
    job_->cacheFile = cacheFileFor(folder);
    job_->folder = std::move(folder);
}

std::optional<Conversation> ConversationLoader::readFile(const QString &path) {
    const auto bytes = readBounded(path, maxFileSize);
    if (!bytes)
        return std::nullopt;
    return ConversationFile::decode(*bytes);
}

QString ConversationLoader::cacheFileFor(const QString &folder) {
    const QByteArray key = QCryptographicHash::hash(QFileInfo(folder).absoluteFilePath().toUtf8(),
                                                    QCryptographicHash::Sha1)
                               .toHex()
                               .left(16);
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Vantrel/chat-list-") + QLatin1String(key);
}

ConversationLoader::~ConversationLoader() {
    std::lock_guard lock(job_->mutex);
    job_->receiver = nullptr;
    job_->whenDone = {};
    job_->whenEarly = {};
    job_->stop = true;
}

void ConversationLoader::start(QObject *receiver, std::function<void()> done,
                               std::function<void(QList<ConversationSummary>)> early) {
    if (started_)
        return;
    started_ = true;
    {
        std::lock_guard lock(job_->mutex);
        job_->receiver = receiver;
        job_->whenDone = std::move(done);
        job_->whenEarly = std::move(early);
    }
    Job::start(job_);
}

ConversationLoader::Loaded ConversationLoader::take() {
    start(nullptr, {});
    std::unique_lock lock(job_->mutex);
    job_->finished.wait(lock, [this] { return job_->done; });
    job_->receiver = nullptr;
    job_->whenDone = {};
    job_->whenEarly = {};
    Loaded loaded = std::move(job_->result);
    loaded.waitForCache = [job = job_] {
        std::unique_lock wait(job->mutex);
        job->finished.wait(wait, [&] { return job->cacheDone; });
    };
    return loaded;
}
