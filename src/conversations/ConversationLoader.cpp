#include "conversations/ConversationLoader.h"

#include "conversations/ConversationFile.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Larger files are not conversations this program wrote; they stay untouched.
constexpr qint64 maxFileSize = 64 * 1024 * 1024;

// Only a regular file is read: never through a link, never a FIFO or a device.
std::optional<Conversation> readFile(const QString &path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxFileSize) {
        ::close(fd);
        return std::nullopt;
    }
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
    return ConversationFile::decode(bytes);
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
    QStringList paths;
    std::vector<std::optional<Conversation>> read;
    std::atomic<qsizetype> next = 0;
    std::atomic<int> workers = 0;
    std::atomic<bool> stop = false;

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;                    // under mutex
    QObject *receiver = nullptr;          // under mutex: told when done, unless it is gone
    std::function<void()> whenDone;       // under mutex
    QList<Conversation> result;           // under mutex
    QHash<QUuid, QStringList> otherFiles; // under mutex: files read under other names

    static void start(const std::shared_ptr<Job> &job) {
        loadPool()->start([job] { job->list(job); });
    }

    void list(const std::shared_ptr<Job> &self) {
        // No QDir::System: a FIFO named *.json would block the read.
        const QStringList names =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QString &name : names) {
            if (name.endsWith(QLatin1String(".json"), Qt::CaseSensitive))
                paths.append(folder + QLatin1Char('/') + name);
            else if (isTemporaryName(name))
                removeTemporaryFile(folder + QLatin1Char('/') + name);
        }
        read.resize(size_t(paths.size()));
        // Two readers when the second thread is free; whichever ends last hands over.
        workers = 2;
        if (!loadPool()->tryStart([self] { self->work(); }))
            --workers;
        work();
    }

    void work() {
        for (;;) {
            const qsizetype i = next++;
            if (i >= paths.size() || stop)
                break;
            read[size_t(i)] = readFile(paths[i]);
        }
        if (--workers == 0)
            publish();
    }

    void publish() {
        QList<Conversation> list;
        list.reserve(qsizetype(read.size()));
        QHash<QUuid, QStringList> others;
        for (size_t i = 0; i < read.size(); ++i) {
            auto &c = read[i];
            if (!c)
                continue;
            // Remember a copy under another name, so that deleting removes it too.
            const QString &path = paths[qsizetype(i)];
            if (!path.endsWith(QLatin1Char('/') + ConversationFile::fileName(c->id)))
                others[c->id].append(path);
            list.append(std::move(*c));
        }
        read.clear();
        std::stable_sort(list.begin(), list.end(), ConversationLoader::newerFirst);
#ifdef __GLIBC__
        // The parsers' scratch memory sits in per-thread arenas; hand it back.
        malloc_trim(0);
#endif
        std::lock_guard lock(mutex);
        result = std::move(list);
        otherFiles = std::move(others);
        done = true;
        finished.notify_all();
        // A call posted to an object that is destroyed before it runs is dropped.
        if (receiver)
            QMetaObject::invokeMethod(receiver, whenDone, Qt::QueuedConnection);
    }
};

ConversationLoader::ConversationLoader(QString folder)
    : job_(std::make_shared<Job>()) {
    job_->folder = std::move(folder);
}

ConversationLoader::~ConversationLoader() {
    std::lock_guard lock(job_->mutex);
    job_->receiver = nullptr;
    job_->whenDone = {};
    job_->stop = true;
}

void ConversationLoader::start(QObject *receiver, std::function<void()> done) {
    if (started_)
        return;
    started_ = true;
    {
        std::lock_guard lock(job_->mutex);
        job_->receiver = receiver;
        job_->whenDone = std::move(done);
    }
    Job::start(job_);
}

ConversationLoader::Loaded ConversationLoader::take() {
    start(nullptr, {});
    std::unique_lock lock(job_->mutex);
    job_->finished.wait(lock, [this] { return job_->done; });
    job_->receiver = nullptr;
    job_->whenDone = {};
    return {std::move(job_->result), std::move(job_->otherFiles)};
}
