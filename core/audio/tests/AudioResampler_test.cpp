#include <gtest/gtest.h>

#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "audio/resampler/AudioResampler.h"
#include "support/SineFit.h"

namespace {

constexpr int kRates[] = {8000, 16000, 32000, 44100, 48000};

std::vector<int16_t> tone(double frequency, int rate, int count, double amplitude,
                          double phase = 0.0) {
    std::vector<int16_t> x(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        x[static_cast<size_t>(i)] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2.0 * M_PI * frequency * i / rate + phase)));
    }
    return x;
}

// Converts the whole signal in blocks of 10 ms.
std::vector<int16_t> convert(int in, int out, const std::vector<int16_t>& x) {
    AudioResampler resampler(in, out);
    std::vector<int16_t> y;
    const int block = in / 100;
    std::vector<int16_t> buffer(static_cast<size_t>(resampler.getOutputLength(block)));
    for (size_t done = 0; done + static_cast<size_t>(block) <= x.size();
         done += static_cast<size_t>(block)) {
        const int n = resampler.process(x.data() + done, buffer.data(), block,
                                        static_cast<int>(buffer.size()));
        y.insert(y.end(), buffer.begin(), buffer.begin() + n);
    }
    return y;
}

std::vector<int16_t> soxrConvert(int in, int out, const std::vector<int16_t>& x) {
    std::vector<int16_t> y(x.size() * static_cast<size_t>(out) / static_cast<size_t>(in) + 64);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_error_t error = soxr_oneshot(in, out, 1, x.data(), x.size(), nullptr, y.data(),
                                            y.size(), &done, &io, &quality, nullptr);
    EXPECT_EQ(error, nullptr);
    y.resize(done);
    return y;
}

TEST(AudioResampler, SixteenToFortyEightFirstBlock) {
    AudioResampler resampler(16000, 48000);
    EXPECT_EQ(resampler.getM(), 1);
    EXPECT_EQ(resampler.getL(), 3);
    std::vector<int16_t> in(160, 10000);
    std::vector<int16_t> out(480);
    EXPECT_EQ(resampler.process(in.data(), out.data(), 160, 480), 480);
    // The first outputs lie in the zero history: the step reaches them only
    // through the filter's tails.
    EXPECT_LT(std::abs(out[0]), 100);
    for (int i = 0; i < 48; ++i) EXPECT_LT(out[static_cast<size_t>(i)], out[48]) << i;
    EXPECT_GT(out[48], 3000);         // the step's middle: the first input sample
    EXPECT_NEAR(out[300], 9800, 30);  // 0.98 of the input at 0 Hz
    // In the long run 3n per block.
    int total = 480;
    for (int i = 0; i < 99; ++i) total += resampler.process(in.data(), out.data(), 160, 480);
    EXPECT_EQ(total, 48000);
}

TEST(AudioResampler, EqualRatesDelaySixteenWithNormOfPointNineEight) {
    AudioResampler resampler(16000, 16000);
    EXPECT_EQ(resampler.getL(), 1);
    std::vector<int16_t> impulse(64, 0);
    impulse[0] = 16384;
    std::vector<int16_t> out(64);
    ASSERT_EQ(resampler.process(impulse.data(), out.data(), 64, 64), 64);
    int peak = 0;
    for (int i = 1; i < 64; ++i) {
        if (std::abs(out[static_cast<size_t>(i)]) > std::abs(out[static_cast<size_t>(peak)]))
            peak = i;
    }
    EXPECT_EQ(peak, 16);
    long sum = 0;
    for (int16_t v : out) sum += v;
    EXPECT_NEAR(static_cast<double>(sum) / 16384.0, 0.98, 0.002);
}

TEST(AudioResampler, BelowOneThirtySecondPicksSamples) {
    AudioResampler resampler(48000, 1000);
    std::vector<int16_t> in(481);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i);
    std::vector<int16_t> out(16);
    EXPECT_EQ(resampler.getOutputLength(481), 11);
    ASSERT_EQ(resampler.process(in.data(), out.data(), 481, 16), 11);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], i * 48);
}

TEST(AudioResampler, CreationFailuresLeaveNoFilter) {
    struct Case {
        int in;
        int out;
        int result;
    };
    // 40000000 and 40000001 share no factor: 40000001 phases would not fit a
    // 31-bit state size.
    const Case cases[] = {{40000000, 40000001, AudioResampler::kErrorTooLarge},
                          {0, 48000, AudioResampler::kErrorTooLarge},
                          {48000, -1, AudioResampler::kErrorTooLarge},
                          {48000, 44100, AudioResampler::kOk}};
    for (const Case& c : cases) {
        AudioResampler resampler(c.in, c.out);
        EXPECT_EQ(resampler.getCreationResult(), c.result) << c.in << "->" << c.out;
        int16_t in[10] = {};
        int16_t out[64];
        EXPECT_EQ(resampler.process(in, out, 10, 64) < 0, c.result != AudioResampler::kOk);
    }
}

TEST(AudioResampler, FullScaleSaturatesInsteadOfWrapping) {
    for (const auto& [in, out] :
         {std::pair{48000, 48000}, {16000, 48000}, {48000, 16000}, {44100, 48000}}) {
        AudioResampler resampler(in, out);
        std::vector<int16_t> square(4000);
        for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 40) % 2 == 0 ? 32767 : -32768;
        std::vector<int16_t> y(static_cast<size_t>(resampler.getOutputLength(4000)));
        const int n = resampler.process(square.data(), y.data(), 4000, static_cast<int>(y.size()));
        const int delay = 16 * out / in;
        int saturated = 0;
        for (int i = 0; i < n; ++i)
            saturated += y[static_cast<size_t>(i)] == 32767 || y[static_cast<size_t>(i)] == -32768;
        for (int i = delay + 60 * out / in; i < n - 40; ++i) {
            // Far from the edges the output keeps the input's sign: no wrap.
            const size_t inputIndex =
                static_cast<size_t>((i - delay) * static_cast<double>(in) / out);
            const size_t phaseInPeriod = inputIndex % 40;
            if (phaseInPeriod < 12 || phaseInPeriod > 28) continue;
            const bool high = (inputIndex / 40) % 2 == 0;
            EXPECT_EQ(y[static_cast<size_t>(i)] > 0, high) << in << "->" << out << " at " << i;
        }
        if (in == out) {
            EXPECT_GT(saturated, 0) << "the overshoot of a full-scale square saturates";
        }
    }
}

TEST(AudioResampler, LongBlocksRunInPiecesWithTheSameResult) {
    const std::vector<int16_t> x = tone(440.0, 44100, 5000, 12000.0);
    AudioResampler whole(44100, 48000);
    AudioResampler pieces(44100, 48000);
    std::vector<int16_t> a(static_cast<size_t>(whole.getOutputLength(5000)));
    const int na = whole.process(x.data(), a.data(), 5000, static_cast<int>(a.size()));
    std::vector<int16_t> b;
    std::vector<int16_t> chunk(64);
    for (size_t i = 0; i < 5000; i += 50) {
        const int n = pieces.process(x.data() + i, chunk.data(), 50, 64);
        b.insert(b.end(), chunk.begin(), chunk.begin() + n);
    }
    ASSERT_EQ(static_cast<size_t>(na), b.size());
    for (int i = 0; i < na; ++i)
        ASSERT_EQ(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]) << i;
}

// The vector sum equals the plain one for every narrow row, full-scale input
// included (rows with an absolute sum below 2^16, as the converter requires).
TEST(AudioResampler, PlainAndSse2FormsAgree) {
    std::mt19937 random(11);
    int16_t row[AudioResampler::kRowLength];
    int16_t input[AudioResampler::kRowLength];
    for (int trial = 0; trial < 20000; ++trial) {
        for (int t = 0; t < AudioResampler::kRowLength; ++t) {
            row[t] = static_cast<int16_t>(static_cast<int>(random() % 3601) - 1800);
            input[t] = trial % 4 == 0
                           ? static_cast<int16_t>(row[t] < 0 ? 32767 : -32768)
                           : static_cast<int16_t>(static_cast<int>(random() % 65536) - 32768);
        }
        ASSERT_EQ(AudioResampler::dotNarrow(row, input), AudioResampler::dotNarrowPlain(row, input))
            << trial;
    }
}

// Every block size from 1 to 4096 at every rate pair, each into a heap
// buffer of exactly the capacity given: AddressSanitizer sees any write past
// it. A second pass gives half the needed capacity.
TEST(AudioResamplerCapacity, NeverWritesPastTheCapacity) {
    std::mt19937 random(7);
    std::vector<int16_t> input(4096);
    for (int16_t& v : input) v = static_cast<int16_t>(static_cast<int>(random() % 65536) - 32768);
    for (int in : kRates) {
        for (int out : kRates) {
            AudioResampler resampler(in, out);
            for (int n = 1; n <= 4096; ++n) {
                const int capacity =
                    n % 2 == 0 ? resampler.getOutputLength(n) : resampler.getOutputLength(n) / 2;
                std::unique_ptr<int16_t[]> buffer(
                    new int16_t[static_cast<size_t>(std::max(capacity, 1))]);
                const int written = resampler.process(input.data(), buffer.get(), n, capacity);
                ASSERT_GE(written, 0);
                ASSERT_LE(written, capacity) << in << "->" << out << " n=" << n;
            }
        }
    }
}

struct PairFigures {
    double gainDb;
    double snrDb;
    double soxrSnrDb;
    double delayError;
};

// A tone at `frequency` through our converter and libsoxr (very high
// quality): our gain, our SNR, soxr's SNR, and our delay's error against 16
// input samples (in input samples).
PairFigures measure(int in, int out, double frequency) {
    const int count = in * 2;
    const std::vector<int16_t> x = tone(frequency, in, count, 16000.0);
    const std::vector<int16_t> ours = convert(in, out, x);
    const std::vector<int16_t> reference = soxrConvert(in, out, x);
    const size_t start = static_cast<size_t>(out / 10);
    const size_t length = static_cast<size_t>(out);
    const SineFit fitOurs = SineFit::fit(ours, frequency, out, start, length);
    const SineFit fitSoxr = SineFit::fit(reference, frequency, out, start, length);
    // Our output k lies at input time k*in/out - 16: its phase trails the
    // input's by 2 pi f 16 / in.
    const double expected = wrapPhase(-2.0 * M_PI * frequency * 16.0 / in);
    const double delayError = wrapPhase(fitOurs.phase - expected) / (2.0 * M_PI * frequency / in);
    return {20.0 * std::log10(fitOurs.amplitude / 16000.0), fitOurs.snrDb(), fitSoxr.snrDb(),
            delayError};
}

TEST(AudioResampler, TonesAgainstSoxrAtEveryPair) {
    for (int in : kRates) {
        for (int out : kRates) {
            if (in == out) continue;
            const double nyquist = std::min(in, out) / 2.0;
            for (double fraction : {0.05, 0.25, 0.5}) {
                const PairFigures f = measure(in, out, fraction * nyquist);
                printf(
                    "[ figures  ] %5d -> %5d  f=%6.0f Hz  gain %+6.2f dB  SNR %5.1f dB (soxr "
                    "%5.1f)  delay error %+.3f\n",
                    in, out, fraction * nyquist, f.gainDb, f.snrDb, f.soxrSnrDb, f.delayError);
                EXPECT_NEAR(f.delayError, 0.0, 0.05) << in << "->" << out;
                EXPECT_GT(f.soxrSnrDb, 60.0);
                if (fraction <= 0.25) {
                    EXPECT_NEAR(f.gainDb, 20.0 * std::log10(0.98), 0.3) << in << "->" << out;
                    EXPECT_GT(f.snrDb, 45.0) << in << "->" << out;
                }
            }
        }
    }
}

// The pass band, the -3 dB point and the stop band of the design: reported
// and held to floors, 48 -> 16 kHz (the decimation the call path uses) and
// 16 -> 48 kHz.
TEST(AudioResampler, PassBandAndStopBand) {
    for (const auto& [in, out] :
         {std::pair{48000, 16000}, {16000, 48000}, {44100, 48000}, {48000, 44100}}) {
        const double nyquist = std::min(in, out) / 2.0;
        double edge3dB = 0.0;
        for (double fraction = 0.5; fraction < 1.0; fraction += 0.01) {
            const std::vector<int16_t> x = tone(fraction * nyquist, in, in / 4, 16000.0);
            const std::vector<int16_t> y = convert(in, out, x);
            const SineFit fit =
                SineFit::fit(y, fraction * nyquist, out, static_cast<size_t>(out / 20),
                             static_cast<size_t>(out / 10));
            if (20.0 * std::log10(fit.amplitude / (0.98 * 16000.0)) > -3.0) edge3dB = fraction;
        }
        const PairFigures at40 = measure(in, out, 0.4 * nyquist);
        // Stop band: for decimation a tone above the output's Nyquist folds
        // back; measure what remains of it at its alias.
        double rejection = 0.0;
        if (out < in) {
            const double f = 1.4 * nyquist;
            const std::vector<int16_t> x = tone(f, in, in * 2, 16000.0);
            const std::vector<int16_t> y = convert(in, out, x);
            const SineFit alias = SineFit::fit(y, out - f, out, static_cast<size_t>(out / 10),
                                               static_cast<size_t>(out));
            rejection = 20.0 * std::log10(16000.0 / std::max(alias.amplitude, 1e-3));
        } else {
            // Interpolation: the image of a tone at 0.4 of the input Nyquist.
            const double f = 0.4 * nyquist;
            const std::vector<int16_t> x = tone(f, in, in * 2, 16000.0);
            const std::vector<int16_t> y = convert(in, out, x);
            const SineFit image = SineFit::fit(y, in - f, out, static_cast<size_t>(out / 10),
                                               static_cast<size_t>(out));
            rejection = 20.0 * std::log10(16000.0 / std::max(image.amplitude, 1e-3));
        }
        printf(
            "[ figures  ] %5d -> %5d  -3 dB at %.2f of the lower Nyquist, gain at 0.40 %+.2f dB, "
            "rejection %.1f dB\n",
            in, out, edge3dB, at40.gainDb, rejection);
        EXPECT_GT(edge3dB, 0.6);
        EXPECT_GT(rejection, 40.0);
    }
}

}  // namespace
