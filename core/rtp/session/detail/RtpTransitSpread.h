#pragma once

#include <cmath>
#include <cstdint>

// How the transit of a stream's packets spreads: each arrival's relative
// transit (its arrival less its timestamp, in ms, against the stream's first
// packet), followed as a running mean and mean deviation. A packet sent no
// later than one that arrived (a lower sequence number of the same stream)
// may still come for as long as a transit this far above the mean would take,
// counted from that packet's own timestamp: waitAfter() tells how long after
// the arrival of the packet behind a gap that is. On a network that reorders
// without losing, a gap held that long is filled; held only as long as the
// reorder wait, its packet comes after the frame was given up and costs a key
// picture. Written by the receive work only.
class RtpTransitSpread {
public:
    // The mean and deviation move by 1/16 of each difference.
    static constexpr double kGain = 1.0 / 16;
    // Mean deviations above the mean: for normally spread delays about four
    // standard deviations (a packet in some 30 000 comes later).
    static constexpr int kDeviations = 5;

    // A packet of timestamp rtpTime arrived at arrivalMs on a clock of rate Hz.
    void onArrival(uint32_t rtpTime, uint32_t arrivalMs, int rate) {
        if (rate <= 0) return;
        const int32_t transit = transitOf(rtpTime, arrivalMs, rate);
        if (!started_) {
            started_ = true;
            baseRtpTime_ = rtpTime;
            baseArrivalMs_ = arrivalMs;
            meanMs_ = 0;
            deviationMs_ = 0;
            return;
        }
        const double difference = transit - meanMs_;
        meanMs_ += difference * kGain;
        deviationMs_ += (std::abs(difference) - deviationMs_) * kGain;
    }
    // How long after the arrival (arrivalMs) of the packet of rtpTime a packet
    // sent before it may still come; 0 before any spread was seen.
    uint32_t waitAfter(uint32_t rtpTime, uint32_t arrivalMs, int rate) const {
        if (!started_ || rate <= 0) return 0;
        const double latest = meanMs_ + kDeviations * deviationMs_;
        const double wait = latest - transitOf(rtpTime, arrivalMs, rate);
        return wait > 0 ? static_cast<uint32_t>(wait) : 0;
    }
    void clear() { started_ = false; }

    double meanMs() const { return meanMs_; }
    double deviationMs() const { return deviationMs_; }

private:
    int32_t transitOf(uint32_t rtpTime, uint32_t arrivalMs, int rate) const {
        if (!started_) return 0;
        const auto ticks = static_cast<int32_t>(rtpTime - baseRtpTime_);
        const auto sentMs = static_cast<int64_t>(ticks) * 1000 / rate;
        return static_cast<int32_t>(
            static_cast<int64_t>(static_cast<int32_t>(arrivalMs - baseArrivalMs_)) - sentMs);
    }

    bool started_ = false;
    uint32_t baseRtpTime_ = 0;
    uint32_t baseArrivalMs_ = 0;
    double meanMs_ = 0;
    double deviationMs_ = 0;
};
