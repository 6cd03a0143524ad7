// User-input, data, multiplex and control capabilities, and the H.224 client
// identifier.
#include <gtest/gtest.h>

#include "capability/CapabilityControl.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityMultiplex.h"
#include "capability/CapabilityUserInput.h"

namespace {

TEST(CapabilityUserInput, TelephoneEvents) {
    auto* te = new CapabilityUserInputRFC2833();
    EXPECT_EQ(Capability::CLASS_USERINPUT, te->getClass());
    EXPECT_EQ(UniStr("telephone-event"), te->getEncodingName());
    EXPECT_EQ(101, te->getPayloadType());
    EXPECT_EQ(UniStr("0-16"), te->getEvents());
    // The raw clock rate stays -1 until one is set, while the effective rate falls back to 8000.
    // The number printed after @ is the bit rate, as H224@64H shows in the H.224 test, so -1H says
    // nothing about the clock.
    EXPECT_EQ(-1, te->getClockRate());
    EXPECT_EQ(8000, te->getEffectiveClockRate());
    EXPECT_EQ(UniStr("UI_RFC2833@-1H"), te->toString(false));
    EXPECT_EQ(UniStr("userinput"), te->getSdpMediaType());
    // Usable only under a mask with bit 1, or with a clock rate set.
    EXPECT_FALSE(te->isUsable(0));
    EXPECT_TRUE(te->isUsable(Capability::MASK_CLOCKRATE));
    te->setClockRate(8000);
    EXPECT_TRUE(te->isUsable(0));
    // clone() hands back a base pointer with a reference of its own, so copy and te are released
    // separately. The dynamic_cast shows that the copy keeps the derived type and not just the
    // base fields.
    Capability* copy = te->clone();
    EXPECT_NE(nullptr, dynamic_cast<CapabilityUserInputRFC2833*>(copy));
    EXPECT_EQ(8000, copy->getClockRate());
    copy->release();
    te->release();
}

TEST(CapabilityUserInput, DtmfCompareOnBaseFields) {
    auto* a = new CapabilityUserInputDTMF();
    auto* b = new CapabilityUserInputDTMF();
    EXPECT_EQ(0, a->compare(*b, 0));
    b->setDirection(Capability::DIR_RECEIVE);
    a->setDirection(Capability::DIR_RECEIVE_AND_TRANSMIT);
    // Receive-and-transmit against receive-only gives -1 for the side that offers more. intersect
    // then works in place, so a ends with the one direction both sides share.
    EXPECT_EQ(-1, a->compare(*b, 0));
    a->intersect(*b, 0);
    EXPECT_EQ(Capability::DIR_RECEIVE, a->getDirection());
    a->release();
    b->release();
}

TEST(CapabilityData, H224BitRates) {
    auto* h224 = new CapabilityDataH224();
    EXPECT_EQ(Capability::CLASS_DATA, h224->getClass());
    EXPECT_EQ(UniStr("application"), h224->getSdpMediaType());
    EXPECT_EQ(0, h224->getDataMaxBitRate());
    h224->setDataMaxBitRate(100);
    // The 100 is stored as given and capped to 64 when read through getMaxBitRate, which is why
    // the copy still reports 100 as its raw value. The cap belongs to CapabilityDataH224: the
    // plain CapabilityData at the end is built with TYPE_H224 too, yet returns its 300 unchanged.
    EXPECT_EQ(64, h224->getMaxBitRate());
    EXPECT_EQ(0, h224->getMinBitRate());
    EXPECT_EQ(UniStr("H224@64H"), h224->toString(false));
    Capability* copy = h224->clone();
    ASSERT_NE(nullptr, dynamic_cast<CapabilityDataH224*>(copy));
    EXPECT_EQ(100, static_cast<CapabilityData*>(copy)->getDataMaxBitRate());
    copy->release();

    auto* other = new CapabilityDataH224();
    other->setDataMaxBitRate(50);
    // The larger data rate, 100 against 50, gives 1. With the rate's mask bit set the field is
    // left out and nothing else differs, hence 0.
    EXPECT_EQ(1, h224->compare(*other, 0));
    EXPECT_EQ(0, h224->compare(*other, CapabilityData::MASK_MAX_BIT_RATE));
    h224->intersect(*other, 0);
    EXPECT_EQ(50, h224->getDataMaxBitRate());
    h224->setDataMaxBitRate(-1);
    // MASK_CLOCKRATE is set in both calls, so the data rate alone decides: a rate of -1 makes the
    // capability unusable unless its own mask bit waives that check.
    EXPECT_FALSE(h224->isUsable(Capability::MASK_CLOCKRATE));
    EXPECT_TRUE(h224->isUsable(Capability::MASK_CLOCKRATE | CapabilityData::MASK_MAX_BIT_RATE));
    other->release();
    h224->release();

    auto* data = new CapabilityData(Capability::TYPE_H224);
    data->setDataMaxBitRate(300);
    EXPECT_EQ(300, data->getMaxBitRate());
    data->release();
}

// The top bit of the first byte plays no part: 0x7E and 0xFE give the same kind, and so do 0x7F
// and 0xFF. The kind then fixes how many bytes the identifier takes: 1, 2 or 6.
TEST(H224ClientId, Kinds) {
    const struct {
        uint8_t first;
        int kind;
        int length;
        const char* name;
    } rows[] = {
        {0x05, 0, 1, "STD"}, {0x7E, 1, 2, "EXT"}, {0xFE, 1, 2, "EXT"},
        {0x7F, 2, 6, "NST"}, {0xFF, 2, 6, "NST"}, {0x00, 0, 1, "STD"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.kind, H224ClientId::kindOf(row.first)) << int(row.first);
        EXPECT_EQ(row.length, H224ClientId::expectedLength(row.kind));
        EXPECT_STREQ(row.name, H224ClientId::kindName(row.kind));
    }
    EXPECT_STREQ("?", H224ClientId::kindName(3));
}

TEST(H224ClientId, Read) {
    H224ClientId id;
    const uint8_t nonStandardShort[] = {0x7F, 0x00};
    // A non-standard identifier needs 6 bytes, so 2 are refused, yet the bytes that did arrive are
    // stored with their count. A caller must go by the return value, not by getLength().
    EXPECT_FALSE(id.read(nonStandardShort, 2));
    EXPECT_EQ(2, id.getLength());
    EXPECT_EQ(0x7F, id.getBytes()[0]);
    const uint8_t standard[] = {0x05};
    // The same object is read into again, so a read has to replace the kind, length and bytes that
    // the previous one left behind.
    EXPECT_TRUE(id.read(standard, 1));
    EXPECT_EQ(H224ClientId::KIND_STANDARD, id.getKind());
    EXPECT_EQ(1, id.getLength());
    const uint8_t longer[] = {0x7E, 0x12, 0x34, 0x56};
    EXPECT_TRUE(id.read(longer, 4));
    EXPECT_EQ(2, id.getLength());  // only the expected length is copied
    EXPECT_EQ(0x12, id.getBytes()[1]);
    EXPECT_EQ(0, id.getBytes()[2]);
    EXPECT_FALSE(id.read(standard, 0));
    EXPECT_FALSE(id.read(nullptr, 3));
}

TEST(CapabilityControl, H239) {
    auto* h239 = new CapabilityControlH239();
    EXPECT_EQ(Capability::CLASS_CONTROL, h239->getClass());
    EXPECT_EQ(UniStr("H239P-CONTROL@0H"), h239->toString(false));
    EXPECT_EQ(0, h239->getMinBitRate());
    EXPECT_EQ(UniStr("h239ControlCapability"), h239->getH245Name());
    Capability* copy = h239->clone();
    EXPECT_NE(nullptr, dynamic_cast<CapabilityControlH239*>(copy));
    copy->release();
    h239->release();
}

TEST(CapabilityMultiplex, H2250) {
    auto* h2250 = new CapabilityMultiplexH2250();
    // This type has class 0 and no printable name, so toString falls back to a question mark,
    // followed by -1 for a bit rate that is not given.
    EXPECT_EQ(0, h2250->getClass());
    EXPECT_EQ(UniStr("?@-1H"), h2250->toString(false));
    Capability* copy = h2250->clone();
    EXPECT_NE(nullptr, dynamic_cast<CapabilityMultiplexH2250*>(copy));
    copy->release();
    h2250->release();
}

TEST(CapabilityMultiplex, H223Presence) {
    auto* h223 = new CapabilityMultiplexH223();
    // The sub-capability getters return nullptr when the part is absent, and otherwise a pointer
    // with a reference added for the caller, who must release it.
    EXPECT_EQ(nullptr, h223->getAnnexC());
    h223->setAnnexCPresent(true);
    H223AnnexCCapability* first = h223->getAnnexC();
    h223->setAnnexCPresent(true);  // present: nothing changes
    H223AnnexCCapability* second = h223->getAnnexC();
    EXPECT_EQ(first, second);
    EXPECT_EQ(3, first->getRefCount());  // the owner's and two callers'
    second->release();
    // Removing the part gives up the owner's reference only: the count went from 3 to 2 with
    // second->release() and drops to 1 here.
    h223->setAnnexCPresent(false);
    EXPECT_EQ(nullptr, h223->getAnnexC());
    EXPECT_EQ(1, first->getRefCount());  // the caller's reference keeps it alive
    first->release();

    // Unlike Annex C, the multiplex table is present in a newly built capability.
    H223MultiplexTableCapability* table = h223->getMultiplexTable();
    ASSERT_NE(nullptr, table);
    EXPECT_TRUE(table->isBasic());
    table->setBasic(false);
    EXPECT_TRUE(table->isEnhanced());
    EXPECT_EQ(1, table->maximumNestingDepth_);
    table->release();

    // Without a table the JSON form omits it; reading one creates it again.
    h223->setMultiplexTablePresent(false);
    EXPECT_EQ(nullptr, h223->getMultiplexTable());
    EXPECT_FALSE(h223->toJSON().hasMember(UniStr("h223MultiplexTableCapability")));
    JSON_object json;
    ASSERT_TRUE(json.fromString(
        UniStr("{\"h223MultiplexTableCapability\": {\"maximumElementListSize\": 9}}")));
    EXPECT_TRUE(h223->fromJSON(json));
    table = h223->getMultiplexTable();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(9, table->maximumElementListSize_);
    table->release();
    h223->release();
}

TEST(CapabilityMultiplex, H223CopyMakesPresenceEqual) {
    auto* source = new CapabilityMultiplexH223();
    source->setMobileMultilinkFramePresent(true);
    source->setMultiplexTablePresent(false);
    source->bitRate_ = 77;
    MobileMultilinkFrameCapability* mmf = source->getMobileMultilinkFrame();
    // The getter gives access to the source's own object, so the 5 stays in the source after this
    // reference is released.
    mmf->maximumSampleSize_ = 5;
    mmf->release();

    auto* target = new CapabilityMultiplexH223();
    target->setAnnexCPresent(true);
    // The two sides differ in both directions: the target has an Annex C part and its default
    // table, the source has neither but does have a frame part. Copying therefore has to remove
    // parts as well as create them.
    source->copyTo(*target);
    EXPECT_EQ(nullptr, target->getAnnexC());
    EXPECT_EQ(nullptr, target->getMultiplexTable());
    MobileMultilinkFrameCapability* copied = target->getMobileMultilinkFrame();
    ASSERT_NE(nullptr, copied);
    MobileMultilinkFrameCapability* original = source->getMobileMultilinkFrame();
    EXPECT_NE(original, copied);  // a copy, not a shared sub-capability
    original->release();
    EXPECT_EQ(5, copied->maximumSampleSize_);
    copied->release();
    EXPECT_EQ(77, target->bitRate_);
    EXPECT_EQ(source->toJSON().toString(), target->toJSON().toString());

    Capability* clone = source->clone();
    EXPECT_EQ(source->toJSON().toString(), clone->toJSON().toString());
    clone->release();
    target->release();
    source->release();
}

}  // namespace
