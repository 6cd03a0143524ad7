#include "media/handler/MediumFecRxControl.h"

#include "base/logging/UniLogger.h"

namespace {

// Milliseconds from since to now on the 32-bit tick, so that the count
// survives the tick's wrap; a sample older than since gives a negative value.
int32_t elapsedSince(int64_t sinceMs, int64_t nowMs) {
    return static_cast<int32_t>(static_cast<uint32_t>(nowMs) - static_cast<uint32_t>(sinceMs));
}

}  // namespace

void MediumFecRxControl::setSlidingWindow(bool on) {
    if (on != slidingWindow_) clearWindow();
    slidingWindow_ = on;
}

void MediumFecRxControl::clearWindow() {
    for (int i = 0; i < kWindowSize; ++i) {
        received_[i] = 0;
        restored_[i] = 0;
    }
    receivedIndex_ = 0;
    restoredIndex_ = 0;
    samples_ = 0;
    receivedSum_ = 0;
    restoredSum_ = 0;
}

void MediumFecRxControl::addToWindow(int received, int restored) {
    receivedSum_ += received - received_[receivedIndex_];
    received_[receivedIndex_] = received;
    restoredSum_ += restored - restored_[restoredIndex_];
    restored_[restoredIndex_] = restored;
    receivedIndex_ = receivedIndex_ + 1 < kWindowSize ? receivedIndex_ + 1 : 0;
    restoredIndex_ = restoredIndex_ + 1 < kWindowSize ? restoredIndex_ + 1 : 0;
    ++samples_;
}

MediumFecRxControl::Request MediumFecRxControl::slidingWindow(const MediumReceptionStats& sample,
                                                              bool running) {
    if (!running) return sample.lost > 0 ? Request::START : Request::NONE;
    addToWindow(sample.received, sample.fecRestored);
    if (samples_ >= kStopMinSamples && receivedSum_ >= kStopMinReceived && restoredSum_ <= 0) {
        clearWindow();
        return Request::STOP;
    }
    return Request::NONE;
}

MediumFecRxControl::Request MediumFecRxControl::lossThreshold(const MediumReceptionStats& sample,
                                                              UniLogger* logger, const char* prefix,
                                                              const char* modeName) {
    const int32_t elapsed = elapsedSince(sinceMs_, sample.timeMs);
    Request request = Request::NONE;
    if (sample.fecReceived <= 0 && sample.lossPercent > kLossThresholdPercent) {
        logger->debug(
            "%s: FEC(%s): RX is OFF, ploss=%3.2f%% has been above %3.2f%% during last "
            "%d millis.",
            prefix, modeName, sample.lossPercent, kLossThresholdPercent, elapsed);
        if (elapsed <= kHoldMs) return Request::NONE;
        request = Request::START;
    } else if (sample.fecReceived > 0 && sample.lossPercent < kLossThresholdPercent) {
        logger->debug(
            "%s: FEC(%s): RX is ON, ploss=%3.2f%% has been below %3.2f%% during last "
            "%d millis.",
            prefix, modeName, sample.lossPercent, kLossThresholdPercent, elapsed);
        if (elapsed <= kHoldMs) return Request::NONE;
        request = Request::STOP;
    }
    sinceMs_ = sample.timeMs;
    return request;
}
