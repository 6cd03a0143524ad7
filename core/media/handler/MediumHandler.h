#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "media/handler/MediumFecRxControl.h"
#include "media/handler/MediumLegReports.h"

class Capability;
class CapSet;
class JSON_object;
class MeasureRepo;
class MediumHandlerOwner;
class MillisecondClock;
class PacketQRVWriterV3;
class PacketRtp;
class UniLogger;

// The call events of a medium type (MediumHandlerOwner's numbers); 0 where
// this base posts none: the video media's TX start comes from the video
// handler once it sends.
struct MediumCallEvents {
    int rxStart;
    int rxEnd;
    int txStart;
    int txEnd;

    static MediumCallEvents of(int mediumType);
};

// The media side of one call-control medium (audio, video, presentation or
// H.224 data): the medium's only listener, and the one that sends its RTP.
// This base holds what every medium shares:
//
// - reception: idle, pending once a direction with RX arrives, receiving at
//   the first RTP packet (the medium's RX event), idle again with the RX end
//   event when a direction without RX comes or the handler goes;
// - transmission: follows "direction has TX and an output capability is
//   chosen", with the TX events (the video media post only their end event
//   here, the video handler posts their start);
// - the output capability chosen from the far end's set in the subclass's
//   preference classes under the medium's encryption policy, proposed to the
//   medium, or held until the direction can be negotiated;
// - rejected proposals remembered and proposed again on the owner's request;
// - FEC reception started and stopped from packet loss (video media);
// - the far end's leg reports from RTCP;
// - the recording hooks of received and sent packets, and the send path.
//
// Life: construct, then attach() registers the handler with its medium and
// applies the medium's direction and bit-rate limits (a listener must be
// whole before the medium's threads may call it). The last release detaches
// it again before anything is torn down, posts the end events of what was
// running, and releases the medium. The owner (the call handler) outlives it.
//
// Threads: the medium reports signalling on the call thread and packets on
// the RTP receive thread, one report at a time (it holds its listener mutex
// across each). The owner calls updateTransmitEvents and
// retryRejectedProposals from the call thread, onReceptionStatistics and
// getLegReports from its statistics; send paths run on the subclasses'
// threads. The event flags are atomics that change with exchange, so each
// start and end event is posted once however these meet; the output
// capability and the held set have a mutex of their own, as have the FEC
// window and the leg reports (none is held while the medium is called), and
// sends are serialised so that sequence numbers leave in order. One medium
// has one handler at a time: the last release leaves the medium listenerless.
class MediumHandler : public TlcMediumListener, public ReferencedObject {
public:
    // Bits of the retry mask: the proposals to make again.
    static constexpr int RETRY_CAPSET_IN = TlcNegotiableState::ELEMENT_CAPSET_IN;
    static constexpr int RETRY_DIRECTION = TlcNegotiableState::ELEMENT_DIRECTION;
    // Send results besides the medium's.
    static constexpr int SEND_NOT_SERIALIZED = -7;

    // owner: the call handler (not counted; it outlives the handler).
    // clock: the leg-report and FEC times (null: the monotonic clock).
    MediumHandler(TlcMedium* medium, MediumHandlerOwner* owner, const char* loggerName,
                  MillisecondClock* clock = nullptr);

    // Registers with the medium, then applies its direction and its bit-rate
    // limits through the (now complete) handler. Once.
    void attach();

    // ---- the medium's reports (TlcMediumListener) ---------------------------
    void onStateChanged(int state) override;
    void onDirectionChanged(int direction) override;
    // The negotiable elements open now (the direction bit: TX may be
    // negotiated): applies an output set that was held.
    void onNegotiableElementsChanged(int mask) override;
    void onNegotiableElementRejected(int rejectedMask, int retriableMask) override;
    void onCryptoSuiteChanged(int suite, int kind, int direction) override;
    void onInputCapSetChanged(const CapSet* set) override;
    void onOutputCapSetChanged(const CapSet* set) override;
    void onOutputCapabilityChanged(const Capability* capability) override;
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override;
    void onRtcpPacket(RtpSession* session, PacketRtcp& packet, uint32_t arrivalMs) override;
    void onInputChannelCreated(TlcInChannel* channel) override;
    void onOutputChannelCreated(TlcOutChannel* channel) override;
    void onFastUpdateRequest() override;
    void onMaxBitrateInChanged(int bps) override;
    void onMaxBitrateOutChanged(int bps) override;
    void onFecModeChanged(int mode) override;
    void onFecStart(int mode, int first, int last, int interleave) override;
    void onFecStop() override;
    // Whether the far end sits behind a NAT (1), does not (0), or unknown (-1).
    void onReflectiveChanged(int state) override;

    // ---- the subclasses' operations -------------------------------------------
    virtual void setPrimaryCall(bool primary) { primaryCall_.store(primary); }
    // The capability of what arrives now: recorded packets take its tag, and
    // the medium its input limit.
    virtual void onInputCapabilityChanged(const Capability* capability);
    // The writers of received and sent packets, with a reference, or null.
    virtual PacketQRVWriterV3* getInputRecorder() = 0;
    virtual PacketQRVWriterV3* getOutputRecorder() = 0;
    // Runs fn with the session (an identity only; null without one) and its
    // counts of RTP packets delivered and taken for sending while no packet
    // passes on to either recorder: the session counts a received packet
    // under its listener mutex and a sent one under this handler's send
    // mutex, and both are held, so a recorder attached or detached by fn
    // gets exactly the packets counted after it. Both -1 without a session.
    using RecordedFlows =
        std::function<void(const void* session, int64_t delivered, int64_t taken)>;
    void withRecordedFlowsHeld(const RecordedFlows& fn);
    virtual void setEncoderRunning(bool run) { (void)run; }
    // The preference classes of output capabilities, best first: each a mask
    // of capability types.
    virtual int getCapabilityClassCount() const = 0;
    virtual int getCapabilityClass(int index) const = 0;
    virtual bool acceptsInputCapability(const Capability* capability) const;
    virtual bool acceptsOutputCapability(const Capability* capability,
                                         bool requireEncryption) const;
    virtual bool acceptsChosenOutputCapability(const Capability* capability) const {
        (void)capability;
        return true;
    }
    // "Line[n] MediumHandler_AUDIO" (or VIDEO, VIDEO_H239, H224): the start
    // of every log line of the handler.
    virtual UniStr getDescription() const { return description_; }
    // The bit rate the encoder runs at now, in bit/s (-1: no encoder, or a
    // medium without one).
    virtual int getEncoderBitrate() const { return -1; }

    // ---- plain operations ---------------------------------------------------------
    TlcMedium* getMedium() const { return medium_.get(); }
    int getMediumType() const { return mediumType_; }
    int getLineIndex() const { return lineIndex_; }
    bool isPrimaryCall() const { return primaryCall_.load(); }
    int getDirection() const { return medium_->getDirection(); }
    bool isReceiving() const { return (getDirection() & TlcMedium::DIR_RX) != 0; }
    // The medium's SDP negotiation found it usable.
    bool isMediaAccepted() const;
    // An SRTP transport, or the same encrypting suite both ways.
    bool isMediaEncrypted() const;
    // The capability sent now, or empty.
    UniRef<Capability> getOutputCapability() const;
    // The best output capability of the medium's output set, a new clone with
    // a reference for the caller, or null.
    Capability* chooseOutputCapability() const;
    Capability* chooseOutputCapabilityFrom(const CapSet* set) const;
    // Posts the RX end event when the direction lacks RX, and the TX events
    // when "TX and an output capability" changed.
    void updateTransmitEvents(int direction);
    // Proposes the rejected input set and direction again; false when there
    // is nothing to retry or the medium cannot negotiate it now.
    bool retryRejectedProposals();
    int getRetryMask() const { return retryMask_.load(); }
    // Stamps the next sequence number, encodes the header (the payload lies
    // behind it already) and sends: 0, SEND_NOT_SERIALIZED, or the medium's
    // refusal; a sent packet goes to the output recorder.
    int sendRtp(PacketRtp& packet);
    // The sequence number the next packet of the stream takes: the one
    // count of the handler's packets, whoever writes their headers.
    uint16_t nextRtpSequence() const;
    // Sends a packet whose header is written whole, its sequence number the
    // one nextRtpSequence() gave, so the header goes out as written (a
    // packet of another number, from a writer that raced another, takes
    // the next one in place); answers as sendRtp.
    int sendWrittenRtp(PacketRtp& packet);
    // Encodes and sends an RTCP packet (the size its length word gives): 0,
    // SEND_NOT_SERIALIZED or the medium's refusal.
    int sendRtcp(PacketRtcp& packet);
    // The RTP timestamp that a packet sent now carries: the last one sent,
    // plus rtpTimestampOffset, plus the time since that send at the
    // timestamp clock rate (at least 1 once a rate is set).
    int32_t currentRtpTimestamp() const;
    void getLegReports(MediumLegReport& outA, MediumLegReport& outB) const {
        legReports_.get(outA, outB);
    }
    // Automatic FEC reception, for every sample of the call's statistics.
    void onReceptionStatistics(const MediumReceptionStats& stats);
    void setFecTxDebug(bool on);
    void setFecRxDebug(bool on);
    bool isFecTxDebug() const { return fecTxDebug_.load(); }
    bool isFecRxDebug() const { return fecRxDebug_.load(); }
    // {"old": bool}: the loss-threshold method ("old") or the sliding window.
    void setFecDebugOptions(const JSON_object& options);
    UniStr getFecDebugOptions() const;
    static UniStr defaultFecDebugOptions();
    int getFecMode() const { return fecMode_.load(); }
    // Whether the call's input set for this medium was empty.
    void setNoCapabilities(const CapSet* set);
    bool hasNoCapabilities() const { return noCapabilities_.load(); }
    uint32_t getInputCodecTag() const { return inputCodecTag_.load(); }
    uint32_t getOutputCodecTag() const { return outputCodecTag_.load(); }
    void setOutputCodecTag(uint32_t tag) { outputCodecTag_.store(tag); }
    int getRxEncryptionSuite() const { return rxEncryptionSuite_.load(); }
    int getTxEncryptionSuite() const { return txEncryptionSuite_.load(); }
    int getRxChannelCount() const { return rxChannelCount_.load(); }
    int getTxChannelCount() const { return txChannelCount_.load(); }
    bool isReceivingPackets() const { return receiving_.load(); }
    bool isTransmitting() const { return transmitting_.load(); }
    // The RTP clock rate of what the handler sends, for currentRtpTimestamp.
    void setTimestampClockRate(int rate) { timestampClockRate_.store(rate); }
    void setRtpTimestampOffset(int32_t offset) { rtpTimestampOffset_.store(offset); }
    // The owner lets go of this handler (before its own end): the end events
    // of a flow still running are posted now, and from here on nothing
    // reaches the owner, however long others keep the handler. Returns once
    // no other thread is inside a call to the owner (the encoder's, the
    // decoder's or the receive thread may be in one), so the owner may go
    // right after; a call that this thread is making itself is not waited for.
    void ownerReleases();

protected:
    // Ends what runs (events) and releases the medium; detached already.
    ~MediumHandler() override;
    // Leaves the medium before any part of the handler is torn down, waiting
    // for a report in progress. A subclass that overrides it calls it first.
    void beforeDestroy() override;

    // One call to the owner, from any thread: the owner it reaches stays
    // until the call ends (ownerReleases waits for it). Made by getOwner()
    // and used as a pointer within one expression; hold it no longer than
    // the owner's answer is needed, and never across a wait for another
    // handler thread.
    class OwnerCall {
    public:
        explicit OwnerCall(const MediumHandler& handler);
        ~OwnerCall();
        OwnerCall(const OwnerCall&) = delete;
        OwnerCall& operator=(const OwnerCall&) = delete;
        MediumHandlerOwner* operator->() const { return owner_; }

    private:
        friend class MediumHandler;
        const MediumHandler& handler_;
        // This thread's innermost call to an owner, and the one this call is
        // made within, or null.
        static thread_local const OwnerCall* innermost_;
        const OwnerCall* outer_;
        MediumHandlerOwner* owner_;
    };

    // The owner, or after ownerReleases() an owner that answers defaults and
    // takes nothing.
    OwnerCall getOwner() const { return OwnerCall(*this); }
    UniLogger* getLogger() const { return logger_; }
    const char* name() const { return description_.c_str(); }
    MillisecondClock* getClock() const { return clock_; }

private:
    // The best capability of the set in class order, under the encryption
    // requirement (refuseClear: also without those that name no security);
    // without a reference (valid while the set lives), or null.
    const Capability* findBestOutputCapability(const CapSet& set, bool requireEncryption,
                                               bool refuseClear) const;
    bool isTransportEncrypted() const;
    // The medium's negotiable elements now (TlcNegotiableState's bits).
    int negotiableElements() const;
    void postEvent(int event);
    void stopFecReception();
    void applyFecRequest(MediumFecRxControl::Request request, bool allowed);

    UniRef<TlcMedium> medium_;
    UniLogger* logger_;
    std::atomic<MediumHandlerOwner*> owner_;
    // The calls to the owner in progress on every thread (OwnerCall).
    mutable std::atomic<int> ownerCalls_{0};
    const int mediumType_;
    const int lineIndex_;
    const UniStr description_;
    MillisecondClock* clock_;
    MeasureRepo* measureRepo_;
    bool attached_ = false;

    std::atomic<bool> primaryCall_;
    std::atomic<int> rxChannelCount_{0};
    std::atomic<int> txChannelCount_{0};
    std::atomic<bool> noCapabilities_{true};
    std::atomic<int> retryMask_{0};
    std::atomic<int> encryptionDetail_{0};
    std::atomic<int> fecMode_{TlcMedium::FEC_NONE};
    std::atomic<bool> fecTxDebug_{false};
    std::atomic<bool> fecRxDebug_{false};
    std::atomic<uint32_t> inputCodecTag_{0};
    std::atomic<int> rxEncryptionSuite_{TlcMedium::SUITE_NONE};
    std::atomic<bool> receiving_{false};
    std::atomic<bool> receivePending_{false};
    int lastRxPayloadType_ = -1;  // RTP receive thread
    // The statistics tick decides, the call thread empties the window.
    mutable std::mutex fecMutex_;
    MediumFecRxControl fecRx_;  // fecMutex_
    MediumLegReports legReports_;
    std::atomic<uint32_t> outputCodecTag_{0};
    std::atomic<int> txEncryptionSuite_{TlcMedium::SUITE_NONE};

    mutable std::mutex capabilityMutex_;
    UniRef<Capability> outputCapability_;  // capabilityMutex_
    UniRef<CapSet> pendingOutputCapSet_;   // capabilityMutex_

    std::atomic<int> timestampClockRate_{-1};
    std::atomic<int32_t> rtpTimestampOffset_{0};
    mutable std::mutex sendMutex_;
    uint16_t rtpSequence_;  // sendMutex_: the next packet's
    // The medium's send (sendMutex_ held).
    int sendLocked(PacketRtp& packet);
    // The output recorder's copy of a packet sent (sendMutex_ held, so the
    // packet and the session's count of it pass together).
    void recordSent(PacketRtp& packet);
    // What the last sent packet carried and when it went (sendMutex_).
    bool sentAny_ = false;
    uint32_t lastSentTimestamp_ = 0;
    uint32_t lastSentMs_ = 0;
    std::atomic<bool> transmitting_{false};
};
