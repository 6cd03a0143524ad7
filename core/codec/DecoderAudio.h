#pragma once

#include <cstdint>

#include "codec/AudioProducer.h"
#include "codec/Codec.h"

// Base of the audio decoders: a codec that is also a PCM producer (16-bit
// mono at the codec's rate). Payloads are decoded frame by frame with the
// loop of decode(); decoders whose payloads carry no frames override it.
class DecoderAudio : public CodecAudio, public AudioProducerPCM {
public:
    // Results shared by the decoders besides the core error codes.
    static constexpr int ERROR_NULL_POINTER = -4001;  // null payload, frame or output
    static constexpr int ERROR_BAD_FRAME = -4002;     // a frame the codec rejects

    explicit DecoderAudio(int codecClass) : CodecAudio(DIR_DECODER, codecClass) {}

    // Both bases ask: one answer, mono.
    int getChannels() override { return 1; }
    int getBitsPerSample() override { return 16; }

    // Coded bytes of the frame that starts at frame.
    virtual int getFrameSize(const uint8_t* frame) = 0;
    // PCM bytes that one frame decodes to.
    virtual int getDecodedFrameSize() = 0;
    // Decodes every whole frame of the payload that fits into the output:
    // PCM bytes written, or a negative error. A payload whose last frame is cut
    // short decodes its whole frames and drops the tail (logged); a payload of
    // nothing but a short tail is ERROR_BAD_FRAME. The base ignores lost: a
    // lost packet is concealed through decodeFrame(..., true).
    virtual int decode(const uint8_t* payload, int payloadBytes, int16_t* pcm, int pcmCapacityBytes,
                       bool lost);
    // Pull mode over a source of coded frames; NOT_IMPLEMENTED without one.
    int readBytes(void* dst, int len) override;
    // Whether decodeFrame(null or lost) conceals a missing frame.
    virtual bool canConceal() { return false; }
    // Whether a packet can rebuild the frame before it from its redundant data.
    virtual bool canDecodeRedundancy() { return false; }
    // PCM bytes produced or a negative error; lost asks for concealment.
    virtual int decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) = 0;
};
