// The negotiator's settings and the local capability descriptors it builds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NegoTestSupport.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoVP8.h"
#include "capability/Negotiator.h"

namespace {

constexpr const char* kCategory = "libquenbittlc.Negotiator";

constexpr int kAudio = 0xFBF;
constexpr int kVideo = 0x1F000;
constexpr int kUserInput = 0x3F00000;
constexpr int kH224 = Capability::TYPE_H224;
constexpr int kControl = Capability::TYPE_CTRL_H239;
constexpr int kAll = kAudio | kVideo | kUserInput | kH224 | kControl;

Held<Negotiator> makeNegotiator(int totalInput, int rxMask, int negFlags = 0, int formatsRx = 0,
                                int kind = Negotiator::kEndpointKindSip) {
    return Held<Negotiator>(
        new Negotiator(1, kind, totalInput, 3840, rxMask, kAll, negFlags, formatsRx, 0x1FFFFF));
}

// The capabilities of the local descriptors, in order, over all sets.
std::vector<Capability*> allCaps(const CapDescriptors& list) {
    std::vector<Capability*> caps;
    for (int d = 0; d < list.getCount(); ++d) {
        const CapDesc* desc = list.peekAt(d);
        for (int s = 0; s < desc->getCount(); ++s) {
            for (int c = 0; c < desc->peekAt(s)->getCount(); ++c) {
                caps.push_back(desc->peekAt(s)->peekAt(c));
            }
        }
    }
    return caps;
}

std::vector<Capability*> capsOfType(const CapDescriptors& list, int type) {
    std::vector<Capability*> found;
    for (Capability* cap : allCaps(list)) {
        if (cap->getType() == type) found.push_back(cap);
    }
    return found;
}

template <typename T>
Held<T> localCap(Negotiator& negotiator, int type, int formats, int maxBitRate = -1) {
    Capability* cap = negotiator.createLocalCapability(type, formats, maxBitRate);
    EXPECT_NE(cap, nullptr);
    T* typed = dynamic_cast<T*>(cap);
    EXPECT_NE(typed, nullptr);
    return Held<T>(typed);
}

}  // namespace

TEST(NegotiatorSettings, ConstructionTotalsAndMasks) {
    NegoLogCapture log(kCategory, UniLogger::LEVEL_INFO);
    {
        Held<Negotiator> n(new Negotiator(1, 2, 1000, 2000, 0x24, 0x4004, 0x4, 0x12, 0x10));
        EXPECT_TRUE(log.has("Negotiator CREATED (TotalInputBW=1000Hbps, TotalOutputBW=2000Hbps)."));
        EXPECT_TRUE(log.has("  capClassesRx=$00000024 videoFormatsRx=$00000012"));
        EXPECT_TRUE(log.has("  capClassesTx=$00004004 videoFormatsTx=$00000010"));
        EXPECT_TRUE(log.has("  negFlags=$00000004"));
        EXPECT_EQ(n->getProtocol(), 1);
        EXPECT_EQ(n->getEndpointKind(), 2);
        EXPECT_EQ(n->getH264MaxMBPS(), -1);
        EXPECT_EQ(n->getH264MaxFS(), -1);
        EXPECT_DOUBLE_EQ(n->getFrameRateH264(), 30.0);
        EXPECT_EQ(n->getCapClassesRxH239(), 0);

        EXPECT_TRUE(n->canReceiveAudio());
        EXPECT_FALSE(n->canReceiveVideo());
        EXPECT_TRUE(n->canTransmitVideo());
        EXPECT_TRUE(n->canTransmitAudio());
        EXPECT_FALSE(n->canTransmitData());
        EXPECT_FALSE(n->canTransmitH239Video());
        n->setH239TxParams(Capability::TYPE_H264, CapabilityVideo::VF_CIF4);
        EXPECT_TRUE(log.has(
            "Setting H.239 TX params: capClassesTxH239=$00004000 minVideoFormatTxH239=$00000040"));
        EXPECT_TRUE(n->canTransmitH239Video());
        n->setH239RxParams(Capability::TYPE_H263, 0x10);
        EXPECT_TRUE(log.has(
            "Setting H.239 RX params: capClassesRxH239=$00002000 videoFormatsRxH239=$00000010"));
        EXPECT_TRUE(n->canReceiveH239Video());

        n->limitTotalOutputBW(5000);  // above the initial total: the initial one
        EXPECT_EQ(n->getTotalOutputBW(), 2000);
        EXPECT_TRUE(log.has("Setting totalOutputBW=2000Hbps"));
        n->limitTotalOutputBW(700);
        EXPECT_EQ(n->getAvailableOutputBW(), 700);
        n->setTotalInputBW(99);
        EXPECT_EQ(n->getAvailableInputBW(), 99);
        EXPECT_TRUE(log.has("Setting totalInputBW=99Hbps"));
        EXPECT_EQ(n->getInitialTotalInputBW(), 1000);
    }
    EXPECT_TRUE(log.has("Negotiator DESTROYED."));
}

TEST(NegotiatorSettings, MinimumInputBandwidth) {
    const std::pair<int, int> table[] = {
        {Capability::TYPE_G7231, 63},  {Capability::TYPE_G711A, 640},
        {Capability::TYPE_G711U, 640}, {Capability::TYPE_G722, 640},
        {Capability::TYPE_G728, 160},  {Capability::TYPE_G729, 80},
        {Capability::TYPE_H261, 80},   {Capability::TYPE_H263, 80},
        {Capability::TYPE_H264, 80},   {Capability::TYPE_VP8, 80},
        {Capability::TYPE_OPUS, 60},   {Capability::TYPE_AMR, 122},
        {Capability::TYPE_G7221, 240}, {Capability::TYPE_G7221C, 240},
        {Capability::TYPE_GSM, 0},     {Capability::TYPE_H224, 0},
        {Capability::TYPE_UI_DTMF, 0},
    };
    for (const auto& [type, minimum] : table) {
        EXPECT_EQ(Negotiator::minimumInputBandwidth(type), minimum) << type;
    }
}

TEST(NegotiatorLocalCaps, AudioMinimumsAgainstTheInputBudget) {
    struct Case {
        int budget;
        int mask;
        int negFlags;
        std::vector<int> expectedTypes;  // in order
        int warnings;
    };
    const Case cases[] = {
        {59, Capability::TYPE_OPUS, 0, {}, 1},
        {60, Capability::TYPE_OPUS, 0, {Capability::TYPE_OPUS}, 0},
        {300, Capability::TYPE_G7221C, 0, {Capability::TYPE_G7221C}, 2},
        {480, Capability::TYPE_G7221C, 0, {0x800, 0x800, 0x800}, 0},
        {200, Capability::TYPE_G7221, 0, {}, 2},
        {62, Capability::TYPE_G7231 | Capability::TYPE_G729, 0, {}, 5},
        {63, Capability::TYPE_G7231 | Capability::TYPE_G728, 0, {Capability::TYPE_G7231}, 1},
        {80, Capability::TYPE_G729, 0x40, {Capability::TYPE_G729}, 0},
        {640,
         Capability::TYPE_G711U | Capability::TYPE_G711A | Capability::TYPE_G722,
         0,
         {Capability::TYPE_G722, Capability::TYPE_G711U, Capability::TYPE_G711A},
         0},
    };
    for (const Case& c : cases) {
        NegoLogCapture log(kCategory);
        Held<Negotiator> n = makeNegotiator(c.budget, c.mask, c.negFlags);
        Held<CapDescriptors> local(n->createLocalCapDescriptors());
        std::vector<int> types;
        for (Capability* cap : allCaps(*local)) types.push_back(cap->getType());
        EXPECT_EQ(types, c.expectedTypes) << c.budget << " " << c.mask;
        EXPECT_EQ(log.count("  Not enough input bandwidth for "), c.warnings) << c.budget;
    }
}

TEST(NegotiatorLocalCaps, G7221RatesAndWarnings) {
    NegoLogCapture log(kCategory);
    Held<Negotiator> n = makeNegotiator(300, Capability::TYPE_G7221C | Capability::TYPE_G7221);
    Held<CapDescriptors> local(n->createLocalCapDescriptors());
    EXPECT_TRUE(log.has(
        "  Not enough input bandwidth for G7221C (total input BW=300Hbps, minimum BW=480Hbps)"));
    EXPECT_TRUE(log.has(
        "  Not enough input bandwidth for G7221C (total input BW=300Hbps, minimum BW=320Hbps)"));
    EXPECT_EQ(log.levelOf("  Not enough input bandwidth for G7221C"), UniLogger::LEVEL_WARN);
    std::vector<Capability*> annexC = capsOfType(*local, Capability::TYPE_G7221C);
    ASSERT_EQ(annexC.size(), 1u);
    EXPECT_EQ(static_cast<CapabilityAudioG7221C*>(annexC[0])->getSupportedExtendedModes(), 0x40);
    std::vector<Capability*> g7221 = capsOfType(*local, Capability::TYPE_G7221);
    ASSERT_EQ(g7221.size(), 2u);
    EXPECT_EQ(static_cast<CapabilityAudioG7221*>(g7221[0])->getMaxBitRateBps(), 32000);
    EXPECT_EQ(static_cast<CapabilityAudioG7221*>(g7221[1])->getMaxBitRateBps(), 24000);
}

TEST(NegotiatorLocalCaps, G729Variants) {
    Held<Negotiator> four = makeNegotiator(3840, Capability::TYPE_G729);
    Held<CapDescriptors> local(four->createLocalCapDescriptors());
    std::vector<std::string> annexes;
    for (Capability* cap : allCaps(*local)) annexes.push_back(cap->getAnnexes().c_str());
    EXPECT_EQ(annexes, (std::vector<std::string>{"B", "AB", "", "A"}));

    Held<Negotiator> one =
        makeNegotiator(3840, Capability::TYPE_G729, Negotiator::kNegFlagSingleG729);
    Held<CapDescriptors> single(one->createLocalCapDescriptors());
    std::vector<Capability*> caps = allCaps(*single);
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_STREQ(caps[0]->getAnnexes().c_str(), "A");
}

TEST(NegotiatorLocalCaps, AudioAdjustments) {
    Held<Negotiator> plain = makeNegotiator(3840, kAudio);
    Held<Negotiator> keep = makeNegotiator(3840, kAudio, Negotiator::kNegFlagKeepCodecDefaults);

    auto opus = localCap<CapabilityAudioOpus>(*plain, Capability::TYPE_OPUS, 0);
    EXPECT_EQ(opus->getRawMaxPtime(), 20);
    EXPECT_EQ(opus->getRawUseInbandFec(), 1);
    EXPECT_EQ(localCap<CapabilityAudioG728>(*plain, Capability::TYPE_G728, 0)->getValue(), 8);
    EXPECT_EQ(localCap<CapabilityAudioG729>(*plain, Capability::TYPE_G729, 0)->getValue(), 2);

    // Both leave silence suppression and comfort noise off: the flag keeps the
    // constructors' values, which are off too.
    for (Negotiator* n : {plain.get(), keep.get()}) {
        auto g7231 = localCap<CapabilityAudioG7231>(*n, Capability::TYPE_G7231, 0);
        EXPECT_EQ(g7231->getMaxAlSduAudioFrames(), 1);
        EXPECT_FALSE(g7231->getSilenceSuppression());
        auto amr = localCap<CapabilityAudioAMR>(*n, Capability::TYPE_AMR, 0);
        EXPECT_EQ(amr->getMaxAlSduAudioFrames(), 1);
        EXPECT_FALSE(amr->getGsmAmrComfortNoise());
    }
    EXPECT_EQ(plain->createLocalCapability(Capability::TYPE_GSM, 0, -1), nullptr);
    EXPECT_EQ(plain->createLocalCapability(64, 0, -1), nullptr);
}

TEST(NegotiatorLocalCaps, H264MaxFSFromFormats) {
    // A frame rate far above any level's makes the offered MaxMBPS MaxFS x rate,
    // which shows the MaxFS that the formats gave, whatever level fits.
    struct Case {
        int formats;
        int maxFS;
    };
    const Case cases[] = {
        {0x80000, 32400}, {0x40000, 14400}, {0x20000, 8280},       {0x10000, 6336},
        {0x4000, 4000},   {0x2000, 3840},   {0x1000 | 0x10, 3600}, {0x800, 3072},
        {0x400, 2040},    {0x40, 1584},     {0x10, 396},           {0x1, 48},
        {0x1 | 0x2, 99},  {0x20, 99},       {0x8000, 99},          {0, 99},
    };
    Held<Negotiator> n = makeNegotiator(3840, kVideo);
    n->setFrameRateH264(1000.0);
    for (const Case& c : cases) {
        auto h264 = localCap<CapabilityVideoH264>(*n, Capability::TYPE_H264, c.formats);
        EXPECT_EQ(h264->getMaxMBPS(), c.maxFS * 1000) << std::hex << c.formats;
        EXPECT_EQ(h264->getProfile(), CapabilityVideoH264::PROFILE_BASELINE);
    }
}

TEST(NegotiatorLocalCaps, H264LimitsAndLevel) {
    Held<Negotiator> n = makeNegotiator(3840, kVideo);
    auto hd = localCap<CapabilityVideoH264>(*n, Capability::TYPE_H264, 0x1010, 2000);
    EXPECT_EQ(hd->getMaxFS(), 3600);
    EXPECT_EQ(hd->getMaxMBPS(), 108000);
    EXPECT_EQ(hd->getLevel(), 31);
    EXPECT_EQ(hd->getMaxBitRate(), 2000);
    EXPECT_EQ(hd->getPacketizationModeValue(), -1);

    n->setH264MaxFS(1620);
    auto capped = localCap<CapabilityVideoH264>(*n, Capability::TYPE_H264, 0x1010);
    EXPECT_EQ(capped->getMaxFS(), 1620);
    EXPECT_EQ(capped->getMaxMBPS(), 108000);  // from the formats' 3600
    EXPECT_EQ(capped->getMaxBitRate(), -1);

    n->setH264MaxFS(0);  // no limit
    n->setH264MaxMBPS(40500);
    auto fixedRate = localCap<CapabilityVideoH264>(*n, Capability::TYPE_H264, 0x10);
    EXPECT_EQ(fixedRate->getMaxFS(), 396);
    EXPECT_EQ(fixedRate->getMaxMBPS(), 40500);
}

TEST(NegotiatorLocalCaps, VP8FrameSizeAndRate) {
    struct Case {
        int formats;
        int maxFs;
    };
    const Case cases[] = {{0x10, 396},    {0x2, 99}, {0x1, 99}, {0x20000 | 0x10, 8100},
                          {0x1000, 3600}, {0, 99}};
    Held<Negotiator> n = makeNegotiator(3840, kVideo);
    n->setFrameRateVP8(60.0);
    for (const Case& c : cases) {
        auto vp8 = localCap<CapabilityVideoVP8>(*n, Capability::TYPE_VP8, c.formats, 1500);
        EXPECT_EQ(vp8->getMaxFs(), c.maxFs) << std::hex << c.formats;
        EXPECT_EQ(vp8->getMaxFr(), 60);
        EXPECT_EQ(vp8->getMaxBitRate(), 1500);
    }
    n->setFrameRateVP8(-5.0);
    EXPECT_EQ(localCap<CapabilityVideoVP8>(*n, Capability::TYPE_VP8, 0x10)->getMaxFr(), 30);
    n->setFrameRateVP8(24.9);
    EXPECT_EQ(localCap<CapabilityVideoVP8>(*n, Capability::TYPE_VP8, 0x10)->getMaxFr(), 24);
}

TEST(NegotiatorLocalCaps, H261PictureIntervals) {
    struct Case {
        double fps;
        int mpi;
    };
    const Case cases[] = {{30.0, 1}, {15.0, 2}, {10.0, 3}, {7.5, 4}, {20.0, 1}, {0.0, 1000000}};
    Held<Negotiator> n = makeNegotiator(3840, kVideo);
    for (const Case& c : cases) {
        n->setFrameRateH261(c.fps);
        auto h261 = localCap<CapabilityVideoH261>(*n, Capability::TYPE_H261, 0x12, 700);
        EXPECT_EQ(h261->getQcifMPI(), c.mpi) << c.fps;
        EXPECT_EQ(h261->getCifMPI(), c.mpi) << c.fps;
        EXPECT_EQ(h261->getMaxBitRate(), 700);
    }
    n->setFrameRateH261(15.0);
    auto cifOnly = localCap<CapabilityVideoH261>(*n, Capability::TYPE_H261, 0x10);
    EXPECT_EQ(cifOnly->getQcifMPI(), 0);
    EXPECT_EQ(cifOnly->getCifMPI(), 2);
    EXPECT_EQ(cifOnly->getMaxBitRate(), -1);
}

TEST(NegotiatorLocalCaps, H263OptionsLevelAndFormats) {
    Held<Negotiator> plain = makeNegotiator(3840, kVideo);
    auto h263 = localCap<CapabilityVideoH263>(*plain, Capability::TYPE_H263, 0x1032 | 0x20000, 900);
    EXPECT_EQ(h263->getH263Level(), 2);
    EXPECT_STREQ(h263->getAnnexes().c_str(), "DFIJLST");
    EXPECT_EQ(h263->getQcifMPI(), 1);
    EXPECT_EQ(h263->getCifMPI(), 1);
    // VGA becomes a custom format; HD-720 and HD-1080 are left out.
    EXPECT_EQ(h263->getNumCustomPictureFormats(), 1);
    EXPECT_EQ(h263->getVideoFormats() & 0x21000, 0);
    EXPECT_NE(h263->getVideoFormats() & 0x20, 0);
    EXPECT_EQ(h263->getMaxBitRate(), 900);

    Held<Negotiator> keep = makeNegotiator(3840, kVideo, Negotiator::kNegFlagKeepCodecDefaults);
    keep->setFrameRateH263(15.0);
    auto baseline = localCap<CapabilityVideoH263>(*keep, Capability::TYPE_H263, 0x12);
    EXPECT_EQ(baseline->getH263Level(), 1);
    EXPECT_STREQ(baseline->getAnnexes().c_str(), "");
    EXPECT_EQ(baseline->getQcifMPI(), 2);
}

TEST(NegotiatorLocalCaps, H224ClockRateBySipEndpoint) {
    Held<Negotiator> sip = makeNegotiator(3840, kH224);
    EXPECT_EQ(localCap<CapabilityDataH224>(*sip, kH224, 0)->getEffectiveClockRate(), 4800);
    Held<Negotiator> emu = makeNegotiator(3840, kH224, 0, 0, Negotiator::kEndpointKindEmu);
    EXPECT_EQ(localCap<CapabilityDataH224>(*emu, kH224, 0)->getEffectiveClockRate(), 8000);
}

TEST(NegotiatorLocalCaps, VideoOfferAndH263Baseline) {
    Held<Negotiator> n = makeNegotiator(2000, kVideo, Negotiator::kNegFlagH263OfferBaseline, 0x12);
    NegoLogCapture log(kCategory);
    Held<CapDescriptors> local(n->createLocalCapDescriptors());
    ASSERT_EQ(local->getCount(), 1);
    ASSERT_EQ(local->peekAt(0)->getCount(), 1);
    const CapSet* video = local->peekAt(0)->peekAt(0);
    std::vector<int> types;
    for (int i = 0; i < video->getCount(); ++i) types.push_back(video->peekAt(i)->getType());
    EXPECT_EQ(types, (std::vector<int>{0x4000, 0x4000, 0x10000, 0x2000, 0x2000, 0x1000}));

    auto* high = static_cast<CapabilityVideoH264*>(video->peekAt(0));
    auto* baselineH264 = static_cast<CapabilityVideoH264*>(video->peekAt(1));
    EXPECT_EQ(high->getProfile(), CapabilityVideoH264::PROFILE_HIGH);
    EXPECT_EQ(baselineH264->getProfile(), CapabilityVideoH264::PROFILE_BASELINE);
    EXPECT_EQ(high->getPacketizationModeValue(), 1);
    EXPECT_EQ(baselineH264->getPacketizationModeValue(), 1);
    for (int i = 0; i < video->getCount(); ++i) EXPECT_EQ(video->peekAt(i)->getMaxBitRate(), 2000);

    auto* plus = static_cast<CapabilityVideoH263*>(video->peekAt(3));
    auto* baseline = static_cast<CapabilityVideoH263*>(video->peekAt(4));
    EXPECT_EQ(plus->getH263Level(), 2);
    EXPECT_EQ(baseline->getH263Level(), 1);
    EXPECT_STREQ(baseline->getAnnexes().c_str(), "");
    EXPECT_EQ(baseline->getVideoFormats(), 0x12);
    EXPECT_TRUE(log.has("  Creating local caps for H263 BASELINE"));

    // Without the flag, or when the first H.263 is baseline already, no second one.
    Held<Negotiator> noFlag = makeNegotiator(2000, kVideo, 0, 0x12);
    Held<CapDescriptors> one(noFlag->createLocalCapDescriptors());
    EXPECT_EQ(capsOfType(*one, Capability::TYPE_H263).size(), 1u);
    Held<Negotiator> kept = makeNegotiator(
        2000, kVideo, Negotiator::kNegFlagH263OfferBaseline | Negotiator::kNegFlagKeepCodecDefaults,
        0x12);
    Held<CapDescriptors> keptList(kept->createLocalCapDescriptors());
    EXPECT_EQ(capsOfType(*keptList, Capability::TYPE_H263).size(), 1u);
}

TEST(NegotiatorLocalCaps, H239VideoAndControl) {
    Held<Negotiator> n = makeNegotiator(3840, kVideo | kControl, 0, 0x12);
    Held<CapDescriptors> without(n->createLocalCapDescriptors());
    EXPECT_FALSE(without->containsType(kControl));  // no presentation video, no control

    n->setH239RxParams(Capability::TYPE_H264, 0x40);
    Held<CapDescriptors> local(n->createLocalCapDescriptors());
    ASSERT_EQ(local->peekAt(0)->getCount(), 3);  // video, H.239 video, control
    const CapSet* h239 = local->peekAt(0)->peekAt(1);
    ASSERT_EQ(h239->getCount(), 1);
    auto* slides = static_cast<CapabilityVideoH264*>(h239->peekAt(0));
    EXPECT_EQ(slides->getH239Roles(), 1);
    EXPECT_EQ(slides->getPacketizationModeValue(), -1);
    EXPECT_EQ(slides->getMaxFS(), 1584);  // from the H.239 formats (CIF4)
    EXPECT_EQ(slides->getMaxBitRate(), 3840);
    const CapSet* control = local->peekAt(0)->peekAt(2);
    ASSERT_EQ(control->getCount(), 1);
    EXPECT_EQ(control->peekAt(0)->getType(), kControl);

    // The control capability follows the receive mask like every other one.
    Held<Negotiator> noControl = makeNegotiator(3840, kVideo, 0, 0x12);
    noControl->setH239RxParams(Capability::TYPE_H264, 0x40);
    Held<CapDescriptors> list(noControl->createLocalCapDescriptors());
    EXPECT_FALSE(list->containsType(kControl));
    EXPECT_EQ(list->peekAt(0)->getCount(), 2);
}

TEST(NegotiatorLocalCaps, TreeLogAndNames) {
    NegoLogCapture log(kCategory);
    Held<Negotiator> n = makeNegotiator(3840, Capability::TYPE_G711U | Capability::TYPE_UI_DTMF);
    Held<CapDescriptors> local(n->createLocalCapDescriptors());
    EXPECT_STREQ(local->getName().c_str(), "Local SIP");
    const char* expectedInOrder[] = {
        "Creating FLAT local cap descriptors.",
        "  Supported RX caps mask 01000004",
        "  Number of supported RX caps 2",
        "  Total input BW=3840Hbps",
        "  Creating local caps for UI_DTMF",
        "  Creating local caps for G711U",
        "  Setting sim caps:",
        "    Adding alt caps for audio",
        "    No alt caps for video",
        "    No alt caps for H.224",
        "    Adding alt caps for userinput",
        "    No alt caps for control",
        "  Setting cap descriptors:",
        "    Adding cap desc",
        "Building CapDescriptors tree.",
        "  0:",
        "    0:",
        "      0: G711U@640H PT=0 8KHz dir[UNKNOWN] crypt=UNKNOWN@640Hbps",
        "    1:",
        "      0: UI_DTMF@-1H PT=dyn dir[UNKNOWN] crypt=UNKNOWN@-1Hbps",
    };
    int at = 0;
    for (const char* line : expectedInOrder) {
        const int found = log.find(line, at);
        ASSERT_GE(found, 0) << line;
        at = found + 1;
    }
    EXPECT_FALSE(log.has("No alt caps for H.239 video"));
    EXPECT_EQ(log.levelOf("  Setting sim caps:"), UniLogger::LEVEL_DEBUG);
    EXPECT_EQ(log.levelOf("Building CapDescriptors tree."), UniLogger::LEVEL_INFO);

    const CapSet* audio = local->peekAt(0)->peekAt(0);
    EXPECT_EQ(audio->getOwner(), local->peekAt(0));
    EXPECT_EQ(audio->peekAt(0)->getRefCount(), 1);  // the set holds the only reference

    Held<Negotiator> emu = makeNegotiator(3840, 0, 0, 0, Negotiator::kEndpointKindEmu);
    Held<CapDescriptors> emuList(emu->createLocalCapDescriptors());
    EXPECT_STREQ(emuList->getName().c_str(), "Local EMU");
    EXPECT_EQ(emuList->getCount(), 0);
    EXPECT_TRUE(log.has("    No cap desc"));
    Held<Negotiator> other = makeNegotiator(3840, 0, 0, 0, 7);
    Held<CapDescriptors> otherList(other->createLocalCapDescriptors());
    EXPECT_STREQ(otherList->getName().c_str(), "Local ?");
}

TEST(NegotiatorLocalCaps, SingleCapabilityForms) {
    NegoLogCapture log(kCategory);
    Held<Negotiator> n = makeNegotiator(1000, kAll);
    Negotiator::CapList first, second;
    EXPECT_EQ(n->createLocalCap(Capability::TYPE_G711U, kVideo, 1000, &first, &second, 0, -1),
              nullptr);
    EXPECT_EQ(n->createLocalCap(Capability::TYPE_G711U, kAudio, 600, &first, &second, 0, -1),
              nullptr);
    EXPECT_TRUE(log.has(
        "  Not enough input bandwidth for G711U (total input BW=600Hbps, minimum BW=640Hbps)"));
    Held<Capability> g711(
        n->createLocalCap(Capability::TYPE_G711U, kAudio, 600, &first, nullptr, 0, 100));
    ASSERT_NE(g711.get(), nullptr);
    Held<Capability> h264(
        n->createLocalCap(Capability::TYPE_H264, kVideo, 1000, &first, &second, 0x10, -1));
    ASSERT_NE(h264.get(), nullptr);
    EXPECT_EQ(h264->getMaxBitRate(), 1000);  // sized by the available input
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0], g711.get());
    EXPECT_EQ(first[1], h264.get());
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0], h264.get());

    EXPECT_EQ(n->createLocalSimulCap(Capability::TYPE_G729, kAudio, 1000, 80, &first, nullptr, 0,
                                     "main", -1),
              nullptr);  // the minimum equals the allotted share
    EXPECT_TRUE(log.has("  Not enough input bandwidth for G729 (total input BW=1000Hbps)"));
    Held<Capability> g729(n->createLocalSimulCap(Capability::TYPE_G729, kAudio, 1000, 81, &first,
                                                 nullptr, 0, "main", -1));
    ASSERT_NE(g729.get(), nullptr);
    EXPECT_TRUE(log.has("  Creating local simul cap for main (G729 BW=81Hbps)"));
    Held<Capability> vp8(n->createLocalSimulCap(Capability::TYPE_VP8, kVideo, 1000, 500, nullptr,
                                                nullptr, 0x10, nullptr, -1));
    ASSERT_NE(vp8.get(), nullptr);
    EXPECT_TRUE(log.has("  Creating local simul cap for VP8 (VP8 BW=500Hbps)"));
    EXPECT_EQ(first.size(), 3);
}

// ---------------------------------------------------------------------------
// The printed local descriptors for a table of budgets and masks, against the
// golden texts in tests/data/local_descriptors (UNI_UPDATE_GOLDEN=1 rewrites
// them).

namespace {

struct GoldenCase {
    const char* name;
    int kind;
    int totalInput;
    int rxMask;
    int negFlags;
    int formatsRx;
    int h239Classes;
    int h239Formats;
    double h264FrameRate;
};

const GoldenCase kGoldenCases[] = {
    {"sip_full_3840", Negotiator::kEndpointKindSip, 3840, kAll, 0x4, 0x1072, 0x16000, 0x1072, 30.0},
    {"sip_full_600_fps60", Negotiator::kEndpointKindSip, 600, kAll, 0x4, 0x20010, 0x4000, 0x40,
     60.0},
    {"sip_audio_300", Negotiator::kEndpointKindSip, 300, kAudio, 0x4, 0, 0, 0, 30.0},
    {"emu_audio_ui_80_single_g729", Negotiator::kEndpointKindEmu, 80, kAudio | kUserInput, 0x44, 0,
     0, 0, 30.0},
    {"sip_video_1000_keep_defaults", Negotiator::kEndpointKindSip, 1000, kVideo, 0x5, 0x12, 0, 0,
     30.0},
    {"other_nothing_allowed", Negotiator::kEndpointKindOther, 3840, 0, 0, 0x12, 0, 0, 30.0},
    {"sip_negative_budget", Negotiator::kEndpointKindSip, -1, kAll, 0x4, 0x12, 0x4000, 0x40, 30.0},
};

// The verbose form with the sets' addresses replaced, so that it is stable.
std::string printedForm(const CapDescriptors& list) {
    std::string text = list.toString(false).c_str();
    text += "\n";
    text += list.toString(true).c_str();
    const std::string open = "CapSet[";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t close = text.find(']', at);
        if (close == std::string::npos) break;
        text.replace(at + open.size(), close - at - open.size(), "*");
    }
    return text;
}

std::string goldenPath(const char* name) {
    return std::string(UNI_TEST_DATA_DIR) + "/local_descriptors/" + name + ".txt";
}

}  // namespace

class NegotiatorLocalGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(NegotiatorLocalGolden, PrintedDescriptorsMatchGolden) {
    const GoldenCase& c = GetParam();
    Held<Negotiator> n(new Negotiator(1, c.kind, c.totalInput, 3840, c.rxMask, kAll, c.negFlags,
                                      c.formatsRx, 0x1FFFFF));
    n->setFrameRateH264(c.h264FrameRate);
    n->setFrameRateVP8(c.h264FrameRate);
    if (c.h239Classes) n->setH239RxParams(c.h239Classes, c.h239Formats);
    Held<CapDescriptors> local(n->createLocalCapDescriptors());
    const std::string actual = printedForm(*local);

    const std::string path = goldenPath(c.name);
    const char* update = std::getenv("UNI_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream out(path, std::ios::binary);
        out << actual;
        ASSERT_TRUE(out.good()) << path;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing golden file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << path;
}

INSTANTIATE_TEST_SUITE_P(Table, NegotiatorLocalGolden, ::testing::ValuesIn(kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.name);
                         });
