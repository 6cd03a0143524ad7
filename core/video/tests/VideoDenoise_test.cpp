#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/ipp/IppDenoise.h"
#include "testsupport/FilterGraph.h"
#include "testsupport/VideoTestPattern.h"
#include "video/denoise/VideoDenoise.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"
#include "video/tests/support/VideoTestMedia.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct DenoiseRef {
    explicit DenoiseRef(int mode) : d(UniRef<VideoDenoise>::adopt(new VideoDenoise(mode))) {}
    VideoDenoise* operator->() { return d.get(); }
    UniRef<VideoDenoise> d;
};

// Switches the denoise primitives to the forms of some processor features
// (the plain forms by default) while it lives.
struct PlainForms {
    explicit PlainForms(uint64_t features = 0) : saved(ippGetEnabledCpuFeatures()) {
        ippSetCpuFeatures(features);
    }
    ~PlainForms() { ippSetCpuFeatures(saved); }
    uint64_t saved;
};

// The vector forms this processor runs: SSE2, and SSE2 with AVX2 where it has it.
std::vector<uint64_t> vectorForms() {
    std::vector<uint64_t> forms{ippCPUID_SSE2};
    PlainForms probe;
    if (ippSetCpuFeatures(ippCPUID_SSE2 | ippCPUID_AVX2) == ippStsNoErr)
        forms.push_back(ippCPUID_SSE2 | ippCPUID_AVX2);
    return forms;
}

// Gaussian noise of deviation sigma added to every sample (rounded, clipped).
// The deviates come from a table drawn once, read from a random place with a
// random odd step per frame: frames get independent-looking noise without
// drawing millions of normal deviates in a sanitized build.
Bytes noisy(const Bytes& clean, double sigma, std::mt19937& rng) {
    constexpr size_t kTable = 1 << 20;
    static const std::vector<float> unitNoise = [] {
        std::mt19937 seed(1234);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<float> table(kTable);
        for (float& v : table) v = normal(seed);
        return table;
    }();
    size_t at = rng() % kTable;
    const size_t step = (rng() % 4096) * 2 + 1;
    Bytes out(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        const double v = std::round(clean[i] + sigma * unitNoise[at]);
        out[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        at = (at + step) & (kTable - 1);
    }
    return out;
}

// The engine's use: three denoisers, one per I420 plane, each frame with the
// previous unfiltered frame as its reference.
class FrameDenoiser {
public:
    FrameDenoiser(int w, int h, int level) : w_(w), h_(h) {
        for (auto& d : planes_) {
            d = UniRef<VideoDenoise>::adopt(new VideoDenoise(VideoDenoise::MODE_CAST));
            d->setLevel(level);
        }
    }
    Bytes run(const Bytes& frame) {
        Bytes out(frame.size());
        const int n = w_ * h_;
        const int offsets[3] = {0, n, n + n / 4};
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? w_ : w_ / 2;
            const int ph = p == 0 ? h_ : h_ / 2;
            const uint8_t* prev = previous_.empty() ? nullptr : previous_.data() + offsets[p];
            EXPECT_EQ(planes_[p]->process(prev, frame.data() + offsets[p], nullptr,
                                          PIXEL_FORMAT_MONO, pw, ph, out.data() + offsets[p]),
                      1);
        }
        previous_ = frame;
        return out;
    }

private:
    int w_, h_;
    UniRef<VideoDenoise> planes_[3];
    Bytes previous_;
};

Bytes testsrc2Frame(int w, int h) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
        std::to_string(h) + " -frames:v 1 -pix_fmt yuv420p -f rawvideo -";
    const std::string raw = video_test::runCommand(command + " 2>/dev/null");
    return Bytes(raw.begin(), raw.end());
}

TEST(VideoDenoise, LevelsSetTheTemporalThreshold) {
    DenoiseRef d(VideoDenoise::MODE_CAST);
    ASSERT_NE(d->getRecord(), nullptr);
    const IppiDenoiseCAST* r = d->getRecord();
    EXPECT_EQ(r->TemporalDifferenceThreshold, 8);
    const uint8_t rest[9] = {0, 8, 4, 4, 128, 16, 12, 6, 192};
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(r) + 1, rest, 9), 0);
    const std::pair<int, int> levels[] = {{0, 8}, {4, 0}, {5, 1}, {50, 10}, {100, 20}};
    for (const auto& [level, byte] : levels) {
        EXPECT_TRUE(d->setLevel(level));
        EXPECT_EQ(r->TemporalDifferenceThreshold, byte) << level;
    }
    EXPECT_FALSE(d->setLevel(101));
    EXPECT_FALSE(d->setLevel(-1));
    EXPECT_EQ(d->getLevel(), 100);
    EXPECT_EQ(r->TemporalDifferenceThreshold, 20);
}

TEST(VideoDenoise, EdgeCases) {
    const Bytes plane(64 * 48, 100);
    Bytes out(64 * 48, 7);
    DenoiseRef cast(VideoDenoise::MODE_CAST);
    EXPECT_EQ(cast->process(nullptr, plane.data(), nullptr, PIXEL_FORMAT_I420, 64, 48, out.data()),
              -2);
    EXPECT_EQ(out[0], 7);
    DenoiseRef none(VideoDenoise::MODE_NONE);
    EXPECT_EQ(none->process(nullptr, plane.data(), nullptr, PIXEL_FORMAT_MONO, 64, 48, out.data()),
              0);
    EXPECT_EQ(out[0], 7);
    DenoiseRef other(2);
    EXPECT_EQ(other->process(nullptr, plane.data(), nullptr, PIXEL_FORMAT_MONO, 64, 48, out.data()),
              -1000);
    // A flat plane stays flat.
    EXPECT_EQ(cast->process(nullptr, plane.data(), nullptr, PIXEL_FORMAT_MONO, 64, 48, out.data()),
              1);
    EXPECT_EQ(out, plane);
    EXPECT_EQ(cast->getHistory()->width, 64);
    // A new size resizes the work plane first.
    const Bytes larger(96 * 64, 50);
    Bytes out2(96 * 64);
    EXPECT_EQ(
        cast->process(nullptr, larger.data(), nullptr, PIXEL_FORMAT_MONO, 96, 64, out2.data()), 1);
    EXPECT_EQ(cast->getHistory()->width, 96);
    EXPECT_EQ(cast->getHistory()->height, 64);
    EXPECT_EQ(cast->getLastWidth(), 96);
    // Tiny planes (no rows for the Sobel filters) are filtered too.
    Bytes tiny{10, 200, 30, 40}, tinyOut(4);
    EXPECT_EQ(cast->process(nullptr, tiny.data(), nullptr, PIXEL_FORMAT_MONO, 2, 2, tinyOut.data()),
              1);
    // Mode 3: nothing without a reference; averages small differences.
    DenoiseRef adaptive(VideoDenoise::MODE_ADAPTIVE);
    const Bytes prev{100, 100, 100, 100}, cur{104, 150, 96, 100};
    Bytes a(4, 0);
    EXPECT_EQ(adaptive->process(nullptr, cur.data(), nullptr, PIXEL_FORMAT_MONO, 2, 2, a.data()),
              0);
    EXPECT_EQ(
        adaptive->process(prev.data(), cur.data(), nullptr, PIXEL_FORMAT_MONO, 2, 2, a.data()), 1);
    EXPECT_EQ(a, (Bytes{102, 150, 98, 100}));
}

TEST(VideoDenoise, SobelFiltersFollowTheirDefinition) {
    // A 6 x 6 plane: rows 2 and 3 from the formulas (the filters read the
    // packed neighbours before and after each row).
    Bytes plane(36);
    std::mt19937 rng(3);
    for (auto& b : plane) b = static_cast<uint8_t>(rng());
    Bytes h(36, 0), v(36, 0);
    for (uint64_t features : {uint64_t(0), ippCPUID_SSE2}) {
        PlainForms forms(features);
        ASSERT_EQ(
            ippiFilterSobelHoriz_8u_C1R(plane.data() + 12, 6, h.data() + 12, 6, IppiSize{6, 2}),
            ippStsNoErr);
        ASSERT_EQ(
            ippiFilterSobelVert_8u_C1R(plane.data() + 12, 6, v.data() + 12, 6, IppiSize{6, 2}),
            ippStsNoErr);
        for (int i = 12; i < 24; ++i) {
            auto c = [&](int at) { return static_cast<int>(plane[static_cast<size_t>(at)]); };
            const int lower = c(i + 5) + 2 * c(i + 6) + c(i + 7);
            const int upper = c(i - 7) + 2 * c(i - 6) + c(i - 5);
            const int left = c(i - 7) + 2 * c(i - 1) + c(i + 5);
            const int right = c(i - 5) + 2 * c(i + 1) + c(i + 7);
            EXPECT_EQ(h[static_cast<size_t>(i)], std::clamp(lower - upper, 0, 255)) << i;
            EXPECT_EQ(v[static_cast<size_t>(i)], std::clamp(left - right, 0, 255)) << i;
        }
    }
}

// The plain and the vector forms of every primitive give the same bytes; the
// widest the processor has is the default.
TEST(VideoDenoise, PlainAndSse2FormsAreIdentical) {
    ASSERT_EQ(ippGetEnabledCpuFeatures(), vectorForms().back());
    std::mt19937 rng(11);
    for (const auto& [w, h] :
         std::vector<std::pair<int, int>>{{640, 360}, {321, 177}, {8, 5}, {33, 9}}) {
        // Ramps with a checkerboard of 16-sample squares: flat parts and edges.
        Bytes clean(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                clean[static_cast<size_t>(y) * w + x] =
                    static_cast<uint8_t>(40 + (3 * x + 2 * y) % 180 + ((x / 16 + y / 16) % 2) * 30);
            }
        }
        const Bytes prev = noisy(clean, 8, rng);
        const Bytes cur = noisy(clean, 8, rng);
        for (int level : {0, 50, 100}) {
            Bytes plain(clean.size());
            DenoiseRef b(VideoDenoise::MODE_CAST);
            b->setLevel(level);
            {
                PlainForms forms;
                ASSERT_EQ(b->process(prev.data(), cur.data(), nullptr, PIXEL_FORMAT_MONO, w, h,
                                     plain.data()),
                          1);
            }
            for (uint64_t features : vectorForms()) {
                PlainForms forms(features);
                Bytes fast(clean.size());
                DenoiseRef a(VideoDenoise::MODE_CAST);
                a->setLevel(level);
                ASSERT_EQ(a->process(prev.data(), cur.data(), nullptr, PIXEL_FORMAT_MONO, w, h,
                                     fast.data()),
                          1);
                EXPECT_EQ(fast, plain)
                    << w << " x " << h << " level " << level << " features " << features;
                EXPECT_NE(fast, cur);
            }
        }
    }
}

// The vector form of the content-adaptive filter against the plain one on
// random planes of odd sizes (with padded rows), with and without a previous
// plane, for the records the engine's levels give and records that move the
// blocks, weights and noise cap (a cap of 0, and one above the noise
// histogram's range).
TEST(VideoDenoise, VectorFilterMatchesThePlainOneOnRandomPlanes) {
    IppiDenoiseCAST defaults;
    ASSERT_EQ(ippiFilterDenoiseCASTInit(&defaults), ippStsNoErr);
    std::vector<IppiDenoiseCAST> records;
    for (int level : {-1, 0, 50, 100}) {
        IppiDenoiseCAST r = defaults;
        if (level >= 0) r.TemporalDifferenceThreshold = level == 0 ? 8 : level / 5;
        records.push_back(r);
    }
    records.push_back(IppiDenoiseCAST{3, 2, 2, 3, 5, 200, 0, 40, 6, 90});
    records.push_back(IppiDenoiseCAST{40, 5, 30, 1, 1, 0, 255, 0, 6, 0});
    records.push_back(IppiDenoiseCAST{0, 0, 0, 7, 2, 255, 1, 255, 6, 255});
    const std::pair<int, int> sizes[] = {{1, 1},   {3, 5},   {7, 2},    {17, 9},
                                         {33, 31}, {47, 13}, {101, 67}, {255, 3}};
    std::mt19937 rng(29);
    for (const auto& [w, h] : sizes) {
        const int step = w + 3;
        const size_t n = static_cast<size_t>(step) * h;
        for (int amplitude : {2, 6, 20, 255}) {
            // A ramp with noise; the previous plane the same in some squares
            // (give or take a little) and far off in others.
            Bytes cur(n), prev(n), edge(n);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < step; ++x) {
                    const size_t i = static_cast<size_t>(y) * step + x;
                    const int base = 60 + (2 * x + y) % 120;
                    cur[i] = static_cast<uint8_t>(std::clamp(
                        base + static_cast<int>(rng() % (amplitude + 1)) - amplitude / 2, 0, 255));
                    const int shift =
                        ((x / 6 + y / 5) % 3 == 0) ? 90 : static_cast<int>(rng() % 5) - 2;
                    prev[i] = static_cast<uint8_t>(std::clamp(cur[i] + shift, 0, 255));
                    edge[i] = static_cast<uint8_t>(rng() % 128);
                }
            }
            for (const IppiDenoiseCAST& record : records) {
                for (const uint8_t* previous : {static_cast<const uint8_t*>(nullptr),
                                                static_cast<const uint8_t*>(prev.data())}) {
                    auto filter = [&](uint64_t features) {
                        PlainForms forms(features);
                        Bytes out(n, 1);
                        EXPECT_EQ(ippiFilterDenoiseCAST_8u_C1R(cur.data(), previous, step,
                                                               edge.data(), step, IppiSize{w, h},
                                                               out.data(), step, nullptr, &record),
                                  ippStsNoErr);
                        return out;
                    };
                    const Bytes plain = filter(0);
                    for (uint64_t features : vectorForms()) {
                        ASSERT_EQ(filter(features), plain)
                            << w << " x " << h << " amplitude " << amplitude << " previous "
                            << (previous != nullptr) << " record "
                            << static_cast<int>(&record - records.data()) << " features "
                            << features;
                    }
                }
            }
        }
    }
}

struct NoiseCase {
    double sigma;
};

// Gaussian noise on a still scene: the engine's three-plane use against
// ffmpeg's hqdn3d at the same thresholds (spatial 12 luma / 6 chroma, the
// temporal 10 of level 50), over 100 frames.
class DenoiseAgainstHqdn3d : public ::testing::TestWithParam<double> {};

TEST_P(DenoiseAgainstHqdn3d, GainsAtLeastAsMuchAndLosesNoFrame) {
    const double sigma = GetParam();
    const int w = 320, h = 180;
    const Bytes clean = testsrc2Frame(w, h);
    ASSERT_EQ(clean.size(), static_cast<size_t>(w) * h * 3 / 2);
    FilterGraph hqdn3d("[in0]hqdn3d=12:6:10:10[out]", {{w, h, AV_PIX_FMT_YUV420P}});
    ASSERT_TRUE(hqdn3d.ready());
    FrameDenoiser ours(w, h, 50);
    std::mt19937 rng(static_cast<unsigned>(sigma * 100));
    double noisySum = 0, oursSum = 0, refSum = 0;
    int framesBetter = 0;
    constexpr int kFrames = 100;
    for (int f = 0; f < kFrames; ++f) {
        const Bytes input = noisy(clean, sigma, rng);
        const Bytes out = ours.run(input);
        const Bytes ref = hqdn3d.run({input.data()});
        const double before = video_test_pattern::psnr(clean.data(), input.data(), clean.size());
        const double after = video_test_pattern::psnr(clean.data(), out.data(), clean.size());
        noisySum += before;
        oursSum += after;
        refSum += video_test_pattern::psnr(clean.data(), ref.data(), clean.size());
        framesBetter += after > before + 1.0;
    }
    const double oursGain = (oursSum - noisySum) / kFrames;
    const double refGain = (refSum - noisySum) / kFrames;
    RecordProperty("gain_ours_dB", std::to_string(oursGain));
    RecordProperty("gain_hqdn3d_dB", std::to_string(refGain));
    EXPECT_GE(oursGain, refGain - 1.0);
    EXPECT_EQ(framesBetter, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Sigma, DenoiseAgainstHqdn3d, ::testing::Values(5.0, 10.0));

// Moving content (ffmpeg's testsrc2 at 30 frames a second): every frame comes
// out closer to the clean one than its noisy input.
TEST(VideoDenoise, MovingPicturesGainInEveryFrame) {
    const int w = 320, h = 180, frames = 30;
    const std::string raw = video_test::runCommand(
        "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=320x180:rate=30 "
        "-frames:v 30 -pix_fmt yuv420p -f rawvideo - 2>/dev/null");
    const size_t frameBytes = static_cast<size_t>(w) * h * 3 / 2;
    ASSERT_EQ(raw.size(), frameBytes * frames);
    FrameDenoiser ours(w, h, 50);
    std::mt19937 rng(5);
    for (int f = 0; f < frames; ++f) {
        const Bytes clean(raw.begin() + static_cast<ptrdiff_t>(f * frameBytes),
                          raw.begin() + static_cast<ptrdiff_t>((f + 1) * frameBytes));
        const Bytes input = noisy(clean, 6, rng);
        const Bytes out = ours.run(input);
        EXPECT_GT(video_test_pattern::psnr(clean.data(), out.data(), clean.size()),
                  video_test_pattern::psnr(clean.data(), input.data(), clean.size()) + 1.0)
            << f;
    }
}

}  // namespace
