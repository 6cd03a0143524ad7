// A statistics sample starts with its "not known" values and no capability,
// and holds the capability it names for as long as it (or a copy) lives.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/object/UniRef.h"
#include "capability/CapabilityAudioG711.h"
#include "media/handler/CallStatsSlotData.h"

namespace call_stats_slot_data_test {

// The sample is const, so this also shows that getCapability() can be called on a sample its
// caller may not change.
TEST(CallStatsSlotData, ANewSampleKnowsNothingYet) {
    const CallStatsSlotData slot;
    struct Int32Field {
        const char* name;
        // A pointer to member lets one loop read every int32_t field of the same sample; fields of
        // other types can't go in this table and are checked one by one after it.
        int32_t CallStatsSlotData::*field;
        int32_t initial;
    };
    const Int32Field fields[] = {
        {"maxBitrate", &CallStatsSlotData::maxBitrate, -1},
        {"curMaxBitrateOvh", &CallStatsSlotData::curMaxBitrateOvh, -1},
        {"curBitrate", &CallStatsSlotData::curBitrate, 0},
        {"lastBitrateReq", &CallStatsSlotData::lastBitrateReq, -1},
        {"numBitrateReq", &CallStatsSlotData::numBitrateReq, 0},
        {"rtpNumPackets", &CallStatsSlotData::rtpNumPackets, 0},
        {"rtpNumPacketsLostDeltaNACK", &CallStatsSlotData::rtpNumPacketsLostDeltaNACK, 0},
        {"fecNumPacketsRecovered", &CallStatsSlotData::fecNumPacketsRecovered, 0},
        {"rtpRoundtripMs", &CallStatsSlotData::rtpRoundtripMs, -1},
        {"rtpJitterMs", &CallStatsSlotData::rtpJitterMs, -1},
        {"videoWidth", &CallStatsSlotData::videoWidth, -1},
        {"videoHeight", &CallStatsSlotData::videoHeight, -1},
        {"videoCodecErrors", &CallStatsSlotData::videoCodecErrors, 0},
        {"videoNumFastupdateReqDelta", &CallStatsSlotData::videoNumFastupdateReqDelta, 0},
    };
    // The name goes into the failure message, since the values alone (-1 or 0) would not tell
    // which row differs.
    for (const Int32Field& f : fields) EXPECT_EQ(slot.*f.field, f.initial) << f.name;
    EXPECT_EQ(slot.prevTimeMs, 0);
    EXPECT_EQ(slot.timeMs, 0);
    EXPECT_EQ(slot.codecAnnexes, 0u);
    EXPECT_EQ(slot.videoFps, 0.0);
    EXPECT_EQ(slot.rtpLostPercentage, 0.0);
    EXPECT_FALSE(slot.isEncrypted || slot.isEncryptionKeySecure || slot.isEnabled_RTP_NACK_TX);
    EXPECT_TRUE(slot.rtpAddress.isNull());
    EXPECT_TRUE(slot.rtcpAddress.isNull());
    EXPECT_EQ(slot.getCapability(), nullptr);
}

TEST(CallStatsSlotData, TheCapabilityLivesAsLongAsASampleNamesIt) {
    // adopt() takes over the reference the new object is born with instead of adding one, so the
    // count starts at 1 and each later figure is this 1 plus the samples holding the capability.
    UniRef<Capability> g711 = UniRef<Capability>::adopt(new CapabilityAudioG711U());
    UniRef<Capability> other = UniRef<Capability>::adopt(new CapabilityAudioG711A());
    ASSERT_EQ(g711->getRefCount(), 1);
    {
        CallStatsSlotData slot;
        slot.setCapability(g711.get());
        EXPECT_EQ(slot.getCapability(), g711.get());
        EXPECT_EQ(g711->getRefCount(), 2);
        // The one it holds, again: the new reference comes first, so the
        // capability never reaches zero on the way.
        slot.setCapability(slot.getCapability());
        EXPECT_EQ(g711->getRefCount(), 2);
        {
            // The copy takes a reference of its own: 2 becomes 3 here, and falls back to 2 when
            // the copy's block ends.
            const CallStatsSlotData copy = slot;
            EXPECT_EQ(copy.getCapability(), g711.get());
            EXPECT_EQ(g711->getRefCount(), 3);
        }
        EXPECT_EQ(g711->getRefCount(), 2);
        // Replacing the capability moves one reference: g711 goes from 2 to 1, other from 1 to 2.
        slot.setCapability(other.get());
        EXPECT_EQ(g711->getRefCount(), 1);
        EXPECT_EQ(other->getRefCount(), 2);
        slot.setCapability(nullptr);
        EXPECT_EQ(slot.getCapability(), nullptr);
        EXPECT_EQ(other->getRefCount(), 1);
        // Set once more so that the sample still holds g711 when its block ends; the count of 1
        // after the block then shows that the destructor gave the reference back.
        slot.setCapability(g711.get());
    }
    EXPECT_EQ(g711->getRefCount(), 1);
}

TEST(CallStatsSlotData, SettingTheOnlyHolderOfACapabilityAgainKeepsIt) {
    CallStatsSlotData slot;
    {
        // This handle lives only in the inner block, so after it the sample's reference is the
        // last one.
        UniRef<Capability> g711 = UniRef<Capability>::adopt(new CapabilityAudioG711U());
        slot.setCapability(g711.get());
    }
    // Released first, the capability would be gone before its new reference
    // (the sanitizer reports the use after free).
    slot.setCapability(slot.getCapability());
    // Fatal on failure, because the next checks dereference the pointer.
    ASSERT_NE(slot.getCapability(), nullptr);
    // A count of 2 here would mean that setting it again leaked a reference.
    EXPECT_EQ(slot.getCapability()->getRefCount(), 1);
    EXPECT_EQ(slot.getCapability()->getType(), Capability::TYPE_G711U);
}

}  // namespace call_stats_slot_data_test
