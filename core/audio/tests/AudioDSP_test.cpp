#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/dsp/AudioDSP.h"
#include "audio/dsp/AudioDSPListener.h"
#include "audio/dsp/FFTReal.h"
#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr int kN = AudioDSP::kBlockSamples;

// The reference: a direct DFT in double precision, divided by the square root
// of the size, each value rounded to nearest.
std::vector<int32_t> directSpectrum(const std::vector<int16_t>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<int32_t> out(static_cast<size_t>(n + 2));
    const double norm = 1.0 / std::sqrt(static_cast<double>(n));
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int t = 0; t < n; ++t) {
            // The index product is reduced first so that the angle stays small and exact.
            const double angle =
                -2.0 * M_PI * static_cast<double>((static_cast<int64_t>(k) * t) % n) / n;
            re += x[t] * std::cos(angle);
            im += x[t] * std::sin(angle);
        }
        out[2 * k] = static_cast<int32_t>(std::nearbyint(re * norm));
        out[2 * k + 1] = static_cast<int32_t>(std::nearbyint(im * norm));
    }
    return out;
}

TEST(FFTReal, ForwardMatchesADirectTransformWithinOne) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> x(kN);
    for (int16_t& v : x) v = static_cast<int16_t>(sample(random));
    x[0] = -32768;  // the extremes survive the conversion
    x[1] = 32767;

    FFTReal fft(AudioDSP::kFftOrder);
    ASSERT_EQ(fft.getStatus(), ippStsNoErr);
    std::vector<int32_t> spectrum(kN + 2, 0x55555555);
    ASSERT_TRUE(fft.forward(x.data(), spectrum.data()));
    const std::vector<int32_t> expected = directSpectrum(x);
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(spectrum[i] - expected[i]));
    EXPECT_LE(worst, 1);
    // Bins 0 and N/2 of a real signal have no imaginary part.
    EXPECT_EQ(spectrum[1], 0);
    EXPECT_EQ(spectrum[kN + 1], 0);
}

TEST(FFTReal, ASineLandsInItsBinWithTheNormalisedMagnitude) {
    constexpr int kBin = 100;
    constexpr double kAmplitude = 10000.0;
    std::vector<int16_t> x(kN);
    for (int t = 0; t < kN; ++t) {
        x[t] = static_cast<int16_t>(std::lround(kAmplitude * std::cos(2.0 * M_PI * kBin * t / kN)));
    }
    FFTReal fft(AudioDSP::kFftOrder);
    std::vector<int32_t> spectrum(kN + 2);
    ASSERT_TRUE(fft.forward(x.data(), spectrum.data()));
    std::vector<int32_t> magnitudes(kN / 2 + 1);
    ASSERT_TRUE(fft.magnitude(spectrum.data(), magnitudes.data(), kN / 2 + 1));
    // A * N / 2 / sqrt(N) = A * 16 for N = 1024.
    EXPECT_NEAR(magnitudes[kBin], kAmplitude * 16.0, 2.0);
    for (int bin = 0; bin <= kN / 2; ++bin) {
        if (bin == kBin) continue;
        EXPECT_LE(magnitudes[bin], 2) << "bin " << bin;
    }
}

TEST(FFTReal, RefusedOrdersAreLoggedByNameAndStayFailed) {
    struct Case {
        int order;
        IppStatus status;
        const char* name;
    };
    const Case cases[] = {{0, ippStsFftOrderErr, "ippStsFftOrderErr"},
                          {kIppsFftMaxOrder + 1, ippStsFftOrderErr, "ippStsFftOrderErr"},
                          {-3, ippStsFftOrderErr, "ippStsFftOrderErr"}};
    for (const Case& c : cases) {
        LogCapture log("Codec.FFTReal", UniLogger::LEVEL_DEBUG);
        FFTReal fft(c.order);
        EXPECT_EQ(fft.getStatus(), c.status) << c.order;
        EXPECT_EQ(log.count(std::string("Failed to initialize IPPs FFT, error: ") + c.name,
                            UniLogger::LEVEL_ERROR),
                  1);
        int16_t samples[4] = {};
        int32_t spectrum[6] = {};
        EXPECT_FALSE(fft.forward(samples, spectrum));
    }
}

TEST(FFTReal, StatusNames) {
    EXPECT_STREQ(FFTReal::statusName(ippStsFftFlagErr), "ippStsFftFlagErr");
    EXPECT_STREQ(FFTReal::statusName(ippStsFftOrderErr), "ippStsFftOrderErr");
    EXPECT_STREQ(FFTReal::statusName(ippStsMemAllocErr), "ippStsMemAllocErr");
    EXPECT_STREQ(FFTReal::statusName(ippStsNullPtrErr), "ippStsNullPtrErr");
    EXPECT_STREQ(FFTReal::statusName(-1), "?");
}

TEST(IppSignal, TheLayerRefusesWhatItCannotHonour) {
    IppsFFTSpec_R_16s32s* spec = nullptr;
    EXPECT_EQ(ippsFFTInitAlloc_R_16s32s(nullptr, 10, IPP_FFT_DIV_BY_SQRTN, ippAlgHintFast),
              ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTInitAlloc_R_16s32s(&spec, 10, 3, ippAlgHintFast), ippStsFftFlagErr);
    EXPECT_EQ(spec, nullptr);
    ASSERT_EQ(ippsFFTInitAlloc_R_16s32s(&spec, 3, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone),
              ippStsNoErr);
    // Unnormalised, scaled by 2^-1, without a work buffer: {8, 0, ...} of a constant 2 is 16 / 2.
    const int16_t ones[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    int32_t out[10] = {};
    EXPECT_EQ(ippsFFTFwd_RToCCS_16s32s_Sfs(ones, out, spec, 1, nullptr), ippStsNoErr);
    EXPECT_EQ(out[0], 8);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(ippsFFTFree_R_16s32s(spec), ippStsNoErr);
    const Ipp32sc big[1] = {{INT32_MAX, INT32_MAX}};
    int32_t magnitude = 0;
    EXPECT_EQ(ippsMagnitude_32sc32s_Sfs(big, &magnitude, 1, 0), ippStsNoErr);
    EXPECT_EQ(magnitude, INT32_MAX);  // saturated, not wrapped
    EXPECT_EQ(ippsMagnitude_32sc32s_Sfs(big, &magnitude, 0, 0), ippStsSizeErr);
}

// Keeps every block it is handed; checks that the blocks continue the fed ramp.
class RecordingListener : public AudioDSPListener {
public:
    int onDspBlock(AudioDSP* /*dsp*/, const int16_t* samples, int sampleCount,
                   const int32_t* spectrum, int spectrumCount) override {
        EXPECT_EQ(sampleCount, kN);
        EXPECT_EQ(spectrumCount, kN + 2);
        blocks.emplace_back(samples, samples + sampleCount);
        spectra.emplace_back(spectrum, spectrum + spectrumCount);
        return 0;
    }
    std::vector<std::vector<int16_t>> blocks;
    std::vector<std::vector<int32_t>> spectra;
};

// A tap switched on, with a listener that records what it is handed.
struct RecordedTap {
    explicit RecordedTap(int rate) : dsp(rate) {
        dsp.setListener(&listener);
        dsp.setEnabled(true);
    }
    AudioDSP dsp;
    RecordingListener listener;
};

// A ramp that wraps: sample i of the whole stream is i mod 30000.
std::vector<int16_t> ramp(int64_t first, int count) {
    std::vector<int16_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[i] = static_cast<int16_t>((first + i) % 30000);
    return v;
}

TEST(AudioDSP, BlocksOf640GiveFiveSpectraPerEightCallsTheFirstWithTheSecond) {
    RecordedTap tap(32000);
    AudioDSP& dsp = tap.dsp;
    RecordingListener& listener = tap.listener;
    std::vector<int> spectrumCalls;
    for (int call = 1; call <= 24; ++call) {
        const size_t before = listener.blocks.size();
        const std::vector<int16_t> block = ramp(static_cast<int64_t>(call - 1) * 640, 640);
        dsp.addSamples(block.data(), 640);
        ASSERT_LE(listener.blocks.size() - before, 1u);  // at most one a call
        if (listener.blocks.size() > before) spectrumCalls.push_back(call);
    }
    const std::vector<int> expected = {2, 4, 5, 7, 8, 10, 12, 13, 15, 16, 18, 20, 21, 23, 24};
    EXPECT_EQ(spectrumCalls, expected);
    // The blocks are the stream, in order and whole, and each spectrum is its block's.
    FFTReal fft(AudioDSP::kFftOrder);
    std::vector<int32_t> spectrum(kN + 2);
    for (size_t b = 0; b < listener.blocks.size(); ++b) {
        EXPECT_EQ(listener.blocks[b], ramp(static_cast<int64_t>(b) * kN, kN)) << b;
        ASSERT_TRUE(fft.forward(listener.blocks[b].data(), spectrum.data()));
        EXPECT_EQ(listener.spectra[b], spectrum) << b;
    }
    EXPECT_EQ(dsp.getDroppedSamples(), 0);
}

TEST(AudioDSP, DisablingOrChangingTheRateEmptiesTheFifoAndDisabledTakesNothing) {
    AudioDSP dsp(32000);
    RecordingListener listener;
    dsp.setListener(&listener);
    const std::vector<int16_t> block = ramp(0, 600);
    dsp.addSamples(block.data(), 600);
    EXPECT_EQ(dsp.getBufferedSamples(), 0);  // disabled at construction

    dsp.setEnabled(true);
    dsp.addSamples(block.data(), 600);
    EXPECT_EQ(dsp.getBufferedSamples(), 600);
    dsp.setEnabled(true);  // no change keeps what is there
    dsp.setSampleRate(32000);
    EXPECT_EQ(dsp.getBufferedSamples(), 600);
    dsp.setSampleRate(48000);
    EXPECT_EQ(dsp.getBufferedSamples(), 0);
    EXPECT_EQ(dsp.getSampleRate(), 48000);

    dsp.addSamples(block.data(), 600);
    dsp.setEnabled(false);
    dsp.setEnabled(true);
    EXPECT_EQ(dsp.getBufferedSamples(), 0);
    dsp.addSamples(block.data(), 600);
    EXPECT_EQ(listener.blocks.size(),
              0u);  // 600 + 600 would have made a block without the emptying
}

TEST(AudioDSP, ABlockLargerThanTheFreeSpaceGrowsTheFifo) {
    RecordedTap tap(32000);
    AudioDSP& dsp = tap.dsp;
    RecordingListener& listener = tap.listener;
    const std::vector<int16_t> first = ramp(0, 1500);
    dsp.addSamples(first.data(), 1500);
    ASSERT_EQ(listener.blocks.size(), 1u);
    EXPECT_EQ(dsp.getBufferedSamples(), 1500 - kN);
    const std::vector<int16_t> second = ramp(1500, 1500);
    dsp.addSamples(second.data(), 1500);
    ASSERT_EQ(listener.blocks.size(), 2u);
    EXPECT_EQ(listener.blocks[1], ramp(kN, kN));
    EXPECT_EQ(dsp.getDroppedSamples(), 0);
}

// Calls of more than a block each leave more behind than they take: the FIFO
// stays within its bound, the oldest samples go, and the blocks still hold
// consecutive samples of the stream.
TEST(AudioDSP, AFeederFasterThanTheAnalysisIsBoundedByDroppingTheOldest) {
    RecordedTap tap(48000);
    AudioDSP& dsp = tap.dsp;
    RecordingListener& listener = tap.listener;
    LogCapture log("Codecs.AudioDSP", UniLogger::LEVEL_DEBUG);
    constexpr int kCalls = 300;
    constexpr int kPerCall = 1920;  // 40 ms at 48 kHz
    for (int call = 0; call < kCalls; ++call) {
        const std::vector<int16_t> block = ramp(static_cast<int64_t>(call) * kPerCall, kPerCall);
        dsp.addSamples(block.data(), kPerCall);
        ASSERT_LE(dsp.getBufferedSamples(), AudioDSP::kMaxBufferedBlocks * kN);
    }
    ASSERT_EQ(listener.blocks.size(), static_cast<size_t>(kCalls));
    EXPECT_EQ(
        dsp.getDroppedSamples() + static_cast<int64_t>(kCalls) * kN + dsp.getBufferedSamples(),
        static_cast<int64_t>(kCalls) * kPerCall);
    for (const std::vector<int16_t>& b : listener.blocks) {
        for (int i = 1; i < kN; ++i) ASSERT_EQ((b[i - 1] + 1) % 30000, b[i]);
    }
    // Logged the first time and every 100th, not at every drop.
    const int logged = log.count("samples dropped so far", UniLogger::LEVEL_WARN);
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, 3);

    // One call larger than the bound keeps its newest samples.
    RecordedTap freshTap(48000);
    AudioDSP& fresh = freshTap.dsp;
    RecordingListener& second = freshTap.listener;
    const std::vector<int16_t> huge = ramp(0, 20000);
    fresh.addSamples(huge.data(), 20000);
    ASSERT_EQ(second.blocks.size(), 1u);
    EXPECT_EQ(second.blocks[0].front(), 20000 - AudioDSP::kMaxBufferedBlocks * kN);
    EXPECT_EQ(fresh.getDroppedSamples(), 20000 - AudioDSP::kMaxBufferedBlocks * kN);
}

}  // namespace
