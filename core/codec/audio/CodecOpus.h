#pragma once

#include <cstdint>

#include "codec/DecoderAudio.h"
#include "codec/EncoderAudio.h"

struct OpusDecoder;
struct OpusEncoder;
class Reader;

// Opus (RFC 6716) voice through libopus: 48000 samples per second, mono,
// 20 ms frames. The part shared by the encoder and the decoder.
class CodecOpus {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kDefaultOption = 31;

    explicit CodecOpus(int mode) : mode_(mode) {}
    virtual ~CodecOpus() = default;
    CodecOpus(const CodecOpus&) = delete;
    CodecOpus& operator=(const CodecOpus&) = delete;

    // Kept for the owner; nothing here acts on it.
    virtual void setOption(int option) { option_ = option; }
    virtual int getOption() { return option_; }
    // Only what the decoder reports as its channel count: libopus runs mono.
    virtual void setStereo(bool stereo) { stereo_ = stereo; }
    virtual bool isStereo() { return stereo_; }
    virtual int getMode() { return mode_; }
    // Back to the initial libopus state without recreating it.
    virtual bool reset() = 0;

protected:
    int option_ = kDefaultOption;
    int mode_;
    bool stereo_ = false;
};

// One Opus packet per payload. The output capacity of decode() is in BYTES,
// like every decoder's: the number of samples libopus may write is derived
// from it, so neither a long packet nor a forward-error-correction decode
// after a loss gap can run past the caller's buffer.
class DecoderOpus : public CodecOpus, public DecoderAudio {
public:
    static constexpr int kFrameBytes = 1920;  // 20 ms of mono 16-bit PCM

    // source: optional, held with a reference (the decoder has no pull mode).
    explicit DecoderOpus(Reader* source = nullptr);
    ~DecoderOpus() override;

    bool reset() override;

    int getSampleRate() override { return kSampleRate; }
    int getChannels() override { return stereo_ ? 2 : 1; }
    bool hasDuration() override { return true; }
    int getDurationMs() override;
    int getFrameSize(const uint8_t* frame) override {
        (void)frame;
        return payloadLength_;
    }
    int getDecodedFrameSize() override { return kFrameBytes; }
    // Remembers the packet's length and the output capacity (bytes), then
    // decodeFrame(payload, pcm, fec). With fec the packet's redundant data
    // rebuilds the audio before it: as many samples as the capacity holds,
    // which the caller sizes to the lost duration (a multiple of 2.5 ms).
    int decode(const uint8_t* payload, int payloadBytes, int16_t* pcm, int pcmCapacityBytes,
               bool fec) override;
    bool canConceal() override { return true; }
    bool canDecodeRedundancy() override { return true; }
    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getAnnexes() override { return 2; }
    int getSupportedAnnexes() override { return 2; }
    // PCM bytes written or CODEC_ERROR (EXTERNAL_LIB without a libopus state).
    // A null packet conceals the capacity's worth of samples.
    int decodeFrame(const uint8_t* packet, int16_t* pcm, bool fec) override;

    // Samples per channel of the last decoded packet, -1 when unknown.
    int getLastPacketDuration();
    int getStatus() const { return status_; }

private:
    Reader* source_;
    OpusDecoder* state_ = nullptr;
    int payloadLength_ = 0;
    int maxSamples_ = 0;
    int64_t position_ = 0;
    int status_ = NO_ERROR;
};

class EncoderOpus : public CodecOpus, public EncoderAudio {
public:
    // What opus_encode may write per call; the output of encode() must hold it.
    static constexpr int kMaxPacketBytes = 23040;
    static constexpr int kApplicationVoip = 2048;
    static constexpr int kAuto = -1000;

    EncoderOpus(int mode, int bitrate, int sampleRate);
    ~EncoderOpus() override;

    bool reset() override;

    // Encodes ms milliseconds of mono PCM: bytes written or a negative libopus
    // error (EXTERNAL_LIB without a libopus state).
    int encode(const int16_t* pcm, uint8_t* out, int ms);

    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getSupportedAnnexes() override { return 2; }
    int getAnnexes() override { return mode_ == 1 ? 2 : 0; }

    // Each a single libopus request; false (logged) when libopus refuses.
    bool setMaxBitrate(int bps);
    bool setVBR(bool enable);
    bool setDTX(bool enable);
    bool setBandwidth(int bandwidth);
    bool setMaxBandwidth(int bandwidth);
    bool setSignal(int signal);
    bool setApplication(int application);
    bool setInbandFEC(bool enable);
    bool setPacketLossPerc(int percent);
    bool setComplexity(int complexity);

    // The libopus values; 0 (false) when the query fails.
    int getSampleRate();
    int getBitrate();
    int getPacketLossPerc();
    int getComplexity();
    bool isInbandFEC();
    bool isVBR();
    bool isDTX();

private:
    int getValue(int request);

    OpusEncoder* state_ = nullptr;
};
