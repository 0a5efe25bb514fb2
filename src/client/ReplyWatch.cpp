#include "client/ReplyWatch.h"

#include <algorithm>

namespace {

// Codes that Qt sets from an HTTP status of 400 or more rather than from the connection.
bool fromHttpStatus(QNetworkReply::NetworkError code) {
    const int c = int(code);
    if (c >= 1 && c <= 99)
        return false; // connection level: refused, closed, time-out, cancelled...
    return code != QNetworkReply::ProtocolFailure && code != QNetworkReply::ProtocolUnknownError;
}

} // namespace

ReplyWatch::ReplyWatch(QNetworkReply *r, Limits limits, const CancelToken &cancel)
    : reply_(r) {
    idle_.setSingleShot(true);
    idle_.setInterval(limits.idle);
    total_.setSingleShot(true);
    total_.setInterval(limits.total);
    connect(&idle_, &QTimer::timeout, this, [this] { abortFor(Abort::timedOut); });
    connect(&total_, &QTimer::timeout, this, [this] { abortFor(Abort::timedOut); });

    // Any sign of life restarts the idle clock, whether or not someone waits right now.
    const auto alive = [this] {
        if (reply_ && !reply_->isFinished() && why_ == Abort::none)
            idle_.start();
        poke();
    };
    connect(r, &QNetworkReply::metaDataChanged, this, alive);
    connect(r, &QNetworkReply::readyRead, this, alive);
    connect(r, &QNetworkReply::downloadProgress, this, alive);
    connect(r, &QNetworkReply::uploadProgress, this, alive);
    connect(r, &QNetworkReply::finished, this, [this] {
        idle_.stop();
        total_.stop();
        poke();
    });
    connect(cancel.notifier(), &CancelNotifier::cancelled, this,
            [this] { abortFor(Abort::cancelled); });

    if (cancel.isCancelled()) {
        abortFor(Abort::cancelled);
    } else if (!r->isFinished()) {
        idle_.start();
        if (limits.total.count() > 0)
            total_.start();
    }
}

ReplyWatch::~ReplyWatch() = default;

void ReplyWatch::abortFor(Abort reason) {
    // A cancel counts even when the whole answer is already buffered.
    if (why_ == Abort::none)
        why_ = reason;
    idle_.stop();
    total_.stop();
    if (reply_ && !reply_->isFinished())
        reply_->abort(); // emits finished at once
    poke();
}

void ReplyWatch::poke() {
    // Resume from the event loop rather than from inside the reply's signal, so the waiting
    // coroutine may drop the reply and this watch safely (a dropped watch gets no call).
    QMetaObject::invokeMethod(this, &ReplyWatch::wake, Qt::QueuedConnection);
}

void ReplyWatch::wake() {
    if (auto h = std::exchange(waiter_, {}))
        h.resume(); // may destroy this watch: touch nothing afterwards
}

QCoro::Task<> ReplyWatch::head() {
    while (reply_ && !reply_->isFinished() && !httpStatus(*reply_))
        co_await next();
}

QCoro::Task<ReplyWatch::Body> ReplyWatch::body(qsizetype cap) {
    Body out;
    while (reply_ && !aborted()) {
        if (reply_->bytesAvailable() > 0) {
            // Only what is there: read(n) sets n bytes aside first, and the cap is large.
            out.bytes += reply_->read(
                std::min<qint64>(reply_->bytesAvailable(), cap + 1 - out.bytes.size()));
            if (out.bytes.size() > cap) {
                out.overflow = true;
                break;
            }
            continue;
        }
        if (reply_->isFinished())
            break;
        co_await next();
    }
    co_return out;
}

std::optional<TransportError> ReplyWatch::transportFailure() const {
    if (why_ == Abort::cancelled || why_ == Abort::byOwner)
        return TransportError::cancelled();
    if (why_ == Abort::timedOut)
        return TransportError::timedOut();
    if (!reply_)
        return TransportError::cancelled();
    const QNetworkReply::NetworkError code = reply_->error();
    if (code == QNetworkReply::NoError)
        return std::nullopt;
    const std::optional<int> status = httpStatus(*reply_);
    if (status && *status >= 400 && fromHttpStatus(code))
        return std::nullopt;
    return TransportError{code, reply_->errorString()};
}

ReplyWatch::Wait::~Wait() {
    if (handle_ && watch_->waiter_ == handle_)
        watch_->waiter_ = {};
}

void ReplyWatch::Wait::await_suspend(std::coroutine_handle<> h) noexcept {
    handle_ = h;
    watch_->waiter_ = h;
}
