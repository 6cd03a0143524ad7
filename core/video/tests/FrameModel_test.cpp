/*
 * Pins the values that the video code shares: frame sizes, format names and codes, result names,
 * error flag strings, pixel aspect ratios and what decoders report about themselves. Most tests
 * run a table of inputs through one free function, with SCOPED_TRACE naming the failing row.
 * Expected values are often bare numbers, so a renumbered format or result shows up here.
 * UniImgBuffer builds on the size rules, and its tests follow one object through several resizes,
 * so the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/object/UniRef.h"
#include "base/stream/ReaderMem.h"
#include "codec/video/FrameProducer.h"
#include "video/decoder/DecoderAVH264.h"
#include "video/decoder/DecoderBMP.h"
#include "video/decoder/DecoderH264IPP.h"
#include "video/decoder/DecoderMJPEG.h"
#include "video/decoder/DecoderVideo.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

struct SizeCase {
    // A bytes value of -1 means that the format and sides have no frame size.
    int format, w, h, bytes;
};

TEST(FrameModel, ComputeFrameSizeFollowsTheTable) {
    // I420A comes to 11/4 bytes per pixel: 4 x 4 gives 44 and 2 x 2 gives 11. I420 takes 3/2 of
    // the whole area and rounds down, so 3 x 3 gives 13. Compressed formats, 0 and the two-bit
    // value 3 have no size.
    const SizeCase cases[] = {
        {PIXEL_FORMAT_I420A, 4, 4, 44},
        {PIXEL_FORMAT_I420, 4, 4, 24},
        {PIXEL_FORMAT_RGB24, 3, 2, 18},
        {PIXEL_FORMAT_RGB32, 3, 2, 24},
        {PIXEL_FORMAT_YUY2, 4, 2, 16},
        {PIXEL_FORMAT_MONO, 5, 3, 15},
        {PIXEL_FORMAT_NV12, 2, 2, 6},
        {PIXEL_FORMAT_I420A, 2, 2, 11},
        {PIXEL_FORMAT_MJPG, 4, 4, -1},
        {PIXEL_FORMAT_H264, 4, 4, -1},
        {0, 4, 4, -1},
        {3, 4, 4, -1},
        {PIXEL_FORMAT_I420, -1, 4, -1},
        {PIXEL_FORMAT_RGB24, 4, -1, -1},
        {PIXEL_FORMAT_I420, 3, 3, 13},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.w << "x" << c.h);
        EXPECT_EQ(computeFrameSize(c.format, c.w, c.h), c.bytes);
    }
    // Walks the 15 single-bit values; a negative width must win over whatever the format is.
    for (int bit = 1; bit <= 16384; bit <<= 1) EXPECT_EQ(computeFrameSize(bit, -1, 8), -1);
}

// Sizes that come from files, streams and cameras: a frame whose bytes do not
// fit an int has no size (never a wrapped, small one), and neither has a
// negative side.
TEST(FrameModel, FramesWhoseBytesDoNotFitAnIntHaveNoSize) {
    // The largest int is 2147483647. RGB32 at 23170 x 23170 stays just below it, and one more
    // column gives 2147488280, which is too much. 65537 x 65537 would wrap to a small positive
    // number in 32 bits. For -2 x -3 the product is a harmless-looking 6, so the sides must be
    // checked before multiplying.
    const SizeCase cases[] = {
        {PIXEL_FORMAT_MONO, 46340, 46340, 2147395600},
        {PIXEL_FORMAT_RGB32, 23170, 23170, 2147395600},
        {PIXEL_FORMAT_RGB32, 23171, 23170, -1},
        {PIXEL_FORMAT_RGB32, 65537, 65537, -1},
        {PIXEL_FORMAT_I420, 65536, 65536, -1},
        {PIXEL_FORMAT_I420A, 0x7FFFFFF0, 0x7FFFFFF0, -1},
        {PIXEL_FORMAT_RGB24, -2, -3, -1},
        {PIXEL_FORMAT_YUY2, 8, -2, -1},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.w << "x" << c.h);
        EXPECT_EQ(computeFrameSize(c.format, c.w, c.h), c.bytes);
    }
    auto image = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(16, 16, PIXEL_FORMAT_RGB32));
    EXPECT_FALSE(image->resize(65537, 65537));
    // A refused resize leaves no stale byte count behind, and the object can still be resized
    // afterwards: 8 * 8 * 4 = 256.
    EXPECT_EQ(image->frameBytes, 0);
    EXPECT_TRUE(image->resize(8, 8));
    EXPECT_EQ(image->frameBytes, 256);
    image.reset();
}

TEST(FrameModel, NamesFourCCAndAlphaFollowTheTable) {
    EXPECT_EQ(pixelFormatFromName("I420A"), 32);
    // Names are case-sensitive, and 0 stands for no format.
    EXPECT_EQ(pixelFormatFromName("i420"), 0);
    EXPECT_EQ(pixelFormatFromName("MJPG"), 8192);
    // 3 has two bits set, so it is a mask and not one format.
    EXPECT_STREQ(pixelFormatName(3), "?");
    for (int bit = 1; bit <= 16384; bit <<= 1)
        EXPECT_EQ(pixelFormatFromName(pixelFormatName(bit)), bit);
    // All bits set means that the format has no code. 0 cannot serve for that, because it is the
    // valid answer for format 1 below.
    EXPECT_EQ(pixelFormatToFourCC(32), 0xFFFFFFFFu);
    EXPECT_EQ(pixelFormatToFourCC(16384), 0xFFFFFFFFu);
    // The mapping does not run both ways: format 2 gives code 3, but pixelFormatFromFourCC turns
    // code 3 with 16 bits into 0.
    EXPECT_EQ(pixelFormatToFourCC(2), 3u);
    EXPECT_EQ(pixelFormatToFourCC(1), 0u);
    EXPECT_EQ(pixelFormatToFourCC(1024), makeFourCC('Y', '8', '0', '0'));
    EXPECT_EQ(pixelFormatToFourCC(99), 0xFFFFFFFFu);
    EXPECT_EQ(pixelFormatAlphaBits(1), 1);
    EXPECT_EQ(pixelFormatAlphaBits(8), 8);
    EXPECT_EQ(pixelFormatAlphaBits(32), 8);
    EXPECT_EQ(pixelFormatAlphaBits(16), 0);
    EXPECT_TRUE(isPlanarPixelFormat(4096));
    EXPECT_FALSE(isPlanarPixelFormat(1024));
}

TEST(FrameModel, FromFourCCMapsCodesAndBitmapCompressions) {
    struct Case {
        uint32_t code;
        int bits;
        int format;
    };
    // Code 0 is a plain uncompressed bitmap, so the bit count alone picks the format: 16, 24 and
    // 32 bits give 1, 4 and 8, while 8 bits give none. Several codes may share a format, as YUYV
    // and V422 do with 64. H264 gives 0 here although the format itself exists.
    const Case cases[] = {
        {0, 16, 1},
        {0, 24, 4},
        {0, 32, 8},
        {0, 8, 0},
        {3, 16, 0},
        {makeFourCC('R', 'G', 'B', '2'), 24, 4},
        {makeFourCC('Y', '8', ' ', ' '), 0, 1024},
        {makeFourCC('G', 'R', 'E', 'Y'), 0, 1024},
        {makeFourCC('I', 'Y', 'U', 'V'), 0, 16},
        {makeFourCC('Y', 'U', 'Y', 'V'), 0, 64},
        {makeFourCC('V', '4', '2', '2'), 0, 64},
        {makeFourCC('H', 'D', 'Y', 'C'), 0, 256},
        {makeFourCC('M', 'J', 'P', 'G'), 0, 8192},
        {makeFourCC('H', '2', '6', '4'), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(pixelFormatFromFourCC(c.code, c.bits), c.format);
    }
}

TEST(FrameModel, ResultNames) {
    // -8 is a gap inside the named range, while 3 and -11 lie just past its ends at 2 and -10.
    EXPECT_STREQ(nfResultName(-8), "NF_?");
    EXPECT_STREQ(nfResultName(3), "NF_?");
    EXPECT_STREQ(nfResultName(-11), "NF_?");
    EXPECT_STREQ(nfResultName(-10), "NF_NOT_IMPLEMENTED");
    EXPECT_STREQ(nfResultName(2), "NF_SUCCESS_SEI");
    EXPECT_STREQ(nfResultName(-7), "NF_CODEC_ERROR");
}

// The least a producer must implement; what matters here is getErrorFlagName, which gets the bit's
// value and not its index, so the third bit arrives as 4.
class NamedBitsProducer : public FrameProducer {
public:
    int getSupportedPixelFormats() override { return 16; }
    int getFrame(uint8_t*, int) override { return 0; }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    const char* getErrorFlagName(int bit) override {
        return bit == 1 ? "one" : (bit == 4 ? "four" : "?");
    }
};

TEST(FrameModel, ErrorFlagsJoinTheirNames) {
    NamedBitsProducer p;
    // Relies on a new producer starting with no error flags set.
    EXPECT_EQ(std::string(errorFlagsToString(p).c_str()), "");
    p.errorFlags = 1 | 4;
    EXPECT_EQ(std::string(errorFlagsToString(p).c_str()), "one,four");
    // The highest bit does not fit a positive int, yet it must still be visited; having no name,
    // it yields the fallback.
    p.errorFlags = 0x80000000u;
    EXPECT_EQ(std::string(errorFlagsToString(p).c_str()), "?");
}

TEST(FrameModel, ImageBufferGrowsNeverShrinksAndCopies) {
    auto compressed = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(16, 16, PIXEL_FORMAT_MJPG));
    // MJPG has no computed frame size, so nothing is allocated up front.
    EXPECT_EQ(compressed->getCapacity(), 0);
    compressed.reset();

    auto img = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(8, 4, PIXEL_FORMAT_I420));
    EXPECT_EQ(img->frameBytes, 48);
    EXPECT_EQ(img->pixelAspectRatio, 1.0);
    EXPECT_TRUE(img->resize(4, 2));
    EXPECT_EQ(img->frameBytes, 12);
    // Shrinking changes frameBytes to 4 * 2 * 3 / 2 = 12 but keeps the 48 bytes, so growing back
    // to 8 x 4 needs no new memory. Only 16 x 8, with 192 bytes, exceeds the capacity.
    EXPECT_EQ(img->getCapacity(), 48);
    EXPECT_TRUE(img->resize(8, 4));
    EXPECT_EQ(img->getCapacity(), 48);
    EXPECT_TRUE(img->resize(16, 8));
    EXPECT_EQ(img->getCapacity(), 192);
    // With 192 bytes, below 256, each one gets a different value, so a shifted or partial copy
    // would fail the comparisons.
    for (int i = 0; i < img->frameBytes; ++i) img->getData()[i] = static_cast<uint8_t>(i);
    // A value other than the initial 1.0 shows that clone carries the ratio over.
    img->pixelAspectRatio = 12.0 / 11.0;
    const UniRef<UniImgBuffer> copy = img->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getRefCount(), 1);
    EXPECT_EQ(copy->getCapacity(), 192);
    EXPECT_EQ(copy->width, 16);
    EXPECT_EQ(copy->pixelAspectRatio, 12.0 / 11.0);
    EXPECT_EQ(std::memcmp(copy->getData(), img->getData(), 192), 0);
    auto other = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(0));
    // The target starts without the source's geometry, so copyFrom has to bring format and size
    // along with the bytes.
    other->copyFrom(*img);
    EXPECT_EQ(other->frameBytes, 192);
    EXPECT_EQ(other->pixelFormat, PIXEL_FORMAT_I420);
    EXPECT_EQ(std::memcmp(other->getData(), img->getData(), 192), 0);
    other.reset();
    img.reset();
}

struct SpsCase {
    // wMbs and hMaps are stored minus one, as in the stream: 21 means 22 macroblocks of 16, or 352
    // pixels.
    int present, idc, sarW, sarH, wMbs, hMaps;
    double ratio;
};

TEST(FrameModel, PixelAspectRatioOfSequenceParameterSets) {
    // A usable idc decides the ratio, and 255 takes it from sarW and sarH. If either of those is
    // 0, or the idc is 0 or 17, the size decides as it does without aspect data, and -1 marks a
    // size with no known ratio. The 4:3 row expects a single-precision quotient, which differs
    // from the double 4.0 / 3.0 by more than EXPECT_DOUBLE_EQ tolerates.
    const SpsCase cases[] = {
        {1, 2, 0, 0, 39, 29, 12.0 / 11.0},  // idc 2 whatever the size
        {1, 0, 0, 0, 21, 35, 24.0 / 11.0},  // unspecified: 352x576 by size
        {0, 0, 0, 0, 21, 17, 1.0},          // 352x288
        {0, 0, 0, 0, 21, 12, -1.0},         // 352x208
        {1, 255, 0, 1, 21, 35, 24.0 / 11.0},
        {1, 255, 4, 3, 21, 17, static_cast<double>(4.0f / 3.0f)},
        {1, 255, 1, 0, 21, 17, 1.0},
        {1, 17, 0, 0, 21, 35, 24.0 / 11.0},
        {1, 14, 0, 0, 21, 17, 4.0 / 3.0},
        {1, 16, 0, 0, 21, 17, 2.0},
        {0, 0, 0, 0, 119, 67, 1.0},  // 1920x1088
        {0, 0, 0, 0, 85, 47, -1.0},  // 1376 wide
        {0, 0, 0, 0, 32, 35, 16.0 / 11.0},
        {0, 0, 0, 0, 32, 29, 40.0 / 33.0},
        {0, 0, 0, 0, 29, 35, 18.0 / 11.0},
        {0, 0, 0, 0, 44, 29, 10.0 / 11.0},
    };
    for (const SpsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.idc << " " << c.wMbs << " " << c.hMaps);
        SpsAspectFields f;
        f.aspect_ratio_info_present_flag = c.present;
        f.aspect_ratio_idc = c.idc;
        f.sar_width = c.sarW;
        f.sar_height = c.sarH;
        f.pic_width_in_mbs_minus1 = c.wMbs;
        f.pic_height_in_map_units_minus1 = c.hMaps;
        EXPECT_DOUBLE_EQ(pixelAspectRatioForSps(f), c.ratio);
    }
    // No parameter set at all gives 0.0, distinct from the -1 of an unknown size.
    EXPECT_EQ(pixelAspectRatioForSps(static_cast<const H264RBSP_SPS*>(nullptr)), 0.0);
}

TEST(FrameModel, PixelAspectRatioOfFrameSizes) {
    // The last argument can change the answer for one and the same size, as the two 176 x 144
    // lines show.
    EXPECT_DOUBLE_EQ(pixelAspectRatioForSize(176, 144, true), 1.0);
    EXPECT_DOUBLE_EQ(pixelAspectRatioForSize(176, 144, false), 12.0 / 11.0);
    EXPECT_DOUBLE_EQ(pixelAspectRatioForSize(352, 288, false), 12.0 / 11.0);
    EXPECT_DOUBLE_EQ(pixelAspectRatioForSize(704, 576, false), 12.0 / 11.0);
    EXPECT_DOUBLE_EQ(pixelAspectRatioForSize(704, 480, true), 10.0 / 11.0);
    EXPECT_DOUBLE_EQ(pixelAspectRatioForSize(720, 576, false), 1.0);
    EXPECT_DOUBLE_EQ(pixelAspectRatioForSize(1376, 768, false), -1.0);
}

TEST(FrameModel, DecoderCapabilityAnswers) {
    // The decoders are built on a bare pointer to this reader, so it is held until they have been
    // released at the end.
    auto reader = UniRef<ReaderMem>::adopt(new ReaderMem());
    auto av = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    EXPECT_STREQ(av->getImplementationName(), "Tavesh_AVCodec");
    // Both limits count macroblocks: 396 is one 352 x 288 frame (22 * 18), and 5940 is 15 of those
    // per second.
    EXPECT_EQ(av->getMaxMBPerSecond(), 5940);
    EXPECT_EQ(av->getMaxFrameSize2(), 396);
    EXPECT_EQ(av->getSupportedAnnexes(), 3);
    EXPECT_EQ(av->getAnnexes(), 0);
    EXPECT_EQ(av->getLastFrameType(), 0);
    EXPECT_EQ(std::string(av->getFullName().c_str()), "Decoder_H264_Tavesh_AVCodec");
    auto ipp = UniRef<DecoderH264IPP>::adopt(new DecoderH264IPP(reader.get(), 2097152));
    // 32400 macroblocks are one 3840 x 2160 frame (240 * 135), here 60 times a second.
    EXPECT_EQ(ipp->getMaxMBPerSecond(), 32400 * 60);
    EXPECT_EQ(std::string(ipp->getFullName().c_str()), "Decoder_H264_Tavesh_IPP");
    auto bmp = UniRef<DecoderBMP>::adopt(new DecoderBMP(reader.get(), 0));
    EXPECT_EQ(bmp->getMaxMBPerSecond(), 3932160);
    // The BMP and JPEG decoders answer 1 before decoding anything, whereas the H.264 decoder above
    // starts at 0.
    EXPECT_EQ(bmp->getLastFrameType(), 1);
    auto jpeg = UniRef<DecoderMJPEGIPP>::adopt(new DecoderMJPEGIPP(reader.get()));
    EXPECT_EQ(jpeg->getLastFrameType(), 1);
    EXPECT_EQ(jpeg->getCodecClass(), 6);
    // Decoders without SEI share one empty vector.
    EXPECT_EQ(&bmp->getSEIData(), &jpeg->getSEIData());
    EXPECT_EQ(bmp->getSEIData().size(), 0);
    // Addresses are compared, not contents: the H.264 decoder must not hand out the shared vector.
    EXPECT_NE(&av->getSEIData(), &bmp->getSEIData());
    jpeg.reset();
    bmp.reset();
    ipp.reset();
    av.reset();
    reader.reset();
}

}  // namespace
