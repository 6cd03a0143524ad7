#pragma once

#include <cstdint>

// How late the received audio stream comes, for the line it feeds: each
// arrival's transit (its arrival time less its media time, both from the
// stream's first packet) over the last kWindowSeconds (one bucket a second):
// the highest, the mean and the deviation; and from them the depth the line
// should hold after a block goes in so that a packet as late as the latest
// to come would still be in time. Every arrival counts, those the ordering
// stage gave up as late too, which is the whole point (a line that plays
// only what came in time never learns how late the rest came).
//
// A line that plays at a fixed delay D behind the media clock holds, just
// after the block of a packet with media time m and own length f went in at
// now, D - (now - m) + f. It needs D above the transits to come: the
// highest seen is not enough early in a call (the highest of the first
// second under a normal jitter lies a deviation or more below the highest
// of the next five, and each new highest cost a packet), so D is the larger
// of the highest and kDeviations deviations over the mean, plus kMarginMs.
// The depth wanted is D - (now - m) + f.
//
// Threads: one (the owner serialises).
class MediumAudioTransit {
public:
    static constexpr int kWindowSeconds = 6;
    // What the depth keeps over the latest transit: one engine read and the
    // renderer's step.
    static constexpr int kMarginMs = 20;
    // A transit this far from the last one starts over (a new clock base,
    // a sender that restarted its timestamps).
    static constexpr int kRestartMs = 5000;
    static constexpr int kDeviations = 4;

    // A packet of the stream arrived at arrivalMs (any order, late too).
    void noteArrival(uint32_t ssrc, uint32_t timestamp, int clockRate, uint32_t arrivalMs);
    // The depth (ms) the line should hold once the block of the packet with
    // this timestamp, of ownMs of its own audio, went in at nowMs; 0 when
    // nothing is known of the stream.
    int wantedDepthMs(uint32_t ssrc, uint32_t timestamp, int clockRate, int ownMs,
                      uint32_t nowMs) const;
    // The highest transit of the window over the lowest, in ms (0 unknown).
    int spreadMs() const;
    void reset();

private:
    struct Bucket {
        int64_t second = -1;
        int64_t high = 0;
        int64_t low = 0;
        int64_t count = 0;
        double sum = 0;
        double squares = 0;
    };
    // Transit of a packet with this media time arriving at atMs.
    int64_t transitOf(uint32_t timestamp, int clockRate, uint32_t atMs) const;
    void restart(uint32_t ssrc, uint32_t timestamp, uint32_t arrivalMs);
    // The delay behind the media clock the line should play at (see above).
    int64_t wantedDelay() const;

    bool started_ = false;
    uint32_t ssrc_ = 0;
    uint32_t baseTimestamp_ = 0;
    uint32_t baseArrivalMs_ = 0;
    int64_t lastTransit_ = 0;
    int64_t lastSecond_ = 0;
    Bucket buckets_[kWindowSeconds];
};
