#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/text/UniStr.h"
#include "rtp/fec/PacketRtp_FEC.h"

class PacketRtp;
struct RtpHeader;
class PacketWrapperRX;
class PacketWrapperTX;
class FECHandlerSession;
class UniLogger;

// Parity FEC of one RTP session and its negotiation with the peer through the
// KV application messages. The session owns one handler for its whole life
// and calls it from its transmit work, its receive work and RTCP walk, and its
// one-second tick. Until FEC is negotiated (mode 0) the handler stays out of
// the way: it recovers nothing and protects nothing.
//
// Negotiation: after negotiate(n) and n ticks a FEC_HELLO transaction starts;
// the peer's FEC_HELLO or the response to ours enters KV mode (2). A request
// is sent at the next tick and repeated once a tick, keeping its transaction
// id, until answered; it is given up after five sends.
//
// Send side: groups of `window` consecutive media packets (starting at a
// sequence number SN with SN % window == 1) are XORed into one FEC packet,
// queued right after the group's last packet. Receive side: the last 24
// delivered packets are kept in a ring, so that one loss per group can be
// rebuilt from an FEC packet and the group's other packets.
//
// Threads: the negotiation state is guarded by the session's lock, which is
// never held while the listener is called or a packet is written. The send
// side runs in the transmit work only, the ring and recovery in the receive
// work only (the wire forms under a mutex of their own, kept by the reader
// threads); the flags the session reads from other threads are atomic.
class FECHandler {
public:
    static constexpr int MODE_UNKNOWN = 0;  // "UNKN": not negotiated
    static constexpr int MODE_RFC2733 = 1;  // "RFC2733" (never entered)
    static constexpr int MODE_KV = 2;       // "KVv1"
    // Results of onKvPacket.
    static constexpr int KV_CONSUMED = 0;
    static constexpr int KV_CONSUMED_COUNTED = 1;
    static constexpr int KV_NOT_HANDLED = 2;
    // What FEC covers (receive and transmit layer): nothing negotiated yet,
    // the plain packets (never chosen here), or the packets as they are on
    // the wire (protected when SRTP is on).
    static constexpr int LAYER_NONE = 0;
    static constexpr int LAYER_PLAIN = 1;
    static constexpr int LAYER_WIRE = 2;
    // The payload type by which received FEC packets are recognised and which
    // this handler announces in its FEC_HELLO.
    static constexpr int kOwnFecPayloadType = 29;
    // The window announced in our FEC_HELLO.
    static constexpr int kOwnWindow = 10;
    // Pending request commands (the KV FEC commands) and none.
    static constexpr int REQUEST_NONE = -1;
    // Sends of one request before it is given up.
    static constexpr int kMaxSends = 5;
    // Receive ring: slots and the bytes kept of each packet.
    static constexpr int kRingSlots = 24;
    static constexpr size_t kRingSlotSize = 1792;
    // The longest packet a recovery may rebuild, and the source lengths it uses.
    static constexpr int kMaxRecoveredLength = 1780;
    static constexpr int kMinSourceLength = 13;
    static constexpr int kMaxSourceLength = 1779;
    // The send accumulator's buffer.
    static constexpr int kAccumulatorSize = 2048;

    explicit FECHandler(FECHandlerSession* session);
    // Logs the non-zero failure totals.
    ~FECHandler();
    FECHandler(const FECHandler&) = delete;
    FECHandler& operator=(const FECHandler&) = delete;

    // Back to mode 0 with transmission disabled; a FEC_HELLO follows after
    // helloDelayTicks ticks. Reports mode 0 to the listener.
    void negotiate(int helloDelayTicks);
    // One tick of the session's one-second timer: sends or repeats the
    // pending request, or counts the HELLO delay down.
    void onTick();
    // A received KV message (the sub-packet's bytes) with its arrival time and
    // the length of the datagram that carried it: KV_CONSUMED,
    // KV_CONSUMED_COUNTED or KV_NOT_HANDLED (passed on as a plain APP packet).
    int onKvPacket(const unsigned char* message, int messageLength, uint32_t arrivalMs,
                   int datagramLength);
    // Asks the peer to start (true) or stop (false) sending FEC; postponed
    // until the FEC_HELLO exchange is complete.
    void requestStart(bool start);
    // A loss report of count packets from firstSn, when a FEC_HELLO was received.
    void sendLossReport(int firstSn, int count);
    // Enables or disables sending FEC (KV mode keeps the peer's window; the
    // hint is only logged).
    void configureFecTx(bool enabled, int window, int hint);
    // Whether a received RTP packet is an FEC packet (by its payload type).
    bool isFecPayloadType(const RtpHeader& rtp) const;

    // Receive side, from the session's receive work.
    // Copies a received media packet into the ring (at most 1792 bytes).
    void storeReceived(const PacketWrapperRX* wrapper);
    // The session decrypts SRTP at its intake, but parity over the protected
    // packets (LAYER_WIRE) is computed over the bytes that were sent: the
    // wire form of every authenticated packet is kept here as it arrives
    // (reader threads), in kWireSlots slots by sequence number, and a
    // recovery takes its sources from them.
    static constexpr int kWireSlots = 64;
    void keepWireForm(uint32_t ssrc, uint16_t sequenceNumber, const unsigned char* bytes,
                      int length);
    // Rebuilds missing packets firstSn..lastSn of ssrc before the entry at
    // queuePosition of the session's receive work queue; the number rebuilt.
    // lastRecordedExtSn and recordCount locate the gap in the session's
    // debug record, where rebuilt packets are marked.
    int recover(uint64_t firstSn, uint64_t lastSn, uint32_t ssrc, int queuePosition,
                uint64_t lastRecordedExtSn, int recordCount);

    // Send side, from the session's transmit work.
    // Adds an outgoing media packet (sent for the first time) to the group.
    void onSend(const PacketRtp& rtp);
    bool isFecPacketReady() const { return fecPacketReady_; }
    // Finalizes the ready FEC packet and describes it in a transmit wrapper
    // (the accumulator's buffer, which the caller copies); false when none.
    bool takeFecPacket(PacketWrapperTX* wrapper);
    // Clears the accumulator for the next group; the next FEC packet takes
    // the next sequence number.
    void resetAfterSend();

    int getMode() const { return mode_.load(std::memory_order_acquire); }
    // LAYER_WIRE once a FEC_HELLO was exchanged: FEC covers the packets as
    // they are on the wire; LAYER_PLAIN would mean unprotected packets
    // (never set).
    int getReceiveLayer() const { return receiveLayer_.load(std::memory_order_acquire); }
    int getTransmitLayer() const { return transmitLayer_.load(std::memory_order_acquire); }
    bool isStartWanted() const { return startWanted_.load(std::memory_order_acquire); }
    bool isTxEnabled() const { return txEnabled_.load(std::memory_order_acquire); }
    bool isHelloReceived() const { return helloReceived_.load(std::memory_order_acquire); }
    bool isHelloAcknowledged() const;
    // What the peer announced in its FEC_HELLO (-1 before), and the payload
    // type our FEC packets carry.
    int getPeerVersion() const;
    int getWindow() const;
    int getTxPayloadType() const;
    // The pending request: REQUEST_NONE or a KV FEC command, and its id.
    int getPendingCommand() const;
    int getPendingTransactionId() const;
    // Bytes the ring holds of extSn (receive work only); -1 when not held.
    int getStoredLength(uint64_t extSn) const;
    // Failure totals.
    int getRecoveryFailures() const { return recoveryFailures_; }
    int getInvalidRecoveredLengths() const { return invalidRecoveredLengths_; }
    int getOversizedReceived() const { return oversizedReceived_; }

    // The session's name, " %p", " FEC[", the mode name and "]".
    UniStr describe() const;
    // "UNKN", "RFC2733", "KVv1"; null for any other value.
    static const char* modeName(int mode);

private:
    struct Request {
        int command = REQUEST_NONE;
        int transactionId = 0;
        int retries = 0;
    };
    // A slot's bytes (kRingSlotSize) live in ringBytes_, apart from the slot
    // headers: a session that never stores a packet never touches them.
    struct RingSlot {
        int length = -1;  // -1: empty
        uint32_t ssrc = 0;
        uint64_t extSn = 0;
        unsigned char* bytes = nullptr;
    };
    // A wire form as it arrived.
    struct WireSlot {
        int length = -1;  // -1: empty
        uint32_t ssrc = 0;
        uint16_t sequenceNumber = 0;
        unsigned char* bytes = nullptr;
    };
    // A packet a recovery XORs in: its bytes and where it came from.
    struct Source {
        const unsigned char* bytes;
        int length;
        char origin;  // 'L' ring slot, 'Q' queued, 'W' wire form
        uint64_t extSn;
    };

    // Under the session's lock: a new transaction, sent at the next tick.
    void startTransaction(int command);
    // Builds one KV FEC request behind the feedback prefix and writes it.
    void writeRequest(int command, int transactionId, bool retransmission);
    // Answers a request whose response-requested flag was set.
    void writeResponse(uint16_t messageType, uint16_t transactionId);
    // The bodies of the KV types: KV_* results.
    int handleFecMessage(const unsigned char* message, int messageLength);
    int handleLossReport(const unsigned char* message, int messageLength, uint32_t arrivalMs,
                         int datagramLength);
    void resetAccumulator();
    // Collects up to `wanted` packets of ssrc that the FEC packet protects,
    // k excepted: from the ring, then from the receive queue (only packets
    // still in their wire form when the parity covers protected packets),
    // then from the wire forms. The number found. Under wireMutex_.
    int collectSources(const PacketRtp_FEC& fec, uint64_t snBase, uint64_t k, uint32_t ssrc,
                       int queuePosition, Source* sources, int wanted);
    // Rebuilds k into the FEC entry's own buffer and moves it into the
    // receive work queue: 1 rebuilt, -1 the FEC packet failed and was dropped.
    int rebuild(int fecIndex, PacketRtp_FEC& fec, uint64_t k, uint32_t ssrc, int queuePosition,
                const Source* sources, int count, uint64_t lastRecordedExtSn, int recordCount);
    void countRecoveryFailure(uint64_t k);

    FECHandlerSession* const session_;
    UniLogger* logger_;

    // Negotiation (the session's lock).
    std::atomic<int> mode_{MODE_UNKNOWN};
    std::atomic<int> receiveLayer_{LAYER_NONE};
    std::atomic<int> transmitLayer_{LAYER_NONE};
    std::atomic<uint16_t> transactionCounter_{0};
    Request pending_;
    int helloCountdown_ = 0;
    int peerVersion_ = -1;
    // Read by the transmit work too.
    std::atomic<int> window_{-1};
    std::atomic<int> txPayloadType_{kOwnFecPayloadType};
    std::atomic<bool> startWanted_{false};
    std::atomic<bool> helloReceived_{false};
    bool helloAcknowledged_ = false;
    std::atomic<bool> txEnabled_{false};

    // Receive side (the receive work).
    std::unique_ptr<RingSlot[]> ring_;
    std::unique_ptr<unsigned char[]> ringBytes_;  // kRingSlots * kRingSlotSize
    uint64_t lastStoredExtSn_ = 0;
    bool anyStored_ = false;
    int recoveryFailures_ = 0;
    int invalidRecoveredLengths_ = 0;
    int oversizedReceived_ = 0;
    // The wire forms: written by reader threads, read by recoveries; the
    // bytes are allocated with the first one kept.
    std::mutex wireMutex_;
    std::unique_ptr<WireSlot[]> wire_;
    std::unique_ptr<unsigned char[]> wireBytes_;  // kWireSlots * kRingSlotSize

    // Send side (the transmit work).
    std::unique_ptr<unsigned char[]> accumulatorBuffer_;
    PacketRtp_FEC accumulator_;
    int nextExpectedSn_ = -1;
    uint16_t fecSequenceNumber_ = 0;
    bool fecPacketReady_ = false;
    bool restartAccumulator_ = true;
};
