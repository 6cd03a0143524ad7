/*
 * Checks how an H.264 capability turns a level and a profile into limits, names and negotiation
 * results. A level code is first snapped to a row of the level table, and that row supplies each
 * limit for which no custom value is set. The limits in turn decide the picture formats, the frame
 * rates and the fitted level, while compare64 and intersect64 work on pairs of capabilities. A new
 * capability is Baseline at level code 10 with its custom limits at -1, and the expected values
 * below build on that starting point.
 */
#include "capability/CapabilityVideoH264.h"

#include <gtest/gtest.h>

#include "CapVideoTestSupport.h"
#include "capability/detail/H264LevelTable.h"

namespace {

using CV = CapabilityVideo;
using H264 = CapabilityVideoH264;

// ITU-T H.264 Table A-1, typed from the Recommendation: level_idc, MaxMBPS,
// MaxFS, MaxDpbMbs, MaxBR and MaxCPB (1000 bit/s, 1000 bit). The decoded
// picture buffer in bytes is 384 bytes per macroblock (the 1024-byte units
// of the older edition of the table).
struct TableA1Row {
    // Ten times the level number, so 3.1 is 31. Level 1b has code 9 and is checked apart from the
    // table, because its limits are looked up as those of level 1.
    int code;
    int maxMBPS;
    int maxFS;
    int maxDpbMbs;
    int maxBR;
    int maxCPB;
    const char* printed;
    const char* jsonName;
};

constexpr TableA1Row kTableA1[] = {
    {10, 1485, 99, 396, 64, 175, "1", "H264LEV_1"},
    {11, 3000, 396, 900, 192, 500, "1.1", "H264LEV_1_1"},
    {12, 6000, 396, 2376, 384, 1000, "1.2", "H264LEV_1_2"},
    {13, 11880, 396, 2376, 768, 2000, "1.3", "H264LEV_1_3"},
    {20, 11880, 396, 2376, 2000, 2000, "2", "H264LEV_2"},
    {21, 19800, 792, 4752, 4000, 4000, "2.1", "H264LEV_2_1"},
    {22, 20250, 1620, 8100, 4000, 4000, "2.2", "H264LEV_2_2"},
    {30, 40500, 1620, 8100, 10000, 10000, "3", "H264LEV_3"},
    {31, 108000, 3600, 18000, 14000, 14000, "3.1", "H264LEV_3_1"},
    {32, 216000, 5120, 20480, 20000, 20000, "3.2", "H264LEV_3_2"},
    {40, 245760, 8192, 32768, 20000, 25000, "4", "H264LEV_4"},
    {41, 245760, 8192, 32768, 50000, 62500, "4.1", "H264LEV_4_1"},
    {42, 522240, 8704, 34816, 50000, 62500, "4.2", "H264LEV_4_2"},
    {50, 589824, 22080, 110400, 135000, 135000, "5", "H264LEV_5"},
    {51, 983040, 36864, 184320, 240000, 240000, "5.1", "H264LEV_5_1"},
};

// The decoded picture buffer is the one column that needs converting: 396 macroblocks at level 1
// become 396 * 384 = 152064 bytes. The JSON name is checked in both directions, so a name written
// for a level is read back as the same code.
TEST(CapabilityVideoH264, LevelLimitsFollowTableA1) {
    for (const TableA1Row& row : kTableA1) {
        SCOPED_TRACE(row.printed);
        EXPECT_EQ(row.maxMBPS, H264::levelMaxMBPS(row.code));
        EXPECT_EQ(row.maxFS, H264::levelMaxFS(row.code));
        EXPECT_EQ(row.maxDpbMbs * 384, H264::levelMaxDPB(row.code));
        EXPECT_EQ(row.maxBR, H264::levelMaxBR(row.code));
        EXPECT_EQ(row.maxCPB, H264::levelMaxCPB(row.code));
        EXPECT_STREQ(row.printed, H264::levelName(row.code));
        EXPECT_STREQ(row.jsonName, H264::levelJsonName(row.code));
        EXPECT_EQ(row.code, H264::levelFromJsonName(UniStr(row.jsonName)));
    }
    // The worked values: 148.5 KB for level 1, 6750 KB for level 3.1.
    EXPECT_EQ(152064, H264::levelMaxDPB(10));
    EXPECT_EQ(6912000, H264::levelMaxDPB(31));

    // Level 1b keeps its own row (MaxBR 128, MaxCPB 350) but every look-up by
    // level snaps it to level 1.
    const capability_detail::H264LevelRow* b = capability_detail::findH264LevelRow(9);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(128, b->maxBR);
    EXPECT_EQ(350, b->maxCPB);
    EXPECT_EQ(1485, b->maxMBPS);
    EXPECT_EQ(99, b->maxFS);
    EXPECT_EQ(64, H264::levelMaxBR(9));
    EXPECT_STREQ("1b", H264::levelName(9));
    EXPECT_STREQ("H264LEV_1B", H264::levelJsonName(9));
    EXPECT_EQ(9, H264::levelFromJsonName(UniStr("H264LEV_1B")));
}

// A code between two rows drops to the row below, so 19 becomes 13 and 49 becomes 42. Code 9 is
// the exception and goes up to 10. Anything lower becomes 0, no level, for which the limits are
// -1, and anything above 51 becomes 51.
TEST(CapabilityVideoH264, LevelSnapping) {
    const struct {
        int code;
        int snapped;
    } cases[] = {
        {-1, 0},  {0, 0},   {8, 0},   {9, 10},  {10, 10}, {11, 11},  {13, 13}, {14, 13},
        {19, 13}, {20, 20}, {22, 22}, {29, 22}, {30, 30}, {32, 32},  {39, 32}, {40, 40},
        {42, 42}, {49, 42}, {50, 50}, {51, 51}, {52, 51}, {255, 51},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.snapped, capability_detail::snapH264Level(c.code)) << c.code;
        const int expectedFS = c.snapped == 0 ? -1 : H264::levelMaxFS(c.snapped);
        EXPECT_EQ(expectedFS, H264::levelMaxFS(c.code)) << c.code;
    }
    // Names need an exact code, so 14 has none although its limits are those of level 1.3. Reading
    // a JSON name is case-sensitive and gives 0 for text that is not known.
    EXPECT_STREQ("?", H264::levelName(14));
    EXPECT_STREQ("H264LEV_unknown", H264::levelJsonName(14));
    EXPECT_EQ(0, H264::levelFromJsonName(UniStr("H264LEV_9")));
    EXPECT_EQ(0, H264::levelFromJsonName(UniStr("h264lev_1")));
}

TEST(CapabilityVideoH264, TypeAndEncodingNames) {
    CapRef<H264> cap(new H264());
    EXPECT_EQ("H264_B1", cap->getTypeName());
    cap->setLevel(13);
    EXPECT_EQ("H264_B1.3", cap->getTypeName());
    cap->setLevel(9);
    EXPECT_EQ("H264_B1", cap->getTypeName());  // the snapped level prints
    cap->setLevel(45);
    cap->setProfile(H264::PROFILE_BASELINE | H264::PROFILE_HIGH | H264::PROFILE_HIGH444, false);
    // The name is the profile letters followed by the level: B, H and H444, then 4.2, since 45
    // snaps down to 42. Without a level the number becomes a question mark.
    EXPECT_EQ("H264_BHH4444.2", cap->getTypeName());
    cap->setLevel(0);
    EXPECT_EQ("H264_BHH444?", cap->getTypeName());

    EXPECT_EQ("H264", cap->getEncodingName());
    EXPECT_TRUE(cap->setSvcMode(H264::SVC_H264_SVC));
    EXPECT_EQ("H264-SVC", cap->getEncodingName());
    EXPECT_TRUE(cap->setSvcMode(H264::SVC_X_H264UC));
    EXPECT_EQ("X-H264UC", cap->getEncodingName());
    // A mode out of range is refused and the previous one kept, as the getSvcMode check shows.
    EXPECT_FALSE(cap->setSvcMode(3));
    EXPECT_FALSE(cap->setSvcMode(-1));
    EXPECT_EQ(H264::SVC_X_H264UC, cap->getSvcMode());
    EXPECT_EQ(-1, cap->getDefaultPayloadType());
}

TEST(CapabilityVideoH264, FormatsFromMaxFS) {
    CapRef<H264> cap(new H264());
    EXPECT_EQ(99, cap->getMaxFS());
    // QCIF is 11 by 9 macroblocks, exactly the 99 that level 1 allows. CIF is 22 by 18 = 396 and
    // comes in once the custom limit is raised.
    EXPECT_EQ(CV::VF_SQCIF | CV::VF_QCIF, cap->getVideoFormats());
    cap->setCustomMaxFS(396);
    EXPECT_EQ(CV::VF_SQCIF | CV::VF_QCIF | CV::VF_CGA | CV::VF_QVGA | CV::VF_CIF,
              cap->getVideoFormats());
    // The frame rate is MaxMBPS divided by the macroblocks of the picture, here 1485 / 396 = 3.75.
    // VGA needs 40 by 30 = 1200 macroblocks, more than the 396 allowed, so its rate is 0.
    EXPECT_DOUBLE_EQ(1485.0 / 396, cap->getMaxFrameRate(CV::VF_CIF));
    EXPECT_EQ(0.0, cap->getMaxFrameRate(CV::VF_VGA));
    cap->setCustomMaxFS(-1);
    cap->setLevel(5);  // no level: no limits, no formats
    EXPECT_EQ(-1, cap->getMaxFS());
    EXPECT_EQ(0, cap->getVideoFormats());
    cap->setLevel(51);
    EXPECT_EQ(CV::VF_ALL, cap->getVideoFormats());
    // 1080 lines take 68 macroblock rows, so the picture has 120 * 68 = 8160 macroblocks and the
    // rate is about 120.5.
    EXPECT_DOUBLE_EQ(983040.0 / 8160, cap->getMaxFrameRate(CV::VF_HD_1080));
}

TEST(CapabilityVideoH264, UsableOnlyWithPacketizationMode) {
    CapRef<H264> cap(new H264());
    // The raw value tells "not given" from mode 0, which getPacketizationMode does not. Usability
    // goes by the raw value, so a capability that reports mode 0 may still be unusable.
    EXPECT_EQ(-1, cap->getPacketizationModeValue());
    EXPECT_EQ(0, cap->getPacketizationMode());
    EXPECT_FALSE(cap->isUsable(0));
    EXPECT_TRUE(cap->isUsable64(H264::MASK_PACKETIZATION_MODE));
    cap->setPacketizationMode(1);
    EXPECT_TRUE(cap->isUsable(0));
    cap->setPacketizationMode(3);
    EXPECT_FALSE(cap->isUsable(0));
    cap->setPacketizationMode(2);
    cap->setProfile(0, false);
    EXPECT_FALSE(cap->isUsable(0));
    EXPECT_TRUE(cap->isUsable64(H264::MASK_PROFILE));
    // An additional mode can stand in for a missing profile. As a bit mask, -1 would have every
    // bit set, so it has to be recognised as "not given" before the bits are tested.
    cap->setAdditionalModesSupported(0x40);
    EXPECT_TRUE(cap->isUsable(0));
    cap->setAdditionalModesSupported(-1);  // not given: no mode
    EXPECT_FALSE(cap->isUsable(0));
}

TEST(CapabilityVideoH264, CustomLimitsFitTheLevel) {
    const struct {
        int fs;
        int mbps;
        int br;
        int level;
        int customFS;
        // Set together with the custom MaxFS, from the row found for the macroblock count. 1000
        // macroblocks lead to level 2.1, so the value is 4752 * 384 = 1824768. In the row with bit
        // rate 64 the level ends at 1, but the buffer is still level 4's 32768 * 384.
        int customDPB;
        int customMBPS;
        int customBR;
        // Taken from the row found for the bit rate, not from the final level: 768 and 1000 both
        // lead to level 1.3 with its MaxCPB of 2000, although the macroblock count holds the level
        // at 1.1.
        int customCPB;
    } cases[] = {
        {3600, 108000, -1, 31, -1, -1, -1, -1, -1},
        {3600, 216000, -1, 31, -1, -1, 216000, -1, -1},
        // 8160 is below level 4's 8192: level 3.2 with MaxFS and DPB above it.
        {8160, 244800, -1, 32, 8160, 7864320, 244800, -1, -1},
        {99, 60, -1, 10, -1, -1, 60, -1, -1},  // very low rates are kept
        {99, 98, -1, 10, -1, -1, 98, -1, -1},
        {99, 99, -1, 10, -1, -1, -1, -1, -1},
        // 1000 macroblocks: the first level that holds it is 2.2, one below 2.1.
        {1000, 30000, -1, 21, 1000, 1824768, 30000, -1, -1},
        // 396 macroblocks fit level 1.1 already; the rate and the bit rate
        // above it are kept, the CPB from the bit rate's own level.
        {396, 11880, 768, 11, -1, -1, 11880, 768, 2000},
        {396, 11880, 1000, 11, -1, -1, 11880, 1000, 2000},
        // The lowest of the three levels wins.
        {8192, 245760, 64, 10, 8192, 12582912, 245760, -1, -1},
        {40000, 2000000, -1, 51, 40000, 70778880, 2000000, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fs << "/" << c.mbps << "/" << c.br);
        CapRef<H264> cap(new H264());
        cap->setCustomMaxCPB(5);  // cleared by the fitting
        // Each limit finds its own level, the lowest of them is set, and what exceeds it is stored
        // as a custom value. For 8192, 245760 and 64 the levels are 4, 4 and 1, so level 1 is set
        // and the first two limits become custom.
        cap->setCustomLimits(c.fs, c.mbps, c.br);
        EXPECT_EQ(c.level, cap->getLevel());
        EXPECT_EQ(c.customFS, cap->getCustomMaxFS());
        EXPECT_EQ(c.customDPB, cap->getCustomMaxDPB());
        EXPECT_EQ(c.customMBPS, cap->getCustomMaxMBPS());
        EXPECT_EQ(c.customBR, cap->getCustomMaxBR());
        EXPECT_EQ(c.customCPB, cap->getCustomMaxCPB());
        // What is signalled always holds the limits asked for.
        EXPECT_GE(cap->getMaxFS(), c.fs);
        EXPECT_GE(cap->getMaxMBPS(), c.mbps);
    }
    // Negative limits take the current ones.
    CapRef<H264> cap(new H264());
    cap->setLevel(31);
    // The current limits are level 3.1's own, so fitting them again gives the same level and no
    // custom values.
    cap->setCustomLimits(-1, -1, -1);
    EXPECT_EQ(31, cap->getLevel());
    EXPECT_EQ(-1, cap->getCustomMaxFS());
}

TEST(CapabilityVideoH264, MaxFormatAndLevelLookups) {
    CapRef<H264> cap(new H264());
    // 1280x720 is 80 by 45 = 3600 macroblocks, and 30 pictures per second make 108000, which is
    // exactly level 3.1.
    EXPECT_DOUBLE_EQ(30.0, cap->setMaxFormat(CV::VF_HD_720, -1, 30.0));
    EXPECT_EQ(31, cap->getLevel());
    EXPECT_EQ(3600, cap->getMaxFS());
    EXPECT_EQ(108000, cap->getMaxMBPS());
    // 1080 lines round up to 1088: 8160 macroblocks.
    cap->setMaxFormat(CV::VF_HD_1080, -1, 30.0);
    EXPECT_EQ(32, cap->getLevel());
    EXPECT_EQ(8160, cap->getMaxFS());
    EXPECT_EQ(244800, cap->getMaxMBPS());
    // Without a frame rate the current MaxMBPS stays.
    cap->setMaxFormat(CV::VF_CIF, -1, 0.0);
    EXPECT_EQ(396, cap->getMaxFS());
    EXPECT_EQ(244800, cap->getMaxMBPS());
    // A format without a size changes nothing.
    EXPECT_DOUBLE_EQ(25.0, cap->setMaxFormat(0x3, -1, 25.0));
    EXPECT_EQ(396, cap->getMaxFS());

    EXPECT_EQ(31, H264::levelForMaxFS(3600));
    // A value between two levels gives the lower one (the excess is custom).
    EXPECT_EQ(31, H264::levelForMaxFS(3601));
    EXPECT_EQ(32, H264::levelForMaxFS(5120));
    EXPECT_EQ(10, H264::levelForMaxFS(1));
    EXPECT_EQ(51, H264::levelForMaxFS(100000));
    // An exact match gives the first row that has the value: 11880 belongs to levels 1.3 and 2,
    // and 1.3 is returned.
    EXPECT_EQ(13, H264::levelForMaxMBPS(11880));
    EXPECT_EQ(41, H264::levelForMaxBR(50000));
    // Without an exact match the answer is the row just before the first one that would hold the
    // value. 49999 first fits level 4.1, so the result is 4, not 3.2, although both have a MaxBR
    // of 20000.
    EXPECT_EQ(40, H264::levelForMaxBR(49999));
    // levelForLimits takes the highest of the separate levels, here 3.2 from the picture size over
    // 3.1 from the rate. setCustomLimits takes the lowest, so the two are not interchangeable.
    EXPECT_EQ(32, H264::levelForLimits(8160, 108000, 0));
    EXPECT_EQ(41, H264::levelForLimits(3600, 108000, 50000));
    EXPECT_EQ(31, H264::levelForLimits(3600, 108000, -1));
}

// The text is three hexadecimal bytes: profile, constraint flags and level. 42e01f reads as
// Baseline, 0xe0 and 0x1f = 31. It must be exactly six hexadecimal digits; otherwise the call
// returns false and the profile, flags and level keep their earlier values.
TEST(CapabilityVideoH264, ProfileLevelId) {
    const struct {
        const char* text;
        bool taken;
        int profile;
        // A value of -1 means that no flags were given. It prints as 00, the same as real zero
        // flags, so the difference is lost once the text is written.
        int iop;
        int level;
        const char* printed;
    } cases[] = {
        {"42e01f", true, H264::PROFILE_BASELINE, 0xe0, 31, "42e01f"},
        {"640028", true, H264::PROFILE_HIGH, 0, 40, "640028"},
        {"4D401E", true, H264::PROFILE_MAIN, 0x40, 30, "4d401e"},
        {"58000d", true, H264::PROFILE_EXTENDED, 0, 13, "58000d"},
        {"6e0033", true, H264::PROFILE_HIGH10, 0, 51, "6e0033"},
        {"7a0033", true, H264::PROFILE_HIGH422, 0, 51, "7a0033"},
        {"f40033", true, H264::PROFILE_HIGH444, 0, 51, "f40033"},
        {"00000a", true, 0, 0, 10, "42000a"},                       // no profile prints as Baseline
        {"53000a", true, H264::PROFILE_BASELINE, 0, 10, "42000a"},  // unknown idc
        {"42e01", false, H264::PROFILE_BASELINE, -1, 10, "42000a"},
        {"42e01f0", false, H264::PROFILE_BASELINE, -1, 10, "42000a"},
        {"42e0g1", false, H264::PROFILE_BASELINE, -1, 10, "42000a"},
        {"", false, H264::PROFILE_BASELINE, -1, 10, "42000a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CapRef<H264> cap(new H264());
        EXPECT_EQ(c.taken, cap->setFromProfileLevelId(UniStr(c.text)));
        EXPECT_EQ(c.profile, cap->getProfile());
        EXPECT_EQ(c.iop, cap->getProfileIOP());
        EXPECT_EQ(c.level, cap->getLevel());
        EXPECT_EQ(c.printed, cap->profileLevelIdString());
    }
    // The lowest profile bit decides what is printed; -1 prints as Baseline.
    CapRef<H264> cap(new H264());
    cap->setProfile(H264::PROFILE_BASELINE | H264::PROFILE_HIGH, false);
    // High has a lower bit than Baseline, so it decides the printed 64 even though both are set. A
    // profile of -1 is not read as all bits set and yields no profile bit.
    EXPECT_EQ(H264::PROFILE_HIGH, cap->getProfileBit());
    EXPECT_EQ("64000a", cap->profileLevelIdString());
    cap->setProfile(-1, false);
    EXPECT_EQ(0, cap->getProfileBit());
    EXPECT_EQ("42000a", cap->profileLevelIdString());
}

TEST(CapabilityVideoH264, ConstraintFlagsOfSetProfile) {
    CapRef<H264> cap(new H264());
    cap->setProfile(H264::PROFILE_BASELINE, true);
    EXPECT_EQ(-1, cap->getProfileIOP());  // -1 stays -1
    // The flags need a real value first, since setProfile does not turn -1 into flags. From 0, the
    // three profiles add 0x80, 0x40 and 0x20, which together make 0xe0.
    cap->setProfileIOP(0);
    cap->setProfile(H264::PROFILE_BASELINE | H264::PROFILE_MAIN | H264::PROFILE_EXTENDED, true);
    EXPECT_EQ(0xe0, cap->getProfileIOP());
    cap->setProfileIOP(0x04);
    // High has no constraint flag of its own, so the unrelated bit 0x04 is left in place. The call
    // after it passes false, which keeps the flags untouched, so Main does not add its 0x40.
    cap->setProfile(H264::PROFILE_HIGH, true);
    EXPECT_EQ(0x04, cap->getProfileIOP());
    cap->setProfile(H264::PROFILE_MAIN, false);
    EXPECT_EQ(0x04, cap->getProfileIOP());
}

TEST(CapabilityVideoH264, BitRatesAndBuffers) {
    CapRef<H264> cap(new H264());
    EXPECT_EQ(-1, cap->getMaxBitRate());
    EXPECT_EQ(-1, cap->getPacketizationOverhead(Capability::OVERHEAD_RTP_UDP_IP));
    cap->setCustomMaxBR(1000);
    // A custom MaxBR of 1000 counts units of 1200 bit/s, which makes 1200000 bit/s, or 12000 in
    // the units of 100 used by getMaxBitRate. An explicit bit rate takes precedence, as the 3840
    // set next shows.
    EXPECT_EQ(12000, cap->getMaxBitRate());
    cap->setMaxBitRate(3840);
    EXPECT_EQ(3840, cap->getMaxBitRate());
    EXPECT_EQ(384000 / 20 + 2000, cap->getPacketizationOverhead(Capability::OVERHEAD_RTP_UDP_IP));
    EXPECT_EQ(-1, cap->getPacketizationOverhead(0));
    // In bit/s this rate is 200000000000, beyond 32 bits, and a twentieth of it is still too large
    // for an int, so the result is held at INT32_MAX.
    cap->setMaxBitRate(2000000000);  // no overflow on a huge rate
    EXPECT_EQ(INT32_MAX, cap->getPacketizationOverhead(Capability::OVERHEAD_RTP_UDP_IP));

    // MaxCPB scales with a custom MaxBR: level 1 has 175 for 64.
    EXPECT_EQ(175 * 1000 / 64, cap->getMaxCPB());
    EXPECT_EQ(1000, cap->getMaxBR());
    cap->setCustomMaxCPB(77);
    EXPECT_EQ(77, cap->getMaxCPB());
    cap->setCustomMaxCPB(-1);
    cap->setCustomMaxBR(-1);
    EXPECT_EQ(175, cap->getMaxCPB());
    cap->setLevel(0);
    EXPECT_EQ(-1, cap->getMaxCPB());
    EXPECT_EQ(-1, cap->getMaxBR());

    cap->setLevel(31);
    // The rate is divided by the second argument and kept only if it exceeds the level's MaxBR.
    // 20000 is above 14000 and is stored; 10000 is not, and clears the custom value back to -1.
    cap->setMaxBRFromBitrate(20000000, 1000);  // 20000 above 14000
    EXPECT_EQ(20000, cap->getCustomMaxBR());
    cap->setMaxBRFromBitrate(10000000, 1000);
    EXPECT_EQ(-1, cap->getCustomMaxBR());
    cap->setCustomMaxBR(5);
    cap->setMaxBRFromBitrate(20000000, 0);  // no divisor: nothing changes
    EXPECT_EQ(5, cap->getCustomMaxBR());
    cap->setLevel(8);
    // Level 8 snaps to no level, so there is no MaxBR to measure against and the earlier 5 stays.
    cap->setMaxBRFromBitrate(20000000, 1000);
    EXPECT_EQ(5, cap->getCustomMaxBR());
}

TEST(CapabilityVideoH264, Details) {
    CapRef<H264> cap(new H264());
    cap->setPacketizationMode(1);
    EXPECT_EQ(
        " MaxMBPS=1485 MaxFS=99 MaxDPB=152064 MaxFormat=QCIF PacketizationMode=1"
        " maxStaticMBPS=-1 additionalModesSupported=-1 mstMode=SST",
        cap->getDetails());
    cap->setMstMode(3);
    cap->setCustomMaxFS(3600);
    // 3600 macroblocks are exactly one HD-720 picture. The trailing space in the searched text
    // ends the format name, so a longer name with the same beginning would not match.
    EXPECT_NE(-1, cap->getDetails().indexOf("MaxFormat=HD-720 "));
    EXPECT_NE(-1, cap->getDetails().indexOf("mstMode=NI-TC"));
    EXPECT_STREQ("I-C", H264::mstModeName(4));
    EXPECT_STREQ("?", H264::mstModeName(5));
    EXPECT_STREQ("?", H264::mstModeName(-1));
}

TEST(CapabilityVideoH264, CompareTable) {
    struct Case {
        const char* what;
        void (*change)(H264&);
        // Names each field that the change affects, directly or through a derived limit. A higher
        // level also shifts the five table limits, and a bigger MaxBR also scales MaxCPB, so
        // leaving out one of those bits would not bring the result back to 0.
        uint64_t skip;
        int result;  // of the changed side against a default capability
    };
    const Case cases[] = {
        {"equal", [](H264&) {}, 0, 0},
        {"bit rate given", [](H264& c) { c.setMaxBitRate(100); }, H264::MASK_MAXBITRATE, -1},
        // More profiles or modes count toward 1 (fewer frames, smaller pictures
        // and lower rates do too).
        {"extra profile", [](H264& c) { c.setProfile(64 | 8, false); }, H264::MASK_PROFILE, 1},
        {"other profile", [](H264& c) { c.setProfile(8, false); }, H264::MASK_PROFILE, -2},
        {"higher level", [](H264& c) { c.setLevel(11); },
         H264::MASK_LEVEL | H264::MASK_MAX_MBPS | H264::MASK_MAX_FS | H264::MASK_MAX_DPB |
             H264::MASK_MAX_CPB | H264::MASK_MAX_BR,
         -1},
        {"constraint flags", [](H264& c) { c.setProfileIOP(0x80); }, H264::MASK_PROFILE_IOP, -1},
        {"more MBPS", [](H264& c) { c.setCustomMaxMBPS(3000); }, H264::MASK_MAX_MBPS, -1},
        {"fewer MBPS", [](H264& c) { c.setCustomMaxMBPS(100); }, H264::MASK_MAX_MBPS, 1},
        {"bigger FS", [](H264& c) { c.setCustomMaxFS(396); }, H264::MASK_MAX_FS, -1},
        {"bigger DPB", [](H264& c) { c.setCustomMaxDPB(200000); }, H264::MASK_MAX_DPB, -1},
        {"bigger CPB", [](H264& c) { c.setCustomMaxCPB(200); }, H264::MASK_MAX_CPB, -1},
        {"bigger BR", [](H264& c) { c.setCustomMaxBR(100); },
         H264::MASK_MAX_BR | H264::MASK_MAX_CPB, -1},
        {"static MBPS", [](H264& c) { c.setMaxStaticMBPS(10); }, H264::MASK_MAX_STATIC_MBPS, -1},
        {"modes", [](H264& c) { c.setAdditionalModesSupported(0x40); }, H264::MASK_ADDITIONAL_MODES,
         1},
        {"mode 1", [](H264& c) { c.setPacketizationMode(1); }, H264::MASK_PACKETIZATION_MODE, -1},
        {"roles", [](H264& c) { c.setH239Roles(1); }, H264::MASK_H239_ROLES, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapRef<H264> changed(new H264());
        CapRef<H264> plain(new H264());
        c.change(*changed);
        EXPECT_EQ(c.result, changed->compare64(*plain, 0));
        // Swapping the sides turns 1 into -1 and back, but -2 stays -2, because two capabilities
        // that cannot be ordered are so from either side.
        const int mirrored = c.result == -2 ? -2 : -c.result;
        EXPECT_EQ(mirrored, plain->compare64(*changed, 0));
        EXPECT_EQ(0, changed->compare64(*plain, c.skip));
    }
    // Opposite marks: more frames per second, smaller pictures.
    CapRef<H264> a(new H264());
    CapRef<H264> b(new H264());
    a->setCustomMaxMBPS(3000);
    b->setCustomMaxFS(396);
    // More macroblocks per second on a mark toward -1, while its smaller pictures, 99 against 396,
    // mark toward 1.
    EXPECT_EQ(-2, a->compare64(*b, 0));
    // Unrelated flag sets cannot be ordered.
    a->setAdditionalModesSupported(1);
    b->setAdditionalModesSupported(2);
    // The rate and size marks are masked out, so the flags decide alone. Neither 1 nor 2 contains
    // the other, which gives -2.
    EXPECT_EQ(-2, a->compare64(*b, H264::MASK_MAX_MBPS | H264::MASK_MAX_FS));
}

TEST(CapabilityVideoH264, IntersectTable) {
    CapRef<H264> a(new H264());
    CapRef<H264> b(new H264());
    a->setMaxBitRate(3840);
    b->setMaxBitRate(1280);
    a->setProfile(64 | 8, false);
    b->setProfile(64 | 32, false);
    a->setLevel(31);
    b->setLevel(22);
    a->setProfileIOP(0x80);
    b->setProfileIOP(-1);
    a->setCustomMaxMBPS(216000);
    b->setCustomMaxMBPS(-1);
    a->setCustomMaxFS(5000);
    b->setCustomMaxFS(4000);
    a->setMaxStaticMBPS(-1);
    b->setMaxStaticMBPS(500);
    a->setAdditionalModesSupported(0x41);
    b->setAdditionalModesSupported(-1);
    a->setPacketizationMode(1);
    b->setPacketizationMode(-1);
    // Not given is treated differently from field to field. For the constraint flags and the
    // static rate the side that has a value wins, for the additional modes -1 counts as no flags,
    // and for the packetization mode it counts as 0.
    a->intersect64(*b, 0);
    EXPECT_EQ(1280, a->getMaxBitRateValue());
    // The profiles are combined bit by bit: 64 and 8 against 64 and 32 leave only 64.
    EXPECT_EQ(64, a->getProfile());
    EXPECT_EQ(22, a->getLevel());
    EXPECT_EQ(0x80, a->getProfileIOP());
    // With its override gone, a falls back to the MaxMBPS of its new level 2.2.
    EXPECT_EQ(-1, a->getCustomMaxMBPS());  // the raw smaller: -1 wins
    EXPECT_EQ(4000, a->getCustomMaxFS());
    EXPECT_EQ(500, a->getMaxStaticMBPS());
    EXPECT_EQ(0, a->getAdditionalModesSupported());
    EXPECT_EQ(0, a->getPacketizationModeValue());

    // Fields that neither side gives stay "not given"; skipped fields stay.
    CapRef<H264> c(new H264());
    CapRef<H264> d(new H264());
    c->setLevel(40);
    c->intersect64(*d, H264::MASK_LEVEL);
    EXPECT_EQ(40, c->getLevel());
    EXPECT_EQ(-1, c->getProfileIOP());
    EXPECT_EQ(-1, c->getAdditionalModesSupported());
    EXPECT_EQ(-1, c->getPacketizationModeValue());
    c->setMaxBitRate(100);
    c->intersect64(*d, 0);
    EXPECT_EQ(-1, c->getMaxBitRateValue());
    // The first call kept 40 because MASK_LEVEL skipped the level; this second call has no mask
    // and lowers it to the 10 of d.
    EXPECT_EQ(10, c->getLevel());
}

TEST(CapabilityVideoH264, CloneCopiesEverything) {
    CapRef<H264> cap(new H264());
    cap->setFromProfileLevelId(UniStr("640032"));
    // Fitting must follow the profile-level-id, because it replaces the level. The text gives
    // level 5, and the three limits then lead to 3.2, 3.2 and 4, so 3.2 is set and the excess is
    // stored as custom values for the clone to carry.
    cap->setCustomLimits(8160, 244800, 30000);
    cap->setMaxStaticMBPS(3);
    cap->setAdditionalModesSupported(0x40);
    cap->setPacketizationMode(1);
    cap->setMstMode(2);
    cap->setSvcMode(1);
    cap->setH239Roles(1);
    CapRef<Capability> copy(cap->clone());
    auto* h264 = dynamic_cast<H264*>(copy.get());
    ASSERT_NE(nullptr, h264);
    EXPECT_EQ(cap->toJSON().toString(), h264->toJSON().toString());
    EXPECT_EQ(1, h264->getSvcMode());
    // Mask 0 skips no field, so a limit or flag lost in cloning that differs in the comparison
    // would show up here as a result other than 0.
    EXPECT_EQ(0, cap->compare64(*h264, 0));
    EXPECT_EQ(cap->toString(true), h264->toString(true));
}

}  // namespace
