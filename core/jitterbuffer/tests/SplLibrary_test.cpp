// The fixed-point signal library: the values its callers rely on, its edge
// cases (divisions by zero, the Levinson stop, the refused FFT size), and its
// transforms and square roots against double precision.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "jitterbuffer/spl/Spl.h"

namespace splLibraryTest {

TEST(SplLibrary, DivisionsByZeroAndOrdinaryQuotients) {
    struct Case {
        int32_t num;
        int16_t den;
        int32_t div32;
        int16_t div16;
    };
    // A zero divisor gives the largest positive value even for a negative numerator. INT32_MIN /
    // -1 would be 2^31, which wraps to 0x80000000; its low 16 bits are 0, hence the short result.
    const Case cases[] = {
        {1000, 0, 0x7FFFFFFF, 0x7FFF}, {-1000, 0, 0x7FFFFFFF, 0x7FFF}, {1000, 7, 142, 142},
        {-1000, 7, -142, -142},        {INT32_MIN, -1, INT32_MIN, 0},  // the one quotient that does
                                                                       // not fit wraps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplDiv32By16(c.num, c.den), c.div32) << c.num << "/" << c.den;
        EXPECT_EQ(SplDiv32By16Short(c.num, c.den), c.div16) << c.num << "/" << c.den;
    }
    EXPECT_EQ(SplDivU32ByU16(12345, 0), 0xFFFFFFFFu);
    // The numerator is above INT32_MAX and the quotient above 65535, so this holds only with an
    // unsigned, full 32-bit division.
    EXPECT_EQ(SplDivU32ByU16(4000000000u, 40000), 100000u);
    EXPECT_EQ(SplDivToQ31(0, 5), 0);
    // In Q31 one half is 0.5 * 2^31 = 0x40000000.
    EXPECT_EQ(SplDivToQ31(1, 2), 0x40000000);
    EXPECT_EQ(SplDivToQ31(-1, 2), -0x40000000);
}

TEST(SplLibrary, BitCounts) {
    EXPECT_EQ(SplLeadingZeros(1), 31);
    // Zero counts as 0 here, not 32, the same answer as for a set top bit, so a caller must test
    // for zero itself.
    EXPECT_EQ(SplLeadingZeros(0), 0);
    EXPECT_EQ(SplLeadingZeros(0x80000000u), 0);
    // The result is the left shift that keeps the sign: 1 << 30 is 0x40000000, and one more would
    // turn it negative.
    EXPECT_EQ(SplNormShift(1), 30);
    EXPECT_EQ(SplNormShift(-1), 31);
    EXPECT_EQ(SplNormShift(0), 0);
    EXPECT_EQ(SplNormShift(0x40000000), 0);
    EXPECT_EQ(SplNormShift(INT32_MIN), 0);
    EXPECT_EQ(SplBitLength(0), 0);
    EXPECT_EQ(SplBitLength(1), 1);
    EXPECT_EQ(SplBitLength(0xFFFFFFFFu), 32);
}

TEST(SplLibrary, PeaksSquareRootsAndSaturation) {
    const int16_t lowest[] = {-32768};
    // The magnitude 32768 does not fit 16 bits, so the peak saturates. Null or empty input gives
    // -1, which no magnitude can be.
    EXPECT_EQ(SplPeakAbs16(lowest, 1), 32767);
    EXPECT_EQ(SplPeakAbs16(nullptr, 1), -1);
    EXPECT_EQ(SplPeakAbs16(lowest, 0), -1);
    const int32_t big[] = {5, INT32_MIN, 7};
    EXPECT_EQ(SplPeakAbs32(big, 3), 0x7FFFFFFF);
    EXPECT_EQ(SplPeak16(nullptr, 3), INT16_MIN);
    EXPECT_EQ(SplTrough32(nullptr, 3), INT32_MAX);
    const int16_t v[] = {3, 9, -12, 9, 1};
    // The peak 9 stands at indices 1 and 3, and the first one is reported.
    EXPECT_EQ(SplPeakIndex16(v, 5), 1);
    EXPECT_EQ(SplTroughIndex16(v, 5), 2);
    EXPECT_EQ(SplPeakAbsIndex16(v, 5), 2);
    EXPECT_EQ(SplPeakIndex16(v, 0), -1);
    // A sample of -32768 does not raise the square scaling's peak.
    const int16_t withMin[] = {-32768, 100};
    EXPECT_EQ(SplSquareScaling(withMin, 2, 2), 0);

    // 46340 squared is 2147395600, and 46341 squared would pass 0x7FFFFFFF: the root is rounded
    // down, as 99 giving 9 shows.
    EXPECT_EQ(SplIntSqrt(0x7FFFFFFF), 46340);
    EXPECT_EQ(SplIntSqrt(0), 0);
    EXPECT_EQ(SplIntSqrt(99), 9);
    EXPECT_EQ(SplIntSqrt(100), 10);
    for (int32_t x : {1, 2, 17, 1000, 65536, 123456789, 0x7FFFFFFF}) {
        const double want = std::sqrt(static_cast<double>(x));
        // Small roots are held to an absolute error of 1, and 0.2 % takes over above a root of
        // 500.
        EXPECT_NEAR(SplSqrtApprox(x), want, std::max(1.0, want * 0.002)) << x;
    }
    EXPECT_EQ(SplSqrtApprox(0), 0);

    EXPECT_EQ(SplSaturate16(40000), 32767);
    EXPECT_EQ(SplSaturate16(-40000), -32768);
    const int32_t wide[] = {1 << 20, -(1 << 20), 100};
    int16_t narrow[3];
    // Shifting right by 2 leaves 262144 for the first value, still too wide, so it saturates; 100
    // becomes 25.
    SplShift32To16(narrow, 3, wide, 2);
    EXPECT_EQ(narrow[0], 32767);
    EXPECT_EQ(narrow[1], -32768);
    EXPECT_EQ(narrow[2], 25);
}

TEST(SplLibrary, TablesHoldTheirStatedValues) {
    const int16_t sine[] = {0, 201, 402, 603, 804};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(kSplSine[k], sine[k]);
    EXPECT_EQ(kSplSine[256], 32767);
    const int16_t hann[] = {1, 2, 6, 10};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(kSplHannRise[k], hann[k]);
    EXPECT_EQ(kSplHannRise[253], 16382);
    EXPECT_EQ(kSplHannRise[254], 16383);
    EXPECT_EQ(kSplHannRise[255], 16384);
    const int16_t gauss[] = {9178, -7260, 40, 10189, 4894, -3531};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(kSplGauss[k], gauss[k]);
    double sum = 0;
    double sumSq = 0;
    int16_t lo = 0;
    int16_t hi = 0;
    for (int16_t g : kSplGauss) {
        sum += g;
        sumSq += static_cast<double>(g) * g;
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    EXPECT_EQ(lo, -23497);
    EXPECT_EQ(hi, 23319);
    EXPECT_NEAR(std::sqrt(sumSq / kSplGaussLength) / 8192.0, 1.0, 0.03);  // unit variance in Q13
    // The mean may be off by about a tenth of the Q13 unit (800 of 8192).
    EXPECT_NEAR(sum / kSplGaussLength, 0.0, 800.0);
    // The entries are pairs of indices that mirror each other in 7 bits: 3 is 0000011 and 96 is
    // 1100000.
    const int16_t rev7[] = {1, 64, 2, 32, 3, 96, 4, 16};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(kSplBitRev7[k], rev7[k]);
}

TEST(SplLibrary, FiltersAndTheirAssertions) {
    const int16_t in[] = {100, -200, 300, 4000, -32768, 32767};
    // The recursive filter reads its earlier outputs from just before the output pointer, so one
    // zero element stands in front as its history.
    int16_t out[1 + 6] = {};
    const int16_t one[] = {4096};
    EXPECT_EQ(WebRtcSpl_FilterARFastQ12(in, out + 1, one, 1, 6), -1);  // one coefficient: refused
    EXPECT_EQ(out[1], 0);
    const int16_t unity[] = {4096, 0};
    EXPECT_EQ(WebRtcSpl_FilterARFastQ12(in, out + 1, unity, 2, 6), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[1 + i], in[i]);
    EXPECT_EQ(WebRtcSpl_FilterARFastQ12(in, out + 1, unity, 2, 0), -1);

    // A decimation that would read past its input is refused.
    const int16_t coef[] = {2048, 2048};
    int16_t dec[4];
    // Outputs are taken at inputs 1, 3 and 5. A fourth would need input 7, past the six given, and
    // is refused below.
    EXPECT_EQ(SplDecimateFir(in, 6, dec, 3, coef, 2, 2, 1), 0);
    // This is in[1] and in[0] weighted by one half each in Q12, with 2048 added to round: -202752
    // >> 12 = -50.
    EXPECT_EQ(dec[0], (100 * 2048 - 200 * 2048 + 2048) >> 12);
    EXPECT_EQ(SplDecimateFir(in, 6, dec, 4, coef, 2, 2, 1), -1);
    EXPECT_EQ(SplDecimateFir(in, 6, dec, 0, coef, 2, 2, 1), -1);

    int32_t r[4];
    int shift = 0;
    EXPECT_EQ(SplAutocorr(in, 3, 4, r, &shift), -1);
    // Order 2 gives three lags, 0 to 2, and the count is the return value. Order 4 is refused for
    // three samples.
    EXPECT_EQ(SplAutocorr(in, 3, 2, r, &shift), 3);
    EXPECT_EQ(r[0], 100 * 100 + 200 * 200 + 300 * 300);
    EXPECT_EQ(r[1], 100 * -200 + -200 * 300);

    EXPECT_EQ(SplMix2Rounded(nullptr, 1, in, 1, 0, out, 1), -1);
    EXPECT_EQ(SplMix2Rounded(in, 1, in, 1, -1, out, 1), -1);
    // 16384 shifted by 14 is a weight of 1.0, so the result is a plain sum, 100 + 100, not a mean.
    EXPECT_EQ(SplMix2Rounded(in, 16384, in, 16384, 14, out, 2), 0);
    EXPECT_EQ(out[0], 200);
}

TEST(SplLibrary, LevinsonStopsOnlyFromTheSecondCoefficient) {
    int16_t a[4];
    int16_t k[3];
    // A first reflection coefficient of magnitude 1 is not tested.
    const int32_t first[] = {1000000, -1000000};
    EXPECT_EQ(SplLevinson(first, a, k, 1), 1);
    EXPECT_GT(k[0], 32750);
    // The second one stops the recursion.
    const int32_t second[] = {1000000, 0, -1000000};
    EXPECT_EQ(SplLevinson(second, a, k, 2), 0);
    EXPECT_GT(std::abs(k[1]), 32750);
    // A first-order process x[n] = 0.5 x[n-1] + e: predictor [1, -0.5].
    const int32_t ar1[] = {1000000, 500000, 250000};
    EXPECT_EQ(SplLevinson(ar1, a, k, 2), 1);
    EXPECT_EQ(a[0], 4096);
    EXPECT_NEAR(a[1], -2048, 2);
    EXPECT_NEAR(a[2], 0, 2);
    EXPECT_NEAR(k[0], -16384, 2);
}

TEST(SplLibrary, ComplexFftRefusesElevenStagesAndTransformsARealTone) {
    // The buffer has room for all 2^11 interleaved complex values, and its filler shows that a
    // refused call writes nothing.
    std::vector<int16_t> data(2 * 2048, 7);
    const std::vector<int16_t> before = data;
    EXPECT_EQ(SplFftComplex(data.data(), 11, 0), -1);
    EXPECT_EQ(SplIfftComplex(data.data(), 11, 0), -1);
    EXPECT_EQ(data, before);

    // A cosine at bin 8 of 128 real samples: the spectrum peaks at bin 8 and
    // the inverse returns the signal.
    SplRealFft* fft = SplRealFftCreate(7);
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(SplRealFftCreate(11), nullptr);
    std::vector<int16_t> x(128);
    for (int i = 0; i < 128; ++i)
        x[i] = static_cast<int16_t>(std::lround(8000 * std::cos(2 * M_PI * 8 * i / 128)));
    // 128 real samples give bins 0 to 64, so 65 pairs of real and imaginary parts.
    std::vector<int16_t> spectrum(130);
    ASSERT_EQ(SplRealFftForward(fft, x.data(), spectrum.data()), 0);
    int peakBin = 0;
    double peak = 0;
    for (int b = 0; b <= 64; ++b) {
        const double m = std::hypot(spectrum[2 * b], spectrum[2 * b + 1]);
        if (m > peak) {
            peak = m;
            peakBin = b;
        }
    }
    EXPECT_EQ(peakBin, 8);
    EXPECT_NEAR(peak, 8000 * 64 / 128.0, 40);  // forward scales by 1/N
    std::vector<int16_t> back(128);
    const int scale = SplRealFftInverse(fft, spectrum.data(), back.data());
    ASSERT_GE(scale, 0);
    for (int i = 0; i < 128; ++i) {
        // The factor works out to 2^scale: the inverse scales its output down to fit and returns
        // the exponent that restores it.
        EXPECT_NEAR(back[i] * std::ldexp(128.0, scale - 7), x[i], 40) << i;
    }
    SplRealFftFree(fft);
}

TEST(SplLibrary, RandomNumbersFollowTheirRecursion) {
    uint32_t seed = 7777;
    EXPECT_EQ(SplNextSeed(&seed), (7777u * 69069u + 1u) & 0x7FFFFFFFu);
    uint32_t s2 = 7777;
    const uint32_t next = (7777u * 69069u + 1u) & 0x7FFFFFFFu;
    // The seed is stepped before the table is read: 7777 becomes 537149614, whose top bits select
    // entry 64, while the old seed would select entry 0.
    EXPECT_EQ(SplRandGauss(&s2), kSplGauss[(next >> 23) & 511]);
    SplInitOnce();
    SplInitOnce();  // a second call is harmless
    int16_t hann[8];
    SplHannRise(hann, 8);
    EXPECT_GT(hann[7], hann[0]);
    // A short window is sampled from the 256-entry table so that its last point lands on the
    // table's last.
    EXPECT_EQ(hann[7], kSplHannRise[255]);
}

}  // namespace splLibraryTest
