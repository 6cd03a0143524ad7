#include "media/handler/MediumVideoCpuLoad.h"

#include <algorithm>

#include "base/logging/UniLogger.h"
#include "base/sysinfo/CPULoadMon.h"
#include "media/handler/MediumVideoSteps.h"

namespace {

constexpr int kEventMs = CPULoadMon::kSampleIntervalMs;
// Loads above this are worth a line at every event.
constexpr int kHighLoadLogAbove = 89;

constexpr struct {
    double minAverage;
    MediumVideoCpuLoad::Units units;
} kLoadBands[] = {
    {70.0, {1.0f, -7.0f}},
    {66.0, {-4.0f, 0.008f}},
    {63.0, {-6.0f, 0.02f}},
    {60.0, {-8.0f, 0.017f}},
};
constexpr MediumVideoCpuLoad::Units kIdleUnits{-10.0f, 1.0f};
constexpr float kIdleOkWhilePresenting = 0.139f;

}  // namespace

MediumVideoCpuLoad::MediumVideoCpuLoad(UniLogger* logger, const char* prefix, bool presentation)
    : logger_(logger), prefix_(prefix), presentation_(presentation) {}

MediumVideoCpuLoad::Units MediumVideoCpuLoad::unitsFor(double averageLoad,
                                                       bool presentationSending) {
    for (const auto& band : kLoadBands) {
        if (averageLoad >= band.minAverage) return band.units;
    }
    Units idle = kIdleUnits;
    if (presentationSending) idle.ok = kIdleOkWhilePresenting;
    return idle;
}

int MediumVideoCpuLoad::nextStepLimit(int cpuStepLimit, int bitrateStepLimit, int direction) {
    return std::clamp(std::min(cpuStepLimit, bitrateStepLimit) + direction,
                      MediumVideoSteps::kMinStep, MediumVideoSteps::kMaxStep);
}

int MediumVideoCpuLoad::effortLevel(int load, int level, int maxLevel) {
    if (load > kEffortResetAbove) return 0;
    if (load < kEffortRaiseBelow) return level < maxLevel ? level + 1 : level;
    return std::max(level - 1, 0);
}

MediumVideoCpuLoad::Decision MediumVideoCpuLoad::onLoad(const Event& event) {
    const char* prefix = prefix_.c_str();
    Decision decision;
    ++eventCount_;
    decision.reportTick = eventCount_ % kReportEvery == 0;
    if (event.load > kHighLoadLogAbove || decision.reportTick) {
        logger_->debug("%s: Current CPU load is %d%%.", prefix, event.load);
    }
    if (presentation_) return decision;

    average_.push(event.load);
    if (decision.reportTick) {
        logger_->debug("%s: Current AVERAGE CPU load is %f%%.", prefix, average_.average());
    }
    if (!event.hasEncoder) return decision;
    decision.encoderLevel = effortLevel(event.load, event.encoderLevel, event.maxEncoderLevel);

    const Units delta = unitsFor(average_.average(), event.presentationSending);
    units_.overload = std::max(units_.overload + delta.overload, 0.0f);
    units_.ok = std::max(units_.ok + delta.ok, 0.0f);

    if (event.callElapsedMs < kAdaptationDelayMs) {
        units_ = {};
        eventsSinceChange_ = 0;
        return decision;
    }
    decide(event, decision);
    return decision;
}

void MediumVideoCpuLoad::decide(const Event& event, Decision& decision) {
    const char* prefix = prefix_.c_str();
    if (decision.reportTick) {
        logger_->debug("%s: CPU status: msOvheadDuration=%u msOkDuration=%u.", prefix,
                       static_cast<unsigned>(units_.overload * kEventMs),
                       static_cast<unsigned>(units_.ok * kEventMs));
    }
    overloaded_ = units_.overload >= kUnitsToChange;
    decision.direction = overloaded_ ? -1 : units_.ok >= kUnitsToChange ? 1 : 0;
    const int sinceChange = eventsSinceChange_++;

    if (decision.direction != 0 && sinceChange >= kEventsBetweenChanges) {
        const int limit =
            nextStepLimit(event.cpuStepLimit, event.bitrateStepLimit, decision.direction);
        logger_->debug("%s: %sCPU OVERHEAD, new maximum resolution limit (step): %d", prefix,
                       overloaded_ ? "" : "NO ", limit);
        decision.cpuStepLimit = limit;
        eventsSinceChange_ = 0;
        units_ = {};
        average_.clear();
    } else if (decision.reportTick) {
        logger_->warn("%s: Cannot change encoding resolution: last change was %d ms ago.", prefix,
                      eventsSinceChange_ * kEventMs);
    }
}
