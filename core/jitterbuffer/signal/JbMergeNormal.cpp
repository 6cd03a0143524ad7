// Normal playout (fading decoded speech back in after concealment or comfort
// noise) and merge (joining decoded speech to the concealment before it at the
// lag where they fit best).
#include "jitterbuffer/signal/JbSignal.h"

#include "jitterbuffer/cng/Cng.h"
#include "jitterbuffer/records/EngineErrors.h"
#include "jitterbuffer/signal/detail/JbSignalDetail.h"
#include "jitterbuffer/spl/Spl.h"

#include <cstring>

namespace {

// Merge scratch layout (16-bit words).
constexpr int kMrgContLen = 2048;  // unplayed samples + concealment, repeated
constexpr int kMrgDsContOffset = kMrgContLen;
// With 40 decoded values slid over at most 60 lags, the correlation reads up to index 39 + 59 =
// 98, so 100 values cover every lag.
constexpr int kMrgDsContLen = 100;
constexpr int kMrgDsDecOffset = kMrgDsContOffset + 104;
constexpr int kMrgDsDecLen = 40;
constexpr int kMrgCorr32Offset = kMrgDsDecOffset + kMrgDsDecLen;
constexpr int kMrgMaxLags = 60;
constexpr int kMrgCorr16Offset = kMrgCorr32Offset + 2 * kMrgMaxLags;
constexpr int kMrgCorrPad = 4;
// The peak search starts up to 1259 / 2 values into the correlation and spans
// up to 60 values plus the one just past them: everything beyond the computed
// values is zero.
constexpr int kMrgCorr16Len = kMrgCorrPad + 630 + kMrgMaxLags + 1 + kMrgCorrPad;
constexpr int kMrgExpandOutOffset = JbAlignWords(kMrgCorr16Offset + kMrgCorr16Len);
constexpr int kMrgExpandScratchOffset = kMrgExpandOutOffset + 768;
static_assert(kMrgExpandScratchOffset + kJbExpandScratchLen <= kJbMergeScratchLen);
// The correlation is reached by casting a 16-bit pointer to int32_t*. The scratch is 4-byte
// aligned, so only an even word offset keeps that cast aligned.
static_assert(kMrgCorr32Offset % 2 == 0);
constexpr int kMrgMaxUnplayed = 1260;

// WebRtcNetEQ_Expand asks for room for 750 samples; its own scratch starts right after this area.
constexpr int kNrmConcealedLen = 768;
static_assert(kNrmConcealedLen + kJbExpandScratchLen <= kJbNormalScratchLen);

int mrgMax(int a, int b) {
    return a > b ? a : b;
}

int mrgMin(int a, int b) {
    return a < b ? a : b;
}

// Fade in: sample = sample x gain (Q14), gain rising by step up to 16384.
void nrmFadeIn(int16_t* samples, int count, int16_t* gain, int step) {
    // The gain is used before it is raised and is handed back at the end, so a fade can go on in
    // the next call. With step 64 a gain of 0 reaches 16384 after 256 samples.
    int32_t g = *gain;
    for (int i = 0; i < count; ++i) {
        samples[i] =
            static_cast<int16_t>((SplMul16(samples[i], static_cast<int16_t>(g)) + 8192) >> 14);
        g = mrgMin(g + step, 16384);
    }
    *gain = static_cast<int16_t>(g);
}

// Cross-fade the start of the decoded samples from `from` in steps of q/32.
void nrmStartFade(int16_t* decoded, int length, const int16_t* from, int fromLength,
                  int16_t fsMult) {
    // The fade lasts 32 / q samples. For fsMult 1, q is 4 and the weights of the decoded signal
    // run 4, 8, ... 32, so the eighth sample is already purely decoded; for fsMult 2 it takes 16
    // samples.
    const int q = 4 >> mrgMin(JbLog2FsMult(fsMult), 3);
    for (int i = 0; i < length && i < fromLength; ++i) {
        const int w = q * (i + 1);
        if (w > 32) break;
        decoded[i] = static_cast<int16_t>((w * decoded[i] + (32 - w) * from[i] + 8) >> 5);
    }
}

}  // namespace

// The previous mode selects the treatment: after concealment a gain ramp plus a short cross-fade,
// after comfort noise the cross-fade alone, otherwise any ramp that is still unfinished. The
// decoded samples are changed in place before they are copied to out.
int JbNormal(SignalInst* inst, int16_t* scratch, int16_t* decoded, int length, int16_t* out,
             int* outLength) {
    if (length < 0) return -1;
    if (length == 0) {
        *outLength = 0;
        return 0;
    }
    const int16_t fsMult = JbFsMult(inst->sampleRate);
    const int prev = inst->lastMode & kModeValueMask;
    ConcealInst& c = inst->conceal;
    if (prev == kModeExpand || prev == kModeFadeToNoise) {
        const int16_t peak = SplPeakAbs16(decoded, length);
        int16_t* concealed = scratch;
        // These fields steer the concealment call below. stopMuting is set for this one call and
        // cleared before rc is looked at, so a failure can't leave it set.
        c.lagIndex = 0;
        c.lagDirection = 0;
        c.stopMuting = 1;
        int concealedLen = 0;
        const int rc = WebRtcNetEQ_Expand(inst, scratch + kNrmConcealedLen, concealed,
                                          &concealedLen, prev == kModeFadeToNoise ? 1 : 0);
        c.stopMuting = 0;
        c.consecutiveExpands = 0;
        // A failed concealment does not stop playout: with a length of 0 the cross-fade does
        // nothing and the decoded samples are only faded in.
        if (rc < 0) concealedLen = 0;

        // This must follow the concealment call, since c.gain is read as that call left it. Both
        // factors are Q14: 16384 x 8192 >> 14 gives 8192.
        inst->muteGain = prev == kModeFadeToNoise
                             ? 0
                             : static_cast<int16_t>(SplMul16(inst->muteGain, c.gain) >> 14);
        // Energy per sample of the decoded start.
        const int n = mrgMin(64 * fsMult, length);
        // The shift keeps the sum of n squares within 31 bits. For fsMult 1 and a peak of 16384,
        // the square 2^28 has 2 spare bits, so the shift is 6 - 2 = 4 and 64 such squares add up
        // to 2^30.
        const int shift = mrgMax(0, JbLog2FsMult(fsMult) + 6 - SplNormShift(SplMul16(peak, peak)));
        // Dividing by n >> shift takes the mean and undoes the scaling in one step. The lower
        // bound of 1 avoids a division by zero when a short input meets a large shift.
        const int divisor = mrgMax(1, n >> shift);
        const int32_t energy =
            SplDiv32By16(SplDotScaled(decoded, decoded, n, shift), static_cast<int16_t>(divisor));
        // Full gain stands when the decoded start has no energy or is no louder than the
        // background noise.
        int32_t target = 16384;
        const int64_t background = inst->noise.energy;
        if (energy != 0 && background < energy) {
            // Start no lower than the background-noise level relative to the decoded level.
            const int k = SplNormShift(energy);
            // num / den is the energy ratio in Q14; another 14 bits before the square root turn it
            // into an amplitude gain in Q14. If the background has a quarter of the decoded
            // energy, the quotient is 4096 and the root of 2^26 is 8192, half amplitude.
            const int32_t num = SplShiftW32(static_cast<int32_t>(background), k - 2);
            const int16_t den = static_cast<int16_t>(SplShiftW32(energy, k - 16));
            target = SplIntSqrt(SplShlW32(SplDiv32By16(num, den), 14));
        }
        if (inst->muteGain < target) inst->muteGain = static_cast<int16_t>(mrgMin(target, 16384));
        // The gain ramp comes before the cross-fade, so it scales only the decoded signal and
        // leaves the concealment mixed in afterwards at its own level.
        nrmFadeIn(decoded, length, &inst->muteGain, 64 / fsMult);
        nrmStartFade(decoded, length, concealed, concealedLen, fsMult);
    } else if (prev == kModeComfortNoise) {
        inst->muteGain = 16384;
        // 32 samples are enough for the longest cross-fade, the one that moves in steps of 1/32.
        int16_t noise[32];
        // Pointing at decoded marks that there is no noise to fade from; without a comfort-noise
        // decoder the cross-fade is then skipped.
        const int16_t* from = decoded;
        if (inst->cngDecoder != nullptr) {
            // If synthesis fails, the cross-fade starts from silence instead of unset samples.
            if (JbCngSynthesize(inst->cngDecoder, noise, 32, 0) < 0)
                std::memset(noise, 0, sizeof(noise));
            from = noise;
        }
        if (from != decoded) nrmStartFade(decoded, length, from, 32, fsMult);
    } else if (inst->muteGain < 16384) {
        // An earlier ramp goes on from the stored gain. For fsMult 1, a call of 80 samples raises
        // it by 80 x 64 = 5120.
        nrmFadeIn(decoded, length, &inst->muteGain, 64 / fsMult);
    }
    if (out != decoded) std::memmove(out, decoded, sizeof(int16_t) * length);
    inst->lastMode = kModeNormal;
    *outLength = length;
    return length;
}

// Builds a continuation from the unplayed samples and repeated concealment, finds the lag at which
// the decoded samples fit it, and cross-fades there. The result is split between sampleBuf and
// out. The decoded buffer is also modified, because the gain ramp runs in place.
int JbMerge(SignalInst* inst, int16_t* scratch, int16_t* decoded, int length, int16_t* out,
            int* outLength) {
    StereoSyncInfo* ms = inst->msInfo;
    if (ms == nullptr || ms->role < 0 || ms->role > 2) return -kErrMasterSlave;
    const int16_t fsMult = JbFsMult(inst->sampleRate);
    ConcealInst& c = inst->conceal;
    const int overlap = c.overlapLength;
    const int contLen = 202 * fsMult;
    // A negative length is treated as no decoded samples, so the output is then continuation
    // alone.
    if (length < 0) length = 0;

    // 1. The unplayed samples (at most 1260; a play position before the
    // buffer's start has nothing there to keep).
    int playStart = mrgMax(inst->playPos, 0);
    int unplayed = mrgMax(inst->bufEnd - playStart, 0);
    c.stopMuting = 1;
    c.lagDirection = 1;
    c.lagIndex = -1;
    // The oldest 1260 samples are kept, since they are due first; they move to the end of the
    // buffer and the play position follows. With 1400 unplayed, playPos advances by 140 and the
    // newest 140 samples are overwritten. The ranges can overlap, hence memmove.
    if (unplayed > kMrgMaxUnplayed - 1) {
        std::memmove(inst->sampleBuf + inst->bufEnd - kMrgMaxUnplayed, inst->sampleBuf + playStart,
                     sizeof(int16_t) * kMrgMaxUnplayed);
        inst->playPos += unplayed - kMrgMaxUnplayed;
        playStart = inst->bufEnd - kMrgMaxUnplayed;
        unplayed = kMrgMaxUnplayed;
    }

    // 2. Continuation: unplayed samples, then concealment repeated.
    int16_t* cont = scratch;
    int16_t* expandOut = scratch + kMrgExpandOutOffset;
    int expandLen = 0;
    const int rc =
        WebRtcNetEQ_Expand(inst, scratch + kMrgExpandScratchOffset, expandOut, &expandLen, 0);
    // Cleared before the error return, so that the flag does not outlive this call.
    c.stopMuting = 0;
    if (rc < 0) return rc;
    // At least one sample is required: with a length of 0 neither the fill loop below nor the loop
    // that raises the lag would make progress.
    if (expandLen < 1) expandLen = 1, expandOut[0] = 0;
    std::memcpy(cont, inst->sampleBuf + playStart, sizeof(int16_t) * unplayed);
    int filled = unplayed;
    const int firstCopy = mrgMin(expandLen, kMrgMaxUnplayed - unplayed);
    std::memcpy(cont + filled, expandOut, sizeof(int16_t) * firstCopy);
    filled += firstCopy;
    // The concealment is repeated until the area is full. With 40 unplayed samples and 100 of
    // concealment, copies start at 40, 140, 240 and so on, and the last one is cut to 8 samples at
    // 2048.
    while (filled < kMrgContLen) {
        const int n = mrgMin(expandLen, kMrgContLen - filled);
        std::memcpy(cont + filled, expandOut, sizeof(int16_t) * n);
        filled += n;
    }

    // 3, 4. Level match.
    inst->muteGain = static_cast<int16_t>(SplMul16(inst->muteGain, c.gain) >> 14);
    const int n = mrgMin(64 * fsMult, length);
    // With no decoded samples both peaks and both energies are 0, and the gain below stays at
    // 16384.
    const int16_t a = n > 0 ? SplPeakAbs16(cont, n) : 0;
    const int16_t b = n > 0 ? SplPeakAbs16(decoded, n) : 0;
    const int log2F = JbLog2FsMult(fsMult);
    const int shiftA = mrgMax(0, log2F + 6 - SplNormShift(SplMul16(a, a)));
    const int shiftB = mrgMax(0, log2F + 6 - SplNormShift(SplMul16(b, b)));
    int32_t energyCont = SplDotScaled(cont, cont, n, shiftA);
    int32_t energyDec = SplDotScaled(decoded, decoded, n, shiftB);
    // The two energies were scaled separately and must share one scale before they are compared.
    // With shifts 2 and 5, the continuation's energy moves right by 3 more.
    if (shiftA < shiftB) {
        energyCont >>= shiftB - shiftA;
    } else {
        energyDec >>= shiftA - shiftB;
    }
    int32_t gain = 16384;
    if (energyCont < energyDec) {
        // j leaves den with 14 bits, and 14 extra bits in num make the quotient a Q14 ratio that
        // fits 16 bits. A continuation with a sixteenth of the decoded energy gives 1024, and the
        // root of 2^24 is 4096, a quarter of the amplitude.
        const int j = SplNormShift(energyDec) - 17;
        const int16_t den = static_cast<int16_t>(SplShiftW32(energyDec, j));
        const int32_t num = SplShiftW32(energyCont, j + 14);
        gain = SplIntSqrt(SplShlW32(SplDiv32By16Short(num, den), 14));
    }
    if (inst->muteGain < gain) inst->muteGain = static_cast<int16_t>(mrgMin(gain, 16384));

    // 5, 6. Best lag at 4 kHz.
    const int start = mrgMax(0, mrgMax(inst->callSamples + overlap, unplayed) - length);
    int lag = 0;
    // Role 2 does not search but takes the lag that role 1 stored in the shared record, so the
    // role 1 channel has to be merged first.
    if (ms->role != 2) {
        const JbDecimator* dec = JbDecimatorFor(inst->sampleRate);
        int16_t* dsCont = scratch + kMrgDsContOffset;
        int16_t* dsDec = scratch + kMrgDsDecOffset;
        int32_t* corr32 = reinterpret_cast<int32_t*>(scratch + kMrgCorr32Offset);
        int16_t* corr16 = scratch + kMrgCorr16Offset;
        // Cleared first because a short input fills only part of these areas and an unsupported
        // rate fills none of them.
        std::memset(dsCont, 0, sizeof(int16_t) * kMrgDsContLen);
        std::memset(dsDec, 0, sizeof(int16_t) * kMrgDsDecLen);
        if (dec != nullptr) {
            JbDownsampleTo4k(cont, contLen, inst->sampleRate, dsCont, kMrgDsContLen, 0);
            if (length > kMrgDsDecLen * dec->factor) {
                JbDownsampleTo4k(decoded, length, inst->sampleRate, dsDec, kMrgDsDecLen, 0);
            } else {
                // A short input yields only as many values as the filter can compute from complete
                // spans of taps samples; the rest stay zero.
                const int count = (length - dec->taps + 1) / dec->factor;
                if (count > 0) JbDownsampleTo4k(decoded, length, inst->sampleRate, dsDec, count, 0);
            }
        }
        // maxLag is at the full rate and one 4 kHz step is 2 x fsMult samples, so maxLag 160 with
        // fsMult 2 gives 41 lags.
        const int lags = mrgMin(c.maxLag / (2 * fsMult) + 1, kMrgMaxLags);
        const int corrShift = SplMul16(a, b) >= 26843547 ? 3 : 0;
        SplCrossCorr(corr32, dsDec, dsCont, kMrgDsDecLen, lags, corrShift, 1);
        std::memset(corr16, 0, sizeof(int16_t) * kMrgCorr16Len);
        // This leaves the largest value with at most 14 bits, so it fits the 16-bit array.
        const int toShort = mrgMax(0, 17 - SplNormShift(SplPeakAbs32(corr32, lags)));
        SplShift32To16(corr16 + kMrgCorrPad, lags, corr32, toShort);
        int16_t pos = 0;
        int16_t value = 0;
        // The search begins at the smallest allowed lag and its result is relative to that point,
        // which is why start is added back. For fsMult 1 and start 40 it begins at value 20; a
        // position of 10 means lag 50.
        JbPeakDetect(corr16 + kMrgCorrPad + start / (2 * fsMult), lags, 1, fsMult, &pos, &value);
        lag = pos + start;
        if (ms->role == 1) ms->bestLag = static_cast<int16_t>(lag);
    } else {
        lag = ms->bestLag;
    }

    // 7. Never fewer samples than one call plus the overlap, nor than the unplayed ones.
    while (lag + length < inst->callSamples + overlap || lag + length < unplayed) lag += expandLen;
    if (lag > kMrgContLen) lag = kMrgContLen;

    // 8. Cross-fade from the continuation into the decoded samples.
    const int interp = mrgMax(0, mrgMin(mrgMin(60 * fsMult, contLen - lag), length));
    if (inst->muteGain < 16384) {
        int16_t g = inst->muteGain;
        const int16_t slope = static_cast<int16_t>(4194 / fsMult);
        // Both calls share g, so the ramp runs on without a jump from the cross-faded part to the
        // rest.
        JbUnmuteRamp(decoded, &g, decoded, slope, interp);
        JbUnmuteRamp(decoded + interp, &g, decoded + interp, slope, length - interp);
        inst->muteGain = g;
    }
    const int total = lag + length;
    // Treats the unplayed part of sampleBuf and out as one sequence. With 30 unplayed samples, k =
    // 29 is the last one in the buffer and k = 30 is out[0].
    auto put = [&](int k, int16_t v) {
        if (k < unplayed) {
            inst->sampleBuf[playStart + k] = v;
        } else {
            out[k - unplayed] = v;
        }
    };
    for (int k = 0; k < lag; ++k) put(k, cont[k]);
    if (interp > 0) {
        // Dividing by interp + 1 keeps both signals present in every faded sample: for 60 samples
        // the step is 268 and the weight runs from 16116 down to 304.
        const int16_t step = static_cast<int16_t>(16384 / (interp + 1));
        int32_t w = 16384 - step;
        for (int i = 0; i < interp; ++i) {
            put(lag + i,
                static_cast<int16_t>((w * cont[lag + i] + (16384 - w) * decoded[i] + 8192) >> 14));
            w -= step;
        }
    }
    for (int i = interp; i < length; ++i) put(lag + i, decoded[i]);

    // 9, 10.
    const int produced = total - unplayed;
    // This equals lag - unplayed and may be negative. Lag 50 with 30 unplayed and length 80
    // produces 100 samples, 20 of them added. A negative value lowers addedSamples, though not
    // below 0, and leaves the statistics alone.
    const int added = produced - length;
    inst->lastMode = kModeMerge;
    c.consecutiveExpands = 0;
    inst->addedSamples = static_cast<int16_t>(mrgMax(0, inst->addedSamples + added));
    if (added > 0) {
        inst->stats.expandSamples += added;
        if (c.gain != 0) {
            inst->stats.concealedVoiceSamples += added;
            inst->stats.postMergeVoice += added;
        } else {
            inst->stats.concealedNoiseSamples += added;
            inst->stats.postMergeNoise += added;
        }
    }
    *outLength = produced;
    return 0;
}
