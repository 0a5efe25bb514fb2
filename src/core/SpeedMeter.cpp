/*
 * Derives bytes per second from running totals: callers pass the total so far, not the increment.
 */
#include "core/SpeedMeter.h"

void SpeedMeter::update(qint64 bytes, Clock::time_point now) {
    const double dt = std::chrono::duration<double>(now - lastTime_).count();
    if (dt < 0.5)
        return;
    const double instant = static_cast<double>(bytes - lastBytes_) / dt;
    // A speed of 0 takes the sample whole; otherwise 100 followed by 200 gives 60 + 70 = 130.
    speed_ = speed_ == 0 ? instant : instant * 0.3 + speed_ * 0.7;
    lastBytes_ = bytes;
    lastTime_ = now;
}
