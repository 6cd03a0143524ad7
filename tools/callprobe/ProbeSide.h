#pragma once

// One SIP endpoint of call control on 127.0.0.1 with the little application
// the probe needs: it offers the audio medium every codec the core's audio
// handler encodes and decodes (ProbeCallAudio.h) with telephone events, and
// the video media H.264, H.263 and H.261 through the core's video handlers
// (ProbeVideo.h), answers incoming calls and prints
// every call state. A call's audio is carried by the core's audio medium
// handler on the endpoint's media manager's call line (ProbeMediaHost.h):
// the line's engine mix (the manager's microphone) is encoded and paced onto
// the call's RTP session, and what arrives is decoded into the line, whose
// jitter buffer the engine plays on the manager's loudspeaker, where the probe
// measures it. Only the public operations and listeners of call control, the
// medium's session and the handler are used. The call also sends the
// manager's camera and tells the manager its states.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProbeVideo.h"
#include "base/object/UniRef.h"
#include "base/time/UniDate.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallListener.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/endpoint/TlcEpConfig.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcRegClientLocalSIP.h"

class ConferenceEndpointCore;
class ConferenceReportListener;
class MediaCallLine;

namespace callprobe {

// Prints one line (with the side's name) under a process-wide lock.
void say(const std::string& side, const std::string& text);
void setQuiet(bool quiet);
bool isQuiet();

// Where the audio RTP that reached the call's session went, as the session
// counted it: received = taken + dropped + refused, taken = delivered + late
// (too late or twice) + waiting, delivered = into the engine line +
// telephone events + what the handler could not decode.
struct AudioPathCounts {
    int received = 0;       // RTP datagrams that reached the session
    int decrypted = 0;      // SRTP: taken means decrypted
    int notDecrypted = 0;   // failed SRTP authentication or decryption
    int replayed = 0;       // SRTP replays (a second copy, a repair that came after the packet)
    int beforeKeys = 0;     // protected media expected, keys not yet in place
    int queueFull = 0;      // the receive queue was full
    int malformed = 0;      // a header that does not fit its datagram
    int refused = 0;        // of another source than the peer's stream
    int late = 0;           // taken, but too late or a second copy
    int lateDelivered = 0;  // delivered after a later packet (arrival order)
    int delivered = 0;      // handed to the medium
    int lostOnTheWay = 0;   // sequence numbers given up: never delivered
    int intoBuffer = 0;     // decoded into the call's engine line
    int dropped() const { return notDecrypted + replayed + beforeKeys + queueFull + malformed; }
    int taken() const { return received - dropped() - refused; }
    // Taken but not yet delivered or dropped: behind a gap that waits for its
    // repair, or on the way through the session when the counts were read.
    int waiting() const { return taken() - delivered - late; }
};

// What one call carried; filled by the media threads, read at the end.
struct CallReport {
    std::string codec;  // ProbeCallAudio.h's name ("PCMU", "OPUS", ...), "" before one is chosen
    std::string srtpSuite;  // the send suite, "NONE" for plain RTP
    int packetsSent = 0;
    // Sent again on the far end's NACKs (each repair goes out twice): the far
    // end receives packetsSent + packetsResent.
    int packetsResent = 0;
    int packetsReceived = 0;  // RTP datagrams that reached the session (path.received)
    int srtpDecryptErrors = 0;
    int srtpDecrypted = 0;
    int srtpDroppedBeforeKeys = 0;  // protected media expected, keys not yet in place
    int packetsDropped = 0;         // by the loss the probe adds to what it sends
    int concealedFrames = 0;        // frames the handler's decoders concealed
    int eventPackets = 0;           // telephone-event packets received
    std::string digits;             // the RFC 2833 digits received, in order
    double toneSnrDb = -100.0;      // of what the loudspeaker played
    double receivedSeconds = 0;
    AudioPathCounts path;
    // The receive path's counts in one line, "" without a session.
    std::string networkStats;
    std::vector<int16_t> played;         // what the loudspeaker played during the call
    int playedRate = 0;                  // its rate, 0 without a loudspeaker
    std::vector<double> testToneBursts;  // the starts of the test tone's bursts heard, in seconds
    VideoReport video;
    VideoReport presentation;
};

// What a side does to the audio packets it sends on the loopback path
// (ProbeRelay.h).
struct Impairment {
    double lossPercent = 0;  // each packet dropped with this probability
    int jitterMs = 0;        // each packet held back 0..jitterMs (uniform)
    unsigned seed = 1;
};

class ProbeCallAudio;
class ProbeMediaHost;
class ProbeRelay;
struct ProbeCodec;

// Stops the call's sound, sending and video and reads its figures: the
// audio counts of its session, the tone measured on what the loudspeaker
// played and, with video, each stream's figures.
CallReport finishReport(ProbeCallAudio& audio, ProbeRelay* relay, double toneHz, bool video);

// The application's side of one call.
class ProbeCall : public TlcCallListener {
public:
    // video: its bit rate 0 for audio only. media: the endpoint's media
    // manager, whose call line the call takes when it is free (its devices
    // instead of the tone and the pattern), or null; a call without the
    // line carries no video. answerAfterMs: an incoming call rings that
    // long before it is answered. codec: the one audio codec offered, or
    // null for all of them.
    ProbeCall(const std::string& side, TlcCall* call, double toneHz, const Impairment& impairment,
              const VideoChoices& video, ProbeMediaHost* media = nullptr, int answerAfterMs = 0,
              const ProbeCodec* codec = nullptr);
    ~ProbeCall() override;

    void onProceeding(TlcCallStateMode mode) override { state("PROCEEDING", mode); }
    // The far end rings: the media manager plays the remote ringing.
    void onRingback(TlcCallStateMode mode) override;
    void onRinging(TlcCallStateMode mode) override { state("RINGING", mode); }
    // The presentation token: the far end asks (granted when this side does
    // not present), and ours came or went.
    void onPresentationTokenRequest(int symmetryBreaking) override;
    void onPresentationTokenOwned(bool owned) override;
    void onOffering(TlcCallStateMode mode) override;
    void onConnected(TlcCallStateMode mode) override;
    void onDisconnected(TlcCallStateMode mode, const UniStr& text) override;
    void onIdle(TlcCallStateMode mode) override;
    void onMediumCreated(TlcMedium* medium) override;

    bool connected() const { return connected_.load(); }
    bool idle() const { return idle_.load(); }
    // How the call ended (NONE while it has not) and the text that came with it.
    TlcCallStateMode endMode() const { return endMode_.load(); }
    std::string endText();
    // Audio has arrived (the keys are in place on both sides).
    bool receiving() const;
    // The loudspeaker plays it (true for a call without one).
    bool hearing() const;
    // Stops keeping what the loudspeaker plays. Both sides of a call stop
    // together before either tears down its video, which takes tens of
    // milliseconds: a side still listening while the other has stopped
    // sending would hear its buffer play out into silence and count that as
    // the tone's distortion.
    void stopSound();
    // No more audio packets go out: both sides stop sending before either
    // reads its counts, so that each one's figures are final when the other
    // side reads what arrived.
    void stopSending();
    // The digits as telephone events through the call's RFC 2833 handler;
    // how many it queued. sendingDigits: some are still on their way.
    int sendDigits(const std::string& digits);
    bool sendingDigits() const;
    // The handler's audio test tone instead of the microphone.
    void setTestTone(bool on);
    // Stops the media and reads the counts.
    CallReport finish();
    TlcCall* call() const { return call_.get(); }
    // When the call was made or came in (local time), for the calls log.
    const UniDate& began() const { return began_; }
    // Whether the call went through the media manager's call line.
    bool onMediaLine() const { return line_ != nullptr; }

private:
    // A call state as printed and, with MediaLineCallState lineState (-1:
    // none), as the media manager hears it.
    void state(const char* name, TlcCallStateMode mode, const std::string& text = "",
               int lineState = -1);

    const std::string side_;
    const double toneHz_;
    const Impairment impairment_;
    const ProbeCodec* const codec_;
    ProbeMediaHost* const host_;
    MediaCallLine* const line_;  // held from the host while the call lives
    const int answerAfterMs_;
    std::thread answerer_;
    UniRef<TlcCall> call_;
    const UniDate began_{true, UniDate::LAYOUT_DIGITS};
    std::unique_ptr<ProbeCallAudio> audio_;
    // --loss and --jitter: what the call's audio session sends passes it.
    std::unique_ptr<ProbeRelay> relay_;
    const bool video_;    // the call carries video on the manager's line
    const bool present_;  // this side presents
    std::atomic<bool> connected_{false};
    std::atomic<bool> idle_{false};
    std::atomic<TlcCallStateMode> endMode_{TlcCallStateMode::NONE};
    std::mutex endMutex_;
    std::string endText_;  // under endMutex_
};

class ProbeSide : public TlcEndpointListener {
public:
    struct Options {
        std::string name = "alice";
        int sipPort = 0;  // 0: a free port
        int rtpMin = 0;
        int rtpMax = 0;
        bool srtp = true;
        bool dtls = false;  // DTLS-SRTP keys instead of RFC 4568 ones
        double toneHz = 1000.0;
        int videoBitRate = 500000;  // 0: no video medium
        bool measureVideo = true;   // false: the far end sends a device, not the pattern
        std::string snapshotDir;    // received pictures as PNG every 5 s, "" for none
        int videoCodec = 0;         // the one video codec offered (Capability::TYPE_*), 0: all
        bool presentation = false;  // the calls offer the second stream (the presentation)
        bool present = false;       // this side presents its screen on it
        int patternWidth = kSendVideoWidth;  // the far file camera's size
        int patternHeight = kSendVideoHeight;
        double videoClockRate = 1.0;      // the video handlers' clock against real time
        ProbeMediaHost* media = nullptr;  // the endpoint's media manager (not owned), or null
        // Told of every SIP message the endpoint sends and receives (not
        // owned; outlives the side), or null.
        SIPMessageListener* sipMessages = nullptr;
        const ProbeCodec* codec = nullptr;  // the one audio codec offered, null: all
        int answerAfterMs = 0;              // how long an incoming call rings before the answer
        Impairment impairment;
        std::string bindAddress = "127.0.0.1";
        int maxCalls = 2;
        // UDP and TCP listen on sipPort, TLS on sipPort + 1 (with a
        // self-signed certificate unless the endpoint is given one).
        bool tls = false;
        // Requests may go over TCP (a target with ;transport=tcp, an account
        // registered over TCP); otherwise a sip: target goes over UDP.
        bool tcp = false;
        // A registrar account (empty user: none): Digest with the password.
        struct Account {
            std::string user;
            std::string domain;             // the registrar's host (name or address)
            int port = 0;                   // 0: the transport's default
            std::string transport = "udp";  // "udp", "tcp" or "tls"
            std::string password;
        } account;
    };

    // The address a side is called at: its account's with a registrar
    // (sips: over TLS), else "sip:name@address:port".
    static std::string uriOf(const Options::Account& account, const std::string& name,
                             const std::string& address, int port);

    explicit ProbeSide(Options options);
    ~ProbeSide() override;

    // Opens the SIP ports; non-zero when they could not be opened (a port
    // chosen here is replaced by another free one a few times first).
    int start();
    void stop();
    std::string uri() const;
    // Dials target; the call's application side or null.
    ProbeCall* dial(const std::string& target);
    // The newest call (incoming or outgoing), or null.
    ProbeCall* latestCall();
    // Drops every call reference and listener of finished calls.
    void forgetCalls();
    int sipPort() const { return options_.sipPort; }
    // Hangs up every call still up; how many.
    int dropCalls();
    int activeCallCount();
    // The finished (idle) calls, handed over to the caller.
    std::vector<std::unique_ptr<ProbeCall>> takeFinishedCalls();

    // The account's REGISTER (Options::account); the registration state it
    // ended in (TlcRegClient::REGISTERED, or UNREGISTERED with the reason in
    // why) within timeoutMs. unregisterAccount takes the binding back.
    int registerAccount(int timeoutMs, std::string* why);
    int unregisterAccount(int timeoutMs);

    // The core's conferencing on this endpoint (before the account registers):
    // its registration starts and ends the conference protocol with the
    // service at serviceTarget, the service's packages go to it, and it
    // reports to reports, which outlives this side. Stopped before the
    // endpoint is.
    void enableConferencing(ConferenceReportListener& reports, const std::string& serviceTarget,
                            int serviceApiVersion);
    // Null until enabled.
    ConferenceEndpointCore* conferencing() { return conferencing_.get(); }

    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams> params) override;
    int onChangeRegStatus(TlcRegClient* client, int state, const DSocketAddr* server,
                          const UniStr& text) override;
    bool onServerMessage(const UniStr& eventType, const UniStr& contentType, const UniBody& body,
                         TlcCall* call) override;

private:
    // What each call's video is asked, from the options.
    VideoChoices videoChoices() const;
    // Options::rtpMin/rtpMax from a claimed run of free ports.
    void claimRtpPorts();
    Options options_;
    TlcEpConfig config_;
    TlcEndpointSIP endpoint_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<ProbeCall>> calls_;
    // Options::sipPort was 0: start may move to another free port.
    bool portChosenHere_ = false;
    bool started_ = false;
    UniRef<TlcRegClientLocalSIP> registration_;
    std::atomic<int> registrationState_{-1};
    std::atomic<int> registrationReports_{0};
    std::string registrationText_;  // under mutex_
    std::unique_ptr<ConferenceEndpointCore> conferencing_;
};

}  // namespace callprobe
