#include "codec/g7221/G7221CCore.h"

#include "codec/g7221/detail/BasicOps.h"
#include "codec/g7221/detail/Transform.h"

namespace g7221 {

using namespace op;

bool g7221cSse2Available() {
    return sse2Available();
}

int16_t g7221cAnalyze(const int16_t* newSamples, int16_t* history, int16_t* coefs,
                      int frameLength) {
    return g7221cAnalyze(newSamples, history, coefs, frameLength, sse2Available());
}

int16_t g7221cAnalyze(const int16_t* newSamples, int16_t* history, int16_t* coefs, int frameLength,
                      bool useSse2) {
    int16_t windowed[kMaxFrameLength];
    if (useSse2) {
        analysisWindowSse2(newSamples, history, windowed, frameLength);
    } else {
        analysisWindow(newSamples, history, windowed, frameLength);
    }
    int16_t peak = 0;
    int32_t sum = 0;
    for (int i = 0; i < frameLength; ++i) {
        const int16_t magnitude = abs_s(windowed[i]);
        if (magnitude > peak) peak = magnitude;
        sum = L_add(sum, magnitude);
    }
    int16_t magShift = 0;
    if (peak < 14000) {
        const int16_t raised = peak < 438 ? add(peak, 1) : peak;
        const int norm = norm_s(extract_l(L_shr(L_mult(raised, 9587), 20)));
        magShift = static_cast<int16_t>(norm == 0 ? 9 : norm - 6);
    }
    if (peak < L_shr(sum, 7)) magShift = sub(magShift, 1);
    for (int i = 0; i < frameLength; ++i) {
        windowed[i] = magShift >= 0 ? shl(windowed[i], magShift) : shr(windowed[i], -magShift);
    }
    dct4Analysis(windowed, coefs, frameLength);
    return magShift;
}

void g7221cEncode(int bitsPerFrame, int regions, int16_t* coefs, int16_t magShift, uint8_t* out) {
    (void)regions;  // the layout of this core: 28
    uint16_t words[kMaxFrameWords];
    encodeCoefficients(kLayout32k, bitsPerFrame, coefs, magShift, scaleRegionRounding, words);
    for (int i = 0; i < bitsPerFrame / 16; ++i) {
        out[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
}

bool g7221cDecode(BitReader* reader, int16_t* seeds, int regions, int16_t* coefs, int16_t* magShift,
                  int16_t* oldMagShift, int16_t* oldCoefs, bool lost) {
    (void)regions;
    const DecoderMemory memory{oldCoefs, oldMagShift, seeds};
    return decodeCoefficients(kLayout32k, reader, lost, memory, coefs, magShift);
}

void g7221cSynthesize(const int16_t* coefs, int16_t* oldSamples, int16_t* out, int frameLength,
                      int16_t magShift) {
    g7221cSynthesize(coefs, oldSamples, out, frameLength, magShift, sse2Available());
}

void g7221cSynthesize(const int16_t* coefs, int16_t* oldSamples, int16_t* out, int frameLength,
                      int16_t magShift, bool useSse2) {
    int16_t samples[kMaxFrameLength];
    dct4Synthesis(coefs, samples, frameLength, useSse2);
    if (magShift > 0) {
        for (int i = 0; i < frameLength; ++i) samples[i] = shr(samples[i], magShift);
    } else if (magShift < 0) {
        for (int i = 0; i < frameLength; ++i) samples[i] = shl(samples[i], -magShift);
    }
    synthesisWindow(samples, oldSamples, out, frameLength);
}

}  // namespace g7221
