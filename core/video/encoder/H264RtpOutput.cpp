#include "video/encoder/H264RtpOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/container/FifoPacketsQ.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniErrorCode.h"
#include "base/stream/ByteOrder.h"
#include "base/stream/ReaderMem.h"
#include "codec/video/EncoderVideo.h"
#include "rtp/h264/H264RtpDepacketizer.h"
#include "rtp/packet/RtpHeader.h"
#include "video/h264/ParserByteStreamH264.h"

namespace {

// The access unit's bytes, ending in END_OF_FILE so that the parser hands
// out the last unit at once.
class RtpOutUnitReader : public ReaderMem {
public:
    int readBytes(void* buffer, int size) override {
        if (getPosition() >= getSize()) return END_OF_FILE;
        return ReaderMem::readBytes(buffer, size);
    }
};

// The fixed header of a packet in front of its payload, written once with
// every field but the SSRC, which the RTP session sets (RFC 3550 5.1):
//    0                   1                   2                   3
//   |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//   |                           timestamp                           |
//   |                             SSRC                              |
// The payload type and the clock's offset are the listener's (the call's).
void rtpOutHeader(uint8_t* p, const RtpSendFields& fields, uint16_t sequence, uint32_t timestamp,
                  bool marker) {
    p[RtpHeader::OFFSET_FLAGS] = static_cast<uint8_t>(2 << RtpHeader::VERSION_SHIFT);
    p[RtpHeader::OFFSET_MARKER_AND_TYPE] = static_cast<uint8_t>(
        (fields.payloadType & RtpHeader::PAYLOAD_TYPE_MASK) | (marker ? RtpHeader::MARKER_BIT : 0));
    byte_order::writeU16(p + RtpHeader::OFFSET_SEQUENCE, sequence);
    byte_order::writeU32(p + RtpHeader::OFFSET_TIMESTAMP, timestamp + fields.timestampOffset);
    byte_order::writeU32(p + RtpHeader::OFFSET_SSRC, 0);
}

// An FU-A fragment (RFC 6184 section 5.8) after the RTP header:
//   FU indicator: F and NRI of the unit, type 28
//   FU header:    S (first piece), E (last piece), R = 0, the unit's type
//   the piece of the unit's payload (its own header byte left out)
constexpr int kFuIndicatorOffset = H264RtpOutput::kRtpHeader;
constexpr int kFuHeaderOffset = kFuIndicatorOffset + 1;
constexpr int kFuPayloadOffset = kFuHeaderOffset + 1;
static_assert(kFuPayloadOffset == H264RtpDepacketizer::kFuAHeaderSize);
constexpr uint8_t kNalForbiddenAndNri = 0xE0;
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kFuStartBit = 0x80;
constexpr uint8_t kFuEndBit = 0x40;

}  // namespace

H264RtpOutput::H264RtpOutput(EncoderListener* sink, int maxPacketSize, bool parameterSetFilter)
    : sink_(sink),
      maxPacket_(maxPacketSize + 16),
      parameterSetFilter_(parameterSetFilter),
      reader_(new RtpOutUnitReader()),
      packetizer_(new H264RtpDepacketizer()),
      queue_(new FifoPacketsQ(kQueuePackets, kQueueBytes, false)),
      logger_(UniLogger::getLogger("Encoder.H264")) {
    parser_.reset(new ParserByteStreamH264(reader_.get()));
    packetizer_->reset();
    for (auto& b : nal_) b.assign(static_cast<size_t>(kRtpHeader + kNalCapacity), 0);
    pendingSei_.assign(static_cast<size_t>(std::max(maxPacket_, kRtpHeader + 1)), 0);
    popBuffer_.assign(static_cast<size_t>(kQueueBytes), 0);
}

H264RtpOutput::~H264RtpOutput() = default;

RtpSendFields H264RtpOutput::sendFields() {
    const RtpSendFields fields = sink_ != nullptr ? sink_->sendFields() : RtpSendFields();
    // The stream's count: the packets of this unit are numbered on from it
    // (each is sent before the next unit asks again).
    if (fields.sequence >= 0) sequence_ = static_cast<uint16_t>(fields.sequence);
    return fields;
}

void H264RtpOutput::storeSei(const uint8_t* nal, int size, bool withStartCode) {
    const uint8_t* from = withStartCode ? nal : nal + 4;
    const int n = withStartCode ? size : size - 4;
    if (nal == nullptr || n <= 0) return;
    if (pendingSei_.size() < static_cast<size_t>(kRtpHeader + n))
        pendingSei_.resize(static_cast<size_t>(kRtpHeader + n));
    std::memcpy(pendingSei_.data() + kRtpHeader, from, static_cast<size_t>(n));
    pendingSeiLength_ = n;
    seiPending_ = true;
}

int H264RtpOutput::deliver(uint8_t* packet, int length, uint32_t rtpTimestamp, bool marker) {
    // The queue holds about a hundred full packets; a larger unit is
    // fragmented straight to the listener, no unit is ever cut short.
    const int piece = maxPacket_ - H264RtpDepacketizer::kFuAHeaderSize;
    const int fragments = length < maxPacket_ ? 1 : (length - kRtpHeader - 1 + piece - 1) / piece;
    if (fragments * (maxPacket_ + 4) > kQueueBytes || fragments > kQueuePackets)
        return fragmentDirect(packet, length, rtpTimestamp, marker);
    const int queued = packetizer_->fragmentFuA(*queue_, packet, length, &sequence_, maxPacket_);
    if (queued <= 0) return -1;
    int sent = 0;
    for (;;) {
        const int n = queue_->pop(popBuffer_.data(), static_cast<int>(popBuffer_.size()));
        if (n <= 0) break;
        if (sink_ != nullptr) sink_->onRtpPacket(popBuffer_.data(), n);
        ++sent;
    }
    return sent;
}

// The unit's header is written once per fragment from the fields the
// caller knows; the unit's own RTP header is not read back.
int H264RtpOutput::fragmentDirect(const uint8_t* packet, int length, uint32_t rtpTimestamp,
                                  bool marker) {
    const uint8_t nalHeader = packet[kRtpHeader];
    const uint8_t* payload = packet + kRtpHeader + 1;
    const int payloadLength = length - kRtpHeader - 1;
    const int pieceMax = maxPacket_ - kFuPayloadOffset;
    const RtpSendFields fields = sendFields();
    std::vector<uint8_t>& fragment = popBuffer_;
    int sent = 0;
    for (int offset = 0; offset < payloadLength; offset += pieceMax) {
        const int piece = std::min(pieceMax, payloadLength - offset);
        const bool first = offset == 0;
        const bool last = offset + piece >= payloadLength;
        rtpOutHeader(fragment.data(), fields, sequence_++, rtpTimestamp, last && marker);
        fragment[kFuIndicatorOffset] = static_cast<uint8_t>((nalHeader & kNalForbiddenAndNri) |
                                                            H264RtpDepacketizer::kNalTypeFuA);
        fragment[kFuHeaderOffset] = static_cast<uint8_t>(
            (nalHeader & kNalTypeMask) | (first ? kFuStartBit : 0) | (last ? kFuEndBit : 0));
        std::memcpy(fragment.data() + kFuPayloadOffset, payload + offset,
                    static_cast<size_t>(piece));
        if (sink_ != nullptr) sink_->onRtpPacket(fragment.data(), piece + kFuPayloadOffset);
        ++sent;
    }
    return sent;
}

int H264RtpOutput::sendHeld(uint32_t rtpTimestamp, bool last) {
    if (held_ < 0) return 0;
    uint8_t* packet = nal_[held_].data();
    int sent = 0;
    if (heldType_ != 7 && heldType_ != 8 && seiPending_) {
        const RtpSendFields fields = sendFields();
        rtpOutHeader(pendingSei_.data(), fields, sequence_, rtpTimestamp, false);
        const int n =
            deliver(pendingSei_.data(), kRtpHeader + pendingSeiLength_, rtpTimestamp, false);
        seiPending_ = false;
        if (n < 0) return -1;
        sent += n;
    }
    const bool marker = last && heldType_ != 6;
    const RtpSendFields fields = sendFields();
    rtpOutHeader(packet, fields, sequence_, rtpTimestamp, marker);
    const int n = deliver(packet, kRtpHeader + heldLength_, rtpTimestamp, marker);
    held_ = -1;
    return n < 0 ? -1 : sent + n;
}

int H264RtpOutput::sendAccessUnit(const uint8_t* data, int size, uint32_t rtpTimestamp,
                                  bool withStartCode) {
    if (data == nullptr || size <= 0) return 0;
    reader_->setData(data, size);
    parser_->seek(0, SEEK_SET);
    // A unit may be as long as the access unit itself.
    const size_t needed =
        static_cast<size_t>(kRtpHeader) + static_cast<size_t>(std::max(size, kNalCapacity));
    for (auto& b : nal_) {
        if (b.size() < needed) b.resize(needed);
    }
    const int capacity = static_cast<int>(needed) - kRtpHeader;
    int sent = 0;
    bool failed = false;
    held_ = -1;
    int prev = -1;
    for (;;) {
        const int slot = held_ == 0 ? 1 : 0;
        const int n = parser_->readNalUnit(nal_[slot].data() + kRtpHeader, capacity, withStartCode);
        if (n <= 0) {
            if (n != 0 && n != -900) {
                logger_->error("Access unit of %d bytes: a NAL unit could not be read (%d).", size,
                               n);
                failed = true;
            }
            break;
        }
        const int type = nal_[slot][kRtpHeader] & 0x1F;
        if (type == 9 || (parameterSetFilter_ && type == 8 && prev != 7)) {
            prev = type;
            continue;
        }
        prev = type;
        if (held_ >= 0) {
            const int r = sendHeld(rtpTimestamp, false);
            if (r < 0)
                failed = true;
            else
                sent += r;
        }
        held_ = slot;
        heldLength_ = n;
        heldType_ = type;
    }
    const int r = sendHeld(rtpTimestamp, true);
    if (r < 0)
        failed = true;
    else
        sent += r;
    return failed ? -1 : sent;
}
