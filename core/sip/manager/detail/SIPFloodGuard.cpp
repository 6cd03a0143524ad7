#include "sip/manager/detail/SIPFloodGuard.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/logging/UniLogger.h"

namespace sip_detail {

void SIPFloodGuard::onEndedEarly(size_t count, int limit, uint32_t nowMs) {
    if (count == 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    endedEarly_ += count;
    endedSinceLog_ += count;
    // Wrapping tick: the difference is right across the wrap.
    if (logged_ && nowMs - lastLogMs_ < kLogPeriodMs) return;
    logger_->warn(
        "Completed transactions over the limit of %d records: %llu ended before Timer J "
        "since the last report (%llu in all).",
        limit, static_cast<unsigned long long>(endedSinceLog_),
        static_cast<unsigned long long>(endedEarly_));
    logged_ = true;
    lastLogMs_ = nowMs;
    endedSinceLog_ = 0;
}

void SIPFloodGuard::onReleased(size_t count, uint32_t nowMs) {
    std::lock_guard<std::mutex> guard(mutex_);
    releasedSinceTrim_ += count;
    if (releasedSinceTrim_ < kTrimAfterReleases) return;
    if (trimmed_ && nowMs - lastTrimMs_ < kTrimPeriodMs) return;
    releasedSinceTrim_ = 0;
    trimmed_ = true;
    lastTrimMs_ = nowMs;
    ++trims_;
#if defined(__GLIBC__)
    // Gives back the free pages of every arena, not only the top of the heap.
    malloc_trim(0);
#endif
}

uint64_t SIPFloodGuard::endedEarly() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return endedEarly_;
}

uint64_t SIPFloodGuard::trims() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return trims_;
}

}  // namespace sip_detail
