#pragma once

class H239Message;

// What an H239Handler needs of the call that owns it. TlcCall implements it;
// the handler holds a plain pointer (the call outlives its handler).
//
// The handler calls it from the call's signalling threads and, for the
// periodic owner announcement, from the timer thread (sendH239Message only).
class H239Carrier {
public:
    virtual ~H239Carrier() = default;

    // Transmits the message when the remote can take H.239 now. On success the
    // call hands the same message to the handler's onMessageSent() before it
    // returns true; false when the remote does not support H.239, the message
    // is invalid or the signalling failed (then onMessageSent is not called).
    virtual bool sendH239Message(const H239Message& message) = 0;

    // Told every time the handler sets or clears ownership, also when it was
    // already in that state.
    virtual void onPresentationTokenStatusChanged(bool owned) = 0;

    // Passed on to the call's listener (TlcCallListener). The first answers
    // false when the call has no listener: the handler then grants the token
    // at once. The answer to a request comes later through the handler's
    // respondToTokenRequest().
    virtual bool notifyPresentationTokenRequest(int symmetryBreaking) = 0;
    virtual void notifyPresentationTokenResponse(bool accepted) = 0;
    virtual void notifyPresentationTokenRelease() = 0;
    virtual void notifyPresentationTokenIndicateOwner() = 0;
};
