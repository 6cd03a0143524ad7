#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "base/sysinfo/CPUInfo.h"
#include "video/image/FrameConverter.h"
#include "video/image/FrameProducerOverlay.h"
#include "video/image/detail/RescaleKernels.h"
#include "video/image/detail/VideoCpu.h"

namespace vector_forms_test {

using Bytes = std::vector<uint8_t>;

struct KernelCpuOverride {
    explicit KernelCpuOverride(int features) { video_cpu::overrideForTests(features); }
    ~KernelCpuOverride() { video_cpu::overrideForTests(-1); }
};

constexpr int kWithSse2 = CPUInfo::FEATURE_MMX | CPUInfo::FEATURE_SSE | CPUInfo::FEATURE_SSE2;
constexpr int kPlainOnly = CPUInfo::FEATURE_MMX;

struct VectorCase {
    const char* name;
    size_t inPerPixel4;   // input bytes per pixel, times 4
    size_t outPerPixel4;  // output buffer bytes per pixel, times 4 (at least)
    std::function<bool(const uint8_t* in, uint8_t* out, int w, int h)> run;
};

bool runKernel(void (*kernel)(const uint8_t*, int, int, uint8_t*), const uint8_t* in, uint8_t* out,
               int w, int h) {
    kernel(in, w, h, out);
    return true;
}

// Runs every case under two feature sets on every width 1..maxWidth and
// heights from 1 up: the same answer and the same bytes, including the bytes a
// kernel leaves alone.
void expectSameBytes(const std::vector<VectorCase>& cases, int featuresA, int featuresB,
                     int maxWidth) {
    std::mt19937 rng(67);
    for (const VectorCase& c : cases) {
        for (int h : {1, 2, 3, 4, 5, 8, 9, 35}) {
            for (int w = 1; w <= maxWidth; ++w) {
                const size_t pixels = static_cast<size_t>(w) * h;
                Bytes in(pixels * c.inPerPixel4 / 4 + 1);
                for (auto& x : in) x = static_cast<uint8_t>(rng());
                // Both outputs start alike; bytes past the output area show overruns.
                Bytes first(pixels * c.outPerPixel4 / 4 + 64, 0xA5), second(first.size(), 0xA5);
                bool firstAnswer, secondAnswer;
                {
                    KernelCpuOverride a(featuresA);
                    firstAnswer = c.run(in.data(), first.data(), w, h);
                }
                {
                    KernelCpuOverride b(featuresB);
                    secondAnswer = c.run(in.data(), second.data(), w, h);
                }
                ASSERT_EQ(firstAnswer, secondAnswer) << c.name << " " << w << "x" << h;
                ASSERT_EQ(first, second) << c.name << " " << w << "x" << h;
            }
        }
    }
}

// Each SSE2 form against its plain form on every width 1..67 (whole vector
// groups, partial groups, odd sizes) and heights from 1 up: the same answer
// and the same bytes, including the bytes a kernel leaves alone.
TEST(VectorForms, EverySse2FormGivesThePlainFormsBytes) {
    namespace rk = rescale_kernels;
    const std::vector<VectorCase> cases = {
        {"kernel 1 quarter 8-bit", 4, 4,
         [](auto in, auto out, int w, int h) {
             return runKernel(rk::pickQuarter8, in, out, w, h);
         }},
        {"kernel 2 quarter 8-bit narrow", 4, 4,
         [](auto in, auto out, int w, int h) {
             return runKernel(rk::pickQuarter8Narrow, in, out, w, h);
         }},
        {"kernel 4 quarter 16-bit", 8, 8,
         [](auto in, auto out, int w, int h) {
             return runKernel(rk::pickQuarter16, in, out, w, h);
         }},
        {"kernel 5 quarter 32-bit", 16, 16,
         [](auto in, auto out, int w, int h) {
             return runKernel(rk::pickQuarter32, in, out, w, h);
         }},
        {"kernel 6 half 16-bit", 8, 8,
         [](auto in, auto out, int w, int h) { return runKernel(rk::pickHalf16, in, out, w, h); }},
        {"kernel 7 half YUY2 averaged", 8, 8,
         [](auto in, auto out, int w, int h) {
             return runKernel(rk::averageHalfYuy2, in, out, w, h);
         }},
        {"kernel 8 half 32-bit", 16, 16,
         [](auto in, auto out, int w, int h) { return runKernel(rk::pickHalf32, in, out, w, h); }},
        {"kernel 9 half RGB32 averaged", 16, 16,
         [](auto in, auto out, int w, int h) {
             return runKernel(rk::averageHalf32, in, out, w, h);
         }},
        {"i420ToYUY2", 6, 8,
         [](auto in, auto out, int w, int h) {
             return FrameConverter::i420ToYUY2(in, out, w, h, false);
         }},
        {"i420ToYUY2 flipped", 6, 8,
         [](auto in, auto out, int w, int h) {
             return FrameConverter::i420ToYUY2(in, out, w, h, true);
         }},
        {"swapBytePairs", 8, 8,
         [](auto in, auto out, int w, int h) {
             return FrameConverter::swapBytePairs(in, out, w, h);
         }},
        {"swapBytePairs in place", 8, 8,
         [](auto in, auto out, int w, int h) {
             std::memcpy(out, in, static_cast<size_t>(2 * w * h));
             return FrameConverter::swapBytePairs(out, out, w, h);
         }},
        {"bgraToI420 vector path", 16, 6,
         [](auto in, auto out, int w, int h) {
             FrameConverter::bgraToI420Vector(in, out, w, h, false);
             return true;
         }},
        {"bgraToI420 vector path bottom up", 16, 6,
         [](auto in, auto out, int w, int h) {
             FrameConverter::bgraToI420Vector(in, out, w, h, true);
             return true;
         }},
        // Alpha in 16-byte blocks: transparent, opaque, then mixed.
        {"blendOverlayMMX", 12, 4,
         [](auto in, auto out, int w, int h) {
             const int count = w * h;
             std::vector<uint8_t> alpha(in, in + count);
             for (int i = 0; i < count; ++i) {
                 if ((i / 16) % 3 == 0) alpha[static_cast<size_t>(i)] = 0;
                 if ((i / 16) % 3 == 1) alpha[static_cast<size_t>(i)] = 255;
             }
             blendOverlayMMX(count, alpha.data(), in + count, in + 2 * count, out);
             return true;
         }},
        {"swapChromaPlanes", 6, 6,
         [](auto in, auto out, int w, int h) {
             std::memcpy(out, in, static_cast<size_t>(w * h) * 3 / 2);
             return FrameConverter::swapChromaPlanes(out, w, h);
         }},
    };
    expectSameBytes(cases, kWithSse2, kPlainOnly, 67);
}

// The AVX2 forms against the SSE2 forms, on widths that reach several 32-pixel
// steps and every kind of tail.
TEST(VectorForms, EveryAvx2FormGivesTheSse2FormsBytes) {
    if (!video_cpu::has(video_cpu::kAvx2)) GTEST_SKIP() << "the processor has no AVX2";
    const std::vector<VectorCase> cases = {
        {"kernel 3 half 8-bit", 4, 4,
         [](auto in, auto out, int w, int h) {
             return runKernel(rescale_kernels::pickHalf8, in, out, w, h);
         }},
        {"kernel 10 half 8-bit averaged", 4, 4,
         [](auto in, auto out, int w, int h) {
             return runKernel(rescale_kernels::averageHalf8, in, out, w, h);
         }},
        {"bgraToI420 vector path", 16, 6,
         [](auto in, auto out, int w, int h) {
             FrameConverter::bgraToI420Vector(in, out, w, h, false);
             return true;
         }},
        {"bgraToI420 vector path bottom up", 16, 6,
         [](auto in, auto out, int w, int h) {
             FrameConverter::bgraToI420Vector(in, out, w, h, true);
             return true;
         }},
    };
    expectSameBytes(cases, kWithSse2 | video_cpu::kAvx2, kWithSse2, 140);
}

// The vector forms compute what the kernel table says, sample by sample.
TEST(VectorForms, Sse2KernelsKeepTheTruncatedQuarterSums) {
    KernelCpuOverride sse2(kWithSse2);
    // RGB32 half averaged: a 2 x 2 block of 255 gives 252 in every lane.
    Bytes white(4 * 16 * 2, 255), out(4 * 8, 0);
    rescale_kernels::averageHalf32(white.data(), 16, 2, out.data());
    EXPECT_EQ(out, Bytes(out.size(), 252));
    // YUY2 half averaged: Y0 from Y0, Y1 of both rows; U from both groups' U.
    Bytes yuy2(2 * 16 * 2);
    for (size_t i = 0; i < yuy2.size(); ++i) yuy2[i] = static_cast<uint8_t>(i * 7 + 3);
    Bytes half(2 * 8, 0);
    rescale_kernels::averageHalfYuy2(yuy2.data(), 16, 2, half.data());
    const uint8_t* a = yuy2.data();
    const uint8_t* b = a + 32;
    auto q = [](int v) { return v >> 2; };
    EXPECT_EQ(half[0], q(a[0]) + q(a[2]) + q(b[0]) + q(b[2]));
    EXPECT_EQ(half[1], q(a[1]) + q(a[5]) + q(b[1]) + q(b[5]));
    EXPECT_EQ(half[2], q(a[4]) + q(a[6]) + q(b[4]) + q(b[6]));
    EXPECT_EQ(half[3], q(a[3]) + q(a[7]) + q(b[3]) + q(b[7]));
    // 16-bit quarter: pixel 4x of row 0, whole 16-bit values above 32767 too.
    Bytes rgb16(2 * 32 * 4);
    for (size_t i = 0; i < rgb16.size(); ++i) rgb16[i] = static_cast<uint8_t>(0x80 | i);
    Bytes quarter(2 * 8, 0);
    rescale_kernels::pickQuarter16(rgb16.data(), 32, 4, quarter.data());
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(quarter[2 * x], rgb16[8 * x]);
        EXPECT_EQ(quarter[2 * x + 1], rgb16[8 * x + 1]);
    }
}

}  // namespace vector_forms_test
