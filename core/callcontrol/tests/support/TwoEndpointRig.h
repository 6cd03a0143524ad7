#pragma once

// Two SIP endpoints of call control on 127.0.0.1 that call each other: each
// is a real TlcEndpointSIP with its own SIP manager and RTP port range; the
// application side is a listener that gives every medium its capabilities,
// answers incoming calls and records what the endpoint and its calls report
// as trace lines. For each call's audio it also plays the call handler's
// media part (CallAudio): audio packets sent on demand through the medium's
// RTP session, DTMF tones as telephone events by an RFC2833Handler.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallListener.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "net/tls/AuthCertificate.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "rtp/shared/RtpStats.h"
#include "testsupport/LoopbackEndpointConfig.h"
#include "testsupport/TraceLines.h"
#include "testsupport/WaitFor.h"

namespace calls_loopback {

enum class Transport { UDP, TCP, TLS };

inline const char* nameOf(Transport transport) {
    switch (transport) {
        case Transport::UDP:
            return "UDP";
        case Transport::TCP:
            return "TCP";
        default:
            return "TLS";
    }
}

using TraceLines = ::TraceLines;

// Makes the capabilities of a medium type (new objects, the caller's
// references); an empty list leaves the medium without a section.
using CapabilityMaker = std::function<std::vector<Capability*>(int mediumType)>;

// The call handler's media part for the audio of one call: it takes every
// received packet of the medium and, when the test asks, sends audio packets
// of one 20 ms interval each through the medium's RTP session. One
// RFC2833Handler per call turns outgoing packets into telephone events while
// a tone is on (with the negotiated telephone-event payload type) and gets
// every received packet of that type; the tones it detects become trace
// lines "tone <key>". SRTP suites the medium reports become lines
// "crypto <suite> kind <kind> dir <direction>".
//
// Threads: sendAudio on the test's thread, the listener calls on RTP and
// call threads; the medium is detached before this object goes.
class CallAudio : public TlcMediumListener, public RFC2833Listener {
public:
    static constexpr int kPacketMs = 20;
    static constexpr int kHeader = 12;
    static constexpr int kPayload = 160;
    static constexpr int kUnset = -1;

    explicit CallAudio(TraceLines& trace)
        : trace_(trace), tones_(UniRef<RFC2833Handler>::adopt(new RFC2833Handler(this))) {}
    ~CallAudio() override { detach(); }
    CallAudio(const CallAudio&) = delete;
    CallAudio& operator=(const CallAudio&) = delete;

    void attach(TlcMedium* medium) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            medium_ = UniRef<TlcMedium>(medium);
        }
        medium->setListener(this);
    }
    void detach() {
        UniRef<TlcMedium> medium;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            std::swap(medium, medium_);
        }
        if (medium) medium->setListener(nullptr);
    }

    // Queues a DTMF key of the call handler's usual length.
    int sendTone(char key) {
        return tones_->sendTone(key, RFC2833Handler::DEFAULT_TONE_DURATION_MS);
    }

    // Sends count audio intervals back to back (timestamps advance by one
    // interval of the telephone-event clock each); the number of them that
    // went out as telephone events, or -1 when a packet could not be sent.
    int sendAudio(int count) {
        UniRef<TlcMedium> medium;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            medium = medium_;
        }
        const int audioPt = audioPt_.load();
        const int eventPt = eventPt_.load();
        if (!medium || audioPt == kUnset) return -1;
        const uint32_t step = static_cast<uint32_t>(tones_->getClockRate() * kPacketMs / 1000);
        int events = 0;
        for (int i = 0; i < count; ++i) {
            uint8_t bytes[kHeader + kPayload] = {0x80, static_cast<uint8_t>(audioPt)};
            bytes[2] = static_cast<uint8_t>(sequence_ >> 8);
            bytes[3] = static_cast<uint8_t>(sequence_);
            for (int k = 0; k < 4; ++k) {
                bytes[4 + k] = static_cast<uint8_t>(timestamp_ >> (24 - 8 * k));
            }
            ++sequence_;
            timestamp_ += step;
            int length = static_cast<int>(sizeof(bytes));
            const int written = tones_->writePacket(bytes, sizeof(bytes));
            if (written < 0) return -1;
            if (written == RFC2833Handler::EVENT_PACKET_SIZE) {
                if (eventPt == kUnset) return -1;  // a tone without telephone-event
                bytes[1] = static_cast<uint8_t>((bytes[1] & 0x80) | eventPt);
                length = written;
                ++events;
            }
            PacketRtp packet(bytes, length);
            const int sent = packet.decode() <= 0 ? kUnset : medium->sendRtp(packet);
            if (sent != RtpSession::ERROR_NO_ERROR) {
                lastSendError_.store(sent);
                return -1;
            }
        }
        return events;
    }

    // The negotiated payload types of the first audio format and of
    // telephone-event (kUnset until the negotiation gave them).
    int audioPayloadType() const { return audioPt_.load(); }
    int eventPayloadType() const { return eventPt_.load(); }
    int audioReceived() const { return audioReceived_.load(); }
    // What the medium answered to the last packet it refused (0: none).
    int lastSendError() const { return lastSendError_.load(); }
    int eventsTaken() const { return eventsTaken_.load(); }
    // The session's SRTP counts: packets decrypted and decryption errors
    // ({-1, -1} without a session).
    std::pair<int, int> srtpCounts() const {
        UniRef<TlcMedium> medium;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            medium = medium_;
        }
        UniRef<RtpSession> session = medium ? medium->getSession() : nullptr;
        if (!session) return {-1, -1};
        const RtpStats stats = session->getCurrentStats();
        return {stats.rxSrtpDecryptedCount.get(), stats.rxSrtpDecryptErrors.get()};
    }

    // TlcMediumListener
    void onOutputCapSetChanged(const CapSet* set) override {
        if (set == nullptr) return;
        int audio = kUnset;
        int event = kUnset;
        for (int i = 0; i < set->getCount(); ++i) {
            const Capability* cap = set->peekAt(i);
            if (cap->getType() == Capability::TYPE_UI_RFC2833) {
                if (event == kUnset) event = cap->getPayloadType();
                if (cap->getClockRate() > 0) tones_->setClockRate(cap->getClockRate());
            } else if (audio == kUnset) {
                audio = cap->getPayloadType();
            }
        }
        audioPt_.store(audio);
        eventPt_.store(event);
    }
    void onCryptoSuiteChanged(int suite, int kind, int direction) override {
        trace_.add("crypto " + std::to_string(suite) + " kind " + std::to_string(kind) + " dir " +
                   std::to_string(direction));
    }
    void onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t) override {
        const int eventPt = eventPt_.load();
        if (eventPt != kUnset && packet.getPayloadType() == eventPt) {
            if (tones_->onRtpPacket(packet) == 0) eventsTaken_.fetch_add(1);
        } else {
            audioReceived_.fetch_add(1);
        }
    }
    // RFC2833Listener
    void onUserInput(const char* text, int) override { trace_.add(std::string("tone ") + text); }

private:
    TraceLines& trace_;
    UniRef<RFC2833Handler> tones_;
    mutable std::mutex mutex_;
    UniRef<TlcMedium> medium_;
    std::atomic<int> audioPt_{kUnset};
    std::atomic<int> eventPt_{kUnset};
    std::atomic<int> audioReceived_{0};
    std::atomic<int> eventsTaken_{0};
    std::atomic<int> lastSendError_{0};
    // The test's thread only.
    uint16_t sequence_ = 1;
    uint32_t timestamp_ = 0;
};

// The application side of one call: media get their capabilities and want
// to send and receive; an incoming call is answered when it offers itself.
// The audio medium's media part is audio().
class CallTrace : public TlcCallListener {
public:
    CallTrace(TraceLines& trace, CapabilityMaker caps, TlcCall* call, bool answerIncoming)
        : trace_(trace),
          caps_(std::move(caps)),
          call_(call),
          answer_(answerIncoming),
          audio_(trace) {}

    CallAudio& audio() { return audio_; }
    TlcCall* call() const { return call_; }

    void onProceeding(TlcCallStateMode) override { trace_.add("proceeding"); }
    void onRingback(TlcCallStateMode) override { trace_.add("ringback"); }
    void onRinging(TlcCallStateMode) override { trace_.add("ringing"); }
    void onOffering(TlcCallStateMode) override {
        trace_.add("offering");
        if (answer_) call_->answer();
    }
    void onConnected(TlcCallStateMode) override { trace_.add("connected"); }
    void onDisconnected(TlcCallStateMode mode, const UniStr& text) override {
        trace_.add("disconnected " + std::to_string(static_cast<int>(mode)) + " " + text.c_str());
    }
    void onIdle(TlcCallStateMode) override { trace_.add("idle"); }
    void onMediumCreated(TlcMedium* medium) override {
        trace_.add("medium " + std::to_string(medium->getMediumType()));
        std::vector<Capability*> made =
            caps_ ? caps_(medium->getMediumType()) : std::vector<Capability*>();
        if (made.empty()) return;
        auto set = UniRef<CapSet>::adopt(new CapSet());
        for (Capability* cap : made) {
            set->add(cap);
            cap->release();
        }
        medium->setInputCapSet(set.get());
        medium->setDirection(TlcMedium::DIR_RXTX);
        if (medium->getMediumType() == TlcMedium::AUDIO) audio_.attach(medium);
    }
    void onMediaSessionChangeDone() override { trace_.add("media done"); }
    void onUserInput(const UniStr& text) override {
        trace_.add(std::string("input ") + text.c_str());
    }

private:
    TraceLines& trace_;
    CapabilityMaker caps_;
    TlcCall* const call_;
    const bool answer_;
    CallAudio audio_;
};

// One endpoint and its application: it keeps its calls (one reference each)
// and their listeners.
class Side : public TlcEndpointListener {
public:
    Side(const char* name, Transport transport, int sipPort, int rtpMin, int rtpMax,
         CapabilityMaker caps)
        : name_(name), transport_(transport), sipPort_(sipPort), caps_(std::move(caps)) {
        loopback_test::configureLoopbackEndpoint(
            config, name, sipPort, rtpMin, rtpMax,
            {transport == Transport::UDP, transport == Transport::TCP,
             transport == Transport::TLS});
        // Only the transport of the run listens.
        config.tcpServerSocket = config.useTCP;
        config.tlsServerSocket = config.useTLS;
        endpoint.setListener(this);
    }
    ~Side() override { stop(); }

    int start() { return endpoint.init(nullptr, config, nullptr); }
    void stop() {
        if (stopped_.exchange(true)) return;
        if (endpoint.isInitialized()) endpoint.uninit();
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }

    // The certificate (with its key) this side's TLS server presents; before
    // start().
    void presentCertificate(AuthCertificate* certificate) { endpoint.setCertificate(certificate); }

    // The SIP URI other sides dial to reach this one (the TLS server listens
    // on the port after the SIP port).
    std::string uri() const {
        const bool tls = transport_ == Transport::TLS;
        std::string text = std::string(tls ? "sips:" : "sip:") + name_ +
                           "@127.0.0.1:" + std::to_string(tls ? sipPort_ + 1 : sipPort_);
        if (transport_ == Transport::TCP) text += ";transport=tcp";
        return text;
    }

    // Dials the other side; the call (this side keeps a reference) or null.
    TlcCall* dial(const Side& other) {
        TlcCall* call = endpoint.makeCall(other.uri().c_str(), name_.c_str(), nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
        if (call == nullptr) return nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(UniRef<TlcCall>::adopt(call));
        return call;
    }
    // The first call this side saw (incoming or outgoing), or null.
    TlcCall* firstCall() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_.empty() ? nullptr : calls_.front().get();
    }

    // The audio media part of one of this side's calls, or null.
    CallAudio* audioOf(const TlcCall* call) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const std::unique_ptr<CallTrace>& listener : listeners_) {
            if (listener->call() == call) return &listener->audio();
        }
        return nullptr;
    }

    // TlcEndpointListener: every call gets a listener; incoming ones are
    // answered when they offer themselves.
    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams>) override {
        trace.add(std::string("new call ") + (call->isIncoming() ? "incoming" : "outgoing"));
        call->setMediaEncryptionPolicy(encryption);
        auto listener = std::make_unique<CallTrace>(trace, caps_, call, call->isIncoming());
        call->setListener(listener.get());
        std::lock_guard<std::mutex> guard(mutex_);
        listeners_.push_back(std::move(listener));
        if (call->isIncoming()) calls_.push_back(UniRef<TlcCall>(call));
        return true;
    }

    void onSubscriptionStateChanged(TlcSubscription* subscription) override {
        trace.add(std::string("subscription ") +
                  TlcSubscription::roleName(subscription->getRole()) + " " +
                  TlcSubscription::stateName(subscription->getState()) + " " +
                  TlcSubscription::presenceStatusName(subscription->getPresenceStatus()));
    }

    TlcEpConfig config;
    TlcEndpointSIP endpoint;
    TraceLines trace;
    // The media encryption policy of every call of this side.
    TlcMediaEncryptionPolicy encryption = TlcMediaEncryptionPolicy::DISABLED;

private:
    const std::string name_;
    const Transport transport_;
    const int sipPort_;
    CapabilityMaker caps_;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::vector<UniRef<TlcCall>> calls_;
    std::vector<std::unique_ptr<CallTrace>> listeners_;
};

}  // namespace calls_loopback
