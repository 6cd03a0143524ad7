/*
 * Connects the H.261 encoder to the base class's packet sending through a one-packet buffer. run
 * drives the encoder's sequence, and each packet given to sendRtpPacket pushes out the one before
 * it, once that one's last byte has been completed. held_ and heldLength_ carry no lock, so
 * stopThread flushes only after the base's stopThread has returned.
 */
#include "video/h261/VideoEncoderH261.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "video/h261/EncoderH261QB.h"

namespace {
constexpr int kH261FeEbitMask = 0x1C;  // EBIT in the first byte of the RFC 4587 header
constexpr int kH261FeHeaderByte = 12;
constexpr int kH261FeFirstPayloadByte = 16;
}  // namespace

VideoEncoderH261::VideoEncoderH261(VideoEncoderOwner* owner, FrameProducer* source, int bitRate,
                                   int width, int height, double frameRate, Capability* capability)
    : VideoEncoder(owner, source, bitRate, width, height, frameRate, capability,
                   "VideoEncoderH261"),
      held_(kHeldCapacity) {
    h261_ = new EncoderH261QB(this, nullptr, this);
    // The base takes over the reference, so h261_ is a plain pointer that must not be deleted
    // here.
    setEncoder(UniRef<EncoderVideo>::adopt(h261_));
    setBitrate(bitRate);
    setFrameRate(frameRate);
    h261_->setMotionSearchRange(7);
    h261_->setPictureFormat(width == 352 ? H261_FORMAT_CIF : H261_FORMAT_QCIF);
    // A call's source hands a skipped frame over at once, so a count of
    // frames would run ahead of real time: the pictures carry the time they
    // were taken, as the other codecs' front-ends stamp theirs.
    h261_->setTimestampClock(MillisecondClock::monotonic());
}

VideoEncoderH261::~VideoEncoderH261() {
    logger_->debug("VideoEncoderH261 DESTR");
}

double VideoEncoderH261::applyFrameRate(double fps) {
    if (h261_ != nullptr) h261_->setFrameRate(fps);
    return 30.0;
}

void VideoEncoderH261::run() {
    logger_->info("Thread started.");
    if (h261_ != nullptr) h261_->runSequence();
    sendHeldPacket();
    logger_->info("Thread stopped.");
}

bool VideoEncoderH261::stopThread() {
    bool r = VideoEncoder::stopThread();
    sendHeldPacket();
    return r;
}

void VideoEncoderH261::sendHeldPacket() {
    if (heldLength_ == 0) return;
    int length = heldLength_;
    heldLength_ = 0;
    // The qualified call goes past this class's override, which would hold the packet again.
    VideoEncoder::sendRtpPacket(held_.data(), length);
}

int VideoEncoderH261::sendRtpPacket(uint8_t* packet, int length) {
    if (packet == nullptr || length < 0) return 0;
    if (length > kHeldCapacity) return -1;
    int answer = 0;
    if (heldLength_ > 0) {
        if (heldLength_ > kH261FeHeaderByte && (held_[kH261FeHeaderByte] & kH261FeEbitMask) != 0 &&
            length > kH261FeFirstPayloadByte) {
            // Index 16 is the first byte after 12 bytes of RTP header and 4 of H.261 header.
            held_[static_cast<size_t>(heldLength_ - 1)] = packet[kH261FeFirstPayloadByte];
        }
        int held = heldLength_;
        heldLength_ = 0;
        answer = VideoEncoder::sendRtpPacket(held_.data(), held);
    }
    // The old packet must be sent before this copy, as both use held_. The answer returned is that
    // of the old packet, or 0 when none was held.
    std::memcpy(held_.data(), packet, static_cast<size_t>(length));
    heldLength_ = length;
    return answer;
}
