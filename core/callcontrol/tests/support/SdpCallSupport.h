#pragma once

// Calls of the SDP/SIP media over the real call-control bases and the real
// SDP code: a TlcCallSDP whose signalling records what it was asked (INFO
// requests, new offers) and whose media are TlcMediumSIP on real RTP sessions
// of one loopback RTP endpoint, so that two calls can exchange descriptions
// and then media, keyed or not.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "base/time/UniTimer.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "callcontrol/method/MethodContext.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "callcontrol/sip/TlcMediumSIP.h"
#include "callcontrol/sip/TlcSipMediumSignalling.h"
#include "capability/CapSet.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpEndpointDSocket.h"
#include "rtp/session/RtpSession.h"
#include "sdp/session/SDPDescSession.h"
#include "testbed/FreePorts.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace sdp_call_test {

// The ports of a call's endpoint (RTP and RTCP pairs).
constexpr int kEndpointPorts = 60;

inline DSocketAddr loopback(int port) {
    DSocketAddr address;
    address.setLoopback(false, port);
    return address;
}

// An endpoint on free loopback ports of its own; null when none could be had.
inline RtpEndpointDSocket* newLoopbackEndpoint() {
    const loopback_test::LoopbackPortRange ports = loopback_test::freeLoopbackRange(kEndpointPorts);
    if (!ports.found()) return nullptr;
    return new RtpEndpointDSocket(loopback(0), ports.first, ports.last, 0, 1, 1, loopback(0));
}

// A SIP medium whose protocol requests a test may run directly.
class ProbeMediumSIP : public TlcMediumSIP {
public:
    ProbeMediumSIP(TlcCallSDP* call, TlcSipMediumSignalling* signalling, int type)
        : TlcMediumSIP(call, signalling, type) {}
    bool fastUpdateByInfo() { return requestFastUpdateImpl(); }
    int bitrateByInfo(int bps) { return requestChangeBitrateImpl(bps); }
    // A DTLS connection that was replaced by a new one.
    void dtlsKeysChanged(int role) override {
        dtlsReplacements.fetch_add(1);
        TlcMediumSIP::dtlsKeysChanged(role);
    }
    std::atomic<int> dtlsReplacements{0};

protected:
    ~ProbeMediumSIP() override = default;
};

// Counts the RTP packets a medium received.
class CountingListener : public TlcMediumListener {
public:
    std::atomic<int> rtpPackets{0};
    void onRtpPacket(RtpSession*, PacketRtp&, uint32_t) override { rtpPackets.fetch_add(1); }
};

class SdpTestCall : public TlcCallSDP, public TlcSipMediumSignalling {
public:
    static constexpr int kRunId = 1000;

    SdpTestCall(MillisecondClock* clock, RtpEndpoint* rtp)
        : TlcCallSDP(nullptr, -1, -1, clock), rtp_(rtp) {}
    ~SdpTestCall() override { shutdownCall(); }

    // What the far end's signalling looks like.
    std::atomic<int> infoAllowed{-1};
    std::atomic<bool> ackReceived{false};
    std::atomic<int> h239Mode{H239_MODE_RFC_4796};
    std::atomic<int> sentOffers{0};
    // Transactions still running (ids).
    std::set<int> running;
    // INFO requests sent: content type, "|", body.
    std::vector<std::string> infos;
    // The endpoint settings the call reads (none by default).
    const TlcEpConfig* endpointConfig = nullptr;

    bool runOnCallThread(std::function<void()> work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto* context = new MethodContext(kRunId);
        auto args = std::make_unique<RunArgs>();
        args->work = std::move(work);
        args->done = done;
        context->args = std::move(args);
        postCommand(context);
        return test_wait::waitFor([&] { return done->load(); });
    }

    ProbeMediumSIP* probe(int type) {
        UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(type));
        return dynamic_cast<ProbeMediumSIP*>(medium.get());
    }
    bool isCapabilityTimerRunning() const {
        return getSendCapabilityTimer() && getSendCapabilityTimer()->isRunning();
    }

    // TlcCall.
    const TlcEpConfig* getEndpointConfig() const override {
        return endpointConfig ? endpointConfig : TlcCallSDP::getEndpointConfig();
    }
    UniStr getDialogId() const override { return UniStr("sdp-dialog"); }
    UniStr getLocalUri() const override { return UniStr("sip:local@127.0.0.1"); }
    UniStr getRemoteUri() const override { return UniStr("sip:remote@127.0.0.1"); }
    UniStr getCertificateUri() const override { return UniStr("sip:local@127.0.0.1"); }
    Negotiator* createNegotiator(int, int, int, int, int, int, int) override { return nullptr; }
    void doAnswer(const UniStr&, const TlcAliasList*) override {
        setState(TlcCallState::CONNECTED, TlcCallStateMode::CONNECTED_CALL, UniStr());
    }
    void doDrop() override {
        if (getState() == TlcCallState::NONE) return;
        setState(TlcCallState::DISCONNECTED, TlcCallStateMode::NONE, UniStr());
        setState(TlcCallState::IDLE, TlcCallStateMode::NONE, UniStr());
    }
    void doRedirect(const UniStr&) override {}
    void doTransfer(const UniStr&, TlcCall*) override {}
    void doRing() override {}
    void sendCapabilities() override { sentOffers.fetch_add(1); }
    void doSendZIVORequest(const UniStr&) override {}
    void doSendUserInput(const UniStr&) override {}
    bool isMessageAllowedByPeer() const override { return true; }
    // With RFC 4796 content the token travels in the SDP, not in messages.
    bool usesTokenMessages() const override { return h239Mode.load() != H239_MODE_RFC_4796; }
    void startDirectMediaPathProcedure(MethodContext&) override {}
    TlcMediumSDP* createMedium(int type) override { return new ProbeMediumSIP(this, this, type); }
    void executeMethod(MethodContext& context) override {
        if (context.id != kRunId) return;
        if (auto* args = context.argsAs<RunArgs>()) {
            args->work();
            args->done->store(true);
        }
    }
    RtpSession* openRtpSession(const char* logId) override {
        return rtp_ ? rtp_->openSession(logId) : nullptr;
    }

    // TlcSipMediumSignalling.
    int isMethodAllowedByPeer(int) override { return infoAllowed.load(); }
    int sendInfoInDialog(const char* contentType, const UniStr& body) override {
        infos.push_back(std::string(contentType) + "|" + body.c_str());
        const int id = static_cast<int>(infos.size());
        running.insert(id);
        return id;
    }
    bool isTransactionInProgress(int id) override { return running.count(id) > 0; }
    void releaseTransaction(int) override {}
    bool hasReceivedAck() override { return ackReceived.load(); }
    int getH239EmulationMode() override { return h239Mode.load(); }

private:
    struct RunArgs : MethodArgs {
        std::function<void()> work;
        std::shared_ptr<std::atomic<bool>> done;
    };
    RtpEndpoint* rtp_;
};

// One started call with its media (those of the types given, each with the
// capabilities the test adds), an RTP endpoint of its own and a listener per
// medium. The destructor ends the call.
class SdpCallRig {
public:
    explicit SdpCallRig(TlcMediaEncryptionPolicy policy = TlcMediaEncryptionPolicy::DISABLED,
                        bool incoming = false, int keyingMask = TlcCallSDP::KEYING_DEFAULT)
        : rtp(UniRef<RtpEndpointDSocket>::adopt(newLoopbackEndpoint())),
          call(UniRef<SdpTestCall>::adopt(new SdpTestCall(&clock, rtp.get()))) {
        // Started as an incoming call: an outgoing one would dial, and this
        // call has no endpoint to dial through.
        call->setIncoming(true);
        call->setKeyingMask(keyingMask);
        policyChanged = call->setMediaEncryptionPolicy(policy);
        call->createAllMedia();
        for (int type = 0; type < TlcCall::MEDIUM_COUNT; ++type) {
            if (ProbeMediumSIP* medium = call->probe(type)) medium->setListener(&listeners[type]);
        }
        call->start(UniStr("dest"), UniStr("caller"), UniStr("called"), UniStr());
        call->runOnCallThread([] {});
        call->setIncoming(incoming);
    }
    ~SdpCallRig() {
        for (int type = 0; type < TlcCall::MEDIUM_COUNT; ++type) {
            if (ProbeMediumSIP* medium = call->probe(type)) medium->setListener(nullptr);
        }
        if (call->getState() == TlcCallState::NONE) {
            call->handleStateChanged(TlcCallState::IDLE, TlcCallStateMode::NONE, UniStr());
        } else if (call->getState() != TlcCallState::IDLE) {
            call->drop(TlcDropReason::UNDEFINED_REASON);
        }
        call->waitUntilIdle();
        call.reset();
    }

    // Gives a medium an input set of the capabilities (taking their references).
    void setCaps(int type, std::vector<Capability*> caps) {
        auto set = UniRef<CapSet>::adopt(new CapSet());
        for (Capability* cap : caps) {
            set->add(cap);
            cap->release();
        }
        call->probe(type)->setInputCapSet(set.get());
        // The application's medium handler wants to send and receive.
        call->probe(type)->setDirection(TlcMedium::DIR_RXTX);
    }

    // This side's next offer or answer as text.
    std::string local(bool offer) {
        std::string text;
        call->runOnCallThread([&] {
            auto description = UniRef<SDPDescSession>::adopt(new SDPDescSession(
                "v=0\r\no=- 4242 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"));
            const int flags = offer ? call->nextLocalOfferFlags() : call->nextLocalAnswerFlags();
            call->buildLocalSDP(description.get(), flags);
            text = description->toString().c_str();
        });
        return text;
    }

    // Applies the far end's offer or answer.
    void remote(const std::string& text, bool offer) {
        call->runOnCallThread([&] {
            auto description = UniRef<SDPDescSession>::adopt(new SDPDescSession(text.c_str()));
            call->processRemoteSDP(
                description.get(),
                TlcCallSDP::SDP_REMOTE | (offer ? TlcCallSDP::SDP_OFFER : TlcCallSDP::SDP_ANSWER));
        });
    }

    UniRef<RtpSession> session(int type) { return call->probe(type)->getSession(); }

    // Sends count RTP packets of payload type pt through the medium; the
    // number the session accepted for sending.
    int send(int type, int count, int pt) {
        int sent = 0;
        for (int i = 0; i < count; ++i) {
            unsigned char bytes[12 + 40] = {0x80, static_cast<unsigned char>(pt)};
            ++sequence;
            bytes[2] = static_cast<unsigned char>(sequence >> 8);
            bytes[3] = static_cast<unsigned char>(sequence);
            bytes[11] = 7;
            PacketRtp packet(bytes, sizeof(bytes));
            if (packet.decode() < 0) continue;
            if (call->probe(type)->sendRtp(packet) == RtpSession::ERROR_NO_ERROR) ++sent;
        }
        return sent;
    }

    ManualClock clock;
    UniRef<RtpEndpointDSocket> rtp;
    UniRef<SdpTestCall> call;
    CountingListener listeners[TlcCall::MEDIUM_COUNT];
    bool policyChanged = false;
    uint16_t sequence = 0;
};

// The text with every occurrence of from replaced by to.
inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The text without the lines that start with prefix.
inline std::string withoutLines(const std::string& text, const std::string& prefix) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        end = end == std::string::npos ? text.size() : end + 2;
        if (text.compare(start, prefix.size(), prefix) != 0) out += text.substr(start, end - start);
        start = end;
    }
    return out;
}

// A far end that ignores capability negotiation (RFC 5939) sees only the
// sections' own transports.
inline std::string withoutCapabilityNegotiation(const std::string& offer) {
    return withoutLines(withoutLines(offer, "a=tcap"), "a=pcfg");
}

// The value of the first "a=<name>:" line of the text ("" none).
inline std::string attribute(const std::string& text, const std::string& name) {
    const std::string key = "a=" + name + ":";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t end = text.find("\r\n", at);
    return text.substr(at + key.size(), end - at - key.size());
}

}  // namespace sdp_call_test
