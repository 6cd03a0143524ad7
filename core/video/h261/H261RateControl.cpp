/*
 * Steers the size of coded pictures through a quantiser and a frame skip. startSequence resets the
 * counters, checkOverflow compares a bit total with the budget during a picture, and endPicture
 * turns what was counted into the values groupQuantiser and frameSkip answer afterwards. The
 * runningBits arguments are totals since the sequence began, not per picture, because endPicture
 * subtracts the previous total from them.
 */
#include "video/h261/H261RateControl.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int64_t kH261RcMbsPerGroup = 33;
}

void H261RateControl::startSequence(int32_t groups) {
    groups_ = groups > 0 ? groups : 1;
    if (!startFixed_) {
        startQ_ = bitrate_ > 0 ? (kMaxQuantiser != 0 ? kMaxQuantiser : kQuantiserWithoutRate)
                               : kQuantiserWithoutRate;
        if (bitrate_ > 0 && verbosity_ >= 1) std::printf("Initial Quant: %d\n", startQ_);
        startFixed_ = true;
    }
    bucket_ = 0;
    overflows_ = 0;
    overflowsAtPictureStart_ = 0;
    totalAtLast_ = 0;
    firstPictureBits_ = 0;
}

// The picture budget's share up to a macroblock position (in macroblocks).
int64_t H261RateControl::share(int64_t position) const {
    // Multiplying before dividing keeps the fraction: at 320000 bit/s, skip 1 and 12 groups, all
    // 396 macroblocks get 126720000 / 11880 = 10666 bits. groups_ is at least 1, so the divisor is
    // not 0.
    return position * bitrate_.load() * skip_ / (kH261RcMbsPerGroup * groups_ * kPictureClock);
}

int64_t H261RateControl::fullness(int32_t group, int32_t mb, int64_t runningBits) const {
    return bucket_ + runningBits - share(static_cast<int64_t>(group) * kH261RcMbsPerGroup + mb);
}

bool H261RateControl::checkOverflow(int32_t group, int32_t mb, int64_t runningBits) {
    if (bitrate_ <= 0) return false;
    // At 320000 bit/s the limit is 80000 x 6 / 8 = 60000 bits.
    if (fullness(group, mb, runningBits) > (static_cast<int64_t>(bitrate_ / 4) * 6) / 8) {
        ++overflows_;
        if (verbosity_ >= 1) std::printf("*");
        return true;
    }
    return false;
}

void H261RateControl::endPicture(int64_t runningBits, bool firstPictureOfSequence) {
    // The skip changes first, so the budget below already uses the new one.
    if (overflows_ > overflowsAtPictureStart_) {
        skip_ += 2;
    } else if (skip_ > baseSkip_) {
        skip_ -= 1;
    }
    overflowsAtPictureStart_ = overflows_;
    lastPictureBits_ = runningBits - totalAtLast_;
    totalAtLast_ = runningBits;
    if (bitrate_ > 0) {
        int64_t target = static_cast<int64_t>(bitrate_) * skip_ / kPictureClock;
        if (verbosity_ >= 6)
            std::printf("FRAME Last/Target bits: %d/%d\n", static_cast<int>(lastPictureBits_),
                        static_cast<int>(target));
        if (lastPictureBits_ < target) {
            --q_;
            if (verbosity_ >= 7) std::printf("Quant DEC: %d\n", q_);
        }
        if (lastPictureBits_ > target) {
            ++q_;
            if (verbosity_ >= 7) std::printf("Quant INC: %d\n", q_);
        }
        // q_ begins at 0, so the first clamp lifts it to 3.
        q_ = std::clamp(q_, kMinQuantiser, kMaxQuantiser);
    }
    if (firstPictureOfSequence) {
        firstPictureBits_ = runningBits;
        // How far the first (intra) picture went over or under one picture's budget.
        if (verbosity_ >= 1) {
            std::printf("First frame delta bits: %d\n",
                        static_cast<int>(runningBits -
                                         static_cast<int64_t>(bitrate_) * skip_ / kPictureClock));
        }
    }
    if (bitrate_ > 0) {
        if (firstPictureOfSequence) {
            // This cancels runningBits, so the next picture starts near an eighth of a second of
            // bits plus one group's share: 40000 + 11555 - 10666 = 40889 at 320000 bit/s, skip 1
            // and 12 groups.
            bucket_ =
                bitrate_ / 8 - runningBits - bucket_ +
                share(static_cast<int64_t>(groups_) * kH261RcMbsPerGroup + kH261RcMbsPerGroup);
        }
        // runningBits keeps growing over the sequence, so each picture's budget is drained here.
        bucket_ -= static_cast<int64_t>(skip_) * bitrate_ / kPictureClock;
        if (verbosity_ >= 5) {
            std::printf("RATECONTROL: LeakyBuck %u/%d\n",
                        static_cast<unsigned>(fullness(0, 0, runningBits)), bitrate_ / 4);
        }
    }
}

int32_t H261RateControl::groupQuantiser(bool firstPictureOfSequence) const {
    return bitrate_ > 0 && !firstPictureOfSequence ? q_ : startQ_;
}
