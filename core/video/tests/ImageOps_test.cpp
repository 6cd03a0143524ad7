/*
 * Checks rescaling, cropping, padding, colour conversion and alpha blending on in-memory frames.
 * Expected values come from sample rules worked by hand, from libyuv or libswscale doing the same
 * job, or from a second form of the same kernel. Seeded noise pins samples to exact places; smooth
 * gradients serve where resampling filters are compared. The processor feature mask that picks a
 * code path is shared state, changed for one scope at a time through a guard object. The last
 * tests chain producers: scripted or flat sources feed a rescaler or an overlay, and their call
 * counters show which requests reached them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <libyuv.h>
#include "base/object/UniRef.h"
#include "base/sysinfo/CPUInfo.h"
#include "platform/ipp/IppImage.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/image/FrameConverter.h"
#include "video/image/FrameProducerOverlay.h"
#include "video/image/FrameRescaler.h"
#include "video/image/detail/RescaleKernels.h"
#include "video/image/detail/VideoCpu.h"
#include "video/tests/support/VideoTestMedia.h"
// libswscale, declared as C, among the leading includes (a test batch's file scope).
#include "testsupport/FfmpegApi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The generator is seeded by the caller, so a given size and seed yield the same bytes on each run
// and a failure can be repeated. Only the low 8 bits of each draw are kept.
Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// A smooth test picture (gradients), so that resamplers can be compared.
Bytes smoothPlane(int w, int h, int phase) {
    // The value stays within 128 - 110 = 18 and 128 + 110 = 238, so the cast to a byte never wraps
    // and the gradients have no sudden jumps that would upset a comparison of filters.
    Bytes p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
                128 + 60 * std::sin((x + phase) * 0.05) + 50 * std::cos(y * 0.07 + phase));
        }
    }
    return p;
}

// Lays out Y, then U, then V without padding. The chroma phases 3 and 7 make the planes differ, so
// swapped planes would show. Width and height must be even for the total to equal w * h * 3 / 2.
Bytes smoothI420(int w, int h) {
    Bytes f = smoothPlane(w, h, 0);
    const Bytes u = smoothPlane(w / 2, h / 2, 3);
    const Bytes v = smoothPlane(w / 2, h / 2, 7);
    f.insert(f.end(), u.begin(), u.end());
    f.insert(f.end(), v.begin(), v.end());
    return f;
}

// Forces a feature mask for the lifetime of the object. The destructor passes -1, not the mask
// that was set before, so an inner override nested in another would end the outer one early as
// well.
struct CpuOverride {
    explicit CpuOverride(int features) { video_cpu::overrideForTests(features); }
    ~CpuOverride() { video_cpu::overrideForTests(-1); }
};

// ---- scale: the exact paths ----

TEST(FrameRescalerScale, HalfAndQuarterAndDoubleTakeTheNamedSamples) {
    // Index 0 keeps the top left sample of each 2 x 2 block, so the output's last luma sample
    // (319, 239) is source (638, 478), not the source's last sample.
    const int w = 640, h = 480;
    const Bytes src = randomBytes(static_cast<size_t>(w) * h * 3 / 2, 1);
    Bytes dst(static_cast<size_t>(w / 2) * (h / 2) * 3 / 2);
    ASSERT_TRUE(
        FrameRescaler::scale(src.data(), PIXEL_FORMAT_I420, w, h, dst.data(), w / 2, h / 2, 0));
    EXPECT_EQ(dst[0], src[0]);
    EXPECT_EQ(dst[1], src[2]);
    EXPECT_EQ(dst[319 + 239 * 320], src[638 + 478 * 640]);
    // Offsets of the U planes. The V plane follows a quarter of the luma size later, so the second
    // chroma check reads row 1, column 1 of V, which comes from row 2, column 2 of a source plane
    // 320 wide.
    const size_t su = static_cast<size_t>(w) * h, du = 320 * 240;
    EXPECT_EQ(dst[du + 1], src[su + 2]);
    EXPECT_EQ(dst[du + du / 4 + 160 + 1], src[su + su / 4 + 2 * 320 + 2]);
    // Index 1: truncated quarter sums.
    ASSERT_TRUE(
        FrameRescaler::scale(src.data(), PIXEL_FORMAT_I420, w, h, dst.data(), w / 2, h / 2, 1));
    // Output column 5 covers source columns 10 and 11 in rows 0 and 1 (650 is 640 + 10). Each
    // sample is shifted before the sum, so the remainders are lost: four samples of 3 would give
    // 0, not 3.
    EXPECT_EQ(dst[5], (src[10] >> 2) + (src[11] >> 2) + (src[650] >> 2) + (src[651] >> 2));

    // 1280 x 720 to 320 x 180 picks (4x, 4y).
    const Bytes big = randomBytes(1280 * 720 * 3 / 2, 2);
    Bytes quarter(320 * 180 * 3 / 2);
    ASSERT_TRUE(FrameRescaler::scale(big.data(), PIXEL_FORMAT_I420, 1280, 720, quarter.data(), 320,
                                     180, 0));
    // Position 321 is row 1, column 1 of a 320-wide plane, hence row 4, column 4 of the source.
    EXPECT_EQ(quarter[321], big[4 * 1280 + 4]);

    // 176 x 144 doubled: 2 x 2 blocks; index 1 repeats the last source row.
    const Bytes qcif = randomBytes(176 * 144 * 3 / 2, 3);
    Bytes cif(352 * 288 * 3 / 2);
    ASSERT_TRUE(
        FrameRescaler::scale(qcif.data(), PIXEL_FORMAT_I420, 176, 144, cif.data(), 352, 288, 0));
    EXPECT_EQ(cif[352 + 3], qcif[1]);
    ASSERT_TRUE(
        FrameRescaler::scale(qcif.data(), PIXEL_FORMAT_I420, 176, 144, cif.data(), 352, 288, 1));
    // The bottom source row has no row below it to blend with. Both output rows made from it are
    // checked against plain samples, row 287 at even columns and row 286 at odd ones.
    for (int x = 0; x < 176; ++x) {
        EXPECT_EQ(cif[287 * 352 + 2 * x], qcif[143 * 176 + x]);
        EXPECT_EQ(cif[286 * 352 + 2 * x + 1], qcif[143 * 176 + x]);
    }
    // In the first row an odd column is the mean of its two horizontal neighbours, each halved
    // before adding: samples 3 and 5 give 1 + 2 = 3, not 4.
    EXPECT_EQ(cif[1], (qcif[0] >> 1) + (qcif[1] >> 1));
}

TEST(FrameRescalerScale, PathsByFormatSizeAndIndex) {
    struct Case {
        const char* name;
        int format, sw, sh, dw, dh, index;
        bool ok;
    };
    // Sizes choose the path. A 2:1 or 4:1 reduction can take an exact kernel, while 64 x 32 to 48
    // x 24 needs the general resampler. What is accepted depends on format and index together:
    // YUY2 passes with index 2 but not with 4, MONO passes with 4, and indexes beyond the known
    // kinds, such as 7 and 9, are refused.
    const Case cases[] = {
        {"I420 general", PIXEL_FORMAT_I420, 640, 480, 640, 360, 0, true},
        {"I420 index 7", PIXEL_FORMAT_I420, 640, 480, 640, 360, 7, false},
        {"I420 not multiple of 64", PIXEL_FORMAT_I420, 1000, 720, 250, 180, 0, true},
        {"RGB16 half index 1", PIXEL_FORMAT_RGB16, 64, 32, 32, 16, 1, false},
        {"RGB16 third", PIXEL_FORMAT_RGB16, 60, 30, 20, 10, 0, false},
        {"RGB15 half", PIXEL_FORMAT_RGB15, 64, 32, 32, 16, 0, true},
        {"UYVY", PIXEL_FORMAT_UYVY, 64, 32, 32, 16, 0, false},
        {"NV12", PIXEL_FORMAT_NV12, 64, 32, 32, 16, 0, false},
        {"YUY2 Lanczos", PIXEL_FORMAT_YUY2, 64, 32, 48, 24, 4, false},
        {"YUY2 cubic", PIXEL_FORMAT_YUY2, 64, 32, 48, 24, 2, true},
        {"RGB24 linear", PIXEL_FORMAT_RGB24, 64, 32, 48, 24, 1, true},
        {"RGB32 super", PIXEL_FORMAT_RGB32, 64, 32, 48, 24, 3, true},
        {"MONO Lanczos", PIXEL_FORMAT_MONO, 64, 32, 48, 24, 4, true},
        {"I420A", PIXEL_FORMAT_I420A, 64, 32, 48, 24, 1, true},
        {"I420A index 9", PIXEL_FORMAT_I420A, 64, 32, 48, 24, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 64 extra bytes on both sides leave room beyond the computed frame, since this table
        // only checks the answer and not the pixels.
        const Bytes src =
            randomBytes(static_cast<size_t>(computeFrameSize(c.format, c.sw, c.sh) + 64), 4);
        Bytes dst(static_cast<size_t>(computeFrameSize(c.format, c.dw, c.dh) + 64));
        EXPECT_EQ(
            FrameRescaler::scale(src.data(), c.format, c.sw, c.sh, dst.data(), c.dw, c.dh, c.index),
            c.ok);
    }
    // 2 x 2 block of (255, 255, 255, 255) averaged: 252 in every lane.
    const Bytes white(2 * 2 * 4, 255);
    Bytes out(4);
    // 255 >> 2 is 63 and four of those make 252. The alpha lane goes through the same sum, so an
    // opaque picture comes out with alpha 252 on this path.
    ASSERT_TRUE(FrameRescaler::scale(white.data(), PIXEL_FORMAT_RGB32, 2, 2, out.data(), 1, 1, 1));
    EXPECT_EQ(out, Bytes(4, 252));
    // Without the vector unit the exact ratios have no path.
    CpuOverride noMmx(0);
    const Bytes src = randomBytes(64 * 64 * 3 / 2, 5);
    Bytes dst(32 * 32 * 3 / 2);
    EXPECT_FALSE(
        FrameRescaler::scale(src.data(), PIXEL_FORMAT_I420, 64, 64, dst.data(), 32, 32, 0));
}

// Our general path, every index, against libswscale's same kind directly: one
// plane, and the four channels of RGB32 (nearest and linear run through
// libyuv's scalers, the other kinds through libswscale).
TEST(FrameRescalerScale, GeneralResizesMatchSwscaleAbove40dB) {
    // 640 to 400 is a ratio of 8:5, which none of the exact kernels handles, so each index here
    // reaches the general resampler.
    const int sw = 640, sh = 480, dw = 400, dh = 300;
    const Bytes src = smoothPlane(sw, sh, 0);
    // The position in this array is the index passed to scale(): 0 nearest, 1 linear, 2 cubic, 3
    // area, 4 Lanczos. Reordering it would compare unlike filters.
    const int flags[] = {SWS_POINT, SWS_BILINEAR, SWS_BICUBIC, SWS_AREA, SWS_LANCZOS};
    // Runs the whole picture through a fresh libswscale context in one slice, with the same format
    // on both sides so that only resampling takes place. Strides are width times bytes per pixel,
    // without padding, to match the layout that scale() writes.
    auto reference = [&](AVPixelFormat format, int bytes, const Bytes& from, int index) {
        SwsContext* ctx =
            sws_getContext(sw, sh, format, dw, dh, format, flags[index] | SWS_ACCURATE_RND, nullptr,
                           nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
        Bytes ref(static_cast<size_t>(dw) * dh * bytes);
        const uint8_t* sp[4] = {from.data(), nullptr, nullptr, nullptr};
        const int ss[4] = {sw * bytes, 0, 0, 0};
        uint8_t* dp[4] = {ref.data(), nullptr, nullptr, nullptr};
        const int ds[4] = {dw * bytes, 0, 0, 0};
        sws_scale(ctx, sp, ss, 0, sh, dp, ds);
        sws_freeContext(ctx);
        return ref;
    };
    // B, G, R from three phases of the test picture, alpha opaque.
    Bytes bgra(static_cast<size_t>(sw) * sh * 4, 255);
    // Plane c goes into byte c of each 4-byte pixel, with phases 0, 5 and 10, so mixed-up channels
    // would lower the score. Byte 3 keeps the 255 it was filled with.
    for (int c = 0; c < 3; ++c) {
        const Bytes plane = smoothPlane(sw, sh, 5 * c);
        for (size_t i = 0; i < plane.size(); ++i) bgra[4 * i + static_cast<size_t>(c)] = plane[i];
    }
    for (int index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        Bytes ours(static_cast<size_t>(dw) * dh);
        ASSERT_TRUE(FrameRescaler::scale(src.data(), PIXEL_FORMAT_MONO, sw, sh, ours.data(), dw, dh,
                                         index));
        const double psnr = video_test::psnr(
            ours.data(), reference(AV_PIX_FMT_GRAY8, 1, src, index).data(), ours.size());
        RecordProperty("psnr_index_" + std::to_string(index), std::to_string(psnr));
        // By the usual definition with a peak of 255, 40 dB is a mean squared error of about 6.5,
        // or some 2.5 steps per sample. The results may therefore differ from libswscale in
        // rounding but not in filter kind or sample position.
        EXPECT_GE(psnr, 40.0);
        Bytes oursBgra(static_cast<size_t>(dw) * dh * 4);
        ASSERT_TRUE(FrameRescaler::scale(bgra.data(), PIXEL_FORMAT_RGB32, sw, sh, oursBgra.data(),
                                         dw, dh, index));
        const double psnrBgra = video_test::psnr(
            oursBgra.data(), reference(AV_PIX_FMT_BGRA, 4, bgra, index).data(), oursBgra.size());
        RecordProperty("psnr_rgb32_index_" + std::to_string(index), std::to_string(psnrBgra));
        EXPECT_GE(psnrBgra, 40.0);
    }
}

// The resampler keeps one scaler per plane shape: scaling I420 frames of one
// size builds the luma's and the chroma's once, however many frames follow,
// and another size adds its own without dropping these.
TEST(FrameRescalerScale, GeneralResamplerKeepsOneScalerPerPlaneShape) {
    const Bytes src = smoothI420(320, 240);
    Bytes dst(240 * 180 * 3 / 2), other(160 * 100 * 3 / 2);
    // The counter is compared with its value at the start because earlier tests also build
    // scalers. Shapes that were already scaled before could be found ready and lower the
    // difference, so a new test should avoid these sizes.
    const long before = ippResizeContextBuilds();
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(
            FrameRescaler::scale(src.data(), PIXEL_FORMAT_I420, 320, 240, dst.data(), 240, 180, 4));
    }
    // Luma goes 320 x 240 to 240 x 180, and both chroma planes go 160 x 120 to 120 x 90. U and V
    // share one shape, so an I420 frame needs two scalers, not three.
    EXPECT_EQ(ippResizeContextBuilds() - before, 2);
    // Alternating the two sizes is what exposes a cache that drops entries: if the new size pushed
    // out the old one, the second call in each round would build again and the total would pass 4.
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(FrameRescaler::scale(src.data(), PIXEL_FORMAT_I420, 320, 240, other.data(), 160,
                                         100, 2));
        ASSERT_TRUE(
            FrameRescaler::scale(src.data(), PIXEL_FORMAT_I420, 320, 240, dst.data(), 240, 180, 4));
    }
    EXPECT_EQ(ippResizeContextBuilds() - before, 4);
}

// ---- vector and plain forms give the same bytes ----

TEST(FrameRescalerScale, VectorAndPlainKernelsAgreeOnSmallAndOddSizes) {
    CpuOverride sse2(CPUInfo::FEATURE_MMX | CPUInfo::FEATURE_SSE | CPUInfo::FEATURE_SSE2);
    // Widths 1 to 67 run through the remainders around groups of 8, 16, 32 and 64 bytes, where a
    // vector loop hands over to its tail. Heights are 1, 2, 3, 4, then 9, 14 and so on up to 34.
    for (int w = 1; w <= 67; ++w) {
        for (int h = 1; h <= 35; h += (h < 4 ? 1 : 5)) {
            const Bytes src =
                randomBytes(static_cast<size_t>(w) * h, static_cast<unsigned>(w * 100 + h));
            // Sized for the doubled picture, which has four times the samples and is the largest
            // output here. Whole buffers are compared, so a write past the picture by just one
            // form shows up too, the 16 spare bytes included.
            Bytes a(static_cast<size_t>(4 * w) * h + 16, 0), b(a.size(), 0);
            rescale_kernels::averageHalf8(src.data(), w, h, a.data());
            rescale_kernels::averageHalf8Plain(src.data(), w, h, b.data());
            ASSERT_EQ(a, b) << w << "x" << h;
            rescale_kernels::pickHalf8(src.data(), w, h, a.data());
            rescale_kernels::pickHalf8Plain(src.data(), w, h, b.data());
            ASSERT_EQ(a, b) << w << "x" << h;
            rescale_kernels::repeatDouble8(src.data(), w, h, a.data());
            rescale_kernels::repeatDouble8Plain(src.data(), w, h, b.data());
            ASSERT_EQ(a, b) << w << "x" << h;
            const Bytes alpha =
                randomBytes(static_cast<size_t>(w) * h, 7u + static_cast<unsigned>(w));
            Bytes ov = randomBytes(alpha.size(), 9), base = randomBytes(alpha.size(), 11);
            Bytes mixed = alpha;
            // Cycles through groups of four mask bytes: bytes 0 to 3 are 0, 4 to 7 are 255, 8 to
            // 11 are random, then again. This mixes wholly transparent, wholly opaque and partial
            // groups in one run, so a group-wide shortcut cannot spill over into its neighbours
            // unnoticed.
            for (size_t i = 0; i < mixed.size(); ++i)
                mixed[i] = (i / 4) % 3 == 0 ? 0 : ((i / 4) % 3 == 1 ? 255 : alpha[i]);
            // Both outputs start with the same filler, so bytes left over when the count is not a
            // multiple of 4 must be treated alike by both forms.
            Bytes outA(alpha.size(), 1), outB(alpha.size(), 1);
            blendOverlayMMX(static_cast<int>(alpha.size()), mixed.data(), ov.data(), base.data(),
                            outA.data());
            blendOverlayPlain(static_cast<int>(alpha.size()), mixed.data(), ov.data(), base.data(),
                              outB.data());
            ASSERT_EQ(outA, outB) << w << "x" << h;
        }
    }
}

// ---- blend ----

TEST(FrameOverlay, BlendLanes) {
    struct Case {
        const char* name;
        uint8_t alpha[4];
        uint8_t overlay, base;
        uint8_t expect[4];
    };
    // The formula is base + (overlay * alpha >> 8) - (base * alpha >> 8). Half: 255 * 128 >> 8 =
    // 127. In the last case alpha 255 gives 10 + 199 - 9 = 200 and alpha 254 gives 10 + 198 - 9 =
    // 199. By formula alone, alpha 255 with overlay 255 over base 0 would reach only 254, which is
    // why a wholly opaque group matters as a case of its own.
    const Case cases[] = {
        {"transparent", {0, 0, 0, 0}, 255, 10, {10, 10, 10, 10}},
        {"opaque", {255, 255, 255, 255}, 200, 10, {200, 200, 200, 200}},
        {"half", {128, 128, 128, 128}, 255, 0, {127, 127, 127, 127}},
        // Not a whole opaque group: the formula, not the overlay.
        {"three opaque lanes",
         {255, 255, 255, 254},
         200,
         10,
         {10 + ((200 * 255) >> 8) - ((10 * 255) >> 8), 10 + ((200 * 255) >> 8) - ((10 * 255) >> 8),
          10 + ((200 * 255) >> 8) - ((10 * 255) >> 8),
          10 + ((200 * 254) >> 8) - ((10 * 254) >> 8)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes alpha(c.alpha, c.alpha + 4), ov(4, c.overlay), base(4, c.base), out(4);
        blendOverlayMMX(4, alpha.data(), ov.data(), base.data(), out.data());
        EXPECT_EQ(out, Bytes(c.expect, c.expect + 4));
    }
    // A count of 6 blends one group and leaves 2 bytes.
    Bytes alpha(6, 255), ov(6, 9), base(6, 1), out(6, 77);
    // The count is in bytes, not pixels. The filler 77 shows that the incomplete group is left as
    // it was.
    blendOverlayMMX(6, alpha.data(), ov.data(), base.data(), out.data());
    EXPECT_EQ(out, (Bytes{9, 9, 9, 9, 77, 77}));
    // The BGRA blend keeps the base's alpha.
    const uint8_t ovPix[4] = {1, 2, 3, 255};
    const uint8_t basePix[4] = {100, 100, 100, 7};
    uint8_t outPix[4];
    // The formula gives 100 - 99 = 1 for the base's share, plus 0, 1 and 2 for the overlay's, so
    // B, G, R come out as 1, 2, 3. The fourth byte is 7 from the base and not the overlay's 255.
    FrameProducerOverlay::blendBGRAOver(ovPix, basePix, outPix, 1, 1);
    EXPECT_EQ(Bytes(outPix, outPix + 4), (Bytes{1, 2, 3, 7}));
}

// ---- conversions ----

TEST(FrameConverter, BgraToI420VectorAndPortableValues) {
    struct Case {
        uint8_t b, g, r;
        int yVector, uVector, vVector, yPortable;
    };
    // Vector luma for white is (179 * 255 >> 8) + (76 * 255 >> 8) = 178 + 75 = 253, and for black
    // 0: close to full range. The portable form yields 235 and 16, the studio range limits. A -1
    // marks a value that is not checked.
    const Case cases[] = {{255, 255, 255, 253, 129, 129, 235},
                          {0, 0, 0, 0, 128, 128, 16},
                          {0, 0, 255, 75, -1, 255, -1}};
    for (const Case& c : cases) {
        Bytes px;
        // Four equal pixels make one 2 x 2 block, so the chroma mean is that of the colour itself.
        // The 6 output bytes are four of luma, then U at 4 and V at 5.
        for (int i = 0; i < 4; ++i) px.insert(px.end(), {c.b, c.g, c.r, 255});
        Bytes out(6);
        FrameConverter::bgraToI420Vector(px.data(), out.data(), 2, 2, false);
        EXPECT_EQ(out[0], c.yVector);
        if (c.uVector >= 0) {
            EXPECT_EQ(out[4], c.uVector);
        }
        EXPECT_EQ(out[5], c.vVector);
        if (c.yPortable >= 0) {
            FrameConverter::bgraToI420Portable(px.data(), out.data(), 2, 2, false);
            EXPECT_EQ(out[0], c.yPortable);
        }
    }
    // The entry point picks the path by the processor.
    Bytes white(16, 255), out(6);
    {
        // With MMX alone the portable form must run, which the white level 235 gives away. Once
        // the scope ends the choice rests on the machine again, so the 253 expected next needs a
        // processor that qualifies for the vector path.
        CpuOverride noSse(CPUInfo::FEATURE_MMX);
        ASSERT_TRUE(FrameConverter::bgraToI420(white.data(), out.data(), 2, 2, false));
        EXPECT_EQ(out[0], 235);
    }
    ASSERT_TRUE(FrameConverter::bgraToI420(white.data(), out.data(), 2, 2, false));
    EXPECT_EQ(out[0], 253);
    // A buffer smaller than the frame is refused.
    EXPECT_FALSE(FrameConverter::bgraToI420(white.data(), out.data(), 2, 2, false, 16, 5));
}

TEST(FrameConverter, StudioRangeConversionsMatchLibyuvWithinOne) {
    const int w = 66, h = 34;  // not a multiple of any vector group
    const Bytes bgr = randomBytes(static_cast<size_t>(w) * h * 3, 21);
    Bytes ours(static_cast<size_t>(w) * h * 3 / 2), ref(ours.size());
    ASSERT_TRUE(FrameConverter::bgr24ToI420(bgr.data(), ours.data(), w, h, false));
    const int n = w * h;
    libyuv::RGB24ToI420(bgr.data(), 3 * w, ref.data(), w, ref.data() + n, w / 2,
                        ref.data() + n + n / 4, w / 2, w, h);
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_LE(std::abs(ours[i] - ref[i]), 1) << i;
    // And back to BGR: the image primitive against libyuv, the portable form within one step of
    // rounding.
    Bytes back(static_cast<size_t>(n) * 3), refBack(back.size()), portable(back.size());
    // Both decoders read the same I420 bytes in ours, so the differences of the forward conversion
    // do not add to those measured here.
    ASSERT_TRUE(FrameConverter::i420ToBGR24(ours.data(), back.data(), w, h, false));
    libyuv::I420ToRGB24(ours.data(), w, ours.data() + n, w / 2, ours.data() + n + n / 4, w / 2,
                        refBack.data(), 3 * w, w, h);
    for (size_t i = 0; i < back.size(); ++i) ASSERT_LE(std::abs(back[i] - refBack[i]), 1) << i;
    // The last argument selects the portable form. Its tolerance is wider, up to 3 per byte, and
    // the bytes beyond it are counted so that the failure message tells how many there are.
    ASSERT_TRUE(FrameConverter::i420ToBGR24(ours.data(), portable.data(), w, h, true));
    int far = 0;
    for (size_t i = 0; i < back.size(); ++i) far += std::abs(portable[i] - refBack[i]) > 3;
    EXPECT_EQ(far, 0);
    // Mirror flips every plane.
    Bytes mirrored(ours.size());
    ASSERT_TRUE(FrameConverter::bgr24ToI420(bgr.data(), mirrored.data(), w, h, true));
    // Compares the top luma row of the flipped result with the bottom row of the upright one,
    // which starts at 33 * 66 = 2178.
    EXPECT_EQ(0, std::memcmp(mirrored.data(), ours.data() + (h - 1) * w, static_cast<size_t>(w)));
    // I420 to BGRA: the same B, G, R and alpha 255 last.
    Bytes bgra(static_cast<size_t>(n) * 4);
    ASSERT_TRUE(FrameConverter::i420ToBGRA(ours.data(), bgra.data(), w, h, 255, true));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(bgra[4 * i + 3], 255);
        // An exact match is possible here because both outputs are decoded from the same I420
        // frame, unlike the comparisons with libyuv.
        ASSERT_EQ(0, std::memcmp(&bgra[4 * i], &back[3 * i], 3));
    }
}

TEST(FrameConverter, PackedAndSemiPlanarToI420AgainstLibyuv) {
    // Width 2 is below any vector group, 64 fills whole groups, and 14 and 66 leave a remainder
    // for the tail code.
    for (int w : {2, 14, 64, 66}) {
        const int h = 6;
        const int n = w * h;
        SCOPED_TRACE(w);
        const Bytes yuy2 = randomBytes(static_cast<size_t>(2 * n), static_cast<unsigned>(w));
        Bytes ours(static_cast<size_t>(n) * 3 / 2), ref(ours.size());
        ASSERT_TRUE(FrameConverter::yuy2ToI420(yuy2.data(), ours.data(), w, h, false, false));
        libyuv::YUY2ToI420(yuy2.data(), 2 * w, ref.data(), w, ref.data() + n, w / 2,
                           ref.data() + n + n / 4, w / 2, w, h);
        EXPECT_EQ(0, std::memcmp(ours.data(), ref.data(), static_cast<size_t>(n)));  // luma exact
        for (size_t i = static_cast<size_t>(n); i < ours.size(); ++i)
            ASSERT_LE(std::abs(ours[i] - ref[i]), 1);
        const Bytes nv12 =
            randomBytes(static_cast<size_t>(n) * 3 / 2, 3u + static_cast<unsigned>(w));
        ASSERT_TRUE(FrameConverter::nv12ToI420(nv12.data(), nv12.data() + n, ours.data(), w, h));
        libyuv::NV12ToI420(nv12.data(), w, nv12.data() + n, w, ref.data(), w, ref.data() + n, w / 2,
                           ref.data() + n + n / 4, w / 2, w, h);
        // Splitting interleaved chroma involves no arithmetic, so unlike the averaged YUY2 chroma
        // above the result has to match exactly.
        EXPECT_EQ(ours, ref);
        // NV21 then back to NV12 gives the NV12 form of the same picture.
        Bytes i420(ours.size()), nv(ours.size());
        // Reading NV12 bytes as NV21 swaps U and V, and writing them back as NV12 keeps the swap.
        // The first byte of each output pair is therefore the second byte of the source pair.
        ASSERT_TRUE(FrameConverter::nv21ToI420(nv12.data(), i420.data(), w, h));
        // The destination is the first argument here, whereas the other conversions take the
        // source first.
        ASSERT_TRUE(FrameConverter::i420ToNV12(nv.data(), i420.data(), w, h));
        for (int i = 0; i < n / 4; ++i) {
            ASSERT_EQ(nv[static_cast<size_t>(n + 2 * i)], nv12[static_cast<size_t>(n + 2 * i + 1)]);
        }
    }
    // Odd sizes are refused, not overrun.
    Bytes src(64), dst(64);
    EXPECT_FALSE(FrameConverter::yuy2ToI420(src.data(), dst.data(), 3, 2, false, false));
    // A 4 x 2 YUY2 picture needs 16 source bytes, so a stated size of 15 is refused although the
    // destination is large enough.
    EXPECT_FALSE(FrameConverter::yuy2ToI420(src.data(), dst.data(), 4, 2, false, false, 15, 64));
    CpuOverride noMmx(0);
    EXPECT_FALSE(FrameConverter::yuy2ToI420(src.data(), dst.data(), 4, 2, false, false));
}

TEST(FrameConverter, BgraVectorPathGivesTheSameBytesWithAndWithoutSse2) {
    for (int w = 2; w <= 34; w += 2) {
        const int h = 4;
        const Bytes src = randomBytes(static_cast<size_t>(4 * w * h), static_cast<unsigned>(w));
        Bytes sse(static_cast<size_t>(w * h * 3 / 2)), plain(sse.size());
        FrameConverter::bgraToI420Vector(src.data(), sse.data(), w, h, true);
        {
            // Leaves out SSE2, so the same entry point takes its other form. The first run uses
            // whatever the machine offers.
            CpuOverride sseOnly(CPUInfo::FEATURE_MMX | CPUInfo::FEATURE_SSE);
            FrameConverter::bgraToI420Vector(src.data(), plain.data(), w, h, true);
        }
        ASSERT_EQ(sse, plain) << w;
        // The formula, pixel by pixel.
        const uint8_t* last = &src[static_cast<size_t>(4 * w * (h - 1))];
        // The flip makes output row 0 come from the last source row, where bytes 4 to 6 are B, G
        // and R of pixel 1. Blue and green are summed before their shift and red is shifted alone.
        // For white this gives 253, while a single shift of the full sum would give 254, so the
        // two shifts must stay separate.
        EXPECT_EQ(sse[1], ((29 * last[4] + 150 * last[5]) >> 8) + ((76 * last[6]) >> 8));
    }
}

TEST(FrameConverter, Yuy2VectorAndPlainFormsAgree) {
    for (int w = 2; w <= 68; w += 2) {
        for (int h : {2, 6}) {
            const Bytes src =
                randomBytes(static_cast<size_t>(2 * w * h), static_cast<unsigned>(w + h));
            Bytes vector(static_cast<size_t>(w * h * 3 / 2)), plain(vector.size());
            for (bool flip : {false, true}) {
                ASSERT_TRUE(
                    FrameConverter::yuy2ToI420(src.data(), vector.data(), w, h, flip, false));
                {
                    // MMX has to stay in the mask: with no features at all yuy2ToI420 refuses to
                    // run instead of falling back to a plain loop.
                    CpuOverride mmxOnly(CPUInfo::FEATURE_MMX);
                    ASSERT_TRUE(
                        FrameConverter::yuy2ToI420(src.data(), plain.data(), w, h, flip, false));
                }
                ASSERT_EQ(vector, plain) << w << "x" << h << " flip " << flip;
            }
        }
    }
}

TEST(FrameConverter, BlendLinesAndByteSwaps) {
    // Two rows of 8 pixels whose luma differs by a sum of 127, then 128.
    for (int sum : {127, 128}) {
        Bytes yuy2(2 * 8 * 2, 128);
        for (int x = 0; x < 8; ++x) {
            yuy2[2 * x] = 100;
            // Seven pixels differ by 16, which makes 112, and the last one supplies the rest: 15
            // for a sum of 127, 16 for 128. Only the second row's last luma changes between the
            // rounds, so the test sits right on the threshold.
            yuy2[16 + 2 * x] = static_cast<uint8_t>(100 + (x < 7 ? 16 : sum - 7 * 16));
        }
        Bytes out(8 * 2 * 3 / 2);
        ASSERT_TRUE(FrameConverter::yuy2ToI420(yuy2.data(), out.data(), 8, 2, false, true));
        if (sum == 127) {
            EXPECT_EQ(out[0], 100);
            EXPECT_EQ(out[8], 116);
        } else {
            // From a sum of 128 on, both rows become the mean of the two, 50 + 58 = 108. At 127
            // they keep 100 and 116.
            EXPECT_EQ(out[0], (100 >> 1) + (116 >> 1));
            EXPECT_EQ(out[8], out[0]);
        }
    }
    Bytes uyvy = {1, 2, 3, 4};
    Bytes once(4);
    ASSERT_TRUE(FrameConverter::swapBytePairs(uyvy.data(), once.data(), 2, 1));
    EXPECT_EQ(once, (Bytes{2, 1, 4, 3}));
    // Source and destination are the same buffer, so the swap has to work in place. Doing it twice
    // restores the original bytes.
    ASSERT_TRUE(FrameConverter::swapBytePairs(once.data(), once.data(), 2, 1));
    EXPECT_EQ(once, uyvy);
}

TEST(FrameConverter, BgraToI420ABottomUpPutsTheLastRowFirst) {
    const int w = 32, h = 4, n = w * h;  // the chroma alpha takes the exact half kernel
    Bytes bgra(static_cast<size_t>(n) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bgra[static_cast<size_t>(y * w + x) * 4];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(y * 60);
            p[3] = static_cast<uint8_t>(y * 50);
        }
    }
    // Layout with n = 128: luma at 0, U and V from 128, full-size alpha at 192 and quarter-size
    // chroma alpha at 320.
    Bytes out(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420A, w, h)));
    ASSERT_TRUE(FrameConverter::bgraToI420A(bgra.data(), out.data(), w, h, true));
    EXPECT_EQ(out[static_cast<size_t>(n + n / 2)], 150);  // alpha of the source's last row
    // The first chroma alpha sample covers source rows 3 and 2, with alpha 150 and 100. Shifting
    // first gives 37 * 2 + 25 * 2 = 124, one below the true mean of 125.
    EXPECT_EQ(out[static_cast<size_t>(2 * n + n / 2)], (150 >> 2) * 2 + (100 >> 2) * 2);
    Bytes topDown(out.size());
    ASSERT_TRUE(FrameConverter::bgraToI420A(bgra.data(), topDown.data(), w, h, false));
    EXPECT_EQ(0, std::memcmp(out.data(), topDown.data() + 3 * w, static_cast<size_t>(w)));
}

// ---- in place, crop, pad and fit ----

TEST(FrameFit, RescaleInPlaceStepsAndDirections) {
    const int sw = 640, sh = 480;
    const Bytes src = randomBytes(static_cast<size_t>(sw) * sh * 3 / 2, 31);
    Bytes buf = src;
    ASSERT_TRUE(FrameRescaler::rescaleInPlace(buf.data(), PIXEL_FORMAT_I420, sw, sh, 320, 240, 0));
    for (int y : {0, 1, 100, 239}) {
        // Rows are mapped end to end, columns by a step of 2. Output row 1 takes source row 479 /
        // 239 = 2 and row 239 takes row 479, while column 319 takes column 638. This differs from
        // scale(), whose exact half reads row 478 for the last line.
        const int sy = (479 * y) / 239;
        for (int x : {0, 1, 200, 319})
            EXPECT_EQ(buf[static_cast<size_t>(y * 320 + x)],
                      src[static_cast<size_t>(sy * sw + 2 * x)]);
    }
    // Growing works backward from the last plane: compare with a separate
    // copy. The first row of a plane is left out: there the rule's truncated
    // step lets a write land on a sample the next one still reads.
    const Bytes small = randomBytes(320 * 240 * 3 / 2, 32);
    Bytes grown(static_cast<size_t>(640) * 480 * 3 / 2);
    // The small frame sits at the front of a buffer that already has room for the large one. The
    // caller has to allocate for the larger of the two sizes.
    std::memcpy(grown.data(), small.data(), small.size());
    ASSERT_TRUE(
        FrameRescaler::rescaleInPlace(grown.data(), PIXEL_FORMAT_I420, 320, 240, 640, 480, 0));
    Bytes separate(grown.size());
    ASSERT_TRUE(
        FrameRescaler::rescalePlaneBackward(small.data(), 320, 240, separate.data(), 640, 480));
    EXPECT_EQ(0, std::memcmp(grown.data() + 640, separate.data() + 640, 640 * 479));
    EXPECT_EQ(grown[639 + 479 * 640], small[319 + 239 * 320]);
    // Averaged mode blends only horizontally: constant rows stay constant.
    Bytes rows(static_cast<size_t>(64) * 32 * 3 / 2);
    // The highest value is 31 * 7 = 217, so the rows do not wrap and each keeps its own level.
    for (int y = 0; y < 32; ++y) std::memset(&rows[static_cast<size_t>(y) * 64], y * 7, 64);
    ASSERT_TRUE(FrameRescaler::rescaleInPlace(rows.data(), PIXEL_FORMAT_I420, 64, 32, 40, 20, 1));
    for (int y = 0; y < 20; ++y) {
        for (int x = 1; x < 40; ++x)
            EXPECT_EQ(rows[static_cast<size_t>(y * 40 + x)], rows[static_cast<size_t>(y * 40)]);
    }
    // Other formats and planes below 2 are refused untouched.
    Bytes yuy2 = randomBytes(64 * 32 * 2, 33);
    const Bytes before = yuy2;
    EXPECT_FALSE(FrameRescaler::rescaleInPlace(yuy2.data(), PIXEL_FORMAT_YUY2, 64, 32, 32, 16, 0));
    EXPECT_EQ(yuy2, before);
    Bytes tiny(64, 5);
    // The luma target of 2 x 2 would be allowed, but its chroma planes would shrink to 1 x 1, so
    // the whole call is refused.
    EXPECT_FALSE(FrameRescaler::rescaleInPlace(tiny.data(), PIXEL_FORMAT_I420, 4, 4, 2, 2, 0));
    EXPECT_FALSE(FrameRescaler::rescaleInPlace(tiny.data(), PIXEL_FORMAT_I420, 4, 4, 1, 8, 0));
    // I420A goes through a temporary: the result equals scale() into a separate buffer.
    const Bytes a =
        randomBytes(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420A, 64, 32)), 34);
    Bytes inPlace(a);
    Bytes expected(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420A, 32, 16)));
    ASSERT_TRUE(
        FrameRescaler::scale(a.data(), PIXEL_FORMAT_I420A, 64, 32, expected.data(), 32, 16, 1));
    ASSERT_TRUE(
        FrameRescaler::rescaleInPlace(inPlace.data(), PIXEL_FORMAT_I420A, 64, 32, 32, 16, 1));
    EXPECT_EQ(0, std::memcmp(inPlace.data(), expected.data(), expected.size()));
}

TEST(FrameFit, CropOrPadBars) {
    // 640 x 360 into 640 x 480: 60 rows of luma 0 above and below, 30 chroma rows of 128.
    Bytes src(static_cast<size_t>(640) * 360 * 3 / 2, 77);
    Bytes dst(static_cast<size_t>(640) * 480 * 3 / 2, 1);
    ASSERT_TRUE(
        FrameRescaler::cropOrPadI420(src.data(), 640, 360, dst.data(), 640, 480, 0, 128, 128));
    // The bars are (480 - 360) / 2 = 60 rows, so the picture fills rows 60 to 419. Chroma has half
    // of each: 30 bar rows, then picture rows 30 to 209. The checks sit on both sides of these
    // edges.
    EXPECT_EQ(dst[59 * 640 + 5], 0);
    EXPECT_EQ(dst[60 * 640], 77);
    EXPECT_EQ(dst[419 * 640 + 639], 77);
    EXPECT_EQ(dst[420 * 640], 0);
    const size_t u = 640 * 480;
    EXPECT_EQ(dst[u + 29 * 320], 128);
    EXPECT_EQ(dst[u + 30 * 320], 77);
    EXPECT_EQ(dst[u + 210 * 320], 128);
    EXPECT_EQ(dst.back(), 128);
    // 854 x 480 into 640 x 480 crops 107 luma columns (53 chroma) on the left.
    Bytes wide(static_cast<size_t>(854) * 480 * 3 / 2);
    // The pattern repeats after 251 bytes, which does not divide the row width of 854, so
    // neighbouring rows start with different values and a wrong row or column offset shows up.
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i % 251);
    Bytes out(static_cast<size_t>(640) * 480 * 3 / 2);
    ASSERT_TRUE(
        FrameRescaler::cropOrPadI420(wide.data(), 854, 480, out.data(), 640, 480, 0, 128, 128));
    EXPECT_EQ(out[0], wide[107]);
    // The chroma excess is 427 - 320 = 107 columns, and half of it rounds down to 53. With 107
    // luma columns cropped, luma and chroma are thus half a chroma sample apart.
    EXPECT_EQ(out[u], wide[854 * 480 + 53]);
    // Equal sizes copy unchanged.
    const Bytes plane = randomBytes(40 * 30, 41);
    Bytes same(plane.size());
    FrameRescaler::cropOrPadPlane(plane.data(), 40, 30, same.data(), 40, 30, 9);
    EXPECT_EQ(same, plane);
    // Left-aligned with an extra source stride; RGB32 in whole pixels.
    Bytes strided = randomBytes(12 * 4, 42);
    Bytes left(20 * 4, 0);
    // The source rows are 12 bytes apart: 10 samples plus 2 to skip. The picture starts at column
    // 0 of the output, so row 1 column 9 matches byte 21 of the source and column 10 is the first
    // filled with 9.
    FrameRescaler::cropOrPadPlaneEx(true, strided.data(), 10, 4, 2, left.data(), 20, 4, 9);
    EXPECT_EQ(left[0], strided[0]);
    EXPECT_EQ(left[20 + 9], strided[12 + 9]);
    EXPECT_EQ(left[10], 9);
    Bytes rgb(2 * 2 * 4, 200), rgbOut(4 * 2 * 4, 0);
    // Two spare pixels are split into one on each side. Positions count in bytes, so pixel 0 is
    // the left bar, byte 4 starts the picture and byte 12 starts the right bar.
    FrameRescaler::cropOrPadRGB32(rgb.data(), 2, 2, rgbOut.data(), 4, 2, 16);
    EXPECT_EQ(rgbOut[0], 16);
    EXPECT_EQ(rgbOut[4], 200);
    EXPECT_EQ(rgbOut[12], 16);
}

TEST(FrameFit, FitInPlaceLeavesBarsAroundThePicture) {
    // 640 x 480 into 640 x 360: a 480 x 360 picture between 80-sample bars.
    Bytes buf(static_cast<size_t>(640) * 480 * 3 / 2, 200);
    // Keeping the shape at height 360 gives a width of 640 * 360 / 480 = 480, so the picture
    // covers columns 80 to 559. The rows checked include the first and last because there is no
    // bar above or below.
    ASSERT_TRUE(
        FrameRescaler::fitInPlace(buf.data(), PIXEL_FORMAT_I420, 640, 480, 640, 360, false));
    for (int y : {0, 180, 359}) {
        EXPECT_EQ(buf[static_cast<size_t>(y * 640 + 79)], 0) << y;
        EXPECT_EQ(buf[static_cast<size_t>(y * 640 + 80)], 200) << y;
        EXPECT_EQ(buf[static_cast<size_t>(y * 640 + 559)], 200) << y;
        EXPECT_EQ(buf[static_cast<size_t>(y * 640 + 560)], 0) << y;
    }
    const size_t u = 640 * 360;
    EXPECT_EQ(buf[u + 39], 128);
    EXPECT_EQ(buf[u + 40], 200);
    // 640 x 360 into 640 x 480: 60-row bars above and below.
    Bytes tall(static_cast<size_t>(640) * 480 * 3 / 2, 0);
    // Only the bytes of the 640 x 360 frame are set. The buffer is longer because the padded
    // result, written back into it, is larger than the source.
    std::memset(tall.data(), 150, static_cast<size_t>(640) * 360 * 3 / 2);
    ASSERT_TRUE(
        FrameRescaler::fitInPlace(tall.data(), PIXEL_FORMAT_I420, 640, 360, 640, 480, false));
    EXPECT_EQ(tall[59 * 640], 0);
    EXPECT_EQ(tall[60 * 640], 150);
    EXPECT_EQ(tall[419 * 640], 150);
    EXPECT_EQ(tall[420 * 640], 0);
    EXPECT_EQ(tall[640 * 480 + 29 * 320], 128);
    EXPECT_EQ(tall[640 * 480 + 30 * 320], 150);
    EXPECT_EQ(tall.back(), 128);
    // The picture itself: a smooth frame fitted equals a separate rescale then pad.
    const Bytes smooth = smoothI420(640, 480);
    Bytes fitted(static_cast<size_t>(640) * 480 * 3 / 2);
    std::memcpy(fitted.data(), smooth.data(), smooth.size());
    ASSERT_TRUE(
        FrameRescaler::fitInPlace(fitted.data(), PIXEL_FORMAT_I420, 640, 480, 640, 360, false));
    Bytes picture(static_cast<size_t>(480) * 360);
    ASSERT_TRUE(
        FrameRescaler::rescalePlaneForward(smooth.data(), 640, 480, picture.data(), 480, 360));
    for (int y = 0; y < 360; ++y) {
        // The fitted rows are 640 apart and start behind the 80-sample bar, while the reference
        // rows are 480 apart without bars.
        ASSERT_EQ(0, std::memcmp(&fitted[static_cast<size_t>(y) * 640 + 80],
                                 &picture[static_cast<size_t>(y) * 480], 480))
            << y;
    }
    EXPECT_FALSE(
        FrameRescaler::fitInPlace(fitted.data(), PIXEL_FORMAT_YUY2, 640, 480, 640, 360, false));
    EXPECT_FALSE(
        FrameRescaler::fitInPlace(fitted.data(), PIXEL_FORMAT_I420, 1, 480, 640, 360, false));
}

// ---- the rescaling producer ----

class SequenceProducer : public FrameProducer {
public:
    // Plays back a scripted list of results, one per getFrame() call, and answers end of stream
    // once the list is used up.
    SequenceProducer(int w, int h, std::vector<int> results)
        : w_(w), h_(h), results_(std::move(results)) {}
    int getSupportedPixelFormats() override { return PIXEL_FORMAT_I420; }
    int getFrame(uint8_t* buffer, int) override {
        const int r = calls_ < static_cast<int>(results_.size())
                          ? results_[static_cast<size_t>(calls_)]
                          : NF_END_OF_STREAM;
        ++calls_;
        // A frame counts as delivered only when there was a buffer to fill. A success with a null
        // buffer uses up its entry in the list but leaves the size unknown.
        if (r == NF_SUCCESS && buffer != nullptr) {
            delivered_ = true;
            for (int i = 0; i < w_ * h_ * 3 / 2; ++i) buffer[i] = static_cast<uint8_t>(i);
        }
        return r;
    }
    // The size is -1 until a frame has been written, so a consumer has to fetch one before it can
    // rely on the source's dimensions.
    int getWidth() override { return delivered_ ? w_ : -1; }
    int getHeight() override { return delivered_ ? h_ : -1; }
    int calls_ = 0;

private:
    int w_, h_;
    std::vector<int> results_;
    bool delivered_ = false;
};

TEST(FrameRescalerProducer, PassesResultsScalesAndCopies) {
    auto source = UniRef<SequenceProducer>::adopt(
        new SequenceProducer(64, 32, {NF_NOT_YET_AVAILABLE, NF_SUCCESS, NF_SUCCESS}));
    auto rescaler = UniRef<FrameRescaler>::adopt(new FrameRescaler(source.get(), 32, 16));
    Bytes out(static_cast<size_t>(32) * 16 * 3 / 2);
    EXPECT_EQ(rescaler->getFrame(out.data(), PIXEL_FORMAT_RGB24), NF_UNSUPPORTED_FORMAT);
    EXPECT_EQ(rescaler->getFrame(out.data(), PIXEL_FORMAT_I420), NF_NOT_YET_AVAILABLE);
    EXPECT_EQ(rescaler->getFrame(out.data(), PIXEL_FORMAT_I420), NF_SUCCESS);
    EXPECT_EQ(out[1], 2);  // nearest: every other sample
    EXPECT_EQ(rescaler->getFrame(nullptr, PIXEL_FORMAT_I420), NF_SUCCESS);
    // Three calls match the not-yet, the scaled frame and the null-buffer request. The RGB24
    // request was turned away before it reached the source, and the null one still used up a
    // frame.
    EXPECT_EQ(source->calls_, 3);
    rescaler.reset();

    auto same = UniRef<SequenceProducer>::adopt(new SequenceProducer(32, 16, {NF_SUCCESS}));
    auto copier = UniRef<FrameRescaler>::adopt(new FrameRescaler(same.get(), 32, 16));
    // The test gives up its reference before the first frame is requested, so the rescaler must
    // hold one of its own to keep the source alive.
    same.reset();
    // An equal-sized frame is 768 bytes, and the guard byte behind it must survive. The last
    // copied byte is 767 modulo 256, which is 255.
    Bytes exact(32 * 16 * 3 / 2 + 1, 0xEE);
    EXPECT_EQ(copier->getFrame(exact.data(), PIXEL_FORMAT_I420), NF_SUCCESS);
    EXPECT_EQ(exact[32 * 16 * 3 / 2 - 1], static_cast<uint8_t>(32 * 16 * 3 / 2 - 1));
    EXPECT_EQ(exact.back(), 0xEE);
    copier.reset();
}

class FlatProducer : public FrameProducer {
public:
    FlatProducer(int w, int h, uint8_t value) : w_(w), h_(h), value_(value) {}
    int getSupportedPixelFormats() override { return 56; }
    int getFrame(uint8_t* buffer, int format) override {
        ++calls;
        if (buffer != nullptr)
            std::memset(buffer, value_, static_cast<size_t>(computeFrameSize(format, w_, h_)));
        return NF_SUCCESS;
    }
    int getWidth() override { return w_; }
    int getHeight() override { return h_; }
    int calls = 0;

private:
    int w_, h_;
    uint8_t value_;
};

TEST(FrameOverlay, StaticOverlayProducer) {
    const int w = 32, h = 16, n = w * h;
    // An RGB32 overlay: opaque white in the top half, transparent below.
    std::string image(static_cast<size_t>(4 * n), '\0');
    for (int i = 0; i < n / 2; ++i)
        image.replace(static_cast<size_t>(4 * i), 4, "\xFF\xFF\xFF\xFF");
    auto source = UniRef<FlatProducer>::adopt(new FlatProducer(w, h, 60));
    auto reader = UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader(image));
    auto overlay = UniRef<FrameProducerOverlay>::adopt(
        new FrameProducerOverlay(source.get(), reader.get(), w, h));
    reader.reset();
    Bytes frame(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_RGB32, w, h)));
    EXPECT_EQ(overlay->getFrame(frame.data(), PIXEL_FORMAT_MONO), NF_UNSUPPORTED_FORMAT);
    ASSERT_EQ(overlay->getFrame(frame.data(), PIXEL_FORMAT_I420A), NF_SUCCESS);
    EXPECT_EQ(frame[0], 253);     // white through the vector path
    EXPECT_EQ(frame[n - 1], 60);  // the source where the overlay is transparent
    // Both alpha planes, n plus n / 4 bytes, come out opaque even where the overlay is transparent
    // and although the source fills with 60.
    EXPECT_EQ(Bytes(frame.begin() + n + n / 2, frame.begin() + 2 * n + 3 * n / 4),
              Bytes(static_cast<size_t>(n + n / 4), 255));
    ASSERT_EQ(overlay->getFrame(frame.data(), PIXEL_FORMAT_RGB32), NF_SUCCESS);
    EXPECT_EQ(frame[0], 255);
    EXPECT_EQ(frame[4 * n - 2], 60);
    EXPECT_EQ(overlay->getFrame(nullptr, PIXEL_FORMAT_I420), NF_SUCCESS);
    // The null-buffer request counts as delivered and reaches the source, while the refused MONO
    // request raises neither counter.
    EXPECT_EQ(overlay->getFramesDelivered(), 3);
    EXPECT_EQ(source->calls, 3);
    overlay.reset();

    // An unreadable image: every frame answers 0.
    auto empty = UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader("short"));
    auto none = UniRef<FrameProducerOverlay>::adopt(
        new FrameProducerOverlay(source.get(), empty.get(), w, h));
    empty.reset();
    EXPECT_EQ(none->getFrame(frame.data(), PIXEL_FORMAT_I420), NF_GENERIC_ERROR);
    none.reset();
    source.reset();
}

TEST(FrameOverlay, ProducerOverlayOfTheWrongSizeAnswersSizeError) {
    auto source = UniRef<FlatProducer>::adopt(new FlatProducer(32, 16, 60));
    auto wrong = UniRef<FlatProducer>::adopt(new FlatProducer(16, 16, 0));
    auto overlay = UniRef<FrameProducerOverlay>::adopt(
        new FrameProducerOverlay(source.get(), wrong.get(), 32, 16));
    Bytes frame(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420A, 32, 16)));
    EXPECT_EQ(overlay->getFrame(frame.data(), PIXEL_FORMAT_I420), NF_SIZE_ERROR);
    // The overlay's size is checked before the source is asked, so a mismatch does not use up a
    // source frame.
    EXPECT_EQ(source->calls, 0);
    overlay.reset();
    wrong.reset();
    source.reset();
}

}  // namespace
