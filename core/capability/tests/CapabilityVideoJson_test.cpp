// The JSON form of the video capabilities: round trips through the factory,
// the quirks of the form, and refused input.
#include <gtest/gtest.h>

#include <string>

#include "CapVideoTestSupport.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoRtVideo.h"
#include "capability/CapabilityVideoVP8.h"
#include "log/json/JSON_array.h"

namespace {

using CV = CapabilityVideo;
using H263 = CapabilityVideoH263;
using H264 = CapabilityVideoH264;

CapabilityVideoH263* fullH263() {
    auto* cap = new H263();
    cap->setH263Level(2);
    cap->setAnnexes(UniStr("DFIJKLPT"), true);
    cap->setOption(H263::OPT_ERROR_COMPENSATION, true);
    cap->setOption(H263::OPT_VIDEO_BAD_MBS, true);
    cap->setPictureFormats(CV::VF_SQCIF | CV::VF_QCIF | CV::VF_CIF | CV::VF_VGA, 2);
    cap->setCif4MPI(3);
    cap->setMaxBitRate(3840);
    cap->setHrdB(7);
    cap->setBppMaxKb(8);
    H263::CustomPictureFormat custom;
    custom.minWidth = 320;
    custom.maxWidth = 800;
    custom.minHeight = 240;
    custom.maxHeight = 600;
    custom.standardMPI = 0;
    custom.anyPixelAspectRatio = false;
    H263::CustomPCF pcf;
    pcf.clockConversionCode = 1000;
    pcf.clockDivisor = 45;
    pcf.customMPI = 2;
    custom.addCustomPCF(pcf);
    custom.addCustomPCF(H263::CustomPCF());
    custom.addPixelAspectCode(2);
    custom.addPixelAspectCode(5);
    custom.addExtendedPAR(16, 9);
    cap->addCustomPictureFormat(custom);
    cap->setH239Roles(1);
    cap->setDirection(Capability::DIR_RECEIVE);
    cap->setPayloadType(96);
    return cap;
}

CapabilityVideoH264* fullH264() {
    auto* cap = new H264();
    cap->setFromProfileLevelId(UniStr("64e01f"));
    cap->setCustomLimits(8160, 244800, 30000);
    cap->setMaxBitRate(20000);
    cap->setMaxStaticMBPS(1000);
    cap->setAdditionalModesSupported(0x40);
    cap->setPacketizationMode(1);
    cap->setMstMode(H264::MST_NI_TC);
    cap->setH239Roles(3);
    cap->setName(UniStr("H264"));
    cap->setDirection(Capability::DIR_RECEIVE_AND_TRANSMIT);
    return cap;
}

// Every kind, written, read back through the factory and written again, gives
// the same text and a capability of the same class that compares equal.
TEST(CapabilityVideoJson, RoundTripOfEveryKind) {
    auto* h261 = new CapabilityVideoH261();
    h261->setQcifMPI(1);
    h261->setCifMPI(2);
    h261->setTemporalSpatialTradeOff(true);
    h261->setStillImageTransmission(true);
    h261->setMaxBitRate(3840);
    auto* vp8 = new CapabilityVideoVP8();
    vp8->setMaxFr(30);
    vp8->setMaxFs(8160);
    vp8->setMaxBitRate(25000);
    auto* rt = new CapabilityVideoRtVideo();
    rt->setH239Roles(0);
    Capability* caps[] = {
        h261, new CapabilityVideoH261(), fullH263(), new H263(), fullH264(), new H264(),
        vp8,  new CapabilityVideoVP8(),  rt};
    for (Capability* cap : caps) {
        CapRef<Capability> held(cap);
        SCOPED_TRACE(cap->toString(true).c_str());
        const UniStr written = cap->toJSON().toString();
        CapRef<Capability> back(readBackThroughText(*cap));
        ASSERT_TRUE(back) << written.c_str();
        EXPECT_EQ(typeid(*cap), typeid(*back));
        EXPECT_EQ(written, back->toJSON().toString());
        EXPECT_EQ(cap->toString(true), back->toString(true));
        // The default payload type comes back as an explicit one, which the
        // base compares as stored; everything else compares equal.
        EXPECT_EQ(0, static_cast<CV*>(back.get())->compare64(*cap, Capability::MASK_PAYLOADTYPE));
    }
}

TEST(CapabilityVideoJson, MembersOfTheForm) {
    CapRef<H263> h263(fullH263());
    const JSON_object json = h263->toJSON();
    EXPECT_EQ("H263", json.getString(UniStr("class")));
    EXPECT_EQ("VIDEO", json.getString(UniStr("type")));
    EXPECT_EQ(2, json.getInt(UniStr("h263_level")));
    EXPECT_EQ("DFIJKLPT", json.getString(UniStr("annexesEnabled")));
    EXPECT_TRUE(json.getBool(UniStr("f_errorCompensation")));
    EXPECT_TRUE(json.getBool(UniStr("f_h263Options_videoBadMBsCap")));
    // Options that are off are not written.
    EXPECT_FALSE(json.hasMember(UniStr("f_pbFrames")));
    EXPECT_EQ(2, json.getInt(UniStr("numCustomPictureFormats")));
    const JSON_array* formats = json.getArray(UniStr("f_h263Options_customPictureFormat"));
    ASSERT_EQ(2, formats->getCount());
    const JSON_object* custom = formats->getObject(1);
    EXPECT_EQ(800, custom->getInt(UniStr("f_maxCustomPictureWidth")));
    EXPECT_EQ(2, custom->getInt(UniStr("numCustomPCFs")));
    EXPECT_EQ(2, custom->getArray(UniStr("f_mPI_customPCF"))->getCount());
    EXPECT_EQ(16 + 256 * 9,
              custom->getArray(UniStr("f_pixelAspectInformation_extendedPAR"))->getInt(0));
    // Empty arrays are left out.
    const JSON_object* vga = formats->getObject(0);
    EXPECT_EQ(0, vga->getInt(UniStr("numCustomPCFs")));
    EXPECT_FALSE(vga->hasMember(UniStr("f_mPI_customPCF")));
    EXPECT_FALSE(vga->hasMember(UniStr("f_pixelAspectInformation_pixelAspectCode")));

    CapRef<H264> h264(fullH264());
    const JSON_object j264 = h264->toJSON();
    EXPECT_EQ("H264LEV_3_2", j264.getString(UniStr("f_level")));
    EXPECT_EQ("NI-TC", j264.getString(UniStr("f_mstMode")));
    EXPECT_EQ(7864320, j264.getInt(UniStr("f_customMaxDPB_bytes")));
    EXPECT_EQ(2000000, j264.getInt(UniStr("maxBandwidthBps")));
    EXPECT_EQ(1, j264.getInt(UniStr("f_packetizationMode")));
    EXPECT_EQ(3, j264.getInt(UniStr("h239Roles")));

    CapRef<CapabilityVideoVP8> vp8(new CapabilityVideoVP8());
    const JSON_object jvp8 = vp8->toJSON();
    EXPECT_EQ(60, jvp8.getInt(UniStr("f_max_fr")));
    EXPECT_EQ(3600, jvp8.getInt(UniStr("f_max_fs")));
    EXPECT_EQ(-1, jvp8.getInt(UniStr("f_maxBitRate")));
}

TEST(CapabilityVideoJson, QuirksOfTheForm) {
    // The chosen format is written as its name and read only as a number.
    CapRef<CapabilityVideoRtVideo> rt(new CapabilityVideoRtVideo());
    ASSERT_TRUE(rt->setChosenVideoFormat(CV::VF_VGA));
    CapRef<Capability> back(readBackThroughText(*rt));
    ASSERT_TRUE(back);
    EXPECT_EQ(0, static_cast<CV*>(back.get())->getChosenVideoFormatValue());

    // An unlisted level is written as "H264LEV_unknown" and reads back as no
    // level at all; a missing level reads as no level, so no formats.
    CapRef<H264> odd(new H264());
    odd->setLevel(14);
    CapRef<Capability> oddBack(readBackThroughText(*odd));
    ASSERT_TRUE(oddBack);
    EXPECT_EQ(0, static_cast<H264*>(oddBack.get())->getLevel());
    CapRef<Capability> bare(Capability::createFromJSON(jsonOf(R"({"class":"H264"})")));
    ASSERT_TRUE(bare);
    EXPECT_EQ(0, static_cast<H264*>(bare.get())->getLevel());
    EXPECT_EQ(0, static_cast<H264*>(bare.get())->getVideoFormats());

    // An unknown MST mode name leaves the mode.
    CapRef<H264> mst(new H264());
    mst->setMstMode(2);
    EXPECT_TRUE(mst->fromJSON(jsonOf(R"({"f_level":"H264LEV_1","f_mstMode":"XX"})")));
    EXPECT_EQ(2, mst->getMstMode());

    // "annexesEnabled" is written only.
    CapRef<H263> h263(new H263());
    EXPECT_TRUE(h263->fromJSON(jsonOf(R"({"annexesEnabled":"DEFG"})")));
    EXPECT_EQ("", h263->getAnnexes());

    // Missing members leave the fields; the custom formats change only with a
    // count.
    CapRef<H263> kept(fullH263());
    EXPECT_TRUE(kept->fromJSON(
        jsonOf(R"({"f_h263Options_customPictureFormat":[{"f_maxCustomPictureWidth":9}]})")));
    EXPECT_EQ(2, kept->getNumCustomPictureFormats());
    EXPECT_EQ(2, kept->getCifMPI());
    EXPECT_TRUE(kept->fromJSON(jsonOf(R"({"numCustomPictureFormats":0})")));
    EXPECT_EQ(0, kept->getNumCustomPictureFormats());
}

// Refused members: a clear error, and no capability from the factory.
TEST(CapabilityVideoJson, BadInputGivesNoCapability) {
    const char* cases[] = {
        // wrong kinds
        R"({"class":"H261","f_cifMPI":"1"})",
        R"({"class":"H261","f_stillImageTransmission":"true"})",
        R"({"class":"H263","f_pbFrames":1})",
        R"({"class":"H263","h263_level":[2]})",
        R"({"class":"H264","f_level":31})",
        R"({"class":"H264","f_level":"H264LEV_1","f_profile":{}})",
        R"({"class":"H264","f_level":"H264LEV_1","f_mstMode":3})",
        R"({"class":"VP8","f_max_fs":"3600"})",
        R"({"class":"RTVIDEO","h239Roles":true})",
        R"({"class":"RTVIDEO","chosenVideoFormat":{}})",
        R"({"class":"RTVIDEO","chosenVideoFormat":null})",
        // numbers that are not plain 32-bit integers
        R"({"class":"H261","f_qcifMPI":99999999999})",
        R"({"class":"H261","f_qcifMPI":1.5})",
        R"({"class":"H263","f_cifMPI":1e3})",
        R"({"class":"H264","f_level":"H264LEV_1","f_packetizationMode":4294967297})",
        R"({"class":"VP8","f_maxBitRate":-99999999999999999999})",
        R"({"class":"RTVIDEO","chosenVideoFormat":123456789012})",
        // counts outside their limits or beyond their arrays
        R"({"class":"H263","numCustomPictureFormats":17})",
        R"({"class":"H263","numCustomPictureFormats":-1})",
        R"({"class":"H263","numCustomPictureFormats":1})",
        R"({"class":"H263","numCustomPictureFormats":2,
            "f_h263Options_customPictureFormat":[{"f_maxCustomPictureWidth":9}]})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":{}})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":[1]})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":
            [{"numCustomPCFs":17,"f_mPI_customPCF":[]}]})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":
            [{"numCustomPCFs":1,"f_mPI_customPCF":[{"f_clockDivisor":"x"}]}]})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":
            [{"numCustomPCFs":1,"f_mPI_customPCF":[7]}]})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":
            [{"numPixelAspectCodes":15}]})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":
            [{"numPixelAspectCodes":2,"f_pixelAspectInformation_pixelAspectCode":[1,"a"]}]})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":
            [{"numExtendedPARs":1,"f_pixelAspectInformation_extendedPAR":[2.5]}]})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":
            [{"numExtendedPARs":1,"f_pixelAspectInformation_extendedPAR":[99999999999]}]})",
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":
            [{"numExtendedPARs":1,"f_pixelAspectInformation_extendedPAR":7}]})",
        // no such class
        R"({"class":"H264 ","f_level":"H264LEV_1"})",
        R"({"f_level":"H264LEV_1"})",
    };
    for (const char* text : cases) {
        JSON_object json;
        ASSERT_TRUE(json.fromString(UniStr(text))) << text;
        Capability* cap = Capability::createFromJSON(json);
        EXPECT_EQ(nullptr, cap) << text;
        if (cap != nullptr) cap->release();
    }

    // Counts at their limits are taken.
    std::string pars = "[";
    for (int i = 0; i < H263::kMaxExtendedPARs; ++i) pars += (i ? ",257" : "257");
    pars += "]";
    const std::string atLimit =
        R"({"class":"H263","numCustomPictureFormats":1,"f_h263Options_customPictureFormat":
            [{"f_maxCustomPictureWidth":640,"f_minCustomPictureWidth":640,
              "f_maxCustomPictureHeight":480,"f_minCustomPictureHeight":480,
              "numExtendedPARs":256,"f_pixelAspectInformation_extendedPAR":)" +
        pars + "}]}";
    CapRef<Capability> taken(Capability::createFromJSON(jsonOf(atLimit.c_str())));
    ASSERT_TRUE(taken);
    const H263::CustomPictureFormat f = static_cast<H263*>(taken.get())->customPictureFormatAt(0);
    EXPECT_EQ(256, f.getNumExtendedPARs());
    EXPECT_EQ(CV::VF_VGA, static_cast<H263*>(taken.get())->getVideoFormats());
    const std::string overLimit = std::string(atLimit).replace(atLimit.find("256"), 3, "257");
    EXPECT_EQ(nullptr, Capability::createFromJSON(jsonOf(overLimit.c_str())));
}

TEST(CapabilityVideoJson, RefusedReadLeavesTheCustomFormats) {
    CapRef<H263> cap(fullH263());
    EXPECT_FALSE(cap->fromJSON(jsonOf(R"({"numCustomPictureFormats":2,
        "f_h263Options_customPictureFormat":[{"f_maxCustomPictureWidth":9},{"numCustomPCFs":99}]})")));
    EXPECT_EQ(2, cap->getNumCustomPictureFormats());
    EXPECT_EQ(640, cap->customPictureFormatAt(0).maxWidth);
}

// Damaged text (cut short, or a byte replaced) never crashes the readers.
TEST(CapabilityVideoJson, DamagedTextIsHandled) {
    CapRef<H263> h263(fullH263());
    CapRef<H264> h264(fullH264());
    const std::string texts[] = {h263->toJSON().toString().c_str(),
                                 h264->toJSON().toString().c_str()};
    const char replacements[] = {'"', '[', '-', '9'};
    int created = 0;
    for (const std::string& text : texts) {
        for (size_t cut = 0; cut <= text.size(); cut += 7) {
            JSON_object json;
            if (!json.fromText(text.data(), static_cast<int>(cut))) continue;
            if (Capability* cap = Capability::createFromJSON(json)) {
                ++created;
                cap->release();
            }
        }
        for (size_t at = 0; at < text.size(); at += 3) {
            for (char c : replacements) {
                std::string damaged = text;
                damaged[at] = c;
                JSON_object json;
                if (!json.fromString(UniStr(damaged.c_str()))) continue;
                if (Capability* cap = Capability::createFromJSON(json)) {
                    ++created;
                    cap->release();
                }
            }
        }
    }
    EXPECT_GT(created, 0);
}

}  // namespace
