// The capability base: type, class and direction tables, names, creation by
// type, preferred payload types, printed form, compare, usability, intersect.
#include <gtest/gtest.h>

#include "capability/Capability.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityControl.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityMultiplex.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "rtp/shared/RtpSessionTypes.h"
#include "rtp/srtp/SrtpCryptoSuites.h"

namespace {

// Releases a capability at the end of a scope.
struct CapRef {
    explicit CapRef(Capability* c) : cap(c) {}
    ~CapRef() {
        if (cap) cap->release();
    }
    CapRef(const CapRef&) = delete;
    CapRef& operator=(const CapRef&) = delete;
    Capability* operator->() const { return cap; }
    Capability& operator*() const { return *cap; }
    Capability* cap;
};

struct TypeRow {
    int type;
    const char* name;
    const char* jsonName;
    const char* h245Name;
    const char* encodingName;
    int clockRate;
    int createdType;  // getType() of createByType(type)
    int createdClass;
};

// The type table, typed from the capability model's definition.
const TypeRow kTypeRows[] = {
    {0x1, "G723", "G7231", "g7231", "G723", 8000, 0x1, 2},
    {0x2, "G711A", "G711A", "g711Alaw64k", "PCMA", 8000, 0x2, 2},
    {0x4, "G711U", "G711U", "g711Ulaw64k", "PCMU", 8000, 0x4, 2},
    {0x8, "GSM", "GSMFR", "gsmFullRate", "GSM", 8000, 0, 0},
    {0x10, "G728", "G728", "g728", "G728", 8000, 0x10, 2},
    {0x20, "G729", "G729", "g729", "G729", 8000, 0x20, 2},
    {0x40, "?", "UNKNOWN", "", "", -1, 0, 0},
    {0x80, "OPUS", "OPUS", "opus", "opus", 48000, 0x80, 2},
    {0x100, "AMR", "AMR", "amr", "AMR", 8000, 0x100, 2},
    {0x200, "G722", "G722-64k", "g722-64k", "G722", 8000, 0x200, 2},
    {0x400, "G7221", "G7221", "g7221", "G7221", 16000, 0x400, 2},
    {0x800, "G7221C", "G7221C", "g7221c", "G7221", 32000, 0x800, 2},
    {0x1000, "H261", "H261", "h261VideoCapability", "H261", 90000, 0x1000, 4},
    {0x2000, "H263", "H263", "h263VideoCapability", "H263", 90000, 0x2000, 4},
    {0x4000, "H264", "H264", "h264VideoCapability", "H264", 90000, 0x4000, 4},
    {0x8000, "RTVIDEO", "RTVIDEO", "rtvideoVideoCapability", "x-rtvc1", 90000, 0x8000, 4},
    {0x10000, "VP8", "VP8", "vp8VideoCapability", "VP8", 90000, 0x10000, 4},
    {0x20000, "?", "UNKNOWN", "ulpfec", "ulpfec", -1, 0, 0},
    {0x40000, "H224", "H224", "h224", "H224", 8000, 0x40000, 8},
    {0x80000, "?", "UNKNOWN", "", "", -1, 0, 0},
    {0x100000, "UI_BASICSTRING", "UI_BASICSTRING", "basicString", "", -1, 0x100000, 32},
    {0x200000, "UI_GENERALSTRING", "UI_GENERALSTRING", "generalString", "", -1, 0x200000, 32},
    {0x400000, "UI_HOOKFLASH", "UI_HOOKFLASH", "hookflash", "", -1, 0x400000, 32},
    {0x800000, "UI_IA5STRING", "UI_IA5STRING", "iA5String", "", -1, 0x800000, 32},
    {0x1000000, "UI_DTMF", "UI_DTMF", "dtmf", "", -1, 0x1000000, 32},
    {0x2000000, "UI_RFC2833", "UI_RFC2833", "RFC2833", "telephone-event", 8000, 0x2000000, 32},
    {0x4000000, "CTRL_H239", "CTRL_H239", "h239ControlCapability", "", -1, 0x4000000, 64},
    {0x8000000, "?", "UNKNOWN", "", "", -1, 0, 0},
    {0x10000000, "?", "UNKNOWN", "", "", -1, 0, 0},
    {0x20000000, "?", "MPX_H223 ", "h223Capability ", "", -1, 0x20000000, 0},
    {0x40000000, "?", "MPX_H2250", "h2250Capability", "", -1, 0x40000000, 0},
    {0, "?", "UNKNOWN", "", "", -1, 0, 0},
    {0x3, "?", "UNKNOWN", "", "", -1, 0, 0},
};

TEST(Capability, TypeTableAndCreateByType) {
    for (const TypeRow& row : kTypeRows) {
        SCOPED_TRACE(row.type);
        EXPECT_STREQ(row.name, Capability::typeName(row.type));
        EXPECT_STREQ(row.jsonName, Capability::typeJsonName(row.type));
        EXPECT_STREQ(row.h245Name, Capability::h245Name(row.type));
        EXPECT_STREQ(row.encodingName, Capability::encodingName(row.type));
        EXPECT_EQ(row.clockRate, Capability::defaultClockRate(row.type));
        CapRef cap(Capability::createByType(row.type));
        ASSERT_NE(nullptr, cap.cap);
        EXPECT_EQ(1, cap->getRefCount());
        EXPECT_EQ(row.createdType, cap->getType());
        EXPECT_EQ(row.createdClass, cap->getClass());
        // A clone keeps the class and every field.
        CapRef copy(cap->clone());
        EXPECT_EQ(typeid(*cap.cap), typeid(*copy.cap));
        EXPECT_EQ(cap->toString(true), copy->toString(true));
        EXPECT_EQ(0, copy->compare(*cap, 0));
    }
}

TEST(Capability, JsonClassNamesMapBackToTypes) {
    for (const TypeRow& row : kTypeRows) {
        int type = -1;
        ASSERT_TRUE(Capability::typeFromJsonName(UniStr(row.jsonName), type)) << row.jsonName;
        if (std::string(row.jsonName) != "UNKNOWN") {
            EXPECT_EQ(row.type, type);
        }
    }
    int type = -1;
    EXPECT_FALSE(Capability::typeFromJsonName(UniStr("MPX_H223"), type));  // the blank counts
    EXPECT_FALSE(Capability::typeFromJsonName(UniStr("g711u"), type));     // case counts
}

TEST(Capability, ClassAndDirectionTables) {
    const struct {
        int mediaClass;
        const char* jsonName;
        const char* sdp;
        int types;
    } rows[] = {
        {1, "GENERIC", "", 0},
        {2, "AUDIO", "audio", 0xFBF},
        {4, "VIDEO", "video", 0x1F000},
        {8, "DATA", "application", 0x40000},
        {16, "NONSTANDARD", "nonstandard", 0},
        {32, "USERINPUT", "userinput", 0x3F00000},
        {64, "CONTROL", "", 0x4000000},
        {0, "UNKNOWN", "", 0},
        {3, "UNKNOWN", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mediaClass);
        EXPECT_STREQ(row.jsonName, Capability::classJsonName(row.mediaClass));
        EXPECT_STREQ(row.sdp, Capability::sdpMediaTypeName(row.mediaClass));
        EXPECT_EQ(row.types, Capability::typesOfClass(row.mediaClass));
        if (row.sdp[0] != '\0') {
            EXPECT_EQ(row.mediaClass, Capability::classFromSdpMediaType(UniStr(row.sdp)));
        }
    }
    EXPECT_EQ(4, Capability::classFromSdpMediaType(UniStr("VIDEO")));
    EXPECT_EQ(0, Capability::classFromSdpMediaType(UniStr("")));
    EXPECT_EQ(0, Capability::classFromSdpMediaType(UniStr("text")));

    const char* shortNames[] = {"", "RX", "TX", "RX&TX", "", ""};
    const char* jsonNames[] = {"UNKNOWN",  "RECEIVE", "TRANSMIT", "RECEIVE_AND_TRANSMIT",
                               "INACTIVE", "UNKNOWN"};
    for (int d = 0; d <= 5; ++d) {
        EXPECT_STREQ(shortNames[d], Capability::directionShortName(d));
        EXPECT_STREQ(jsonNames[d], Capability::directionJsonName(d));
    }
    EXPECT_STREQ("UNKNOWN", Capability::directionJsonName(-1));
}

TEST(Capability, TypeMaskToString) {
    EXPECT_EQ(UniStr("G723 G711A"), Capability::typeMaskToString(0x3));
    EXPECT_EQ(UniStr(""), Capability::typeMaskToString(0));
    EXPECT_EQ(UniStr("G729 ? OPUS"), Capability::typeMaskToString(0x20 | 0x40 | 0x80));
    EXPECT_EQ(UniStr("CTRL_H239 ? ?"),
              Capability::typeMaskToString(0x4000000 | 0x20000000 | 0x40000000));
}

TEST(Capability, NamesFollowTheExplicitName) {
    CapRef g711(new CapabilityAudioG711U());
    EXPECT_EQ(UniStr("g711Ulaw64k"), g711->getH245Name());
    EXPECT_EQ(UniStr("PCMU"), g711->getName());
    g711->setName(UniStr("custom"));
    EXPECT_EQ(UniStr("custom"), g711->getH245Name());
    EXPECT_EQ(UniStr("custom"), g711->getName());

    CapRef h223(new CapabilityMultiplexH223());
    EXPECT_EQ(UniStr("?"), h223->getTypeName());
    EXPECT_EQ(UniStr("h223Capability "), h223->getH245Name());

    // The media type: explicit one, else the class's default.
    EXPECT_EQ(UniStr("audio"), g711->getSdpMediaType());
    g711->setSdpMediaType(UniStr("x-audio"));
    EXPECT_EQ(UniStr("x-audio"), g711->getSdpMediaType());
    CapRef control(new CapabilityControlH239());
    EXPECT_EQ(UniStr(""), control->getSdpMediaType());
}

TEST(Capability, PayloadTypesExplicitAndDefault) {
    CapRef g711(new CapabilityAudioG711U());
    EXPECT_EQ(0, g711->getPayloadType());
    g711->setPayloadType(96);
    EXPECT_EQ(96, g711->getPayloadType());
    g711->setPayloadType(-5);
    EXPECT_EQ(0, g711->getPayloadType());
    CapRef opus(new CapabilityAudioOpus());
    EXPECT_EQ(-1, opus->getPayloadType());
}

TEST(Capability, PreferredPayloadTypes) {
    const struct {
        int type;
        int pt;
    } fixed[] = {{0x1, 4},         {0x2, 8},       {0x4, 0},        {0x10, 15},
                 {0x20, 18},       {0x80, 99},     {0x100, 100},    {0x200, 9},
                 {0x1000, 31},     {0x8000, 121},  {0x10000, 120},  {0x40000, 96},
                 {0x2000000, 101}, {0x100000, -1}, {0x4000000, -1}, {0x20000000, -1}};
    for (const auto& row : fixed) {
        CapRef cap(Capability::createByType(row.type));
        EXPECT_EQ(row.pt, Capability::getPreferredPayloadType(*cap)) << row.type;
    }
    CapRef gsm(new Capability(Capability::TYPE_GSM));  // only a generic one carries GSM
    EXPECT_EQ(3, Capability::getPreferredPayloadType(*gsm));

    auto* g7221 = new CapabilityAudioG7221();
    CapRef g7221Ref(g7221);
    EXPECT_EQ(-1, Capability::getPreferredPayloadType(*g7221));
    g7221->setMaxBitRateBps(32000);
    EXPECT_EQ(105, Capability::getPreferredPayloadType(*g7221));
    g7221->setMaxBitRateBps(24000);
    EXPECT_EQ(106, Capability::getPreferredPayloadType(*g7221));

    auto* g7221c = new CapabilityAudioG7221C();
    CapRef g7221cRef(g7221c);
    const int modes[][2] = {{0x70, 102}, {0x60, 103}, {0x40, 104}, {0, -1}};
    for (const auto& m : modes) {
        g7221c->setSupportedExtendedModes(m[0]);
        EXPECT_EQ(m[1], Capability::getPreferredPayloadType(*g7221c)) << m[0];
    }
}

TEST(Capability, PreferredPayloadTypesOfVideo) {
    auto* h263 = new CapabilityVideoH263();
    CapRef h263Ref(h263);
    EXPECT_EQ(34, Capability::getPreferredPayloadType(*h263));
    h263->setH263Level(CapabilityVideoH263::LEVEL_H263_1998);
    EXPECT_EQ(113, Capability::getPreferredPayloadType(*h263));
    h263->setH239Roles(0);
    EXPECT_EQ(113, Capability::getPreferredPayloadType(*h263));
    h263->setH239Roles(1);
    EXPECT_EQ(123, Capability::getPreferredPayloadType(*h263));

    const struct {
        int svc;
        int profile;
        int mode;
        int roles;
        int pt;
    } rows[] = {
        {0, 0x40, 0, -1, 114}, {0, 0x40, 1, -1, 115}, {0, 0x08, 0, -1, 116}, {0, 0x08, 1, -1, 117},
        {0, 0x40, 1, 1, 125},  {0, 0x08, 1, 1, 117},  {0, 0x40, 0, 0, 114},  {1, 0x40, 0, -1, 124},
        {1, 0x08, 1, 2, 127},  {2, 0x08, 1, 1, 122},
    };
    for (const auto& row : rows) {
        auto* h264 = new CapabilityVideoH264();
        CapRef ref(h264);
        h264->setSvcMode(row.svc);
        h264->setProfile(row.profile, false);
        h264->setPacketizationMode(row.mode);
        h264->setH239Roles(row.roles);
        EXPECT_EQ(row.pt, Capability::getPreferredPayloadType(*h264))
            << row.svc << " " << row.profile << " " << row.mode << " " << row.roles;
    }
}

TEST(Capability, PrintedForms) {
    CapRef g711(new CapabilityAudioG711U());
    EXPECT_EQ(UniStr("G711U@640H"), g711->toString(false));
    EXPECT_EQ(UniStr("G711U@640H PT=0 8KHz dir[UNKNOWN] crypt=UNKNOWN"), g711->toString(true));

    g711->setDirection(Capability::DIR_RECEIVE_AND_TRANSMIT);
    g711->setRtcpFlags(RtpSessionTypes::RTCP_FB_NACK | RtpSessionTypes::RTCP_FB_PLI);
    g711->setCryptoSuites(SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
    g711->setClockRate(44100);
    EXPECT_EQ(UniStr("G711U@640H RX&TX PT=0 44100Hz dir[RECEIVE_AND_TRANSMIT] RTCP=") +
                  RtpSessionTypes::rtcpFlagsToString(3) +
                  " crypt=" + SrtpCryptoSuites::cryptoSuitesToString(2),
              g711->toString(true));

    // Inactive and unknown direction values; no clock rate at all.
    CapRef dtmf(new CapabilityUserInputDTMF());
    dtmf->setDirection(Capability::DIR_INACTIVE);
    EXPECT_EQ(UniStr("UI_DTMF@-1H PT=dyn dir[INACTIVE] crypt=UNKNOWN"), dtmf->toString(true));
    dtmf->setDirection(9);
    EXPECT_EQ(UniStr("UI_DTMF@-1H PT=dyn crypt=UNKNOWN"), dtmf->toString(true));

    CapRef opus(new CapabilityAudioOpus());
    EXPECT_EQ(UniStr("OPUS@1280H PT=dyn 48KHz dir[UNKNOWN] crypt=UNKNOWN"), opus->toString(true));

    CapRef g729(new CapabilityAudioG729());
    g729->setAnnexes(UniStr("B"), true);
    EXPECT_EQ(UniStr("G729/B@80H"), g729->toString(false));

    CapRef rfc2833(new CapabilityUserInputRFC2833());
    EXPECT_EQ(UniStr("UI_RFC2833@-1H"), rfc2833->toString(false));
    CapRef h239(new CapabilityControlH239());
    EXPECT_EQ(UniStr("H239P-CONTROL@0H"), h239->toString(false));
    CapRef h223(new CapabilityMultiplexH223());
    EXPECT_EQ(UniStr("?@-1H"), h223->toString(false));
}

TEST(Capability, PrintedFormOfH239Roles) {
    auto* h263 = new CapabilityVideoH263();
    CapRef ref(h263);
    const struct {
        int roles;
        const char* prefix;
    } rows[] = {{-1, ""}, {0, "H239-"}, {1, "H239P-"}, {2, "H239L-"}, {3, "H239LP-"}};
    for (const auto& row : rows) {
        h263->setH239Roles(row.roles);
        EXPECT_EQ(UniStr(row.prefix) + "H263@-1H", h263->toString(false)) << row.roles;
    }
}

TEST(Capability, Compare) {
    auto make = [](int dir, int clock, int pt) {
        auto* cap = new Capability(Capability::TYPE_GSM);
        cap->setDirection(dir);
        cap->setClockRate(clock);
        cap->setPayloadType(pt);
        return cap;
    };
    const struct {
        int dirA, clockA, ptA, dirB, clockB, ptB, mask, result;
    } rows[] = {
        {1, 8000, 0, 1, 8000, 0, 0, 0},
        {1, 16000, 0, 1, 8000, 0, 0, 1},  // higher clock rate
        {1, 8000, 0, 1, 16000, 0, 0, -1},
        {1, 8000, 0, 1, 16000, 0, 1, 0},  // clock rate masked
        {1, 8000, 0, 3, 8000, 0, 0, 1},   // receive-only within receive-and-transmit
        {3, 8000, 0, 1, 8000, 0, 0, -1},
        {1, 8000, 0, 2, 8000, 0, 0, 0},    // neither direction contains the other
        {1, 16000, 0, 3, 8000, 0, 0, 1},   // both say plus
        {3, 16000, 0, 1, 8000, 0, 0, -2},  // plus and minus
        {1, 8000, 9, 1, 8000, 8, 0, 1},    // payload type above
        {1, 8000, 9, 1, 8000, 8, 4, 0},
    };
    for (const auto& row : rows) {
        CapRef a(make(row.dirA, row.clockA, row.ptA));
        CapRef b(make(row.dirB, row.clockB, row.ptB));
        EXPECT_EQ(row.result, a->compare(*b, row.mask))
            << row.dirA << "/" << row.clockA << "/" << row.ptA << " vs " << row.dirB << "/"
            << row.clockB << "/" << row.ptB << " mask " << row.mask;
    }

    // Program id and control URL: any difference is -2 unless masked.
    CapRef a(make(1, 8000, 0));
    CapRef b(make(1, 8000, 0));
    b->setProgramID(5);
    EXPECT_EQ(-2, a->compare(*b, 0));
    EXPECT_EQ(0, a->compare(*b, Capability::MASK_PROGRAMID));
    b->setProgramID(-1);
    b->setControlURL("rtsp://a");
    EXPECT_EQ(-2, a->compare(*b, 0));
    a->setControlURL(UniStr("rtsp://A"));  // case sensitive
    EXPECT_EQ(-2, a->compare(*b, 0));
    a->setControlURL("rtsp://a");
    EXPECT_EQ(0, a->compare(*b, 0));

    // RTCP flags and crypto suites compare as sets.
    a->setRtcpFlags(1);
    b->setRtcpFlags(3);
    EXPECT_EQ(1, a->compare(*b, 0));
    EXPECT_EQ(0, a->compare(*b, Capability::MASK_RTCPFLAGS));
    a->setCryptoSuites(6);
    b->setCryptoSuites(2);
    EXPECT_EQ(-2, a->compare(*b, 0));
    EXPECT_EQ(-1, a->compare(*b, Capability::MASK_RTCPFLAGS));
}

TEST(Capability, UsabilityAndIntersect) {
    CapRef generic(new Capability(0));
    EXPECT_FALSE(generic->isUsable(0));
    EXPECT_TRUE(generic->isUsable(Capability::MASK_CLOCKRATE));
    generic->setClockRate(8000);
    EXPECT_TRUE(generic->isUsable(0));

    CapRef a(new Capability(0));
    CapRef b(new Capability(0));
    a->setDirection(3);
    b->setDirection(1);
    a->setClockRate(16000);
    b->setClockRate(-1);
    a->setRtcpFlags(0x7);
    b->setRtcpFlags(0x5);
    a->setCryptoSuites(0x6);
    b->setCryptoSuites(0x2);
    a->setPayloadType(9);
    b->setPayloadType(8);
    a->intersect(*b, 0);
    EXPECT_EQ(1, a->getDirection());
    EXPECT_EQ(-1, a->getClockRate());
    EXPECT_EQ(0x5u, a->getRtcpFlags());
    EXPECT_EQ(0x2u, a->getCryptoSuites());
    EXPECT_EQ(9, a->getPayloadType());  // not intersected

    CapRef c(new Capability(0));
    c->setDirection(3);
    c->setClockRate(16000);
    c->intersect(*b, Capability::MASK_DIRECTION | Capability::MASK_CLOCKRATE);
    EXPECT_EQ(3, c->getDirection());
    EXPECT_EQ(16000, c->getClockRate());
}

TEST(Capability, CopyToCopiesTheBaseFields) {
    CapRef source(new Capability(Capability::TYPE_FEC));
    source->setName(UniStr("n"));
    source->setDirection(2);
    source->setSdpMediaType(UniStr("video"));
    source->setPayloadType(97);
    source->setClockRate(90000);
    source->setProgramID(3);
    source->setRtcpFlags(0x10);
    source->setControlURL("u");
    source->setCryptoSuites(4);
    CapRef target(new Capability(0));
    source->copyTo(*target);
    EXPECT_EQ(Capability::TYPE_FEC, target->getType());
    EXPECT_EQ(source->toString(true), target->toString(true));
    EXPECT_EQ(0, target->compare(*source, 0));
    EXPECT_EQ(UniStr("n"), target->getStoredName());
    EXPECT_EQ(3, target->getProgramID());
}

}  // namespace
