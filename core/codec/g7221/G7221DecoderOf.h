#pragma once

#include <cstdint>

#include "codec/g7221/G7221FramedDecoder.h"

class MillisecondClock;
class Reader;

// What the decoders of both G.722.1 codecs share: the sizes of the codec part
// (CodecPart is CodecG7221 or CodecG7221C), its byte-order flag, and the framing
// and byte-order learning of G7221FramedDecoder. Each decoder adds its
// decodeFrame, annexes and switch warning.
template <class CodecPart>
class G7221DecoderOf : public CodecPart, public G7221FramedDecoder {
public:
    int getCodecBitrate() { return this->getBitrate(); }
    int getSampleRate() override { return CodecPart::kSampleRate; }
    int getFrameSize(const uint8_t* frame) override {
        (void)frame;
        return this->getBytesPerFrame();
    }
    int getDecodedFrameSize() override { return CodecPart::kDecodedFrameBytes; }
    void setByteOrderSwapped(bool swapped) override { this->setSwapped(swapped); }
    bool isByteOrderSwapped() override { return this->isSwapped(); }
    const char* getImplementationName() override { return IMPL_TAVESH; }

protected:
    G7221DecoderOf(int codecClass, Reader* source, int bitrate, bool swapped,
                   MillisecondClock* clock)
        : CodecPart(bitrate, swapped), G7221FramedDecoder(codecClass, source, clock) {}

    int codedFrameBytes() override { return this->getBytesPerFrame(); }
};
