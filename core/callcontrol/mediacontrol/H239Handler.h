#pragma once

#include <atomic>
#include <cstdint>

#include "base/event/EvEventListener.h"
#include "base/object/ReferencedObject.h"
#include "base/thread/UniMutex.h"
#include "callcontrol/mediacontrol/H239Message.h"

class H239Carrier;
class H239OwnerTimer;
class H239OwnerTimerFactory;
class UniLogger;

// The presentation-token state of one call and its H.239 generic messages:
// token request, response, release and owner indication, and flow-control
// release. The handler never transmits anything itself: it builds a message
// and hands it to its call (H239Carrier::sendH239Message), which puts it on
// the signalling; messages the signalling decoded come back through
// onMessageReceived().
//
// States: not owned without a request (initial); not owned with our request
// outstanding (pendingSymmetryBreaking >= 0); owned (owner timer running, the
// owner announced on acquisition and every 30 s). A remote request waits as
// the stored request until respondToTokenRequest().
//
// Crossing requests (symmetry breaking): both sides put a random value
// 1..127 into their requests; the larger value wins, and on equal values we
// ask again with a fresh value and leave the remote's request unanswered.
//
// Threads: everything but onEvent() runs on the call's signalling threads
// (its method queue and the endpoint's). onEvent() comes from the timer thread
// and only reads the owned flag and sends; owned and pending are atomics for
// it. The owner timer is stopped and destroyed (waiting for a firing in
// progress) by the destructor, so the call must release its handler before it
// stops being able to send.
class H239Handler : public virtual ReferencedObject, public EvEventListener {
public:
    static constexpr int OWNER_TIMER_PERIOD_MS = 30000;
    static constexpr const char* OWNER_TIMER_NAME = "H.239 indicateOwner";
    static constexpr int MIN_SYMMETRY_BREAKING = 1;
    static constexpr int MAX_SYMMETRY_BREAKING = 127;
    static constexpr int NO_REQUEST = -1;
    // Verdicts of respondToTokenRequest.
    static constexpr int VERDICT_ACCEPT = H239Message::PARAM_ACKNOWLEDGE;
    static constexpr int VERDICT_REJECT = H239Message::PARAM_REJECT;

    // call: not counted, must outlive the handler. timers: null means the
    // process's timer manager.
    explicit H239Handler(H239Carrier* call, H239OwnerTimerFactory* timers = nullptr);
    ~H239Handler() override;

    // The owner timer's firing: announces the owner while the token is held.
    void onEvent(EvEvent* event) override;

    // Sends presentationTokenRequest with symmetryBreaking s (a fresh random
    // value 1..127 when s is negative); the send result.
    virtual bool requestToken(int symmetryBreaking);
    // Sends presentationTokenRelease; the send result.
    virtual bool releaseToken();
    // Answers the stored remote request: VERDICT_ACCEPT gives the token away
    // first, VERDICT_REJECT changes nothing. True when a stored request existed
    // and the response was sent (the stored request is then freed); false for
    // any other verdict or without a stored request.
    virtual bool respondToTokenRequest(int verdict);
    // Sends presentationTokenIndicateOwner when the token is not owned here
    // and the owner timer is stopped; otherwise nothing.
    virtual void sendRemotePresentationTokenOwnershipMessage();
    // Every H.239 message the call's signalling decoded.
    virtual void onMessageReceived(const H239Message& message);
    // Called by the call after a successful transmission.
    virtual void onMessageSent(const H239Message& message);

    // Not owned, no request, timer stopped, stored request dropped; the call
    // is told "not owned".
    void reset();

    bool isOwned() const { return owned_.load(std::memory_order_acquire); }
    int getPendingSymmetryBreaking() const { return pending_.load(std::memory_order_acquire); }
    bool hasStoredRequest() const;
    bool isOwnerTimerRunning() const;

private:
    void setOwned(bool owned);
    void sendIndicateOwner();
    bool sendResponse(const H239Message& request, int verdict);
    void onTokenRequest(const H239Message& message);
    void onTokenResponse(const H239Message& message);

    H239Carrier* call_;
    UniLogger* logger_;
    std::atomic<bool> owned_{false};
    std::atomic<int> pending_{NO_REQUEST};
    H239OwnerTimer* ownerTimer_ = nullptr;  // owned
    H239Message* storedRequest_ = nullptr;  // owned; under storedMutex_
    mutable UniMutex storedMutex_;
};
