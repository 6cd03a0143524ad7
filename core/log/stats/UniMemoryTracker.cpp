#include "log/stats/UniMemoryTracker.h"

#include <cstdint>
#include <limits>

#include "base/time/MillisecondClock.h"
#include "base/time/UniClock.h"

namespace {

constexpr float kBytesPerMegabyte = 1048576.0f;
constexpr float kMsPerMinute = 60.0f * 1000.0f;

// Bytes per ms over an interval, in single precision. A step without time
// difference is infinitely fast, so it never passes for a steady leak.
float rateOf(double deltaBytes, uint32_t deltaMs) {
    if (deltaMs == 0) return std::numeric_limits<float>::infinity();
    return static_cast<float>(deltaBytes) / static_cast<float>(deltaMs);
}

}  // namespace

UniMemoryTracker::UniMemoryTracker(const UniStrAbstract& loggerCategory)
    : UniMemoryTracker(UniLogger::getLoggerByName(loggerCategory)) {}

UniMemoryTracker::UniMemoryTracker(UniLogger* logger)
    : memoryWriter_(&memory_), changeWriter_(&changes_), csvLogger_(logger) {
    memoryWriter_.setColumns("MemoryUsed", "Average", "Min", "Max");
    changeWriter_.setColumns("MemoryDelta", "Average", "Std");
    csvLogger_.addWriter(&memoryWriter_);
    csvLogger_.addWriter(&changeWriter_);
}

UniMemoryTracker::~UniMemoryTracker() {
    csvLogger_.removeWriter(&memoryWriter_);
    csvLogger_.removeWriter(&changeWriter_);
}

void UniMemoryTracker::setLeakThreshold(unsigned long megabytes, unsigned int minutes) {
    if (minutes == 0) {
        leakThreshold_ = 0.0f;
        return;
    }
    leakThreshold_ = static_cast<float>(megabytes) * kBytesPerMegabyte /
                     (static_cast<float>(minutes) * kMsPerMinute);
}

void UniMemoryTracker::reset(int graceMs) {
    memory_.reset();
    times_.clear();
    changes_.reset();
    lastRate_ = 0.0f;
    graceEndMs_ = MillisecondClock::monotonicNowMs() + static_cast<uint32_t>(graceMs);
}

void UniMemoryTracker::addSample(unsigned long bytesUsed, unsigned int timeMs) {
    const unsigned long previous = memory_.getNewest();
    const unsigned int previousTime = times_.getNewest();

    unsigned long windowOldest = 0;
    const bool windowFull = memory_.add(bytesUsed, &windowOldest);
    unsigned int windowStart = 0;
    times_.add(timeMs, &windowStart);

    // The change since the previous sample, cut to 32 bits; the first sample
    // has none.
    const int change = previous == 0 ? 0 : static_cast<int32_t>(bytesUsed - previous);
    changes_.add(change);

    if (!windowFull || !listener_ || leakThreshold_ <= kMinThreshold || graceEndMs_ >= timeMs) {
        return;
    }
    if (isLeak(bytesUsed, timeMs, windowOldest, windowStart, previous, previousTime)) {
        listener_->onMemoryLeak(this, 0);
    }
}

// Memory may shrink as well as grow, so the differences are taken signed:
// an unsigned difference would turn a shrinking window into a huge growth.
bool UniMemoryTracker::isLeak(unsigned long bytesUsed, unsigned int timeMs,
                              unsigned long windowOldest, unsigned int windowStart,
                              unsigned long previous, unsigned int previousTime) {
    const float windowRate = rateOf(
        static_cast<double>(bytesUsed) - static_cast<double>(windowOldest), timeMs - windowStart);
    lastRate_ = windowRate;
    if (!(windowRate > leakThreshold_)) return false;

    const float lastStepRate = rateOf(
        static_cast<double>(bytesUsed) - static_cast<double>(previous), timeMs - previousTime);
    if (lastStepRate >= kMaxLastRate || !(lastStepRate > leakThreshold_)) return false;

    if (changes_.getCount() != 0 && changes_.getStdDev() >= kMaxChangeStdDev) return false;
    return true;
}

void UniMemoryTracker::writeCSV() {
    csvLogger_.write(UniLogger::LEVEL_INFO);
}

int64_t UniMemoryTracker::getTime() const {
    return UniClock::getMicroseconds();
}
