#pragma once

#include <cstdint>

#include "codec/DecoderAudio.h"
#include "codec/EncoderAudio.h"
#include "codec/audio/G711Tables.h"

// ITU-T G.711 companding at 8000 samples per second, one byte per sample,
// A-law (class G711A) and mu-law (class G711U).
//
// The conversions are table-driven and stateless; the media path calls them
// directly (8 samples per call when sending, a whole payload when receiving).
// The encoders clip every sample first; a mu-law code 0x00 is never sent (it
// becomes 0x02), and a negative sample's magnitude is its absolute value.
class CodecG711 {
public:
    // What the media path passes.
    static constexpr int kClip = g711::kClip;
    static constexpr int kULawBias = g711::kULawBias;
    static constexpr int kSampleRate = 8000;

    // Encodes n samples; returns n. Whole groups of 8 samples go through
    // g711::encodeULaw8 / encodeALaw8 when the clip and bias allow it (they do
    // for the media path's values); the codes are the same either way.
    static int linearToULaw(const int16_t* in, uint8_t* out, int n, int clip, int bias) {
        int i = 0;
        if (g711::blocksFitULaw(clip, bias)) {
            for (; i + 8 <= n; i += 8) g711::encodeULaw8(in + i, out + i, clip, bias);
        }
        for (; i < n; ++i) out[i] = g711::encodeULaw(in[i], clip, bias);
        return n;
    }
    static int linearToALaw(const int16_t* in, uint8_t* out, int n, int clip) {
        int i = 0;
        if (g711::blocksFitALaw(clip)) {
            for (; i + 8 <= n; i += 8) g711::encodeALaw8(in + i, out + i, clip);
        }
        for (; i < n; ++i) out[i] = g711::encodeALaw(in[i], clip);
        return n;
    }
    // Expands n codes; returns 2 x n (PCM bytes), 0 and nothing written for a
    // null input, nothing written for n <= 0.
    static int uLawToLinear(const uint8_t* in, int16_t* out, int n) {
        if (in == nullptr) return 0;
        for (int i = 0; i < n; ++i) out[i] = g711::kULawDecode[in[i]];
        return 2 * n;
    }
    static int aLawToLinear(const uint8_t* in, int16_t* out, int n) {
        if (in == nullptr) return 0;
        for (int i = 0; i < n; ++i) out[i] = g711::kALawDecode[in[i]];
        return 2 * n;
    }
    // Transcode n codes from one law to the other.
    static void aLawToULaw(const uint8_t* in, uint8_t* out, int n) {
        for (int i = 0; i < n; ++i) out[i] = g711::kALawToULaw[in[i]];
    }
    static void uLawToALaw(const uint8_t* in, uint8_t* out, int n) {
        for (int i = 0; i < n; ++i) out[i] = g711::kULawToALaw[in[i]];
    }

    static int annexes() { return 0; }
};

// The whole payload is one frame: decode() remembers its length and
// decodeFrame() expands that many codes. G.711 keeps no memory between
// packets, and this decoder does not conceal a lost packet.
class DecoderG711 : public DecoderAudio, public CodecG711 {
public:
    explicit DecoderG711(int codecClass) : DecoderAudio(codecClass) {}

    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getAnnexes() override { return annexes(); }
    int getSupportedAnnexes() override { return annexes(); }
    int getSampleRate() override { return kSampleRate; }
    int getFrameSize(const uint8_t* frame) override;
    int getDecodedFrameSize() override;
    // Decodes at most as many codes as the output holds (capacity / 2).
    int decode(const uint8_t* payload, int payloadBytes, int16_t* pcm, int pcmCapacityBytes,
               bool lost) override;

protected:
    int payloadLength_ = 0;
};

class DecoderG711A : public DecoderG711 {
public:
    DecoderG711A() : DecoderG711(CLASS_G711A) {}
    // INVALID_PARAMS while no payload of at least one byte is stored.
    int decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) override;
};

class DecoderG711U : public DecoderG711 {
public:
    DecoderG711U() : DecoderG711(CLASS_G711U) {}
    int decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) override;
};

// The encoders give G.711 its identity in the framework; encoding is done
// with linearToALaw() / linearToULaw().
class EncoderG711A : public EncoderAudio, public CodecG711 {
public:
    EncoderG711A() : EncoderAudio(CLASS_G711A) {}
    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getAnnexes() override { return annexes(); }
    int getSupportedAnnexes() override { return annexes(); }
};

class EncoderG711U : public EncoderAudio, public CodecG711 {
public:
    EncoderG711U() : EncoderAudio(CLASS_G711U) {}
    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getAnnexes() override { return annexes(); }
    int getSupportedAnnexes() override { return annexes(); }
};
