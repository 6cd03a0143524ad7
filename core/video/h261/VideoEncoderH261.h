#pragma once

#include <cstdint>
#include <vector>

#include "video/encoder/VideoEncoder.h"

class EncoderH261QB;

// The H.261 front-end: runs the H.261 encoder's sequence on the encoding
// thread and sends its RTP packets, always holding one back: the last byte of
// a packet that ends on a partial byte is only final once the next packet (whose
// first byte repeats it complete) has come, so the held packet takes that byte
// from the next one before it goes out. The held packet is also sent when the
// sequence ends or the thread is stopped, so the stream's last packet is not lost.
class VideoEncoderH261 : public VideoEncoder {
public:
    static constexpr int kHeldCapacity = 8192;

    VideoEncoderH261(VideoEncoderOwner* owner, FrameProducer* source, int bitRate, int width,
                     int height, double frameRate, Capability* capability);
    ~VideoEncoderH261() override;

    int getMaxMvSearchRange() override { return 31; }
    bool stopThread() override;
    void run() override;
    int sendRtpPacket(uint8_t* packet, int length) override;
    double applyFrameRate(double fps) override;
    // The encoder stops on a non-zero answer (a packet too large to hold).
    int onEncodedPacket(uint8_t* packet, int length) override {
        return sendRtpPacket(packet, length);
    }

    // Sends the held packet, if any (encoding thread, or after it has stopped).
    void sendHeldPacket();
    int heldLength() const { return heldLength_; }
    EncoderH261QB* h261() { return h261_; }

private:
    EncoderH261QB* h261_ = nullptr;  // the encoder_ of the base
    std::vector<uint8_t> held_;
    int heldLength_ = 0;
};
