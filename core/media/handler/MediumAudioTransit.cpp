#include "media/handler/MediumAudioTransit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

int64_t MediumAudioTransit::transitOf(uint32_t timestamp, int clockRate, uint32_t atMs) const {
    const int64_t mediaMs =
        int64_t(static_cast<int32_t>(timestamp - baseTimestamp_)) * 1000 / std::max(1, clockRate);
    return int64_t(static_cast<int32_t>(atMs - baseArrivalMs_)) - mediaMs;
}

void MediumAudioTransit::restart(uint32_t ssrc, uint32_t timestamp, uint32_t arrivalMs) {
    reset();
    started_ = true;
    ssrc_ = ssrc;
    baseTimestamp_ = timestamp;
    baseArrivalMs_ = arrivalMs;
}

void MediumAudioTransit::noteArrival(uint32_t ssrc, uint32_t timestamp, int clockRate,
                                     uint32_t arrivalMs) {
    if (clockRate <= 0) return;
    if (!started_ || ssrc != ssrc_) restart(ssrc, timestamp, arrivalMs);
    int64_t transit = transitOf(timestamp, clockRate, arrivalMs);
    if (std::llabs(transit - lastTransit_) > kRestartMs) {
        restart(ssrc, timestamp, arrivalMs);
        transit = 0;
    }
    lastTransit_ = transit;
    const int64_t second = int64_t(static_cast<int32_t>(arrivalMs - baseArrivalMs_)) / 1000;
    lastSecond_ = std::max(lastSecond_, second);
    Bucket& bucket = buckets_[((second % kWindowSeconds) + kWindowSeconds) % kWindowSeconds];
    if (bucket.second != second) {
        bucket.second = second;
        bucket.high = transit;
        bucket.low = transit;
        bucket.count = 0;
        bucket.sum = 0;
        bucket.squares = 0;
    } else {
        bucket.high = std::max(bucket.high, transit);
        bucket.low = std::min(bucket.low, transit);
    }
    ++bucket.count;
    bucket.sum += double(transit);
    bucket.squares += double(transit) * double(transit);
}

int64_t MediumAudioTransit::wantedDelay() const {
    int64_t high = lastTransit_;
    int64_t count = 0;
    double sum = 0, squares = 0;
    for (const Bucket& bucket : buckets_) {
        if (bucket.second < 0 || lastSecond_ - bucket.second >= kWindowSeconds) continue;
        high = std::max(high, bucket.high);
        count += bucket.count;
        sum += bucket.sum;
        squares += bucket.squares;
    }
    if (count < 2) return high + kMarginMs;
    const double mean = sum / double(count);
    const double deviation = std::sqrt(std::max(0.0, squares / double(count) - mean * mean));
    const auto spread = static_cast<int64_t>(std::llround(mean + kDeviations * deviation));
    return std::max(high, spread) + kMarginMs;
}

int MediumAudioTransit::wantedDepthMs(uint32_t ssrc, uint32_t timestamp, int clockRate, int ownMs,
                                      uint32_t nowMs) const {
    if (!started_ || ssrc != ssrc_ || clockRate <= 0) return 0;
    const int64_t delivered = transitOf(timestamp, clockRate, nowMs);
    const int64_t wanted = wantedDelay() - delivered + ownMs;
    return static_cast<int>(std::clamp<int64_t>(wanted, 0, 10000));
}

int MediumAudioTransit::spreadMs() const {
    if (!started_) return 0;
    int64_t high = lastTransit_, low = lastTransit_;
    for (const Bucket& bucket : buckets_) {
        if (bucket.second < 0 || lastSecond_ - bucket.second >= kWindowSeconds) continue;
        high = std::max(high, bucket.high);
        low = std::min(low, bucket.low);
    }
    return static_cast<int>(high - low);
}

void MediumAudioTransit::reset() {
    started_ = false;
    lastTransit_ = 0;
    lastSecond_ = 0;
    for (Bucket& bucket : buckets_) bucket.second = -1;
}
