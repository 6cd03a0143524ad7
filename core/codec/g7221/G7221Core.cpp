#include "codec/g7221/G7221Core.h"

#include <cstring>

#include "codec/g7221/G7221Primitives.h"
#include "codec/g7221/detail/BasicOps.h"
#include "codec/g7221/detail/Coder.h"

namespace g7221 {
namespace {

using namespace op;

struct EncoderState {
    int16_t history[2 * kFrameLength16k];  // room for 640, 320 used
    int16_t reserved[4];
};

// During a frame the bit reader lives on the stack; the block keeps room for
// its cursor and counters as the state layout has always had.
struct DecoderState {
    int16_t oldCoefs[2 * kFrameLength16k];
    int16_t oldSamples[kFrameLength16k];
    int16_t oldMagShift;
    int16_t seeds[4];
    int16_t reserved[15];
};

constexpr int kEncoderStateBytes = 1288;
constexpr int kDecoderStateBytes = 1960;
static_assert(sizeof(EncoderState) <= kEncoderStateBytes);
static_assert(sizeof(DecoderState) <= kDecoderStateBytes);

bool validFrame(int bitsPerFrame, int frameLength, int regions) {
    return frameLength == kFrameLength16k && regions == kRegions16k && bitsPerFrame >= 320 &&
           bitsPerFrame <= 960 && bitsPerFrame % 16 == 0;
}

// The loud-region scaling of this core: a truncating arithmetic shift.
void scaleRegionTruncating(int16_t* coefs, int n) {
    g7221ShiftRight(coefs, kRegionSize, n);
}

}  // namespace

int g7221EncoderStateSize() {
    return kEncoderStateBytes;
}
int g7221DecoderStateSize() {
    return kDecoderStateBytes;
}

void g7221EncoderInit(void* state) {
    std::memset(state, 0, kEncoderStateBytes);
}

void g7221DecoderInit(void* state) {
    std::memset(state, 0, kDecoderStateBytes);
    auto* decoder = static_cast<DecoderState*>(state);
    for (int16_t& seed : decoder->seeds) seed = 1;
}

int g7221EncodeFrame(void* state, int bitsPerFrame, int frameLength, int regions,
                     const int16_t* input, uint8_t* out) {
    if (!validFrame(bitsPerFrame, frameLength, regions)) return -1;
    auto* encoder = static_cast<EncoderState*>(state);
    int16_t windowed[kFrameLength16k];
    g7221AnalysisWindow(input, encoder->history, windowed, kFrameLength16k);

    // Magnitude shift: bring the largest windowed value near 2^14 (9587 /
    // 2^19 is about 1 / 54.7), one less when the signal is dense.
    int16_t magnitudes[kFrameLength16k];
    g7221Abs(windowed, magnitudes, kFrameLength16k);
    const int16_t peak = g7221Max(magnitudes, kFrameLength16k);
    int16_t magShift = 0;
    if (peak < 14000) {
        const int16_t raised = peak < 438 ? add(peak, 1) : peak;
        const int16_t q = extract_l(L_shr(L_mult(raised, 9587), 20));
        const int norm = norm_s(q);
        magShift = static_cast<int16_t>(norm == 0 ? 9 : norm - 6);
    }
    if (peak < L_shr(g7221Sum(magnitudes, kFrameLength16k), 7)) magShift = sub(magShift, 1);
    if (magShift > 0) {
        g7221ShiftLeft(windowed, kFrameLength16k, magShift);
    } else if (magShift < 0) {
        g7221ShiftRight(windowed, kFrameLength16k, -magShift);
    }

    int16_t coefs[kFrameLength16k];
    g7221ForwardDct(windowed, coefs, kFrameLength16k);
    uint16_t words[kMaxFrameWords];
    encodeCoefficients(kLayout16k, bitsPerFrame, coefs, magShift, scaleRegionTruncating, words);
    std::memcpy(out, words, sizeof(uint16_t) * static_cast<size_t>(bitsPerFrame / 16));
    return 0;
}

int g7221DecodeFrame(void* state, bool lost, int bitsPerFrame, int frameLength, int regions,
                     const uint8_t* in, int16_t* out) {
    if (!validFrame(bitsPerFrame, frameLength, regions)) {
        std::memset(out, 0, sizeof(int16_t) * kFrameLength16k);
        return -1;
    }
    auto* decoder = static_cast<DecoderState*>(state);
    BitReader reader(in, bitsPerFrame, false);
    int16_t coefs[kFrameLength16k];
    int16_t magShift = 0;
    const DecoderMemory memory{decoder->oldCoefs, &decoder->oldMagShift, decoder->seeds};
    const bool sound =
        decodeCoefficients(kLayout16k, &reader, lost || in == nullptr, memory, coefs, &magShift);

    int16_t samples[kFrameLength16k];
    g7221InverseDct(coefs, samples, kFrameLength16k);
    if (magShift > 0) {
        g7221ShiftRight(samples, kFrameLength16k, magShift);
    } else if (magShift < 0) {
        g7221ShiftLeft(samples, kFrameLength16k, -magShift);
    }
    g7221SynthesisWindow(samples, decoder->oldSamples, out, kFrameLength16k);
    return sound ? 0 : -1;
}

}  // namespace g7221
