#pragma once

#include "base/text/UniStr.h"
#include "callcontrol/call/TlcCallTypes.h"

class TlcAliasList;
class TlcCall;
class TlcMedium;

// What a call reports to the application's call handler. Every operation has
// an empty default.
//
// Threads: the operations run on the call's thread, except
// - onIncomingCallInfo, onUserInput and onRedirectRequested: on the thread on
//   which the protocol reports them;
// - onLocalTransferStatus of a parent call: on the thread of the transfer call
//   whose state change caused it;
// - the presentation-token operations (onPresentationTokenRequest, Response,
//   Release, IndicateOwner): where the call's H.239 handler runs (the call
//   thread for messages the protocol queues there).
//
// Locks: the call never holds its own mutex while it calls the listener, so a
// listener may call any operation of the call (or of another call) and may
// wait for a thread that uses the call. onIdle is the last operation a call
// makes on its listener; the call forgets the listener before it calls onIdle.
class TlcCallListener {
public:
    virtual ~TlcCallListener() = default;

    virtual void onDialtone(TlcCallStateMode) {}
    virtual void onProceeding(TlcCallStateMode) {}
    // The far end is ringing.
    virtual void onRingback(TlcCallStateMode) {}
    // An incoming call rings here.
    virtual void onRinging(TlcCallStateMode) {}
    virtual void onConnected(TlcCallStateMode) {}
    // Also when a call goes straight to IDLE without passing DISCONNECTED.
    virtual void onDisconnected(TlcCallStateMode, const UniStr& /*text*/) {}
    virtual void onIdle(TlcCallStateMode) {}
    virtual void onOffering(TlcCallStateMode) {}
    virtual void onWaitAddressAck(TlcCallStateMode) {}
    virtual void onIncompleteAddress(TlcCallStateMode) {}

    virtual void onMediumCreated(TlcMedium*) {}
    // A media-session change (or an offer/answer step) is over.
    virtual void onMediaSessionChangeDone() {}
    // The running negotiation ended; the masks accumulate every call-level
    // element refused since the call began (bits of tlc_call_element).
    virtual void onNegotiableElementRejected(int /*rejectedMask*/, int /*retriableMask*/) {}
    virtual void onMediaSessionChangeStarted() {}
    virtual void onMediaSessionChangeCompleted() {}
    virtual void onPresentationTokenOwned(bool /*owned*/) {}

    // User input the far end sent out of band.
    virtual void onUserInput(const UniStr& /*text*/) {}
    virtual void onIncomingCallInfo(const UniStr& /*display*/, const UniStr& /*userToUser*/) {}
    virtual void onRedirectRequested(const TlcAliasList& /*aliases*/) {}
    // Progress of the call placed on this call's behalf (call).
    virtual void onLocalTransferStatus(TlcCall* /*call*/, TlcCallTransferStatus,
                                       const UniStr& /*text*/) {}
    // Progress of a transfer the far end runs.
    virtual void onRemoteTransferStatus(TlcCallTransferStatus, const UniStr& /*text*/) {}

    // The far end asks for the presentation token; answer through the call's
    // sendPresentationTokenAck() or sendPresentationTokenReject().
    virtual void onPresentationTokenRequest(int /*symmetryBreaking*/) {}
    virtual void onPresentationTokenResponse(bool /*accepted*/) {}
    virtual void onPresentationTokenRelease() {}
    virtual void onPresentationTokenIndicateOwner() {}

    // About once a second while the call is alive; the listener reads the
    // media's statistics itself.
    virtual void onNetworkQuality() {}
};
