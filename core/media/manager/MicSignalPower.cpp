#include "media/manager/MicSignalPower.h"

#include <algorithm>
#include <cstdlib>

void MicSignalPower::enable(bool on, int intervalMs) {
    if (on) {
        intervalMs_ = intervalMs < kMinIntervalMs ? kMinIntervalMs : intervalMs;
        reported_ = false;
        peak_ = 0;
    }
    enabled_ = on;
}

void MicSignalPower::keepMinimumInterval() {
    if (enabled_ && intervalMs_ < kMinIntervalMs) intervalMs_ = kMinIntervalMs;
}

int MicSignalPower::onBlock(const int16_t* samples, int count, uint32_t nowMs) {
    if (samples == nullptr || intervalMs_ <= 0 || !enabled_) return -1;
    int peak = 0;
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    if (reported_ && static_cast<int32_t>(nowMs - lastMs_.load()) < intervalMs_) {
        if (peak > peak_) peak_ = peak;
        return -1;
    }
    const int reported = std::max(peak_.load(), peak);
    lastMs_ = nowMs;
    reported_ = true;
    peak_ = 0;
    return reported;
}
