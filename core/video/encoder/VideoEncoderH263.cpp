/*
 * Builds the H.263 settings record from the bit rate, picture size and capability, creates the
 * codec from it, and later forwards rate changes to that codec. The codec is given this object as
 * a constructor argument, and its packets come back through sendRtpPacket, which rebases their
 * time stamps before the base class sends them. The base holds the codec's reference while h263_
 * is a plain pointer beside it, so methods reach the codec through h263() and cope with null.
 */
#include "video/encoder/VideoEncoderH263.h"

#include <algorithm>

#include "base/logging/UniLogger.h"
#include "capability/CapabilityVideoH263.h"
#include "video/encoder/EncoderH263DR.h"

namespace {

constexpr int kH263FeIntraUpdateLimit = 132;

// Reads the big-endian time stamp in bytes 4 to 7 of the RTP header. The casts come before the
// shifts because a byte promoted to int could overflow into the sign bit when shifted by 24.
uint32_t h263FeTimestamp(const uint8_t* p) {
    return (static_cast<uint32_t>(p[4]) << 24) | (static_cast<uint32_t>(p[5]) << 16) |
           (static_cast<uint32_t>(p[6]) << 8) | p[7];
}

}  // namespace

// Limits are inclusive and the first match wins: 64000 gives 30, 128000 gives 10, 384000 gives 12
// and 1000000 gives 20. Zero and negative rates also give 30.
int VideoEncoderH263::maxQuantizerFor(int bps) {
    // Not monotonic in the rate: kept as the product has always used it.
    if (bps <= 70000) return 30;
    if (bps <= 80000) return 28;
    if (bps <= 100000) return 20;
    if (bps <= 200000) return 10;
    if (bps <= 300000) return 11;
    if (bps <= 600000) return 12;
    return 20;
}

VideoEncoderH263::VideoEncoderH263(VideoEncoderOwner* owner, FrameProducer* source, int bitRate,
                                   int width, int height, double frameRate, Capability* capability)
    : VideoEncoder(owner, source, bitRate, width, height, frameRate, capability,
                   "VideoEncoderH263") {
    EncoderVideoParamsH263& p = params_;
    p.flag0 = true;     // wall-clock time stamps
    p.flag1[0] = true;  // rate control
    p.bitrate = std::max(bitRate, 0);
    p.width = width;
    p.height = height;
    p.frameRate = frameRate;
    p.maxPacketSize = 1250;
    const int maxQ = maxQuantizerFor(p.bitrate);
    // Three minimum and maximum pairs, stored alternately: at 128000 bit/s the record reads 1, 10,
    // 1, 10, 1, 10.
    for (int i = 0; i < 3; ++i) {
        p.value5[2 * i] = 1;
        p.value5[2 * i + 1] = maxQ;
    }
    p.value1[0] = kH263FeIntraUpdateLimit;
    p.value1[1] = 1;
    p.lowBitrate = p.bitrate < 64001 ? 1 : 0;
    p.payloadFormat = EncoderVideoParamsH263::kPayloadRfc2190;
    p.motionSearchRange = 16;
    // A null capability, or one of another type, fails the cast and leaves RFC 2190 packets, no
    // annexes and a search range of 16.
    auto* h263 = dynamic_cast<CapabilityVideoH263*>(capability);
    if (h263 != nullptr) {
        p.motionSearchRange = 16;
        const bool plus = h263->getH263Level() >= CapabilityVideoH263::LEVEL_H263_1998;
        if (h263->getOption(CapabilityVideoH263::OPT_UNRESTRICTED_VECTOR)) {
            logger_->debug("Enabling Annex-D (\"unrestrictedVector\")");
            p.setAnnex('D', true);
            p.motionSearchRange = 30;
        }
        if (h263->getOption(CapabilityVideoH263::OPT_ARITHMETIC_CODING)) {
            if (!plus) {
                logger_->debug("Enabling Annex-E (\"arithmeticCoding\")");
                p.setAnnex('E', true);
            } else {
                logger_->debug("DISABLING Annex-E (\"arithmeticCoding\") cause: H.263+ mode");
                p.setAnnex('E', false);
            }
        }
        // The level alone switches the payload format, even when none of the options below is set.
        // Annexes J, S and T are considered only in this mode, whereas Annex E is allowed only
        // outside it.
        if (plus) {
            p.payloadFormat = EncoderVideoParamsH263::kPayloadRfc2429;
            if (h263->getOption(CapabilityVideoH263::OPT_DEBLOCKING_FILTER)) {
                logger_->debug("Enabling Annex-J (\"deblockingFilterMode\")\n");
                p.setAnnex('J', true);
            }
            if (h263->getOption(CapabilityVideoH263::OPT_ALTERNATE_INTER_VLC)) {
                logger_->debug("Enabling Annex-S (\"alternateInterVLCMode\")");
                p.setAnnex('S', true);
            }
            if (h263->getOption(CapabilityVideoH263::OPT_MODIFIED_QUANTIZATION)) {
                logger_->debug("Enabling Annex-T (\"modifiedQuantizationMode\")");
                p.setAnnex('T', true);
            }
        }
    }
    // The record must be complete by now, since the codec is constructed from it.
    h263_ = new EncoderH263DR(this, nullptr, this, p);
    setEncoder(UniRef<EncoderVideo>::adopt(h263_));
    p.frameRate = frameRate;
    setFrameRate(frameRate);
}

VideoEncoderH263::~VideoEncoderH263() = default;

// Keeps the requested rate even when the codec is gone, and then returns 0. Otherwise the
// quantiser range moves with the rate: 40000 gives 10 to 30, 128000 gives 1 to 10.
int VideoEncoderH263::setBitrate(int bps) {
    params_.bitrate = bps;
    EncoderH263DR* codec = h263();
    if (codec == nullptr) return 0;
    codec->setQuantizer(0, minQuantizerFor(bps), maxQuantizerFor(bps));
    // Clamped before the cast, as a negative rate would otherwise turn into a huge unsigned one.
    return static_cast<int>(codec->setBitrate(static_cast<unsigned>(std::max(bps, 0))));
}

double VideoEncoderH263::applyFrameRate(double fps) {
    params_.frameRate = fps;
    if (EncoderH263DR* codec = h263()) codec->setFrameRate(fps);
    return fps;
}

// Rewrites the time stamp in the caller's buffer. Anything shorter than the 12-byte fixed RTP
// header is dropped with 0 and does not count as the first packet.
int VideoEncoderH263::sendRtpPacket(uint8_t* packet, int length) {
    if (packet == nullptr || length < 12) return 0;
    uint32_t ts = h263FeTimestamp(packet);
    if (firstPacket_) {
        tsBase_ = ts;
        firstPacket_ = false;
        ts = 0;
    } else {
        // Unsigned subtraction stays right when the clock wraps: with a base of 0xFFFFFF00, a
        // stamp of 0x00000100 becomes 0x200.
        ts -= tsBase_;
    }
    packet[4] = static_cast<uint8_t>(ts >> 24);
    packet[5] = static_cast<uint8_t>(ts >> 16);
    packet[6] = static_cast<uint8_t>(ts >> 8);
    packet[7] = static_cast<uint8_t>(ts);
    return VideoEncoder::sendRtpPacket(packet, length);
}
