#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class AIBC_Abstract;
class MillisecondClock;
class RtpSession;
class TlcEpConfig;
struct MethodContext;

// What a medium and its channels need of the call that owns them. TlcCall
// implements it; tests hand a medium a small fake. The medium holds one
// counted reference of its owner until it goes IDLE (the single reference
// count comes from the virtual ReferencedObject base that TlcCall shares).
//
// Threads: postCommand, getName, the bit-rate getters, getClock and
// getRateControl may be called from any thread (RTP, timer, media layer);
// the rest only from the call thread.
class TlcMediumOwner : public virtual ReferencedObject {
public:
    ~TlcMediumOwner() override = default;

    // The call's log name; the medium's and channels' names start with it.
    virtual UniStr getName() const = 0;

    // Appends a context to the call's queue; the call thread executes it in
    // posting order (ids 21-29: TlcChannel::executeMethod, ids 30-44:
    // TlcMedium::executeMethod) and then frees it. A call that is no longer
    // alive discards the medium's and channel's ids except 21 and 22, whose
    // executors it still runs.
    virtual void postCommand(MethodContext* context) = 0;

    // True when the caller runs on the call's thread.
    virtual bool isCallThread() const = 0;

    // The call's maximum input and output bit rates (bit/s, -1 = none).
    virtual int getMaxInputBitrate() const = 0;
    virtual int getMaxOutputBitrate() const = 0;

    // The call's media encryption policy (0 DISABLED, 1 ENABLED, 2 REQUIRED),
    // copied into each medium at construction.
    virtual int getMediaEncryptionPolicy() const = 0;

    // The endpoint's configuration (rtcpNack, rtcpTllei, mediaValue1..3,
    // mediaUdpKeepaliveInterval); null when the endpoint has none.
    virtual const TlcEpConfig* getEndpointConfig() const = 0;

    // A new RTP session from the endpoint's RTP endpoint, named for logs by
    // logId (a static text), with one reference for the caller; null when
    // the endpoint has no RTP endpoint or no port pair was free.
    virtual RtpSession* openRtpSession(const char* logId) = 0;

    // The clock that the call's timers read (null: the monotonic clock).
    virtual MillisecondClock* getClock() const = 0;

    // The call's bit-rate controller (not counted; it lives as long as the
    // call), or null. The media feed it every received RTP and RTCP packet.
    virtual AIBC_Abstract* getRateControl() const = 0;

    // The media-session change brackets of the call; the medium's bit-rate
    // executors run between them.
    virtual void mediaSessionChangeStarted() = 0;
    virtual void mediaSessionChangeCompleted() = 0;

    // A medium's negotiable state became empty: the call checks whether its
    // negotiation is complete (the media pass 0, 0, 0).
    virtual void completeNegotiableElements(int accepted, int rejected, int retriable) = 0;

    // Each channel counts itself from its creation until it goes STATEIDLE,
    // so that the call can wait for its channels to become idle.
    virtual void onChannelCreated() = 0;
    virtual void onChannelIdle() = 0;
};
