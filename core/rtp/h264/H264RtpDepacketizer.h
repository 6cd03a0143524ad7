#pragma once

#include <cstdint>
#include <memory>

class FifoPacketsQ;

// The H.264 RTP payload work that is done outside the codecs (RFC 6184):
// rebuilding fragmented NAL units (FU-A) on the receive side, fragmenting
// large NAL units on the send side, and splitting aggregation packets (STAP-A).
// It holds one reassembly at a time and sends or receives nothing itself.
//
// The packets handled here carry a 12-byte RTP header without CSRC list or
// header extension:
//
//    0                   1                   2                   3
//   |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//   |                           timestamp                           |
//   |                             SSRC                              |
//   | FU indicator  |   FU header   |        fragment ...           |
//     F NRI type=28   S E R type
//
// The two large buffers (about 1.2 MB together) are allocated once with the
// object, on the heap, so that an owner may keep it anywhere (even on a
// stack) and nothing is allocated per packet.
class H264RtpDepacketizer {
public:
    static constexpr int kRtpHeaderSize = 12;
    // RTP header, FU indicator and FU header.
    static constexpr int kFuAHeaderSize = 14;
    static constexpr int kNalTypeStapA = 24;
    static constexpr int kNalTypeFuA = 28;

    // One outgoing fragment at a time: RTP header and payload.
    static constexpr int kPacketBufferSize = 139264;
    // RTP header of the first fragment followed by the rebuilt NAL unit.
    static constexpr int kReassemblyBufferSize = 1056768;
    // The longest rebuilt packet (header and NAL unit) that reassembly accepts.
    static constexpr int kMaxReassembledLength = 1048575;
    // What a reader's output buffer should hold for every acceptable unit.
    static constexpr int kOutputBufferSize = 1048576;

    // reassembleFuA results besides a length.
    static constexpr int RESULT_NEED_MORE = -1;
    static constexpr int RESULT_ERROR = -3;
    // stapNal and firstStapNal results besides a length.
    static constexpr int RESULT_STAP_TOO_SMALL = -4;
    static constexpr int RESULT_STAP_NO_UNIT = -5;

    H264RtpDepacketizer();
    ~H264RtpDepacketizer();

    H264RtpDepacketizer(const H264RtpDepacketizer&) = delete;
    H264RtpDepacketizer& operator=(const H264RtpDepacketizer&) = delete;

    // Adds one FU-A packet of `length` bytes. Answers the length of the
    // rebuilt packet (the first fragment's RTP header, with the marker bit of
    // the last fragment, followed by the NAL unit) written to `out`;
    // RESULT_NEED_MORE while the unit is incomplete; RESULT_ERROR, with the
    // state cleared, for a packet that is no FU-A fragment, too short to hold
    // one, out of sequence, of another unit, too large for the reassembly
    // buffer, or whose unit does not fit `outCapacity`.
    int reassembleFuA(uint8_t* out, int outCapacity, const uint8_t* packet, int length);

    // Turns one RTP packet (12-byte header followed by one NAL unit) into the
    // packets to send, pushed in order into `queue` after emptying it. A
    // packet shorter than `maxPacket` goes out whole as a single NAL unit
    // packet (its byte 0 and sequence number are rewritten in place); a longer
    // one becomes FU-A fragments of at most `maxPacket` bytes. The first
    // sequence number is *sequence when given, else the packet's own; on
    // return *sequence is one past the last number used. When a push fails the
    // queue is emptied and nothing more is pushed. Answers the number of
    // packets left in the queue.
    int fragmentFuA(FifoPacketsQ& queue, uint8_t* packet, int length, uint16_t* sequence,
                    int maxPacket);

    // The index-th NAL unit (from 0) of a STAP-A payload (its one-byte header
    // followed by 16-bit big-endian sizes and units), written to `dst` behind
    // 00 00 00 01 when `startCode` is set. Answers the bytes written;
    // RESULT_STAP_NO_UNIT when the payload is shorter than 4 bytes, has no
    // such unit or a size runs past it; RESULT_STAP_TOO_SMALL when the unit
    // does not fit `capacity`.
    static int stapNal(int payloadLength, const uint8_t* payload, int index, uint8_t* dst,
                       int capacity, bool startCode);

    // Copies the STAP-A payload of `payloadLength` bytes held in `buf` to
    // `scratch` (reporting its length in *lengthOut) and then writes its first
    // NAL unit into `buf` in place, behind a start code when asked. The later
    // units come from stapNal on the scratch copy (index 1, 2, ...). Answers
    // the bytes written; RESULT_STAP_TOO_SMALL when the payload does not fit
    // the scratch area, the first size runs past the payload or the unit does
    // not fit `capacity`; RESULT_STAP_NO_UNIT when the payload is too short to
    // hold a size.
    static int firstStapNal(int* lengthOut, uint8_t* scratch, int scratchCapacity,
                            int payloadLength, uint8_t* buf, int capacity, bool startCode);

    // Clears the state and both buffers.
    void reset();
    // Drops the unit being rebuilt; the buffers are left as they are.
    void resetFrame();

    bool isInProgress() const { return inProgress_; }
    int getLength() const { return length_; }

private:
    int length_ = 0;
    bool inProgress_ = false;
    uint32_t timestamp_ = 0;
    uint16_t nextSequenceNumber_ = 0;
    int nalType_ = 0;
    std::unique_ptr<uint8_t[]> packetBuffer_;
    std::unique_ptr<uint8_t[]> reassemblyBuffer_;
};
