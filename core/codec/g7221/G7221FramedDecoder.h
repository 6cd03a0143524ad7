#pragma once

#include <cstdint>

#include "codec/DecoderAudioByteOrderDependent.h"

class Reader;
class MillisecondClock;

// What the G.722.1 and Annex C decoders share: the payload loop that decodes
// each whole frame with byte-order detection, and pull mode over a source of
// coded frames (PCM served a frame at a time, play position from the source
// or from the frames decoded).
//
// Frames are whole or not at all: a payload whose last frame is cut short
// decodes its whole frames and drops the tail (logged), so nothing is read
// past the payload's end; a payload of nothing but a short tail is
// ERROR_BAD_FRAME.
class G7221FramedDecoder : public DecoderAudioByteOrderDependent {
public:
    // Largest coded frame (Annex C at 48 kbit/s) and decoded frame.
    static constexpr int kMaxCodedBytes = 120;
    static constexpr int kMaxDecodedBytes = 1280;

    // source: null when the caller feeds payloads; otherwise coded frames to
    // play in pull mode (held with a reference).
    G7221FramedDecoder(int codecClass, Reader* source, MillisecondClock* clock);
    ~G7221FramedDecoder() override;

    int decode(const uint8_t* payload, int payloadBytes, int16_t* pcm, int pcmCapacityBytes,
               bool lost) override;
    int readBytes(void* dst, int len) override;
    bool hasDuration() override { return true; }
    // The source's position when it knows one, else 20 ms per frame decoded
    // before the current one (0 before the first).
    int getDurationMs() override;

    int getFramesDecoded() const { return framesDecoded_; }

protected:
    // Coded bytes per frame at the current bit rate, -1 when unsupported.
    virtual int codedFrameBytes() = 0;
    // The warning logged when detection switches the order (with %s).
    virtual const char* switchWarning() = 0;

private:
    Reader* source_;
    uint8_t coded_[kMaxCodedBytes];
    uint8_t* pcmFrame_;  // the last frame decoded in pull mode
    int readPosition_ = 0;
    int unread_ = 0;
    int framesDecoded_ = 0;
};
