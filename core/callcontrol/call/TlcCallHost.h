#pragma once

class MillisecondClock;
class RtpEndpoint;
class TlcCall;
class TlcEndpoint;
class TlcEpConfig;
class UniBody;
class UniStr;

// What a call asks of the endpoint that owns it: the clock, configuration and
// protocol label it is made with, its place in the endpoint's call list, the
// start of an outgoing call, a publication on the call thread and the RTP
// endpoint its media take their ports from. TlcEndpoint implements it; the
// call holds it uncounted until the endpoint detaches the call.
class TlcCallHost {
public:
    virtual ~TlcCallHost() = default;

    // The endpoint itself, for the protocols' and the application's code
    // (TlcCall::getEndpoint).
    virtual TlcEndpoint* asEndpoint() = 0;
    virtual MillisecondClock* getClock() const = 0;
    virtual const TlcEpConfig* getConfig() const = 0;
    virtual const char* getProtocolLabel() const = 0;

    // Queues the disposal of a call (its thread calls this when it ends).
    virtual void disposeCall(TlcCall* call) = 0;
    // Removes every occurrence without releasing (the call's destructor).
    virtual void removeCall(TlcCall* call) = 0;
    // The call thread's start of an outgoing call.
    virtual bool startCall(TlcCall* call, const UniStr& destination, const UniStr& callerDisplay,
                           const UniStr& calledDisplay, const UniStr& userUser) = 0;
    // The protocol's publication at once, on the caller's thread; its result.
    virtual bool publishNow(const UniStr& destination, const UniStr& eventType, const UniBody& body,
                            TlcCall* call) = 0;
    virtual RtpEndpoint* getRtpEndpoint() const = 0;  // reference added, or null
};
