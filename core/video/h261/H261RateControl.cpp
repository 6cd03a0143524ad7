#include "video/h261/H261RateControl.h"

#include <algorithm>

namespace {
constexpr int64_t kH261RcMbsPerGroup = 33;
}

void H261RateControl::startSequence(int32_t groups) {
    groups_ = groups > 0 ? groups : 1;
    if (!startFixed_) {
        startQ_ = bitrate_ > 0 ? (kMaxQuantiser != 0 ? kMaxQuantiser : kQuantiserWithoutRate) : kQuantiserWithoutRate;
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
    return position * bitrate_ * skip_ / (kH261RcMbsPerGroup * groups_ * kPictureClock);
}

int64_t H261RateControl::fullness(int32_t group, int32_t mb, int64_t runningBits) const {
    return bucket_ + runningBits - share(static_cast<int64_t>(group) * kH261RcMbsPerGroup + mb);
}

bool H261RateControl::checkOverflow(int32_t group, int32_t mb, int64_t runningBits) {
    if (bitrate_ <= 0) return false;
    if (fullness(group, mb, runningBits) > (static_cast<int64_t>(bitrate_ / 4) * 6) / 8) {
        ++overflows_;
        return true;
    }
    return false;
}

void H261RateControl::endPicture(int64_t runningBits, bool firstPictureOfSequence) {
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
        if (lastPictureBits_ < target) --q_;
        if (lastPictureBits_ > target) ++q_;
        q_ = std::clamp(q_, kMinQuantiser, kMaxQuantiser);
    }
    if (firstPictureOfSequence) firstPictureBits_ = runningBits;
    if (bitrate_ > 0) {
        if (firstPictureOfSequence) {
            bucket_ = bitrate_ / 8 - runningBits - bucket_ + share(static_cast<int64_t>(groups_) * kH261RcMbsPerGroup + kH261RcMbsPerGroup);
        }
        bucket_ -= static_cast<int64_t>(skip_) * bitrate_ / kPictureClock;
    }
}

int32_t H261RateControl::groupQuantiser(bool firstPictureOfSequence) const {
    return bitrate_ > 0 && !firstPictureOfSequence ? q_ : startQ_;
}
