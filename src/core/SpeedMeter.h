#pragma once
// Smoothed transfer speed: samples closer than half a second are dropped, later ones move
// the estimate 30 % of the way.
#include <QtGlobal>

#include <chrono>

class SpeedMeter {
public:
    using Clock = std::chrono::steady_clock;

    SpeedMeter()
        : lastTime_(Clock::now()) {}
    explicit SpeedMeter(Clock::time_point start)
        : lastTime_(start) {}

    void update(qint64 bytes) { update(bytes, Clock::now()); }
    void update(qint64 bytes, Clock::time_point now);
    double speed() const { return speed_; }

private:
    Clock::time_point lastTime_;
    qint64 lastBytes_ = 0;
    double speed_ = 0;
};
