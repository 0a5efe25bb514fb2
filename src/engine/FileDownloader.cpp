#include "engine/FileDownloader.h"

#include "client/OllamaClient.h"
#include "client/ReplyWatch.h"
#include "core/AtomicWrite.h"

#include <QCoreApplication>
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
// Bytes the network layer holds for us before the socket waits. Pieces of this size keep the
// network, disk and hash threads overlapping; at 2 and 4 MB a fast local server was measured
// at 0.9 and 0.6 times curl's speed.
constexpr qint64 kReadBuffer = 1 * 1024 * 1024;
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
AtomicWrite::Options partFile() {
    AtomicWrite::Options options;
    options.tempInfix = QByteArrayLiteral(".part-");
    options.ownerOnly = true;
    options.sync = false;
    return options;
}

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
            crypto_ = Crypto::get();
        if (crypto_) {
            ctx_ = crypto_->ctxNew();
            if (ctx_ && crypto_->init(ctx_, crypto_->sha256(), nullptr) == 1)
                return;
            crypto_->ctxFree(ctx_);
            ctx_ = nullptr;
        }
        qt_.emplace(algorithm);
    }
    ~Digest() {
        if (ctx_)
            crypto_->ctxFree(ctx_);
    }
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;
    void add(const QByteArray &piece) {
        if (ctx_)
            crypto_->update(ctx_, piece.constData(), size_t(piece.size()));
        else
            qt_->addData(piece);
    }
    QByteArray result() {
        if (!ctx_)
            return qt_->result();
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        crypto_->final(ctx_, out, &n);
        return QByteArray(reinterpret_cast<const char *>(out), int(n));
    }

private:
    const Crypto *crypto_ = nullptr;
    EVP_MD_CTX *ctx_ = nullptr;
    std::optional<QCryptographicHash> qt_;
};

// Writes and hashes the pieces in order, each on its own thread, so neither the window nor
// the network waits for the disk or the hash. At most kQueueLimit bytes wait at a time.
// `news` is called on the downloader's thread, at most once pending, when pieces are done.
class DiskSink {
public:
    DiskSink(int fd, Digest *digest, QObject *context, std::function<void()> news)
        : fd_(fd)
        , digest_(digest)
        , context_(context)
        , news_(std::move(news)) {
        writer_ = std::thread([this] { work(Role::write); });
        if (digest)
            hasher_ = std::thread([this] { work(Role::hash); });
        else
            hashNext_ = std::numeric_limits<qint64>::max();
    }
    ~DiskSink() {
        {
            std::lock_guard lock(m_);
            abandoned_ = true;
        }
        wanted_.notify_all();
        if (writer_.joinable())
            writer_.join();
        if (hasher_.joinable())
            hasher_.join();
    }

    bool hasRoom() const {
        std::lock_guard lock(m_);
        return queuedBytes_ < kQueueLimit;
    }
    void push(QByteArray piece) {
        {
            std::lock_guard lock(m_);
            queuedBytes_ += piece.size();
            queue_.push_back(std::move(piece));
        }
        wanted_.notify_all();
    }
    // No more pieces: done() once the queue is written and hashed.
    void close() {
        {
            std::lock_guard lock(m_);
            closed_ = true;
        }
        wanted_.notify_all();
    }
    bool done() const {
        std::lock_guard lock(m_);
        return failure_ || (closed_ && queue_.empty() && writeNext_ == end() && hashNext_ >= end());
    }
    std::optional<QString> error() const {
        std::lock_guard lock(m_);
        return failure_;
    }
    qint64 written() const {
        std::lock_guard lock(m_);
        return bytesWritten_;
    }
    // Called by the downloader's thread when it has read the news.
    void newsTaken() { newsPending_.store(false); }

private:
    enum class Role { write, hash };

    qint64 end() const { return base_ + qint64(queue_.size()); }

    void work(Role role) {
        qint64 &next = role == Role::write ? writeNext_ : hashNext_;
        for (;;) {
            QByteArray piece;
            {
                std::unique_lock lock(m_);
                wanted_.wait(lock, [&] {
                    return abandoned_ || failure_ || next < end() || (closed_ && next >= end());
                });
                if (abandoned_ || failure_ || next >= end())
                    return;
                piece = queue_[size_t(next - base_)];
            }
            std::optional<QString> problem;
            if (role == Role::write)
                problem = writeAll(piece);
            else
                digest_->add(piece);
            {
                std::lock_guard lock(m_);
                ++next;
                if (role == Role::write)
                    bytesWritten_ += piece.size();
                if (problem && !failure_)
                    failure_ = problem;
                while (!queue_.empty() && base_ < writeNext_ && base_ < hashNext_) {
                    queuedBytes_ -= queue_.front().size();
                    queue_.pop_front();
                    ++base_;
                }
            }
            wanted_.notify_all();
            tell();
        }
    }

    std::optional<QString> writeAll(const QByteArray &piece) {
        const char *p = piece.constData();
        qsizetype left = piece.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, size_t(left));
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
        if (newsPending_.exchange(true))
            return;
        QMetaObject::invokeMethod(context_, news_, Qt::QueuedConnection);
    }

    const int fd_;
    Digest *const digest_;
    QObject *const context_;
    const std::function<void()> news_;
    std::atomic<bool> newsPending_ = false;

    mutable std::mutex m_;
    std::condition_variable wanted_;
    std::deque<QByteArray> queue_;
    qint64 base_ = 0; // the number of the queue's first piece
    qint64 writeNext_ = 0;
    qint64 hashNext_ = 0;
    qint64 queuedBytes_ = 0;
    qint64 bytesWritten_ = 0;
    bool closed_ = false;
    bool abandoned_ = false;
    std::optional<QString> failure_;

    std::thread writer_;
    std::thread hasher_;
};

} // namespace

FileDownloader::FileDownloader(QString destination, QObject *parent)
    : QObject(parent)
    , dest_(std::move(destination)) {}

FileDownloader::~FileDownloader() = default;

QString FileDownloader::tooLargeText() {
    return tr("The download is larger than the release says. It was stopped.");
}

QCoro::Task<Result<void>> FileDownloader::download(QNetworkRequest request, CancelToken cancel) {
    using Failure = std::unexpected<Error>;
    Q_ASSERT(!used_);
    used_ = true;
    digest_.clear();
    if (cancel.isCancelled())
        co_return Failure(TransportError::cancelled());

    AtomicWrite::File out;
    if (auto e = out.open(dest_, partFile()); !e)
        co_return Failure(SimpleError{systemError(e.error().code)});
    std::optional<Digest> digest;
    if (digestAlgorithm_)
        digest.emplace(*digestAlgorithm_);

    // Our own idle timer decides time-outs, so they surface as such.
    request.setTransferTimeout(0);
    if (!request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid())
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);

    OwnedReply reply(OllamaClient::network().get(request));
    QNetworkReply *r = reply.get();
    // A full buffer makes the network layer stop reading the socket until we catch up.
    r->setReadBufferSize(kReadBuffer);
    ReplyWatch watch(r, {idleLimit_, std::chrono::milliseconds(0)}, cancel);
    const auto failedStatus = [r] {
        const std::optional<int> s = httpStatus(*r);
        return s && *s >= 400;
    };

    qint64 received = 0;
    bool tooLarge = false;
    const auto overLimit = [this](qint64 bytes) { return sizeLimit_ > 0 && bytes > sizeLimit_; };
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
        // Never more than the release declared: an endless answer must not fill the disk.
        if (overLimit(announcedLength(*r)) || overLimit(received + r->bytesAvailable())) {
            tooLarge = true;
            watch.stop();
            break;
        }
        if (r->bytesAvailable() > 0 && sink.hasRoom()) {
            QByteArray piece = r->readAll(); // never more than the read buffer
            received += piece.size();
            sink.push(std::move(piece));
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
    if (tooLarge)
        co_return Failure(SimpleError{tooLargeText()});
    if (watch.timedOut())
        co_return Failure(TransportError::timedOut());
    if (auto e = sink.error())
        co_return Failure(SimpleError{*e});
    if (failedStatus())
        co_return Failure(
            SimpleError{QCoreApplication::translate("FileDownloader",
                                                    "The download server answered with error %1.")
                            .arg(*httpStatus(*r))});
    if (r->error() != QNetworkReply::NoError)
        co_return Failure(TransportError{r->error(), r->errorString()});
    report();
    const qint64 written = sink.written();
    const qint64 announced = announcedLength(*r);
    if (announced >= 0 && written < announced)
        co_return Failure(TransportError{
            QNetworkReply::RemoteHostClosedError,
            QCoreApplication::translate("FileDownloader",
                                        "The connection closed before the whole file arrived.")});
    if (auto e = out.commit(); !e)
        co_return Failure(SimpleError{systemError(e.error().code)});
    if (digest)
        digest_ = digest->result();
    co_return Result<void>();
}
