#pragma once

// One endpoint of the probe as the core runs it: a LinesManager with its
// EndpointHandlerSIP over the probe's core (ProbeCallCore.h), which prints what
// the calls layer reports and carries each call's media on the endpoint's
// media manager. Calls are placed with a dial string and answered by the
// line's call handler; the SIP messages of the endpoint go to the listener
// the probe gives.
//
// Threads: the controlling thread starts, dials, hangs up and stops; the
// calls layer reports on its own threads.

#include <memory>
#include <string>

#include "ProbeCallCore.h"
#include "ProbeVideo.h"
#include "base/object/UniRef.h"

class CallHandler;
class ConferenceEndpointCore;
class ConferenceReportListener;
class DataStoreHost;
class EndpointHandlerSIP;
class LinesManager;
class SIPMessageListener;

namespace callprobe {

class ProbeCallStats;
class ProbeMediaHost;
struct ProbeCodec;

// A registrar account (empty user: none): Digest with the password.
struct SipAccount {
    std::string user;
    std::string domain;             // the registrar's host (name or address)
    int port = 0;                   // 0: the transport's default
    std::string transport = "udp";  // "udp", "tcp" or "tls"
    std::string password;
};

class ProbeCallsSide {
public:
    struct Options {
        std::string name = "alice";
        std::string bindAddress = "127.0.0.1";
        int port = 0;       // SIP over UDP (0: a free port)
        bool tls = false;   // also a TLS listener on the port above
        bool tcp = false;   // also SIP over TCP (a TCP listener on the port)
        bool srtp = true;   // SRTP required, else plain RTP
        bool dtls = false;  // DTLS-SRTP keys alone (no RFC 4568 keys)
        // The one audio codec offered (with telephone events), null: every
        // one the audio handler encodes and decodes. The one video codec is
        // video.codecType.
        const ProbeCodec* codec = nullptr;
        double toneHz = 1000.0;
        VideoChoices video;
        int answerAfterMs = 0;            // how long an incoming call rings
        bool farCamera = false;           // the far-end camera control's data medium
        ProbeMediaHost* media = nullptr;  // the endpoint's media manager (not owned), or null
        SIPMessageListener* sipMessages = nullptr;  // not owned, or null
        DataStoreHost* store = nullptr;   // the calls-log entries' host (not owned), or null
        ProbeCallStats* stats = nullptr;  // what the calls tell of themselves (not owned), or null
        // The receive rate control, on which the network judgement relies.
        bool rateControl = false;
        // The account the endpoint handler registers (its user is the
        // endpoint's alias); none when the user is empty.
        SipAccount account;
        int lines = 1;  // calls the endpoint holds at once, one line each
    };

    explicit ProbeCallsSide(Options options);
    ~ProbeCallsSide();
    ProbeCallsSide(const ProbeCallsSide&) = delete;
    ProbeCallsSide& operator=(const ProbeCallsSide&) = delete;

    // The endpoint handler's init: false when the endpoint did not start.
    bool start();
    void stop();
    int sipPort() const { return port_; }
    // The account's address with a registrar, else the endpoint's own.
    std::string uri() const;
    // Waits until the registration the endpoint handler started has its
    // outcome: the event (RegistrationStatus::EVENT_REGISTERED when it
    // succeeded, EVENT_NONE when none came within timeoutMs), with the
    // registrar's words of a failure in why.
    int awaitRegistration(int timeoutMs, std::string* why);
    // After stop: the endpoint reported the binding taken back.
    bool unregistered();
    // After start: the core's conferencing on the endpoint, reporting to
    // reports (which outlives this side), publishing to the service's
    // target; the account's registration starts it, stop ends it.
    void enableConferencing(ConferenceReportListener& reports, const std::string& serviceTarget,
                            int serviceApiVersion);
    // The conferencing enabled, or null.
    ConferenceEndpointCore* conferencing() const { return conferencing_.get(); }
    // Places a call from the dial string (any the endpoint handler takes);
    // the endpoint handler's result (EndpointDialString::RESULT_*).
    int dial(const std::string& dialString);
    // The newest call's media and what is known of it, or null.
    ProbeLineCall* latestCall() { return core_->latestCall(); }
    void forgetCalls() { core_->forgetCalls(); }
    // Calls the SIP endpoint still holds (a call whose line has ended may
    // stay a moment longer while call control lets it go).
    int endpointCalls() const;
    // Hangs up line 0's call; false without one.
    bool hangUp();
    // Hangs up every line's call; how many there were.
    int hangUpAll();
    // Line 0's call handler, or null.
    UniRef<CallHandler> callHandler();
    ProbeCallCore& core() { return *core_; }
    // Line 0's call handler, or empty without a call.
    UniRef<CallHandler> callHandler() const;
    // The line's call handler, or empty without a call.
    UniRef<CallHandler> callHandler(int line) const;
    ProbeMediaHost* media() const { return options_.media; }

private:
    const Options options_;
    int port_ = 0;
    std::unique_ptr<ProbeCallCore> core_;
    std::unique_ptr<LinesManager> lines_;
    UniRef<EndpointHandlerSIP> handler_;
    // With the endpoint it publishes through, which it keeps while it lives.
    std::shared_ptr<ConferenceEndpointCore> conferencing_;
    bool started_ = false;
};

}  // namespace callprobe
