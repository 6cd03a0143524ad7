// Loss concealment: extends the last played signal by pitch periods (a voiced
// part repeating the history and an unvoiced LPC part driven by noise, mixed
// by how periodic the history was), fades it out over an episode and adds the
// background-noise estimate. In noise-only mode it produces background noise
// alone. Also the background-noise estimate, the mute ramps and the random
// vector.
#include "jitterbuffer/signal/JbSignal.h"

#include "jitterbuffer/records/EngineErrors.h"
#include "jitterbuffer/signal/detail/JbSignalDetail.h"
#include "jitterbuffer/spl/Spl.h"

#include <climits>
#include <cstring>

namespace {

// Scratch layout of one expand call (16-bit words).
constexpr int kExpRandOffset = 0;         // random vector, up to 750
constexpr int kExpVoicedOffset = 768;     // voiced period + overlap, up to 750
constexpr int kExpUnvoicedOffset = 1536;  // 6 state samples + period
constexpr int kExpNoiseOffset = 2304;     // 10 state samples + period
constexpr int kExpScaledOffset = 3072;    // scaled random excitation, up to 750
// Shares the words later used for the voiced, unvoiced and noise buffers, so the analysis must
// finish before any of them is filled. It starts above the random vector because expAnalyse writes
// that vector while still using its temporaries.
constexpr int kExpAnalysisOffset = 768;   // analysis temporaries, before generation
constexpr int kExpAnalysisLen = 2304;
static_assert(kExpScaledOffset + 768 <= kJbExpandScratchLen);

constexpr int kExpMaxNoiseOnly = 750;
constexpr int kExpArOrder = 6;
constexpr int kExpNoiseOrder = 10;
constexpr int kExpCorrSearch = 51;
constexpr int kExpDecimated = 124;
constexpr int kExpCorrWindow = 60;
constexpr int kExpMinLag4k = 10;
constexpr int16_t kExpMaxConsecutive = 200;
// Minimum mute slopes (Q20 per sample) by FSMULT 1, 2, 4, 6.
constexpr int16_t kExpSlopeS0[4] = {5243, 2621, 1310, 873};
// Floors that apply once three expands have been made. At FSMULT 1, 1049 in Q20 is about 0.001 per
// sample, a full fade in some 1000 samples; higher multipliers use smaller steps so the fade spans
// about the same time.
constexpr int16_t kExpSlopeS3[4] = {1049, 524, 262, 174};
constexpr int16_t kExpSlopeS7[4] = {2097, 1048, 524, 349};
// Fade of the noise after 200 expands in noise mode 1 (Q20 per sample).
constexpr int16_t kExpNoiseFadeDown[4] = {-32, -16, -8, -5};
// Cross-fade of the overlap vector into the voiced part (32768 / (overlap + 1)).
constexpr int16_t kExpOverlapStep[4] = {5461, 2979, 1560, 1057};

// Random values scaled by gain (offset round added, then shifted down)
// through the all-pole Q12 filter of the given order, continuing from its
// state, which it then updates: the length outputs stand at out + order (out
// holds order + length samples). The callers keep their own rounding rules.
void expFilteredNoise(int16_t* out, int16_t* scaled, const int16_t* rand, int16_t gain,
                      int32_t round, int shift, int16_t* state, const int16_t* filter, int order,
                      int length) {
    SplScaleOffset(scaled, rand, gain, round, shift, length);
    // The recursive filter reads its past outputs from the samples just before its output pointer,
    // so the saved state has to be in place first.
    std::memcpy(out, state, sizeof(int16_t) * order);
    WebRtcSpl_FilterARFastQ12(scaled, out + order, filter, order + 1, length);
    // The last `order` outputs become the next state. With order 6 and length 80 they are out[80]
    // to out[85], because out also holds the six leading state samples.
    std::memcpy(state, out + length, sizeof(int16_t) * order);
}

// Maps the multiplier to a column of the slope and overlap tables; a value other than 2, 4 or 6
// uses the first column.
int expRateIndex(int16_t fsMult) {
    switch (fsMult) {
        case 2:
            return 1;
        case 4:
            return 2;
        case 6:
            return 3;
        default:
            return 0;
    }
}

int expMax(int a, int b) {
    return a > b ? a : b;
}

int expMin(int a, int b) {
    return a < b ? a : b;
}

int16_t expSat16(int32_t v) {
    return SplSaturate16(v);
}

// Next random vector of `length` samples: the step grows by 2 (modulo 256)
// before each block of at most 256 values.
void expRandom(SignalInst* inst, int16_t* out, int length) {
    // Adding 2 keeps the step's parity. An episode starts it at 1, so it stays odd, and an odd
    // step visits each of the 256 table entries once before repeating.
    inst->seedStep = static_cast<int16_t>((inst->seedStep + 2) & 255);
    const int first = expMin(length, 256);
    JbRandomVector(&inst->seed, out, first, inst->seedStep);
    // The rest shares one further step: 750 samples are drawn as 256 and then 494.
    if (length > 256) {
        inst->seedStep = static_cast<int16_t>((inst->seedStep + 2) & 255);
        JbRandomVector(&inst->seed, out + 256, length - 256, inst->seedStep);
    }
}

// The analysis of the first expand of an episode: lags, expansion vectors,
// unvoiced filter and gain, voice mix, mute slope. Writes the first period's
// random vector to `rand`.
int expAnalyse(SignalInst* inst, int16_t* scratch, int16_t* rand) {
    ConcealInst& c = inst->conceal;
    StereoSyncInfo* ms = inst->msInfo;
    const int16_t fsMult = JbFsMult(inst->sampleRate);
    const int ri = expRateIndex(fsMult);
    const int16_t* histEnd = inst->sampleBuf + inst->bufEnd;
    int16_t* temp = scratch + kExpAnalysisOffset;

    // Index -1 with direction 1 makes the first expand land on lag index 0. The signal gain starts
    // at 16384 (1.0 in Q14) while the noise gain starts at 0, so noise can rise as the signal
    // fades.
    c.lagDirection = 1;
    c.lagIndex = -1;
    c.gain = 16384;
    inst->noise.gain = 0;
    inst->seedStep = 1;

    int distortionLag = 0;
    int correlationLag = 0;
    // Role 2 takes over the lags that role 1 stored in the shared info, so role 1 has to be
    // expanded first for both to use the same pitch. If either lag is below 1, role 2 runs its own
    // search.
    if (ms->role == 2 && ms->distortionLag >= 1 && ms->correlationLag >= 1) {
        distortionLag = ms->distortionLag;
        correlationLag = ms->correlationLag;
    } else {
        // Three pitch candidates from the 4 kHz correlation (kept with zeros
        // past its end: the peak search may read one value beyond its range).
        int16_t corr[kJbExpandCorrLen + 2] = {};
        int16_t scale = 0;
        JbExpandCorrelation(inst, temp, inst->sampleBuf, inst->bufEnd, corr, &scale);
        int16_t peakPos[3];
        int16_t peakVal[3];
        JbPeakDetect(corr, kExpCorrSearch, 3, fsMult, peakPos, peakVal);
        int corrLag[3];
        int distLag[3];
        int32_t dist[3];
        for (int k = 0; k < 3; ++k) {
            // Correlation index 0 stands for the shortest lag, 20 x FSMULT samples. With FSMULT 2,
            // peak position 60 becomes lag 100, and the distortion search then covers lags 92 to
            // 108.
            corrLag[k] = peakPos[k] + 20 * fsMult;
            const int low = expMax(corrLag[k] - 4 * fsMult, 20 * fsMult);
            const int high = expMin(corrLag[k] + 4 * fsMult, 120 * fsMult - 1);
            distLag[k] = JbMinDistortion(histEnd - 20 * fsMult, low, high, 20 * fsMult, &dist[k]);
            // A failed search keeps a usable lag but takes the largest distortion, so this
            // candidate normally loses the comparison below.
            if (distLag[k] < 0) {
                distLag[k] = low;
                dist[k] = INT32_MAX;
            }
        }
        int32_t largest = expMax(dist[0], expMax(dist[1], dist[2]));
        // Brings the largest distortion down to 15 bits and shifts the others equally, so their
        // ratios hold. INT32_MAX has norm 0, giving a shift of 16 and the value 32767.
        const int dShift = expMax(0, 16 - SplNormShift(largest));
        int32_t d[3];
        int32_t cv[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = dist[k] >> dShift;
            cv[k] = peakVal[k];
        }
        int best = 0;
        // Picks the highest correlation-to-distortion ratio by cross-multiplying, which needs no
        // division when a distortion is 0. For 100/4 against 90/3 it compares 300 with 360 and
        // takes the second. On a tie the earlier candidate stays.
        if (static_cast<int64_t>(cv[0]) * d[1] < static_cast<int64_t>(cv[1]) * d[0]) best = 1;
        if (static_cast<int64_t>(cv[best]) * d[2] < static_cast<int64_t>(cv[2]) * d[best]) best = 2;
        distortionLag = distLag[best];
        correlationLag = corrLag[best];
        if (ms->role == 1) {
            ms->distortionLag = static_cast<int16_t>(distortionLag);
            ms->correlationLag = static_cast<int16_t>(correlationLag);
        }
    }

    // Voicing lag and correlation coefficient.
    c.maxLag = static_cast<int16_t>(expMax(distortionLag, correlationLag));
    const int corrLen = expMax(60 * fsMult, expMin(distortionLag + 10, 120 * fsMult));
    // Correlates over each lag between the two estimates, both ends included. Lags 84 and 80 give
    // m = 80 and n = 5, so index 4 means lag 84.
    const int m = expMin(distortionLag, correlationLag);
    const int n = (distortionLag > correlationLag ? distortionLag - correlationLag
                                                  : correlationLag - distortionLag) +
                  1;
    const int span = n - 1 + corrLen + m;
    const int16_t peakAbs = SplPeakAbs16(histEnd - 1 - span, span);
    const int scale =
        expMax(0, 31 - SplNormShift(SplMul16(peakAbs, peakAbs)) - SplNormShift(corrLen));
    int32_t* corrV = reinterpret_cast<int32_t*>(temp);
    const int16_t* window = histEnd - corrLen;
    SplCrossCorr(corrV, window, window - m, corrLen, n, scale, -1);
    const int bestIndex = SplPeakIndex32(corrV, n);
    const int voicingLag = m + bestIndex;
    const int32_t bestCorr = corrV[bestIndex];
    const int32_t e1 = SplDotScaled(window, window, corrLen, scale);
    const int32_t e2 = SplDotScaled(window - voicingLag, window - voicingLag, corrLen, scale);
    // A correlation that is zero or negative counts as no periodicity; the voice mix then becomes
    // 0 and the output drifts to the unvoiced part.
    const int16_t coefficient = (bestCorr > 0) ? JbCorrCoefficient(bestCorr, e1, e2) : 0;

    // Expansion vectors: the last maxLag + overlap samples, and the same
    // length one distortion lag earlier scaled to the same energy.
    const int v = c.maxLag + c.overlapLength;
    const int16_t* last = histEnd - v;
    const int16_t* earlier = last - distortionLag;
    const int16_t vPeak = SplPeakAbs16(earlier, v + distortionLag);
    const int vShift = expMax(0, 31 - SplNormShift(SplMul16(vPeak, vPeak)) - SplNormShift(v));
    const int32_t energyA = SplDotScaled(last, last, v, vShift);
    const int32_t energyB = SplDotScaled(earlier, earlier, v, vShift);
    int16_t ampRatio = 0;  // Q13
    int16_t* vec0 = c.expandVector0;
    int16_t* vec1 = c.expandVector1;
    // The earlier segment is used only if the two energies are within a factor of four of each
    // other. Otherwise scaling it would boost or cut it too strongly, and both vectors take the
    // latest samples.
    if ((energyA >> 2) < energyB && (energyB >> 2) < energyA) {
        const int s = expMax(0, 16 - SplNormShift(energyB));
        const int32_t ratio =
            SplDiv32By16(SplShiftW32(energyA, 13 - s), static_cast<int16_t>(energyB >> s));
        // The ratio is Q13; shifting by 13 more before the root gives a Q13 amplitude ratio. If
        // energyA is 2.25 times energyB, the ratio is 18432 and the root is 12288, which is 1.5.
        ampRatio = static_cast<int16_t>(SplIntSqrt(SplShlW32(ratio, 13)));
        std::memmove(vec0, last, sizeof(int16_t) * v);
        for (int i = 0; i < v; ++i)
            vec1[i] = static_cast<int16_t>((SplMul16(earlier[i], ampRatio) + 4096) >> 13);
    } else {
        std::memmove(vec0, last, sizeof(int16_t) * v);
        std::memmove(vec1, last, sizeof(int16_t) * v);
        // Here the ratio only steers the mute slope: 2.0 for a sharp rise in level, 0.5 for a
        // sharp drop or an earlier segment with no energy.
        ampRatio = ((energyA >> 2) >= energyB && energyB != 0) ? 16384 : 4096;
    }

    // The three lags cycled through.
    if (distortionLag == correlationLag) {
        c.lags[0] = c.lags[1] = c.lags[2] = static_cast<int16_t>(distortionLag);
    } else {
        // The first lag is the distortion lag and the others lie between the two estimates, so
        // none exceeds maxLag and the offset into the expansion vectors cannot go negative.
        // Distortion lag 84 with correlation lag 80 gives 84, 82 and 81.
        c.lags[0] = static_cast<int16_t>(distortionLag);
        c.lags[1] = static_cast<int16_t>((distortionLag + correlationLag) >> 1);
        c.lags[2] = static_cast<int16_t>(distortionLag > correlationLag
                                             ? (distortionLag + correlationLag - 1) >> 1
                                             : (distortionLag + correlationLag + 1) >> 1);
    }

    // Unvoiced LPC filter over the last 160 x FSMULT samples (six zeros before
    // the window for the autocorrelation).
    const int lpcLen = 160 * fsMult;
    int16_t* lpcWindow = temp + kExpArOrder;
    std::memset(temp, 0, sizeof(int16_t) * kExpArOrder);
    std::memcpy(lpcWindow, histEnd - lpcLen, sizeof(int16_t) * lpcLen);
    const int16_t lpcPeak = SplPeakAbs16(lpcWindow, lpcLen);
    const int lpcScale = expMax(0, 2 * (16 - SplNormShift(lpcPeak)) + 7);
    int32_t r[kExpArOrder + 1];
    SplCrossCorr(r, lpcWindow, lpcWindow, lpcLen, kExpArOrder + 1, lpcScale, -1);
    int16_t refl[kExpArOrder];
    bool stable = false;
    // Levinson is skipped for a window with no energy, since the recursion divides by r[0].
    if (r[0] > 0) stable = SplLevinson(r, c.arFilter, refl, kExpArOrder) == 1;
    if (!stable) {
        // 4096 is 1.0 in Q12, so with the other taps at zero the filter passes its excitation
        // through unchanged.
        c.arFilter[0] = 4096;
        for (int i = 1; i <= kExpArOrder; ++i) c.arFilter[i] = 0;
    }

    // The first period's random vector: the table's first entries in order.
    const int randLen = (distortionLag < 40 ? 2 * distortionLag : distortionLag) + 30;
    // The first expand uses lag index 0, so it consumes distortionLag values, which this length
    // covers with at least 30 to spare.
    const int firstPart = expMin(randLen, 256);
    std::memcpy(rand, kJbNoiseTable, sizeof(int16_t) * firstPart);
    if (randLen > 256) {
        inst->seedStep = static_cast<int16_t>((inst->seedStep + 2) & 255);
        JbRandomVector(&inst->seed, rand + 256, expMin(randLen, kExpMaxNoiseOnly) - 256,
                       inst->seedStep);
    }

    // Unvoiced gain from the residual of the last 128 samples.
    std::memcpy(c.arState, histEnd - kExpArOrder, sizeof(int16_t) * kExpArOrder);
    int16_t* residual = temp;
    SplMaFilterQ12(histEnd - 128, residual, c.arFilter, kExpArOrder + 1, 128);
    // Up to a peak of 4000, 128 squares sum to at most 2.048e9 and fit 31 bits unshifted; louder
    // residuals are scaled down by 4 bits.
    const int resShift = SplPeakAbs16(residual, 128) > 4000 ? 4 : 0;
    const int32_t resEnergy = SplDotScaled(residual, residual, 128, resShift);
    int cShift = SplNormShift(resEnergy) - 2;
    // The shift is made odd so that adding 7 (the 128 samples) gives an even number that halves
    // exactly when the root is undone in arGainShift. A residual RMS of 100 has energy 1280000, so
    // cShift is 7, the gain 12800 and the gain shift 20; a random value of 8192 then comes out as
    // 100.
    if ((cShift & 1) == 0) --cShift;
    c.arGain = static_cast<int16_t>(SplIntSqrt(SplShiftW32(resEnergy, cShift)));
    c.arGainShift = static_cast<int16_t>(((cShift + 7 - resShift) >> 1) + 13);

    // Voice mix from the correlation coefficient.
    int32_t mix = 0;
    const int32_t x = coefficient;
    // Below about 0.48 in Q14 the mix stays 0. From there a cubic applies: 7876 gives 4994, and a
    // coefficient of 16384 gives 16424, which the clamp holds at 16384.
    if (x >= 7876) {
        const int32_t x2 = (x * x) >> 14;
        const int32_t x3 = (x * x2) >> 14;
        mix = (x * 19931 - 5179 * 16384 - x2 * 16422 + x3 * 5776) >> 12;
        mix = expMax(0, expMin(16384, mix));
    }
    c.voiceMix = static_cast<int16_t>(mix);

    // Mute slope and onset from the amplitude ratio.
    const int32_t ratio = ampRatio;
    int32_t slope = 0;
    if (ratio < 12289) {
        // Turns the level drop over one lag into a Q20 slope per sample. A ratio of 4096 (0.5) at
        // lag 80 gives 524288 / 80 = 6553, a loss of one half over 80 samples.
        const int32_t t = (8192 - ratio) * 128;
        if (c.voiceMix < 13108) {
            slope = expMax(t, 0) / distortionLag;
            slope = expMax(slope, kExpSlopeS0[ri]);
        } else {
            // A strongly voiced signal gets no minimum slope; it is muted here only if its level
            // fell by more than about 2 percent.
            slope = ratio < 8029 ? t / distortionLag : 0;
        }
        c.onset = 0;
    } else {
        // For a rising level the drop is measured against the later segment, again in Q20, then
        // cut to an eighth or, from a ratio of 14747 (1.8), to a half. Ratio 16384 at lag 80 gives
        // den 5120, q 6553 and slope 3277.
        const int32_t den = (distortionLag * ratio) >> 8;
        const int32_t q = den > 0 ? ((ratio - 8192) * 4096) / den : 0;
        slope = ratio < 14747 ? (q + 4) >> 3 : (q + 1) >> 1;
        c.onset = 1;
    }
    c.muteSlope = expSat16(slope);
    return randLen;
}

// Background noise for `length` samples into out (zeros without an estimate).
void expBackgroundNoise(SignalInst* inst, const int16_t* rand, int16_t* scaled, int16_t* noiseBuf,
                        int16_t* out, int length, bool noiseOnly) {
    NoiseInst& nz = inst->noise;
    ConcealInst& c = inst->conceal;
    if (!nz.valid) {
        std::memset(out, 0, sizeof(int16_t) * length);
        return;
    }
    // Adds half of the last kept bit so the shift rounds to nearest; shifts below 2 go without
    // rounding.
    const int shift = nz.scaleShift;
    const int32_t round = shift >= 2 ? SplShlW32(1, shift - 1) : 0;
    expFilteredNoise(noiseBuf, scaled, rand, nz.scale, round, shift, nz.filterState, nz.filter,
                     kExpNoiseOrder, length);
    int16_t* noise = noiseBuf + kExpNoiseOrder;
    const int ri = expRateIndex(JbFsMult(inst->sampleRate));
    const bool longLoss = c.consecutiveExpands > 199;
    // In mode 1 the noise itself fades out after 200 expands. The negative slope lowers the stored
    // gain, so the fade continues across calls until it reaches 0.
    if (inst->noiseMode == 1 && longLoss && nz.gain > 0) {
        JbUnmuteRamp(noise, &nz.gain, noise, kExpNoiseFadeDown[ri], length);
    } else if (nz.gain < 16384 && !noiseOnly) {
        // These cases hold the noise gain where it is. Otherwise it climbs at the mute slope, so
        // noise comes in at the rate the signal goes out. Noise-only calls and a full gain skip
        // the scaling.
        if (c.stopMuting || inst->noiseMode == 2 || (inst->noiseMode == 1 && longLoss)) {
            for (int i = 0; i < length; ++i)
                noise[i] = static_cast<int16_t>((SplMul16(noise[i], nz.gain) + 8192) >> 14);
        } else {
            JbUnmuteRamp(noise, &nz.gain, noise, c.muteSlope, length);
        }
    }
    std::memcpy(out, noise, sizeof(int16_t) * length);
}

}  // namespace

void JbRandomVector(uint32_t* position, int16_t* out, int count, int16_t step) {
    uint32_t pos = *position;
    for (int i = 0; i < count; ++i) {
        // The position moves before the read and is masked only for the lookup: from 254 with step
        // 3 it becomes 257 and reads entry 1. The stored position lets the next call carry on.
        pos += static_cast<uint32_t>(step);
        out[i] = kJbNoiseTable[pos & 255u];
    }
    *position = pos;
}

void JbMuteRamp(int16_t* samples, int16_t slope, int count) {
    // Starts at full gain on each call, so the caller has to apply the gain carried over from
    // earlier periods itself. With slope 5243 the ramp reaches zero after about 200 samples.
    int32_t g = 1048608;  // 16384 x 64 + 32
    for (int i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(((g >> 6) * samples[i] + 8192) >> 14);
        // The ramp stops at silence instead of turning the signal over.
        g = g > slope ? g - slope : 0;
    }
}

void JbUnmuteRamp(const int16_t* in, int16_t* gain, int16_t* out, int16_t slope, int count) {
    int32_t g = *gain;
    // The gain is refined to Q20 for the ramp, but only Q14 is kept between calls; each call
    // restarts the low six bits at 32. Input and output may be the same buffer, since each sample
    // is read before it is written.
    int32_t g32 = g * 64 + 32;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>((g * in[i] + 8192) >> 14);
        g32 += slope;
        if (g32 < 0) g32 = 0;
        g = expMin(g32 >> 6, 16384);
    }
    *gain = static_cast<int16_t>(g);
}

int JbExpandCorrelation(SignalInst* inst, int16_t* scratch, const int16_t* history,
                        int historyLength, int16_t* corr, int16_t* scale) {
    const JbDecimator* dec = JbDecimatorFor(inst->sampleRate);
    // A rate without its own decimator falls back to the 8000 Hz entry for the span computed
    // below.
    if (dec == nullptr) dec = JbDecimatorFor(8000);
    const int factor = dec->factor;
    int16_t* ds = scratch;
    int32_t* c32 = reinterpret_cast<int32_t*>(scratch + JbAlignWords(kExpDecimated));
    // The filter reads taps - 1 samples before the decimated span.
    const int span = kExpDecimated * factor + dec->taps - 1;
    const int16_t* start = history + historyLength - span;
    // On failure the correlation is zeroed and the usual search length is still returned, so
    // callers have no separate error to handle.
    if (JbDownsampleTo4k(start, span, inst->sampleRate, ds, kExpDecimated, 0) != 0) {
        std::memset(corr, 0, sizeof(int16_t) * kJbExpandCorrLen);
        *scale = 0;
        return kExpCorrSearch;
    }
    const int16_t peak = SplPeakAbs16(ds, kExpDecimated);
    const int inNorm = SplNormShift(peak) - 16;  // left shift that fills 16 bits
    SplShift16(ds, kExpDecimated, ds, -inNorm);
    // Correlates the newest 60 samples with segments 10 or more samples older, so index k is a lag
    // of k + 10 at 4 kHz, starting at 2.5 ms.
    const int16_t* tail = ds + kExpDecimated - kExpCorrWindow;
    SplCrossCorr(c32, tail, tail - kExpMinLag4k, kExpCorrWindow, kJbExpandCorrLen, 6, -1);
    // Limits the largest correlation to 13 bits, leaving the 16-bit values headroom for later
    // arithmetic.
    const int cShift = expMax(0, 18 - SplNormShift(SplPeakAbs32(c32, kJbExpandCorrLen)));
    SplShift32To16(corr, kJbExpandCorrLen, c32, cShift);
    *scale = static_cast<int16_t>(cShift - 2 * inNorm + 38);
    return kExpCorrSearch;
}

int WebRtcNetEQ_Expand(SignalInst* inst, int16_t* scratch, int16_t* out, int* length,
                       int16_t noiseOnly) {
    StereoSyncInfo* ms = inst->msInfo;
    // Checked before any state changes, so a rejected call leaves the instance as it was.
    if (ms == nullptr || ms->role < 0 || ms->role > 2) return -kErrMasterSlave;
    ConcealInst& c = inst->conceal;
    const int16_t fsMult = JbFsMult(inst->sampleRate);
    const int ri = expRateIndex(fsMult);
    const int overlap = c.overlapLength;
    int16_t* rand = scratch + kExpRandOffset;
    int16_t* voiced = scratch + kExpVoicedOffset;
    int16_t* unvoiced = scratch + kExpUnvoicedOffset;
    int16_t* noiseBuf = scratch + kExpNoiseOffset;
    int16_t* scaled = scratch + kExpScaledOffset;

    if (noiseOnly) {
        // In noise-only mode `length` is a request: zero or less means 120 x FSMULT, and larger
        // requests are cut to what the scratch vectors hold. In normal mode the incoming value is
        // ignored and the chosen period is written back.
        int len = *length;
        if (len <= 0) len = 120 * fsMult;
        if (len > kExpMaxNoiseOnly) len = kExpMaxNoiseOnly;
        expRandom(inst, rand, len);
        expBackgroundNoise(inst, rand, scaled, noiseBuf, out, len, true);
        // This path leaves the consecutive count, the lags and the signal gain alone, so it
        // neither starts nor advances a concealment episode.
        inst->lastMode = kModeExpand;
        *length = len;
        if (!c.stopMuting) {
            inst->stats.expandSamples += len;
            inst->stats.concealedNoiseSamples += len;
            inst->stats.postExpandNoise += len;
        }
        return 0;
    }

    // A count of zero marks a new episode. The analysis must come first because the lags, vectors,
    // filter and gains read below are its results; later expands only need fresh random values.
    const bool first = c.consecutiveExpands == 0;
    if (first) {
        expAnalyse(inst, scratch, rand);
        c.currentVoiceMix = 16384;
    } else {
        expRandom(inst, rand, c.maxLag);
    }

    // Voiced part: one period (plus the overlap) from the expansion vectors.
    c.lagIndex = static_cast<int16_t>(c.lagIndex + c.lagDirection);
    // The index bounces through 0, 1, 2, 1, 0 from call to call, so successive periods differ and
    // sound less mechanical. A direction of 0 at index 0 stays there.
    if (c.lagIndex <= 0) {
        c.lagIndex = 0;
        if (c.lagDirection != 0) c.lagDirection = 1;
    } else if (c.lagIndex >= 2) {
        c.lagIndex = 2;
        c.lagDirection = -1;
    }
    const int period = c.lags[c.lagIndex];
    // Aligns the segment to the end of the vectors, so it always finishes on the newest samples.
    // With maxLag 84 and period 80 it starts at 4.
    const int offset = c.maxLag - period;
    const int16_t* v0 = c.expandVector0 + offset;
    const int16_t* v1 = c.expandVector1 + offset;
    for (int i = 0; i < period + overlap; ++i) {
        if (c.lagIndex == 0) {
            voiced[i] = v0[i];
        } else if (c.lagIndex == 1) {
            // The share of the earlier segment grows with the lag index: none, a quarter, then a
            // half.
            voiced[i] = static_cast<int16_t>((3 * v0[i] + v1[i] + 2) >> 2);
        } else {
            voiced[i] = static_cast<int16_t>((v0[i] + v1[i] + 1) >> 1);
        }
    }

    // Overlap: fade the end of the buffer into the (muted) voiced part.
    if (c.gain > 819 && c.currentVoiceMix > 8192) {
        int16_t* ov = c.overlapVector;
        for (int i = 0; i < overlap; ++i) {
            // The weights of each sample sum to 32768. With five overlap samples the old signal
            // starts at 27307 and the voiced part at 5461.
            const int32_t b = kExpOverlapStep[ri] * (i + 1);
            const int32_t a = 32768 - b;
            const int32_t g = SplMul16(c.gain, voiced[i]) >> 14;
            ov[i] = static_cast<int16_t>((ov[i] * a + g * b + 16384) >> 15);
        }
    } else if (c.gain == 0 && ms->role == 0) {
        // Once the signal has faded out, role 0 switches to longer blocks. The period of this call
        // was already read, so the new lags count from the next one.
        c.maxLag = static_cast<int16_t>(120 * fsMult);
        c.lags[0] = c.lags[1] = c.lags[2] = c.maxLag;
    }

    // Unvoiced part: scaled noise through the AR filter.
    const int arShift = c.arGainShift;
    // Half of the divisor, so the gain shift rounds to nearest.
    const int32_t arRound = arShift >= 1 ? SplShlW32(1, arShift - 1) : 0;
    expFilteredNoise(unvoiced, scaled, rand, c.arGain, arRound, arShift, c.arState, c.arFilter,
                     kExpArOrder, period);
    const int16_t* unv = unvoiced + kExpArOrder;
    // The first `overlap` voiced samples belong to the overlap vector, so the output starts right
    // behind them.
    const int16_t* vc = voiced + overlap;

    // Mix voiced and unvoiced, the voiced share falling towards the voice mix.
    const int normLag = SplNormShift(c.maxLag);
    // The step and the shift for mixLen match, so the fade stops near the target. For maxLag 80
    // the norm is 24: the step is 64 and mixLen is the distance divided by 64, so a fall from
    // 16384 to 12288 takes 64 samples.
    const int16_t step = c.stopMuting ? 0 : static_cast<int16_t>(256 >> expMax(0, 26 - normLag));
    int mixLen = (c.currentVoiceMix - c.voiceMix) >> expMax(0, normLag - 18);
    mixLen = expMax(0, expMin(period, mixLen));
    if (mixLen > 0) JbCrossfade(out, vc, unv, &c.currentVoiceMix, step, mixLen);
    if (mixLen < period) {
        // The rest of the period sits exactly at the target mix. With muting stopped the step is 0
        // and the mix stays where it was.
        if (step != 0) c.currentVoiceMix = c.voiceMix;
        const int32_t mix = c.currentVoiceMix;
        for (int i = mixLen; i < period; ++i) {
            out[i] = static_cast<int16_t>((vc[i] * mix + unv[i] * (16384 - mix) + 8192) >> 14);
        }
    }

    // Muting over the episode.
    if (c.consecutiveExpands >= 3)
        c.muteSlope = static_cast<int16_t>(expMax(c.muteSlope, kExpSlopeS3[ri]));
    // The raised slope is stored, so later expands of the episode cannot fall back to a gentler
    // one.
    if (c.consecutiveExpands >= 7)
        c.muteSlope = static_cast<int16_t>(expMax(c.muteSlope, kExpSlopeS7[ri]));
    // When the level was rising, the first period is played at full level with the gain untouched;
    // muting starts with the second expand.
    if (!(first && c.onset)) {
        for (int i = 0; i < period; ++i)
            out[i] = static_cast<int16_t>((SplMul16(out[i], c.gain) + 8192) >> 14);
        if (!c.stopMuting) {
            JbMuteRamp(out, c.muteSlope, period);
            // Gain for the next period: the ramp's loss plus 128, so it shrinks even with slope 0.
            // Period 80 with slope 5243 gives 16256 - 6553 = 9703.
            const int32_t t = 16256 - ((period * c.muteSlope) >> 6);
            int32_t g = (t * c.gain + 8192) >> 14;
            if (g < 0) g = 0;
            // Rounding can stall a small gain: 40 times 16256 rounds back to 40. After more than
            // three expands that counts as silence, so the fade does end.
            if (c.consecutiveExpands > 3 && g >= c.gain) g = 0;
            c.gain = static_cast<int16_t>(g);
        }
    }

    // Background noise under the concealed signal.
    int16_t noise[kExpMaxNoiseOnly];
    // Uses the random vector that drove the unvoiced part, so that vector must stay intact until
    // here.
    expBackgroundNoise(inst, rand, scaled, noiseBuf, noise, period, false);
    for (int i = 0; i < period; ++i) out[i] = expSat16(out[i] + noise[i]);
    // At the 16-bit limit the count drops to 200, not 0: zero would start a new analysis, while
    // 200 still counts as a long loss for the noise.
    c.consecutiveExpands = c.consecutiveExpands >= SHRT_MAX
                               ? kExpMaxConsecutive
                               : static_cast<int16_t>(c.consecutiveExpands + 1);
    inst->lastMode = kModeExpand;
    *length = period;
    if (!c.stopMuting) {
        inst->stats.expandSamples += period;
        // Judged by the gain just updated, so the period in which the fade ends already counts as
        // noise.
        if (c.gain == 0) {
            inst->stats.concealedNoiseSamples += period;
            inst->stats.postExpandNoise += period;
        } else {
            inst->stats.concealedVoiceSamples += period;
            inst->stats.postExpandVoice += period;
        }
    }
    return 0;
}

// Fills the request in blocks of at most 750, for example 1600 as 750, 750 and 100. It returns the
// samples produced, which is fewer than asked if an expand fails.
int JbNoiseOnly(SignalInst* inst, int16_t* scratch, int16_t* out, int count) {
    int done = 0;
    while (done < count) {
        int n = expMin(count - done, kExpMaxNoiseOnly);
        const int rc = WebRtcNetEQ_Expand(inst, scratch, out + done, &n, 1);
        if (rc < 0 || n <= 0) break;
        done += n;
    }
    return done;
}

void JbUpdateNoise(SignalInst* inst, int16_t* scratch) {
    constexpr int kWindow = 256;
    constexpr int kResidualLen = 64;
    NoiseInst& nz = inst->noise;
    // With the detector on, frames it marks as active are skipped, so they cannot enter the noise
    // estimate.
    if (inst->vad.enabled && inst->vad.decision) return;
    const int16_t* window = inst->sampleBuf + inst->bufEnd - kWindow;
    int16_t* padded = scratch;  // 10 zeros, then the window
    // The autocorrelation reaches back 10 samples before the window, and these must be zero.
    std::memset(padded, 0, sizeof(int16_t) * kExpNoiseOrder);
    std::memcpy(padded + kExpNoiseOrder, window, sizeof(int16_t) * kWindow);
    int32_t* r = reinterpret_cast<int32_t*>(scratch + JbAlignWords(kExpNoiseOrder + kWindow));
    int16_t* residual = scratch + JbAlignWords(kExpNoiseOrder + kWindow) + 2 * (kExpNoiseOrder + 1);
    const int16_t* w = padded + kExpNoiseOrder;
    const int16_t peak = SplPeakAbs16(w, kWindow);
    // Sized so that 256 squares at the peak level still fit 31 bits.
    const int shift = expMax(0, 8 - SplNormShift(SplMul16(peak, peak)));
    SplCrossCorr(r, w, w, kWindow, kExpNoiseOrder + 1, shift, -1);
    // Completes the shift to 8 in all, which divides by 256 and leaves the mean energy per sample.
    int32_t energy = r[0] >> (8 - shift);

    // Without the detector, a frame counts as noise only if it is quieter than the tracked
    // minimum; any other frame just updates the tracking and leaves.
    if (!inst->vad.enabled && energy >= nz.trackedMinimum) {
        // Let the tracked minimum rise slowly: multiply (minimum, low word)
        // by 1 + 229/65536.
        const int32_t low = static_cast<int16_t>(nz.trackedMinimumLow);
        const int32_t minimum = nz.trackedMinimum;
        // Collects the low 16 bits of the minimum times 229; the part above 16 bits is carried
        // into the minimum and the rest is kept. From 1000 with a zero low word, 229000 adds 3 and
        // leaves 32392, so even small minimums rise in time.
        int32_t acc = low + ((low * 229) >> 16);
        acc += (minimum & 0xFF) * 229;
        acc += ((minimum >> 8) & 0xFF) * 229 * 256;
        nz.trackedMinimum = SplAddW32(SplAddW32(minimum, (minimum >> 16) * 229), acc >> 16);
        nz.trackedMinimumLow = acc & 0xFFFF;
        // The peak decays by about 1/1024 per update, and the minimum may not drop below the peak
        // divided by 2^20, roughly 60 dB down.
        nz.energyPeak = expMax(nz.energyPeak - (nz.energyPeak >> 10), energy);
        nz.trackedMinimum =
            expMax(nz.trackedMinimum,
                   static_cast<int32_t>((static_cast<int64_t>(nz.energyPeak) + 524288) >> 20));
        return;
    }
    if (r[0] <= 0) return;
    if (energy < nz.trackedMinimum) {
        nz.trackedMinimum = expMax(energy, 1);
        nz.trackedMinimumLow = 0;
    }
    int16_t lpc[kExpNoiseOrder + 1];
    int16_t refl[kExpNoiseOrder];
    // The new filter stays in local arrays until the checks are passed, so a rejected frame keeps
    // the previous estimate in use.
    if (SplLevinson(r, lpc, refl, kExpNoiseOrder) != 1) return;
    SplMaFilterQ12(w + kWindow - kResidualLen, residual, lpc, kExpNoiseOrder + 1, kResidualLen);
    int64_t residualEnergy = 0;
    for (int i = 0; i < kResidualLen; ++i)
        residualEnergy += static_cast<int64_t>(residual[i]) * residual[i];
    // The sum of 64 squares can pass 31 bits for loud input; it is held there.
    const int32_t resE =
        residualEnergy > INT32_MAX ? INT32_MAX : static_cast<int32_t>(residualEnergy);
    // Rejects frames the filter predicts too well, as tonal or voiced sound would be. For a mean
    // energy of 1000 the residual sum over 64 samples must be at least 3200, a mean of 50.
    if (energy <= 0 || 20 * static_cast<int64_t>(resE) < 64 * static_cast<int64_t>(energy)) return;

    std::memcpy(nz.filter, lpc, sizeof(lpc));
    // The window's last samples become the filter state, so generated noise continues from real
    // signal.
    std::memcpy(nz.filterState, w + kWindow - kExpNoiseOrder, sizeof(int16_t) * kExpNoiseOrder);
    energy = expMax(energy, 1);
    nz.energy = static_cast<uint32_t>(energy);
    nz.trackedMinimum = energy;
    nz.trackedMinimumLow = 0;
    const int normR = SplNormShift(resE);
    // An even shift plus 6 (the 64 samples) halves exactly in scaleShift. A residual RMS of 50 has
    // energy 160000, so c is 12, the scale 25600 and the shift 22; a random value of 8192 then
    // comes out as 50.
    const int c = (normR & 1) ? normR - 1 : normR - 2;
    nz.scale = static_cast<int16_t>(SplIntSqrt(SplShiftW32(resE, c)));
    nz.scaleShift = static_cast<int16_t>(((c + 6) >> 1) + 13);
    nz.valid = 1;
}
