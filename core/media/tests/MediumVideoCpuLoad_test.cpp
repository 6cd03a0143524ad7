/*
 * Drives the CPU load rules with made-up load events and checks the CPU step limit that comes out.
 * The first tests call the static rules directly with tables: mean load to units, the next limit,
 * the encoder's effort level. The later ones, apart from the test without an encoder, go through
 * HandlerModel, which passes an event to the load object, stores a returned limit in the step
 * table, picks the row to encode at and records the change, so that the next event already carries
 * the new limit. Elapsed time is a field of the event, so nothing here waits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "capability/CapabilityVideo.h"
#include "media/handler/MediumVideoCpuLoad.h"
#include "media/handler/MediumVideoSteps.h"
#include "testsupport/LogCapture.h"

namespace {

using CpuLoad = MediumVideoCpuLoad;
using Units = MediumVideoCpuLoad::Units;

constexpr const char* kPrefix = "Line[1] MediumHandler_VIDEO";
// Well past the call's first seconds.
constexpr int64_t kSettledMs = 60000;

// What the video handler does with each load event: the decision's limit,
// then the row choice at the encoding size, which it then encodes at.
struct HandlerModel {
    // Declared first because steps and cpu are built from log.logger(): members are initialised in
    // the order of declaration, and below them the logger would be asked of an object not yet
    // constructed.
    CapturingLogger log;
    MediumVideoSteps steps{log.logger(), kPrefix, false};
    CpuLoad cpu{log.logger(), kPrefix, false};
    MediumVideoSteps::Size encoding;
    bool presentationSending = false;
    int64_t elapsedMs = kSettledMs;
    std::vector<int> changedAt;  // events that changed the CPU limit
    std::vector<int> limits;     // and the limits they set
    std::vector<int> widths;     // the encoding widths after them
    int events = 0;

    // A 4K camera on a 4K negotiation, starting at the top step.
    HandlerModel(int bitrateStep, int cpuStep) {
        MediumVideoSteps::Bounds bounds;
        bounds.outputVideoFormat = CapabilityVideo::VF_4K_UHD;
        bounds.maxWidth = 3840;
        bounds.maxHeight = 2160;
        steps.updateH264EncodingTable(3840, 2160, 1.0, bounds);
        steps.setBitrateStepLimit(bitrateStep);
        steps.setCpuStepLimit(cpuStep);
        // The effective step is the lower of the two limits, so both have to be set before this.
        // HandlerModel(11, 11) starts 3840 wide, HandlerModel(11, 1) at the lowest row.
        encoding = steps.row(steps.effectiveStepIndex());
    }

    void feed(int load, int count) {
        for (int i = 0; i < count; ++i) {
            CpuLoad::Event event;
            event.load = load;
            event.callElapsedMs = elapsedMs;
            event.presentationSending = presentationSending;
            event.hasEncoder = true;
            event.cpuStepLimit = steps.cpuStepLimit();
            event.bitrateStepLimit = steps.bitrateStepLimit();
            const CpuLoad::Decision decision = cpu.onLoad(event);
            ++events;
            // An event without a new limit leaves no record. A decision that repeats the current
            // limit is recorded like a change, which is why the steady tests end in 1, 1, 1 and
            // 11, 11.
            if (!decision.cpuStepLimit) continue;
            steps.setCpuStepLimit(*decision.cpuStepLimit);
            // The choice starts from the size in use and takes the overload state that onLoad has
            // just left, so it has to follow the decision. Without a row the old size stays and
            // widths repeats it.
            if (const auto row =
                    steps.chooseCustomRow(encoding.width, encoding.height, cpu.overloaded())) {
                encoding = row->size;
            }
            changedAt.push_back(events);
            limits.push_back(steps.cpuStepLimit());
            widths.push_back(encoding.width);
        }
    }
};

// Every n-th event from the first change on, count times.
std::vector<int> every(int n, int count) {
    // every(21, 3) gives 21, 42, 63: event numbers counted from 1, as HandlerModel::events counts
    // them.
    std::vector<int> at;
    for (int i = 1; i <= count; ++i) at.push_back(i * n);
    return at;
}

// ---- the rules alone -----------------------------------------------------------------------

TEST(MediumVideoCpuLoad, TheMeanLoadsBandGivesTheUnits) {
    // The first ten rows are pairs holding the two ends of a band: a mean of exactly 70, 66, 63 or
    // 60 belongs to the upper band, 69.99 to the next one down. Presenting lowers the ok units
    // below 60 from 1 to 0.139; the rows at 75 and 61 show bands it leaves alone.
    const struct {
        double average;
        bool presenting;
        Units units;
    } rows[] = {
        {100.0, false, {1.0f, -7.0f}},   {70.0, false, {1.0f, -7.0f}},
        {69.99, false, {-4.0f, 0.008f}}, {66.0, false, {-4.0f, 0.008f}},
        {65.99, false, {-6.0f, 0.02f}},  {63.0, false, {-6.0f, 0.02f}},
        {62.99, false, {-8.0f, 0.017f}}, {60.0, false, {-8.0f, 0.017f}},
        {59.99, false, {-10.0f, 1.0f}},  {0.0, false, {-10.0f, 1.0f}},
        {59.99, true, {-10.0f, 0.139f}}, {75.0, true, {1.0f, -7.0f}},
        {61.0, true, {-8.0f, 0.017f}},
    };
    for (const auto& row : rows) {
        const Units units = CpuLoad::unitsFor(row.average, row.presenting);
        EXPECT_EQ(row.units.overload, units.overload) << row.average << " " << row.presenting;
        EXPECT_EQ(row.units.ok, units.ok) << row.average << " " << row.presenting;
    }
}

TEST(MediumVideoCpuLoad, TheNewLimitStartsFromTheLowerLimitWithinTheSteps) {
    // The limit is the lower of the two plus the direction, held within 1 to 11. From 11 and 5
    // downwards it is 4, not 10, because a CPU limit above the bit rate's would not lower the
    // effective step. From 0 and 11 downwards the -1 is raised to 1.
    const struct {
        int cpu, bitrate, direction, limit;
    } rows[] = {
        {11, 11, -1, 10}, {11, 5, -1, 4},  {4, 9, 1, 5}, {11, 5, 1, 6},
        {1, 11, -1, 1},   {11, 11, 1, 11}, {0, 0, 1, 1}, {0, 11, -1, 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.limit, CpuLoad::nextStepLimit(row.cpu, row.bitrate, row.direction))
            << row.cpu << " " << row.bitrate << " " << row.direction;
    }
}

TEST(MediumVideoCpuLoad, TheEffortLevelFollowsEachEventsLoad) {
    // From 95 % on the level drops straight to 0, from 70 to 94 it goes down by one, and below 70
    // up by one, held within 0 and max.
    const struct {
        int load, level, max, after;
    } rows[] = {
        {95, 3, 5, 0}, {100, 5, 5, 0}, {94, 3, 5, 2}, {70, 3, 5, 2},
        {70, 0, 5, 0}, {69, 3, 5, 4},  {69, 5, 5, 5}, {0, 4, 5, 5},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.after, CpuLoad::effortLevel(row.load, row.level, row.max))
            << row.load << " " << row.level;
        // The event hands the same level to the handler.
        CapturingLogger log;
        CpuLoad cpu(log.logger(), kPrefix, false);
        CpuLoad::Event event;
        event.load = row.load;
        event.callElapsedMs = kSettledMs;
        event.hasEncoder = true;
        event.encoderLevel = row.level;
        event.maxEncoderLevel = row.max;
        EXPECT_EQ(std::optional<int>(row.after), cpu.onLoad(event).encoderLevel) << row.load;
    }
}

// ---- steady loads ------------------------------------------------------------------------------

TEST(MediumVideoCpuLoad, SteadyHighLoadLowersTheStepOneAtATimeDownToOne) {
    HandlerModel handler(11, 11);
    ASSERT_EQ(3840, handler.encoding.width);
    // A mean of 75 adds one overload unit an event, so 252 events give twelve changes: ten from 11
    // down to 1, then two that ask for 1 again.
    handler.feed(75, 21 * 12);
    // 20 units are reached at the 20th event, but only the 21st has 20 events
    // behind it since the last change.
    ASSERT_EQ(every(21, 12), handler.changedAt);
    EXPECT_EQ((std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 1}), handler.limits);
    // The encoding size goes down the distinct rows, and stays at the first
    // row's once the four equal lowest rows are reached.
    EXPECT_EQ((std::vector<int>{2560, 1920, 1440, 1280, 960, 624, 432, 432, 432, 432, 432, 432}),
              handler.widths);
    EXPECT_TRUE(handler.cpu.overloaded());
    EXPECT_EQ(1, handler.log.count(std::string(kPrefix) +
                                   ": CPU OVERHEAD, new maximum resolution limit (step): 10"));
}

TEST(MediumVideoCpuLoad, SteadyLowLoadRaisesTheStepOneAtATimeUpToEleven) {
    HandlerModel handler(11, 1);
    // At a mean of 50 the ok sum grows by 1 an event. Steps 1 to 4 share the width 432, so the
    // first three rises leave the size alone and the fourth, to step 5, gives 624.
    handler.feed(50, 21 * 11);
    ASSERT_EQ(every(21, 11), handler.changedAt);
    EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11}), handler.limits);
    EXPECT_EQ((std::vector<int>{432, 432, 432, 624, 960, 1280, 1440, 1920, 2560, 3840, 3840}),
              handler.widths);
    EXPECT_FALSE(handler.cpu.overloaded());
    EXPECT_EQ(1, handler.log.count("NO CPU OVERHEAD, new maximum resolution limit (step): 2"));
}

TEST(MediumVideoCpuLoad, TheBitRateLimitBoundsTheRise) {
    HandlerModel handler(6, 11);
    handler.feed(50, 21 * 2);
    // The first rise is min(11, 6) + 1 = 7, the second min(7, 6) + 1 = 7 again: the CPU limit
    // settles one step above the bit rate's.
    EXPECT_EQ((std::vector<int>{7, 7}), handler.limits);
    EXPECT_EQ(6, handler.steps.effectiveStep());
}

TEST(MediumVideoCpuLoad, WhilePresentingRecoveryIsAboutSevenTimesSlower) {
    HandlerModel handler(11, 1);
    handler.presentationSending = true;
    // 0.139 units an event: 20 units after 144 events, against 21 without
    // the presentation.
    handler.feed(50, 144 * 3);
    // 143 events give 19.877 units and 144 give 20.016, so here the sum and not the 20-event gap
    // sets the time.
    ASSERT_EQ(every(144, 3), handler.changedAt);
    EXPECT_EQ((std::vector<int>{2, 3, 4}), handler.limits);
    // The overload side is as fast as ever.
    handler.feed(100, 21);
    // The 432 events before ended on a change, so these 21 are just enough for the next one, from
    // 4 down to 3.
    EXPECT_EQ(3, handler.limits.back());
}

// ---- what is not counted -----------------------------------------------------------------------

TEST(MediumVideoCpuLoad, TheFirstFiveSecondsOfACallCountNothing) {
    HandlerModel handler(11, 11);
    // 4999 ms is the last time left out, 5000 the first one counted. Sixty events would do for two
    // changes; the single one at 60 + 21 shows that they count neither as units nor towards the
    // gap.
    handler.elapsedMs = 4999;
    handler.feed(100, 60);
    EXPECT_TRUE(handler.changedAt.empty());
    EXPECT_EQ((Units{0.0f, 0.0f}), handler.cpu.units());
    EXPECT_EQ(0, handler.cpu.eventsSinceChange());
    EXPECT_EQ(0, handler.log.count("CPU status:"));
    // From 5000 ms on the count starts from nothing.
    handler.elapsedMs = 5000;
    handler.feed(100, 21);
    EXPECT_EQ((std::vector<int>{60 + 21}), handler.changedAt);
}

TEST(MediumVideoCpuLoad, TheSumsNeverGoBelowZero) {
    HandlerModel handler(11, 11);
    handler.feed(75, 5);
    EXPECT_EQ((Units{5.0f, 0.0f}), handler.cpu.units());
    // Mean 62.5: overload 5 - 8 and ok 0 + 0.017, from 0 and not from -35.
    handler.feed(0, 1);
    EXPECT_EQ((Units{0.0f, 0.017f}), handler.cpu.units());
    // 5 * 75 / 6 = 62.5, so the band from 60 to 63 applies. The last load of 0 taken alone would
    // have given -10 and 1.
    EXPECT_DOUBLE_EQ(62.5, handler.cpu.averageLoad());
}

TEST(MediumVideoCpuLoad, WithoutEncoderOrForThePresentationOnlyEventsAreCounted) {
    CapturingLogger log;
    CpuLoad people(log.logger(), kPrefix, false);
    CpuLoad presentation(log.logger(), kPrefix, true);
    CpuLoad::Event event;
    event.load = 100;
    event.callElapsedMs = kSettledMs;
    event.cpuStepLimit = 11;
    event.bitrateStepLimit = 11;
    // Forty events at 100 % are more than the 21 that lead to a change, so the missing decisions
    // come from the missing encoder here and from the presentation flag below.
    for (int i = 0; i < 40; ++i) {
        const CpuLoad::Decision decision = people.onLoad(event);
        EXPECT_FALSE(decision.encoderLevel || decision.cpuStepLimit);
    }
    EXPECT_EQ((Units{0.0f, 0.0f}), people.units());
    EXPECT_DOUBLE_EQ(100.0, people.averageLoad());  // the mean still runs
    event.hasEncoder = true;
    for (int i = 0; i < 40; ++i) {
        const CpuLoad::Decision decision = presentation.onLoad(event);
        EXPECT_FALSE(decision.encoderLevel || decision.cpuStepLimit);
    }
    EXPECT_EQ(40, presentation.eventCount());
    EXPECT_EQ((Units{0.0f, 0.0f}), presentation.units());
    EXPECT_DOUBLE_EQ(0.0, presentation.averageLoad());
}

TEST(MediumVideoCpuLoad, EveryTwentiethEventReports) {
    HandlerModel handler(11, 11);
    // 66 %: neither overloaded nor 20 ok units soon (0.008 an event).
    handler.feed(66, 40);
    const auto at = [&](const std::string& text, int level) {
        return handler.log.count(text, level);
    };
    EXPECT_EQ(2, at("Current CPU load is 66%.", UniLogger::LEVEL_DEBUG));
    EXPECT_EQ(2, at("Current AVERAGE CPU load is 66.000000%.", UniLogger::LEVEL_DEBUG));
    EXPECT_EQ(2, at("CPU status: msOvheadDuration=0 msOkDuration=", UniLogger::LEVEL_DEBUG));
    EXPECT_EQ(1, at(std::string(kPrefix) +
                        ": Cannot change encoding resolution: last change was 10000 ms ago.",
                    UniLogger::LEVEL_WARN));
    // Above 89 % every event says its load.
    handler.feed(90, 3);
    // Events 41 to 43 are no multiples of 20, so these three lines come from the high load alone.
    EXPECT_EQ(3, at("Current CPU load is 90%.", UniLogger::LEVEL_DEBUG));
}

}  // namespace
