/*
 * Checks how H.261 and H.263 picture parameters pass between SDP text, SDPVideoFormatH26x and the
 * capability objects. Text goes in through parse or parseFmtp and is read back as picture
 * intervals (MPI), bit rate and rewritten parameters. Other tests fill the format from a
 * capability or from picture flags, or carry it through a capability into a new fmtp line. An MPI
 * of 0 stands for a size that is not present. The tests share no state, though some reuse one
 * object to show that old values are replaced.
 */
#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "sdp/attribute/SDPFieldA_fmtp.h"
#include "sdp/format/SDPVideoFormatH26x.h"

namespace {

using sdp_test::makeLine;
using sdp_test::str;
using F = SDPVideoFormatH26x;

TEST(SdpH26xFormat, ParseTable) {
    const struct {
        const char* text;
        // False does not mean that nothing was kept: "34 CIF=1;F=10" fails, yet CIF=1 stays in the
        // format.
        bool ok;
        // A bare "34" leaves all sizes at 0. Parameters that name no standard size, such as
        // MaxBR=2000 alone, give SQCIF, QCIF and CIF an interval of 1.
        int mpi[5];  // SQCIF, QCIF, CIF, CIF4, CIF16
        // Holds -1 when the text gives no limit. The value is in units of 100 bit/s, so
        // bitrate=384000 is read as 3840.
        int maxBitRate;
        // The rewritten form lists custom sizes first, then standard sizes from large to small,
        // then annexes, so a bare D comes back as D=1. The bit rate is not part of it.
        const char* params;
    } table[] = {
        {"34", true, {0, 0, 0, 0, 0}, -1, ""},
        {"34 MaxBR=2000", true, {1, 1, 1, 0, 0}, 2000, "CIF=1;QCIF=1;SQCIF=1"},
        {"31 CIF=2;QCIF=1", true, {0, 1, 2, 0, 0}, -1, "CIF=2;QCIF=1"},
        {"34 bitrate=384000", true, {1, 1, 1, 0, 0}, 3840, "CIF=1;QCIF=1;SQCIF=1"},
        {"34 CUSTOM=640,480,2", true, {1, 1, 1, 0, 0}, -1, "CUSTOM=640,480,1;CIF=1;QCIF=1;SQCIF=1"},
        {"34 CUSTOM=0,480;CIF=1", true, {0, 0, 1, 0, 0}, -1, "CIF=1"},
        {"34 CIF=1;QCIF=2;D;F=1", true, {0, 2, 1, 0, 0}, -1, "CIF=1;QCIF=2;D=1;F=1"},
        {"34 CIF=1;F;F=0", true, {0, 0, 1, 0, 0}, -1, "CIF=1"},
        {"34 CIF=1;F;F=x", true, {0, 0, 1, 0, 0}, -1, "CIF=1"},
        {"34 CIF=1;F;F=true", false, {0, 0, 1, 0, 0}, -1, "CIF=1;F=1"},
        {"34 CIF=1;F=10", false, {0, 0, 1, 0, 0}, -1, "CIF=1"},
        {"34  ;", true, {1, 1, 1, 0, 0}, -1, "CIF=1;QCIF=1;SQCIF=1"},
    };
    for (const auto& row : table) {
        F format;
        EXPECT_EQ(format.parse(UniStr(row.text)), row.ok) << row.text;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(format.getMPI(i), row.mpi[i]) << row.text << i;
        EXPECT_EQ(format.getMaxBitRate(), row.maxBitRate) << row.text;
        EXPECT_EQ(str(format.paramString()), row.params) << row.text;
        // Two characters are enough because each row starts with a two-digit payload type.
        EXPECT_EQ(str(format.getFormat()), std::string(row.text).substr(0, 2));
    }
}

TEST(SdpH26xFormat, NinthCustomFormatIgnored) {
    std::string text = "34 ";
    // Widths run from 16 to 144. The eighth entry, at index 7, is 8 * 16 = 128, and the ninth,
    // 144, must be dropped.
    for (int i = 1; i <= 9; ++i) text += "CUSTOM=" + std::to_string(i * 16) + ",96;";
    F format;
    format.parse(UniStr(text.c_str()));
    EXPECT_EQ(format.getCustomFormatCount(), 8);
    EXPECT_EQ(format.getCustomFormat(7).maxWidth, 128);
}

// A picture clock ticks every divisor * 1001 / 1800000 seconds. Divisor 60 gives the standard
// 29.97 Hz, hence 1. Divisor 90 gives ticks 1.5 times as long, so two of them span 3 standard
// intervals.
TEST(SdpH26xFormat, CustomMpiFromPictureClock) {
    auto capability = UniRef<CapabilityVideoH263>::adopt(new CapabilityVideoH263());
    for (const auto& [divisor, expected] : {std::pair{60, 1}, std::pair{90, 3}}) {
        // The capability is reused in both rounds; without the reset the first custom size would
        // still be there in the second.
        capability->resetCustomPictureFormats();
        CapabilityVideoH263::CustomPictureFormat custom;
        custom.maxWidth = custom.minWidth = 320;
        custom.maxHeight = custom.minHeight = 240;
        // With no standard interval set, the expected value has to come from the picture clock
        // added below.
        custom.standardMPI = 0;
        CapabilityVideoH263::CustomPCF pcf;
        pcf.clockConversionCode = 1001;
        pcf.clockDivisor = divisor;
        custom.addCustomPCF(pcf);
        ASSERT_TRUE(capability->addCustomPictureFormat(custom));
        F format;
        format.fromCapability(capability.get());
        EXPECT_EQ(str(format.paramString()), "CUSTOM=320,240," + std::to_string(expected));
    }
}

TEST(SdpH26xFormat, PictureFlags) {
    F format;
    EXPECT_TRUE(format.setFromPictureFlags(8192, 0x12, 1));
    EXPECT_EQ(format.getMPI(F::SIZE_QCIF), 1);
    EXPECT_EQ(format.getMPI(F::SIZE_CIF), 1);
    ASSERT_EQ(format.getCustomFormatCount(), 2);
    EXPECT_EQ(format.getCustomFormat(0).maxWidth, 352);
    EXPECT_EQ(format.getCustomFormat(0).maxHeight, 288);
    EXPECT_EQ(format.getCustomFormat(1).maxWidth, 176);
    // Reuses the filled format, so the zeros checked next prove that the QCIF and CIF values from
    // the first call are cleared.
    EXPECT_TRUE(format.setFromPictureFlags(4096, 0x40, 1));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(format.getMPI(i), 0);
    EXPECT_FALSE(format.setFromPictureFlags(4, 0x12, 1));
}

TEST(SdpH26xFormat, CapabilityRoundTripThroughFmtp) {
    auto fmtp = makeLine<SDPFieldA_fmtp>("a=fmtp:34 CIF=2;QCIF=1;MaxBR=3000;F");
    F in;
    ASSERT_TRUE(in.parseFmtp(fmtp.get()));
    auto h263 = UniRef<CapabilityVideoH263>::adopt(new CapabilityVideoH263());
    EXPECT_EQ(in.toCapability(h263.get()), 1);
    EXPECT_EQ(h263->getPayloadType(), 34);
    EXPECT_EQ(h263->getCifMPI(), 2);
    EXPECT_EQ(h263->getQcifMPI(), 1);
    EXPECT_EQ(h263->getMaxBitRate(), 3000);

    auto written = UniRef<SDPFieldA_fmtp>::adopt(new SDPFieldA_fmtp(1));
    EXPECT_TRUE(written->setFromCapability(h263.get()));
    EXPECT_EQ(str(written->getFormat()), "34");
    // Searches for a part of the text, since the line may also carry the bit rate and annex.
    EXPECT_NE(str(written->getParameters()).find("CIF=2;QCIF=1"), std::string::npos);

    auto h261 = UniRef<CapabilityVideoH261>::adopt(new CapabilityVideoH261());
    F empty;
    // A format with no content converts to nothing and returns 0, whereas the filled ones return
    // 1.
    EXPECT_EQ(empty.toCapability(h261.get()), 0);
    F qcif;
    qcif.parse(UniStr("31 QCIF=3"));
    EXPECT_EQ(qcif.toCapability(h261.get()), 1);
    EXPECT_EQ(h261->getQcifMPI(), 3);
    EXPECT_EQ(h261->getPayloadType(), 31);
}

TEST(SdpH26xFormat, Names) {
    EXPECT_STREQ(F::sizeName(4), "CIF16");
    // Index 5 is one past the last size. It is also what sizeIndex returns for an unknown name, so
    // the two functions agree.
    EXPECT_STREQ(F::sizeName(5), "?");
    EXPECT_EQ(F::sizeIndex("cif4"), 3);
    EXPECT_EQ(F::sizeIndex("VGA"), 5);
    F format;
    format.setAnnexes(UniStr("tdf"), true);
    // Letters given in lower case and in any order come back in upper case and sorted.
    EXPECT_EQ(str(format.annexLetters()), "DFT");
    EXPECT_TRUE(format.hasAnnex('d'));
}

}  // namespace
