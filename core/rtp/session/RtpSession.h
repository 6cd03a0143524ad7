#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/event/EvEventListener.h"
#include "base/object/ReferencedObject.h"
#include "base/stream/Packet.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "rtp/fec/FECHandlerSession.h"
#include "rtp/fec/VRFOHandlerSession.h"
#include "rtp/packet/RtpHeader.h"
#include "rtp/shared/RtpSessionTypes.h"
#include "rtp/srtp/SrtpProcessor.h"

class BuffersAllocator;
class DSocketAddr;
class EvEvent;
class MillisecondClock;
class FECHandler;
class PacketRtcpRR;
class PacketRtp;
class PacketWrapper;
class PacketWrapperRX;
class PacketWrapperTX;
class RtpSessionQueueRX;
class RtpSessionQueueTX;
struct RtpDeliveryPoint;
struct RtpSequenceState;
class RtpSourceValidation;
struct RtpDebugInfo;
class RtpEndpoint;
class RtpSessionListener;
class RtpStats;
struct srtp_ctx_t_;
class RtpEarlyHold;
class UniLogger;
class UniStrBuf;
class UniTimer;
class VRFOHandler;

// One RTP/RTCP stream pair of one medium of a call. It numbers and paces what
// the medium sends, protects it with SRTP, receives, orders, repairs and
// unprotects what arrives, answers and raises RTCP feedback, keeps the
// statistics and reports to one RtpSessionListener.
//
// Threads: callers on call-control threads configure, send and close; reader
// threads hand in datagrams (onRtpDatagram & co.); the endpoint's processing
// threads run the three kinds of work (receive, transmit, delivery) through
// claimWork/processWork, at most one thread per kind; the timer thread runs
// the one-second tick. Packets live in a fixed pool of chunks and two rings of
// 500 wrappers: nothing is allocated per packet.
//
// A subclass provides the wire (sendRtp/sendRtcp) and onClose. Times are
// milliseconds of the session's clock (the monotonic one unless a test hands
// in its own) kept in 32 bits and compared by 32-bit differences.
//
// The receive path, one file per stage: RtpSessionIntake.cpp (the datagram
// entry points, the source check and the RTCP walk), RtpSessionSequence.cpp
// (sequence tracking, loss, NACKs both ways), RtpSessionOrdering.cpp (the
// receive work: ordering, gap wait, FEC repair, SRTP, consistency) and
// RtpSessionDelivery.cpp (the delivery work and the listener). Its FEC
// handler and VRFO handler reach the session only through FECHandlerSession
// and VRFOHandlerSession.
//
// Receiving never starves sending: the session holds at most
// getReceiveInputLimit() received packets at once, in all its receive queues
// together (waiting for the receive work, for a gap, for repair or for the
// listener), so that neither a flood of datagrams nor a listener that falls
// behind takes the rest of the pool from what the session sends. Packets of
// other sources than the peer's stream are refused at the intake
// (RtpSourceValidation).
class RtpSession : public ReferencedObject,
                   public EvEventListener,
                   public RtpSessionTypes,
                   public FECHandlerSession,
                   public VRFOHandlerSession,
                   public SrtpLogDescriber {
public:
    // Session kinds: over sockets, and the emulated endpoint's own.
    static constexpr int KIND_SOCKET = 1;
    static constexpr int KIND_EMULATED = 2;

    // Work kinds that the endpoint's processing threads claim.
    static constexpr int WORK_RECEIVE = 0;
    static constexpr int WORK_TRANSMIT = 1;
    static constexpr int WORK_DELIVERY = 2;
    static constexpr int WORK_KINDS = 3;

    static constexpr int kWrapperCount = 500;
    static constexpr int kChunkSize = 1792;
    static constexpr int kVideoChunkCount = 500;
    static constexpr int kDefaultChunkCount = 40;
    // The share of the pool that received packets waiting for the receive
    // work leave to sending, in eighths: the transmit queue holds what was
    // sent for kTransmitMaxAgeMs (about 11 packets of 20 ms audio) besides
    // RTCP.
    static constexpr int kTransmitReserveEighths = 3;
    static constexpr int kPayloadTypes = 128;
    static constexpr int kMaxCnameLength = 255;
    // Compounds that the session builds are made in a buffer of this size.
    static constexpr int kCompoundCapacity = 2048;
    // Received RTCP datagrams of this size or more are dropped.
    static constexpr int kMaxRtcpDatagram = 1500;
    static constexpr int kGapWaitRepairMs = 200;
    static constexpr int kGapWaitPlainMs = 20;
    static constexpr uint32_t kFecFlowingMs = 1000;
    static constexpr int kTransmitMaxAgeMs = 200;
    // Media queued while protection is on and no sending key has come yet
    // (DTLS-SRTP until its handshake ends) waits for the key: a video
    // stream's first key picture is among it, and the far end has nothing
    // to decode until it comes. Video waits up to kKeyWaitVideoMs, other
    // media no longer than anything else unsent (stale audio only adds
    // delay); what waited longer is dropped and counted as unprotectable.
    static constexpr int kKeyWaitVideoMs = 1000;
    static constexpr int kTransmitRetryDelayMs = 1;
    static constexpr int kNackSpan = 32;
    // A gap is NACKed once it has been missing for the reordering window
    // (RtpNackSchedule), at least this long: a packet that a later one
    // overtook is not asked for.
    static constexpr int kNackReorderMinMs = 10;
    // The window before the stream has shown how it reorders.
    static constexpr int kNackReorderStartMs = 40;
    // The reordering window grows to at most this: a window beyond the
    // repair wait sends no NACK (the repair could not come in time).
    static constexpr int kReorderWindowMaxMs = 2 * kGapWaitRepairMs;
    // A NACKed packet's first copy with no second within this long (or the
    // reordering window, when longer) was its original, not a repair.
    static constexpr int kRepairTwinMs = 20;
    // A gap is held for a playout time at most this far ahead, and at most
    // this long after the packet before it: beyond, timestamps jumped.
    static constexpr int kPlayoutHoldMaxMs = 1000;
    // Sequence-number distance beyond which a stream is taken as resynchronised.
    static constexpr int kMaxMisorder = 500;
    // How long the receive work rests when it finds nothing new.
    static constexpr int kReceiveIdleMs = 5;
    static constexpr const char* kByeReason = "Close RTP session";

    // How received RTP reaches the listener. SEQUENCE (the default): in
    // sequence order; a gap is waited for (the gap wait) and a packet behind
    // the delivery point is dropped as late. ARRIVAL, for a listener that
    // orders packets itself (an adaptive jitter buffer, which holds far more
    // than the gap wait): each packet goes on as soon as it arrives, a late
    // one too unless it was delivered already or lies
    // RtpArrivalWindow::kSize or more behind the newest; loss is counted as
    // in sequence order, and a late packet takes its loss back. While FEC
    // packets arrive (one within kFecFlowingMs) the sequence order holds,
    // since repair needs the gaps.
    enum class ReceiveOrder { SEQUENCE, ARRIVAL };
    static const char* receiveOrderName(ReceiveOrder order);

    // endpoint (may be null for a session outside any endpoint) is referenced
    // for the session's life; logId ("AUDIO", "VIDEO", "VIDEO_H239" ...) is
    // not copied and must outlive the session; clock (null: the monotonic
    // clock) must outlive it too and is read from the constructor on.
    RtpSession(RtpEndpoint* endpoint, const char* logId, int kind,
               MillisecondClock* clock = nullptr);

    // --- identity ----------------------------------------------------------
    // logId, " session=%p", " localSSRC=%08x", " remoteSSRC=%08x", then
    // describeTransport(); every log line of the session starts with it.
    UniStr describe() const override;
    const char* getLogId() const override { return logId_; }
    int getKind() const { return kind_; }
    RtpEndpoint* getEndpoint() const { return endpoint_; }
    uint32_t getLocalSsrc() const override { return localSsrc_; }
    uint32_t getRemoteSsrc() const override { return remoteSsrc_.load(std::memory_order_relaxed); }
    UniLogger* getLogger() const { return logger_; }

    // --- listener ----------------------------------------------------------
    void setListener(RtpSessionListener* listener);
    // Runs fn(listener) under the listener mutex when a listener is set; false
    // when none is. Every call into the listener goes through here.
    template <typename Fn>
    bool callListener(Fn&& fn) {
        std::lock_guard<UniMutex> guard(listenerMutex_);
        if (!listener_) return false;
        fn(listener_);
        return true;
    }

    // --- configuration -----------------------------------------------------
    // A payload type of 128 or more is logged and refused.
    void setInputClockRate(unsigned payloadType, int rate);
    void setOutputClockRate(unsigned payloadType, int rate);
    // 0 when unknown or outside 0..127.
    int getInputClockRate(int payloadType) const;
    int getOutputClockRate(int payloadType) const;
    // Longer texts are cut to their first 255 characters.
    void setCname(const char* cname);
    UniStr getCname() const;
    // CTX_CURRENT answers true and changes nothing; other values than
    // CTX_SIGNALING and CTX_REFLECTIVE are refused.
    bool switchContext(int context);
    int getContext() const { return context_.load(std::memory_order_relaxed); }
    static const char* contextName(int context) { return RtpSessionTypes::contextName(context); }
    // Negotiated RTCP features, written by the medium whenever they change.
    void setReducedSize(bool on) { reducedSize_.store(on, std::memory_order_relaxed); }
    bool isReducedSize() const { return reducedSize_.load(std::memory_order_relaxed); }
    void setNackEnabled(bool on) { nackEnabled_.store(on, std::memory_order_relaxed); }
    // In sequence order, a gap is waited for at least this long (0: only the
    // gap wait): a listener whose packets have a later deadline than the gap
    // wait (video, held for its playout delay) lets reordered packets catch up.
    void setReorderWaitMs(int ms) { reorderWaitMs_.store(ms > 0 ? ms : 0); }
    int getReorderWaitMs() const { return reorderWaitMs_.load(); }
    // The listener's playout clock (video: its PacketsQRTP anchor), by which
    // a packet of RTP time T plays at wallMs + (T - rtpTime) / clock rate
    // plus its playout delay. Once set, in sequence order a gap before a
    // packet is held until wallMs + (T - rtpTime) / clock rate plus the
    // reorder wait (its playout time less the time to decode; at most
    // kPlayoutHoldMaxMs ahead), or for the repair wait if that ends later:
    // a packet that the network held back longer than its neighbours still
    // completes its frame while the frame can play on time.
    void setPlayoutAnchor(uint32_t wallMs, uint32_t rtpTime);
    bool isNackEnabled() const { return nackEnabled_.load(std::memory_order_relaxed); }
    // RTP/RTCP multiplexing (RFC 5761): accept RTCP that arrives on the RTP
    // port (from the offer on), and send RTCP from and to the RTP port (once
    // the answer agreed). Sessions without sockets of their own ignore it.
    virtual void setRtcpMux(bool accept, bool send) {
        (void)accept;
        (void)send;
    }
    virtual bool isRtcpMuxSending() const { return false; }

    // Any thread; takes effect with the next receive work.
    void setReceiveOrder(ReceiveOrder order);
    ReceiveOrder getReceiveOrder() const;

    // --- life --------------------------------------------------------------
    // Starts the one-second tick; the endpoint calls it once the session is
    // registered.
    void start();
    // Runs once: drains and blocks all work, stops the tick, sends the final
    // report with BYE, calls onClose, leaves the endpoint, frees the queues and
    // logs the closing summary. The caller holds a reference until it returns.
    // Must not be called from inside a listener call.
    void close();
    bool isClosed() const { return closed_.load(std::memory_order_acquire) > 0; }

    // --- work claiming (the endpoint's processing threads) -----------------
    // True when work of the kind is pending, due by nowMs and no other thread
    // holds it; the claim is then held until processWork returns.
    bool claimWork(int kind, uint32_t nowMs);
    // Runs the claimed work and releases the claim.
    void processWork(int kind, uint32_t nowMs);
    // Milliseconds until claimable work of the kind falls due: 0 when due now,
    // -1 when nothing is pending (or another thread holds it, or closed).
    // Lets idle processing threads sleep until the next due time.
    int workDelayMs(int kind, uint32_t nowMs) const;
    // The endpoint counts each hand-out of the session to a processing thread;
    // handBack releases the thread's reference and then ends the hand-out, so
    // that close() can wait until no processing thread holds the session and
    // the last reference is never dropped on a processing thread.
    void noteHandedOut() { handedOut_.fetch_add(1, std::memory_order_acq_rel); }
    static void handBack(RtpSession* session);

    // --- SRTP keys ---------------------------------------------------------
    // Installs a libsrtp context (owned from then on) for sending or receiving.
    // A context that cannot be installed keeps protection required for that
    // direction (nothing is sent or accepted in clear); no context turns that
    // direction off. The other direction never changes.
    bool setKeyEncrypt(srtp_ctx_t_* context, const SrtpProfileInfo* info, bool withRtcp);
    bool setKeyDecrypt(srtp_ctx_t_* context, const SrtpProfileInfo* info, bool withRtcp);
    // The reset forms: protection off for that direction only; installed
    // contexts stay.
    bool setKeyEncrypt(std::nullptr_t);
    bool setKeyDecrypt(std::nullptr_t);
    int getEncryptSuite() const;
    int getDecryptSuite() const;
    // DTLS-SRTP without multiplexing: SRTCP takes the keys of the RTCP
    // port's own association (setRtcpKeys); until they arrive RTCP is
    // neither sent nor accepted. Off: SRTCP uses the SRTP keys again.
    void setSeparateRtcpKeys(bool on);
    bool isSeparateRtcpKeys() const;
    // The RTCP association's contexts (owned from then on).
    bool setRtcpKeys(srtp_ctx_t_* encrypt, srtp_ctx_t_* decrypt, const SrtpProfileInfo* info);
    // Both directions at once (DTLS-SRTP sets them before any key exists, so
    // that nothing goes out or is accepted in clear until its keys arrive).
    void setSrtpOn(bool on);
    void setSrtcpOn(bool on);
    bool isSrtpOnTx() const { return srtpOnTx_.load(std::memory_order_acquire); }
    bool isSrtpOnRx() const override { return srtpOnRx_.load(std::memory_order_acquire); }
    bool isSrtcpOnTx() const { return srtcpOnTx_.load(std::memory_order_acquire); }
    bool isSrtcpOnRx() const { return srtcpOnRx_.load(std::memory_order_acquire); }
    SrtpProcessor* getSrtpProcessor() const { return srtp_.get(); }

    // --- FEC control (forwarded to the FEC handler) ------------------------
    void startFec();
    void stopFec();
    void configureFecTx(bool enabled, int window, int hint);
    bool isFecStartRequested() const;
    bool isFecTxEnabled() const;
    bool isFecActive() const;
    // The signalled RTCP address changed: FEC negotiation starts again.
    void onRtcpAddressChanged();
    FECHandler* getFecHandler() const { return fec_.get(); }
    VRFOHandler* getVrfoHandler() const { return vrfo_.get(); }

    // --- statistics --------------------------------------------------------
    // Copies; the current record keeps counting while it is copied.
    RtpStats getCurrentStats() const;
    RtpStats getLastSecondStats() const;
    // The running record that the SRTP processor and the FEC handler count into.
    RtpStats& currentStats() override { return *stats_; }
    int getRoundTripMs() const { return roundTripMs_.load(std::memory_order_relaxed); }
    RtpDebugInfo getDebugInfo() const;
    uint32_t nextNoticeNumber() { return noticeCounter_.fetch_add(1) + 1; }
    // Packets refused by the receive and transmit input queues.
    uint32_t getReceiveRejects() const { return rxRejects_.load(); }
    uint32_t getTransmitRejects() const { return txRejects_.load(); }
    // RTP packets handed to the listener (counted under the listener mutex,
    // just before the call) and RTP packets the session took from its
    // sender through sendRtpPacket: a recorder of the listener's or the
    // sender's packets holds that mutex, or the sender's own, to read a
    // count no packet passes while it is read.
    int64_t getDeliveredRtpCount() const { return deliveredRtp_.load(); }
    int64_t getTakenRtpCount() const { return takenRtp_.load(); }
    // The most received packets (pool chunks) the session holds at once, in
    // all its receive queues; a datagram beyond them is refused.
    int getReceiveInputLimit() const { return receiveInputLimit_; }

    // --- receive entry points (reader threads) -----------------------------
    // What the intake made of an RTP datagram; each outcome but QUEUED is
    // counted in the statistics under its cause.
    enum class Intake {
        QUEUED,          // in the receive input queue (in clear when SRTP is on)
        CORRUPTED,       // the header does not fit the datagram (rxRtpCorruptedCount)
        UNSECURE,        // clear RTP while protection is required (rxSrtpDroppedUnsecureCount)
        AUTH_FAILED,     // SRTP refused it: authentication, replay, keys (rxSrtpDecryptErrors,
                         // rxSrtpDuplicateCount)
        REFUSED_SOURCE,  // another SSRC than the stream's (rxRtpRefusedSourceCount)
        QUEUE_FULL,      // no room (rxRtpDroppedQueueFullCount)
        HELD             // protection required and its key not yet installed: kept until
                         // the key comes (then through this intake), or counted under
                         // rxSrtpDroppedUnsecureCount when given up
    };
    static const char* intakeName(Intake intake);
    // RTP held for the receiving key now, and at most (RtpEarlyHold).
    int getEarlyHeldCount() const;
    int getEarlyHoldCapacity() const;
    // Decodes the RTP header (the only time it is decoded) and goes on as
    // below; a header that does not fit its datagram is counted as corrupted.
    Intake onRtpDatagram(const unsigned char* data, int length, uint32_t nowMs);
    // A datagram whose header the socket layer has decoded already. With a
    // receiving key the packet is authenticated and decrypted here, before
    // the source check, before it takes a place in any queue and before any
    // sequence or jitter state sees it: a forged or replayed packet costs
    // its check and nothing else.
    Intake onRtpDatagram(const RtpHeader& header, const unsigned char* data, int length,
                         uint32_t nowMs);
    // A datagram the transport refused before the intake: RTP (header, when
    // one was decoded) from another address than the peer's once its
    // address is known (WRONG_ADDRESS), or anything for a medium that the
    // call did not negotiate (NOT_NEGOTIATED). Counted as received and
    // under its cause, logged once per hundred; nothing else moves.
    enum class Refusal { WRONG_ADDRESS, NOT_NEGOTIATED };
    void noteRefusedDatagram(Refusal refusal, const RtpHeader* header, int length);
    void onRtcpDatagram(const unsigned char* data, int length, uint32_t nowMs);
    void onDtlsDatagram(const unsigned char* data, int length, uint32_t nowMs);
    // A DTLS datagram on the RTCP socket (the RTCP component's association).
    void onRtcpDtlsDatagram(const unsigned char* data, int length, uint32_t nowMs);
    // The receive-queue type of such a datagram.
    static constexpr uint32_t kTypeRtcpDtls = Packet::TYPE_RAWBYTES | 1u;
    // Copies a packet into the receive input queue: 0, or ERROR_CANNOT_QUEUE.
    // An RTP-family packet has its header decoded here. RTP of a source that
    // is refused (RtpSourceValidation) is counted and dropped: 0 as well.
    int enqueueRx(const unsigned char* data, int length, int capacity, uint32_t type,
                  uint32_t nowMs, bool isProtected) override;

    // --- transmit ----------------------------------------------------------
    // Queues an RTP (or RTP_FEC) packet; the session writes its SSRC on sending.
    int sendRtpPacket(PacketRtp& packet);
    // Queues an RTCP packet for the given direction.
    int sendRtcpPacket(Packet& packet, int direction) override;
    // Queues bytes with pacing (RTP socket) for the transmit work: 0, or
    // ERROR_CANNOT_QUEUE when the queue or pool is full or the session closed.
    int enqueueTx(const unsigned char* data, int length, int capacity, uint32_t type, int protocol,
                  int direction, bool isProtected);
    // Feedback written at once; true when a write sent the whole compound.
    bool sendTmmbr(uint32_t bitrate, int overhead);
    // 1 PLI, 2 FIR (five times), 0 nothing.
    bool sendFastUpdate(int kind);
    // An RR with the given report blocks: ERROR_NO_ERROR, a negative write
    // result, or ERROR_UNKNOWN_ERROR (not built, or not written whole).
    int sendReceiverReport(const unsigned char* blocks, int length);
    // Protects (when SRTCP is on for sending and *isProtected is false) and
    // writes one compound: the bytes written or a negative result
    // (ERROR_SECURITY_FAILURE when protection failed, ERROR_EMPTY_AFTER_PROTECT
    // when it left nothing). length and isProtected are updated so that the
    // caller may send the same protected bytes again.
    int writeRtcp(uint32_t type, unsigned char* data, int& length, int capacity, int direction,
                  uint32_t nowMs, bool& isProtected) override;
    // The head of every feedback compound: an RR (with the given report
    // blocks) and the SDES, or nothing under reduced size without blocks and
    // SRTCP. The bytes written, 0 on failure or for an empty prefix.
    int buildFeedbackPrefix(unsigned char* buffer, int capacity, const unsigned char* blocks,
                            int blocksLength) override;

    // --- tick --------------------------------------------------------------
    // The timer's event runs onTimer and then the FEC handler's tick.
    void onEvent(EvEvent* event) override;
    // The one-second tick: loss percentages, statistics snapshots, reports.
    virtual void onTimer();

    // --- the wire (subclass) -----------------------------------------------
    // Writes RTP: bytes written or a negative result
    // (WriterDSocketUDP::ERROR_NO_ADDRESS: no peer address).
    virtual int sendRtp(const unsigned char* data, int length) = 0;
    virtual int sendRtcp(const unsigned char* data, int length, int direction) = 0;
    // Appends transport details to describe(); nothing by default.
    virtual void describeTransport(UniStrBuf& text) const { (void)text; }

    // The session's clock: milliseconds in 32 bits.
    uint32_t nowMs() const override;
    MillisecondClock* getClock() const { return clock_; }

    // Guards the CNAME, keys and suite queries, addresses (subclass), the
    // context and the final report. Recursive.
    UniMutex& getSessionMutex() const override { return sessionMutex_; }

protected:
    ~RtpSession() override;

    // Called once by close(), after the final report.
    virtual void onClose() = 0;
    // The peer's RTCP address for DIR_SRC or DIR_DST in the current context,
    // for the periodic and final reports of sessions over sockets; true when
    // it has a port. None by default.
    virtual bool lookUpReportAddress(int direction, DSocketAddr& address) const;

private:
    class PresentationRateWindow;

    // --- FECHandlerSession: what the FEC handler uses of the session --------
    const void* getSessionAddress() const override { return this; }
    void reportFecModeChanged(int mode) override;
    void reportFecStartRequest(int kind, int window, int windowAgain, int value) override;
    void reportFecStopRequest() override;
    int receiveWorkCount() const override;
    const PacketWrapperRX* receiveWorkAt(int index) const override;
    void insertReceiveWork(PacketWrapperRX* entry, int index) override;
    int fecQueueCount() const override;
    PacketWrapperRX* fecQueueAt(int index) const override;
    void dropFecEntry(PacketWrapperRX* entry, int index) override;
    PacketWrapperRX* takeFecEntry(int index) override;
    void noteRecoveredInDebugRecord(uint64_t extSn, uint64_t lastRecordedExtSn,
                                    int recordCount) override;

    // The work kinds.
    void runReceiveWork(uint32_t nowMs);
    void runTransmitWork(uint32_t nowMs);
    void runDeliveryWork();

    // Intake and classification (RtpSessionIntake.cpp), reader threads.
    // Copies the datagram into the receive input queue and wakes the receive
    // work. what names the packet in the log line of a refused one; header
    // (RTP family only) travels with the entry. False when the queue refused
    // it; RTP of a refused source is dropped here and answers true.
    bool queueReceived(const unsigned char* data, int length, int capacity, uint32_t type,
                       uint32_t nowMs, bool isProtected, const char* what, const RtpHeader* header,
                       Intake* intake = nullptr);
    // SRTP at the intake: unprotects a copy, keeps the wire form for FEC
    // repair when FEC covers the protected packets, and queues the clear one.
    Intake authenticateAndQueue(const RtpHeader& header, const unsigned char* data, int length,
                                uint32_t nowMs);
    // Logs a failed unprotection (the processor counted it) once per hundred.
    void noteUnprotectFailure(int result, uint16_t sequenceNumber);
    // The source check of an RTP packet: false when it is refused (counted
    // and logged once per hundred).
    bool admitSource(const RtpHeader& header, uint32_t nowMs);
    // Counts a packet an input queue ("RX" or "TX") refused and logs every
    // hundredth.
    void noteQueueReject(std::atomic<uint32_t>& rejects, const char* queue, const char* what,
                         int length);
    void setReceivePending();
    // SRTCP: false when the compound must be dropped whole; *length becomes
    // the plain length.
    bool unprotectCompound(unsigned char* buffer, int* length);
    // The walk classifies the sub-packets of its own copy of the compound.
    uint32_t classifyRtcp(uint8_t packetType, unsigned char* data, int size, int remaining, bool kv,
                          int datagramLength, uint32_t nowMs, bool& queue, bool& kvCounted);
    uint32_t classifyFeedback(uint8_t packetType, unsigned char* data, int size, int datagramLength,
                              bool& queue);
    bool isNewFir(unsigned char* data, int size);
    void countTplr(unsigned char* data, int size);

    // Sequence tracking and NACK (RtpSessionSequence.cpp), receive work.
    void trackSequence(PacketWrapperRX* entry, uint32_t workNowMs);
    void noteLoss(int delta, uint16_t sequenceNumber);
    void noteOutOfOrder(PacketWrapperRX* entry, uint16_t sequenceNumber);
    // count numbers from firstExtSn, missing since seenMs, count lost on the
    // network side (as the report blocks carry it) now; in the statistics'
    // cumulative count at once or, when held (the stream reorders), once
    // missing for lossDelayMs(); in each second's figure once missing that
    // long in either case.
    void countLoss(uint64_t firstExtSn, int count, uint32_t seenMs, uint32_t nowMs, bool held);
    // extSn, counted lost on the network side, arrived after all.
    void takeBackLoss(uint64_t extSn);
    // Held numbers whose time is over: cumulative of them count in the
    // statistics' cumulative count now, settled in each second's figure.
    void releaseLoss(int cumulative, int settled);
    // How long a number is missing before it counts lost in the statistics
    // on a stream that reorders: its NACK and retransmission time.
    uint32_t lossDelayMs() const;
    void updateJitter(const PacketWrapperRX* entry);
    // A gap of count numbers from firstExtSn waits for the reordering window.
    void scheduleMissing(uint64_t firstExtSn, int count, uint32_t nowMs);
    // Gaps whose reordering window has passed: the numbers still missing
    // count lost and are NACKed (or reported to the FEC peer).
    void sendDueNacks(uint32_t nowMs);
    // The gap of count numbers from firstExtSn, seen at seenMs (and counted
    // lost then, or not).
    void settleGap(uint64_t firstExtSn, int count, uint32_t seenMs, bool counted, uint32_t nowMs,
                   bool asks);
    // Every waiting gap counts now (the call ends).
    void settleGaps();
    void requestMissing(uint16_t firstMissing, int count, uint32_t nowMs);
    bool serveNacks();
    void markRetransmission(uint16_t sequenceNumber, int& position);

    // Ordering and repair (RtpSessionOrdering.cpp), receive work.
    void takeIntake(PacketWrapperRX* const* intake, int count, uint32_t nowMs);
    bool takeFecIntake(PacketWrapperRX* entry);
    void placeInWorkQueue(PacketWrapperRX* entry);
    void serveDtls();
    void recordReceiveDebug(uint64_t& lastRecorded, int& recordCount);
    bool chooseDeliveries(uint32_t nowMs, uint64_t lastRecorded, int recordCount);
    // A gap before entry is held for its playout time (setPlayoutAnchor).
    bool holdsForPlayout(const PacketWrapperRX* entry, uint32_t nowMs) const;
    bool decryptRtp(PacketWrapperRX* entry);
    bool checkConsistency(PacketWrapperRX* entry);
    // The consistency check of arrival order: false when the entry was
    // delivered already or lies beyond the arrival window.
    bool checkArrival(PacketWrapperRX* entry);
    // Arrival order is asked for and no FEC packet arrived lately.
    bool isArrivalOrder(uint32_t nowMs) const;
    // Counts an RTP entry dropped as late or as a second copy.
    void noteLateDropped(const PacketWrapperRX* entry);
    void dropStaleFec();

    // Delivery (RtpSessionDelivery.cpp): the receive work hands entries over,
    // the delivery work calls the listener.
    void handOverForDelivery(PacketWrapperRX* entry);
    void dispatchProtocolEvents();
    void onTmmbrDelivered(const PacketWrapperRX* entry);
    void onVrfoDelivered(const PacketWrapperRX* entry);
    void deliverRtp(PacketWrapperRX* entry);
    void deliverRtcp(PacketWrapperRX* entry);
    void deliverNotice(PacketWrapperRX* entry);

    // Reports (RtpSessionReports.cpp): received SR and RR blocks.
    void readReports();

    // Transmit helpers (RtpSessionTransmit.cpp).
    int sendTxPacket(PacketWrapperTX* entry);
    void accountSent(PacketWrapperTX* entry, uint32_t nowMs, int payloadLength);
    void moveTxIntake();
    void fillTransmitDebug();
    uint32_t pacedDueTime(uint32_t nowMs);
    void setTransmitPending();

    // Reports (RtpSessionReports.cpp), sent.
    void addReportBlock(PacketRtcpRR& report, const RtpStats& snapshot, uint32_t nowMs);
    int appendSdes(unsigned char* buffer, int capacity) const;
    int appendBye(unsigned char* buffer, int capacity) const;
    int buildReport(unsigned char* buffer, int capacity, bool sender, bool withBlock,
                    const RtpStats& snapshot, uint32_t nowMs);
    void sendReports(const RtpStats& snapshot, uint32_t nowMs, bool withBye);
    void writeFeedback(uint32_t type, unsigned char* buffer, int length, int times, int direction,
                       bool& anyWhole, uint32_t nowMs);
    void updateLossPercentages();

    // The hold for RTP that comes before the receiving key
    // (RtpSessionEarlyHold.cpp). The Locked ones run under its mutex.
    bool isAwaitingReceiveKey() const;
    Intake holdEarly(const RtpHeader& header, const unsigned char* data, int length, uint32_t now);
    void releaseEarlyHoldLocked(uint32_t now);
    void serviceEarlyHold(uint32_t now);
    void dropEarlyHoldOnClose();
    void noteUnsecureDrop(uint16_t sequenceNumber);
    Intake intakeRtp(const RtpHeader& header, const unsigned char* data, int length, uint32_t now);

    // Close helpers.
    void freeQueuesOnClose();
    void logClosingSummary();
    void signalWork(int kind);

    const char* const logId_;
    const int kind_;
    RtpEndpoint* const endpoint_;
    MillisecondClock* const clock_;
    std::atomic<int> context_;
    mutable UniMutex listenerMutex_;
    mutable UniMutex sessionMutex_;
    UniLogger* logger_;
    std::unique_ptr<UniTimer> timer_;

    // The pool and the wrapper rings outlive the queues (declared first).
    std::unique_ptr<BuffersAllocator> pool_;
    std::unique_ptr<PacketWrapperRX[]> rxWrappers_;
    std::unique_ptr<PacketWrapperTX[]> txWrappers_;
    // Entries of the five receive queues together (PacketsQ::countHeldIn).
    std::atomic<int> receivedHeld_{0};
    std::unique_ptr<RtpSessionQueueRX> rxInput_;
    std::unique_ptr<RtpSessionQueueRX> rxWork_;
    std::unique_ptr<RtpSessionQueueRX> delivery_;
    std::unique_ptr<RtpSessionQueueRX> deliveryWork_;
    std::unique_ptr<RtpSessionQueueRX> fecQueue_;
    std::unique_ptr<RtpSessionQueueTX> txInput_;
    std::unique_ptr<RtpSessionQueueTX> txQueue_;
    std::atomic<uint32_t> rxRejects_{0};
    std::atomic<uint32_t> txRejects_{0};
    std::atomic<int64_t> deliveredRtp_{0};
    std::atomic<int64_t> takenRtp_{0};

    std::unique_ptr<RtpStats> stats_;
    std::unique_ptr<RtpStats> tickSnapshot_;
    std::unique_ptr<RtpStats> lastSecond_;
    std::unique_ptr<RtpStats> reportSnapshot_;
    mutable UniMutex snapshotMutex_;  // tick snapshot, last second, report snapshot

    std::unique_ptr<SrtpProcessor> srtp_;
    std::unique_ptr<RtpEarlyHold> earlyHold_;
    // Protection per direction: sending protects, receiving requires it.
    std::atomic<bool> srtpOnTx_{false};
    // The send failures counted when the last sending key came (sessionMutex_).
    int sendFailuresAtKey_ = 0;
    // The sending key: none offered yet (media waits for it), installed, or
    // offered and refused (media fails at once, never leaves in clear).
    enum SendKeyState { SEND_KEY_NONE = 0, SEND_KEY_INSTALLED = 1, SEND_KEY_REFUSED = 2 };
    std::atomic<int> sendKeyState_{SEND_KEY_NONE};
    // How long this session's media waits for its sending key.
    int keyWaitMaxAgeMs_ = kTransmitMaxAgeMs;
    // The transmit due time is the give-up time of media waiting for its key
    // (the transmit intake's lock).
    bool keyWaitDueSet_ = false;
    // At close: media still waiting for its sending key never leaves; it is
    // counted as unprotectable (answers how many).
    int dropMediaWaitingForKey();
    std::atomic<bool> srtpOnRx_{false};
    std::atomic<bool> srtcpOnTx_{false};
    std::atomic<bool> srtcpOnRx_{false};
    std::unique_ptr<VRFOHandler> vrfo_;
    std::unique_ptr<FECHandler> fec_;

    std::atomic<int> inputClockRates_[kPayloadTypes];
    std::atomic<int> outputClockRates_[kPayloadTypes];

    const uint32_t localSsrc_;
    std::atomic<uint32_t> remoteSsrc_{0};
    // Receive side, written by the receive work only: the network side's
    // sequence numbering and the delivery point.
    std::unique_ptr<RtpSequenceState> sequence_;
    std::unique_ptr<RtpDeliveryPoint> deliveryPoint_;
    // Reader threads (its own mutex).
    std::unique_ptr<RtpSourceValidation> sources_;
    std::atomic<ReceiveOrder> receiveOrder_{ReceiveOrder::SEQUENCE};
    int receiveInputLimit_ = 0;
    uint32_t workTimeMs_ = 0;
    bool fecArrived_ = false;
    uint32_t lastFecArrivalMs_ = 0;
    // Delivery side: written by the delivery work only.
    uint32_t lastDeliveredTimestamp_ = 0;

    std::atomic<bool> reducedSize_{false};
    std::atomic<bool> nackEnabled_{false};
    std::atomic<int> reorderWaitMs_{0};
    // wall ms (high 32 bits) and RTP time (low 32) of the playout anchor.
    std::atomic<uint64_t> playoutAnchor_{0};
    std::atomic<bool> playoutAnchored_{false};
    std::atomic<uint32_t> lastTickMs_{0};
    std::atomic<uint32_t> noticeCounter_{0};
    std::atomic<int> closed_{0};
    std::atomic<int> handedOut_{0};
    RtpSessionListener* listener_ = nullptr;

    UniStr cname_;
    std::atomic<uint64_t> lastSrNtp_{0};
    std::atomic<uint32_t> lastSrArrivalMs_{0};
    std::atomic<int> roundTripMs_{0};
    std::atomic<int> firSequenceCounter_{0};
    std::atomic<int> lastFirSequence_{-1};

    std::unique_ptr<RtpDebugInfo> debugInfo_;
    mutable UniMutex debugMutex_;

    std::atomic<bool> pending_[WORK_KINDS];
    std::atomic<int> busy_[WORK_KINDS];
    std::atomic<uint32_t> receiveDueMs_{0};
    std::atomic<uint32_t> transmitDueMs_{0};
    // Pacing; guarded by the transmit input queue's write lock.
    bool pacingToggle_ = false;
    uint32_t pacingTimeMs_ = 0;
    std::unique_ptr<PresentationRateWindow> rateWindow_;
};
