#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

class UniLogger;

namespace sip_detail {

// What keeps a flood of requests from holding memory: the manager's purge
// ends the oldest completed transactions beyond the record limit (the
// transaction table picks them) and reports them here, and reports every
// transaction it released. This counts the early ends and logs them at most
// once a minute (a flood would otherwise write a line per request), and hands
// freed heap back to the system once many transactions have gone: their
// records and the parsed messages before them come from many small blocks
// that the allocator would otherwise keep for the next flood.
//
// Called from the manager's purge (the helper executor's thread); the
// counters may be read from any thread.
class SIPFloodGuard {
public:
    // An early end is logged at most this often.
    static constexpr uint32_t kLogPeriodMs = 60000;
    // Memory goes back after at least this many releases, at most once per period.
    static constexpr size_t kTrimAfterReleases = 4096;
    static constexpr uint32_t kTrimPeriodMs = 1000;

    explicit SIPFloodGuard(UniLogger* logger) : logger_(logger) {}

    // `count` transactions were ended before their Timer J (limit: the record
    // limit in force); nowMs from the manager's clock.
    void onEndedEarly(size_t count, int limit, uint32_t nowMs);
    // `count` transactions were released by the purge.
    void onReleased(size_t count, uint32_t nowMs);

    uint64_t endedEarly() const;
    uint64_t trims() const;

private:
    UniLogger* logger_;
    mutable std::mutex mutex_;
    uint64_t endedEarly_ = 0;
    uint64_t endedSinceLog_ = 0;
    bool logged_ = false;
    uint32_t lastLogMs_ = 0;
    size_t releasedSinceTrim_ = 0;
    bool trimmed_ = false;
    uint32_t lastTrimMs_ = 0;
    uint64_t trims_ = 0;
};

}  // namespace sip_detail
