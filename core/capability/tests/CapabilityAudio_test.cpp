// Audio capabilities: defaults, bit rates, overheads, annexes, modes, Opus
// parameters, and the compare, usability and intersect rules per codec.
#include <gtest/gtest.h>

#include <memory>

#include "capability/CapabilityAudioCodecs.h"

namespace {

// Owns one reference; the typed pointer stays usable.
template <typename T>
struct Ref {
    Ref() : cap(new T()) {}
    ~Ref() { cap->release(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return cap; }
    T& operator*() const { return *cap; }
    T* cap;
};

TEST(CapabilityAudio, DefaultsPerCodec) {
    const struct {
        Capability* cap;
        int clock, maxRate, minRate, defaultPt, framesPerSecond, overhead;
    } rows[] = {
        {new CapabilityAudioG711A(), 8000, 640, 640, 8, 1000, 16000},
        {new CapabilityAudioG711U(), 8000, 640, 640, 0, 1000, 16000},
        {new CapabilityAudioG722(), 8000, 640, 640, 9, 1000, 16000},
        {new CapabilityAudioG728(), 8000, 160, 160, 15, 400, 16000},
        {new CapabilityAudioG729(), 8000, 80, 80, 18, 100, 16000},
        {new CapabilityAudioG7231(), 8000, 63, 53, 4, 33, 10880},
        {new CapabilityAudioG7221(), 16000, -1, -1, -1, 50, 16000},
        {new CapabilityAudioG7221C(), 32000, 480, 240, -1, 50, 16000},
        {new CapabilityAudioAMR(), 8000, 122, 48, -1, 50, 16000},
        {new CapabilityAudioOpus(), 48000, 1280, 60, -1, 50, 16000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cap->toString(false).c_str());
        EXPECT_EQ(Capability::CLASS_AUDIO, row.cap->getClass());
        EXPECT_EQ(row.clock, row.cap->getClockRate());
        EXPECT_EQ(row.maxRate, row.cap->getMaxBitRate());
        EXPECT_EQ(row.minRate, row.cap->getMinBitRate());
        EXPECT_EQ(row.defaultPt, row.cap->getDefaultPayloadType());
        EXPECT_EQ(row.framesPerSecond,
                  static_cast<CapabilityAudio*>(row.cap)->getFramesPerSecond());
        EXPECT_EQ(row.overhead, row.cap->getPacketizationOverhead(1));
        EXPECT_EQ(-1, row.cap->getPacketizationOverhead(2));
        row.cap->release();
    }
    CapabilityAudio gsm(Capability::TYPE_GSM);
    EXPECT_EQ(50, gsm.getFramesPerSecond());
}

TEST(CapabilityAudio, OverheadFollowsTheFrameCount) {
    Ref<CapabilityAudioG711U> g711;
    g711->setFramesPerPacket(30);
    EXPECT_EQ(30, g711->getValue());
    EXPECT_EQ(10666, g711->getPacketizationOverhead(1));  // (8000000/240)*320/1000
    Ref<CapabilityAudioG729> g729;
    g729->setValue(3);
    EXPECT_EQ(10666, g729->getPacketizationOverhead(1));
    Ref<CapabilityAudioOpus> opus;
    opus->setPtime(40);
    EXPECT_EQ(8000, opus->getPacketizationOverhead(1));
    opus->setPtime(0);  // below 1 counts as 20 ms
    EXPECT_EQ(16000, opus->getPacketizationOverhead(1));

    // A frame count of 0 or less has no overhead rather than a division by zero.
    g711->setValue(0);
    EXPECT_EQ(-1, g711->getPacketizationOverhead(1));
    g729->setValue(-2);
    EXPECT_EQ(-1, g729->getPacketizationOverhead(1));
    Ref<CapabilityAudioG7221> g7221;
    g7221->setMaxFramesPerPacket(0);
    EXPECT_EQ(-1, g7221->getPacketizationOverhead(1));
    Ref<CapabilityAudioAMR> amr;
    amr->setMaxAlSduAudioFrames(0);
    EXPECT_EQ(-1, amr->getPacketizationOverhead(1));
}

TEST(CapabilityAudio, AnnexesOfG729AndG7231) {
    Ref<CapabilityAudioG729> g729;
    EXPECT_EQ(UniStr(""), g729->getAnnexes());
    EXPECT_FALSE(g729->setAnnexes(UniStr("ab"), true));
    EXPECT_EQ(UniStr("AB"), g729->getAnnexes());
    g729->setAnnexes(UniStr("A"), false);
    EXPECT_EQ(UniStr("B"), g729->getAnnexes());
    g729->setAnnexes(UniStr("xyzA"), true);
    EXPECT_EQ(UniStr("AB"), g729->getAnnexes());

    Ref<CapabilityAudioG7231> g7231;
    EXPECT_FALSE(g7231->setAnnexes(UniStr("A"), true));  // base no-op
    EXPECT_EQ(UniStr(""), g7231->getAnnexes());
    g7231->setSilenceSuppression(true);
    EXPECT_EQ(UniStr("A"), g7231->getAnnexes());
    EXPECT_EQ(UniStr("G723/A@63H"), g7231->toString(false));
}

TEST(CapabilityAudio, G7221CModes) {
    EXPECT_EQ(480, CapabilityAudioG7221C::modeBitRate(0x10));
    EXPECT_EQ(320, CapabilityAudioG7221C::modeBitRate(0x20));
    EXPECT_EQ(240, CapabilityAudioG7221C::modeBitRate(0x40));
    EXPECT_EQ(-1, CapabilityAudioG7221C::modeBitRate(0x30));
    Ref<CapabilityAudioG7221C> c;
    c->setSupportedExtendedModes(0x60);
    EXPECT_EQ(0x20, c->getHighestMode());
    EXPECT_EQ(0x40, c->getLowestMode());
    EXPECT_TRUE(c->supportsMode(0x50));
    EXPECT_FALSE(c->supportsMode(0x10));
    c->setSupportedExtendedModes(0x40);
    EXPECT_EQ(240, c->getMaxBitRate());
    EXPECT_EQ(240, c->getMinBitRate());
    c->setSupportedExtendedModes(0x08);
    EXPECT_EQ(0, c->getHighestMode());
    EXPECT_EQ(-1, c->getMaxBitRate());
    EXPECT_FALSE(c->isUsable(0));
    EXPECT_TRUE(c->isUsable(CapabilityAudioG7221C::MASK_SUPPORTED_EXTENDED_MODES));

    // Compare as sets: a proper subset is -1, overlapping sets -2.
    Ref<CapabilityAudioG7221C> a;
    Ref<CapabilityAudioG7221C> b;
    a->setSupportedExtendedModes(0x30);
    b->setSupportedExtendedModes(0x70);
    EXPECT_EQ(-1, a->compare(*b, 0));
    EXPECT_EQ(1, b->compare(*a, 0));
    b->setSupportedExtendedModes(0x50);
    EXPECT_EQ(-2, a->compare(*b, 0));
    EXPECT_EQ(0, a->compare(*b, CapabilityAudioG7221C::MASK_SUPPORTED_EXTENDED_MODES));
    a->intersect(*b, 0);
    EXPECT_EQ(0x10, a->getSupportedExtendedModes());
}

TEST(CapabilityAudio, G7221BitRate) {
    Ref<CapabilityAudioG7221> g;
    EXPECT_EQ(-1, g->getMaxBitRateBps());
    EXPECT_FALSE(g->isUsable(0));  // nobody set the rate yet
    EXPECT_TRUE(g->isUsable(CapabilityAudioG7221::MASK_MAX_BIT_RATE));
    g->setMaxBitRateBps(24000);
    EXPECT_TRUE(g->isUsable(0));
    EXPECT_EQ(240, g->getMaxBitRate());
    EXPECT_EQ(240, g->getMinBitRate());
    Ref<CapabilityAudioG7221> h;
    h->setMaxBitRateBps(32000);
    EXPECT_EQ(-1, g->compare(*h, 0));
    h->intersect(*g, 0);
    EXPECT_EQ(24000, h->getMaxBitRateBps());
}

// Ordered parameters: compare, intersect and isUsable of each frames-like
// parameter and of the boolean options.
TEST(CapabilityAudio, OrderedParameterRules) {
    Ref<CapabilityAudioG711A> a;
    Ref<CapabilityAudioG711A> b;
    EXPECT_EQ(0, a->compare(*b, 0));
    a->setValue(30);
    EXPECT_EQ(1, a->compare(*b, 0));
    EXPECT_EQ(-1, b->compare(*a, 0));
    EXPECT_EQ(0, a->compare(*b, CapabilityAudioG711::MASK_VALUE));
    a->setClockRate(4000);  // base says -1, parameter says 1
    EXPECT_EQ(-2, a->compare(*b, 0));
    a->intersect(*b, 0);
    EXPECT_EQ(20, a->getValue());
    EXPECT_EQ(4000, a->getClockRate());
    a->setValue(0);
    EXPECT_FALSE(a->isUsable(0));
    EXPECT_TRUE(a->isUsable(CapabilityAudioG711::MASK_VALUE));

    Ref<CapabilityAudioG729> g1;
    Ref<CapabilityAudioG729> g2;
    g1->setAnnexA(true);
    EXPECT_EQ(1, g1->compare(*g2, 0));
    g2->setAnnexB(true);
    EXPECT_EQ(-2, g1->compare(*g2, 0));
    EXPECT_EQ(1, g1->compare(*g2, CapabilityAudioG729::MASK_ANNEX_B));
    g1->intersect(*g2, 0);
    EXPECT_FALSE(g1->getAnnexA());
    EXPECT_FALSE(g1->getAnnexB());

    Ref<CapabilityAudioAMR> m1;
    Ref<CapabilityAudioAMR> m2;
    m1->setIs641ComfortNoise(true);
    m1->setBitRate(3);
    EXPECT_EQ(-2, m1->compare(*m2, 0));
    EXPECT_EQ(1, m1->compare(*m2, CapabilityAudioAMR::MASK_BIT_RATE));
    m2->intersect(*m1, 0);
    EXPECT_EQ(3, m2->getBitRate());
    EXPECT_FALSE(m2->getIs641ComfortNoise());
    m2->setBitRate(-1);
    EXPECT_FALSE(m2->isUsable(0));
    EXPECT_TRUE(m2->isUsable(CapabilityAudioAMR::MASK_BIT_RATE));

    // A capability without the codec's parameters cannot be ordered against it.
    EXPECT_EQ(-2, a->compare(*g1, 0));
    EXPECT_EQ(-2, g1->compare(*a, 0));
}

TEST(CapabilityAudio, OpusUsability) {
    const struct {
        void (CapabilityAudioOpus::*set)(int);
        int value;
        bool usable;
    } rows[] = {
        {&CapabilityAudioOpus::setPtime, 7, false},
        {&CapabilityAudioOpus::setPtime, 40, true},
        {&CapabilityAudioOpus::setPtime, 125, false},
        {&CapabilityAudioOpus::setMaxPtime, 120, true},
        {&CapabilityAudioOpus::setMinPtime, 3, true},
        {&CapabilityAudioOpus::setMaxPlaybackRate, 16000, true},
        {&CapabilityAudioOpus::setMaxPlaybackRate, 96000, false},
        {&CapabilityAudioOpus::setSpropMaxCaptureRate, 7999, false},
        {&CapabilityAudioOpus::setMaxAverageBitRate, 0, false},
        {&CapabilityAudioOpus::setMaxAverageBitRate, 6000, true},
        {&CapabilityAudioOpus::setStereo, 2, false},
        {&CapabilityAudioOpus::setUseDtx, 1, true},
        {&CapabilityAudioOpus::setCbr, -3, false},
    };
    for (const auto& row : rows) {
        Ref<CapabilityAudioOpus> opus;
        ((*opus).*row.set)(row.value);
        EXPECT_EQ(row.usable, opus->isUsable(0)) << row.value;
    }
    Ref<CapabilityAudioOpus> opus;
    EXPECT_TRUE(opus->isUsable(0));
    opus->setPtime(40);
    opus->setStereo(2);
    EXPECT_FALSE(opus->isUsable(0));
    EXPECT_TRUE(opus->isUsable(CapabilityAudioOpus::MASK_STEREO));
}

TEST(CapabilityAudio, OpusDefaultsCompareAndIntersect) {
    Ref<CapabilityAudioOpus> a;
    EXPECT_EQ(48000, a->getMaxPlaybackRate());
    EXPECT_EQ(-1, a->getRawMaxPlaybackRate());
    EXPECT_EQ(120, a->getMaxPtime());
    EXPECT_EQ(3, a->getMinPtime());
    EXPECT_EQ(128000, a->getMaxAverageBitRate());
    a->setMaxAverageBitRate(64000);
    EXPECT_EQ(640, a->getMaxBitRate());
    a->resetParameters();
    EXPECT_EQ(-1, a->getRawMaxAverageBitRate());

    Ref<CapabilityAudioOpus> b;
    a->setMinPtime(10);
    b->setMinPtime(20);
    EXPECT_EQ(1, a->compare(*b, 0));  // the smaller minptime is the wider one
    a->intersect(*b, 0);
    EXPECT_EQ(20, a->getRawMinPtime());

    Ref<CapabilityAudioOpus> c;
    Ref<CapabilityAudioOpus> d;
    c->setPtime(40);
    EXPECT_EQ(1, c->compare(*d, 0));  // absent compares as its default (20)
    c->intersect(*d, 0);
    EXPECT_EQ(20, c->getRawPtime());
    EXPECT_EQ(-1, c->getRawMaxPtime());  // absent on both sides stays absent
    c->setStereo(1);
    c->intersect(*d, CapabilityAudioOpus::MASK_STEREO);
    EXPECT_EQ(1, c->getRawStereo());
}

TEST(CapabilityAudio, CloneKeepsClassAndParameters) {
    Ref<CapabilityAudioAMR> amr;
    amr->setBitRate(2);
    amr->setPdcEfrComfortNoise(true);
    Capability* copy = amr->clone();
    auto* typed = dynamic_cast<CapabilityAudioAMR*>(copy);
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(2, typed->getBitRate());
    EXPECT_TRUE(typed->getPdcEfrComfortNoise());
    EXPECT_EQ(0, copy->compare(*amr, 0));
    copy->release();

    Ref<CapabilityAudioOpus> opus;
    opus->setUseInbandFec(1);
    copy = opus->clone();
    EXPECT_EQ(1, dynamic_cast<CapabilityAudioOpus*>(copy)->getRawUseInbandFec());
    copy->release();
}

}  // namespace
