// VP8 and RtVideo capabilities.
#include "capability/CapabilityVideoVP8.h"

#include <gtest/gtest.h>

#include "CapVideoTestSupport.h"
#include "capability/CapabilityVideoRtVideo.h"

namespace {

using CV = CapabilityVideo;
using VP8 = CapabilityVideoVP8;
using RtVideo = CapabilityVideoRtVideo;

TEST(CapabilityVideoVP8, DefaultsFormatsAndDetails) {
    CapRef<VP8> cap(new VP8());
    EXPECT_EQ(90000, cap->getClockRate());
    EXPECT_EQ(Capability::CLASS_VIDEO, cap->getClass());
    EXPECT_EQ(60, cap->getMaxFr());
    EXPECT_EQ(3600, cap->getMaxFs());
    EXPECT_EQ(160, cap->getMinBitRate());
    EXPECT_EQ(-1, cap->getPayloadType());
    EXPECT_EQ("", cap->getAnnexes());
    EXPECT_EQ("VP8", cap->getEncodingName());
    // Up to HD-720 (80 x 45 = 3600), not WXGA-768 (80 x 48 = 3840).
    EXPECT_EQ(0x1FFF, cap->getVideoFormats());
    EXPECT_FALSE(cap->isVideoFormatSupported(CV::VF_WXGA_768));
    EXPECT_EQ("max-fr=60 max-fs=3600", cap->getDetails());
    EXPECT_DOUBLE_EQ(60.0, cap->getMaxFrameRate(CV::VF_CIF));
    EXPECT_DOUBLE_EQ(60.0, cap->getMaxFrameRate(CV::VF_4K_UHD));  // any format
    // 1080 lines take 68 macroblock rows: HD-1080 needs 8160, so a max-fs of
    // 1920 x 1080 / 256 = 8100 stops at CIF16.
    cap->setMaxFs(8100);
    EXPECT_EQ(CV::VF_CIF16, cap->getMaxVideoFormat());
    cap->setMaxFs(8160);
    EXPECT_EQ(CV::VF_HD_1080, cap->getMaxVideoFormat());
    cap->setMaxFs(98);
    EXPECT_EQ(CV::VF_SQCIF, cap->getVideoFormats());
    EXPECT_TRUE(cap->isUsable(0));
}

TEST(CapabilityVideoVP8, BitRateOverheadAndUsability) {
    CapRef<VP8> cap(new VP8());
    EXPECT_EQ(-1, cap->getMaxBitRate());
    EXPECT_EQ(-1, cap->getPacketizationOverhead(Capability::OVERHEAD_RTP_UDP_IP));
    cap->setMaxBitRate(-7);
    EXPECT_EQ(-1, cap->getMaxBitRate());
    cap->setMaxBitRate(10000);
    EXPECT_EQ(10000, cap->getMaxBitRate());
    EXPECT_EQ(52000, cap->getPacketizationOverhead(Capability::OVERHEAD_RTP_UDP_IP));
    EXPECT_EQ(-1, cap->getPacketizationOverhead(2));

    cap->setMaxFr(0);
    EXPECT_FALSE(cap->isUsable(0));
    EXPECT_TRUE(cap->isUsable64(VP8::MASK_MAX_FR));
    cap->setMaxFs(0);
    EXPECT_FALSE(cap->isUsable64(VP8::MASK_MAX_FR));
    EXPECT_TRUE(cap->isUsable64(VP8::MASK_MAX_FR | VP8::MASK_MAX_FS));
}

TEST(CapabilityVideoVP8, CompareAndIntersect) {
    CapRef<VP8> a(new VP8());
    CapRef<VP8> b(new VP8());
    EXPECT_EQ(0, a->compare(*b, 0));
    b->setMaxFr(30);
    EXPECT_EQ(-1, a->compare(*b, 0));
    EXPECT_EQ(0, a->compare64(*b, VP8::MASK_MAX_FR));
    a->setMaxFs(396);
    EXPECT_EQ(-2, a->compare(*b, 0));
    EXPECT_EQ(1, a->compare64(*b, VP8::MASK_MAX_FR));
    b->setMaxBitRate(3840);
    EXPECT_EQ(1, a->compare64(*b, VP8::MASK_MAX_FR | VP8::MASK_MAX_FS));  // -1 side toward 1

    a->setMaxBitRate(5000);
    a->intersect(*b, 0);
    EXPECT_EQ(30, a->getMaxFr());
    EXPECT_EQ(396, a->getMaxFs());
    EXPECT_EQ(3840, a->getMaxBitRate());
    CapRef<VP8> c(new VP8());
    a->intersect64(*c, VP8::MASK_MAX_FS);
    EXPECT_EQ(-1, a->getMaxBitRate());
    EXPECT_EQ(396, a->getMaxFs());
}

TEST(CapabilityVideoRtVideo, FixedFormats) {
    CapRef<RtVideo> cap(new RtVideo());
    EXPECT_EQ(0x1032, cap->getVideoFormats());
    EXPECT_EQ(90000, cap->getClockRate());
    EXPECT_EQ("x-rtvc1", cap->getEncodingName());
    EXPECT_EQ(160, cap->getMinBitRate());
    EXPECT_TRUE(cap->isUsable(0));
    cap->setClockRate(0);
    EXPECT_FALSE(cap->isUsable(0));

    const struct {
        int format;
        double rate;
        int height;
        int bitRate;
    } cases[] = {
        {CV::VF_QCIF, 15.0, 144, 300000},
        {CV::VF_CIF, 30.0, 288, 600000},
        {CV::VF_VGA, 30.0, 480, 1000000},
        {CV::VF_HD_720, 30.0, 720, 1500000},
        {CV::VF_SVGA, 0.0, 0, 0},
        {CV::VF_SQCIF, 0.0, 0, 0},
        {0, 0.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_DOUBLE_EQ(c.rate, cap->getMaxFrameRate(c.format));
        EXPECT_EQ(c.height, cap->formatHeight(c.format));
        EXPECT_EQ(c.bitRate, cap->formatBitRate(c.format));
    }
    CapRef<Capability> copy(cap->clone());
    EXPECT_NE(nullptr, dynamic_cast<RtVideo*>(copy.get()));
    EXPECT_EQ(0, cap->compare(*copy, 0));
}

}  // namespace
