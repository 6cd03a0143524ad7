#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/event/EvEventListener.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "rtp/packet/PacketRtcpFB_VRFO.h"

class EvEvent;
class VRFOHandlerSession;
class UniLogger;
class UniTimer;
class UniTimerManager;

// The video-format request protocol of one RTP session over the VRFO feedback
// message. The requesting side ("TX") learns whether the peer understands the
// protocol (from the negotiated session description, or by a probe) and then
// asks the peer for a video format with a REQUEST that the peer answers with
// a RESPONSE; a probe or request is resent every 200 ms until answered, at
// most 25 times. The answering side replies to probes itself and passes
// requests on to the application, which answers them with sendResponse().
//
// The session owns one handler for its whole life and hands it every received
// VRFO packet; a handler that is not enabled ignores them. Packets are queued
// through the session, never written directly.
//
// Threads: the handler's mutex guards the state, the time-to-live, the
// outgoing packet, the last response and the last request number. onPacket
// runs in the session's receive processing, onEvent on the timer thread, the
// rest on signalling and media threads.
class VRFOHandler : public EvEventListener {
public:
    static constexpr int STATE_DISABLED = 0;
    static constexpr int STATE_UNSUPPORTED = 1;
    static constexpr int STATE_DISCOVERING = 2;
    static constexpr int STATE_PROBING = 3;
    static constexpr int STATE_SUPPORTED = 4;
    static constexpr int STATE_REQUESTING = 5;

    // Resends of one probe or request, and their interval.
    static constexpr int kTimeToLive = 25;
    static constexpr int kResendIntervalMs = 200;
    // resendLastRequest() asks for at most this size.
    static constexpr int kResendMaxWidth = 1280;
    static constexpr int kResendMaxHeight = 720;
    // An incoming request number more than this below the last one is taken
    // as a wrap of the 16-bit numbers.
    static constexpr int kSequenceWrapDistance = 511;
    static constexpr int kPayloadTypes = 128;
    static constexpr int kPacketBufferSize = 40;

    // The format a request asks for.
    struct VideoFormat {
        int payloadType = 0;
        int width = 0;
        int height = 0;
        int frameRateNumerator = 0;
        int frameRateDenominator = 0;
        int tFlag = 0;  // 1 temporal, 0 spatial
    };

    // The resend timer runs on timerManager (the process's when null; tests
    // hand in one they fire themselves).
    explicit VRFOHandler(VRFOHandlerSession* session, UniTimerManager* timerManager = nullptr);
    ~VRFOHandler() override;
    VRFOHandler(const VRFOHandler&) = delete;
    VRFOHandler& operator=(const VRFOHandler&) = delete;

    // Enabling moves DISABLED to UNSUPPORTED; disabling stops the timer,
    // forgets the last request number and moves to DISABLED.
    void setEnabled(bool enable);
    // The session description is being applied: DISCOVERING (unless
    // DISABLED), with every payload type unmarked.
    void startDiscoveringTX();
    // Marks whether the peer supports the protocol for a payload type; only
    // while DISCOVERING.
    void setPayloadTypeSupported(int payloadType, bool supported);
    // Forgets what is known of the peer: UNSUPPORTED (unless DISABLED).
    void invalidate();
    // Ends discovery: SUPPORTED when a payload type is marked, else a probe
    // (PROBING), or UNSUPPORTED when the probe cannot be built.
    void achieve();
    // Sends a REQUEST (kind 1) or a PROBE-REQUEST (kind 2) for a format while
    // SUPPORTED or REQUESTING: the request's sequence number, or -1.
    int requestFormat(const VideoFormat& format, int kind);
    // The last probe or request again as a REQUEST of at most 1280x720; -1
    // when there is none.
    int resendLastRequest();
    // Answers a request that the application handled (when enabled).
    void sendResponse(int sequenceNumber, int payloadType, int match);
    // A received VRFO packet; true when the session must pass it to its listener.
    bool onPacket(PacketRtcpFB_VRFO& packet);
    // The resend timer fired: resend, or give up after the last resend.
    void onEvent(EvEvent* event) override;

    int getState() const { return state_.load(std::memory_order_acquire); }
    bool isEnabled() const;
    int getTimeToLive() const;
    bool isPayloadTypeSupported(int payloadType) const;
    // The sequence number of the last probe or request sent (100 before any).
    int getOutgoingSequenceNumber() const;
    UniTimer* getTimer() const { return timer_.get(); }

    // "DISABLED" ... "REQUESTING"; "?" for any other value.
    static const char* stateName(int state);
    // The session's name, " session=%p" with the handler, and
    // ": [DISCOVERING TX]" while DISCOVERING or PROBING.
    UniStr describe() const;
    // "pt=%d, %dx%d, %d, %d/%d (%.2f) fps."
    static UniStr describeFormat(const VideoFormat& format);

private:
    // Under the mutex.
    void transitionTo(int state);
    // Under the mutex: fills the outgoing packet (next sequence number) and
    // encodes it; true when it is valid.
    bool prepareOutgoing(int kind, const VideoFormat& format);
    // Under the mutex: queues the outgoing packet and starts the resend timer.
    void sendOutgoing();
    // Queues a RESPONSE; true when it was valid. keep: also as the last response.
    bool queueResponse(int sequenceNumber, int payloadType, int match, bool keep);
    bool acceptRequest(const PacketRtcpFB_VRFO& packet);
    bool acceptResponse(const PacketRtcpFB_VRFO& packet);

    VRFOHandlerSession* const session_;
    UniLogger* logger_;
    mutable UniMutex mutex_;
    bool enabled_ = false;
    std::atomic<int> state_{STATE_DISABLED};
    int timeToLive_ = 0;
    int lastRequestSequenceNumber_ = -1;
    std::unique_ptr<UniTimer> timer_;
    unsigned char outgoingBuffer_[kPacketBufferSize] = {};
    PacketRtcpFB_VRFO outgoing_;
    unsigned char lastResponseBuffer_[kPacketBufferSize] = {};
    PacketRtcpFB_VRFO lastResponse_;
    unsigned char supported_[kPayloadTypes] = {};
};
