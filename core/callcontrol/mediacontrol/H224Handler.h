#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "callcontrol/mediacontrol/H224ClientID.h"
#include "callcontrol/mediacontrol/H224Segment.h"

class BitReaderWrap;
class FifoBufferST;
class H224Listener;
class H281Handler;
class MillisecondClock;
class PacketRtp;
class ReaderHDLC;
class ReaderWrapFifoBuffer;
class UniLogger;

// The H.224 data-link layer of a call's far-end camera control medium: frames
// client data into RTP packets, takes frames out of received RTP payloads,
// reassembles segmented client messages, answers and reports the Client
// Management Entity and hands H.281 client data to its H281Handler.
//
// Two framings, chosen at construction: plain frames as RTP payloads (RFC
// 4573, SIP calls), or HDLC framing (flags 0x7E, FCS, a 0 stuffed after five
// 1 bits, bits least significant first) for the other call kinds. In HDLC
// framing received bits go through a 2048-byte FIFO, so a frame may span
// payloads; a frame whose FCS fails is dropped and counted.
//
// A message is reassembled in a 1024-byte buffer: begin segment, then
// segments numbered (last + 1) mod 16, up to the end segment. A gap drops the
// message; a message that would not fit is refused and the reassembly reset.
//
// Threads: onRtpPayload (and everything it calls, the listener included) runs
// on the medium's RTP receive path; sendClientData on the caller's thread. They
// share no mutable state; the counters are atomics.
class H224Handler : public virtual ReferencedObject {
public:
    static constexpr int REASSEMBLY_BUFFER_SIZE = 1024;
    static constexpr int HDLC_FIFO_SIZE = 2048;
    // A received payload longer than this is refused.
    static constexpr int MAX_PAYLOAD_SIZE = H224Segment::BUFFER_SIZE;
    // A frame we send (with FCS) is at most this long.
    static constexpr int MAX_SEND_FRAME_LENGTH = 260;
    // Smallest HDLC frame not refused as "Invalid size".
    static constexpr int MIN_HDLC_FRAME_LENGTH = 9;
    static constexpr int RTP_HEADER_SIZE = 12;
    // What the medium handler uses when nothing was negotiated.
    static constexpr int DEFAULT_CLOCK_RATE = 8000;
    static constexpr int DEFAULT_PAYLOAD_TYPE = 96;
    static constexpr int SEND_PACKET_CAPACITY = 8192;

    // listener: not owned, may be null; the H281Handler gets it too.
    // clock: RTP timestamps (null: the monotonic clock).
    H224Handler(bool hdlcFraming, H224Listener* listener, MillisecondClock* clock = nullptr);
    ~H224Handler() override;

    // One received RTP payload; true when it held at least one accepted frame.
    virtual bool onRtpPayload(const uint8_t* payload, int length);
    // Frames data as one segment (BS and ES, number 0) of the client and writes
    // an RTP packet into packet: version 2, payloadType, the next sequence
    // number, timestamp = now in ms x clockRate / 1000. False, nothing written,
    // when the frame would exceed 260 bytes or the packet's capacity.
    virtual bool sendClientData(const H224ClientID& client, int clockRate, int payloadType,
                                const uint8_t* data, int length, PacketRtp& packet);

    // The remote client table from the last Client List message.
    int getRemoteClientCount() const { return remoteClientCount_; }
    const H224ClientID& getRemoteClient(int index) const;
    // HDLC frames dropped for a failed FCS.
    int getFcsErrorCount() const { return fcsErrors_.load(std::memory_order_relaxed); }
    // Messages refused for not fitting the reassembly buffer.
    int getOversizedMessageCount() const { return oversized_.load(std::memory_order_relaxed); }
    bool isHdlcFraming() const { return hdlcReceive_; }
    H281Handler* getH281Handler() const { return h281_.get(); }

    // Builds the frame of one segment (address 0x00 0x71, control 0x03, zero
    // terminal addresses, the client ID, segmentOctet, data), without FCS, into
    // out; its length, or -1 when it does not fit.
    static int buildFrame(const H224ClientID& client, uint8_t segmentOctet, const uint8_t* data,
                          int length, uint8_t* out, int capacity);
    // HDLC-frames a frame: FCS appended (complement of the CRC, low byte
    // first), three flags, the bits least significant first with a 0 after
    // five 1 bits, three flags, zero bits to the byte. The payload length, or
    // -1 when it does not fit.
    static int hdlcEncode(const uint8_t* frame, int length, uint8_t* out, int capacity);

protected:
    // One accepted frame: reassembly, then dispatch of a complete message.
    virtual void onSegment(const H224Segment& segment);
    // A complete CME message; false when malformed.
    virtual bool onCmeMessage(const uint8_t* data, int length);

private:
    bool receivePlain(const uint8_t* payload, int length);
    bool receiveHdlc(const uint8_t* payload, int length);
    // A de-stuffed HDLC frame that ended at its closing flag.
    bool onHdlcFrame();
    bool deliverFrame(const uint8_t* bytes, int byteCount, int countedLength);
    void resetReassembly();
    bool onClientListMessage(const uint8_t* body, int length);
    void onExtraCapabilitiesMessage(const uint8_t* body, int length);

    UniLogger* logger_;
    const bool hdlcReceive_;
    const bool hdlcSend_;
    MillisecondClock* clock_;
    H224Listener* listener_;
    UniRef<H281Handler> h281_;

    // Reassembly (receive path).
    int lastSegment_ = -1;
    uint8_t reassembly_[REASSEMBLY_BUFFER_SIZE] = {};
    int fill_ = 0;
    H224Segment rxSegment_;

    // HDLC receive state: bits through the FIFO; a frame being read survives
    // the end of a payload.
    // Declared in reading order: each reader reads the one before it, and
    // they go in reverse.
    std::unique_ptr<FifoBufferST> fifo_;
    UniRef<ReaderWrapFifoBuffer> fifoReader_;
    UniRef<BitReaderWrap> bitReader_;
    UniRef<ReaderHDLC> hdlcReader_;
    bool inFrame_ = false;
    uint8_t hdlcFrame_[H224Segment::BUFFER_SIZE] = {};
    int hdlcFrameLength_ = 0;

    H224ClientID remoteClients_[16];
    int remoteClientCount_ = 0;

    uint16_t sequenceNumber_ = 0;  // send path
    std::atomic<int> fcsErrors_{0};
    std::atomic<int> oversized_{0};
};
