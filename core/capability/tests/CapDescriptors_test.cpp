#include "capability/CapDescriptors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "NegoTestSupport.h"
#include "capability/CapDesc.h"
#include "capability/CapSet.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoVP8.h"

namespace {

CapabilityVideoH264* newH264(int maxBitRate, int roles = -1) {
    auto* cap = new CapabilityVideoH264();
    cap->setMaxBitRate(maxBitRate);
    cap->setH239Roles(roles);
    return cap;
}

// A list with one descriptor: an audio set (G.711 mu-law, G.729) and a video
// set (H.264 at 384 kbit/s).
Held<CapDescriptors> makeAudioVideoList(const char* name) {
    Held<CapDescriptors> list(new CapDescriptors());
    list->setName(UniStr(name));
    CapDesc* desc = addDesc(*list);
    CapSet* audio = addSet(*desc);
    addOwned(*audio, new CapabilityAudioG711U());
    addOwned(*audio, new CapabilityAudioG729());
    CapSet* video = addSet(*desc);
    addOwned(*video, newH264(3840));
    return list;
}

// Video capabilities compare their H.239 roles as sets where even equal roles
// count as "contained"; equality checks of whole lists leave the roles out.
constexpr int kIgnoreRoles = static_cast<int>(CapabilityVideo::MASK_H239_ROLES);

}  // namespace

TEST(CapDesc, AddInsertPeekRemoveKeepReferences) {
    Held<CapDesc> desc(new CapDesc());
    Held<CapSet> a(new CapSet()), b(new CapSet()), c(new CapSet());
    EXPECT_FALSE(desc->add(nullptr));
    EXPECT_TRUE(desc->add(a.get()));
    EXPECT_EQ(a->getRefCount(), 2);
    EXPECT_FALSE(desc->insertAt(b.get(), -1));
    EXPECT_FALSE(desc->insertAt(b.get(), 2));  // count + 1
    EXPECT_FALSE(desc->insertAt(nullptr, 0));
    EXPECT_TRUE(desc->insertAt(b.get(), 1));  // count: appends
    EXPECT_TRUE(desc->insertAt(c.get(), 0));
    ASSERT_EQ(desc->getCount(), 3);
    EXPECT_EQ(desc->peekAt(0), c.get());
    EXPECT_EQ(desc->peekAt(1), a.get());
    EXPECT_EQ(desc->peekAt(2), b.get());
    EXPECT_EQ(desc->peekAt(-1), nullptr);
    EXPECT_EQ(desc->peekAt(3), nullptr);
    EXPECT_EQ(desc->getAt(3), nullptr);

    CapSet* got = desc->getAt(1);
    EXPECT_EQ(a->getRefCount(), 3);
    got->release();

    EXPECT_FALSE(desc->removeAt(3));
    EXPECT_TRUE(desc->removeAt(0));
    EXPECT_EQ(c->getRefCount(), 1);
    EXPECT_EQ(desc->peekAt(0), a.get());

    // A fresh array installed over sets still held releases them.
    desc->initList();
    EXPECT_EQ(desc->getCount(), 0);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(b->getRefCount(), 1);
}

TEST(CapDesc, SetsGrowPastTheirFirstCapacity) {
    Held<CapDesc> desc(new CapDesc());
    for (int i = 0; i < 70; ++i) addSet(*desc);
    EXPECT_EQ(desc->getCount(), 70);
}

TEST(CapDescriptors, MaxBitRateSumsSetsAndTakesLargestDescriptor) {
    Held<CapDescriptors> list(new CapDescriptors());
    CapDesc* first = addDesc(*list);
    addOwned(*addSet(*first), new CapabilityAudioG722());  // 640
    addOwned(*addSet(*first), newH264(3840));
    EXPECT_EQ(first->getMaxBitRateBps(), 448000);

    CapDesc* second = addDesc(*list);
    addOwned(*addSet(*second), newH264(1280));
    EXPECT_EQ(second->getMaxBitRateBps(), 128000);
    EXPECT_EQ(list->getMaxBitRateBps(), 448000);

    Held<CapDescriptors> empty(new CapDescriptors());
    EXPECT_EQ(empty->getMaxBitRateBps(), 0);
}

TEST(CapDescriptors, RemoveByTypeDropsEmptiedSetsAndDescriptors) {
    Held<CapDescriptors> list(new CapDescriptors());
    CapSet* set = addSet(*addDesc(*list));
    addOwned(*set, new CapabilityAudioG711U());
    addOwned(*set, new CapabilityAudioG711U());
    EXPECT_EQ(list->removeByType(Capability::TYPE_G711U), 2);
    EXPECT_EQ(list->getCount(), 0);

    Held<CapDescriptors> mixed = makeAudioVideoList("m");
    EXPECT_EQ(mixed->removeByClass(Capability::CLASS_VIDEO), 1);
    ASSERT_EQ(mixed->getCount(), 1);
    EXPECT_EQ(mixed->peekAt(0)->getCount(), 1);  // the video set went
    EXPECT_EQ(mixed->removeByType(Capability::TYPE_G729), 1);
    EXPECT_EQ(mixed->peekAt(0)->peekAt(0)->getCount(), 1);
    EXPECT_EQ(mixed->removeByRoles(-1), 0);
}

TEST(CapDescriptors, RemoveByRolesFollowsTheRoleTest) {
    Held<CapDescriptors> list(new CapDescriptors());
    CapDesc* desc = addDesc(*list);
    CapSet* main = addSet(*desc);
    addOwned(*main, newH264(100, -1));
    CapSet* slides = addSet(*desc);
    addOwned(*slides, newH264(100, 1));
    EXPECT_EQ(list->removeByRoles(1), 1);
    ASSERT_EQ(desc->getCount(), 1);
    EXPECT_EQ(desc->peekAt(0), main);
}

TEST(CapDescriptors, IntersectNumbersNamesAndMatches) {
    struct Case {
        int mine, theirs, expected;
    };
    const Case cases[] = {{-1, 5, 5}, {3, 5, 3}, {-1, -2, -2}, {5, -1, 5}, {7, 2, 2}};
    for (const Case& c : cases) {
        Held<CapDescriptors> a(new CapDescriptors()), b(new CapDescriptors());
        a->setNumber(c.mine);
        b->setNumber(c.theirs);
        Held<CapDescriptors> both(a->intersect(*b));
        EXPECT_EQ(both->getNumber(), c.expected) << c.mine << " " << c.theirs;
    }

    Held<CapDescriptors> local = makeAudioVideoList("Local");
    local->addExtendedCap(3984.1);
    Held<CapDescriptors> remote(new CapDescriptors());
    remote->setName(UniStr("Remote"));
    addOwned(*addSet(*addDesc(*remote)), new CapabilityAudioG729());
    CapDesc* noCommon = addDesc(*remote);
    addOwned(*addSet(*noCommon), new CapabilityAudioAMR());

    Held<CapDescriptors> both(local->intersect(*remote));
    EXPECT_STREQ(both->getName().c_str(), "Local && Remote");
    EXPECT_EQ(both->getExtendedCapCount(), 0);
    ASSERT_EQ(both->getCount(), 1);  // the AMR descriptor has nothing in common
    ASSERT_EQ(both->peekAt(0)->getCount(), 1);
    const CapSet* common = both->peekAt(0)->peekAt(0);
    ASSERT_EQ(common->getCount(), 1);
    EXPECT_EQ(common->peekAt(0)->getType(), Capability::TYPE_G729);
    EXPECT_EQ(common->getOwner(), both->peekAt(0));
}

TEST(CapDescriptors, CollectVideoByRoles) {
    Held<CapDescriptors> list(new CapDescriptors());
    CapSet* set = addSet(*addDesc(*list));
    CapabilityVideoH264* main = addOwned(*set, newH264(100, -1));
    CapabilityVideoH264* slides = addOwned(*set, newH264(100, 1));
    CapabilityVideoH264* live = addOwned(*set, newH264(100, 2));
    addOwned(*set, new CapabilityAudioG711U());

    struct Case {
        int mask;
        std::vector<Capability*> expected;
    };
    const Case cases[] = {
        {1, {slides}},
        {0, {main}},
        {-1, {main, slides, live}},
        {3, {slides, live}},
    };
    for (const Case& c : cases) {
        Held<CapSet> got(list->collectVideoByRoles(c.mask, 0, 0));
        ASSERT_EQ(got->getCount(), static_cast<int>(c.expected.size())) << c.mask;
        EXPECT_EQ(got->getOwner(), nullptr);
        for (int i = 0; i < got->getCount(); ++i) EXPECT_EQ(got->peekAt(i), c.expected[i]);
    }
    Held<CapSet> none(list->collectVideoByRoles(-1, Capability::TYPE_VP8, 0));
    EXPECT_EQ(none->getCount(), 0);
}

TEST(CapDescriptors, CollectByClassFiltersAndCountsSharedCapabilitiesTwice) {
    Held<CapDescriptors> list(new CapDescriptors());
    CapDesc* desc = addDesc(*list);
    CapSet* first = addSet(*desc);
    CapSet* second = addSet(*addDesc(*list));
    auto* shared = addOwned(*first, new CapabilityAudioG711U());
    second->add(shared);
    auto* rx = addOwned(*first, new CapabilityAudioG729());
    rx->setDirection(Capability::DIR_RECEIVE);
    addOwned(*first, newH264(100));

    Held<CapSet> audio(list->collectByClass(Capability::CLASS_AUDIO, 0, 0));
    ASSERT_EQ(audio->getCount(), 3);
    EXPECT_EQ(audio->peekAt(0), shared);
    EXPECT_EQ(audio->peekAt(1), rx);
    EXPECT_EQ(audio->peekAt(2), shared);
    EXPECT_EQ(shared->getRefCount(), 4);  // two sets and the collection twice

    Held<CapSet> received(list->collectByClass(0, 0, Capability::DIR_RECEIVE));
    ASSERT_EQ(received->getCount(), 1);
    EXPECT_EQ(received->peekAt(0), rx);
    Held<CapSet> g711(list->collectByClass(Capability::CLASS_AUDIO, Capability::TYPE_G711U, 0));
    EXPECT_EQ(g711->getCount(), 2);
}

TEST(CapDescriptors, FindLooksUpInOrderWithAReference) {
    Held<CapDescriptors> list = makeAudioVideoList("x");
    Held<Capability> g729(list->find(Capability::TYPE_G729, 0, 0));
    ASSERT_NE(g729.get(), nullptr);
    EXPECT_EQ(g729->getRefCount(), 2);
    Held<Capability> firstAudio(list->find(0, Capability::CLASS_AUDIO, 0));
    EXPECT_EQ(firstAudio->getType(), Capability::TYPE_G711U);
    EXPECT_EQ(list->find(0, 0, Capability::DIR_TRANSMIT), nullptr);
    Held<Capability> byPt(list->findByPayloadType(18));
    EXPECT_EQ(byPt.get(), g729.get());
    EXPECT_EQ(list->findByPayloadType(96), nullptr);

    EXPECT_TRUE(list->containsType(Capability::TYPE_H264));
    EXPECT_FALSE(list->containsType(Capability::TYPE_VP8));
    EXPECT_TRUE(list->containsClass(Capability::CLASS_VIDEO));
    EXPECT_FALSE(list->containsClass(Capability::CLASS_DATA));
    EXPECT_EQ(list->getTypes(0, 0), 0x4024);
    EXPECT_EQ(list->getTypes(Capability::CLASS_AUDIO, 0), 0x24);
    EXPECT_STREQ(list->getTypesText().c_str(), "G711U G729 H264");
    EXPECT_EQ(list->getVideoTypes(0, 0), 0x4000);
    // Level 1: SQCIF and QCIF.
    EXPECT_EQ(list->getVideoFormats(Capability::TYPE_H264), 0x3);
}

TEST(CapDescriptors, CloneSharesNothing) {
    Held<CapDescriptors> list = makeAudioVideoList("Local SIP");
    list->setNumber(42);
    list->addExtendedCap(3984.2);
    Held<CapDescriptors> copy(list->clone());
    EXPECT_STREQ(copy->getName().c_str(), "Clone of Local SIP");
    EXPECT_EQ(copy->getRefCount(), 1);
    EXPECT_EQ(copy->getNumber(), 42);
    EXPECT_TRUE(copy->hasExtendedCap(3984.2));
    EXPECT_TRUE(copy->equals(list.get(), kIgnoreRoles));
    EXPECT_TRUE(list->equals(copy.get(), kIgnoreRoles));

    std::set<const void*> originals;
    for (int d = 0; d < list->getCount(); ++d) {
        const CapDesc* desc = list->peekAt(d);
        originals.insert(desc);
        for (int s = 0; s < desc->getCount(); ++s) {
            originals.insert(desc->peekAt(s));
            for (int c = 0; c < desc->peekAt(s)->getCount(); ++c) {
                originals.insert(desc->peekAt(s)->peekAt(c));
            }
        }
    }
    ASSERT_EQ(copy->getCount(), 1);
    const CapDesc* desc = copy->peekAt(0);
    EXPECT_EQ(originals.count(desc), 0u);
    ASSERT_EQ(desc->getCount(), 2);
    for (int s = 0; s < desc->getCount(); ++s) {
        const CapSet* set = desc->peekAt(s);
        EXPECT_EQ(originals.count(set), 0u);
        EXPECT_EQ(set->getOwner(), desc);
        for (int c = 0; c < set->getCount(); ++c) {
            EXPECT_EQ(originals.count(set->peekAt(c)), 0u);
            EXPECT_EQ(set->peekAt(c)->getRefCount(), 1);
        }
    }
    // Changing the copy leaves the original alone.
    EXPECT_EQ(copy->removeByType(Capability::TYPE_H264), 1);
    EXPECT_TRUE(list->containsType(Capability::TYPE_H264));
}

TEST(CapDescriptors, EqualsComparesDescriptorBySetBySet) {
    Held<CapDescriptors> a = makeAudioVideoList("a");
    Held<CapDescriptors> b = makeAudioVideoList("b");
    EXPECT_TRUE(a->equals(a.get(), 0));
    EXPECT_TRUE(a->equals(b.get(), kIgnoreRoles));  // the names do not count
    EXPECT_FALSE(a->equals(nullptr, 0));

    // The same sets in another order differ.
    Held<CapDescriptors> swapped(new CapDescriptors());
    CapDesc* desc = addDesc(*swapped);
    desc->add(a->peekAt(0)->peekAt(1));
    desc->add(a->peekAt(0)->peekAt(0));
    EXPECT_FALSE(a->equals(swapped.get(), kIgnoreRoles));

    // A payload type differs only under a mask that looks at it.
    b->peekAt(0)->peekAt(0)->peekAt(0)->setPayloadType(77);
    EXPECT_FALSE(a->equals(b.get(), kIgnoreRoles));
    EXPECT_TRUE(a->equals(b.get(), kIgnoreRoles | Capability::MASK_PAYLOADTYPE));

    addDesc(*b);
    EXPECT_FALSE(a->equals(b.get(), kIgnoreRoles | Capability::MASK_PAYLOADTYPE));
}

TEST(CapDescriptors, ExtendedCapabilities) {
    Held<CapDescriptors> list(new CapDescriptors());
    EXPECT_EQ(list->getExtendedCapCount(), 0);
    EXPECT_TRUE(list->addExtendedCap(3984.1));
    EXPECT_TRUE(list->addExtendedCap(-1.0));
    EXPECT_EQ(list->getExtendedCapCount(), 2);
    EXPECT_DOUBLE_EQ(list->getExtendedCap(0), 3984.1);
    EXPECT_DOUBLE_EQ(list->getExtendedCap(-1), 0.0);
    EXPECT_DOUBLE_EQ(list->getExtendedCap(16), 0.0);

    struct Case {
        double value;
        bool expected;
    };
    const Case cases[] = {
        {3984.1, true},  {6184.1, true},  // the RFC 6184 alias
        {3984.2, false}, {6184.2, false},
        {3984.0, false}, {-1.0, false},  // held, but not a capability value
        {0.0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(list->hasExtendedCap(c.value), c.expected) << c.value;

    // Only the ITU numbering is looked for: a stored 6184.1 is not found.
    Held<CapDescriptors> alias(new CapDescriptors());
    alias->addExtendedCap(6184.1);
    EXPECT_FALSE(alias->hasExtendedCap(6184.1));

    for (int i = 2; i < 16; ++i) EXPECT_TRUE(list->addExtendedCap(1000.0 + i));
    EXPECT_FALSE(list->addExtendedCap(5000.0));
    EXPECT_EQ(list->getExtendedCapCount(), 16);
}

// What the H.264 encoder derives from a call's extended capabilities: 3984.2
// selects its mode 2, else 3984.1 mode 1, else mode 0.
TEST(CapDescriptors, H264ModeFromExtendedCapabilities) {
    auto modeOf = [](const CapDescriptors& list) {
        if (list.hasExtendedCap(3984.2)) return 2;
        if (list.hasExtendedCap(3984.1)) return 1;
        return 0;
    };
    struct Case {
        std::vector<double> values;
        int mode;
    };
    const Case cases[] = {
        {{}, 0}, {{3984.1}, 1}, {{3984.2}, 2}, {{3984.1, 3984.2}, 2}, {{3984.0, 17.0}, 0},
    };
    for (const Case& c : cases) {
        Held<CapDescriptors> list(new CapDescriptors());
        for (double v : c.values) list->addExtendedCap(v);
        EXPECT_EQ(modeOf(*list), c.mode);
    }
}

TEST(CapDescriptors, AssignPayloadTypesFromNinetySix) {
    Held<CapDescriptors> list(new CapDescriptors());
    CapSet* set = addSet(*addDesc(*list));
    auto* g711 = addOwned(*set, new CapabilityAudioG711U());
    auto* opus = addOwned(*set, new CapabilityAudioOpus());
    auto* h264 = addOwned(*set, newH264(1000));
    auto* vp8 = addOwned(*set, new CapabilityVideoVP8());
    vp8->setPayloadType(97);  // already taken in this list: skipped
    EXPECT_TRUE(list->assignPayloadTypes(nullptr));
    EXPECT_EQ(g711->getPayloadType(), 0);
    EXPECT_EQ(opus->getPayloadType(), 96);
    EXPECT_EQ(h264->getPayloadType(), 98);
    EXPECT_EQ(vp8->getPayloadType(), 97);
}

TEST(CapDescriptors, AssignPayloadTypesReusesThePeersDynamicType) {
    Held<CapDescriptors> remote(new CapDescriptors());
    CapSet* theirs = addSet(*addDesc(*remote));
    addOwned(*theirs, newH264(1000))->setPayloadType(110);
    addOwned(*theirs, new CapabilityAudioOpus())->setPayloadType(96);
    addOwned(*theirs, newH264(2000))->setPayloadType(90);

    Held<CapDescriptors> local(new CapDescriptors());
    CapSet* mine = addSet(*addDesc(*local));
    auto* sameBounds = addOwned(*mine, newH264(1000));
    auto* peerTypeStatic = addOwned(*mine, newH264(2000));
    auto* noPeer = addOwned(*mine, new CapabilityVideoVP8());
    EXPECT_TRUE(local->assignPayloadTypes(remote.get()));
    EXPECT_EQ(sameBounds->getPayloadType(), 110);
    // The peer's 90 is below the dynamic range; 96 is the peer's Opus.
    EXPECT_EQ(peerTypeStatic->getPayloadType(), 97);
    EXPECT_EQ(noPeer->getPayloadType(), 98);
}

TEST(CapDescriptors, AssignPayloadTypesFailsAtOneHundredTwentySeven) {
    struct Case {
        int caps;         // capabilities without a payload type
        int takenByPeer;  // the peer holds 96 up to 96 + takenByPeer - 1
        bool expected;
        int lastType;  // payload type of the last capability
    };
    const Case cases[] = {
        {31, 0, true, 126},                       // 96..126
        {32, 0, false, 127},                      // the 32nd gets 127, which counts as running out
        {1, 31, false, 127}, {1, 32, false, -1},  // nothing free at all
        {2, 30, false, 127},                      // 126, then 127
    };
    for (const Case& c : cases) {
        Held<CapDescriptors> peer(new CapDescriptors());
        CapSet* peerSet = addSet(*addDesc(*peer));
        for (int i = 0; i < c.takenByPeer; ++i) {
            addOwned(*peerSet, new CapabilityAudioOpus())->setPayloadType(96 + i);
        }
        Held<CapDescriptors> list(new CapDescriptors());
        CapSet* set = addSet(*addDesc(*list));
        Capability* last = nullptr;
        for (int i = 0; i < c.caps; ++i) last = addOwned(*set, new CapabilityVideoVP8());
        EXPECT_EQ(list->assignPayloadTypes(peer.get()), c.expected)
            << c.caps << "/" << c.takenByPeer;
        EXPECT_EQ(last->getPayloadType(), c.lastType) << c.caps << "/" << c.takenByPeer;
    }
}

TEST(CapDescriptors, PrintedForms) {
    Held<CapDescriptors> list(new CapDescriptors());
    list->setName(UniStr("Local SIP"));
    EXPECT_STREQ(list->toString(false).c_str(), "\"Local SIP\"[-1]:");
    EXPECT_STREQ(list->toString(true).c_str(), "\"Local SIP\"[-1]:\n{\n}\n");

    CapDesc* desc = addDesc(*list);
    CapSet* audio = addSet(*desc);
    addOwned(*audio, new CapabilityAudioG711U());
    addOwned(*audio, new CapabilityAudioG729());
    CapSet* ui = addSet(*desc);
    addOwned(*ui, new CapabilityUserInputDTMF());
    list->setNumber(7);

    EXPECT_STREQ(list->toString(false).c_str(),
                 "\"Local SIP\"[7]:{ { { G711U@640H, G729@80H } }, { { UI_DTMF@-1H } } }");
    std::string expected = "\"Local SIP\"[7]:\n{\n  0: CapDesc\n";
    expected += "    0: " + std::string(audio->toString(true, 6).c_str());
    expected += "    1: " + std::string(ui->toString(true, 6).c_str());
    expected += "}\n";
    EXPECT_EQ(std::string(list->toString(true).c_str()), expected);
    // The sets' own lines are indented by the descriptor's indent plus two.
    EXPECT_NE(std::string(audio->toString(true, 6).c_str()).find("\n      0: G711U@640H"),
              std::string::npos);
}

TEST(CapDescriptors, JsonIsNestedArrays) {
    Held<CapDescriptors> list = makeAudioVideoList("j");
    addDesc(*list);
    JSON_array json = list->toJSON();
    ASSERT_EQ(json.getCount(), 2);
    bool found = false;
    JSON_array* desc = json.getArray(0, &found);
    ASSERT_TRUE(found);
    ASSERT_EQ(desc->getCount(), 2);
    JSON_array* audio = desc->getArray(0, &found);
    ASSERT_TRUE(found);
    ASSERT_EQ(audio->getCount(), 2);
    EXPECT_STREQ(audio->getObject(1)->getString(UniStr("class")).c_str(), "G729");
    EXPECT_EQ(json.getArray(1)->getCount(), 0);
}
