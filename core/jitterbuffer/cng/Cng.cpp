// Comfort-noise codec: descriptor decoding and noise synthesis, and the
// encoder that turns speech frames into descriptors.
#include "jitterbuffer/cng/Cng.h"

#include "jitterbuffer/spl/Spl.h"

#include <cstring>
#include <new>

// Level per energy index, one decibel per step.
const int32_t kCngLevels[kCngLevelCount] = {
    1081109975, 858756178, 682134279, 541838517, 430397633, 341876992, 271562548, 215709799,
    171344384,  136103682, 108110997, 85875618,  68213428,  54183852,  43039763,  34187699,
    27156255,   21570980,  17134438,  13610368,  10811100,  8587562,   6821343,   5418385,
    4303976,    3418770,   2715625,   2157098,   1713444,   1361037,   1081110,   858756,
    682134,     541839,    430398,    341877,    271563,    215710,    171344,    136104,
    108111,     85876,     68213,     54184,     43040,     34188,     27156,     21571,
    17134,      13610,     10811,     8588,      6821,      5418,      4304,      3419,
    2716,       2157,      1713,      1361,      1081,      859,       682,       542,
    430,        342,       272,       216,       171,       136,       108,       86,
    68,         54,        43,        34,        27,        22,        17,        14,
    11,         9,         7,         5,         4,         3,         3,         2,
    2,          1,         1,         1,         1,         1,
};

namespace {

constexpr uint32_t kCngSeed = 7777;
// Bandwidth-expansion lag window for the encoder's autocorrelation (Q15).
constexpr int16_t kCngLagWindow[kCngMaxOrder] = {32702, 32636, 32570, 32505, 32439, 32374,
                                                 32309, 32244, 32179, 32114, 32049, 31985};
constexpr int16_t kCngMaxIndex = 93;
constexpr int16_t kCngSilentIndex = 94;

int16_t cngSmooth(int16_t old, int16_t oldWeight, int16_t target, int16_t newWeight) {
    return static_cast<int16_t>((SplMul16(old, oldWeight) >> 15) +
                                (SplMul16(target, newWeight) >> 15));
}

// A new encoder or decoder, not yet initialised, with no error.
template <typename Coder>
int cngCreate(Coder** handle) {
    if (handle == nullptr) return -1;
    *handle = new (std::nothrow) Coder();
    if (*handle == nullptr) return -1;
    (*handle)->error = 0;
    (*handle)->initialised = 0;
    SplInitOnce();
    return 0;
}

}  // namespace

int JbCngEncoderCreate(JbCngEncoder** handle) {
    return cngCreate(handle);
}

int JbCngDecoderCreate(JbCngDecoder** handle) {
    return cngCreate(handle);
}

int JbCngEncoderFree(JbCngEncoder* encoder) {
    delete encoder;
    return 0;
}

int JbCngDecoderFree(JbCngDecoder* decoder) {
    delete decoder;
    return 0;
}

int JbCngEncoderInit(JbCngEncoder* encoder, uint16_t sampleRate, int16_t sidIntervalMs,
                     int16_t order) {
    if (encoder == nullptr) return -1;
    std::memset(encoder, 0, sizeof(*encoder));
    if (order < 1 || order > kCngMaxOrder) {
        encoder->error = kCngErrBadOrder;
        return -1;
    }
    encoder->order = order;
    encoder->sampleRate = sampleRate;
    encoder->sidIntervalMs = sidIntervalMs;
    encoder->msSinceSid = 0;
    encoder->seed = kCngSeed;
    encoder->initialised = 1;
    return 0;
}

int JbCngDecoderInit(JbCngDecoder* decoder) {
    if (decoder == nullptr) return -1;
    std::memset(decoder, 0, sizeof(*decoder));
    decoder->seed = kCngSeed;
    decoder->order = 5;
    decoder->usedScale = 0;
    decoder->initialised = 1;
    return 0;
}

void JbCngReflToLpc(const int16_t* reflQ15, int order, int16_t* lpcQ12) {
    lpcQ12[0] = 4096;
    if (order < 1) return;
    int16_t next[kCngMaxOrder + 1];
    lpcQ12[1] = static_cast<int16_t>((reflQ15[0] + 4) >> 3);
    for (int i = 1; i < order; ++i) {
        next[i + 1] = static_cast<int16_t>((reflQ15[i] + 4) >> 3);
        for (int j = 0; j < i; ++j) {
            next[j + 1] = static_cast<int16_t>(
                lpcQ12[j + 1] + ((SplMul16(lpcQ12[i - j], reflQ15[i]) + 16384) >> 15));
        }
        for (int j = 0; j <= i; ++j) lpcQ12[j + 1] = next[j + 1];
    }
}

int JbCngTakeSid(JbCngDecoder* decoder, const uint8_t* sid, int length) {
    if (decoder->initialised != 1) {
        decoder->error = kCngErrDecoderNotInit;
        return -1;
    }
    // An empty payload carries no level: nothing to take.
    if (sid == nullptr || length < 1) return 0;
    if (length > kCngMaxSidBytes) length = kCngMaxSidBytes;
    const int order = length - 1;
    decoder->order = static_cast<int16_t>(order);
    const int index = sid[0] > kCngMaxIndex ? kCngMaxIndex : sid[0];
    const int32_t half = kCngLevels[index] >> 1;
    decoder->targetEnergy = half + (half >> 2);
    for (int i = 0; i < kCngMaxOrder; ++i) {
        if (i >= order) {
            decoder->targetRefl[i] = 0;
        } else if (order == kCngMaxOrder) {
            decoder->targetRefl[i] = static_cast<int16_t>(static_cast<int8_t>(sid[i + 1]) * 256);
        } else {
            decoder->targetRefl[i] = static_cast<int16_t>((sid[i + 1] - 127) * 256);
        }
    }
    return 0;
}

int JbCngSynthesize(JbCngDecoder* decoder, int16_t* out, int count, int16_t newPeriod) {
    if (count > kCngMaxFrame) {
        decoder->error = kCngErrFrameTooLong;
        return -1;
    }
    if (count <= 0) return 0;
    const int16_t oldWeight = newPeriod ? 19661 : 26214;
    const int16_t newWeight = newPeriod ? 13107 : 6553;
    decoder->usedEnergy = (decoder->usedEnergy >> 1) + (decoder->targetEnergy >> 1);
    for (int i = 0; i < kCngMaxOrder; ++i) {
        decoder->usedRefl[i] =
            cngSmooth(decoder->usedRefl[i], oldWeight, decoder->targetRefl[i], newWeight);
    }
    int16_t lpc[kCngMaxOrder + 1];
    JbCngReflToLpc(decoder->usedRefl, kCngMaxOrder, lpc);

    // Prediction gain of the filter, Q13.
    int32_t gain = 8192;
    for (int i = 0; i < kCngMaxOrder; ++i) {
        const int32_t k2 = SplMul16(decoder->usedRefl[i], decoder->usedRefl[i]) >> 15;
        gain = SplMulW32(gain, 32767 - k2) >> 15;
    }
    const int32_t energyRoot = SplSqrtApprox(decoder->usedEnergy);
    int16_t scale = static_cast<int16_t>(SplShlW32(SplSqrtApprox(gain), 6));
    scale = static_cast<int16_t>(SplMul16(scale, 3) >> 1);
    decoder->usedScale = static_cast<int16_t>(SplMulW32(scale, energyRoot) >> 12);

    int16_t excitation[kCngMaxFrame];
    int16_t low[kCngMaxFrame];
    for (int i = 0; i < count; ++i) {
        const int16_t g = static_cast<int16_t>(SplRandGauss(&decoder->seed) >> 1);
        excitation[i] = static_cast<int16_t>(SplMul16(g, decoder->usedScale) >> 13);
    }
    SplArFilterHiLo(lpc, kCngMaxOrder + 1, excitation, count, decoder->stateHi, kCngMaxOrder,
                    decoder->stateLow, kCngMaxOrder, out, low);
    return 0;
}

int JbCngEncode(JbCngEncoder* encoder, const int16_t* speech, int count, uint8_t* sid,
                int16_t* sidLength, int16_t forceSid) {
    if (sidLength != nullptr) *sidLength = 0;
    if (encoder->initialised != 1) {
        encoder->error = kCngErrEncoderNotInit;
        return -1;
    }
    if (count > kCngMaxFrame) {
        encoder->error = kCngErrFrameTooLong;
        return -1;
    }
    if (count < 1 || speech == nullptr || sid == nullptr) return 0;
    const int order = encoder->order;

    // Energy per sample.
    int shift = 0;
    int32_t energy = SplEnergyScaled(speech, count, &shift);
    int16_t divisor = static_cast<int16_t>(count);
    while (shift > 0) {
        if (shift < 6) {
            divisor = static_cast<int16_t>(divisor / 2);
            --shift;
        } else {
            energy = SplShlW32(energy, shift - 5);
            shift = 5;
        }
    }
    energy = SplDiv32By16(energy, divisor);

    int16_t refl[kCngMaxOrder + 1] = {};
    if (energy >= 2) {
        int16_t windowed[kCngMaxFrame];
        int16_t hann[kCngMaxFrame / 2];
        const int half = count / 2;
        SplHannRise(hann, half);
        for (int i = 0; i < count; ++i) windowed[i] = speech[i];
        for (int i = 0; i < half; ++i) {
            windowed[i] = static_cast<int16_t>(SplMul16(speech[i], hann[i]) >> 14);
            windowed[count - 1 - i] =
                static_cast<int16_t>(SplMul16(speech[count - 1 - i], hann[i]) >> 14);
        }
        int32_t r[kCngMaxOrder + 1];
        int rShift = 0;
        if (SplAutocorr(windowed, count, order, r, &rShift) < 0) return 0;
        if (r[0] == 0) r[0] = 32767;
        for (int i = 0; i < order; ++i) {
            const int64_t mag = r[i] < 0 ? -static_cast<int64_t>(r[i]) : r[i];
            const int64_t w = (mag * kCngLagWindow[i]) >> 15;
            r[i] = static_cast<int32_t>(r[i] < 0 ? -w : w);
        }
        int16_t lpc[kCngMaxOrder + 1];
        if (SplLevinson(r, lpc, refl, order) != 1) return 0;  // unstable: no SID, state kept
    }

    if (forceSid) {
        for (int i = 0; i < order; ++i) encoder->refl[i] = refl[i];
        encoder->energy = energy;
    } else {
        for (int i = 0; i < order; ++i)
            encoder->refl[i] = cngSmooth(encoder->refl[i], 19661, refl[i], 13107);
        encoder->energy = (energy >> 2) + (encoder->energy >> 1) + (encoder->energy >> 2);
    }
    if (encoder->energy <= 0) encoder->energy = 1;

    const int16_t frameMs =
        static_cast<int16_t>(encoder->sampleRate == 0 ? 0 : count * 1000 / encoder->sampleRate);
    if (encoder->msSinceSid >= encoder->sidIntervalMs || forceSid) {
        int index = kCngSilentIndex;
        for (int i = 1; i < kCngMaxIndex; ++i) {
            if (encoder->energy > kCngLevels[i]) {
                index = i;
                break;
            }
        }
        sid[0] = static_cast<uint8_t>(index);
        for (int i = 0; i < order; ++i) {
            int v = (encoder->refl[i] + 128) >> 8;
            if (order != kCngMaxOrder) v += 127;
            sid[i + 1] = static_cast<uint8_t>(v);
        }
        encoder->msSinceSid = frameMs;
        if (sidLength != nullptr) *sidLength = static_cast<int16_t>(order + 1);
        return order + 1;
    }
    encoder->msSinceSid = static_cast<int16_t>(encoder->msSinceSid + frameMs);
    return 0;
}

int16_t JbCngEncoderError(const JbCngEncoder* encoder) {
    return encoder->error;
}

int16_t JbCngDecoderError(const JbCngDecoder* decoder) {
    return decoder->error;
}
