#include "media/video/VideoDecoderReader.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideoH263.h"
#include "media/video/VideoDecoderReaderListener.h"
#include "rtp/h264/H264RtpDepacketizer.h"
#include "rtp/packet/PacketRtp.h"

namespace {

constexpr int kRtpHeader = RtpHeader::FIXED_SIZE;
// The RTP header's second byte carries the marker bit, set on a frame's last packet.
constexpr int kRtpMarkerByte = 1;
constexpr uint8_t kRtpMarkerBit = 0x80;
constexpr int kStaticTypeH261 = 31;
constexpr int kStaticTypeH263 = 34;

// H.261 payload header (RFC 4587 4.1): SBIT(3) EBIT(3) I V, then GOBN,
// MBAP, QUANT and the motion vectors in three more bytes.
constexpr int kH261HeaderSize = 4;
constexpr int kH261StartShift = 5;
constexpr int kH261EndShift = 2;
constexpr int kBitCountMask = 7;

// H.263 payload header (RFC 2190 5): F P SBIT(3) EBIT(3); mode A is 4
// bytes, F marks mode B (8) and F with P mode C (12).
constexpr uint8_t kH263ModeFBit = 0x80;
constexpr uint8_t kH263ModePBit = 0x40;
constexpr int kH263ModeASize = 4;
constexpr int kH263ModeBSize = 8;
constexpr int kH263ModeCSize = 12;
constexpr int kH263StartShift = 3;
// A mode-A first byte below this starts aligned without F or P: a run of
// them with aligned packets after mid-byte ends is an RFC 2429 stream.
constexpr uint8_t kH263PlainModeALimit = 8;
constexpr int kModeARunFor2429 = 9;
constexpr int kAlignedRunFor2429 = 8;

// H.263 payload header (RFC 2429 4.1): RR(5) P V PLEN(6) PEBIT(3).
constexpr uint8_t kRfc2429PBit = 0x04;
constexpr uint8_t kRfc2429VBit = 0x02;
constexpr int kRfc2429HeaderSize = 2;
constexpr int kRfc2429PlenHighShift = 5;
constexpr int kRfc2429PlenLowShift = 3;
// The packet must hold more than header, VRC byte and picture header plus
// this many bytes for the payload header to be cut off.
constexpr int kRfc2429MinimumSpare = 14;
constexpr int kRfc2429ZeroBytes = 2;

// H.264: NAL unit type in the low five bits of the first payload byte.
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr int kH264StartCodeBytes = 4;

// VP8 payload descriptor (RFC 7741 4.2): X R N S R PID(3), then with X:
// I L T K RSV(4), then with I a picture id (M set: 15 bits), with L
// TL0PICIDX, with T or K one byte of TID Y KEYIDX.
constexpr uint8_t kVp8XBit = 0x80;
constexpr uint8_t kVp8IBit = 0x80;
constexpr uint8_t kVp8LBit = 0x40;
constexpr uint8_t kVp8TKBits = 0x30;
constexpr uint8_t kVp8PictureIdLong = 0x80;
constexpr uint8_t kVp8StartAndPartition = 0x17;
constexpr uint8_t kVp8FrameStart = 0x10;
// The frame head that a VP8 frame's first packet brings: the marker, 255,
// 127, and ten zeros, counted down from here.
constexpr int kVp8FrameHeadCountdown = 12;
constexpr int kVp8FrameHeadFirst = 0xFF;
constexpr int kVp8FrameHeadSecond = 0x7F;

// Packet faults are logged the first time and every 100th.
bool isReaderFaultLogged(int previous) {
    return previous % 100 == 0;
}

}  // namespace

VideoDecoderReader::VideoDecoderReader(PacketsQRTP* queue, RxCapability rxCapability)
    : rxCapability_(std::move(rxCapability)),
      queue_(queue),
      h264Depacketizer_(new H264RtpDepacketizer()),
      logger_(UniLogger::getLogger("VideoDecoder")),
      packet_(new uint8_t[kPacketBufferSize]) {}

VideoDecoderReader::~VideoDecoderReader() = default;

void VideoDecoderReader::resetH264() {
    h264Depacketizer_->resetFrame();
}

void VideoDecoderReader::clearQueue() {
    if (queue_) queue_->clear();
}

int VideoDecoderReader::readByte() {
    return nextByte(Wait::BLOCK);
}

int VideoDecoderReader::readBytes(void* buffer, int size) {
    if (pending_ != 0) {
        const int code = pending_;
        pending_ = 0;
        return code;
    }
    if (buffer == nullptr || size <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int count = 0;
    while (count < size) {
        // The payload of the packet at hand goes in one piece.
        if (pos_ < length_ && zeroBytes_ == 0 && startCodeBytes_ == 0 && vp8HeaderCountdown_ < 0 &&
            !stop_.load() && !switched_.load()) {
            const int run = length_ - pos_ < size - count ? length_ - pos_ : size - count;
            std::memcpy(out + count, packet_.get() + pos_, static_cast<size_t>(run));
            pos_ += run;
            count += run;
            continue;
        }
        const int next = nextByte(count == 0 ? Wait::BLOCK : Wait::NO_WAIT);
        if (next == kNotReady) break;
        if (next < 0) {
            if (count == 0) return next;
            pending_ = next;
            break;
        }
        out[count++] = static_cast<uint8_t>(next);
    }
    return count;
}

int VideoDecoderReader::nextByte(Wait wait) {
    if (stop_.load()) return CODE_STOPPED;
    if (pending_ != 0) {
        const int code = pending_;
        pending_ = 0;
        return code;
    }
    if (switched_.load()) return CODE_SWITCHED;
    if (pos_ >= length_ && frameEndZeros_ > 0) {
        --frameEndZeros_;
        return 0;
    }
    while (pos_ >= length_) {
        const int result = fetch(wait);
        if (result != 0) return result;
        // A codec guessed from the packet just taken may have switched the
        // decoder: its bytes wait for the new one.
        if (switched_.load()) return CODE_SWITCHED;
    }
    if (zeroBytes_ > 0) {
        --zeroBytes_;
        return 0;
    }
    if (startCodeBytes_ > 0) {
        --startCodeBytes_;
        return startCodeBytes_ == 0 ? 1 : 0;
    }
    if (vp8HeaderCountdown_ >= 0) {
        const int step = vp8HeaderCountdown_--;
        if (step == kVp8FrameHeadCountdown) return CODE_VP8_FRAME;
        if (step == kVp8FrameHeadCountdown - 1) return kVp8FrameHeadFirst;
        if (step == kVp8FrameHeadCountdown - 2) return kVp8FrameHeadSecond;
        return 0;
    }
    return packet_[pos_++];
}

int VideoDecoderReader::fetch(Wait wait) {
    for (;;) {
        if (stop_.load()) return CODE_STOPPED;
        // The fixed header is all the decision needs.
        const int peeked = queue_->peek(packet_.get(), kRtpHeader);
        if (peeked <= 0) {
            if (wait == Wait::NO_WAIT) return kNotReady;
            UniThread::sleepMs(kPollMs);
            continue;
        }
        decideCodec(packet_.get(), peeked);
        if (switched_.load()) return CODE_SWITCHED;
        const int length = queue_->pop(packet_.get(), kPacketBufferSize);
        if (length <= 0) {
            if (wait == Wait::NO_WAIT) return kNotReady;
            UniThread::sleepMs(kPollMs);
            continue;
        }
        // The queue may have been emptied and refilled between the look and
        // the removal: what was taken is decided on its own.
        decideCodec(packet_.get(), length);
        if (codecClass_.load() != CLASS_H264 || carriesH264KeyUnit(packet_.get(), length))
            keyUnitSeen_ = true;
        if (listener_ && length > kRtpMarkerByte && (packet_[kRtpMarkerByte] & kRtpMarkerBit) != 0)
            listener_->onFrameEnd(keyUnitSeen_);
        if (takePacket(length)) return 0;
    }
}

// An IDR slice or a sequence parameter set, alone, in a fragment or first
// in an aggregate.
bool VideoDecoderReader::carriesH264KeyUnit(const uint8_t* packet, int length) {
    constexpr int kNalTypeIdr = 5;
    constexpr int kNalTypeSps = 7;
    constexpr int kStapFirstUnit = 3;  // the STAP-A header and the unit's 2-byte size
    if (length <= kRtpHeader) return false;
    int type = packet[kRtpHeader] & kNalTypeMask;
    if (type == H264RtpDepacketizer::kNalTypeFuA && length > kRtpHeader + 1) {
        type = packet[kRtpHeader + 1] & kNalTypeMask;
    } else if (type == H264RtpDepacketizer::kNalTypeStapA && length > kRtpHeader + kStapFirstUnit) {
        type = packet[kRtpHeader + kStapFirstUnit] & kNalTypeMask;
    }
    return type == kNalTypeIdr || type == kNalTypeSps;
}

void VideoDecoderReader::decideCodec(const uint8_t* packet, int length) {
    const int payloadType = PacketRtp::peekPayloadType(packet, length);
    if (payloadType < 0) return;
    const uint32_t ssrc = PacketRtp::peekSsrc(packet, length);
    if (!first_ && payloadType == lastPayloadType_ && ssrc == lastSsrc_) return;
    int codecClass = CLASS_NONE;
    if (payloadType == kStaticTypeH261) {
        codecClass = CLASS_H261;
    } else if (payloadType == kStaticTypeH263) {
        codecClass = CLASS_H263;
        packetization_ = PACKETIZATION_RFC2190;
    } else {
        codecClass = classFromCapability(payloadType);
    }
    codecClass_.store(codecClass);
    tell(codecClass);
    lastPayloadType_ = payloadType;
    lastSsrc_ = ssrc;
    first_ = false;
}

int VideoDecoderReader::classFromCapability(int payloadType) {
    const UniRef<Capability> capability = rxCapability_ ? rxCapability_() : UniRef<Capability>();
    if (!capability) {
        logger_->error("Cannot find capability for payload type %d", payloadType);
        return CLASS_NONE;
    }
    logger_->info("Switching to capability %s", capability->toString(false).c_str());
    const int codecClass = capability->getType();
    if (codecClass == CLASS_H263 && packetization_ == PACKETIZATION_RFC2190) {
        const auto* h263 = dynamic_cast<const CapabilityVideoH263*>(capability.get());
        if (h263 && h263->getH263Level() > 1) packetization_ = PACKETIZATION_RFC2429;
    }
    return codecClass;
}

void VideoDecoderReader::tell(int codecClass) {
    if (listener_) listener_->onCodecClass(codecClass);
}

bool VideoDecoderReader::takePacket(int length) {
    if (!compactPacket(length)) return false;
    const uint16_t sequence = PacketRtp::peekSequenceNumber(packet_.get(), length_);
    if (codecClass_.load() == CLASS_NONE) guessCodec();
    const bool frameEnds =
        (packet_[RtpHeader::OFFSET_MARKER_AND_TYPE] & RtpHeader::MARKER_BIT) != 0;
    frameEndZeros_ = 0;
    PayloadHeader header;
    if (!parsePayload(header)) return false;
    if (frameEnds && codecClass_.load() == CLASS_H264) frameEndZeros_ = kFrameEndZeros;

    if (lastSeq_ != 0 && sequence != static_cast<uint16_t>(lastSeq_ + 1)) alignedRun_ = 0;
    lastSeq_ = sequence;
    pos_ = kRtpHeader + header.size;
    const int codecClass = codecClass_.load();
    if (codecClass == CLASS_H261 || codecClass == CLASS_H263) joinSplitBytes(header);
    return true;
}

bool VideoDecoderReader::compactPacket(int length) {
    PacketRtp packet(packet_.get(), kPacketBufferSize);
    packet.setLength(length);
    unsigned char* payload = nullptr;
    if (packet.decode() < 0 || !packet.isValid() || (payload = packet.getPayload()) == nullptr) {
        dropMalformed("malformed RTP header");
        return false;
    }
    // The padding count is still part of the payload length.
    const int payloadLength = packet.getPayloadLength() - packet.getPaddingCount();
    if (payloadLength < 0) {
        dropMalformed("padding longer than its payload");
        return false;
    }
    if (payload != packet_.get() + kRtpHeader) {
        std::memmove(packet_.get() + kRtpHeader, payload, static_cast<size_t>(payloadLength));
    }
    packet_[RtpHeader::OFFSET_FLAGS] &= static_cast<uint8_t>(
        ~(RtpHeader::PADDING_BIT | RtpHeader::EXTENSION_BIT | RtpHeader::CSRC_COUNT_MASK));
    length_ = kRtpHeader + payloadLength;
    pos_ = length_;
    return true;
}

void VideoDecoderReader::guessCodec() {
    if (length_ <= kRtpHeader) return;
    int codecClass = CLASS_H264;
    if (packet_[kRtpHeader] < kH263PlainModeALimit) {
        codecClass = CLASS_H263;
        packetization_ = PACKETIZATION_RFC2429;
    } else {
        packetization_ = PACKETIZATION_RFC3984;
    }
    logger_->warn("Heuristics assuming %s", Capability::typeName(codecClass));
    codecClass_.store(codecClass);
    tell(codecClass);
}

bool VideoDecoderReader::parsePayload(PayloadHeader& header) {
    switch (codecClass_.load()) {
        case CLASS_H261:
            return parseH261(header);
        case CLASS_H263:
            return parseH263(header);
        case CLASS_H264:
            return parseH264();
        case CLASS_VP8:
            parseVp8();
            return true;
        default:
            return true;
    }
}

bool VideoDecoderReader::parseH261(PayloadHeader& header) {
    if (length_ < kRtpHeader + kH261HeaderSize) {
        dropMalformed("H.261 packet shorter than its payload header");
        return false;
    }
    const uint8_t first = packet_[kRtpHeader];
    header.size = kH261HeaderSize;
    header.startBits = first >> kH261StartShift;
    header.endBits = (first >> kH261EndShift) & kBitCountMask;
    return true;
}

bool VideoDecoderReader::parseH263(PayloadHeader& header) {
    const uint8_t* payload = packet_.get() + kRtpHeader;
    if (packetization_ == PACKETIZATION_RFC2429) {
        if (length_ < kRtpHeader + kRfc2429HeaderSize) {
            dropMalformed("H.263 packet shorter than its payload header");
            return false;
        }
        if (payload[0] & kRfc2429PBit) zeroBytes_ = kRfc2429ZeroBytes;
        const int vrc = (payload[0] & kRfc2429VBit) ? 1 : 0;
        const int pictureHeader =
            ((payload[0] & 1) << kRfc2429PlenHighShift) | (payload[1] >> kRfc2429PlenLowShift);
        header.size = vrc + pictureHeader + kRfc2429MinimumSpare < length_
                          ? kRfc2429HeaderSize + vrc + pictureHeader
                          : 0;
        return true;
    }
    if (length_ < kRtpHeader + kH263ModeASize) {
        dropMalformed("H.263 packet shorter than its payload header");
        return false;
    }
    const uint8_t first = payload[0];
    if (first & kH263ModeFBit) {
        header.size = (first & kH263ModePBit) ? kH263ModeCSize : kH263ModeBSize;
        modeARun_ = 0;
        if (length_ < kRtpHeader + header.size) {
            dropMalformed("H.263 packet shorter than its payload header");
            return false;
        }
    } else {
        header.size = kH263ModeASize;
        modeARun_ = first < kH263PlainModeALimit ? modeARun_ + 1 : 0;
    }
    header.startBits = (first >> kH263StartShift) & kBitCountMask;
    header.endBits = first & kBitCountMask;
    return true;
}

bool VideoDecoderReader::parseH264() {
    if (length_ <= kRtpHeader) {
        logger_->info("Received an RTP empty packet");
        return true;
    }
    const int type = packet_[kRtpHeader] & kNalTypeMask;
    if (type == H264RtpDepacketizer::kNalTypeFuA) {
        const int rebuilt = h264Depacketizer_->reassembleFuA(packet_.get(), kPacketBufferSize,
                                                             packet_.get(), length_);
        if (rebuilt < 1) {
            if (rebuilt == H264RtpDepacketizer::RESULT_ERROR) h264Depacketizer_->resetFrame();
            length_ = 0;
            pos_ = 0;
            return false;
        }
        length_ = rebuilt;
    } else if (type == H264RtpDepacketizer::kNalTypeStapA) {
        // Each unit of an aggregate comes behind its own start code.
        return splitStapA();
    }
    startCodeBytes_ = kH264StartCodeBytes;
    return true;
}

bool VideoDecoderReader::splitStapA() {
    if (!stapCopy_) stapCopy_.reset(new uint8_t[kPacketBufferSize]);
    uint8_t* units = packet_.get() + kRtpHeader;
    const int capacity = kPacketBufferSize - kRtpHeader;
    int copied = 0;
    int written = H264RtpDepacketizer::firstStapNal(&copied, stapCopy_.get(), kPacketBufferSize,
                                                    length_ - kRtpHeader, units, capacity, true);
    if (written <= 0) {
        dropMalformed("STAP-A without a whole first unit");
        return false;
    }
    for (int index = 1;; ++index) {
        const int n = H264RtpDepacketizer::stapNal(copied, stapCopy_.get(), index, units + written,
                                                   capacity - written, true);
        if (n <= 0) break;
        written += n;
    }
    length_ = kRtpHeader + written;
    startCodeBytes_ = 0;
    return true;
}

void VideoDecoderReader::parseVp8() {
    const int payloadLength = length_ - kRtpHeader;
    if (payloadLength < 1) return;
    const uint8_t* payload = packet_.get() + kRtpHeader;
    const uint8_t first = payload[0];
    int descriptor = 1;
    if ((first & kVp8XBit) && payloadLength > descriptor) {
        const uint8_t extension = payload[descriptor++];
        if ((extension & kVp8IBit) && payloadLength > descriptor) {
            descriptor += (payload[descriptor] & kVp8PictureIdLong) ? 2 : 1;
        }
        if ((extension & kVp8LBit) && payloadLength > descriptor) ++descriptor;
        if ((extension & kVp8TKBits) && payloadLength > descriptor) ++descriptor;
    }
    if (descriptor > payloadLength) descriptor = payloadLength;
    std::memmove(packet_.get() + kRtpHeader, payload + descriptor,
                 static_cast<size_t>(payloadLength - descriptor));
    length_ -= descriptor;
    if ((first & kVp8StartAndPartition) == kVp8FrameStart) {
        vp8HeaderCountdown_ = kVp8FrameHeadCountdown;
    }
}

void VideoDecoderReader::joinSplitBytes(const PayloadHeader& header) {
    int newShift = 0;
    uint8_t newByte = 0;
    uint8_t newMask = 0;
    if (header.endBits > 0 && length_ > pos_) {
        --length_;
        newShift = header.endBits;
        newByte = packet_[length_];
        newMask = static_cast<uint8_t>(0xFF << header.endBits);
    }
    if (carryShift_ > 0) {
        const auto held = static_cast<uint8_t>(carryByte_ & carryMask_);
        if (header.startBits == 0) {
            // The held bits come first, as a byte of their own; the header's
            // last byte (pos_ is past the fixed header) takes them.
            packet_[--pos_] = held;
            const int run = alignedRun_++;
            if (codecClass_.load() == CLASS_H263 && run > kAlignedRunFor2429 &&
                modeARun_ > kModeARunFor2429) {
                packetization_ = PACKETIZATION_RFC2429;
            }
        } else if (pos_ < length_) {
            packet_[pos_] = static_cast<uint8_t>(held | (packet_[pos_] & ~carryMask_));
        }
    }
    carryShift_ = newShift;
    carryByte_ = newByte;
    carryMask_ = newMask;
}

void VideoDecoderReader::dropMalformed(const char* what) {
    const int previous = malformedCount_++;
    if (isReaderFaultLogged(previous)) {
        logger_->warn("Dropping a received video packet: %s (%d times, logged every 100)", what,
                      malformedCount_);
    }
    length_ = 0;
    pos_ = 0;
}
