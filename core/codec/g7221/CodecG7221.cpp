#include "codec/g7221/CodecG7221.h"

#include <algorithm>
#include <cstring>

#include "codec/g7221/G7221ByteOrder.h"
#include "codec/g7221/G7221Core.h"
#include "codec/g7221/G7221Primitives.h"

namespace {

constexpr int kFramesPerSecond = 50;

}  // namespace

int CodecG7221::getBytesPerFrame() {
    switch (bitrate_) {
        case 24000:
            return 60;
        case 32000:
            return 80;
        default:
            return -1;
    }
}

// ---- G.722.1 ----

EncoderG7221::EncoderG7221(int bitrate, bool swapped)
    : CodecG7221(bitrate, swapped),
      EncoderAudio(CLASS_G7221),
      state_(g7221::g7221Malloc(static_cast<size_t>(g7221::g7221EncoderStateSize()))) {
    if (state_ != nullptr) g7221::g7221EncoderInit(state_);
}

EncoderG7221::~EncoderG7221() {
    g7221::g7221Free(state_);
}

int EncoderG7221::encode(const int16_t* pcm, uint8_t* out) {
    const int bytes = getBytesPerFrame();
    if (bytes < 1 || pcm == nullptr || out == nullptr || state_ == nullptr) return -1;
    // The core writes its words in host order (low byte first here).
    if (g7221::g7221EncodeFrame(state_, bitrate_ / kFramesPerSecond, kFrameSamples, kRegions, pcm,
                                out) != 0) {
        return -1;
    }
    if (!swapped_) g7221::swapPairs(out, out, bytes);
    return bytes;
}

DecoderG7221::DecoderG7221(Reader* source, int bitrate, bool swapped, MillisecondClock* clock)
    : G7221DecoderOf(CLASS_G7221, source, bitrate, swapped, clock),
      state_(g7221::g7221Malloc(static_cast<size_t>(g7221::g7221DecoderStateSize()))) {
    if (state_ != nullptr) g7221::g7221DecoderInit(state_);
}

DecoderG7221::~DecoderG7221() {
    g7221::g7221Free(state_);
}

int DecoderG7221::decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) {
    if (pcm == nullptr) return ERROR_NULL_POINTER;
    const int bytes = getBytesPerFrame();
    if (bytes < 1 || state_ == nullptr) return INVALID_PARAMS;
    // The core reads host-order words: a STANDARD frame is swapped into the
    // scratch, a SWAPPED one is read where it is.
    const uint8_t* words = frame;
    if (frame == nullptr) {
        std::memset(frameScratch_, 0xFF, sizeof(frameScratch_));
        words = frameScratch_;
    } else if (!swapped_) {
        g7221::swapPairs(frame, frameScratch_, std::min(bytes, kScratchBytes));
        words = frameScratch_;
    }
    const int result = g7221::g7221DecodeFrame(state_, lost, bitrate_ / kFramesPerSecond,
                                               kFrameSamples, kRegions, words, pcm);
    if (result < 0 && !lost) return ERROR_BAD_FRAME;
    return kDecodedFrameBytes;
}
