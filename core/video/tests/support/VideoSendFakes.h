#pragma once

// Fakes of the sending-video tests: a moving test-pattern source and a
// medium handler that keeps every packet and per-frame report.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "codec/video/FrameProducer.h"
#include "rtp/packet/PacketRtp.h"
#include "testsupport/VideoTestPattern.h"
#include "video/encoder/VideoEncoder.h"

namespace video_send_test {

// A moving I420 pattern (a diagonal gradient scrolling right, a box moving
// down); frame n is reproducible with pattern(). Answers -1 after `frames`
// frames (0: never ends). SEI messages queued with queueSei() are delivered
// (answer 2) before the next picture.
class PatternSource : public FrameProducer {
public:
    PatternSource(int width, int height, int frames)
        : width_(width), height_(height), frames_(frames) {}

    static void pattern(int n, int w, int h, uint8_t* out) {
        video_test_pattern::draw(n, w, h, out);
    }

    int getSupportedPixelFormats() override { return 16; }
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        (void)pixelFormat;
        std::lock_guard<std::mutex> lock(mutex_);
        if (frames_ > 0 && delivered_ >= frames_) return -1;
        if (!sei_.empty() && buffer != nullptr) {
            std::memcpy(buffer, sei_.data(), sei_.size());
            sei_.clear();
            return 2;
        }
        if (buffer != nullptr && !noCopy_) pattern(delivered_, width_, height_, buffer);
        if (buffer == nullptr) ++dropped_;
        ++delivered_;
        return 1;
    }
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }

    void queueSei(const std::vector<uint8_t>& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        sei_ = message;
    }
    int delivered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_;
    }
    int dropped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }
    // Frames too large to copy: the test only counts them.
    void setNoCopy(bool on) { noCopy_ = on; }

private:
    std::mutex mutex_;
    int width_;
    int height_;
    int frames_;
    int delivered_ = 0;
    int dropped_ = 0;
    bool noCopy_ = false;
    std::vector<uint8_t> sei_;
};

struct SentPacket {
    std::vector<uint8_t> bytes;
    bool marker;
    uint32_t timestamp;
    int payloadType;
};

// The medium handler as the front-end sees it.
class FakeOwner : public VideoEncoderOwner {
public:
    void onEncoderFrame(int annexes, bool dropped, int width, int height, int frameType) override {
        (void)annexes;
        (void)dropped;
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        lastWidth = width;
        lastHeight = height;
        if (frameType & 7) ++intraFrames;
    }
    int sendRtpPacket(PacketRtp& packet) override {
        std::lock_guard<std::mutex> lock(mutex);
        SentPacket p;
        p.bytes.assign(packet.getData(), packet.getData() + packet.getLength());
        p.marker = packet.getMarker();
        p.timestamp = packet.getTimestamp();
        p.payloadType = packet.getPayloadType();
        packets.push_back(std::move(p));
        if (forward) forward(packets.back());
        return failSends ? -7 : 0;
    }
    uint32_t getRtpTimestampOffset() override { return offset; }
    int getNextRtpSequence() override { return nextSequence; }
    bool isPresentation() override { return presentation; }
    bool remoteHasExtendedCap(double code) override { return code == extendedCap; }

    std::vector<SentPacket> takePackets() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<SentPacket> out;
        out.swap(packets);
        return out;
    }
    size_t packetCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }

    std::mutex mutex;
    std::vector<SentPacket> packets;
    int nextSequence = -1;  // -1: the encoder's own numbers stay
    std::function<void(const SentPacket&)> forward;
    int frames = 0;
    int intraFrames = 0;
    int lastWidth = 0;
    int lastHeight = 0;
    uint32_t offset = 0;
    bool presentation = false;
    bool failSends = false;
    double extendedCap = 0.0;
};

// Annex B access units rebuilt from RTP packets (single NAL units and FU-A).
inline std::string depacketize(const std::vector<SentPacket>& packets) {
    std::string out;
    for (const SentPacket& p : packets) {
        if (p.bytes.size() < 13) continue;
        const uint8_t* payload = p.bytes.data() + 12;
        const size_t n = p.bytes.size() - 12;
        const int type = payload[0] & 0x1F;
        if (type == 28) {
            if (n < 2) continue;
            if (payload[1] & 0x80) {
                out.append("\0\0\0\1", 4);
                out.push_back(static_cast<char>((payload[0] & 0xE0) | (payload[1] & 0x1F)));
            }
            out.append(reinterpret_cast<const char*>(payload + 2), n - 2);
        } else {
            out.append("\0\0\0\1", 4);
            out.append(reinterpret_cast<const char*>(payload), n);
        }
    }
    return out;
}

inline double psnrY(const uint8_t* a, const uint8_t* b, size_t n) {
    return video_test_pattern::psnr(a, b, n);
}

}  // namespace video_send_test
