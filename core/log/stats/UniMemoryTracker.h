#pragma once

#include <cstdint>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrAbstract.h"
#include "log/stats/CSVDataLogger.h"
#include "log/stats/UniStats.h"

class UniMemoryTracker;

// Told when the tracked memory has grown faster than the threshold over a
// whole window (a suspected leak). Called synchronously from addSample, on the
// thread that passes the sample.
class UniMemoryTrackerListener {
public:
    // The second argument is always 0.
    virtual void onMemoryLeak(UniMemoryTracker* tracker, int reserved) = 0;

protected:
    virtual ~UniMemoryTrackerListener() = default;
};

// Keeps the last 240 samples of the memory in use and of its change from
// sample to sample, logs their statistics as "CSVData" lines, and reports a
// suspected leak to its listener (see addSample).
//
// Not locked: the owner calls it from one thread at a time.
class UniMemoryTracker {
public:
    static constexpr unsigned kWindowSamples = 240;
    // A last step at or above this rate (250 MB per minute, in bytes per ms) is
    // taken for a one-off jump, not a leak.
    static constexpr float kMaxLastRate = 4369.0669f;
    // A change deviation at or above this is taken for noise, not a leak.
    static constexpr double kMaxChangeStdDev = 1000000.0;
    // Thresholds at or below this count as "no leak test".
    static constexpr float kMinThreshold = 0.0001f;

    using MemoryStats = UniStats::TData<unsigned long, 15, 240u, false>;
    using ChangeStats = UniStats::TData<int, 25, 240u, false>;
    using TimeRing = UniStats::Internal::TDataCollection<unsigned int, 240u>;
    using MemoryWriter = UniStats::TStatsCSVDataWriter<MemoryStats, (char)124, 15>;
    using ChangeWriter = UniStats::TStatsCSVDataWriter<ChangeStats, (char)124, 25>;

    // Logs through the logger of that category.
    explicit UniMemoryTracker(const UniStrAbstract& loggerCategory);
    explicit UniMemoryTracker(UniLogger* logger);
    ~UniMemoryTracker();

    UniMemoryTracker(const UniMemoryTracker&) = delete;
    UniMemoryTracker& operator=(const UniMemoryTracker&) = delete;

    void setListener(UniMemoryTrackerListener* listener) { listener_ = listener; }
    void removeListener() { listener_ = nullptr; }

    // Threshold = megabytes * 1048576 / (minutes * 60000) bytes per ms (single
    // precision); minutes 0 switches the leak test off.
    void setLeakThreshold(unsigned long megabytes, unsigned int minutes);
    float getLeakThreshold() const { return leakThreshold_; }

    // Empties all windows and statistics, sets the last window rate to 0 and
    // starts a grace period of graceMs during which no leak is reported.
    void reset(int graceMs);

    // One sample: the memory in use in bytes and its time in ms (the monotonic
    // clock cut to 32 bits). Once the window is full, a listener is set, the
    // threshold is on and the grace period is over, a sample whose window rate
    // and last step both exceed the threshold (the last step below
    // kMaxLastRate, the change deviation below kMaxChangeStdDev) is reported.
    void addSample(unsigned long bytesUsed, unsigned int timeMs);

    // Logs the "CSVData" lines at INFO: the header once, then the values.
    void writeCSV();

    // The monotonic clock in microseconds.
    int64_t getTime() const;
    // The last window rate in bytes per ms (0 after a reset).
    float getLastRate() const { return lastRate_; }
    // The newest memory sample; 0 when none.
    unsigned long getMemoryUsed() const { return memory_.getNewest(); }

    const MemoryStats& getMemoryStats() const { return memory_; }
    const ChangeStats& getChangeStats() const { return changes_; }

private:
    void setUpWriters();
    bool isLeak(unsigned long bytesUsed, unsigned int timeMs, unsigned long windowOldest,
                unsigned int windowStart, unsigned long previous, unsigned int previousTime);

    UniMemoryTrackerListener* listener_ = nullptr;
    MemoryStats memory_;
    TimeRing times_;
    MemoryWriter memoryWriter_;
    ChangeStats changes_;
    ChangeWriter changeWriter_;
    CSVDataLogger csvLogger_;
    float leakThreshold_ = 0.0f;
    float lastRate_ = 0.0f;
    uint32_t graceEndMs_ = 0;
};
