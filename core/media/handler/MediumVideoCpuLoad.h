#pragma once

#include <cstdint>
#include <optional>

#include "base/text/UniStr.h"
#include "log/stats/UniMovingAverage.h"

class UniLogger;

// How a video handler reacts to the processor load, one load event (every
// 250 ms) at a time. The mean of the last 20 loads moves two sums of units,
// one event being one unit:
//
//   mean load     overload units   ok units
//   70 or more         +1             -7
//   66 to 70           -4             +0.008
//   63 to 66           -6             +0.02
//   60 to 63           -8             +0.017
//   below 60          -10             +1 (+0.139 while the call's
//                                          presentation sends)
//
// both never below 0. 20 overload units mean overloaded: the CPU step goes
// one down; else 20 ok units let it go one up; either only once 20 events
// have passed since the last change, after which the sums and the mean start
// again. So a step change takes about 5 s of one condition, and recovery
// while presenting about seven times as long, leaving the processor to the
// presentation. For the first 5 s of a call nothing is counted: its start
// loads the machine anyway.
//
// Each event also sets the encoder's effort level from that event's load:
// 0 above 94 %, one up below 70 % (up to the encoder's highest), else one down.
//
// The handler holds its format mutex around onLoad, applies the decision (the
// new CPU step limit, then the row choice of its step table, then the effort
// level) and keeps everything else. No clock: the call's age comes with the
// event.
class MediumVideoCpuLoad {
public:
    static constexpr int kAveragedLoads = 20;
    static constexpr int kReportEvery = 20;
    static constexpr int kAdaptationDelayMs = 5000;
    static constexpr float kUnitsToChange = 20.0f;
    static constexpr int kEventsBetweenChanges = 20;
    static constexpr int kEffortResetAbove = 94;
    static constexpr int kEffortRaiseBelow = 70;

    struct Event {
        int load = 0;                      // percent
        int64_t callElapsedMs = 0;         // the call's age
        bool presentationSending = false;  // the call's presentation encodes and sends
        bool hasEncoder = false;
        int encoderLevel = 0;     // the encoder's effort level now
        int maxEncoderLevel = 0;  // and its highest
        int cpuStepLimit = 0;     // the step table's limits now
        int bitrateStepLimit = 0;
    };

    struct Decision {
        bool reportTick = false;          // every 20th event: the handler's own reports
        std::optional<int> encoderLevel;  // for the encoder, at the end of the event
        std::optional<int> cpuStepLimit;  // the new limit; then the row choice
        int direction = 0;                // -1 overloaded, +1 room to spare, 0 neither
    };

    struct Units {
        float overload = 0.0f;
        float ok = 0.0f;
        bool operator==(const Units&) const = default;
    };

    // Lines go to logger, each starting with prefix (the handler's
    // description). The presentation only counts and reports its events.
    MediumVideoCpuLoad(UniLogger* logger, const char* prefix, bool presentation);

    Decision onLoad(const Event& event);

    // The change of the two sums for a mean load.
    static Units unitsFor(double averageLoad, bool presentationSending);
    // min(cpu, bitrate) + direction, kept within steps 1 to 11.
    static int nextStepLimit(int cpuStepLimit, int bitrateStepLimit, int direction);
    // The effort level after an event of this load.
    static int effortLevel(int load, int level, int maxLevel);

    bool overloaded() const { return overloaded_; }
    Units units() const { return units_; }
    int eventsSinceChange() const { return eventsSinceChange_; }
    int eventCount() const { return eventCount_; }
    double averageLoad() const { return average_.average(); }

private:
    // The overload state and the step change, once the call is past its
    // first seconds.
    void decide(const Event& event, Decision& decision);

    UniLogger* logger_;
    UniStr prefix_;
    bool presentation_;
    UniMovingAverage average_{kAveragedLoads};
    Units units_;
    bool overloaded_ = false;
    int32_t eventsSinceChange_ = 0;
    int32_t eventCount_ = 0;
};
