#pragma once

#include <cstdint>

#include "codec/EncoderAudio.h"
#include "codec/g7221/G7221CodecSettings.h"
#include "codec/g7221/G7221DecoderOf.h"

// ITU-T G.722.1 at 16000 samples per second: 20 ms frames of 320 samples
// coded at 24000 bit/s (60 bytes) or 32000 bit/s (80 bytes).
//
// Peers disagree on how the frame's 16-bit code words go on the wire:
// STANDARD (false) sends each word high byte first, so the frame is simply
// its bit stream in octets; SWAPPED (true) sends each word low byte first.
// The codec part holds that flag; the decoder learns the far end's order at
// run time and its owner copies it into the encoder.
class CodecG7221 : public G7221CodecSettings {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSamples = 320;
    static constexpr int kDecodedFrameBytes = 640;
    static constexpr int kRegions = 14;
    static constexpr int kScratchBytes = 80;

    using G7221CodecSettings::G7221CodecSettings;

    // 60 at 24000 bit/s, 80 at 32000, else -1.
    int getBytesPerFrame() override;

protected:
    uint8_t frameScratch_[kScratchBytes] = {};
};

class EncoderG7221 : public CodecG7221, public EncoderAudio {
public:
    EncoderG7221(int bitrate, bool swapped);
    ~EncoderG7221() override;

    int getCodecBitrate() { return getBitrate(); }
    // Encodes exactly 320 samples into getBytesPerFrame() bytes at out (room
    // for 80): the byte count, or -1 when the bit rate is not 24000 or 32000.
    int encode(const int16_t* pcm, uint8_t* out);

    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getAnnexes() override { return 0; }
    int getSupportedAnnexes() override { return 0; }

private:
    void* state_;  // the core's encoder block (MLT history)
};

class DecoderG7221 : public G7221DecoderOf<CodecG7221> {
public:
    // source: null when fed by the caller (see G7221FramedDecoder).
    DecoderG7221(Reader* source, int bitrate, bool swapped, MillisecondClock* clock = nullptr);
    ~DecoderG7221() override;

    // One frame into 320 samples (always written: the frame or, lost or
    // damaged, the concealment): 640; ERROR_BAD_FRAME for a damaged frame
    // not marked lost. A null frame decodes a frame of all 1 bits.
    int decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) override;
    int getAnnexes() override { return 0; }
    int getSupportedAnnexes() override { return 0; }

protected:
    const char* switchWarning() override {
        return "Heuristics detected incorrect G.722.1 byte-order. Switching dec+enc to: %s.";
    }

private:
    void* state_;  // the core's decoder block
};
