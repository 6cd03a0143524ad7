#pragma once

#include <cstdint>

#include "codec/EncoderAudio.h"
#include "codec/g7221/G7221CodecSettings.h"
#include "codec/g7221/G7221DecoderOf.h"

// ITU-T G.722.1 Annex C at 32000 samples per second: 20 ms frames of 640
// samples at 24000, 32000 or 48000 bit/s (60, 80 or 120 bytes), with the
// same STANDARD / SWAPPED byte orders as G.722.1 (see CodecG7221.h).
class CodecG7221C : public G7221CodecSettings {
public:
    static constexpr int kSampleRate = 32000;
    static constexpr int kFrameSamples = 640;
    static constexpr int kDecodedFrameBytes = 1280;
    static constexpr int kRegions = 28;
    static constexpr int kScratchBytes = 120;
    static constexpr int kAnnexC = 4;

    using G7221CodecSettings::G7221CodecSettings;

    // 60, 80 or 120 at 24000, 32000, 48000 bit/s, else -1.
    int getBytesPerFrame() override;

protected:
    uint8_t frameScratch_[kScratchBytes] = {};
};

class EncoderG7221C : public CodecG7221C, public EncoderAudio {
public:
    EncoderG7221C(int bitrate, bool swapped);

    int getCodecBitrate() { return getBitrate(); }
    // Encodes exactly 640 samples into getBytesPerFrame() bytes at out (room
    // for 120): the byte count, or -1 for an unsupported bit rate.
    int encode(const int16_t* pcm, uint8_t* out);

    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getAnnexes() override { return kAnnexC; }
    int getSupportedAnnexes() override { return kAnnexC; }

private:
    int16_t history_[kFrameSamples] = {};
    int16_t work_[kFrameSamples] = {};
};

class DecoderG7221C : public G7221DecoderOf<CodecG7221C> {
public:
    DecoderG7221C(Reader* source, int bitrate, bool swapped, MillisecondClock* clock = nullptr);
    ~DecoderG7221C() override;

    // One frame into 640 samples: 1280. A damaged frame not marked lost gives
    // 640 zero samples and ERROR_BAD_FRAME, and leaves the overlap memory as
    // it was; a lost one is concealed. A null frame decodes all 1 bits.
    int decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) override;
    // Annex C has no use for the decoder's extra capability either.
    bool canDecodeRedundancy() override { return false; }
    int getAnnexes() override { return kAnnexC; }
    int getSupportedAnnexes() override { return kAnnexC; }

protected:
    const char* switchWarning() override {
        return "Heuristics detected incorrect G.722.1C byte-order. Switching dec+enc to: %s.";
    }

private:
    int16_t magShift_ = 0;
    int16_t oldMagShift_ = 0;
    int16_t coefs_[kFrameSamples] = {};
    int16_t oldCoefs_[kFrameSamples] = {};
    int16_t oldSamples_[kFrameSamples / 2] = {};
    int16_t* seeds_;  // four noise-fill seeds, each 1 at the start
};
