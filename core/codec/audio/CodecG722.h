#pragma once

#include <cstdint>

#include "codec/DecoderAudio.h"
#include "codec/EncoderAudio.h"

// ITU-T G.722 sub-band ADPCM at 16000 samples per second: a 24-tap QMF splits
// the signal into a low and a high band at 8000 samples per second, coded
// with 6 and 2 bits, so one octet (IL in bits 0-5, IH in bits 6-7) carries two
// PCM samples. Modes: 1 = 64 kbit/s, 2 = 56 kbit/s (bit 0 dropped), any other
// = 48 kbit/s (bits 0 and 1 dropped). The ADPCM blocks follow the
// Recommendation's fixed-point arithmetic exactly; the QMF input is halved
// and its output doubled, so decoded samples are always even.
//
// Each encoder and decoder owns its own state; nothing is reset after
// construction (a new stream gets a new object).
class CodecG722 {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kSamplesPerBlock = 16;  // 1 ms
    static constexpr int kOctetsPerBlock = 8;

    // The adaptive state of one band (blocks 3 and 4 of the Recommendation):
    // the values of the past are kept newest first.
    struct Band {
        int32_t nb = 0;  // scale-factor logarithm NBL / NBH
        int32_t det = 0;
        int32_t s = 0;   // predicted signal sL / sH
        int32_t sz = 0;  // zero predictor output
        int32_t a1 = 0;  // pole coefficients
        int32_t a2 = 0;
        // Zero coefficients b1..b6 and quantised differences d(k-1)..d(k-6),
        // all within 16 bits; lanes 6 and 7 stay zero (one vector each).
        alignas(16) int16_t b[8] = {};
        alignas(16) int16_t d[8] = {};
        int32_t p1 = 0;  // partially reconstructed signals p(k-1), p(k-2)
        int32_t p2 = 0;
        int32_t r1 = 0;  // reconstructed signal r(k-1)
    };

    explicit CodecG722(int mode);
    virtual ~CodecG722();
    CodecG722(const CodecG722&) = delete;
    CodecG722& operator=(const CodecG722&) = delete;

    int getMode() const { return mode_; }

protected:
    // Grows both work arrays to bytes (contents not kept); false when memory
    // cannot be had, leaving the old arrays in place.
    bool growWork(int bytes);
    const int mode_;
    int16_t* lowWork_ = nullptr;
    int16_t* highWork_ = nullptr;
    int workBytes_ = 0;
    Band low_;
    Band high_;
};

class EncoderG722 : public CodecG722, public EncoderAudio {
public:
    explicit EncoderG722(int mode);

    // Encodes exactly 16 samples (1 ms) into exactly 8 octets: 8, or -1 when
    // the work arrays cannot be grown (nothing written, state unchanged).
    int encode(const int16_t* pcm, uint8_t* out);

    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getAnnexes() override { return 0; }
    int getSupportedAnnexes() override { return 0; }

    // Transmit QMF history: the last 23 halved inputs, oldest first.
    static constexpr int kTxHistory = 23;

private:
    int16_t history_[kTxHistory] = {};
};

class Reader;

class DecoderG722 : public CodecG722, public DecoderAudio {
public:
    static constexpr int kInputBufferBytes = 480;

    // source: null when the caller feeds payloads; otherwise coded octets to
    // play in pull mode (held with a reference).
    DecoderG722(Reader* source, int mode);
    ~DecoderG722() override;

    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getAnnexes() override { return 0; }
    int getSupportedAnnexes() override { return 0; }
    int getSampleRate() override { return kSampleRate; }
    int getFrameSize(const uint8_t* frame) override {
        (void)frame;
        return kOctetsPerBlock;
    }
    int getDecodedFrameSize() override { return 2 * kSamplesPerBlock; }
    // 8 octets into 16 samples: 32; ERROR_NULL_POINTER for a null frame or
    // output, INVALID_PARAMS when the work arrays cannot be grown. No
    // concealment: lost is not used.
    int decodeFrame(const uint8_t* frame, int16_t* pcm, bool lost) override;

    // Pull mode: PCM decoded from the source's octets; the source's error
    // when it yields nothing.
    int readBytes(void* dst, int len) override;
    bool hasDuration() override { return true; }
    // The source's position when it knows one, else milliseconds decoded.
    int getDurationMs() override;

private:
    // Decodes n octets into 2 n samples; false when the work arrays cannot grow.
    bool decodeOctets(const uint8_t* octets, int n, int16_t* pcm);

    Reader* source_;
    int pendingBytes_ = 0;  // PCM bytes of a split sample pair kept for the next read
    uint8_t pending_[4] = {};
    int pendingStart_ = 0;
    int position_ = 0;
    int octetsConsumed_ = 0;
    int storedError_ = 0;
    uint8_t* input_ = nullptr;
    int16_t* pullPcm_ = nullptr;
    // Receive QMF history: the last 15 difference and sum signals, oldest
    // first (the filter has 12 taps; the 3 oldest are multiplied by zero so
    // that a window is 16 values).
    static constexpr int kRxHistory = 15;
    int16_t xd_[kRxHistory] = {};
    int16_t xs_[kRxHistory] = {};
};
