// Capability sets: ownership, look-ups, removal, unions, printing, JSON,
// equality and matching.
#include <gtest/gtest.h>

#include <initializer_list>

#include "capability/CapSet.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityControl.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoVP8.h"

namespace {

// A set that holds the given capabilities; the set takes over the creator's
// reference of each.
CapSet* setOf(std::initializer_list<Capability*> caps) {
    auto* set = new CapSet();
    for (Capability* cap : caps) {
        set->add(cap);
        cap->release();
    }
    return set;
}

CapabilityVideoH263* h263(int level, int cifMpi, int qcifMpi, int maxBitRate) {
    auto* cap = new CapabilityVideoH263();
    cap->setH263Level(level);
    cap->setCifMPI(cifMpi);
    cap->setQcifMPI(qcifMpi);
    cap->setMaxBitRate(maxBitRate);
    return cap;
}

CapabilityVideoH263::CustomPictureFormat customFormat(int width, int height) {
    CapabilityVideoH263::CustomPictureFormat format;
    format.maxWidth = format.minWidth = width;
    format.maxHeight = format.minHeight = height;
    return format;
}

TEST(CapSet, OwnershipAndIndexing) {
    auto* g711 = new CapabilityAudioG711U();
    auto* set = new CapSet();
    EXPECT_FALSE(set->add(nullptr));
    EXPECT_TRUE(set->add(g711));
    EXPECT_TRUE(set->add(g711));  // the same object twice
    EXPECT_EQ(3, g711->getRefCount());
    EXPECT_EQ(2, set->getCount());

    EXPECT_EQ(nullptr, set->getAt(-1));
    EXPECT_EQ(nullptr, set->getAt(2));
    EXPECT_EQ(nullptr, set->peekAt(2));
    EXPECT_EQ(3, g711->getRefCount());
    Capability* got = set->getAt(1);
    EXPECT_EQ(g711, got);
    EXPECT_EQ(4, g711->getRefCount());
    got->release();
    EXPECT_EQ(g711, set->peekAt(0));
    EXPECT_EQ(3, g711->getRefCount());

    set->release();
    EXPECT_EQ(1, g711->getRefCount());
    g711->release();
}

TEST(CapSet, FindAndRemove) {
    auto* te = new CapabilityUserInputRFC2833();
    te->setPayloadType(96);
    CapSet* set = setOf({new CapabilityAudioG711U(), new CapabilityAudioG729(), te,
                         new CapabilityAudioG711U(), new CapabilityControlH239()});
    Capability* found = set->findByType(Capability::TYPE_G711U);
    EXPECT_EQ(set->peekAt(0), found);
    found->release();
    EXPECT_EQ(nullptr, set->findByType(Capability::TYPE_OPUS));
    found = set->findByPayloadType(18);  // default payload type of G.729
    EXPECT_EQ(set->peekAt(1), found);
    found->release();
    found = set->findByPayloadType(96);  // explicit one
    EXPECT_EQ(te, found);
    found->release();
    EXPECT_EQ(nullptr, set->findByPayloadType(101));

    Capability* keep = set->peekAt(1);
    EXPECT_EQ(2, set->removeByType(Capability::TYPE_G711U));
    EXPECT_EQ(3, set->getCount());
    EXPECT_EQ(keep, set->peekAt(0));  // order of the rest kept
    EXPECT_EQ(te, set->peekAt(1));
    EXPECT_EQ(1, set->removeByClass(Capability::CLASS_CONTROL));
    EXPECT_EQ(0, set->removeByClass(Capability::CLASS_VIDEO));
    EXPECT_EQ(UniStr("{ G729@80H, UI_RFC2833@-1H }"), set->toString(false, 0));
    set->release();
}

TEST(CapSet, RemoveByRoles) {
    auto make = [](int roles) {
        auto* cap = new CapabilityVideoVP8();
        cap->setH239Roles(roles);
        return cap;
    };
    const struct {
        int mask;
        int removed;
    } rows[] = {{-1, 5}, {0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 0}};
    for (const auto& row : rows) {
        CapSet* set =
            setOf({make(-1), make(0), make(1), make(2), make(3), new CapabilityAudioG711A()});
        EXPECT_EQ(row.removed, set->removeByRoles(row.mask)) << row.mask;
        EXPECT_EQ(6 - row.removed, set->getCount());
        set->release();
    }
}

TEST(CapSet, Unions) {
    auto* g711 = new CapabilityAudioG711A();
    g711->setDirection(Capability::DIR_RECEIVE);
    auto* g729 = new CapabilityAudioG729();
    g729->setDirection(Capability::DIR_TRANSMIT);
    auto* main = new CapabilityVideoVP8();
    main->setDirection(Capability::DIR_RECEIVE);
    auto* slides = h263(1, 1, 1, 3000);
    slides->setH239Roles(1);
    slides->setDirection(Capability::DIR_RECEIVE);
    CapSet* set = setOf({g711, g729, main, slides, new CapabilityUserInputDTMF()});

    EXPECT_EQ(0x2 | 0x20 | 0x10000 | 0x2000 | 0x1000000, set->getTypes(0, 0));
    EXPECT_EQ(0x2 | 0x20, set->getTypes(Capability::CLASS_AUDIO, 0));
    EXPECT_EQ(0x2 | 0x10000 | 0x2000, set->getTypes(0, Capability::DIR_RECEIVE));
    EXPECT_EQ(0x20, set->getTypes(Capability::CLASS_AUDIO | Capability::CLASS_DATA, 2));
    EXPECT_EQ(0x10000 | 0x2000, set->getVideoTypes(-1, 0));
    EXPECT_EQ(0x10000, set->getVideoTypes(0, 0));
    EXPECT_EQ(0x2000, set->getVideoTypes(1, Capability::DIR_RECEIVE));
    EXPECT_EQ(0, set->getVideoTypes(1, Capability::DIR_TRANSMIT));
    EXPECT_EQ(main->getVideoFormats() | slides->getVideoFormats(), set->getVideoFormats(-1));
    EXPECT_EQ(slides->getVideoFormats(), set->getVideoFormats(Capability::TYPE_H263));
    EXPECT_EQ(0x12, slides->getVideoFormats());
    EXPECT_EQ(0, set->getVideoFormats(Capability::TYPE_G711A));
    EXPECT_EQ(300000, set->getMaxBitRateBps());

    set->setCryptoSuites(6);
    for (int i = 0; i < set->getCount(); ++i) EXPECT_EQ(6u, set->peekAt(i)->getCryptoSuites());

    CapSet* empty = new CapSet();
    EXPECT_EQ(0, empty->getTypes(0, 0));
    EXPECT_EQ(0, empty->getMaxBitRateBps());
    EXPECT_EQ(UniStr("{  }"), empty->toString(false, 0));
    EXPECT_EQ(UniStr("[]"), empty->toJSON().toString());
    empty->release();
    set->release();
}

TEST(CapSet, MaxBitRate) {
    CapSet* unknown = setOf({new CapabilityUserInputDTMF(), new CapabilityUserInputHookFlash()});
    EXPECT_EQ(0, unknown->getMaxBitRateBps());
    unknown->release();
    auto* huge = h263(1, 1, 0, 2000000000);
    CapSet* big = setOf({huge});
    EXPECT_EQ(2147483647, big->getMaxBitRateBps());  // saturates, never overflows
    big->release();
}

TEST(CapSet, PrintAndJson) {
    CapSet* set = setOf({new CapabilityAudioG711U(), new CapabilityAudioG729()});
    EXPECT_EQ(UniStr("{ G711U@640H, G729@80H }"), set->toString(false, 4));
    char head[64];
    std::snprintf(head, sizeof head, "CapSet[%p]\n", static_cast<void*>(set));
    EXPECT_EQ(UniStr(head) + "  0: " + set->peekAt(0)->toString(true) +
                  "\n  1: " + set->peekAt(1)->toString(true) + "\n",
              set->toString(true, 2));
    EXPECT_EQ(UniStr(head) + "0: " + set->peekAt(0)->toString(true) +
                  "\n1: " + set->peekAt(1)->toString(true) + "\n",
              set->toString(true, -3));
    const JSON_array json = set->toJSON();
    ASSERT_EQ(2, json.getCount());
    EXPECT_EQ(set->peekAt(1)->toJSON().toString(), json.getObject(1)->toString());
    set->release();
}

TEST(CapSet, CloneAndEquals) {
    auto* g722 = new CapabilityAudioG722();
    CapSet* set = setOf({new CapabilityAudioG711U(), g722});
    CapSet* copy = set->clone();
    EXPECT_EQ(nullptr, copy->getOwner());
    ASSERT_EQ(2, copy->getCount());
    EXPECT_NE(g722, copy->peekAt(1));
    EXPECT_EQ(1, copy->peekAt(1)->getRefCount());
    EXPECT_TRUE(set->equals(*copy, 0));
    EXPECT_TRUE(set->equals(*set, 0));

    static_cast<CapabilityAudioG722*>(copy->peekAt(1))->setValue(10);
    EXPECT_FALSE(set->equals(*copy, 0));
    EXPECT_TRUE(set->equals(*copy, CapabilityAudioG722::MASK_VALUE));

    CapSet* reversed = setOf({new CapabilityAudioG722(), new CapabilityAudioG711U()});
    EXPECT_FALSE(set->equals(*reversed, 0));
    CapSet* shorter = setOf({new CapabilityAudioG711U()});
    EXPECT_FALSE(set->equals(*shorter, 0));
    CapSet* empty1 = new CapSet();
    CapSet* empty2 = new CapSet();
    EXPECT_TRUE(empty1->equals(*empty2, 0));
    for (CapSet* s : {set, copy, reversed, shorter, empty1, empty2}) s->release();
}

TEST(CapSet, MatchKeepsCommonTypesInOwnOrder) {
    auto* own729 = new CapabilityAudioG729();
    own729->setValue(4);
    CapSet* mine = setOf({new CapabilityAudioG711U(), own729});
    CapSet* theirs = setOf({new CapabilityAudioG729(), new CapabilityAudioOpus()});
    CapSet* result = mine->match(*theirs);
    EXPECT_EQ(1, result->getRefCount());
    EXPECT_EQ(nullptr, result->getOwner());
    ASSERT_EQ(1, result->getCount());
    auto* matched = dynamic_cast<CapabilityAudioG729*>(result->peekAt(0));
    ASSERT_NE(nullptr, matched);
    EXPECT_NE(own729, matched);
    EXPECT_EQ(4, matched->getValue());  // a clone of this set's, not intersected
    result->release();
    mine->release();
    theirs->release();
}

TEST(CapSet, MatchDropsDuplicatesAndUnequalRates) {
    CapSet* twoG722 = setOf({new CapabilityAudioG722(), new CapabilityAudioG722()});
    CapSet* oneG722 = setOf({new CapabilityAudioG722()});
    CapSet* result = twoG722->match(*oneG722);
    EXPECT_EQ(1, result->getCount());
    result->release();

    // A capability matching several of the other side appears once per
    // distinct narrowing; identical ones collapse.
    result = oneG722->match(*twoG722);
    EXPECT_EQ(1, result->getCount());
    result->release();

    auto* g24 = new CapabilityAudioG7221();
    g24->setMaxBitRateBps(24000);
    auto* g32 = new CapabilityAudioG7221();
    g32->setMaxBitRateBps(32000);
    auto* g32b = new CapabilityAudioG7221();
    g32b->setMaxBitRateBps(32000);
    CapSet* mine = setOf({g24, g32});
    CapSet* theirs = setOf({g32b});
    result = mine->match(*theirs);
    ASSERT_EQ(1, result->getCount());
    EXPECT_EQ(320, result->peekAt(0)->getMaxBitRate());
    result->release();

    auto* c1 = new CapabilityAudioG7221C();
    c1->setSupportedExtendedModes(0x70);
    auto* c2 = new CapabilityAudioG7221C();
    c2->setSupportedExtendedModes(0x30);
    CapSet* cMine = setOf({c1});
    CapSet* cTheirs = setOf({c2});
    result = cMine->match(*cTheirs);
    EXPECT_EQ(1, result->getCount());  // highest modes both 48 kbit/s
    result->release();
    c2->setSupportedExtendedModes(0x60);
    result = cMine->match(*cTheirs);
    EXPECT_EQ(0, result->getCount());
    result->release();
    for (CapSet* s : {twoG722, oneG722, mine, theirs, cMine, cTheirs}) s->release();
}

TEST(CapSet, MatchH263) {
    // Different levels do not match.
    CapSet* level1 = setOf({h263(1, 1, 1, 3000)});
    CapSet* level2 = setOf({h263(2, 1, 1, 3000)});
    CapSet* result = level1->match(*level2);
    EXPECT_EQ(0, result->getCount());
    result->release();

    // Bit rate the smaller, intervals the slower, sizes only where both have them.
    auto* a = h263(1, 2, 1, 3000);
    a->setSqcifMPI(1);
    CapSet* mine = setOf({a});
    CapSet* theirs = setOf({h263(1, 1, 0, 2000)});
    result = mine->match(*theirs);
    ASSERT_EQ(1, result->getCount());
    auto* m = static_cast<CapabilityVideoH263*>(result->peekAt(0));
    EXPECT_EQ(2000, m->getMaxBitRate());
    EXPECT_EQ(2, m->getCifMPI());
    EXPECT_EQ(0, m->getQcifMPI());
    EXPECT_EQ(0, m->getSqcifMPI());
    EXPECT_EQ(1, a->getSqcifMPI());  // the set matched from is unchanged
    result->release();
    for (CapSet* s : {level1, level2, mine, theirs}) s->release();
}

TEST(CapSet, MatchH263AnnexesAndCustomFormats) {
    auto* a = h263(2, 1, 1, 3000);
    a->setAnnexes(UniStr("FIJ"), true);
    auto* b = h263(2, 1, 1, 3000);
    b->setAnnexes(UniStr("J"), true);
    ASSERT_EQ(UniStr("FIJ"), a->getAnnexes());
    ASSERT_EQ(UniStr("J"), b->getAnnexes());
    const auto x = customFormat(640, 480);
    const auto y = customFormat(800, 600);
    ASSERT_TRUE(a->addCustomPictureFormat(x));
    ASSERT_TRUE(a->addCustomPictureFormat(y));
    ASSERT_TRUE(b->addCustomPictureFormat(y));
    auto* plain = h263(2, 1, 1, 3000);
    CapSet* mine = setOf({a});
    CapSet* theirs = setOf({b});
    CapSet* none = setOf({plain});

    CapSet* result = mine->match(*theirs);
    ASSERT_EQ(1, result->getCount());
    auto* m = static_cast<CapabilityVideoH263*>(result->peekAt(0));
    EXPECT_EQ(UniStr("J"), m->getAnnexes());
    ASSERT_EQ(1, m->getNumCustomPictureFormats());
    EXPECT_TRUE(m->customPictureFormatAt(0) == y);
    result->release();

    result = mine->match(*none);
    ASSERT_EQ(1, result->getCount());
    m = static_cast<CapabilityVideoH263*>(result->peekAt(0));
    EXPECT_EQ(0, m->getNumCustomPictureFormats());
    EXPECT_EQ(UniStr(""), m->getAnnexes());
    result->release();
    for (CapSet* s : {mine, theirs, none}) s->release();
}

TEST(CapSet, MatchH264) {
    auto* a = new CapabilityVideoH264();
    a->setProfile(CapabilityVideoH264::PROFILE_HIGH | CapabilityVideoH264::PROFILE_BASELINE, false);
    a->setLevel(CapabilityVideoH264::LEVEL_3_1);
    a->setMaxBitRate(20000);
    a->setPacketizationMode(1);
    a->setCustomMaxFS(3600);
    a->setMaxStaticMBPS(777);
    auto* b = new CapabilityVideoH264();
    b->setProfile(CapabilityVideoH264::PROFILE_HIGH, false);
    b->setLevel(CapabilityVideoH264::LEVEL_4);
    b->setMaxBitRate(10000);
    b->setPacketizationMode(0);
    b->setProfileIOP(0x40);
    CapSet* mine = setOf({a});
    CapSet* theirs = setOf({b});
    CapSet* result = mine->match(*theirs);
    ASSERT_EQ(1, result->getCount());
    auto* m = static_cast<CapabilityVideoH264*>(result->peekAt(0));
    EXPECT_EQ(10000, m->getMaxBitRateValue());
    EXPECT_EQ(CapabilityVideoH264::PROFILE_HIGH, m->getProfile());
    EXPECT_EQ(CapabilityVideoH264::LEVEL_3_1, m->getLevel());
    EXPECT_EQ(-1, m->getProfileIOP());  // -1 counts as the smallest
    EXPECT_EQ(-1, m->getCustomMaxFS());
    EXPECT_EQ(0, m->getPacketizationModeValue());
    EXPECT_EQ(777, m->getMaxStaticMBPS());  // stays the candidate's
    result->release();
    mine->release();
    theirs->release();
}

}  // namespace
