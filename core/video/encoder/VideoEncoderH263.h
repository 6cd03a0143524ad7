#pragma once

#include <cstdint>

#include "codec/video/EncoderVideoParams.h"
#include "video/encoder/VideoEncoder.h"

class EncoderH263DR;

// The H.263 front-end: fills the H.263 settings record from the bit rate and
// the capability's annexes, creates the H.263 encoder, keeps the quantiser
// range in step with the bit rate and starts the stream's time stamps at 0.
class VideoEncoderH263 : public VideoEncoder {
public:
    VideoEncoderH263(VideoEncoderOwner* owner, FrameProducer* source, int bitRate, int width,
                     int height, double frameRate, Capability* capability);
    ~VideoEncoderH263() override;

    int setBitrate(int bps) override;
    int sendRtpPacket(uint8_t* packet, int length) override;
    double applyFrameRate(double fps) override;
    int onEncodedPacket(uint8_t* packet, int length) override {
        return sendRtpPacket(packet, length);
    }

    // 2190 (RFC 2190) or 2429 (RFC 2429/4629).
    int getPayloadFormat() const { return params_.payloadFormat; }
    const EncoderVideoParamsH263& getParams() const { return params_; }
    // Null once the front-end has stopped (the base released the encoder).
    EncoderH263DR* h263() { return encoder_ != nullptr ? h263_ : nullptr; }

    // The largest quantiser by bit rate (bit/s).
    static int maxQuantizerFor(int bps);
    // The smallest quantiser setBitrate asks for.
    static int minQuantizerFor(int bps) { return bps < 48001 ? 10 : 1; }

private:
    EncoderVideoParamsH263 params_;
    EncoderH263DR* h263_ = nullptr;  // the encoder_ of the base
    uint32_t tsBase_ = 0;
    bool firstPacket_ = true;
};
