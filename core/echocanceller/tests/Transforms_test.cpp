#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "base/sysinfo/CPUInfo.h"
#include "echocanceller/tools/Rozer.h"
#include "echocanceller/transform/DIF_Radix2N.h"
#include "echocanceller/transform/PFA_FFT_5x2N.h"
#include "echocanceller/transform/PFA_RealFFT_5x2N.h"

namespace {

std::vector<CplxF> randomComplex(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<CplxF> v(static_cast<size_t>(n));
    for (CplxF& z : v) z = CplxF{dist(rng), dist(rng)};
    return v;
}

// FFTW in double precision: sign -1 forward, +1 inverse, unnormalised.
std::vector<std::complex<double>> fftwReference(const std::vector<CplxF>& in, int sign) {
    const int n = static_cast<int>(in.size());
    std::vector<std::complex<double>> a(in.size()), b(in.size());
    for (size_t i = 0; i < in.size(); ++i) a[i] = {in[i].re, in[i].im};
    fftw_plan plan =
        fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(a.data()),
                         reinterpret_cast<fftw_complex*>(b.data()), sign, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return b;
}

double relativeError(const std::vector<CplxF>& got, const std::vector<std::complex<double>>& want) {
    double err = 0.0, ref = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
        err += std::norm(std::complex<double>(got[i].re, got[i].im) - want[i]);
        ref += std::norm(want[i]);
    }
    return std::sqrt(err / ref);
}

struct SizePair {
    int core;
    int radix;
};

class PfaFftSizes : public ::testing::TestWithParam<SizePair> {};

TEST_P(PfaFftSizes, ForwardAndInverseMatchFftw) {
    const SizePair p = GetParam();
    const int n = p.core * p.radix;
    C_PFA_FFT_5x2N fft(p.core, n);
    for (const int sign : {-1, 1}) {
        const std::vector<CplxF> input = randomComplex(n, 7u + static_cast<unsigned>(n));
        std::vector<CplxF> work = input, out(static_cast<size_t>(n));
        if (sign < 0)
            fft.PFA_DFFT(out.data(), work.data());
        else
            fft.PFA_IFFT(out.data(), work.data());
        EXPECT_LT(relativeError(out, fftwReference(input, sign)), 1e-5)
            << "size " << n << " sign " << sign;
        if (p.radix == 1) {
            for (int i = 0; i < n; ++i) EXPECT_EQ(work[i].re, input[i].re);
        }
    }
}

// The SSE2 and AVX2 forms (each chosen when the processor has it) and the
// plain form agree, and each matches FFTW.
TEST_P(PfaFftSizes, PlainSse2AndAvx2FormsAgree) {
    const SizePair p = GetParam();
    const int n = p.core * p.radix;
    C_PFA_FFT_5x2N plain(p.core, n), sse2(p.core, n), avx2(p.core, n);
    plain.UseSse2(false);
    plain.UseAvx2(false);
    sse2.UseAvx2(false);
    EXPECT_FALSE(plain.UsesSse2() || plain.UsesAvx2() || sse2.UsesAvx2());
    EXPECT_EQ(sse2.UsesSse2(), CPUInfo::sse2Usable());
    // AVX2 takes four blocks at a time: radices 4 to 16.
    EXPECT_EQ(avx2.UsesAvx2(), p.radix % 4 == 0 && __builtin_cpu_supports("avx2"));
    for (const bool inverse : {false, true}) {
        const std::vector<CplxF> input = randomComplex(n, 23);
        const auto reference = fftwReference(input, inverse ? 1 : -1);
        std::vector<CplxF> want(static_cast<size_t>(n));
        for (C_PFA_FFT_5x2N* form : {&plain, &sse2, &avx2}) {
            std::vector<CplxF> work = input, out(static_cast<size_t>(n));
            if (inverse)
                form->PFA_IFFT(out.data(), work.data());
            else
                form->PFA_DFFT(out.data(), work.data());
            EXPECT_LT(relativeError(out, reference), 1e-5);
            if (form == &plain) {
                want = out;
                continue;
            }
            for (int k = 0; k < n; ++k) {
                EXPECT_NEAR(want[k].re, out[k].re, 1e-6f * (1.0f + std::abs(want[k].re)));
                EXPECT_NEAR(want[k].im, out[k].im, 1e-6f * (1.0f + std::abs(want[k].im)));
            }
        }
    }
}

TEST_P(PfaFftSizes, InverseAfterForwardGivesNTimesTheInput) {
    const SizePair p = GetParam();
    const int n = p.core * p.radix;
    C_PFA_FFT_5x2N fft(p.core, n);
    const std::vector<CplxF> input = randomComplex(n, 99);
    std::vector<CplxF> work = input, spectrum(static_cast<size_t>(n)), back(static_cast<size_t>(n));
    fft.PFA_DFFT(spectrum.data(), work.data());
    fft.PFA_IFFT(back.data(), spectrum.data());
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(back[i].re, n * input[i].re, 1e-4 * n);
        EXPECT_NEAR(back[i].im, n * input[i].im, 1e-4 * n);
    }
}

TEST_P(PfaFftSizes, ImpulsesGiveOnesAndTheUnitPhasor) {
    const SizePair p = GetParam();
    const int n = p.core * p.radix;
    C_PFA_FFT_5x2N fft(p.core, n);
    for (const int position : {0, 1}) {
        std::vector<CplxF> in(static_cast<size_t>(n), CplxF{0, 0}), out(static_cast<size_t>(n));
        in[static_cast<size_t>(position)] = CplxF{1, 0};
        fft.PFA_DFFT(out.data(), in.data());
        for (int k = 0; k < n; ++k) {
            const double angle = -2.0 * M_PI * k * position / n;
            EXPECT_NEAR(out[k].re, std::cos(angle), 1e-5);
            EXPECT_NEAR(out[k].im, std::sin(angle), 1e-5);
        }
    }
}

std::vector<SizePair> allPairs() {
    std::vector<SizePair> pairs;
    for (const int core : {20, 40, 60, 80})
        for (const int radix : {1, 2, 4, 8, 12, 16}) pairs.push_back({core, radix});
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(AllCoresAndRadices, PfaFftSizes, ::testing::ValuesIn(allPairs()),
                         [](const ::testing::TestParamInfo<SizePair>& info) {
                             return "L" + std::to_string(info.param.core) + "R" +
                                    std::to_string(info.param.radix);
                         });

TEST(PfaFft, CoreSizeTransformsInPlace) {
    C_PFA_FFT_5x2N fft(80, 80);
    const std::vector<CplxF> input = randomComplex(80, 3);
    std::vector<CplxF> data = input;
    fft.PFA_DFFT(data.data(), data.data());
    EXPECT_LT(relativeError(data, fftwReference(input, -1)), 1e-5);
}

TEST(PfaFft, TwoObjectsOfOneCoreShareTablesAndBothWork) {
    C_PFA_FFT_5x2N first(80, 960);
    const std::vector<CplxF> input = randomComplex(960, 5);
    std::vector<CplxF> work = input, out(960);
    C_PFA_FFT_5x2N second(80, 320);
    first.PFA_DFFT(out.data(), work.data());
    EXPECT_LT(relativeError(out, fftwReference(input, -1)), 1e-5);
}

TEST(DifStage, RadixOneHasNoTableAndStrideOneIsAPlainDft) {
    EXPECT_TRUE(C_DIF_Radix2N(1, 80).Twiddle().empty());
    for (const int radix : {2, 4, 8, 12, 16}) {
        C_DIF_Radix2N stage(radix, 1);
        std::vector<CplxF> x = randomComplex(radix, 11);
        const auto want = fftwReference(x, -1);
        stage.DifForward(x.data());
        EXPECT_LT(relativeError(x, want), 1e-6) << radix;
    }
}

using PfaFftDeathTest = ::testing::Test;

TEST(PfaFftDeathTest, UnsupportedSizesEndTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    SetMessageCallback([](const char* text) { std::fputs(text, stderr); });
    EXPECT_EXIT(C_PFA_FFT_5x2N(80, 240), ::testing::ExitedWithCode(255),
                "Assertion failed: FALSE, function C_DIF_Radix2N");
    EXPECT_EXIT(C_PFA_FFT_5x2N(80, 100), ::testing::ExitedWithCode(255), "FFT_Size % PFA_FFT_Size");
    EXPECT_EXIT(C_PFA_FFT_5x2N(30, 30), ::testing::ExitedWithCode(255),
                "Assertion failed: FALSE, function C_ScrambleTables5x2N");
    EXPECT_EXIT(C_DIF_Radix2N(3, 80), ::testing::ExitedWithCode(255), "Assertion failed: FALSE");
}

// Real transforms of 480, 640 and 1920 samples.
struct RealSize {
    int n;
    int core;
};

class RealFftSizes : public ::testing::TestWithParam<RealSize> {};

TEST_P(RealFftSizes, MatchesFftwAndInvertsExactly) {
    const RealSize p = GetParam();
    const int samples = 2 * p.n;
    C_PFA_RealFFT_5x2N fft(p.n, p.core);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(samples));
    for (float& v : x) v = dist(rng);
    std::vector<CplxF> complexInput(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) complexInput[i] = CplxF{x[i], 0.0f};
    const auto want = fftwReference(complexInput, -1);

    std::vector<float> work = x;
    std::vector<CplxF> spectrum(static_cast<size_t>(p.n));
    fft.RealDFFT(spectrum.data(), work.data());
    std::vector<CplxF> got(static_cast<size_t>(p.n));
    std::vector<std::complex<double>> wantPacked(static_cast<size_t>(p.n));
    for (int k = 0; k < p.n; ++k) {
        got[k] = spectrum[k];
        wantPacked[k] = k == 0 ? std::complex<double>(want[0].real(), want[p.n].real()) : want[k];
    }
    EXPECT_LT(relativeError(got, wantPacked), 1e-5);

    std::vector<float> back(static_cast<size_t>(samples));
    fft.RealIFFT(back.data(), spectrum.data());
    for (int i = 0; i < samples; ++i) EXPECT_NEAR(back[i], x[i], 2e-5);
}

// The real transforms' split and merge of the spectrum take eight bins at a
// time in the AVX2 form; it agrees with the plain form both ways.
TEST_P(RealFftSizes, PlainAndAvx2FormsAgree) {
    const RealSize p = GetParam();
    const int samples = 2 * p.n;
    C_PFA_RealFFT_5x2N plain(p.n, p.core), avx2(p.n, p.core);
    plain.UseSse2(false);
    plain.UseAvx2(false);
    EXPECT_EQ(avx2.UsesAvx2(), __builtin_cpu_supports("avx2") != 0);
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(samples));
    for (float& v : x) v = dist(rng);
    std::vector<float> workA = x, workB = x;
    std::vector<CplxF> spectrumA(static_cast<size_t>(p.n)), spectrumB(static_cast<size_t>(p.n));
    plain.RealDFFT(spectrumA.data(), workA.data());
    avx2.RealDFFT(spectrumB.data(), workB.data());
    for (int k = 0; k < p.n; ++k) {
        EXPECT_NEAR(spectrumA[k].re, spectrumB[k].re, 1e-6f * (1.0f + std::abs(spectrumA[k].re)))
            << k;
        EXPECT_NEAR(spectrumA[k].im, spectrumB[k].im, 1e-6f * (1.0f + std::abs(spectrumA[k].im)))
            << k;
    }
    std::vector<float> backA(static_cast<size_t>(samples)), backB(static_cast<size_t>(samples));
    plain.RealIFFT(backA.data(), spectrumA.data());
    avx2.RealIFFT(backB.data(), spectrumB.data());
    for (int i = 0; i < samples; ++i) {
        EXPECT_NEAR(backA[i], backB[i], 1e-6f) << i;
        EXPECT_NEAR(backB[i], x[i], 2e-5) << i;
    }
}

TEST_P(RealFftSizes, ImpulseAndConstant) {
    const RealSize p = GetParam();
    C_PFA_RealFFT_5x2N fft(p.n, p.core);
    std::vector<float> x(static_cast<size_t>(2 * p.n), 0.0f);
    x[0] = 1.0f;
    std::vector<CplxF> spectrum(static_cast<size_t>(p.n));
    fft.RealDFFT(spectrum.data(), x.data());
    EXPECT_NEAR(spectrum[0].re, 1.0f, 1e-6);
    EXPECT_NEAR(spectrum[0].im, 1.0f, 1e-6);
    for (int k = 1; k < p.n; ++k) {
        EXPECT_NEAR(spectrum[k].re, 1.0f, 1e-5);
        EXPECT_NEAR(spectrum[k].im, 0.0f, 1e-5);
    }
    std::fill(x.begin(), x.end(), 0.25f);
    fft.RealDFFT(spectrum.data(), x.data());
    EXPECT_NEAR(spectrum[0].re, 2 * p.n * 0.25f, 1e-3);
    EXPECT_NEAR(spectrum[0].im, 0.0f, 1e-3);
    for (int k = 1; k < p.n; ++k)
        EXPECT_LT(std::abs(spectrum[k].re) + std::abs(spectrum[k].im), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(EngineSizes, RealFftSizes,
                         ::testing::Values(RealSize{240, 60}, RealSize{320, 80}, RealSize{960, 80}),
                         [](const ::testing::TestParamInfo<RealSize>& info) {
                             return "N" + std::to_string(info.param.n);
                         });

TEST(EvenIfft, MatchesTheDirectCosineSum) {
    const int n = 320;
    C_PFA_EvenIFFT_5x2N fft(n, 80);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> s(static_cast<size_t>(n));
    for (float& v : s) v = dist(rng);
    std::vector<float> y(static_cast<size_t>(2 * n));
    fft.EvenIFFT(y.data(), s.data());
    for (int t = 0; t < 2 * n; ++t) {
        double want = s[0];
        for (int k = 1; k < n; ++k) want += 2.0 * s[k] * std::cos(M_PI * k * t / n);
        EXPECT_NEAR(y[t], want, 2e-3) << t;
    }
    std::vector<float> unit(static_cast<size_t>(n), 0.0f);
    unit[0] = 1.0f;
    fft.EvenIFFT(y.data(), unit.data());
    for (int t = 0; t < 2 * n; ++t) EXPECT_NEAR(y[t], 1.0f, 1e-5);
    unit[0] = 0.0f;
    unit[1] = 1.0f;
    fft.EvenIFFT(y.data(), unit.data());
    for (int t = 0; t < 2 * n; ++t) EXPECT_NEAR(y[t], 2.0 * std::cos(M_PI * t / n), 1e-5);
    EXPECT_EQ(unit[1], 1.0f);
}

}  // namespace
