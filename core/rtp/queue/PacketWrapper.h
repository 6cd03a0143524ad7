#pragma once

#include <atomic>
#include <cstdint>

#include "base/stream/Packet.h"
#include "rtp/packet/RtpHeader.h"

// One entry of the session's packet queues: a packet in flight with its
// bookkeeping. Entries live in fixed rings that the session preallocates and
// reuses; a thread takes one with tryClaim() and gives it back with release().
// The claim count is the only field changed concurrently; every other field is
// written by the thread holding the claim or the queue's lock.
//
// Times are milliseconds of the monotonic clock kept in 32 bits.
class PacketWrapper {
public:
    // direction_ after reset: every RTCP address of the peer (DIR_ALL).
    static constexpr int DIRECTION_AFTER_RESET = 3;

    PacketWrapper() = default;
    PacketWrapper(const PacketWrapper&) = delete;
    PacketWrapper& operator=(const PacketWrapper&) = delete;
    virtual ~PacketWrapper() = default;

    // Copies every field except the claim count; nothing when other is this.
    virtual void copyFrom(const PacketWrapper& other);
    // Type RAWBYTES, length 0, flags, protocol and times 0, direction DIR_ALL.
    // The buffer stays: it belongs to the queue.
    virtual void reset();
    virtual bool hasBuffer() const { return buffer_ != nullptr; }

    // Takes the entry when nobody holds it; a second claim fails and leaves
    // the count at 1.
    bool tryClaim();
    void release();
    uint32_t getClaimCount() const { return claimCount_.load(); }

    unsigned char* buffer_ = nullptr;        // in a chunk of the buffer pool; null when free
    int length_ = 0;                         // bytes of the packet
    int capacity_ = 0;                       // bytes available in the chunk
    uint32_t type_ = Packet::TYPE_RAWBYTES;  // packet type code; RAWBYTES when reset
    int queuedAt_ = 0;                       // ms when queued (receive side: arrival)
    int dueAt_ = 0;                          // ms when a transmit entry may go (pacing)
    // Receive: arrived while SRTP is on and not yet unprotected. Transmit:
    // already protected, not to be protected again.
    bool protected_ = false;
    // Receive: delivered to the application. Transmit: sent at least once.
    bool done_ = false;
    int protocol_ = 0;                       // transmit: PROTO_RTP or PROTO_RTCP; 0 otherwise
    int direction_ = DIRECTION_AFTER_RESET;  // for RTCP: DIR_SRC/DST/ALL/ANY

private:
    std::atomic<uint32_t> claimCount_{0};
};

// A receive entry.
class PacketWrapperRX : public PacketWrapper {
public:
    // The chunk offset of a buffer rebuilt by FEC (the queue moves the pointer
    // back by this much before it returns the chunk).
    static constexpr int RECOVERED_BUFFER_OFFSET = 12;

    void copyFrom(const PacketWrapper& other) override;
    void reset() override;

    uint32_t ssrc_ = 0;  // of an RTP packet
    // The header of an RTP (or RTP_FEC) entry, decoded once where the packet
    // entered the session; the padding count is read again after SRTP.
    RtpHeader rtp_;
    uint64_t rtpExtSeqNum_ = 0;  // sequence number plus 65536 per wrap
    bool recovered_ = false;     // rebuilt by FEC; buffer is 12 bytes into the chunk
};

// A transmit entry.
class PacketWrapperTX : public PacketWrapper {
public:
    void copyFrom(const PacketWrapper& other) override;
    void reset() override;

    int firstSentAt_ = 0;  // ms
    int sendCount_ = 0;
    int lastSentAt_ = 0;                    // ms
    bool retransmissionRequested_ = false;  // the peer asked for it again (NACK)
    bool retransmission_ = false;           // this send repairs an earlier one
};
