#include "media/manager/MicSignalPower.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Blocks at given times: the peak reported when an interval is over, the
// louder blocks between kept for it, and nothing while disabled.
TEST(MicSignalPower, ThePeakOfAnIntervalIsReportedOnceAnInterval) {
    MicSignalPower power;
    const std::vector<int16_t> quiet = {100, -200, 50};
    const std::vector<int16_t> loud = {1000, -32768, 7};
    EXPECT_EQ(power.onBlock(loud.data(), 3, 0), -1);  // disabled
    power.enable(true, 20);                           // below the floor: 100 ms
    struct Step {
        const std::vector<int16_t>* block;
        uint32_t nowMs;
        int reported;
    } steps[] = {
        {&quiet, 1000, 200},                         // the first block reports at once
        {&loud, 1050, -1},                           // within the interval: kept
        {&quiet, 1099, -1},  {&quiet, 1100, 32768},  // the interval is over: the kept peak
        {&quiet, 1150, -1},  {&quiet, 1200, 200},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.nowMs);
        EXPECT_EQ(power.onBlock(s.block->data(), static_cast<int>(s.block->size()), s.nowMs),
                  s.reported);
    }
    power.enable(false, 0);
    EXPECT_FALSE(power.enabled());
    EXPECT_EQ(power.onBlock(loud.data(), 3, 5000), -1);
    // Enabled again, a new interval begins and the first block reports.
    power.enable(true, 500);
    EXPECT_EQ(power.onBlock(quiet.data(), 3, 5001), 200);
    EXPECT_EQ(power.onBlock(loud.data(), 3, 5400), -1);
    EXPECT_EQ(power.onBlock(quiet.data(), 3, 5501), 32768);
}

}  // namespace
