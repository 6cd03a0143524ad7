#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniLockable.h"
#include "base/thread/UniMutex.h"
#include "callcontrol/medium/RtpSessionStats.h"
#include "callcontrol/medium/TlcNegotiableState.h"
#include "rtp/session/RtpSessionListener.h"
#include "sdp/offeranswer/SDPMediumHandler.h"

class Capability;
class CapSet;
class DSocketAddr;
class MillisecondClock;
class Packet;
class PacketRtp;
class RtpSession;
class TlcChannel;
class TlcInChannel;
class TlcMediumListener;
class TlcMediumOwner;
class TlcOutChannel;
class TlcRetryTimer;
class TlcRetryTimerFactory;
class UniLogger;
struct MethodContext;

// One medium of a call (audio, main video, presentation video or H.224
// data): its RTP session, input and output capability sets, output
// capability, input and output channels, direction, negotiable elements and
// maximum bit rates; it asks the far end for fast updates and bit rates
// (RTCP feedback first, then the protocol) and takes the far end's requests.
// Everything it learns goes to one TlcMediumListener.
//
// Abstract: the protocol's medium (SDP/SIP, playback) provides the channel
// factory and the protocol paths (the "protocol" operations below).
//
// Threads and locks:
// - The call thread runs every queued operation (executeMethod) and the
//   negotiation work; any thread may call the queued operations, which only
//   post to the call. Session callbacks arrive on RTP threads; retry timers
//   fire on their own thread and only queue.
// - The data mutex (recursive; lock()/unlock() from outside) guards the
//   capability sets, channels, negotiable states, the call reference and the
//   fast-update bookkeeping. The listener mutex guards the listener pointer
//   and is held across every listener call. The data mutex is never held
//   while the listener mutex is taken or a channel's protocol operation runs,
//   so a listener may call back into the medium from any report.
// - Limits, maxima, counters, direction, state and policy are atomics: the
//   log name, statistics and the media layer read them from any thread.
class TlcMedium : public ReferencedObject, public UniLockable, public RtpSessionListener {
public:
    // The SDP medium types.
    enum MediumType : int32_t {
        AUDIO = SDPMediumHandler::MEDIUM_AUDIO,
        VIDEO = SDPMediumHandler::MEDIUM_VIDEO,
        VIDEO_H239 = SDPMediumHandler::MEDIUM_VIDEO_H239,
        H224 = SDPMediumHandler::MEDIUM_H224,
    };
    enum State : int32_t { VALID = 0, IDLE = 1 };
    // Medium direction, a bit mask.
    static constexpr int DIR_DISABLED = 0;
    static constexpr int DIR_RX = 1;
    static constexpr int DIR_TX = 2;
    static constexpr int DIR_RXTX = 3;
    static constexpr int DIR_INACTIVE = 16;
    static constexpr int DIR_UNKNOWN = static_cast<int>(0x80000000u);
    // Transport protocols, one bit each.
    static constexpr int TP_TCP = 1;
    static constexpr int TP_TCP_RTP_AVP = 2;
    static constexpr int TP_TCP_RTP_SAVP = 4;
    static constexpr int TP_UDP = 8;
    static constexpr int TP_RTP_AVP = 16;
    static constexpr int TP_RTP_SAVP = 32;
    static constexpr int TP_UDP_TLS_RTP_SAVP = 64;
    static constexpr int TP_TS = 128;
    static constexpr int TP_RTP_AVPF = 256;
    static constexpr int TP_RTP_SAVPF = 512;
    static constexpr int TP_UDP_TLS_RTP_SAVPF = 1024;
    // Media encryption policies (the SDP medium's).
    static constexpr int POLICY_DISABLED = SDPMediumHandler::POLICY_DISABLED;
    static constexpr int POLICY_ENABLED = SDPMediumHandler::POLICY_ENABLED;
    static constexpr int POLICY_REQUIRED = SDPMediumHandler::POLICY_REQUIRED;
    // FEC modes.
    static constexpr int FEC_NONE = 0;
    static constexpr int FEC_KVV1 = 1;
    static constexpr int FEC_RFC2733 = 2;
    // Security mask bits.
    static constexpr int SECURITY_RTP = 1;
    static constexpr int SECURITY_SRTP = 2;
    // Key exchange kinds passed with crypto-suite changes.
    static constexpr int KEY_EXCHANGE_NONE = 0x11;
    static constexpr int KEY_EXCHANGE_SDES_PLAIN = 0x81;
    static constexpr int KEY_EXCHANGE_SDES_TLS = 0x82;
    static constexpr int KEY_EXCHANGE_DTLS = 0x22;
    // The crypto suite of no encryption.
    static constexpr int SUITE_NONE = 1;

    // Outgoing fast updates: at most one per window; a request that no path
    // could send is retried after kFastUpdateRetryMs; a bit-rate request
    // after kBitrateRetryMs.
    static constexpr uint32_t kFastUpdateWindowMs = 250;
    static constexpr int kFastUpdateRetryMs = 1000;
    static constexpr int kBitrateRetryMs = 500;
    static constexpr int kRetryTimerInitialMs = 200;
    // Payload types below this are valid RTP payload types.
    static constexpr int kPayloadTypeLimit = 128;

    static constexpr const char* kLoggerName = "libquenbittlc.TlcMedium";

    static const char* mediumTypeName(int type);
    static const char* stateName(int state);
    static const char* directionName(int direction);
    static const char* transportProtocolName(int protocol);
    static const char* encryptionPolicyName(int policy);
    static const char* fecModeName(int mode);
    // The packet overhead included in a limit v (bit/s) of a medium type.
    static int packetOverhead(int mediumType, int v);

    // Takes a reference of call; opens the medium's RTP session through it.
    // timers: null for the process's timers. The session does not call the
    // medium until attachSession() ran.
    TlcMedium(TlcMediumOwner* call, int mediumType, TlcRetryTimerFactory* timers = nullptr);

    // Makes the medium its session's listener. Whoever makes a medium runs it
    // once the object is whole (TlcCall::process_createMedium does for each
    // medium it makes): the session's threads call virtual operations, which
    // must never meet a medium whose derived parts are still being built. The
    // last release takes the medium off the session again before any part of
    // it is torn down.
    void attachSession();

    // The data mutex, for code that must hold it across several calls.
    bool lock() override { return mutex_.lock() == 0; }
    bool unlock() override { return mutex_.unlock() == 0; }

    // --- identity and plain state ------------------------------------------
    int getMediumType() const { return mediumType_; }
    int getState() const { return state_.load(std::memory_order_acquire); }
    int getDirection() const { return direction_.load(std::memory_order_acquire); }
    // Whether the description the far end sent last has a section for this
    // medium. One without is not part of the call: whatever direction it was
    // given for the first exchange, its handler does no work for it and the
    // call's statistics leave it out. A medium that is not negotiated by
    // descriptions is always part of its call.
    virtual bool hasNegotiatedSection() const { return true; }
    // The call's name (or "[NULL_CALL]"), "-Med_", type, "_", state, "_",
    // direction, "_", max input / 1000, "kbps_", max output / 1000, "kbps_",
    // the object's address.
    UniStr getName() const;
    // The call, or empty once IDLE.
    UniRef<TlcMediumOwner> getCall() const;
    bool isCallThread() const;
    // The session, or empty.
    UniRef<RtpSession> getSession() const;
    void setListener(TlcMediumListener* listener);
    UniLogger* getLogger() const { return logger_; }

    // --- queued operations (any thread) ------------------------------------
    void createChannelIn(const Capability* capability);
    // Refused (logged) under REQUIRED with an unencrypted capability.
    void openOutputChannel(const Capability* capability);
    virtual void proposeNegotiableState(const TlcNegotiableState& state);
    // Rate limited; retried by the FUP Out timer.
    virtual void requestFastUpdate();
    // Ignored when bps is negative; cancels a pending retry.
    virtual void requestChangeBitrate(int bps);
    // Hands a context (its target set by the caller) to the call's queue,
    // taking a reference of the call under the data mutex; false, and the
    // context freed, when the medium no longer has a call.
    bool postToCall(std::unique_ptr<MethodContext> context);
    void setOutputCapabilityQueued(const Capability* capability);
    void onCryptoSuiteChangedQueued(int rxSuite, int txSuite, int kind);
    // The far end's requests that reach the medium by RTCP.
    void onRequestFastUpdateRTCP(int kind);
    void onRequestChangeBitrateRTCP(int bps, int overhead);

    // The call's executor of ids 30 to 44 (call thread; the call runs them
    // only while it is alive). Bit-rate executors run inside the call's
    // media-session change bracket. The context keeps its payload.
    static void executeMethod(MethodContext& context);

    // --- executors (call thread) --------------------------------------------
    void handle_createChannelIn(const Capability* capability);
    void handle_createChannelOut(const Capability* capability);
    void process_requestFastUpdate();
    void process_requestChangeBitrate(int bps);
    void process_onRequestChangeBitrateRTCP(int bps);
    void process_onRequestFastUpdateRTCP();
    // True when the direction or the negotiable direction has TX.
    bool isTransmitOn() const;

    // --- capability sets and channels ---------------------------------------
    CapSet* getCapSetIn() const;            // clone or null
    CapSet* getCapSetOut() const;           // clone or null
    CapSet* getInputCapSet() const;         // reference added, or null
    CapSet* getOutputCapSet() const;        // reference added, or null
    CapSet* getNegotiableCapSetIn() const;  // reference added, or null
    CapSet* cloneNegotiableCapSetIn() const;
    bool isNegotiableCapSetInEmpty() const;
    int getNegotiableDirection() const;
    bool isNegotiableRx() const;
    bool isNegotiableTx() const;
    bool isProposedRx() const;
    bool isProposedTx() const;
    // Below 128: the negotiable input set's capability of that payload type,
    // else the input set's (reference added); null otherwise.
    Capability* findInputCapability(int payloadType) const;
    virtual void setInputCapSet(const CapSet* set);
    void setOutputCapSet(const CapSet* set);
    void setOutputCapability(const Capability* capability);
    bool hasInputChannel() const;
    bool hasOutputChannel() const;
    TlcInChannel* getInputChannel() const;                             // reference added, or null
    TlcOutChannel* getOutputChannel() const;                           // reference added, or null
    TlcInChannel* createInputChannel(const Capability* capability);    // reference added
    TlcOutChannel* createOutputChannel(const Capability* capability);  // reference added
    void closeChannels();
    void closeInputChannel();
    void closeOutputChannel();
    // Run the channel's handle_close now (call thread).
    virtual void closeInputChannelNow();
    virtual void closeOutputChannelNow();

    // --- channel hooks (call thread) ----------------------------------------
    virtual void onChannelConnected(TlcChannel* channel) { (void)channel; }
    virtual void onChannelDisconnected(TlcChannel* channel) { (void)channel; }
    virtual void onChannelRefused(TlcChannel* channel, bool masterSlaveConflict) {
        (void)channel;
        (void)masterSlaveConflict;
    }
    // Presentation medium: stateMode 3 sets, 4 clears the channel's direction bit.
    virtual void onChannelActivity(TlcChannel* channel);
    virtual void onChannelReleased(TlcChannel* channel);

    // --- direction, transport, encryption -----------------------------------
    void setDirection(int direction);
    void setTransportProtocol(int protocol) { transportProtocol_.store(protocol); }
    int getTransportProtocol() const { return transportProtocol_.load(); }
    void setEncryptionPolicy(int policy) { encryptionPolicy_.store(policy); }
    int getEncryptionPolicy() const { return encryptionPolicy_.load(); }
    void setOutputRtcpFlags(int flags) { outputRtcpFlags_.store(flags); }
    int getOutputRtcpFlags() const { return outputRtcpFlags_.load(); }
    void setLocalRtcpFlags(int flags) { localRtcpFlags_.store(flags); }
    int getLocalRtcpFlags() const { return localRtcpFlags_.load(); }
    // set: flags |= mask; otherwise flags &= mask.
    void updateOutputRtcpFlags(int mask, bool set);
    void updateLocalRtcpFlags(int mask, bool set);
    void applyRtcpFeedbackToSession();
    // side: 1 remote, otherwise local.
    void setTransportAddresses(int side, const DSocketAddr& rtpAddress,
                               const DSocketAddr& rtcpAddress, int srcRtcpPort, int dstRtcpPort,
                               bool sendEmptyOnChange);
    virtual bool switchContext(int context);
    void notifyReflectiveState();
    void onCryptoSuiteChanged(int rxSuite, int txSuite, int kind);
    int getRxCryptoSuite() const { return rxCryptoSuite_.load(); }
    int getTxCryptoSuite() const { return txCryptoSuite_.load(); }
    int getKeyExchangeKind() const { return keyExchangeKind_.load(); }
    // getSecurityMask() filtered by the policy.
    int getAllowedSecurityMask() const;

    // --- negotiation (call thread) ------------------------------------------
    void applyProposedNegotiableState();
    void resolveNegotiableElements(int accepted, int rejected, int retriable);
    void notifyNegotiableElementsMask();
    // Protocol: the proposals have been applied; the call runs it on each
    // medium after its negotiation start step, outside its own mutex.
    virtual void onNegotiationApplied() = 0;
    // Copies of the records, for the call's logs and checks.
    TlcNegotiableState getNegotiableState() const;
    TlcNegotiableState getProposedNegotiableState() const;
    bool isNegotiableStateEmpty() const;
    // Sets the direction element of the running negotiation (call thread).
    void setNegotiableDirection(int direction);

    // --- state ---------------------------------------------------------------
    virtual void setState(int state);

    // --- bit rates ------------------------------------------------------------
    virtual void setMaxCapabilityInput(const Capability* capability);
    virtual void updateMaxInput(int previous);
    virtual void updateMaxOutput(int previous);
    virtual void setMaxMediumInput(int bps);
    virtual void setMaxMediumOutput(int bps);
    virtual void setMaxInputWithOverhead(int bps);
    virtual void setMaxOutputWithOverhead(int bps);
    virtual void onBitrateRequested(int bps);
    virtual void onFastUpdateRequested();
    int computeMaxInputBitrate();
    int computeMaxOutputBitrate();
    int getMaxInput() const { return maxInput_.load(); }
    int getMaxOutput() const { return maxOutput_.load(); }
    double getOutputShare() const { return outputShare_.load(); }
    int getProvisionalRxRequest() const { return provisionalRxRequest_.load(); }
    int getProvisionalRxRequestByProtocol() const { return provisionalRxRequestImpl_.load(); }
    int getLastRequestedTxBitrate() const { return lastRequestedTxBitrate_.load(); }
    int getLastRequestedTxBitrateByProtocol() const { return lastRequestedTxBitrateImpl_.load(); }
    int getRxRequestsSent() const { return rxRequestsSent_.load(); }
    int getFastUpdatesSent() const { return fastUpdatesSent_.load(); }
    int getTxRequestsReceived() const { return txRequestsReceived_.load(); }
    int getFastUpdatesReceived() const { return fastUpdatesReceived_.load(); }
    int getPendingFastUpdates() const { return pendingFastUpdates_.load(); }
    int getPendingBitrate() const { return pendingBitrate_.load(); }
    int getOverheadPacketFigure() const { return overheadPacketFigure_.load(); }
    const TlcRetryTimer& getFastUpdateTimer() const { return *fupOutTimer_; }
    const TlcRetryTimer& getBitrateTimer() const { return *rbrOutTimer_; }

    // --- sending and FEC -----------------------------------------------------
    // -4 unless VALID with TX (sendRtp) or with a session.
    int sendRtp(PacketRtp& packet);
    int sendVideoFormatRequest(Packet& packet);
    int sendRtcp(const unsigned char* data, int length);
    virtual void requestFecStart();
    virtual void requestFecStop();
    virtual bool isFecStarted() const;
    virtual void configureFecTx(bool enabled, int window, int count, double percent);
    virtual bool isFecTxEnabled() const;
    int getFecMode() const { return fecMode_.load(); }
    int getCurrentTxPayloadType() const { return currentTxPT_.load(); }
    int getCurrentRxPayloadType() const { return currentRxPT_.load(); }

    // --- statistics ------------------------------------------------------------
    virtual void sampleStatistics();
    RtpSessionStats getStatistics() const;

    // --- RtpSessionListener (RTP threads) -------------------------------------
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override;
    void onRtcpPacket(RtpSession* session, PacketRtcp& packet, uint32_t arrivalMs) override;
    void onDtlsData(RtpSession* session, const unsigned char* data, int length,
                    uint32_t arrivalMs) override;
    void onFastUpdateRequest(RtpSession* session, int kind) override;
    void onBitrateRequest(RtpSession* session, uint32_t bitrate, int overheadBits) override;
    void onVrfoRequest(RtpSession* session, int sequenceNumber, int codecPayloadType, int width,
                       int height, bool temporal, int frameRateNumerator,
                       int frameRateDenominator) override;
    void onVrfoResponse(RtpSession* session, int sequenceNumber, int codecPayloadType,
                        int match) override;
    void onVrfoAccepted(RtpSession* session, int sequenceNumber, int codecPayloadType) override;
    void onReflectiveRtpChanged(RtpSession* session, const DSocketAddr& address) override;
    void onReflectiveRtcpChanged(RtpSession* session, const DSocketAddr& address) override;
    void onFecModeChanged(RtpSession* session, int mode) override;
    void onFecStartRequest(RtpSession* session, int kind, int window, int windowAgain,
                           int value) override;
    void onFecStopRequest(RtpSession* session) override;

    // --- protocol operations ---------------------------------------------------
    virtual int getNegotiableElementsMask() const = 0;
    // With a reference added, or null.
    virtual Capability* getSuggestedCapabilityOut() const = 0;
    virtual Capability* getCurrentRxCapability() const = 0;
    virtual void setSuggestedCapabilityOut(const Capability* capability) = 0;
    virtual int getSecurityMask() const = 0;

protected:
    // Releases channels, clears the sets (the listener sees both), releases
    // the session.
    ~TlcMedium() override;
    // With the object still whole: leaves the session (waiting for a callback
    // in progress) and stops the retry timers (waiting for an action in
    // progress), so that no other thread reaches the medium while its derived
    // parts are destroyed. A subclass that overrides it calls it.
    void beforeDestroy() override;

    // Protocol: the channel factory (data mutex held) and the protocol paths.
    virtual TlcInChannel* createInChannel(const Capability* capability) = 0;
    virtual TlcOutChannel* createOutChannel(const Capability* capability) = 0;
    // Runs after an input channel was created, with the data mutex held.
    virtual void onInputChannelMade(TlcInChannel* channel) { (void)channel; }
    virtual void onOutputChannelMade(TlcOutChannel* channel) { (void)channel; }
    // True when a fast-update request went out.
    virtual bool requestFastUpdateImpl() = 0;
    // The bit rate asked for, or negative on failure.
    virtual int requestChangeBitrateImpl(int bps) = 0;

    MillisecondClock* getClock() const { return clock_; }
    // Registers the input set's clock rates with the session again.
    void registerInputClockRates();

private:
    // Runs fn(listener) under the listener mutex when a listener is set. Never
    // called with the data mutex held.
    template <typename Fn>
    void notifyListener(Fn&& fn) {
        std::lock_guard<UniMutex> guard(listenerMutex_);
        if (listener_) fn(listener_);
    }
    // Posts a context of this medium (target: this, reference added).
    bool postMedium(std::unique_ptr<MethodContext> context);

    void onRetryTimer(bool fastUpdate);
    void setOutputClockRate(const Capability* capability);
    // Recompute and report changes of the maxima (no mutex held).
    void notifyMaxInputIfChanged(int previous);
    void notifyMaxOutputIfChanged(int previous);
    void resetProvisionalRx();
    void resetRequestedTx();
    int sessionKind() const;
    // Ends every way in from the session's and the timers' threads (once
    // they return, none of them runs in the medium). Idempotent.
    void detachFromThreads();
    void destroyRetryTimers();

    UniLogger* logger_;
    mutable UniMutex mutex_;  // the data mutex
    mutable UniMutex listenerMutex_;
    TlcMediumListener* listener_ = nullptr;
    MillisecondClock* clock_;
    TlcMediumOwner* call_;  // counted; null once IDLE (data mutex)
    const int mediumType_;
    RtpSession* session_ = nullptr;  // counted, or null; set once

    std::atomic<int> direction_{DIR_DISABLED};
    std::atomic<int> state_{VALID};
    std::atomic<int> transportProtocol_{TP_RTP_AVP};
    std::atomic<int> encryptionPolicy_{POLICY_DISABLED};
    std::atomic<int> rxCryptoSuite_{SUITE_NONE};
    std::atomic<int> txCryptoSuite_{SUITE_NONE};
    std::atomic<int> keyExchangeKind_{0};
    std::atomic<int> fecMode_{FEC_NONE};
    std::atomic<double> outputShare_{100.0};

    TlcInChannel* inChannel_ = nullptr;    // counted (data mutex)
    TlcOutChannel* outChannel_ = nullptr;  // counted (data mutex)

    std::atomic<int> maxMediumInput_{-1};
    std::atomic<int> maxMediumOutput_{-1};
    std::atomic<int> maxInputWithOverhead_{-1};
    std::atomic<int> maxOutputWithOverhead_{-1};
    std::atomic<int> maxCapabilityInput_{-1};
    std::atomic<int> maxCapabilityOutput_{-1};
    std::atomic<int> provisionalRxRequest_{-1};
    std::atomic<int> rxRequestsSent_{0};
    std::atomic<int> fastUpdatesSent_{0};
    std::atomic<int> provisionalRxRequestImpl_{-1};
    std::atomic<int> lastRequestedTxBitrate_{-1};
    std::atomic<int> txRequestsReceived_{0};
    std::atomic<int> fastUpdatesReceived_{0};
    std::atomic<int> lastRequestedTxBitrateImpl_{-1};
    std::atomic<int> maxInput_{-1};
    std::atomic<int> maxOutput_{-1};
    std::atomic<int> overheadPacketFigure_{0};

    CapSet* inputCapSet_;   // owned (data mutex)
    CapSet* outputCapSet_;  // owned (data mutex)
    std::atomic<int> currentTxPT_{-1};
    std::atomic<int> currentRxPT_{-1};

    // Fast-update bookkeeping (data mutex for the time, atomics for readers).
    uint32_t lastFastUpdateMs_ = 0;
    std::atomic<int> pendingFastUpdates_{0};
    std::atomic<int> pendingBitrate_{-1};
    std::unique_ptr<TlcRetryTimer> fupOutTimer_;
    std::unique_ptr<TlcRetryTimer> rbrOutTimer_;

    TlcNegotiableState proposedState_;    // data mutex
    TlcNegotiableState negotiableState_;  // data mutex
    int rejectedMask_ = 0;                // data mutex
    int retriableMask_ = 0;               // data mutex

    std::atomic<int> localRtcpFlags_{0};
    std::atomic<int> outputRtcpFlags_{0};
    bool nackEnabled_ = true;
    bool tlleiEnabled_ = false;

    // The statistics sample (data mutex).
    RtpSessionStats stats_;
    uint32_t lastSampleMs_ = 0;
    bool sampled_ = false;
};
