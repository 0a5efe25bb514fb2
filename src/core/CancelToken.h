#pragma once
// A cancel switch shared between the owner of a flow and the requests the flow runs.
// Copies share one state; cancel() is sticky and emits Notifier::cancelled once.
#include <QObject>

#include <memory>

class CancelNotifier : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return cancelled_; }
    void cancel() {
        if (cancelled_)
            return;
        cancelled_ = true;
        emit cancelled();
    }
signals:
    void cancelled();

private:
    bool cancelled_ = false;
};

class CancelToken {
public:
    CancelToken()
        : state_(std::make_shared<CancelNotifier>()) {}
    void cancel() const { state_->cancel(); }
    bool isCancelled() const { return state_->isCancelled(); }
    // Connect to notifier()->cancelled to abort work in flight.
    CancelNotifier *notifier() const { return state_.get(); }

private:
    std::shared_ptr<CancelNotifier> state_;
};
