#include "rtp/h264/H264RtpDepacketizer.h"

#include <cstring>

#include "base/container/FifoPacketsQ.h"
#include "base/logging/UniLogger.h"
#include "base/stream/ByteOrder.h"
#include "rtp/packet/RtpHeader.h"

namespace {

UniLogger* depacketizerLogger() {
    static UniLogger* log = UniLogger::getLogger("libquenbitrtp.H264RtpDepacketizer");
    return log;
}

// RTP header byte 0 of every packet sent: version 2, no padding, extension or CSRC.
constexpr uint8_t kRtpVersion2 = 0x80;
constexpr uint8_t kPayloadTypeMask = 0x7F;

// NAL unit header and FU header bits (RFC 6184 5.3, 5.8).
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalForbiddenAndNriMask = 0xE0;
constexpr uint8_t kFuStartBit = 0x80;
constexpr uint8_t kFuEndBit = 0x40;

constexpr int kFuIndicatorOffset = 12;
constexpr int kFuHeaderOffset = 13;

// STAP-A: one header byte, then a 16-bit size before every unit.
constexpr int kStapHeaderSize = 1;
constexpr int kStapSizeFieldSize = 2;
constexpr int kStapMinPayload = 4;
constexpr uint8_t kStartCode[4] = {0x00, 0x00, 0x00, 0x01};
constexpr int kStartCodeSize = 4;

// Writes the start code (when asked) and the unit; the caller checked room.
int writeUnit(uint8_t* dst, const uint8_t* unit, int size, bool startCode) {
    int written = 0;
    if (startCode) {
        std::memcpy(dst, kStartCode, kStartCodeSize);
        written = kStartCodeSize;
    }
    std::memmove(dst + written, unit, static_cast<size_t>(size));
    return written + size;
}

}  // namespace

H264RtpDepacketizer::H264RtpDepacketizer()
    : packetBuffer_(new uint8_t[kPacketBufferSize]()),
      reassemblyBuffer_(new uint8_t[kReassemblyBufferSize]()) {}

H264RtpDepacketizer::~H264RtpDepacketizer() = default;

void H264RtpDepacketizer::reset() {
    resetFrame();
    std::memset(packetBuffer_.get(), 0, kPacketBufferSize);
    std::memset(reassemblyBuffer_.get(), 0, kReassemblyBufferSize);
}

void H264RtpDepacketizer::resetFrame() {
    inProgress_ = false;
    length_ = 0;
    timestamp_ = 0;
    nextSequenceNumber_ = 0;
    nalType_ = 0;
}

int H264RtpDepacketizer::reassembleFuA(uint8_t* out, int outCapacity, const uint8_t* packet,
                                       int length) {
    // A packet too short for the FU indicator and FU header holds no fragment:
    // reading on would run past it, and its payload length would be negative.
    if (!packet || length < kFuAHeaderSize) {
        depacketizerLogger()->debug("FU-A packet of %d bytes is too short.", length);
        resetFrame();
        return RESULT_ERROR;
    }
    const uint8_t indicator = packet[kFuIndicatorOffset];
    const uint8_t fuHeader = packet[kFuHeaderOffset];
    const bool start = (fuHeader & kFuStartBit) != 0;
    const bool end = (fuHeader & kFuEndBit) != 0;
    const int type = fuHeader & kNalTypeMask;
    const uint16_t sequence = byte_order::readU16(packet + RtpHeader::OFFSET_SEQUENCE);
    const uint32_t timestamp = byte_order::readU32(packet + RtpHeader::OFFSET_TIMESTAMP);

    if ((indicator & kNalTypeMask) != kNalTypeFuA || (!start && !inProgress_) || (start && end)) {
        resetFrame();
        return RESULT_ERROR;
    }
    if (start) {
        // A start fragment always begins a new unit, dropping an unfinished one.
        inProgress_ = true;
        std::memcpy(reassemblyBuffer_.get(), packet, kRtpHeaderSize);
        length_ = kRtpHeaderSize;
        nextSequenceNumber_ = sequence;
        timestamp_ = timestamp;
        nalType_ = type;
    }
    if (sequence != nextSequenceNumber_ || timestamp != timestamp_ || type != nalType_) {
        depacketizerLogger()->debug("FU-A fragment SN %u TS %u type %d does not continue SN %u.",
                                    sequence, timestamp, type, nextSequenceNumber_);
        resetFrame();
        return RESULT_ERROR;
    }
    const int fragmentLength = length - kFuAHeaderSize;
    // The rebuilt NAL header (start fragment only) counts against the buffer too.
    const int headerBytes = start ? 1 : 0;
    if (static_cast<long long>(length_) + headerBytes + fragmentLength > kMaxReassembledLength) {
        depacketizerLogger()->warn("FU-A unit exceeds %d bytes; dropped.", kMaxReassembledLength);
        resetFrame();
        return RESULT_ERROR;
    }
    uint8_t* buffer = reassemblyBuffer_.get();
    if (start)
        buffer[length_++] = static_cast<uint8_t>((indicator & kNalForbiddenAndNriMask) | type);
    if (end && (packet[1] & RtpHeader::MARKER_BIT)) buffer[1] |= RtpHeader::MARKER_BIT;
    std::memcpy(buffer + length_, packet + kFuAHeaderSize, static_cast<size_t>(fragmentLength));
    length_ += fragmentLength;
    ++nextSequenceNumber_;
    if (!end) return RESULT_NEED_MORE;

    const int rebuilt = length_;
    resetFrame();
    if (!out || rebuilt > outCapacity) {
        depacketizerLogger()->warn("FU-A unit of %d bytes does not fit the %d-byte output.",
                                   rebuilt, outCapacity);
        return RESULT_ERROR;
    }
    std::memcpy(out, buffer, static_cast<size_t>(rebuilt));
    return rebuilt;
}

int H264RtpDepacketizer::fragmentFuA(FifoPacketsQ& queue, uint8_t* packet, int length,
                                     uint16_t* sequence, int maxPacket) {
    queue.clear();
    // Every fragment carries at least one payload byte, and is built in the
    // packet buffer; a packet shorter than an RTP header is no packet at all.
    if (!packet || length < kRtpHeaderSize || maxPacket <= kFuAHeaderSize ||
        maxPacket > kPacketBufferSize) {
        depacketizerLogger()->error("Cannot packetize %d bytes with a maximum packet of %d.",
                                    length, maxPacket);
        return 0;
    }
    uint16_t next = sequence ? *sequence : byte_order::readU16(packet + RtpHeader::OFFSET_SEQUENCE);

    if (length < maxPacket) {
        packet[0] = kRtpVersion2;
        byte_order::writeU16(packet + RtpHeader::OFFSET_SEQUENCE, next);
        if (!queue.push(packet, length)) return 0;
        if (sequence) *sequence = static_cast<uint16_t>(next + 1);
        return 1;
    }
    if (length < kFuAHeaderSize) return 0;

    const uint8_t nalHeader = packet[kRtpHeaderSize];
    const uint8_t type = nalHeader & kNalTypeMask;
    // The FU indicator keeps the unit's own F and NRI bits (RFC 6184 5.8), so
    // that the receiver rebuilds the NAL header exactly.
    const uint8_t indicator =
        static_cast<uint8_t>((nalHeader & kNalForbiddenAndNriMask) | kNalTypeFuA);
    const uint8_t payloadType = packet[1] & kPayloadTypeMask;
    const bool marker = (packet[1] & RtpHeader::MARKER_BIT) != 0;
    const uint8_t* payload = packet + kRtpHeaderSize + 1;
    const int payloadLength = length - kRtpHeaderSize - 1;
    const int pieceMax = maxPacket - kFuAHeaderSize;

    uint8_t* fragment = packetBuffer_.get();
    int pushed = 0;
    for (int offset = 0; offset < payloadLength; offset += pieceMax) {
        const int piece = payloadLength - offset < pieceMax ? payloadLength - offset : pieceMax;
        const bool first = offset == 0;
        const bool last = offset + piece >= payloadLength;
        fragment[0] = kRtpVersion2;
        fragment[1] =
            static_cast<uint8_t>(payloadType | (last && marker ? RtpHeader::MARKER_BIT : 0));
        byte_order::writeU16(fragment + RtpHeader::OFFSET_SEQUENCE, next++);
        std::memcpy(fragment + RtpHeader::OFFSET_TIMESTAMP, packet + RtpHeader::OFFSET_TIMESTAMP,
                    4);
        fragment[kFuIndicatorOffset] = indicator;
        fragment[kFuHeaderOffset] =
            static_cast<uint8_t>(type | (first ? kFuStartBit : 0) | (last ? kFuEndBit : 0));
        std::memcpy(fragment + kFuAHeaderSize, payload + offset, static_cast<size_t>(piece));
        if (!queue.push(fragment, piece + kFuAHeaderSize)) {
            depacketizerLogger()->error("FU-A fragment %d of a %d-byte unit refused by the queue.",
                                        pushed + 1, payloadLength + 1);
            queue.clear();
            pushed = 0;
            break;
        }
        ++pushed;
    }
    if (sequence) *sequence = next;
    return pushed;
}

int H264RtpDepacketizer::stapNal(int payloadLength, const uint8_t* payload, int index, uint8_t* dst,
                                 int capacity, bool startCode) {
    if (!payload || payloadLength < kStapMinPayload || index < 0) return RESULT_STAP_NO_UNIT;
    int offset = kStapHeaderSize;
    for (int unit = 0;; ++unit) {
        if (!byte_order::fits(offset, kStapSizeFieldSize, payloadLength))
            return RESULT_STAP_NO_UNIT;
        const int size = byte_order::readU16(payload + offset);
        offset += kStapSizeFieldSize;
        if (!byte_order::fits(offset, size, payloadLength)) return RESULT_STAP_NO_UNIT;
        if (unit == index) {
            const int needed = size + (startCode ? kStartCodeSize : 0);
            if (!dst || needed > capacity) return RESULT_STAP_TOO_SMALL;
            return writeUnit(dst, payload + offset, size, startCode);
        }
        offset += size;
    }
}

int H264RtpDepacketizer::firstStapNal(int* lengthOut, uint8_t* scratch, int scratchCapacity,
                                      int payloadLength, uint8_t* buf, int capacity,
                                      bool startCode) {
    if (lengthOut) *lengthOut = 0;
    if (!buf || payloadLength < kStapHeaderSize + kStapSizeFieldSize) return RESULT_STAP_NO_UNIT;
    if (!scratch || payloadLength > scratchCapacity) return RESULT_STAP_TOO_SMALL;
    std::memcpy(scratch, buf, static_cast<size_t>(payloadLength));
    if (lengthOut) *lengthOut = payloadLength;
    const int size = byte_order::readU16(scratch + kStapHeaderSize);
    if (size > payloadLength - kStapHeaderSize - kStapSizeFieldSize) return RESULT_STAP_TOO_SMALL;
    if (size + (startCode ? kStartCodeSize : 0) > capacity) return RESULT_STAP_TOO_SMALL;
    return writeUnit(buf, scratch + kStapHeaderSize + kStapSizeFieldSize, size, startCode);
}
