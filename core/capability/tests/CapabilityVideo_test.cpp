#include "capability/CapabilityVideo.h"

#include <gtest/gtest.h>

#include "CapVideoTestSupport.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoRtVideo.h"
#include "log/json/JSON_primitive.h"

namespace {

using CV = CapabilityVideo;

struct FormatCase {
    int bit;
    const char* name;
    int width;
    int height;
};

TEST(CapabilityVideo, FormatTableNamesAndSizes) {
    const FormatCase cases[] = {
        {0x1, "SQCIF", 128, 96},
        {0x2, "QCIF", 176, 144},
        {0x4, "CGA", 320, 200},
        {0x8, "QVGA", 320, 240},
        {0x10, "CIF", 352, 288},
        {0x20, "VGA", 640, 480},
        {0x40, "CIF4", 704, 576},
        {0x80, "NTSC", 720, 480},
        {0x100, "PAL", 768, 576},
        {0x200, "SVGA", 800, 600},
        {0x400, "QHD", 960, 540},
        {0x800, "XGA", 1024, 768},
        {0x1000, "HD-720", 1280, 720},
        {0x2000, "WXGA-768", 1280, 768},
        {0x4000, "WXGA-800", 1280, 800},
        {0x8000, "SXGA", 1280, 1024},
        {0x10000, "CIF16", 1408, 1152},
        {0x20000, "HD-1080", 1920, 1080},
        {0x40000, "HD-1440", 2560, 1440},
        {0x80000, "4K-UHD", 3840, 2160},
        // No single known bit: no name and no size.
        {0, "?", 0, 0},
        {0x3, "?", 0, 0},
        {0x100000, "?", 0, 0},
        {-1, "?", 0, 0},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.bit);
        EXPECT_STREQ(c.name, CV::videoFormatName(c.bit));
        EXPECT_EQ(c.width, CV::videoFormatWidth(c.bit));
        EXPECT_EQ(c.height, CV::videoFormatHeight(c.bit));
    }
    EXPECT_EQ(260, CV::videoFormatMacroblocks(CV::VF_CGA));       // 20 x 13
    EXPECT_EQ(8160, CV::videoFormatMacroblocks(CV::VF_HD_1080));  // 120 x 68
}

TEST(CapabilityVideo, FormatMasksToTextAndHighest) {
    EXPECT_EQ("QCIF CIF", CV::videoFormatsToString(0x12));
    EXPECT_EQ("", CV::videoFormatsToString(0));
    EXPECT_EQ("SQCIF ?", CV::videoFormatsToString(0x100001));
    EXPECT_EQ("4K-UHD ?", CV::videoFormatsToString(static_cast<int>(0x80080000u)));
    EXPECT_EQ(0x1000, CV::highestVideoFormat(0x1032));
    EXPECT_EQ(0x80000, CV::highestVideoFormat(0xFFFFF));
    EXPECT_EQ(0, CV::highestVideoFormat(0x100000));  // above the table only
    EXPECT_EQ(0, CV::highestVideoFormat(0));
}

TEST(CapabilityVideo, RolesFromContentAttribute) {
    const struct {
        const char* text;
        int roles;
    } cases[] = {
        {"slides", 1},
        {"presentation", 1},
        {"alt", 2},
        {"presentation,alt", 3},
        {"presentation alt", 3},
        {" ,presentation ,, alt, ", 3},
        {"main", -1},
        {"alt,main", -1},
        {"main slides", -1},
        {"", 0},
        {" , ", 0},
        {"speaker", 0},
        {"Slides", 0},  // tokens are case sensitive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.roles, CV::h239RolesFromContent(UniStr(c.text))) << '"' << c.text << '"';
    }
}

TEST(CapabilityVideo, ContentTokensAndMpiNames) {
    EXPECT_EQ(0, CV::contentIndex(UniStr("")));
    EXPECT_EQ(0, CV::contentIndex(UniStr("main")));
    EXPECT_EQ(1, CV::contentIndex(UniStr("slides")));
    EXPECT_EQ(1, CV::contentIndex(UniStr("presentation")));
    EXPECT_EQ(2, CV::contentIndex(UniStr("alt")));
    EXPECT_EQ(-1, CV::contentIndex(UniStr("sl")));
    EXPECT_STREQ("main", CV::contentName(0));
    EXPECT_STREQ("presentation", CV::contentName(1));
    EXPECT_STREQ("alt", CV::contentName(2));
    EXPECT_STREQ("", CV::contentName(3));
    EXPECT_STREQ("", CV::contentName(-1));

    EXPECT_STREQ("sqcifMPI", CV::mpiFieldName(CV::VF_SQCIF));
    EXPECT_STREQ("qcifMPI", CV::mpiFieldName(CV::VF_QCIF));
    EXPECT_STREQ("cifMPI", CV::mpiFieldName(CV::VF_CIF));
    EXPECT_STREQ("cif4MPI", CV::mpiFieldName(CV::VF_CIF4));
    EXPECT_STREQ("cif16MPI", CV::mpiFieldName(CV::VF_CIF16));
    EXPECT_STREQ("?", CV::mpiFieldName(CV::VF_VGA));
}

TEST(CapabilityVideo, BaseHasNoFormats) {
    CapRef<CV> cap(new CV(Capability::TYPE_H264));
    EXPECT_EQ(Capability::CLASS_VIDEO, cap->getClass());
    EXPECT_EQ(-1, cap->getH239Roles());
    EXPECT_EQ(0, cap->getVideoFormats());
    EXPECT_EQ(0, cap->getMaxVideoFormat());
    EXPECT_FALSE(cap->isMaxVideoFormatAtLeast(CV::VF_CIF4));
    EXPECT_TRUE(cap->isMaxVideoFormatAtLeast(0));
    EXPECT_EQ(0, cap->getChosenVideoFormat());
    EXPECT_FALSE(cap->setChosenVideoFormat(CV::VF_CIF));
    EXPECT_EQ(0.0, cap->getMaxFrameRate(CV::VF_CIF));
}

TEST(CapabilityVideo, MaxFormatAndCounts) {
    CapRef<CapabilityVideoRtVideo> rt(new CapabilityVideoRtVideo());
    EXPECT_EQ(0x1000, rt->getMaxVideoFormat());
    EXPECT_EQ(4, rt->getVideoFormatCount());
    EXPECT_EQ("QCIF CIF VGA HD-720", rt->getVideoFormatsString());
    EXPECT_TRUE(rt->isMaxVideoFormatAtLeast(CV::VF_CIF4));
    EXPECT_TRUE(rt->isMaxVideoFormatAtLeast(CV::VF_HD_720));
    EXPECT_FALSE(rt->isMaxVideoFormatAtLeast(CV::VF_WXGA_768));
    EXPECT_TRUE(rt->isVideoFormatSupported(CV::VF_VGA | CV::VF_SVGA));
    EXPECT_FALSE(rt->isVideoFormatSupported(CV::VF_SVGA));
}

TEST(CapabilityVideo, ChosenFormat) {
    CapRef<CapabilityVideoH261> cap(new CapabilityVideoH261());
    cap->setQcifMPI(1);
    EXPECT_EQ(CV::VF_QCIF, cap->getChosenVideoFormat());  // the only format
    cap->setCifMPI(1);
    EXPECT_EQ(0, cap->getChosenVideoFormat());  // two formats, none chosen
    EXPECT_TRUE(cap->setChosenVideoFormat(CV::VF_CIF));
    EXPECT_EQ(CV::VF_CIF, cap->getChosenVideoFormat());
    EXPECT_FALSE(cap->setChosenVideoFormat(CV::VF_VGA));
    EXPECT_EQ(CV::VF_CIF, cap->getChosenVideoFormat());
}

TEST(CapabilityVideo, RolesCompareAndIntersect) {
    const struct {
        int mine;
        int theirs;
        int result;
    } cases[] = {
        {-1, 1, -2}, {1, -1, -2}, {-1, -1, 0}, {1, 3, 1},
        {3, 1, -1},  {1, 2, 0},   {0, 1, 1},   {2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mine << " vs " << c.theirs);
        CapRef<CV> a(new CV(Capability::TYPE_H264));
        CapRef<CV> b(new CV(Capability::TYPE_H264));
        a->setH239Roles(c.mine);
        b->setH239Roles(c.theirs);
        // Equal roles add no mark: identical capabilities compare as equal.
        EXPECT_EQ(c.result, a->compare64(*b, 0));
        EXPECT_EQ(c.result, a->compare(*b, 0));
        EXPECT_EQ(0, a->compare64(*b, CV::MASK_H239_ROLES));
    }
    CapRef<CV> a(new CV(Capability::TYPE_H264));
    CapRef<CV> b(new CV(Capability::TYPE_H264));
    a->setH239Roles(3);
    b->setH239Roles(1);
    a->intersect(*b, CV::MASK_H239_ROLES);
    EXPECT_EQ(3, a->getH239Roles());
    a->intersect(*b, 0);
    EXPECT_EQ(1, a->getH239Roles());
    b->setH239Roles(-1);
    a->intersect64(*b, 0);
    EXPECT_EQ(-1, a->getH239Roles());
}

TEST(CapabilityVideo, CompareAgainstOtherKindIsNotComparable) {
    CapRef<CV> video(new CV(Capability::TYPE_H264));
    CapRef<Capability> plain(new Capability(Capability::TYPE_G711U));
    EXPECT_EQ(-2, video->compare(*plain, 0));
}

TEST(CapabilityVideo, IntMaskKeepsBit31WithoutSignExtension) {
    // Bit 31 of an int mask is a flag of its own (an H.263 option); it must
    // not spill into the flags above it.
    CapRef<CV> a(new CV(Capability::TYPE_H264));
    CapRef<CV> b(new CV(Capability::TYPE_H264));
    a->setH239Roles(-1);
    b->setH239Roles(1);
    EXPECT_EQ(-2, a->compare(*b, static_cast<int>(0x80000000u)));
}

TEST(CapabilityVideo, CopyAndClone) {
    CapRef<CV> a(new CV(Capability::TYPE_H263));
    a->setH239Roles(2);
    a->setName(UniStr("content"));
    CapRef<Capability> copy(a->clone());
    auto* video = dynamic_cast<CV*>(copy.get());
    ASSERT_NE(nullptr, video);
    EXPECT_EQ(Capability::TYPE_H263, video->getType());
    EXPECT_EQ(2, video->getH239Roles());
    EXPECT_EQ("content", video->getName());
}

TEST(CapabilityVideo, JsonWritesChosenFormatByNameAndReadsOnlyIntegers) {
    CapRef<CapabilityVideoH261> cap(new CapabilityVideoH261());
    cap->setQcifMPI(1);
    cap->setCifMPI(1);
    cap->setH239Roles(1);
    JSON_object json = cap->toJSON();
    EXPECT_EQ("?", json.getString(UniStr("chosenVideoFormat")));
    EXPECT_EQ(1, json.getInt(UniStr("h239Roles")));

    ASSERT_TRUE(cap->setChosenVideoFormat(CV::VF_CIF));
    json = cap->toJSON();
    EXPECT_EQ("CIF", json.getString(UniStr("chosenVideoFormat")));

    // The name written does not read back: the field stays as it was.
    CapRef<CapabilityVideoH261> reread(new CapabilityVideoH261());
    EXPECT_TRUE(reread->fromJSON(json));
    EXPECT_EQ(0, reread->getChosenVideoFormatValue());
    EXPECT_EQ(1, reread->getH239Roles());

    // The bit value as an integer does.
    json.set(UniStr("chosenVideoFormat"), JSON_primitive(16));
    EXPECT_TRUE(reread->fromJSON(json));
    EXPECT_EQ(16, reread->getChosenVideoFormatValue());

    // Missing members leave the fields.
    EXPECT_TRUE(reread->fromJSON(jsonOf(R"({"type":"VIDEO"})")));
    EXPECT_EQ(16, reread->getChosenVideoFormatValue());
    EXPECT_EQ(1, reread->getH239Roles());
}

TEST(CapabilityVideo, PrintedFormCarriesH239Roles) {
    CapRef<CapabilityVideoH264> cap(new CapabilityVideoH264());
    EXPECT_EQ("H264_B1@-1H", cap->toString(false));
    cap->setH239Roles(1);
    EXPECT_EQ("H239P-H264_B1@-1H", cap->toString(false));
    cap->setH239Roles(3);
    EXPECT_EQ("H239LP-H264_B1@-1H", cap->toString(false));
    cap->setH239Roles(0);
    EXPECT_EQ("H239-H264_B1@-1H", cap->toString(false));
}

}  // namespace
