// Time compression (accelerate) and stretching (preemptive expand) by one
// pitch period, and the pitch tools they share with concealment and merge:
// decimation to 4 kHz, peak picking with a parabolic fit, the minimum
// distortion lag search and the Q14 cross-fade.
#include "jitterbuffer/signal/JbSignal.h"

#include "jitterbuffer/records/EngineErrors.h"
#include "jitterbuffer/signal/detail/JbSignalDetail.h"
#include "jitterbuffer/spl/Spl.h"

#include <climits>
#include <cstring>

namespace {

// Fit table rows: threshold, weight of the curvature, weight of the slope.
constexpr int16_t kFitTable[17][3] = {
    {120, 32, 64},   {140, 44, 75},   {150, 50, 80},   {160, 57, 85},   {180, 72, 96},
    {200, 89, 107},  {210, 98, 112},  {220, 108, 117}, {240, 128, 128}, {260, 150, 139},
    {270, 162, 144}, {280, 174, 149}, {300, 200, 160}, {320, 228, 171}, {330, 242, 176},
    {340, 257, 181}, {360, 288, 192}};
// Each list picks 2 x FSMULT + 1 evenly spaced thresholds from the fit table. The middle entry is
// row 8 in all four, the row that stands for a peak exactly on the middle value.
constexpr int8_t kFitRows1[3] = {0, 8, 16};
constexpr int8_t kFitRows2[5] = {0, 4, 8, 12, 16};
constexpr int8_t kFitRows4[9] = {0, 2, 4, 6, 8, 10, 12, 14, 16};
constexpr int8_t kFitRows6[13] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16};

// Time-scale constants (8 kHz units; multiply by FSMULT).
constexpr int kTsMinInput8k = 239;
// The energy window starts here, with one period before it and one after it. The longest lag the
// search returns is 119 x FSMULT, and 120 + 119 = 239 is the minimum input, so both periods lie
// inside the input.
constexpr int kTsEnergyStart8k = 120;
constexpr int kTsNoiseOnlyStep8k = 64;
constexpr int kTsDecimated = 110;  // 50 + 60 samples at 4 kHz
constexpr int kTsCorrLen = 50;
constexpr int kTsMinLag4k = 10;
constexpr int kTsLagCount = 50;  // lags 10..59
constexpr int32_t kTsDefaultNoise = 75000;
constexpr int16_t kTsAcceptCorr = 14746;  // 0.9 in Q14
constexpr int kTsWorkArea = 6480;

const int8_t* fitRows(int16_t fsMult) {
    switch (fsMult) {
        case 2:
            return kFitRows2;
        case 4:
            return kFitRows4;
        case 6:
            return kFitRows6;
        default:
            return kFitRows1;
    }
}

// Pitch lag at the full rate from the 4 kHz correlation (one peak).
int16_t tsFindLag(int16_t* corr, int count, int16_t fsMult) {
    int16_t pos = 0;
    int16_t value = 0;
    JbPeakDetect(corr, count, 1, fsMult, &pos, &value);
    // Correlation value 0 belongs to lag 10 at 4 kHz, which is 20 x fsMult samples. For fsMult 2,
    // a peak at value 15 gives position 60 and lag 100.
    return static_cast<int16_t>(pos + 20 * fsMult);
}

// Result of the shared analysis. active keeps its default of 1 on a channel with role 2, which
// runs no analysis, so its success is noted as the normal mode and not the low-energy one.
// coefficient is in Q14.
struct TsAnalysis {
    int16_t lag = 0;
    int16_t active = 1;
    int16_t coefficient = 0;
};

// Role 0 analyses for itself, role 1 also publishes its lag and refusals in the shared record, and
// role 2 follows that record.
int tsCheckRole(const SignalInst* inst) {
    if (inst->msInfo == nullptr) return -kErrMasterSlave;
    const int32_t role = inst->msInfo->role;
    if (role < 0 || role > 2) return -kErrMasterSlave;
    return 0;
}

// Steps shared by accelerate and preemptive expand: the 4 kHz lag search over
// the first `searchCount` correlation values and the energy test. Returns
// -1000 when decimation fails.
int tsAnalyse(SignalInst* inst, int16_t* scratch, const int16_t* in, int inLength, int searchCount,
              TsAnalysis* result) {
    const int16_t fsMult = JbFsMult(inst->sampleRate);
    const int16_t peak = SplPeakAbs16(in, inLength);
    // Scratch: decimated signal (110 samples, the 16-bit correlation written
    // over its start), then the 32-bit correlation.
    int16_t* decimated = scratch;
    int32_t* corr32 = reinterpret_cast<int32_t*>(scratch + JbAlignWords(kTsDecimated + 2));
    if (JbDownsampleTo4k(in, inLength, inst->sampleRate, decimated, kTsDecimated, 1) != 0)
        return -kErrGeneric;
    decimated[kTsDecimated] = 0;
    decimated[kTsDecimated + 1] = 0;
    // 50 products are summed and 50 is below 2^6, so 6 bits less the spare bits of the squared
    // peak are enough. For a peak of 16384, with 2 spare bits, the shift is 4.
    int shift = 6 - SplNormShift(SplMul16(peak, peak));
    if (shift < 0) shift = 0;
    const int16_t* tail = decimated + (kTsDecimated - kTsCorrLen);
    // The last 50 decimated samples stay fixed while the other window starts 10 samples earlier
    // and moves back by one each time, so value i is the correlation at lag 10 + i. The furthest
    // read is index 60 - 59 = 1.
    SplCrossCorr(corr32, tail, tail - kTsMinLag4k, kTsCorrLen, kTsLagCount, shift, -1);
    int corrShift = 17 - SplNormShift(SplPeakAbs32(corr32, kTsLagCount));
    if (corrShift < 0) corrShift = 0;
    // The 16-bit values may overwrite the decimated signal only now that the correlation no longer
    // reads it.
    SplShift32To16(decimated, kTsLagCount, corr32, corrShift);
    // JbPeakDetect may read decimated[searchCount]: the decimated signal's
    // own sample there, or a value already overwritten; either is defined.
    result->lag = tsFindLag(decimated, searchCount, fsMult);

    const int t = result->lag;
    const int start = kTsEnergyStart8k * fsMult;
    // The bit lengths of the squared peak and of t add up to the room the sum needs; what exceeds
    // 31 bits is shifted away. For a peak of 16384 and t = 100 that is 31 - 2 - 24 = 5.
    int eShift = 31 - SplNormShift(SplMul16(peak, peak)) - SplNormShift(t);
    if (eShift < 0) eShift = 0;
    // a is the period just before the energy window and b the one that starts it, the same two
    // periods that accelerate later blends.
    const int16_t* a = in + start - t;
    const int16_t* b = in + start;
    const int32_t ea = SplDotScaled(a, a, t, eShift);
    const int32_t eb = SplDotScaled(b, b, t, eShift);
    const int32_t x = SplDotScaled(a, b, t, eShift);
    // Without scaling, the test below asks whether (ea + eb) / 16 exceeds t x noise, that is,
    // whether the mean energy of the two periods is above eight times the noise energy. With t =
    // 100 and noise 1000, ea + eb has to exceed about 1600000.
    int32_t signal = SplAddW32(ea, eb) >> 4;
    const int32_t noise =
        inst->noise.valid ? static_cast<int32_t>(inst->noise.energy) : kTsDefaultNoise;
    // Limits the noise energy to 15 bits so that its product with the lag fits 32 bits. The
    // default of 75000 is shifted by 2 to 18750, and signal is shifted alike.
    int s = 16 - SplNormShift(noise);
    if (s < 0) s = 0;
    signal >>= s;
    int32_t noiseTerm = SplMulW32(t, noise >> s);
    const int n = SplNormShift(signal);
    // signal is shifted left only as far as its n spare bits allow, and noiseTerm gives up the
    // rest. With eShift 5 and n = 7, signal moves left by 7 and noiseTerm right by 3.
    if (n < 2 * eShift) {
        signal = SplShlW32(signal, n);
        noiseTerm = SplShiftW32(noiseTerm, -(2 * eShift - n));
    } else {
        signal = SplShlW32(signal, 2 * eShift);
    }
    result->active = noiseTerm < signal ? 1 : 0;
    result->coefficient = result->active ? JbCorrCoefficient(x, ea, eb) : 0;
    return 0;
}

// The input unchanged as the output (out may equal in), noting the mode.
void tsPassThrough(SignalInst* inst, const int16_t* in, int inLength, int16_t* out, int* outLength,
                   int16_t mode) {
    // A negative length counts as empty, so memmove does not receive a negative size.
    const int length = inLength > 0 ? inLength : 0;
    if (out != in) std::memmove(out, in, sizeof(int16_t) * length);
    *outLength = length;
    inst->lastMode = mode;
}

}  // namespace

// Normalised correlation, cross / sqrt(e1 x e2), in Q14 and limited to 0..16384. A negative
// correlation gives 0, as does an energy below 1. The three inputs must share one scale.
int16_t JbCorrCoefficient(int32_t cross, int32_t e1, int32_t e2) {
    if (e1 < 1 || e2 < 1) return 0;
    int s1 = 16 - SplNormShift(e1);
    int s2 = 16 - SplNormShift(e2);
    if (s1 < 0) s1 = 0;
    if (s2 < 0) s2 = 0;
    // The square root halves the combined shift, so the sum has to be even. With both energies and
    // cross at 2^20, both shifts are 6 and the root is 2^14; cross moves left by 14 - 6 = 8, and
    // 2^28 / 2^14 = 16384, a coefficient of 1.
    if ((s1 + s2) & 1) ++s1;
    const int32_t root = SplIntSqrt(SplMulW32(e1 >> s1, e2 >> s2));
    if (root <= 0) return 0;
    int32_t scaled = cross < 0 ? 0 : cross;
    scaled = SplShiftW32(scaled, 14 - (s1 + s2) / 2);
    if (scaled < 0) scaled = 0;
    const int32_t c = SplDiv32By16(scaled, static_cast<int16_t>(root > 32767 ? 32767 : root));
    return static_cast<int16_t>(c > 16384 ? 16384 : c);
}

int JbDownsampleTo4k(const int16_t* in, int length, uint16_t sampleRate, int16_t* out,
                     int outLength, int16_t compensateDelay) {
    const JbDecimator* d = JbDecimatorFor(sampleRate);
    if (d == nullptr) return -1;
    const int taps = d->taps;
    if (length < taps) return -1;
    // The filter looks back taps - 1 samples, so output starts at the first position with a
    // complete history inside the input. That is why an input shorter than taps is refused.
    const int rc = SplDecimateFir(in + taps - 1, length - taps + 1, out, outLength, d->coef, taps,
                                  d->factor, compensateDelay ? d->delay : 0);
    return rc == 0 ? 0 : -1;
}

// Places the peak on the full-rate grid, where one 4 kHz step is 2 x fsMult samples and the result
// may move at most fsMult samples from y[1]. position is read as a 4 kHz index and overwritten
// with the full-rate one.
int JbParabolicFit(const int16_t* y, int16_t* position, int16_t* value, int16_t fsMult) {
    const int8_t* rows = fitRows(fsMult);
    const int m = fsMult;
    const int p = *position;
    // For the parabola through the points, counted from y[0], the vertex lies at num / (-2 x den)
    // steps. Multiplying num by 120 matches table thresholds in 1/240 step, 240 being the position
    // of y[1]. den is negative at a true peak.
    const int32_t num = 4 * y[1] - 3 * y[0] - y[2];
    const int32_t den = y[0] + y[2] - 2 * y[1];
    const int32_t x = 120 * num;
    const int32_t step = kFitTable[rows[m]][0] - kFitTable[rows[m - 1]][0];
    const int32_t mid = (kFitTable[rows[m]][0] + kFitTable[rows[m - 1]][0]) >> 1;
    // The vertex lies closer to the left neighbour threshold than to the middle, so the search
    // walks left one threshold at a time. Reaching k == m ends it at the first row.
    if (x < -den * mid) {
        int32_t limit = mid - step;
        for (int k = 1;; ++k) {
            if (k == m || -den * limit < x) {
                const int16_t* row = kFitTable[rows[m - k]];
                *value = static_cast<int16_t>(y[0] + ((den * row[1] + num * row[2]) >> 8));
                *position = static_cast<int16_t>(2 * m * p - k);
                return 0;
            }
            limit -= step;
        }
    }
    // The same walk to the right. For y = 100, 200, 150 and fsMult 2, num is 350 and den -150; x =
    // 42000 is above 150 x 270 = 40500 and below 150 x 330, so k = 1. The position is 4p + 1 and
    // the value 51600 >> 8 = 201.
    if (x > -den * (mid + step)) {
        int32_t limit = mid + 2 * step;
        for (int k = 1;; ++k) {
            if (k == m || x < -den * limit) {
                const int16_t* row = kFitTable[rows[m + k]];
                *value = static_cast<int16_t>((den * row[1] + num * row[2] + 256 * y[0]) >> 8);
                *position = static_cast<int16_t>(2 * m * p + k);
                return 0;
            }
            limit += step;
        }
    }
    *value = y[1];
    *position = static_cast<int16_t>(2 * m * p);
    return 0;
}

int JbPeakDetect(int16_t* data, int length, int peaks, int16_t fsMult, int16_t* positions,
                 int16_t* values) {
    // With several peaks the last value is left out of the search, which keeps data[p + 1] inside
    // the array. With a single peak the whole length is searched and the extra readable value is
    // needed.
    const int range = peaks == 1 ? length : length - 1;
    for (int k = 0; k < peaks; ++k) {
        if (range < 1) {
            positions[k] = 0;
            values[k] = 0;
            continue;
        }
        const int p = SplPeakIndex16(data, range);
        // A peak at the first value has no left neighbour for the fit, so it is returned as it is.
        if (p == 0) {
            values[k] = data[0];
            positions[k] = 0;
        } else if (p == range - 1) {
            // data[p + 1] lies just past the range; callers keep it readable.
            if (data[p + 1] < data[p]) {
                positions[k] = static_cast<int16_t>(p);
                JbParabolicFit(data + p - 1, &positions[k], &values[k], fsMult);
            } else {
                // When the value past the range is no smaller, the true peak may lie beyond it, so
                // the midpoint of the two is returned. For fsMult 2 and p = 49 that is 2 x 99 =
                // 198.
                values[k] = static_cast<int16_t>((data[p] + data[p + 1]) >> 1);
                positions[k] = static_cast<int16_t>(fsMult * (2 * p + 1));
            }
        } else {
            positions[k] = static_cast<int16_t>(p);
            JbParabolicFit(data + p - 1, &positions[k], &values[k], fsMult);
        }
        // Clearing two values on either side keeps the next round from finding the same peak
        // again. It also means that the caller's data does not survive the call.
        const int from = p - 2 < 0 ? 0 : p - 2;
        const int to = p + 2 < range ? p + 2 : range;
        for (int i = from; i <= to && i < length; ++i) data[i] = 0;
    }
    return 0;
}

int JbMinDistortion(const int16_t* data, int lowLag, int highLag, int length, int32_t* distortion) {
    int best = -1;
    int32_t bestSum = INT32_MAX;
    for (int lag = lowLag; lag <= highLag; ++lag) {
        int32_t sum = 0;
        for (int i = 0; i < length; ++i) {
            const int32_t d = data[i] - data[i - lag];
            sum += d < 0 ? -d : d;
        }
        // The strict comparison keeps the smallest lag when several have the same sum. For an
        // empty range, distortion receives INT32_MAX.
        if (sum < bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    if (distortion != nullptr) *distortion = bestSum;
    return best;
}

void JbCrossfade(int16_t* out, const int16_t* first, const int16_t* second, int16_t* weight,
                 int16_t step, int count) {
    // The weight is written back, so a caller can continue the fade. Both inputs at i are read
    // before out[i] is written, which allows out to be the same buffer as either of them.
    int32_t w = *weight;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>((w * first[i] + (16384 - w) * second[i] + 8192) >> 14);
        w -= step;
    }
    *weight = static_cast<int16_t>(w);
}

int JbAccelerate(SignalInst* inst, int16_t* scratch, const int16_t* in, int inLength, int16_t* out,
                 int* outLength, int16_t noiseOnly) {
    // Reset ahead of the checks, so it also takes effect when the call fails.
    inst->conceal.consecutiveExpands = 0;
    const int16_t fsMult = JbFsMult(inst->sampleRate);
    auto failHard = [&]() {
        tsPassThrough(inst, in, inLength, out, outLength, kModeAccelerateFailed);
        return -kErrGeneric;
    };
    if (inLength < kTsMinInput8k * fsMult) return failHard();
    if (noiseOnly) {
        // Background noise needs no pitch search: the last 64 x FSMULT samples are simply dropped,
        // 128 of them for FSMULT 2.
        const int remove = kTsNoiseOnlyStep8k * fsMult;
        if (inLength < remove) return failHard();
        if (out != in) std::memmove(out, in, sizeof(int16_t) * (inLength - remove));
        *outLength = inLength - remove;
        inst->lastMode = kModeAccelerateLowEnergy;
        inst->stats.accelerateSamples += remove;
        inst->stats.postAccelerateNoiseOnly += remove;
        return 0;
    }
    const int rc = tsCheckRole(inst);
    // A role error returns without writing out, outLength or lastMode, whereas failHard passes the
    // input through and records the failed mode.
    if (rc != 0) return rc;
    StereoSyncInfo* ms = inst->msInfo;
    const bool slave = ms->role == 2;
    TsAnalysis analysis;
    if (!slave) {
        if (tsAnalyse(inst, scratch, in, inLength, kTsLagCount, &analysis) != 0) return failHard();
        if (ms->role == 1) ms->bestLag = analysis.lag;
    } else {
        // masterNote 1 says that the role 1 channel did not accelerate. Role 2 then gets lag 0 and
        // passes its input through, so the two channels stay equally long.
        analysis.lag = ms->masterNote == 1 ? 0 : ms->bestLag;
    }
    // An active signal needs a correlation above 0.9, since a poor match would be heard at the
    // join. A quiet one is accepted at the lag found, whatever its coefficient.
    const bool skip =
        slave ? (ms->masterNote == 1) : (analysis.active && analysis.coefficient <= kTsAcceptCorr);
    const int t = analysis.lag;
    const int start = kTsEnergyStart8k * fsMult;
    // A lag above start would make the cross-fade read before the beginning of in; role 2 takes
    // its lag from the shared record, so it is checked here as well.
    if (skip || t <= 0 || t > start) {
        if (ms->role == 1) ms->masterNote = 1;
        tsPassThrough(inst, in, inLength, out, outLength, kModeAccelerateFailed);
        return 0;
    }
    // Remove one period: cross-fade the period before the energy window into
    // the one that starts it.
    int16_t w0 = static_cast<int16_t>(16384 / (t + 1));
    int16_t weight = static_cast<int16_t>(16384 - w0);
    if (out != in) std::memmove(out, in, sizeof(int16_t) * (start - t));
    // For FSMULT 1, t = 80 and 240 input samples, 0..39 stay, 40..119 blend into 120..199, and
    // 200..239 move to 120, leaving 160 samples. Working from front to back reads each sample
    // before it is overwritten when out equals in.
    JbCrossfade(out + start - t, in + start - t, in + start, &weight, w0, t);
    std::memmove(out + start, in + start + t, sizeof(int16_t) * (inLength - start - t));
    *outLength = inLength - t;
    inst->lastMode = analysis.active ? kModeAccelerateDone : kModeAccelerateLowEnergy;
    inst->stats.accelerateSamples += t;
    inst->stats.postAccelerate += t;
    return 0;
}

int JbPreemptiveExpand(SignalInst* inst, int16_t* scratch, const int16_t* in, int inLength,
                       int oldLength, int16_t* out, int* outLength, int16_t noiseOnly) {
    inst->conceal.consecutiveExpands = 0;
    const int16_t fsMult = JbFsMult(inst->sampleRate);
    auto failHard = [&]() {
        tsPassThrough(inst, in, inLength, out, outLength, kModePreemptiveFailed);
        return -kErrGeneric;
    };
    // More than overlapLength samples must still be unplayed after oldLength, otherwise the input
    // passes through unchanged.
    if (inLength < kTsMinInput8k * fsMult || oldLength >= inLength - inst->conceal.overlapLength) {
        return failHard();
    }
    if (noiseOnly) {
        const int add = kTsNoiseOnlyStep8k * fsMult;
        if (inLength < add) return failHard();
        if (out != in) std::memmove(out, in, sizeof(int16_t) * inLength);
        // Noise is lengthened by repeating the first 64 x FSMULT input samples after the end, with
        // no pitch search or cross-fade.
        std::memmove(out + inLength, in, sizeof(int16_t) * add);
        *outLength = inLength + add;
        inst->lastMode = kModePreemptiveLowEnergy;
        inst->stats.preemptiveSamples += add;
        inst->stats.postPreemptiveNoiseOnly += add;
        return 0;
    }
    const int rc = tsCheckRole(inst);
    if (rc != 0) return rc;
    StereoSyncInfo* ms = inst->msInfo;
    const bool slave = ms->role == 2;
    TsAnalysis analysis;
    if (!slave) {
        // Search only lags whose insertion still fits the work area.
        int search = (kTsWorkArea - inLength) / (2 * fsMult) - kTsMinLag4k;
        // For FSMULT 1 and 6400 input samples, 80 / 2 - 10 leaves 30 values to search, lags 10 to
        // 39 at 4 kHz.
        if (search > kTsLagCount) search = kTsLagCount;
        if (search < 1) search = 1;
        if (tsAnalyse(inst, scratch, in, inLength, search, &analysis) != 0) return failHard();
        // A quiet signal may have its lag cut to the number of samples not yet played. This
        // happens before the lag is published, so role 2 inserts the same number.
        if (!analysis.active && analysis.lag > inLength - oldLength) {
            analysis.lag = static_cast<int16_t>(inLength - oldLength);
        }
        if (ms->role == 1) ms->bestLag = analysis.lag;
    } else {
        // Here the refusal mark is 2, distinct from the 1 that accelerate uses in the same field.
        analysis.lag = ms->masterNote == 2 ? 0 : ms->bestLag;
    }
    const int start8 = kTsEnergyStart8k * fsMult;
    // The correlation was measured around start8. If the played samples reach beyond that point,
    // it says nothing about the place of insertion, so an active signal is passed through.
    const bool skip =
        slave ? (ms->masterNote == 2)
              : ((analysis.coefficient <= kTsAcceptCorr || oldLength > start8) && analysis.active);
    const int t = analysis.lag;
    // The insertion point is not before oldLength, so samples already played keep their values and
    // positions.
    const int start = oldLength > start8 ? oldLength : start8;
    if (skip || t <= 0 || t > start) {
        if (ms->role == 1) ms->masterNote = 2;
        tsPassThrough(inst, in, inLength, out, outLength, kModePreemptiveFailed);
        return 0;
    }
    int16_t w0 = static_cast<int16_t>(16384 / (t + 1));
    int16_t weight = static_cast<int16_t>(16384 - w0);
    // Output = in[0, start), cross-fade of one period, in[start, end): the tail
    // moves first so that out may equal in.
    std::memmove(out + start + t, in + start, sizeof(int16_t) * (inLength - start));
    if (out != in) std::memmove(out, in, sizeof(int16_t) * start);
    // The new period begins like in[start], following on from in[start - 1], and ends like
    // in[start - 1], leading into the moved tail. For start 120, t = 80 and 240 input samples, it
    // fills 120..199, the tail lands at 200..319 and the output has 320 samples.
    JbCrossfade(out + start, out + start + t, in + start - t, &weight, w0, t);
    *outLength = inLength + t;
    inst->lastMode = analysis.active ? kModePreemptiveDone : kModePreemptiveLowEnergy;
    inst->stats.preemptiveSamples += t;
    inst->stats.postPreemptive += t;
    return 0;
}
