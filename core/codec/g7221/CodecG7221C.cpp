#include "codec/g7221/CodecG7221C.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/g7221/G7221ByteOrder.h"
#include "codec/g7221/G7221CCore.h"

namespace {

constexpr int kSeeds = 4;

}  // namespace

int CodecG7221C::getBytesPerFrame() {
    switch (bitrate_) {
        case 24000:
            return 60;
        case 32000:
            return 80;
        case 48000:
            return 120;
        default:
            return -1;
    }
}

EncoderG7221C::EncoderG7221C(int bitrate, bool swapped)
    : CodecG7221C(bitrate, swapped), EncoderAudio(CLASS_G7221C) {}

int EncoderG7221C::encode(const int16_t* pcm, uint8_t* out) {
    const int bytes = getBytesPerFrame();
    if (bytes < 1 || pcm == nullptr || out == nullptr) return -1;
    // The core writes each word high byte first (STANDARD).
    const int16_t magShift = g7221::g7221cAnalyze(pcm, history_, work_, kFrameSamples);
    g7221::g7221cEncode(bytes * 8, kRegions, work_, magShift, out);
    if (swapped_) g7221::swapPairs(out, out, bytes);
    return bytes;
}

DecoderG7221C::DecoderG7221C(Reader* source, int bitrate, bool swapped, MillisecondClock* clock)
    : G7221DecoderOf(CLASS_G7221C, source, bitrate, swapped, clock),
      seeds_(new (std::nothrow) int16_t[kSeeds]) {
    if (seeds_ != nullptr) std::fill(seeds_, seeds_ + kSeeds, int16_t{1});
}

DecoderG7221C::~DecoderG7221C() {
    delete[] seeds_;
}

int DecoderG7221C::decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) {
    if (pcm == nullptr) return ERROR_NULL_POINTER;
    const int bytes = getBytesPerFrame();
    if (bytes < 1 || seeds_ == nullptr) return INVALID_PARAMS;
    const uint8_t* data = frame;
    if (frame == nullptr) {
        std::memset(frameScratch_, 0xFF, sizeof(frameScratch_));
        data = frameScratch_;
    } else if (swapped_) {
        g7221::swapPairs(frame, frameScratch_, std::min(bytes, kScratchBytes));
        data = frameScratch_;
    }
    g7221::BitReader reader(data, bytes * 8, true);
    const bool sound = g7221::g7221cDecode(&reader, seeds_, kRegions, coefs_, &magShift_,
                                           &oldMagShift_, oldCoefs_, lost);
    if (sound || lost) {
        g7221::g7221cSynthesize(coefs_, oldSamples_, pcm, kFrameSamples, magShift_);
        return kDecodedFrameBytes;
    }
    // Damaged: silence, and the overlap memory keeps what it had.
    std::memset(pcm, 0, kDecodedFrameBytes);
    return ERROR_BAD_FRAME;
}
