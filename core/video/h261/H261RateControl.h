#pragma once

#include <atomic>
#include <cstdint>

// Rate control of the H.261 encoder: one quantiser per picture, moved one step
// per picture toward the per-picture budget R x s / 30, and a frame skip that
// grows by 2 after a picture in which a leaky-bucket fullness overflowed and
// relaxes by 1 per quiet picture. With a bit rate of 0 neither control acts.
//
// Products of the bit rate, the skip and the position in the picture are taken
// in 64 bits: in 32 bits they overflow once the skip passes about 15 at
// 320 kbit/s.
class H261RateControl {
public:
    static constexpr int32_t kMinQuantiser = 3;
    static constexpr int32_t kMaxQuantiser = 12;
    static constexpr int32_t kQuantiserWithoutRate = 5;
    static constexpr int64_t kPictureClock = 30;  // pictures per second of the 29.97 Hz clock

    void setBitrate(int32_t bitsPerSecond) { bitrate_ = bitsPerSecond < 0 ? 0 : bitsPerSecond; }
    int32_t bitrate() const { return bitrate_; }
    // The frame rate's skip: base and current skip both.
    void setFrameSkip(int32_t skip) { baseSkip_ = skip_ = skip; }
    int32_t frameSkip() const { return skip_; }
    // Diagnostics on standard output from level 1 (none at 0).
    void setVerbosity(int level) { verbosity_ = level; }
    int32_t baseFrameSkip() const { return baseSkip_; }

    // At the start of every sequence; the starting quantiser is fixed by the
    // first sequence and kept; q carries over.
    void startSequence(int32_t groups);
    int64_t fullness(int32_t group, int32_t mb, int64_t runningBits) const;
    // Counts an overflow when the fullness before the macroblock exceeds 3/16 s
    // of bits; true when it did.
    bool checkOverflow(int32_t group, int32_t mb, int64_t runningBits);
    // After every picture: frame skip, quantiser, bucket.
    void endPicture(int64_t runningBits, bool firstPictureOfSequence);
    // GQUANT of the picture to code.
    int32_t groupQuantiser(bool firstPictureOfSequence) const;

    int32_t quantiser() const { return q_; }
    int32_t startingQuantiser() const { return startQ_; }
    int32_t overflows() const { return overflows_; }
    int64_t lastPictureBits() const { return lastPictureBits_; }
    int64_t firstPictureBits() const { return firstPictureBits_; }
    int64_t bucket() const { return bucket_; }

private:
    int64_t share(int64_t position) const;

    int verbosity_ = 0;
    // Set from the call's thread while the encoding thread codes with it.
    std::atomic<int32_t> bitrate_{320000};
    int32_t baseSkip_ = 1;
    int32_t skip_ = 1;
    int32_t groups_ = 12;
    int32_t q_ = 0;
    int32_t startQ_ = 0;
    bool startFixed_ = false;
    int64_t bucket_ = 0;
    int32_t overflows_ = 0;
    int32_t overflowsAtPictureStart_ = 0;
    int64_t totalAtLast_ = 0;
    int64_t lastPictureBits_ = 0;
    int64_t firstPictureBits_ = 0;
};
