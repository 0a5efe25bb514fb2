#include "engine/FileDownloader.h"

#include "client/OllamaClient.h"
#include "client/ReplyWatch.h"

#include <QFile>
#include <QNetworkReply>

#include <QLibrary>

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 kErrorPageCap = 1024 * 1024;
// Bytes the network layer holds for us before the socket waits.
constexpr qint64 kReadBuffer = 2 * 1024 * 1024;
// Bytes handed to the disk thread and not yet written and hashed.
constexpr qint64 kQueueLimit = 6 * 1024 * 1024;

// The announced length of the body as we receive it; a compressed answer is unpacked by the
// network layer, so its header says nothing about the bytes we write.
qint64 announcedLength(const QNetworkReply &reply) {
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return -1;
    const QVariant v = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!v.isValid())
        return -1;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// The file being written, beside the destination, renamed over it only by commit(). It is a
// scratch copy that is checked and unpacked at once, so it is not synced to the disk: every
// byte is checked written, which is what the rename must wait for.
class PartFile {
public:
    ~PartFile() {
        if (fd >= 0)
            ::close(fd);
        if (!path.isEmpty())
            ::unlink(path.constData());
    }
    std::optional<QString> open(const QString &destination) {
        final = QFile::encodeName(destination);
        QByteArray name = final + ".part-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return systemError(errno);
        path = name;
        return std::nullopt;
    }
    int handle() const { return fd; }
    std::optional<QString> commit() {
        const int closed = ::close(std::exchange(fd, -1));
        if (closed != 0)
            return systemError(errno);
        if (::rename(path.constData(), final.constData()) != 0)
            return systemError(errno);
        path.clear();
        return std::nullopt;
    }

private:
    QByteArray final;
    QByteArray path;
    int fd = -1;
};

// libcrypto's SHA-256, opened on the first download rather than at start-up: linking it
// would load it, and its relocations, before the first paint of every run.
struct Crypto {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;

    // Null when the library or one of its functions is missing.
    static const Crypto *get() {
        static const std::optional<Crypto> loaded = []() -> std::optional<Crypto> {
            static QLibrary library(QStringLiteral("crypto"), 3);
            if (!library.load())
                return std::nullopt;
            Crypto c;
            c.ctxNew = reinterpret_cast<decltype(c.ctxNew)>(library.resolve("EVP_MD_CTX_new"));
            c.ctxFree = reinterpret_cast<decltype(c.ctxFree)>(library.resolve("EVP_MD_CTX_free"));
            c.sha256 = reinterpret_cast<decltype(c.sha256)>(library.resolve("EVP_sha256"));
            c.init = reinterpret_cast<decltype(c.init)>(library.resolve("EVP_DigestInit_ex"));
            c.update = reinterpret_cast<decltype(c.update)>(library.resolve("EVP_DigestUpdate"));
            c.final = reinterpret_cast<decltype(c.final)>(library.resolve("EVP_DigestFinal_ex"));
            if (!c.ctxNew || !c.ctxFree || !c.sha256 || !c.init || !c.update || !c.final)
                return std::nullopt;
            return c;
        }();
        return loaded ? &*loaded : nullptr;
    }
};

// The digest of the body: SHA-256 by libcrypto (several times faster than Qt's), any other
// algorithm, or SHA-256 without libcrypto, by Qt.
class Digest {
public:
    explicit Digest(QCryptographicHash::Algorithm algorithm) {
        if (algorithm == QCryptographicHash::Sha256)
            crypto = Crypto::get();
        if (crypto) {
            ctx = crypto->ctxNew();
            if (ctx && crypto->init(ctx, crypto->sha256(), nullptr) == 1)
                return;
            crypto->ctxFree(ctx);
            ctx = nullptr;
        }
        qt.emplace(algorithm);
    }
    ~Digest() {
        if (ctx)
            crypto->ctxFree(ctx);
    }
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;
    void add(const QByteArray &piece) {
        if (ctx)
            crypto->update(ctx, piece.constData(), size_t(piece.size()));
        else
            qt->addData(piece);
    }
    QByteArray result() {
        if (!ctx)
            return qt->result();
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        crypto->final(ctx, out, &n);
        return QByteArray(reinterpret_cast<const char *>(out), int(n));
    }

private:
    const Crypto *crypto = nullptr;
    EVP_MD_CTX *ctx = nullptr;
    std::optional<QCryptographicHash> qt;
};

// Writes and hashes the pieces in order, each on its own thread, so neither the window nor
// the network waits for the disk or the hash. At most kQueueLimit bytes wait at a time.
// `news` is called on the downloader's thread, at most once pending, when pieces are done.
class DiskSink {
public:
    DiskSink(int fd, Digest *digest, QObject *context, std::function<void()> news)
        : fd(fd)
        , digest(digest)
        , context(context)
        , news(std::move(news)) {
        writer = std::thread([this] { work(Role::write); });
        if (digest)
            hasher = std::thread([this] { work(Role::hash); });
        else
            hashNext = std::numeric_limits<qint64>::max();
    }
    ~DiskSink() {
        {
            std::lock_guard lock(m);
            abandoned = true;
        }
        wanted.notify_all();
        if (writer.joinable())
            writer.join();
        if (hasher.joinable())
            hasher.join();
    }

    bool hasRoom() const {
        std::lock_guard lock(m);
        return queuedBytes < kQueueLimit;
    }
    void push(QByteArray piece) {
        {
            std::lock_guard lock(m);
            queuedBytes += piece.size();
            queue.push_back(std::move(piece));
        }
        wanted.notify_all();
    }
    // No more pieces: done() once the queue is written and hashed.
    void close() {
        {
            std::lock_guard lock(m);
            closed = true;
        }
        wanted.notify_all();
    }
    bool done() const {
        std::lock_guard lock(m);
        return failure || (closed && queue.empty() && writeNext == end() && hashNext >= end());
    }
    std::optional<QString> error() const {
        std::lock_guard lock(m);
        return failure;
    }
    qint64 written() const {
        std::lock_guard lock(m);
        return bytesWritten;
    }
    // Called by the downloader's thread when it has read the news.
    void newsTaken() { newsPending.store(false); }

private:
    enum class Role { write, hash };

    qint64 end() const { return base + qint64(queue.size()); }

    void work(Role role) {
        qint64 &next = role == Role::write ? writeNext : hashNext;
        for (;;) {
            QByteArray piece;
            {
                std::unique_lock lock(m);
                wanted.wait(lock, [&] {
                    return abandoned || failure || next < end() || (closed && next >= end());
                });
                if (abandoned || failure || next >= end())
                    return;
                piece = queue[size_t(next - base)];
            }
            std::optional<QString> problem;
            if (role == Role::write)
                problem = writeAll(piece);
            else
                digest->add(piece);
            {
                std::lock_guard lock(m);
                ++next;
                if (role == Role::write)
                    bytesWritten += piece.size();
                if (problem && !failure)
                    failure = problem;
                while (!queue.empty() && base < writeNext && base < hashNext) {
                    queuedBytes -= queue.front().size();
                    queue.pop_front();
                    ++base;
                }
            }
            wanted.notify_all();
            tell();
        }
    }

    std::optional<QString> writeAll(const QByteArray &piece) {
        const char *p = piece.constData();
        qsizetype left = piece.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return systemError(n < 0 ? errno : ENOSPC);
            p += n;
            left -= n;
        }
        return std::nullopt;
    }

    void tell() {
        if (newsPending.exchange(true))
            return;
        QMetaObject::invokeMethod(context, news, Qt::QueuedConnection);
    }

    const int fd;
    Digest *const digest;
    QObject *const context;
    const std::function<void()> news;
    std::atomic<bool> newsPending = false;

    mutable std::mutex m;
    std::condition_variable wanted;
    std::deque<QByteArray> queue;
    qint64 base = 0; // the number of the queue's first piece
    qint64 writeNext = 0;
    qint64 hashNext = 0;
    qint64 queuedBytes = 0;
    qint64 bytesWritten = 0;
    bool closed = false;
    bool abandoned = false;
    std::optional<QString> failure;

    std::thread writer;
    std::thread hasher;
};

} // namespace

FileDownloader::FileDownloader(QString destination, QObject *parent)
    : QObject(parent)
    , dest(std::move(destination)) {}

FileDownloader::~FileDownloader() = default;

QCoro::Task<Result<void>> FileDownloader::download(QNetworkRequest request, CancelToken cancel) {
    using Failure = std::unexpected<Error>;
    Q_ASSERT(!used);
    used = true;
    digest_.clear();
    if (cancel.isCancelled())
        co_return Failure(TransportError::cancelled());

    PartFile out;
    if (auto e = out.open(dest))
        co_return Failure(SimpleError{*e});
    std::optional<Digest> digest;
    if (digestAlgorithm)
        digest.emplace(*digestAlgorithm);

    // Our own idle timer decides time-outs, so they surface as such.
    request.setTransferTimeout(0);
    if (!request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid())
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);

    OwnedReply reply(OllamaClient::network().get(request));
    QNetworkReply *r = reply.get();
    // A full buffer makes the network layer stop reading the socket until we catch up.
    r->setReadBufferSize(kReadBuffer);
    ReplyWatch watch(r, {idleLimit, std::chrono::milliseconds(0)}, cancel);
    const auto failedStatus = [r] {
        const std::optional<int> s = httpStatus(*r);
        return s && *s >= 400;
    };

    qint64 reported = 0;
    QObject context;
    DiskSink *sinkSeen = nullptr;
    const auto report = [&] {
        sinkSeen->newsTaken();
        const qint64 written = sinkSeen->written();
        if (written > reported && onProgress) {
            reported = written;
            onProgress(written, announcedLength(*r));
        }
    };
    DiskSink sink(out.handle(), digest ? &*digest : nullptr, &context, [&] {
        report();
        watch.poke();
    });
    sinkSeen = &sink;

    while (!watch.aborted() && !sink.error()) {
        if (failedStatus()) {
            // The error page is not the file. It is drained rather than aborted: aborting
            // races with Qt's own error report for the status.
            co_await watch.body(kErrorPageCap);
            break;
        }
        if (r->bytesAvailable() > 0 && sink.hasRoom()) {
            sink.push(r->readAll()); // never more than the read buffer
            continue;
        }
        if (r->isFinished() && r->bytesAvailable() <= 0)
            break;
        co_await watch.next();
    }
    sink.close();
    while (!watch.aborted() && !sink.done())
        co_await watch.next();

    if (watch.cancelled() || cancel.isCancelled())
        co_return Failure(TransportError::cancelled());
    if (watch.timedOut())
        co_return Failure(TransportError::timedOut());
    if (auto e = sink.error())
        co_return Failure(SimpleError{*e});
    if (failedStatus())
        co_return Failure(SimpleError{
            QStringLiteral("The download server answered with error %1.").arg(*httpStatus(*r))});
    if (r->error() != QNetworkReply::NoError)
        co_return Failure(TransportError{r->error(), r->errorString()});
    report();
    const qint64 written = sink.written();
    const qint64 announced = announcedLength(*r);
    if (announced >= 0 && written < announced)
        co_return Failure(
            TransportError{QNetworkReply::RemoteHostClosedError,
                           QStringLiteral("The connection closed before the whole file arrived.")});
    if (auto e = out.commit())
        co_return Failure(SimpleError{*e});
    if (digest)
        digest_ = digest->result();
    co_return Result<void>();
}
