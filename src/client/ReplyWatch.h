#pragma once
// Watching one QNetworkReply from a coroutine: its idle and total time limits, the cancel
// switch, the owner's own reasons to stop, and waking the coroutine that waits for news.
// Every HTTP exchange of the program (the engine's API and streams, the release lookup, file
// downloads) goes through one of these.
#include "client/OwnedReply.h"
#include "core/CancelToken.h"
#include "core/Error.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <optional>
#include <utility>

class ReplyWatch : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds idle;                           // longest wait for more data
        std::chrono::milliseconds total = std::chrono::hours(24); // the whole transfer; 0: none
    };

    ReplyWatch(QNetworkReply *reply, Limits limits, const CancelToken &cancel);
    ~ReplyWatch() override;

    // Awaitable: suspends until the reply has news (head, data, its end, an abort). Callers
    // test what they need before waiting, since news that came earlier is not replayed.
    class Wait {
    public:
        explicit Wait(ReplyWatch *w)
            : watch_(w) {}
        Wait(Wait &&other) noexcept
            : watch_(other.watch_)
            , handle_(std::exchange(other.handle_, {})) {}
        Wait &operator=(Wait &&) = delete;
        ~Wait();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept;
        void await_resume() const noexcept {}

    private:
        ReplyWatch *watch_;
        std::coroutine_handle<> handle_;
    };
    Wait next() { return Wait(this); }

    // Waits until the answer head has arrived or the reply has ended.
    QCoro::Task<> head();

    // The rest of the body as it arrives, at most `cap` bytes of it. Returns at the reply's
    // end, at an abort, or as soon as more than `cap` bytes were offered (`overflow`); the
    // reply is left running then, for its owner to drop.
    struct Body {
        QByteArray bytes;
        bool overflow = false;
    };
    QCoro::Task<Body> body(qsizetype cap);

    bool cancelled() const { return why_ == Abort::cancelled; }
    bool timedOut() const { return why_ == Abort::timedOut; }
    // Ended by cancel, time-out or stop(): no more data comes.
    bool aborted() const { return why_ != Abort::none; }

    // Ends the transfer for the owner's own reason (its data cannot be kept, say).
    void stop() { abortFor(Abort::byOwner); }

    // The transport's failure, cancellation, time-out and stop() included (a stop reads as a
    // cancellation: the owner knows its reason). Errors that Qt derives from an HTTP status
    // of 400 or more are not transport failures: the caller reads the status and body instead.
    std::optional<TransportError> transportFailure() const;

    // Wakes the waiting coroutine from the event loop: for news from elsewhere (the owner's
    // own worker, say) that the reply's signals do not bring.
    void poke();

private:
    enum class Abort { none, cancelled, timedOut, byOwner };
    void abortFor(Abort reason);
    void wake();

    QPointer<QNetworkReply> reply_;
    QTimer idle_;
    QTimer total_;
    std::coroutine_handle<> waiter_;
    Abort why_ = Abort::none;
};
