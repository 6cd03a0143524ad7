#pragma once

#include <atomic>
#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class Capability;
class TlcChannel;
class TlcMedium;
class TlcMediumOwner;
class UniLogger;
struct MethodContext;

// Optional observer of one channel; no part of call control sets one.
class TlcChannelListener {
public:
    virtual ~TlcChannelListener() = default;

    virtual void onChannelConnected(TlcChannel* channel, int mode) {
        (void)channel;
        (void)mode;
    }
    virtual void onChannelDisconnected(TlcChannel* channel, int mode) {
        (void)channel;
        (void)mode;
    }
    virtual void onChannelIdle(TlcChannel* channel, int mode) {
        (void)channel;
        (void)mode;
    }
    virtual void onChannelOffering(TlcChannel* channel, int mode) {
        (void)channel;
        (void)mode;
    }
    // Output channels only: requests of the far end.
    virtual void onFastUpdate(TlcChannel* channel) { (void)channel; }
    virtual void onFastUpdateGOB(TlcChannel* channel, int first, int count) {
        (void)channel;
        (void)first;
        (void)count;
    }
    virtual void onFastUpdateMB(TlcChannel* channel, int a, int b, int c) {
        (void)channel;
        (void)a;
        (void)b;
        (void)c;
    }
    virtual void onBitrateChange(TlcChannel* channel, int bps) {
        (void)channel;
        (void)bps;
    }
};

// One direction of one medium of a call: the input channel receives what the
// far end sends, the output channel carries what this endpoint sends. The
// protocol's channel classes implement the protocol operations (handle_*);
// the medium's factory creates them.
//
// Life: created in the initial state (0) with mode CREATED; the protocol
// moves it through OFFERING, CONNECTED, DISCONNECTED and STATEIDLE, always
// through handleStateChanged. STATEIDLE makes the medium forget the channel
// and the channel drop the reference it was created with.
//
// Threads: every state change and every queued command runs on the call
// thread (handleStateChanged queues itself when called elsewhere). The
// channel mutex guards the capability and listener pointers; state, mode,
// payload type, RTCP flags and the last requested bit rate are atomics that
// any thread may read.
class TlcChannel : public ReferencedObject {
public:
    // Channel states (0 = created, before the first change).
    enum State : int32_t {
        STATE_CREATED = 0,
        OFFERING = 1,
        CONNECTED = 2,
        DISCONNECTED = 3,
        STATEIDLE = 4,
    };
    // Channel state modes.
    enum StateMode : int32_t {
        CREATED = 0,
        OFFERINGLOCAL = 1,
        OFFERINGREMOTE = 2,
        CONNECTEDACTIVE = 3,
        CONNECTEDINACTIVE = 4,
        DISCONNECTEDLOCAL = 5,
        DISCONNECTEDREMOTE = 6,
        DISCONNECTEDMASTERSLAVECONFLICT = 7,
        DISCONNECTEDREASONUNKNOWN = 8,
        DISCONNECTEDREASONREOPEN = 9,
        DISCONNECTEDREASONRESERVATIONFAILURE = 10,
    };
    // Dynamic RTP payload types.
    static constexpr int kNoDynamicPT = -1;
    static constexpr int kFirstDynamicPT = 96;
    static constexpr int kLastDynamicPT = 127;

    static constexpr const char* kLoggerName = "libquenbittlc.TlcChannel";

    // "OFFERING", "CONNECTED", "DISCONNECTED", "STATEIDLE" (1..4), else "?".
    static const char* channelStateName(int state);
    // "CREATED" .. "DISCONNECTEDREASONRESERVATIONFAILURE" (0..10), else "?".
    static const char* channelStateModeName(int mode);
    // "NULL" for null; else "I" or "O", "_" and "AUDIO", "VIDEO", "H239 " or
    // "DATA " by medium type.
    static UniStr typeTag(const TlcChannel* channel);

    // medium: the owning medium (not counted); capability: taken with a
    // reference added, or null. The channel counts itself in the call.
    TlcChannel(TlcMedium* medium, Capability* capability);

    virtual bool isInput() const = 0;
    virtual bool isOutput() const = 0;
    // On the call thread: stores the state and mode, tells the listener and
    // the medium (see the class comment). A state outside 1..4 is logged.
    virtual void handle_stateChanged(int state, int mode);
    // -1 or 96..127; other values are refused (false, nothing stored).
    virtual bool setDynamicPT(int pt);
    virtual int getDynamicPT() const { return dynamicPT_.load(std::memory_order_relaxed); }
    virtual void setRtcpFlags(int flags) { rtcpFlags_.store(flags, std::memory_order_relaxed); }
    virtual int getRtcpFlags() const { return rtcpFlags_.load(std::memory_order_relaxed); }
    // Protocol: closes the channel (call thread).
    virtual void handle_close() = 0;

    void setListener(TlcChannelListener* listener);
    // With a reference added, or null.
    Capability* getCapability() const;
    int getCapabilityType() const;
    // The capability's maximum bit rate (units of 100 bit/s), 0 without one.
    int getMaxBitRate() const;
    // The medium's call, or empty.
    UniRef<TlcMediumOwner> getCall() const;
    TlcMedium* getMedium() const { return medium_; }
    bool isAudio() const;
    bool isVideo() const;
    bool isVideoH239() const;
    bool isH224() const;
    int getState() const { return state_.load(std::memory_order_acquire); }
    int getStateMode() const { return stateMode_.load(std::memory_order_acquire); }
    int getLastRequestedBitrate() const {
        return lastRequestedBitrate_.load(std::memory_order_relaxed);
    }
    // "IN" for an input channel, "OUT" otherwise.
    const char* directionName() const;
    // The medium's name, "-Chn", "IN"/"OUT", "_", the object's address, "[",
    // the capability's verbose text or "?", " RFC-<flags>" when the RTCP flags
    // are above 0, "]".
    UniStr getName() const;

    // Queues TlcChannel_Close (id 21) to the call.
    void close();
    // On the call thread: handle_stateChanged now; elsewhere queued
    // (TlcChannel_HandleStateChanged, id 22). Nothing without medium or call.
    void handleStateChanged(int state, int mode);
    // For a CONNECTED channel: CONNECTED with CONNECTEDACTIVE or
    // CONNECTEDINACTIVE.
    void setActive(bool active);

    // Stops counting this channel in its call (the medium goes IDLE or away
    // while the channel is not idle); true when it still counted, and the
    // caller then tells the call.
    bool forgetCall();

    // The call's executor of ids 21 to 29 (call thread). The call runs ids 21
    // and 22 in every state and the others only while it is alive. The
    // context keeps its payload; the caller frees the context.
    static void executeMethod(MethodContext& context);

protected:
    ~TlcChannel() override;

    // Queues a command of this channel (target: this channel, reference
    // added) to the medium's call; false when there is none.
    bool post(int methodId, int v1 = 0, int v2 = 0, int v3 = 0);
    UniLogger* logger() const { return logger_; }
    TlcChannelListener* currentListener() const;
    void setLastRequestedBitrate(int bps) { lastRequestedBitrate_.store(bps); }

private:
    UniLogger* logger_;
    mutable UniMutex channelMutex_;  // capability_ and listener_
    TlcMedium* const medium_;
    Capability* capability_;  // counted, or null
    TlcChannelListener* listener_ = nullptr;
    std::atomic<int32_t> dynamicPT_{kNoDynamicPT};
    std::atomic<int32_t> rtcpFlags_{0};
    std::atomic<int32_t> state_{STATE_CREATED};
    std::atomic<int32_t> stateMode_{CREATED};
    std::atomic<int32_t> lastRequestedBitrate_{-1};
    // Whether the call still counts this channel as not idle.
    std::atomic<bool> counted_{false};
};

// The receiving channel of a medium. Requests to the far end are queued to
// the call and executed there by the protocol's handle_* operations.
class TlcInChannel : public TlcChannel {
public:
    TlcInChannel(TlcMedium* medium, Capability* capability) : TlcChannel(medium, capability) {}

    bool isInput() const override { return true; }
    bool isOutput() const override { return false; }

    // Protocol operations (call thread).
    virtual void handle_answer() = 0;
    virtual void handle_requestFastUpdate() = 0;
    virtual void handle_requestFastUpdateGOB(int first, int count) = 0;
    virtual void handle_requestFastUpdateMB(int a, int b, int c) = 0;
    virtual void handle_requestChangeBitrate(int bps) = 0;

    // Queued to the call: ids 27, 23, 24, 25, 26.
    void answer();
    void requestChangeBitrate(int bps);
    void requestFastUpdate();
    void requestFastUpdateGOB(int first, int count);
    void requestFastUpdateMB(int a, int b, int c);

protected:
    ~TlcInChannel() override = default;
};

// The sending channel of a medium. The far end's requests for it (fast
// update, bit rate) pass through it to the medium.
class TlcOutChannel : public TlcChannel {
public:
    TlcOutChannel(TlcMedium* medium, Capability* capability) : TlcChannel(medium, capability) {}

    bool isInput() const override { return false; }
    bool isOutput() const override { return true; }

    // The far end's requests: -1 unless CONNECTED; then the listener, the
    // medium, and 0.
    virtual int onFastUpdateRequest();
    virtual int onFastUpdateGOBRequest(int first, int count);
    virtual int onFastUpdateMBRequest(int a, int b, int c);
    virtual int onChangeBitrateRequest(int bps);
    // Protocol: opens the channel towards the far end (call thread); false
    // when it cannot.
    virtual bool handle_open() = 0;
    virtual bool isFlagged(bool flag) const {
        (void)flag;
        return false;
    }

    // Queues TlcOutChannel_Open (id 29).
    void open();

protected:
    ~TlcOutChannel() override = default;
};
