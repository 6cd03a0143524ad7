// H.261 and H.263 capabilities: picture intervals, annexes and levels, custom
// picture formats, and the 64-bit compare/intersect masks.
#include <gtest/gtest.h>

#include "CapVideoTestSupport.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"

namespace {

using CV = CapabilityVideo;
using H263 = CapabilityVideoH263;
using CustomFormat = CapabilityVideoH263::CustomPictureFormat;

// Builds a format with one size range and one standard interval, and leaves the picture clocks and
// aspect ratios at their defaults. Passing the same value as minimum and maximum describes a
// single size, such as 640, 640, 480, 480 for VGA.
CustomFormat customFormat(int minW, int maxW, int minH, int maxH, int mpi = 1) {
    CustomFormat f;
    f.minWidth = minW;
    f.maxWidth = maxW;
    f.minHeight = minH;
    f.maxHeight = maxH;
    f.standardMPI = mpi;
    return f;
}

// ---------------------------------------------------------------- H.261

TEST(CapabilityVideoH261, FormatsFollowTheIntervals) {
    CapRef<CapabilityVideoH261> cap(new CapabilityVideoH261());
    EXPECT_EQ(90000, cap->getClockRate());
    EXPECT_EQ(31, cap->getPayloadType());
    EXPECT_EQ(160, cap->getMinBitRate());
    EXPECT_EQ(0, cap->getVideoFormats());
    // Even with all mask bits set, a capability without an interval is not usable: the size flags
    // let supported sizes count, they do not waive the need for one.
    EXPECT_FALSE(cap->isUsable64(~uint64_t{0}));

    cap->setQcifMPI(1);
    cap->setCifMPI(2);
    // An interval of n means one picture every n ticks of the 29.97 Hz clock, and 0 means the size
    // is not supported. CIF at 2 therefore gives 29.97 / 2 = 14.985 pictures per second, and QCIF
    // at 1 gives the full 29.97.
    EXPECT_EQ(CV::VF_QCIF | CV::VF_CIF, cap->getVideoFormats());
    EXPECT_EQ(2, cap->getMPIForFormat(CV::VF_CIF));
    EXPECT_EQ(1, cap->getMPIForFormat(CV::VF_QCIF));
    EXPECT_EQ(0, cap->getMPIForFormat(CV::VF_VGA));
    EXPECT_DOUBLE_EQ(29.97 / 2, cap->getMaxFrameRate(CV::VF_CIF));
    EXPECT_DOUBLE_EQ(29.97, cap->getMaxFrameRate(CV::VF_QCIF));
    EXPECT_EQ(0.0, cap->getMaxFrameRate(CV::VF_SQCIF));

    cap->setCifMPI(0);
    EXPECT_EQ(0, cap->getMPIForFormat(CV::VF_CIF));  // not supported any more
    EXPECT_EQ(0.0, cap->getMaxFrameRate(CV::VF_CIF));
}

TEST(CapabilityVideoH261, UsabilityCountsOnlyFlaggedSizes) {
    CapRef<CapabilityVideoH261> cap(new CapabilityVideoH261());
    cap->setCifMPI(1);
    EXPECT_TRUE(cap->isUsable64(CapabilityVideoH261::MASK_CIF));
    EXPECT_FALSE(cap->isUsable64(CapabilityVideoH261::MASK_QCIF));
    // The two sorts of flag work in opposite ways. A size flag makes that size count, so mask 0
    // leaves no size to find, while MASK_CLOCKRATE waives a check, so the clock rate of 0 set
    // below stops mattering once it is given.
    EXPECT_FALSE(cap->isUsable(0));
    cap->setClockRate(0);
    EXPECT_FALSE(cap->isUsable64(CapabilityVideoH261::MASK_CIF));
    EXPECT_TRUE(cap->isUsable64(CapabilityVideoH261::MASK_CIF | Capability::MASK_CLOCKRATE));
}

TEST(CapabilityVideoH261, AnnexesBitRateAndOverhead) {
    CapRef<CapabilityVideoH261> cap(new CapabilityVideoH261());
    EXPECT_EQ("", cap->getAnnexes());
    EXPECT_EQ(-1, cap->getPacketizationOverhead(Capability::OVERHEAD_RTP_UDP_IP));
    cap->setStillImageTransmission(true);
    cap->setMaxBitRate(3840);
    EXPECT_EQ("D", cap->getAnnexes());
    EXPECT_EQ("H261/D@3840H", cap->toString(false));
    // The bit rate is in units of 100 bit/s, so 3840 stands for 384000, and the result is 19200 +
    // 2000 = 21200. Without a bit rate, or for another kind of overhead, the answer is -1.
    EXPECT_EQ(384000 / 20 + 2000, cap->getPacketizationOverhead(Capability::OVERHEAD_RTP_UDP_IP));
    EXPECT_EQ(-1, cap->getPacketizationOverhead(2));
}

TEST(CapabilityVideoH261, CompareAndIntersect) {
    using H261 = CapabilityVideoH261;
    const uint64_t sizes = H261::MASK_QCIF | H261::MASK_CIF;
    CapRef<H261> a(new H261());
    CapRef<H261> b(new H261());
    a->setCifMPI(1);
    b->setCifMPI(1);
    // Each differing field marks one side. Marks that agree give 1 or -1, no marks give 0, and
    // marks that point both ways give -2, meaning that the two cannot be ordered.
    EXPECT_EQ(0, a->compare64(*b, sizes));

    // The higher frame rate at the same largest size counts toward 1.
    b->setCifMPI(2);
    EXPECT_EQ(1, a->compare64(*b, sizes));
    EXPECT_EQ(-1, b->compare64(*a, sizes));
    // Without the size flags the sizes take no part.
    EXPECT_EQ(0, a->compare64(*b, 0));

    // A bigger largest size counts toward 1 for its side.
    b->setCifMPI(0);
    b->setQcifMPI(1);
    // Here a has CIF and b has only QCIF, so the largest sizes differ and that alone yields 1,
    // although both intervals are 1.
    EXPECT_EQ(1, a->compare64(*b, sizes));

    // Bit rate: none given against a value counts toward 1 for the -1 side;
    // two values, the smaller toward 1.
    b->setQcifMPI(0);
    b->setCifMPI(1);
    b->setMaxBitRate(640);
    EXPECT_EQ(1, a->compare64(*b, sizes));
    a->setMaxBitRate(3840);
    EXPECT_EQ(-1, a->compare64(*b, sizes));
    EXPECT_EQ(0, a->compare64(*b, sizes | H261::MASK_MAXBITRATE));
    a->setStillImageTransmission(true);  // the larger toward -1, with the smaller bit rate toward 1
    b->setMaxBitRate(3840);
    EXPECT_EQ(-1, a->compare64(*b, sizes));
    b->setMaxBitRate(7680);
    // The still image flag on a pulls toward -1, while its 3840 against 7680 pulls toward 1, so
    // the result is -2.
    EXPECT_EQ(-2, a->compare64(*b, sizes));

    // Intersect: intervals become the larger, flags the smaller.
    a->setQcifMPI(1);
    b->setCifMPI(3);
    b->setQcifMPI(0);
    // In intersect64 a size flag means that the field is skipped, the reverse of its role in
    // compare64 and isUsable64. CIF is not flagged and becomes max(1, 3) = 3, while QCIF is
    // flagged and keeps its 1 although b has 0.
    a->intersect64(*b, H261::MASK_QCIF);
    EXPECT_EQ(3, a->getCifMPI());
    EXPECT_EQ(1, a->getQcifMPI());  // flag set: left as it was
    EXPECT_FALSE(a->getStillImageTransmission());
    EXPECT_EQ(3840, a->getMaxBitRateValue());
    b->setMaxBitRate(-1);
    a->intersect64(*b, 0);
    // The intersection takes the plain smaller number, so a bit rate of -1, not given, replaces a
    // real limit of 3840.
    EXPECT_EQ(-1, a->getMaxBitRateValue());
}

// ---------------------------------------------------------------- H.263 names

TEST(CapabilityVideoH263, LevelNamesPayloadTypeAndEncodingName) {
    CapRef<H263> cap(new H263());
    EXPECT_EQ(90000, cap->getClockRate());
    EXPECT_EQ(1, cap->getH263Level());
    EXPECT_EQ("H263", cap->getTypeName());
    EXPECT_EQ(34, cap->getDefaultPayloadType());
    EXPECT_EQ("H263", cap->getEncodingName());
    // At level 1 the payload type decides the encoding name: the default 34 gives H263 and 96
    // gives H263-1998. It is put back to -1 next, so that the level alone decides the names that
    // follow.
    cap->setPayloadType(96);
    EXPECT_EQ("H263-1998", cap->getEncodingName());
    cap->setPayloadType(-1);
    cap->setH263Level(2);
    EXPECT_EQ("H263+", cap->getTypeName());
    EXPECT_EQ(-1, cap->getDefaultPayloadType());
    EXPECT_EQ("H263-1998", cap->getEncodingName());
    cap->setH263Level(3);
    EXPECT_EQ("H263++", cap->getTypeName());
    EXPECT_EQ("H263-2000", cap->getEncodingName());
}

// The level rises to what the letters need and does not fall: J needs 2, W needs 3, and T at level
// 3 leaves it there. Letters without an option, such as H, are skipped and the call still returns
// true. W and N raise the level but are not printed by getAnnexes, hence the empty strings.
TEST(CapabilityVideoH263, SetAnnexesTable) {
    const struct {
        int levelBefore;
        const char* letters;
        bool enable;
        int levelAfter;
        const char* annexes;
    } cases[] = {
        {1, "FJ", true, 2, "FJ"},      {1, "fj", true, 2, "FJ"},
        {2, "W", true, 3, ""},         {1, "W", true, 3, ""},
        {1, "DEFGH", true, 1, "DEFG"}, {1, "D1F", true, 1, "D"},  // a non-letter ends the text
        {1, "K", true, 2, "K"},        {1, "L", true, 2, "L"},
        {1, "P", true, 2, "P"},        {1, "ABCH", true, 1, ""},
        {1, "N", true, 2, ""},         {3, "T", true, 3, "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        CapRef<H263> cap(new H263());
        cap->setH263Level(c.levelBefore);
        EXPECT_TRUE(cap->setAnnexes(UniStr(c.letters), c.enable));
        EXPECT_EQ(c.levelAfter, cap->getH263Level());
        EXPECT_EQ(c.annexes, cap->getAnnexes());
    }
    CapRef<H263> cap(new H263());
    // Only F and J are looked up by option here: F stands for advanced prediction and J for the
    // deblocking filter. The J also raises the level to 2, which is what the disabling call must
    // leave alone.
    cap->setAnnexes(UniStr("DEFJ"), true);
    EXPECT_TRUE(cap->getOption(H263::OPT_ADVANCED_PREDICTION));
    EXPECT_TRUE(cap->getOption(H263::OPT_DEBLOCKING_FILTER));
    cap->setAnnexes(UniStr("DE"), false);  // disabling never changes the level
    EXPECT_EQ(2, cap->getH263Level());
    EXPECT_EQ("FJ", cap->getAnnexes());
}

// Several options can belong to one annex, but just one of them makes getAnnexes print the letter.
// The letters appear although the capability is still at level 1, since setOption, unlike
// setAnnexes, leaves the level as it is.
TEST(CapabilityVideoH263, AnnexLettersOfSingleOptions) {
    const struct {
        H263::H263Option option;
        const char* annexes;
    } cases[] = {
        {H263::OPT_SLICES_NO_ORDER_RECT, "K"},
        {H263::OPT_FULL_PICTURE_SNAPSHOT, "L"},
        {H263::OPT_PARTIAL_PICTURE_SNAPSHOT, ""},  // not announced as L
        {H263::OPT_PROGRESSIVE_REFINEMENT, ""},
        {H263::OPT_DYNAMIC_PICTURE_RESIZING_BY_FOUR, "P"},
        {H263::OPT_DYNAMIC_WARPING_HALF_PEL, ""},  // only resizing-by-four announces P
        {H263::OPT_REDUCED_RESOLUTION_UPDATE, "Q"},
        {H263::OPT_INDEPENDENT_SEGMENT_DECODING, "R"},
        {H263::OPT_ERROR_COMPENSATION, ""},
    };
    for (const auto& c : cases) {
        CapRef<H263> cap(new H263());
        cap->setOption(c.option, true);
        EXPECT_EQ(c.annexes, cap->getAnnexes()) << H263::optionJsonName(c.option);
    }
    CapRef<H263> all(new H263());
    // The letters go in backwards and come out in alphabetical order, so the printed text does not
    // depend on the order in which annexes were enabled.
    all->setAnnexes(UniStr("TSRQPMLKJIGFED"), true);
    EXPECT_EQ("DEFGIJKLMPQRST", all->getAnnexes());
    EXPECT_TRUE(all->setOptionByName(UniStr("f_h263Options_videoBadMBsCap"), true));
    EXPECT_TRUE(all->getOption(H263::OPT_VIDEO_BAD_MBS));
    EXPECT_FALSE(all->setOptionByName(UniStr("f_noSuchOption"), true));
}

TEST(CapabilityVideoH263, OptionMaskBits) {
    EXPECT_EQ(0x8000000u, H263::optionMaskBit(H263::OPT_UNRESTRICTED_VECTOR));
    EXPECT_EQ(0x80000000u, H263::optionMaskBit(H263::OPT_TEMPORAL_SPATIAL_TRADEOFF));
    // The options run past bit 31: this one is bit 34, and reduced resolution update is bit 57. A
    // 32-bit mask cannot hold them, so they have to go through the 64-bit calls, and a shifted 1
    // must be a uint64_t before the shift.
    EXPECT_EQ(0x400000000u, H263::optionMaskBit(H263::OPT_ERROR_COMPENSATION));
    EXPECT_EQ(0x800000000u, H263::optionMaskBit(H263::OPT_ADVANCED_INTRA_CODING));
    EXPECT_EQ(0x200000000000000u, H263::optionMaskBit(H263::OPT_REDUCED_RESOLUTION_UPDATE));
    EXPECT_EQ(uint64_t{1} << 58, H263::optionMaskBit(H263::OPT_SEPARATE_VIDEO_BACK_CHANNEL));
    EXPECT_EQ(uint64_t{1} << 60, H263::optionMaskBit(H263::OPT_VIDEO_BAD_MBS));
}

// ---------------------------------------------------------------- formats

TEST(CapabilityVideoH263, SetPictureFormatsMakesCustomFormatsForOtherSizes) {
    CapRef<H263> cap(new H263());
    // QCIF and CIF have interval fields of their own, while VGA has none and becomes a custom
    // format whose minimum and maximum are equal. getDetails lists the standard sizes only, so VGA
    // shows up in customPictureFormatsToString instead.
    cap->setPictureFormats(CV::VF_QCIF | CV::VF_CIF | CV::VF_VGA, 1);
    EXPECT_EQ(1, cap->getQcifMPI());
    EXPECT_EQ(1, cap->getCifMPI());
    EXPECT_EQ(0, cap->getSqcifMPI());
    ASSERT_EQ(1, cap->getNumCustomPictureFormats());
    const CustomFormat vga = cap->customPictureFormatAt(0);
    EXPECT_EQ(640, vga.minWidth);
    EXPECT_EQ(640, vga.maxWidth);
    EXPECT_EQ(480, vga.minHeight);
    EXPECT_EQ(480, vga.maxHeight);
    EXPECT_EQ(1, vga.standardMPI);
    EXPECT_EQ(0, vga.getNumCustomPCFs());
    EXPECT_EQ(CV::VF_QCIF | CV::VF_CIF | CV::VF_VGA, cap->getVideoFormats());
    EXPECT_EQ(" Formats=qcif;cif; ", cap->getDetails());
    EXPECT_EQ("{ 640x480@max29.97 }", cap->customPictureFormatsToString(false));

    // Every sized bit but the standard five becomes a custom format, at most 16.
    cap->setPictureFormats(CV::VF_ALL, 2);
    EXPECT_EQ(15, cap->getNumCustomPictureFormats());
    EXPECT_EQ(CV::VF_ALL, cap->getVideoFormats());
    EXPECT_EQ(2, cap->getCif16MPI());
    EXPECT_EQ(" Formats=sqcif;qcif;cif16;cif4;cif; ", cap->getDetails());
    // From the highest bit down: the first custom format is 4K-UHD.
    EXPECT_EQ(3840, cap->customPictureFormatAt(0).maxWidth);

    cap->clearPictureFormats();
    EXPECT_EQ(0, cap->getVideoFormats());
    EXPECT_EQ(0, cap->getNumCustomPictureFormats());
}

TEST(CapabilityVideoH263, CustomFormatRangeCoversSizesWithin) {
    CapRef<H263> cap(new H263());
    // A size is supported when its width and its height both lie within the range, ends included.
    // CIF, 352x288, fits 320 to 800 by 240 to 600.
    ASSERT_TRUE(cap->addCustomPictureFormat(customFormat(320, 800, 240, 600)));
    // QVGA, VGA, NTSC and SVGA, also CIF, CIF4 and PAL; not CGA (height 200)
    // nor QHD (width 960).
    EXPECT_EQ(CV::VF_QVGA | CV::VF_CIF | CV::VF_VGA | CV::VF_CIF4 | CV::VF_NTSC | CV::VF_PAL |
                  CV::VF_SVGA,
              cap->getVideoFormats());
    EXPECT_FALSE(cap->isVideoFormatSupported(CV::VF_CGA));
    EXPECT_FALSE(cap->addCustomPictureFormat(customFormat(0, 0, 10, 10)));  // invalid
    EXPECT_EQ(1, cap->getNumCustomPictureFormats());
}

TEST(CapabilityVideoH263, FrameRatesFromIntervalsAndPictureClocks) {
    CapRef<H263> cap(new H263());
    cap->setCifMPI(2);
    // The rate is 30000 / (1001 * interval), so an interval of 2 gives 30000 / 2002. VGA has
    // neither an interval nor a custom format yet and gives 0.
    EXPECT_DOUBLE_EQ(30000.0 / 2002, cap->getMaxFrameRate(CV::VF_CIF));  // 14.985
    EXPECT_EQ(0.0, cap->getMaxFrameRate(CV::VF_VGA));

    // The interval of 4 would give this format only 7.49 pictures per second, less than the 14.985
    // that CIF already has. The picture clock added below reaches 1800000 / (1001 * 60 * 1) =
    // 29.97 and so decides the maximum.
    CustomFormat wide = customFormat(352, 704, 288, 576, 4);
    CapabilityVideoH263::CustomPCF pcf;
    pcf.clockDivisor = 60;
    pcf.customMPI = 1;  // 29.97
    ASSERT_TRUE(wide.addCustomPCF(pcf));
    ASSERT_TRUE(cap->addCustomPictureFormat(wide));
    // The custom format covers CIF: its picture clock beats the CIF interval.
    EXPECT_DOUBLE_EQ(1800000.0 / (1001 * 60), cap->getMaxFrameRate(CV::VF_CIF));
    EXPECT_DOUBLE_EQ(1800000.0 / (1001 * 60), cap->getMaxFrameRate(CV::VF_VGA));
    // The interval of the standard size is kept when the custom one is larger.
    EXPECT_EQ(2, cap->mpiForFormat(CV::VF_CIF));
    // A size that is not standard has no interval of its own: 0 stays 0.
    EXPECT_EQ(0, cap->mpiForFormat(CV::VF_VGA));

    CapRef<H263> lower(new H263());
    lower->setCifMPI(4);
    lower->addCustomPictureFormat(customFormat(352, 352, 288, 288, 3));
    EXPECT_EQ(3, lower->mpiForFormat(CV::VF_CIF));
}

TEST(CapabilityVideoH263, LoweringToBaselineDropsH263PlusFeatures) {
    CapRef<H263> cap(new H263());
    cap->setAnnexes(UniStr("DFIJLT"), true);
    cap->addCustomPictureFormat(customFormat(640, 640, 480, 480));
    EXPECT_EQ(2, cap->getH263Level());
    cap->setH263Level(1);
    EXPECT_EQ(1, cap->getH263Level());
    // D and F belong to baseline H.263 and survive the drop to level 1, while I, J, L and T go,
    // together with the custom formats.
    EXPECT_EQ("DF", cap->getAnnexes());
    EXPECT_EQ(0, cap->getNumCustomPictureFormats());

    CapRef<H263> plus(new H263());
    plus->setH263Level(3);
    plus->setAnnexes(UniStr("JW"), true);
    plus->addCustomPictureFormat(customFormat(640, 640, 480, 480));
    plus->setH263Level(2);
    // W has no printed letter, so J is what shows here that going from 3 to 2 keeps the level 2
    // features; the custom format stays for the same reason.
    EXPECT_EQ("J", plus->getAnnexes());
    EXPECT_EQ(1, plus->getNumCustomPictureFormats());
}

TEST(CapabilityVideoH263, CustomFormatLimitsAndRemoval) {
    CapRef<H263> cap(new H263());
    // Each entry gets different widths, 100 to 115 for the minimum, so the removals below hit
    // exactly one entry and the shift of the rest can be read from minWidth.
    for (int i = 0; i < H263::kMaxCustomPictureFormats; ++i) {
        ASSERT_TRUE(cap->addCustomPictureFormat(customFormat(100 + i, 200 + i, 100, 200)));
    }
    EXPECT_FALSE(cap->addCustomPictureFormat(customFormat(1, 2, 1, 2)));
    EXPECT_EQ(16, cap->getNumCustomPictureFormats());
    EXPECT_EQ(-1, cap->customPictureFormatAt(16).maxWidth);  // default entry
    EXPECT_EQ(-1, cap->customPictureFormatAt(-1).maxWidth);

    // Removing an entry closes the gap; equal entries all go.
    EXPECT_TRUE(cap->removeCustomPictureFormat(customFormat(100, 200, 100, 200)));
    EXPECT_EQ(15, cap->getNumCustomPictureFormats());
    EXPECT_EQ(101, cap->customPictureFormatAt(0).minWidth);
    EXPECT_FALSE(cap->removeCustomPictureFormat(customFormat(100, 200, 100, 200)));
    ASSERT_TRUE(cap->addCustomPictureFormat(customFormat(7, 8, 7, 8)));
    ASSERT_TRUE(cap->removeCustomPictureFormat(customFormat(101, 201, 100, 200)));
    CustomFormat withRatio = customFormat(7, 8, 7, 8);
    withRatio.addExtendedPAR(4, 3);
    EXPECT_FALSE(cap->removeCustomPictureFormat(withRatio));  // not equal in its ratios
    // Widths 100 and 101 are gone, so 102 to 115 fill places 0 to 13 and the entry of width 7,
    // added last, sits at 14.
    EXPECT_EQ(102, cap->customPictureFormatAt(0).minWidth);
    EXPECT_EQ(7, cap->customPictureFormatAt(14).minWidth);
    cap->resetCustomPictureFormats();
    EXPECT_EQ(0, cap->getNumCustomPictureFormats());
}

TEST(CapabilityVideoH263, PictureClocksAndAspectRatios) {
    CustomFormat f = customFormat(320, 800, 240, 600, 1);
    CapabilityVideoH263::CustomPCF pcf;
    pcf.customMPI = 2;  // 14.985
    EXPECT_TRUE(f.addCustomPCF(pcf));
    CapabilityVideoH263::CustomPCF bad;
    bad.clockDivisor = 0;
    // The frame rate divides by the clock divisor, so a divisor of 0 is refused. The refusal takes
    // up no place, which is why the loop below starts at 1, for the single clock stored so far.
    EXPECT_FALSE(f.addCustomPCF(bad));
    for (int i = 1; i < H263::kMaxCustomPCFs; ++i) EXPECT_TRUE(f.addCustomPCF(pcf));
    EXPECT_FALSE(f.addCustomPCF(pcf));

    EXPECT_TRUE(f.addPixelAspectCode(2));
    EXPECT_TRUE(f.addPixelAspectCode(9));  // stored, but has no ratio
    EXPECT_FALSE(f.addExtendedPAR(0, 3));
    // Each term of a ratio must lie between 1 and 255, because the pair is packed as width + 256 *
    // height: 4:3 becomes 4 + 768 = 772. A 256 would spill into the other term.
    EXPECT_FALSE(f.addExtendedPAR(4, 256));
    EXPECT_TRUE(f.addExtendedPAR(4, 3));
    EXPECT_EQ(4 + 256 * 3, f.extendedPARAt(0));
    int w = 0;
    int h = 0;
    // One index runs over both lists, the aspect codes first and the extended ratios after them.
    // With two codes stored, index 2 is the first extended ratio, 4:3, and index 3 is past the
    // end.
    ASSERT_TRUE(f.getPixelAspect(0, w, h));
    EXPECT_EQ(12, w);
    EXPECT_EQ(11, h);
    EXPECT_FALSE(f.getPixelAspect(1, w, h));  // code 9
    ASSERT_TRUE(f.getPixelAspect(2, w, h));
    EXPECT_EQ(4, w);
    EXPECT_EQ(3, h);
    EXPECT_FALSE(f.getPixelAspect(3, w, h));
    EXPECT_FALSE(f.getPixelAspect(-1, w, h));

    CustomFormat small = customFormat(176, 352, 144, 288, 2);
    small.addCustomPCF(pcf);
    small.addPixelAspectCode(2);
    small.addExtendedPAR(4, 3);
    // The long form lists the standard interval's rate first and then one rate per picture clock,
    // here 14.99 twice. The ratios print without a separator: 12:11 becomes 1211 and 4:3 becomes
    // 43.
    EXPECT_EQ("176..352x144..288@14.99,14.99 AR=ANY AR=1211 AR=43", small.toString(true));
    EXPECT_EQ("176..352x144..288@max14.99", small.toString(false));
    small.anyPixelAspectRatio = false;
    small.standardMPI = 0;
    EXPECT_EQ("176..352x144..288@14.99 AR=1211 AR=43", small.toString(true));
    EXPECT_EQ("[INVALID]", customFormat(1, 0, 1, 1).toString(true));

    // One extended ratio and two aspect codes are already stored in f, so these loops add one and
    // two fewer than the limits before the next call is refused.
    for (int i = 0; i < H263::kMaxExtendedPARs - 1; ++i) ASSERT_TRUE(f.addExtendedPAR(1, 1));
    EXPECT_FALSE(f.addExtendedPAR(1, 1));
    for (int i = 2; i < H263::kMaxPixelAspectCodes; ++i) ASSERT_TRUE(f.addPixelAspectCode(1));
    EXPECT_FALSE(f.addPixelAspectCode(1));
}

// ---------------------------------------------------------------- compare/intersect

TEST(CapabilityVideoH263, CompareLevelFormatsAndOptions) {
    const uint64_t sizes =
        H263::MASK_SQCIF | H263::MASK_QCIF | H263::MASK_CIF | H263::MASK_CIF4 | H263::MASK_CIF16;
    CapRef<H263> a(new H263());
    CapRef<H263> b(new H263());
    a->setCifMPI(1);
    b->setCifMPI(1);
    EXPECT_EQ(0, a->compare64(*b, sizes));
    b->setH263Level(2);
    EXPECT_EQ(1, a->compare64(*b, sizes));  // the lower level toward 1
    // A level flag leaves the level out, whereas the size flags in the same mask bring the sizes
    // in.
    EXPECT_EQ(0, a->compare64(*b, sizes | H263::MASK_LEVEL));

    // Options: having one counts toward -1, except error compensation.
    b->setH263Level(1);
    b->setOption(H263::OPT_ADVANCED_PREDICTION, true);
    EXPECT_EQ(1, a->compare64(*b, sizes));
    EXPECT_EQ(0, a->compare64(*b, sizes | H263::optionMaskBit(H263::OPT_ADVANCED_PREDICTION)));
    b->setOption(H263::OPT_ADVANCED_PREDICTION, false);
    b->setOption(H263::OPT_ERROR_COMPENSATION, true);
    EXPECT_EQ(-1, a->compare64(*b, sizes));

    // H.263+ options count only when this side is above level 1.
    b->setOption(H263::OPT_ERROR_COMPENSATION, false);
    b->setOption(H263::OPT_DEBLOCKING_FILTER, true);
    // The filter is set on b only, but a is at level 1, so the H.263+ options are not looked at.
    // Both sides then move to level 2, because raising just one would add a mark for the level.
    EXPECT_EQ(0, a->compare64(*b, sizes));
    a->setH263Level(2);
    b->setH263Level(2);
    EXPECT_EQ(1, a->compare64(*b, sizes));
    EXPECT_EQ(0, a->compare64(*b, sizes | H263::optionMaskBit(H263::OPT_DEBLOCKING_FILTER)));
    b->setOption(H263::OPT_DEBLOCKING_FILTER, false);
    b->setOption(H263::OPT_VIDEO_BAD_MBS, true);
    EXPECT_EQ(1, a->compare64(*b, sizes));
    EXPECT_EQ(0, a->compare64(*b, sizes | (uint64_t{1} << 60)));

    // The bigger largest size toward 1, then opposite marks give -2.
    b->setCif4MPI(1);
    // The larger CIF4 on b marks toward -1 for a, while the bad-macroblock option on b still marks
    // toward 1. Dropping the size flags removes the first mark and leaves 1.
    EXPECT_EQ(-2, a->compare64(*b, sizes));
    EXPECT_EQ(1, a->compare64(*b, 0));  // sizes left out
}

TEST(CapabilityVideoH263, IntersectNarrowsLevelIntervalsAndOptions) {
    CapRef<H263> a(new H263());
    CapRef<H263> b(new H263());
    a->setH263Level(2);
    a->setAnnexes(UniStr("DFJT"), true);
    a->setQcifMPI(1);
    a->setCifMPI(1);
    a->setMaxBitRate(3840);
    b->setH263Level(2);
    b->setAnnexes(UniStr("DJ"), true);
    b->setCifMPI(2);
    b->setMaxBitRate(1280);
    a->intersect64(*b, 0);
    EXPECT_EQ(2, a->getH263Level());
    // F and T are set on a alone and so are cleared; both sides have D and J.
    EXPECT_EQ("DJ", a->getAnnexes());
    EXPECT_EQ(1, a->getQcifMPI());  // the larger: 0 means "no size" but loses
    EXPECT_EQ(2, a->getCifMPI());
    EXPECT_EQ(1280, a->getMaxBitRate());

    // At level 1 after the level step the H.263+ options are left alone.
    CapRef<H263> c(new H263());
    c->setH263Level(2);
    c->setAnnexes(UniStr("FJ"), true);
    CapRef<H263> base(new H263());
    // The level step comes first and gives min(2, 1) = 1. F is a baseline option and is cleared,
    // but J is then no longer examined and stays set. setH263Level(1) behaves differently and
    // would have dropped J.
    c->intersect64(*base, 0);
    EXPECT_EQ(1, c->getH263Level());
    EXPECT_EQ("J", c->getAnnexes());
    // Skipped fields stay.
    CapRef<H263> d(new H263());
    d->setAnnexes(UniStr("F"), true);
    d->intersect64(*base, H263::optionMaskBit(H263::OPT_ADVANCED_PREDICTION));
    EXPECT_EQ("F", d->getAnnexes());
}

TEST(CapabilityVideoH263, Usability) {
    CapRef<H263> cap(new H263());
    cap->setCifMPI(1);
    EXPECT_TRUE(cap->isUsable64(H263::MASK_CIF));
    EXPECT_FALSE(cap->isUsable64(H263::MASK_QCIF));
    cap->addCustomPictureFormat(customFormat(640, 640, 480, 480));
    EXPECT_TRUE(cap->isUsable64(0));  // custom formats always count
    cap->setH263Level(4);
    // Level 4 is out of range and makes the capability unusable until MASK_LEVEL waives the check;
    // the custom format still supplies the size it needs.
    EXPECT_FALSE(cap->isUsable64(0));
    EXPECT_TRUE(cap->isUsable64(H263::MASK_LEVEL));
}

TEST(CapabilityVideoH263, CloneCopiesEverything) {
    CapRef<H263> cap(new H263());
    cap->setH263Level(2);
    cap->setAnnexes(UniStr("FJK"), true);
    cap->setPictureFormats(CV::VF_CIF | CV::VF_VGA | CV::VF_HD_720, 2);
    cap->setHrdB(5);
    cap->setBppMaxKb(6);
    cap->setH239Roles(1);
    CapRef<Capability> copy(cap->clone());
    auto* h263 = dynamic_cast<H263*>(copy.get());
    ASSERT_NE(nullptr, h263);
    // The JSON text covers the sizes and custom formats, which compare64 with mask 0 does not:
    // without size flags it ignores them. VGA and HD-720 account for the two custom formats
    // counted next.
    EXPECT_EQ(cap->toJSON().toString(), h263->toJSON().toString());
    EXPECT_EQ(2, h263->getNumCustomPictureFormats());
    EXPECT_EQ(0, cap->compare64(*h263, 0));
    EXPECT_EQ(cap->toString(true), h263->toString(true));
}

}  // namespace
