#include "codec/audio/CodecG711.h"

#include "base/object/UniErrorCode.h"

int DecoderG711::getFrameSize(const uint8_t* frame) {
    (void)frame;
    return payloadLength_;
}

int DecoderG711::getDecodedFrameSize() {
    return 2 * payloadLength_;
}

int DecoderG711::decode(const uint8_t* payload, int payloadBytes, int16_t* pcm,
                        int pcmCapacityBytes, bool lost) {
    // Never write past the caller's output, whatever the payload's length.
    const int fits = pcmCapacityBytes / 2;
    payloadLength_ = payloadBytes < fits ? payloadBytes : fits;
    return decodeFrame(payload, pcm, lost);
}

int DecoderG711A::decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) {
    (void)lost;
    if (payloadLength_ < 1) return INVALID_PARAMS;
    if (pcm == nullptr) return ERROR_NULL_POINTER;
    return aLawToLinear(frame, pcm, payloadLength_);
}

int DecoderG711U::decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) {
    (void)lost;
    if (payloadLength_ < 1) return INVALID_PARAMS;
    if (pcm == nullptr) return ERROR_NULL_POINTER;
    return uLawToLinear(frame, pcm, payloadLength_);
}
