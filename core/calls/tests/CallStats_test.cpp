// The statistics rings of a call: eight rings of the history's slots, the
// ages they answer before and after they wrap, the capability texts of the
// displays and the packet-state choice of the statistics strips.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "calls/stats/CallStats.h"
#include "capability/CapabilityAudio.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityAudioG729.h"
#include "capability/CapabilityAudioOpus.h"
#include "capability/CapabilityVideoH264.h"
#include "support/CallStatsSamples.h"

namespace {

using call_stats_test::sampleNumbered;

// Takes numbered samples into a fresh CallStats for each row, then walks every ring by age and
// works out from the age which sample the slot must hold. The sample counts sit on both sides of
// the wrap, where the write index returns to 0 and the number of answered ages stops growing.
TEST(CallStats, EightRingsAnswerTheAgesOfTheSamplesTaken) {
    struct Case {
        int samples;
        int filled;
        int newest;
    };
    // The newest index is the sample count modulo the 800 slots: the first sample goes to slot 1,
    // the 800th to slot 0, and 1603 - 2 * 800 gives 3. The filled count stops at 800.
    const Case cases[] = {
        {0, 0, 0},     {1, 1, 1},     {2, 2, 2},      {799, 799, 799},
        {800, 800, 0}, {801, 800, 1}, {1603, 800, 3},
    };
    for (const Case& c : cases) {
        UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats());
        // The table's figures assume this history, so a mismatch ends the test before any row is
        // judged by them.
        ASSERT_EQ(stats->getHistory(), CallStats::DEFAULT_HISTORY);
        // Numbering starts at 1, so the number 0 is left to mean a slot no sample has reached.
        for (int n = 1; n <= c.samples; ++n) sampleNumbered(*stats, n);
        EXPECT_EQ(stats->getFilled(), c.filled) << c.samples;
        EXPECT_EQ(stats->getNewest(), c.newest) << c.samples;
        // CallStats is itself the lock. The guard is declared after the reference, so it unlocks
        // before the reference is released, and it covers the whole time the slot pointers are
        // read.
        std::lock_guard<CallStats> guard(*stats);
        for (int medium = 0; medium < CallStats::MEDIUM_COUNT; ++medium) {
            for (int direction = 0; direction < CallStats::DIRECTION_COUNT; ++direction) {
                const std::string where = std::to_string(c.samples) + " samples, ring " +
                                          std::to_string(medium) + "/" + std::to_string(direction);
                // Ages 0 to filled answer while the ring has not wrapped, the
                // oldest a slot that was never written; then every age does.
                const int answered =
                    c.filled < CallStats::DEFAULT_HISTORY ? c.filled + 1 : c.filled;
                for (int age = 0; age < answered; ++age) {
                    const CallStatsSlotData* slot = stats->getSlotData(medium, direction, age);
                    ASSERT_NE(slot, nullptr) << where << ", age " << age;
                    // Age 0 is the last sample. After 1603 samples, age 799 is sample 804; after
                    // 799 samples, age 799 is number 0, the unwritten slot, whose time and packet
                    // count are both 0.
                    const int number = c.samples - age;
                    EXPECT_EQ(slot->timeMs, static_cast<int64_t>(number) * 1000)
                        << where << ", age " << age;
                    EXPECT_EQ(slot->rtpNumPackets, number) << where << ", age " << age;
                }
                // The history itself is one past the largest possible age. A ring that is not yet
                // full must also refuse the first age after its unwritten slot, for example age 3
                // after two samples.
                std::vector<int> beyond = {CallStats::DEFAULT_HISTORY, -1};
                if (answered < CallStats::DEFAULT_HISTORY) beyond.push_back(answered);
                for (int age : beyond) {
                    EXPECT_EQ(stats->getSlotData(medium, direction, age), nullptr)
                        << where << ", age " << age;
                }
            }
        }
    }
}

// Histories of 0 and -5 are raised to 1. With one slot the second sample overwrites the first, so
// the delta of 8 - 7 = 1 and the previous time hold only if the old values are read before they
// are replaced.
TEST(CallStats, AHistoryBelowOneKeepsOneSample) {
    for (int history : {0, -5, 1}) {
        UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(history));
        EXPECT_EQ(stats->getHistory(), 1) << history;
        sampleNumbered(*stats, 7);
        sampleNumbered(*stats, 8);
        EXPECT_EQ(stats->getFilled(), 1);
        const CallStatsSlotData* slot = stats->getSlotData(CallStats::MEDIUM_VIDEO, 1, 0);
        ASSERT_NE(slot, nullptr) << history;
        EXPECT_EQ(slot->rtpNumPackets, 8);
        // Taken against the sample it replaces.
        EXPECT_EQ(slot->rtpNumPacketsDelta, 1);
        EXPECT_EQ(slot->prevTimeMs, 7000);
        EXPECT_EQ(stats->getSlotData(CallStats::MEDIUM_VIDEO, 1, 1), nullptr);
    }
}

TEST(CallStats, CapabilityTexts) {
    auto owned = [](Capability* capability) { return UniRef<Capability>::adopt(capability); };
    // The maximum bit rate counts in hundreds of bits per second: 10240 prints as 1024k, and 5119
    // as 511k because the remainder is dropped. A rate of -1 prints no rate, while 0 prints @0k.
    auto h264 = [](int roles, int maxBitRate) {
        auto* capability = new CapabilityVideoH264();
        capability->setH239Roles(roles);
        capability->setMaxBitRate(maxBitRate);
        return capability;
    };
    auto withClock = [](Capability* capability, int payloadType, int clockRate) {
        capability->setPayloadType(payloadType);
        capability->setClockRate(clockRate);
        return capability;
    };
    auto named = [](Capability* capability, const char* name) {
        capability->setName(UniStr(name));
        return capability;
    };
    // Built ahead of the table because the annexes need setters. The table adopts this pointer,
    // and the Opus one below, exactly once; a second adoption would release the object twice.
    auto* g729ab = new CapabilityAudioG729();
    g729ab->setAnnexA(true);
    g729ab->setAnnexB(true);
    auto* opus = new CapabilityAudioOpus();
    opus->setMaxAverageBitRate(40000);
    struct Case {
        UniRef<Capability> capability;
        bool withPayloadType;
        const char* text;
    };
    // Clock rates print in kHz only when they are whole thousands, so 22050 and 44100 stay in Hz.
    // For the H.239 roles, 0 still prints the bare H239 prefix, and only H239_ROLES_NONE removes
    // it.
    const Case cases[] = {
        {owned(new CapabilityAudio(Capability::TYPE_NONE)), false, "?"},
        {owned(new CapabilityAudio(Capability::TYPE_NONE)), true, "? PT=dyn"},
        {owned(new CapabilityAudioG711U()), false, "PCMU@64k"},
        {owned(withClock(new CapabilityAudioG711U(), 0, 8000)), true, "PCMU@64k PT=0 8kHz"},
        {owned(withClock(new CapabilityAudioG711U(), 0, 22050)), true, "PCMU@64k PT=0 22050Hz"},
        {owned(withClock(new CapabilityAudioG711U(), 0, 44100)), true, "PCMU@64k PT=0 44100Hz"},
        {owned(named(new CapabilityAudioG711U(), "ulaw")), false, "ulaw@64k"},
        // The type's default payload type and clock when none is set; Opus
        // has no static payload type.
        {owned(new CapabilityAudioG711U()), true, "PCMU@64k PT=0 8kHz"},
        {owned(opus), true, "opus@40k PT=dyn 48kHz"},
        {owned(withClock(new CapabilityAudioOpus(), 111, 16000)), true, "opus@128k PT=111 16kHz"},
        {owned(g729ab), true, "G729/AB@8k PT=18 8kHz"},
        {owned(h264(CapabilityVideo::H239_ROLES_NONE, 10240)), true, "H264@1024k PT=dyn 90kHz"},
        {owned(h264(CapabilityVideo::H239_ROLES_NONE, -1)), true, "H264 PT=dyn 90kHz"},
        {owned(h264(CapabilityVideo::H239_ROLES_NONE, 0)), false, "H264@0k"},
        {owned(h264(0, 10240)), false, "H239-H264@1024k"},
        {owned(h264(CapabilityVideo::H239_ROLE_PRESENTATION, 5119)), false, "H239P-H264@511k"},
        {owned(h264(CapabilityVideo::H239_ROLE_LIVE, 5119)), false, "H239L-H264@511k"},
        {owned(h264(3, 5119)), false, "H239LP-H264@511k"},
    };
    for (const Case& c : cases) {
        // Copying into std::string makes the comparison one of contents instead of pointers, and
        // the copy is made while the returned temporary is still alive.
        EXPECT_EQ(std::string(
                      CallStats::describeCapability(c.capability.get(), c.withPayloadType).c_str()),
                  c.text);
    }
    // A null capability gives the bare mark even when the payload type is asked for, unlike a
    // capability of TYPE_NONE, which adds PT=dyn.
    EXPECT_EQ(std::string(CallStats::describeCapability(nullptr, true).c_str()), "?");
    // Without the call's maximum, for a line that prints the rate in force.
    const UniRef<Capability> ceiling = owned(h264(0, 10240));
    EXPECT_EQ(std::string(CallStats::describeCapability(ceiling.get(), true, false).c_str()),
              "H239-H264 PT=dyn 90kHz");
}

// The rank runs 64, 32, 16, 8, 2, 1, 4, so it is not numeric: 4 comes last. States are compared as
// whole values, not as bit masks: 100 contains the bit of 64 yet loses to 1. When neither state
// has a rank, the second argument is returned, so 5 and 0 give 0 while 0 and 5 give 5.
TEST(CallStats, TheDominantPacketStateFollowsItsRank) {
    struct Case {
        int a;
        int b;
        int drawn;
    };
    const Case cases[] = {
        {4, 1, 1},    {1, 4, 1},   {0, 5, 5}, {5, 0, 0},    {64, 32, 64}, {32, 64, 64},
        {16, 32, 32}, {8, 16, 16}, {2, 8, 8}, {1, 2, 2},    {4, 0, 4},    {0, 4, 4},
        {0, 0, 0},    {3, 0, 0},   {0, 3, 3}, {64, 64, 64}, {100, 1, 1},  {1, 100, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CallStats::pickDominantPacketState(c.a, c.b), c.drawn) << c.a << " vs " << c.b;
    }
}

}  // namespace
