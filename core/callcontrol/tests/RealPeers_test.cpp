// Calls with real SIP user agents on 127.0.0.1: baresip and linphonec as
// the far end of our SIP endpoint (both directions, SRTP keyed by RFC 4568
// and by DTLS-SRTP, audio both ways, DTMF both ways, the status a drop
// before the answer sends), kamailio as registrar and proxy between two of
// our endpoints. The peer starters are first proven on their own: two of
// them call each other before our endpoint is involved. A missing peer
// program skips its tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/math/ToneFit.h"
#include "base/object/UniRef.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallListener.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcDtlsCertificate.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcRegClientLocalSIP.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityUserInput.h"
#include "net/tls/AuthCertificate.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "rtp/shared/RtpStats.h"
#include "support/TwoEndpointRig.h"
#include "testbed/FreePorts.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LinphonePeer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackEndpointConfig.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kCallWaitMs = 15000;
constexpr const char* kSuite80 = "AES_CM_128_HMAC_SHA1_80";

// The two ways baresip keys SRTP, and what our call allows for each.
struct Keying {
    const char* name;
    const char* baresip;        // its mediaenc
    int ourKeying;              // TlcCallSDP keying mask
    std::vector<int> keyKinds;  // what our medium then reports
};
const Keying kKeyings[] = {
    {"SDES", "srtp-mand", TlcCallSDP::KEYING_SDES | TlcCallSDP::KEYING_SAVP_WITH_SDES, {0x82}},
    {"DtlsSrtp", "dtls_srtp", TlcCallSDP::KEYING_FIXED_DTLS_ROLE, {0x22}},
};
std::string keyingName(const ::testing::TestParamInfo<Keying>& info) {
    return info.param.name;
}

// ---- the starters on their own ---------------------------------------------------------------

class RealPeerStarters : public ::testing::TestWithParam<Keying> {
protected:
    void SetUp() override {
        if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    }
};

// Two baresips: a call with SRTP, a digit each way, packets both ways
// without SRTP failures, a hang-up the other side sees.
TEST_P(RealPeerStarters, TwoBaresipsCallEachOther) {
    BaresipPeer::Settings settings;
    settings.mediaEncryption = GetParam().baresip;
    settings.user = "alice";
    BaresipPeer alice(settings);
    settings.user = "bob";
    BaresipPeer bob(settings);
    ASSERT_TRUE(alice.start()) << alice.output();
    ASSERT_TRUE(bob.start()) << bob.output();

    ASSERT_TRUE(alice.dial(bob.uri()));
    ASSERT_TRUE(alice.waitFor("Call established:")) << alice.output() << bob.output();
    ASSERT_TRUE(bob.waitFor("Call established:")) << bob.output();
    // Each side logs its own handshake's end, not necessarily before the
    // call is established.
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return !alice.srtpSuite().empty() && !bob.srtpSuite().empty(); }, kCallWaitMs));
    EXPECT_EQ(alice.srtpSuite(), kSuite80);
    EXPECT_EQ(bob.srtpSuite(), kSuite80);
    // A second of audio both ways.
    test_wait::sleepMs(1000);

    alice.sendDigit('5');
    EXPECT_TRUE(test_wait::waitFor([&] { return bob.receivedDigits() == "5"; }, kCallWaitMs))
        << bob.output();
    bob.sendDigit('#');
    EXPECT_TRUE(test_wait::waitFor([&] { return alice.receivedDigits() == "#"; }, kCallWaitMs))
        << alice.output();

    alice.hangup();
    ASSERT_TRUE(bob.waitFor("session closed:")) << alice.output() << bob.output();
    ASSERT_TRUE(alice.waitFor("call: terminate call")) << alice.output();
    for (BaresipPeer* peer : {&alice, &bob}) {
        EXPECT_TRUE(peer->waitFor("errors:"));
        const BaresipPeer::RtpCounts rtp = peer->lastCallRtp();
        EXPECT_GT(rtp.sent, 10) << peer->output();
        EXPECT_GT(rtp.received, 10) << peer->output();
        EXPECT_EQ(rtp.receiveErrors, 0);
        EXPECT_EQ(peer->srtpFailures(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Keyings, RealPeerStarters, ::testing::ValuesIn(kKeyings), keyingName);

// linphonec and baresip reach each other both ways; linphonec answers by
// command, and a call it cancels before the answer ends on both sides.
TEST(RealPeerStartersLinphone, LinphoneAndBaresipCallEachOther) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    if (!LinphonePeer::available()) GTEST_SKIP() << "linphonec is not installed";
    BaresipPeer::Settings settings;
    settings.autoAnswer = false;
    BaresipPeer bob(settings);
    LinphonePeer carol({});
    ASSERT_TRUE(bob.start()) << bob.output();
    ASSERT_TRUE(carol.start()) << carol.output();

    ASSERT_TRUE(bob.dial(carol.uri()));
    ASSERT_TRUE(carol.waitFor("Receiving new incoming call")) << carol.output() << bob.output();
    carol.answer();
    EXPECT_TRUE(bob.waitFor("Call established:")) << bob.output();
    EXPECT_TRUE(carol.waitFor(" connected.")) << carol.output();
    carol.terminate();
    EXPECT_TRUE(bob.waitFor("session closed:")) << bob.output();

    ASSERT_TRUE(carol.call(bob.uri()));
    ASSERT_TRUE(bob.waitFor("Incoming call from:")) << bob.output() << carol.output();
    carol.terminate();
    EXPECT_TRUE(bob.waitFor("session closed:", 2)) << bob.output();
    EXPECT_TRUE(carol.waitFor(" ended (", 2)) << carol.output();
}

// kamailio as registrar and record-routing proxy: two baresips register
// and one reaches the other by its address of record at the proxy.
TEST(RealPeerStartersKamailio, ProxyRoutesACallBetweenRegisteredBaresips) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings proxySettings;
    proxySettings.port = freeLoopbackPort();
    proxySettings.proxy = true;
    proxySettings.users = {{"alice", "127.0.0.1", "pw-a"}, {"bob", "127.0.0.1", "pw-b"}};
    KamailioServer proxy(proxySettings);
    ASSERT_TRUE(proxy.start()) << proxy.log();
    const std::string domain = "127.0.0.1:" + std::to_string(proxySettings.port);

    BaresipPeer::Settings settings;
    settings.registrar = domain;
    settings.user = "alice";
    settings.password = "pw-a";
    BaresipPeer alice(settings);
    settings.user = "bob";
    settings.password = "pw-b";
    BaresipPeer bob(settings);
    ASSERT_TRUE(alice.start()) << alice.output();
    ASSERT_TRUE(bob.start()) << bob.output();
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            const std::string dump = proxy.control("ul.dump");
            return dump.find("AoR: alice") != std::string::npos &&
                   dump.find("AoR: bob") != std::string::npos;
        },
        kCallWaitMs))
        << proxy.control("ul.dump") << alice.output();

    ASSERT_TRUE(alice.dial("sip:bob@" + domain));
    ASSERT_TRUE(bob.waitFor("Call established:")) << alice.output() << bob.output() << proxy.log();
    ASSERT_TRUE(alice.waitFor("Call established:")) << alice.output();
    // The proxy stayed in the dialog: the BYE went through it.
    alice.hangup();
    EXPECT_TRUE(bob.waitFor("session closed:")) << bob.output();
    EXPECT_NE(bob.output().find("Record-Route:"), std::string::npos) << bob.output();
}

// ---- our endpoint with the real peers -------------------------------------------------------

using calls_loopback::TraceLines;

// Lines that contain every one of the parts.
int countLines(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
    int found = 0;
    for (const std::string& line : lines) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        found += all ? 1 : 0;
    }
    return found;
}

// The media layer of one of our calls, as far as these tests need it: the
// audio medium gets G.711 mu-law and telephone events, receives (counting
// audio packets, handing telephone events to an RFC2833Handler) and, once
// the call is up, sends a 20 ms packet of silence every 20 ms through the
// medium's session, turned into event packets while a digit is sent.
//
// It numbers only the packets the session takes: one the session refuses
// (its pool full) never goes out, and a number spent on it would read as a
// loss on the path at the far end. When its thread wakes more than
// kMaxLatePackets late (starved on a loaded machine) it leaves out the
// packets it missed, as a capture device's frames that nobody read are lost
// before they are numbered, instead of sending them all at once: a
// second's burst would not fit an audio session's pool of 40 packets, which
// keeps every packet it sent for 200 ms besides.
class AudioPump : public TlcMediumListener, public RFC2833Listener {
public:
    static constexpr int kPacketMs = 20;
    static constexpr int kMaxLatePackets = 3;
    static constexpr int kSamples = 160;
    static constexpr int kHeader = 12;
    static constexpr uint8_t kMuLawSilence = 0xFF;

    explicit AudioPump(TraceLines& trace) : trace_(trace), dtmf_(this) {}
    ~AudioPump() override { stop(); }

    void attach(TlcMedium* medium) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            medium_ = UniRef<TlcMedium>(medium);
        }
        medium->setListener(this);
    }
    void start() {
        if (running_.exchange(true)) return;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_.store(false);
        if (thread_.joinable()) thread_.join();
        // The medium calls onUserInput with its listener lock held, and that
        // takes mutex_: detach outside mutex_ so the two never cross.
        UniRef<TlcMedium> medium;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            medium = std::move(medium_);
        }
        if (medium) medium->setListener(nullptr);
    }
    void sendDigit(char digit) { dtmf_.sendTone(digit, RFC2833Handler::DEFAULT_TONE_DURATION_MS); }

    int sent() const { return sent_.load(); }
    // Packets the session refused, and packet times left out while late.
    int refused() const { return refused_.load(); }
    int skipped() const { return skipped_.load(); }
    // The audio session, kept by the caller to read its counts once the call
    // has ended.
    UniRef<RtpSession> session() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return medium_ ? medium_->getSession() : UniRef<RtpSession>();
    }
    int received() const { return received_.load(); }
    int encryptedDirections() const { return encrypted_.load(); }
    // The key exchange of the last suite set: 0x81/0x82 RFC 4568, 0x22 DTLS-SRTP.
    int keyKind() const { return keyKind_.load(); }
    // The session's SRTP counts so far: packets decrypted, decryption errors.
    std::pair<int, int> srtpCounts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!medium_) return {-1, -1};
        UniRef<RtpSession> session = medium_->getSession();
        if (!session) return {-1, -1};
        const RtpStats stats = session->getCurrentStats();
        return {stats.rxSrtpDecryptedCount.get(), stats.rxSrtpDecryptErrors.get()};
    }
    // Whether every RTP datagram the session took is accounted for: decrypted
    // (and handed to us), dropped while keys were awaited, or failed.
    bool srtpCountsAddUp() const {
        std::lock_guard<std::mutex> guard(mutex_);
        UniRef<RtpSession> session = medium_ ? medium_->getSession() : UniRef<RtpSession>();
        if (!session) return false;
        const RtpStats s = session->getCurrentStats();
        return s.rxUdpPacketsCount.get() == s.rxSrtpDecryptedCount.get() +
                                                s.rxSrtpDroppedUnsecureCount.get() +
                                                s.rxSrtpDecryptErrors.get() &&
               s.rxSrtpDecryptedCount.get() == received_.load() + events_.load();
    }
    std::string srtpCountsText() const {
        std::lock_guard<std::mutex> guard(mutex_);
        UniRef<RtpSession> session = medium_ ? medium_->getSession() : UniRef<RtpSession>();
        if (!session) return "no session";
        const RtpStats s = session->getCurrentStats();
        return "RTP datagrams " + std::to_string(s.rxUdpPacketsCount.get()) + ", decrypted " +
               std::to_string(s.rxSrtpDecryptedCount.get()) + ", dropped before keys " +
               std::to_string(s.rxSrtpDroppedUnsecureCount.get()) + ", errors " +
               std::to_string(s.rxSrtpDecryptErrors.get()) + ", handed on " +
               std::to_string(received_.load() + events_.load());
    }
    std::string digits() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return digits_;
    }
    // The session's RTCP as far as the reports tell: SRTCP compounds
    // authenticated and refused, the loss of our stream the peer reported
    // (-1 before its first report), and how RTCP travels.
    struct RtcpFigures {
        int srtcpDecrypted = -1;
        int srtcpErrors = -1;
        int peerReportedLost = -1;
        bool muxed = false;
        bool separateKeys = false;
    };
    RtcpFigures rtcpFigures() const {
        RtcpFigures figures;
        std::lock_guard<std::mutex> guard(mutex_);
        UniRef<RtpSession> session = medium_ ? medium_->getSession() : UniRef<RtpSession>();
        if (!session) return figures;
        const RtpStats stats = session->getCurrentStats();
        figures.srtcpDecrypted = stats.rxSrtcpDecryptedCount.get();
        figures.srtcpErrors = stats.rxSrtcpDecryptErrors.get();
        figures.peerReportedLost = stats.txRtpPacketsLostCount.get();
        figures.muxed = session->isRtcpMuxSending();
        figures.separateKeys = session->isSeparateRtcpKeys();
        return figures;
    }

    // TlcMediumListener
    void onCryptoSuiteChanged(int suite, int kind, int direction) override {
        trace_.add("crypto " + std::to_string(suite) + " kind " + std::to_string(kind) + " dir " +
                   std::to_string(direction));
        if (suite > 0) {
            encrypted_.fetch_or(direction);
            keyKind_.store(kind);
        }
    }
    void onOutputCapSetChanged(const CapSet* set) override {
        if (set == nullptr) return;
        for (int i = 0; i < set->getCount(); ++i) {
            const Capability* cap = set->peekAt(i);
            if (cap->getType() == Capability::TYPE_UI_RFC2833) {
                eventPt_.store(cap->getPayloadType());
            } else if (cap->getType() == Capability::TYPE_G711U) {
                audioPt_.store(cap->getPayloadType());
            }
        }
    }
    void onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t) override {
        if (packet.getPayloadType() == eventPt_.load()) {
            events_.fetch_add(1);
            dtmf_.onRtpPacket(packet);
            return;
        }
        received_.fetch_add(1);
        std::lock_guard<std::mutex> guard(mutex_);
        if (heard_.size() < kHeardPackets && packet.getPayloadLength() > 0) {
            const unsigned char* payload = packet.getPayload();
            heard_.emplace_back(payload, payload + packet.getPayloadLength());
        }
    }
    // The SNR (dB) of a toneHz sine in the G.711 mu-law packets received so
    // far: a sine is fitted to each packet by least squares (its sine, cosine
    // and constant parts); what the fits explain is the signal, the rest
    // noise. A packet handed on undecrypted is all noise. The first packet is
    // left out: a far end's first packet holds the onset of its tone (baresip's
    // reads 16 dB by itself), which is no fault of the path.
    double toneSnrDb(double toneHz) const {
        std::lock_guard<std::mutex> guard(mutex_);
        double signal = 0;
        double noise = 0;
        for (size_t i = 1; i < heard_.size(); ++i) {
            const std::vector<unsigned char>& bytes = heard_[i];
            std::vector<int16_t> x;
            for (unsigned char code : bytes) x.push_back(muLawToLinear(code));
            double s = 0, e = 0;
            fitTone(x.data(), x.size(), toneHz, kRate, &s, &e);
            signal += s;
            noise += e;
        }
        if (heard_.size() < 2 || noise <= 0) return heard_.size() < 2 ? -1.0 : 200.0;
        return 10.0 * std::log10(signal / noise);
    }
    // RFC2833Listener
    void onUserInput(const char* text, int) override {
        std::lock_guard<std::mutex> guard(mutex_);
        digits_ += text;
    }

private:
    static constexpr size_t kHeardPackets = 500;
    static constexpr int kRate = 8000;

    static int16_t muLawToLinear(unsigned char code) {
        // G.711 mu-law: sign, 3-bit segment, 4-bit step, bias 0x84.
        const int u = ~code & 0xFF;
        const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
        return static_cast<int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
    }

    void run() {
        uint16_t sequence = 1;
        uint32_t timestamp = 0;
        constexpr auto kPacketTime = std::chrono::milliseconds(kPacketMs);
        auto next = std::chrono::steady_clock::now();
        while (running_.load()) {
            const auto late = std::chrono::steady_clock::now() - next;
            if (late > kMaxLatePackets * kPacketTime) {
                const auto missed = static_cast<int>(late / kPacketTime);
                next += missed * kPacketTime;
                timestamp += static_cast<uint32_t>(missed * kSamples);
                skipped_.fetch_add(missed);
            }
            unsigned char bytes[kHeader + kSamples];
            std::fill(bytes, bytes + sizeof(bytes), kMuLawSilence);
            bytes[0] = 0x80;
            bytes[1] = static_cast<unsigned char>(audioPt_.load());
            bytes[2] = static_cast<unsigned char>(sequence >> 8);
            bytes[3] = static_cast<unsigned char>(sequence);
            for (int i = 0; i < 4; ++i)
                bytes[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
            for (int i = 8; i < 12; ++i) bytes[i] = 0;
            int length = sizeof(bytes);
            if (dtmf_.writePacket(bytes, sizeof(bytes)) == RFC2833Handler::EVENT_PACKET_SIZE) {
                bytes[1] = static_cast<unsigned char>((bytes[1] & 0x80) | eventPt_.load());
                length = RFC2833Handler::EVENT_PACKET_SIZE;
            }
            PacketRtp packet(bytes, length);
            UniRef<TlcMedium> medium;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                medium = medium_;
            }
            if (medium && packet.decode() > 0 && medium->sendRtp(packet) == 0) {
                sent_.fetch_add(1);
                ++sequence;
            } else if (medium) {
                refused_.fetch_add(1);
            }
            timestamp += kSamples;
            next += kPacketTime;
            std::this_thread::sleep_until(next);
        }
    }

    TraceLines& trace_;
    RFC2833Handler dtmf_;
    mutable std::mutex mutex_;
    UniRef<TlcMedium> medium_;
    std::string digits_;
    std::vector<std::vector<unsigned char>> heard_;  // payloads of audio packets, in arrival order
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> audioPt_{0};
    std::atomic<int> eventPt_{101};
    std::atomic<int> sent_{0};
    std::atomic<int> refused_{0};
    std::atomic<int> skipped_{0};
    std::atomic<int> received_{0};
    std::atomic<int> events_{0};
    std::atomic<int> encrypted_{0};
    std::atomic<int> keyKind_{0};
};

// What our application does with an incoming call that offers itself.
struct OfferAction {
    bool answer = true;
    bool drop = false;
    TlcDropReason reason = TlcDropReason::UNDEFINED_REASON;
};

// The application side of one call: trace lines, the audio pump, the
// offering action.
class OurCall : public TlcCallListener {
public:
    OurCall(TraceLines& trace, TlcCall* call, OfferAction action)
        : trace_(trace), call_(call), action_(action), pump(trace) {}

    void onProceeding(TlcCallStateMode) override { trace_.add("proceeding"); }
    void onRingback(TlcCallStateMode) override { trace_.add("ringback"); }
    void onRinging(TlcCallStateMode) override { trace_.add("ringing"); }
    void onOffering(TlcCallStateMode) override {
        trace_.add("offering");
        if (action_.drop) {
            call_->drop(action_.reason);
        } else if (action_.answer) {
            call_->answer();
        }
    }
    void onConnected(TlcCallStateMode) override {
        trace_.add("connected");
        pump.start();
    }
    void onDisconnected(TlcCallStateMode mode, const UniStr& text) override {
        trace_.add("disconnected " + std::to_string(static_cast<int>(mode)) + " " + text.c_str());
    }
    void onIdle(TlcCallStateMode) override { trace_.add("idle"); }
    void onMediumCreated(TlcMedium* medium) override {
        if (medium->getMediumType() != TlcMedium::AUDIO) return;
        auto set = UniRef<CapSet>::adopt(new CapSet());
        for (Capability* cap : std::initializer_list<Capability*>{
                 new CapabilityAudioG711U(), new CapabilityUserInputRFC2833()}) {
            set->add(cap);
            cap->release();
        }
        medium->setInputCapSet(set.get());
        medium->setDirection(TlcMedium::DIR_RXTX);
        pump.attach(medium);
    }

private:
    TraceLines& trace_;
    TlcCall* const call_;
    const OfferAction action_;

public:
    AudioPump pump;
};

// The RTP ports of each of our endpoints.
constexpr int kOurRtpPorts = 50;

// One of our SIP endpoints on 127.0.0.1 (UDP) and its application.
class OurSide : public TlcEndpointListener {
public:
    explicit OurSide(const char* name)
        : name_(name), rtp_(loopback_test::freeLoopbackRange(kOurRtpPorts)) {
        sipPort_ = freeLoopbackPort();
        loopback_test::configureLoopbackEndpoint(config, name, sipPort_, rtp_.first, rtp_.last);
        endpoint.setListener(this);
    }
    ~OurSide() override { stop(); }

    // Registers with the registrar at port (user = the side's name).
    void useRegistrar(int port, const char* password) {
        config.useRegistrar = true;
        config.setRegistrarHost("127.0.0.1");
        config.registrarPort = port;
        config.setAuthUsername(name_.c_str());
        config.setAuthPassword(password);
    }
    // Signalling over TLS too (its server on the port after the SIP port),
    // presenting the process test PKI's certificate; before start().
    bool useTls() {
        AuthCertificate* identity = openssl_tool::processTlsIdentity();
        if (identity == nullptr) return false;
        config.useTLS = true;
        config.tlsServerSocket = true;
        endpoint.setCertificate(identity);
        return true;
    }
    // -1 when no ports could be had.
    int start() {
        if (sipPort_ <= 0 || !rtp_.found()) return -1;
        return endpoint.init(nullptr, config, nullptr);
    }
    void stop() {
        if (stopped_.exchange(true)) return;
        for (OurCall* call : callsNow()) call->pump.stop();
        if (endpoint.isInitialized()) endpoint.uninit();
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }

    std::string uri() const { return "sip:" + name_ + "@127.0.0.1:" + std::to_string(sipPort_); }
    // Its TLS server as baresip dials it (it does not take a sips: target).
    std::string tlsUri() const {
        return "sip:" + name_ + "@127.0.0.1:" + std::to_string(sipPort_ + 1) + ";transport=tls";
    }
    TlcCall* dial(const std::string& target) {
        TlcCall* call = endpoint.makeCall(target.c_str(), name_.c_str(), nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
        if (call == nullptr) return nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(UniRef<TlcCall>::adopt(call));
        return call;
    }
    // The application side of the index-th call this side saw, or null.
    OurCall* callAt(size_t index) {
        std::lock_guard<std::mutex> guard(mutex_);
        return index < listeners_.size() ? listeners_[index].get() : nullptr;
    }
    TlcCall* tlcCallAt(size_t index) {
        std::lock_guard<std::mutex> guard(mutex_);
        return index < calls_.size() ? calls_[index].get() : nullptr;
    }

    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams>) override {
        trace.add(std::string("new call ") + (call->isIncoming() ? "incoming" : "outgoing"));
        if (encryption != TlcMediaEncryptionPolicy::DISABLED) {
            if (auto* sdp = dynamic_cast<TlcCallSDP*>(call)) {
                sdp->setKeyingMask(keying);
                sdp->setRtcpMuxAllowed(rtcpMux);
            }
            if (!call->setMediaEncryptionPolicy(encryption)) trace.add("policy refused");
        }
        auto listener = std::make_unique<OurCall>(trace, call, offerAction);
        call->setListener(listener.get());
        std::lock_guard<std::mutex> guard(mutex_);
        listeners_.push_back(std::move(listener));
        if (call->isIncoming()) calls_.push_back(UniRef<TlcCall>(call));
        return true;
    }
    int onChangeRegStatus(TlcRegClient*, int state, const DSocketAddr*, const UniStr&) override {
        trace.add("registration " + std::to_string(state));
        return 0;
    }

    TlcEpConfig config;
    TlcEndpointSIP endpoint;
    TraceLines trace;
    TlcMediaEncryptionPolicy encryption = TlcMediaEncryptionPolicy::DISABLED;
    int keying = TlcCallSDP::KEYING_DEFAULT;
    bool rtcpMux = true;
    OfferAction offerAction;

private:
    std::vector<OurCall*> callsNow() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<OurCall*> all;
        for (auto& listener : listeners_) all.push_back(listener.get());
        return all;
    }

    const std::string name_;
    const loopback_test::LoopbackPortRange rtp_;
    int sipPort_ = 0;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::vector<UniRef<TlcCall>> calls_;
    std::vector<std::unique_ptr<OurCall>> listeners_;
};

// The SIP exchange our endpoint logged, for failure messages.
struct SipTrace {
    LogCapture log{{"libquenbitsip.SIPManager", TlcEndpointSIP::kLoggerName},
                   UniLogger::LEVEL_INFO};
};

struct MediaCase {
    Keying keying;
    bool weCall;
    bool tls;  // the signalling runs over TLS (sips)
};
std::string mediaCaseName(const ::testing::TestParamInfo<MediaCase>& info) {
    return std::string(info.param.keying.name) + (info.param.tls ? "OverTls" : "") +
           (info.param.weCall ? "_WeCall" : "_BaresipCalls");
}

// baresip's tone (BaresipPeer's default) and the SNR it must reach us with.
constexpr double kBaresipToneHz = 1000.0;
constexpr double kToneSnrDb = 30.0;

class RealPeersThreads : public ::testing::TestWithParam<MediaCase> {
protected:
    void SetUp() override {
        if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    }
    std::string dump(const OurSide& side, const BaresipPeer& peer) {
        return "--- ours:\n" + side.trace.dump() + "--- SIP manager:\n" + sip_.log.text() +
               "--- baresip:\n" + peer.output();
    }
    SipTrace sip_;
};

// A call with baresip in either direction under SRTP (RFC 4568 keys over
// TLS or DTLS-SRTP): the suite, audio both ways with no SRTP failure at
// baresip, its tone clean from the first packet we took (no packet handed on
// undecrypted, every datagram accounted for), a digit each way told exactly
// once, and a hang-up from our side.
TEST_P(RealPeersThreads, CallWithSrtpAudioAndDtmfBothWays) {
    const MediaCase& row = GetParam();
    BaresipPeer::Settings settings;
    settings.mediaEncryption = row.keying.baresip;
    std::string bundle;
    if (row.tls) {
        const openssl_tool::TestPki* pki = openssl_tool::processTestPki();
        ASSERT_NE(pki, nullptr) << "openssl could not make the test certificates";
        // baresip takes its certificate and key from one file.
        bundle = pki->path("baresip.pem");
        std::ofstream(bundle) << openssl_tool::readFile(pki->path("server.pem"))
                              << openssl_tool::readFile(pki->path("server.key"));
        settings.tlsCertificate = bundle;
    }
    BaresipPeer bob(settings);
    ASSERT_TRUE(bob.start()) << bob.output();
    OurSide alice("alice");
    alice.encryption = TlcMediaEncryptionPolicy::REQUIRED;
    alice.keying = row.keying.ourKeying;
    if (row.tls) {
        ASSERT_TRUE(alice.useTls());
    }
    ASSERT_EQ(alice.start(), 0);

    if (row.weCall) {
        ASSERT_NE(alice.dial(row.tls ? bob.sipsUri() : bob.uri()), nullptr);
    } else {
        ASSERT_TRUE(bob.dial(row.tls ? alice.tlsUri() : alice.uri()));
    }
    ASSERT_TRUE(alice.trace.waitFor("connected", 1, kCallWaitMs)) << dump(alice, bob);
    ASSERT_TRUE(bob.waitFor("Call established:")) << dump(alice, bob);
    OurCall* call = alice.callAt(0);
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(
        test_wait::waitFor([&] { return call->pump.encryptedDirections() == 3; }, kCallWaitMs))
        << dump(alice, bob);
    EXPECT_TRUE(test_wait::waitFor([&] { return !bob.srtpSuite().empty(); }, kCallWaitMs));
    EXPECT_EQ(bob.srtpSuite(), kSuite80) << dump(alice, bob);
    EXPECT_NE(
        std::find(row.keying.keyKinds.begin(), row.keying.keyKinds.end(), call->pump.keyKind()),
        row.keying.keyKinds.end())
        << call->pump.keyKind() << "\n"
        << dump(alice, bob);

    EXPECT_TRUE(test_wait::waitFor([&] { return call->pump.received() > 25; }, kCallWaitMs))
        << dump(alice, bob);
    call->pump.sendDigit('7');
    EXPECT_TRUE(test_wait::waitFor([&] { return bob.receivedDigits() == "7"; }, kCallWaitMs))
        << dump(alice, bob);
    bob.sendDigit('3');
    EXPECT_TRUE(test_wait::waitFor([&] { return call->pump.digits() == "3"; }, kCallWaitMs))
        << dump(alice, bob);
    // Its end packets (and any repeat) are not told again.
    test_wait::sleepMs(300);
    EXPECT_EQ(call->pump.digits(), "3");
    EXPECT_EQ(bob.receivedDigits(), "7");

    const std::pair<int, int> srtp = call->pump.srtpCounts();
    EXPECT_GT(srtp.first, 25) << dump(alice, bob);
    EXPECT_EQ(srtp.second, 0) << dump(alice, bob);
    // Counted between two packets: the session's counts then stand still.
    EXPECT_TRUE(test_wait::waitFor([&] { return call->pump.srtpCountsAddUp(); }, 2000))
        << call->pump.srtpCountsText();
    const double snr = call->pump.toneSnrDb(kBaresipToneHz);
    std::printf("[ figures  ] %s: baresip's tone at %.1f dB SNR; %s\n",
                mediaCaseName({row, 0}).c_str(), snr, call->pump.srtpCountsText().c_str());
    EXPECT_GE(snr, kToneSnrDb) << call->pump.srtpCountsText();

    alice.tlcCallAt(0)->drop(TlcDropReason::UNDEFINED_REASON);
    EXPECT_TRUE(alice.trace.waitFor("idle", 1, kCallWaitMs)) << dump(alice, bob);
    ASSERT_TRUE(bob.waitFor("errors:")) << dump(alice, bob);
    const BaresipPeer::RtpCounts rtp = bob.lastCallRtp();
    EXPECT_GT(rtp.received, 25) << dump(alice, bob);
    EXPECT_GT(rtp.sent, 25);
    EXPECT_EQ(rtp.receiveErrors, 0) << dump(alice, bob);
    EXPECT_EQ(bob.srtpFailures(), 0) << dump(alice, bob);
    EXPECT_GT(call->pump.sent(), 25);
}

// RFC 4568 keys travel only over TLS (sips), both ways.
const MediaCase kMediaCases[] = {{kKeyings[0], true, true},
                                 {kKeyings[0], false, true},
                                 {kKeyings[1], true, false},
                                 {kKeyings[1], false, false}};
INSTANTIATE_TEST_SUITE_P(Keyings, RealPeersThreads, ::testing::ValuesIn(kMediaCases),
                         mediaCaseName);

// RFC 4568 keys over UDP with baresip requiring them, either way: no key of
// ours goes out in clear. Our INVITE carries none, so baresip refuses it with
// 488; baresip's INVITE would get our key in the answer, so we refuse it with
// 488. No call connects, so no media flow in clear.
TEST_F(RealPeersThreads, SdesOverPlainSignallingIsRefusedEitherWay) {
    for (bool weCall : {true, false}) {
        SCOPED_TRACE(weCall ? "we call" : "baresip calls");
        BaresipPeer::Settings settings;
        settings.mediaEncryption = kKeyings[0].baresip;
        BaresipPeer bob(settings);
        ASSERT_TRUE(bob.start()) << bob.output();
        OurSide alice("alice");
        alice.encryption = TlcMediaEncryptionPolicy::REQUIRED;
        alice.keying = kKeyings[0].ourKeying;
        ASSERT_EQ(alice.start(), 0);
        if (weCall) {
            ASSERT_NE(alice.dial(bob.uri()), nullptr);
            EXPECT_TRUE(alice.trace.waitFor("idle", 1, kCallWaitMs)) << dump(alice, bob);
            EXPECT_GE(sip_.log.count("INVITE_488"), 1) << dump(alice, bob);
            // Only our messages and baresip's refusal: no key at all.
            EXPECT_EQ(sip_.log.count("a=crypto:"), 0) << dump(alice, bob);
        } else {
            ASSERT_TRUE(bob.dial(alice.uri()));
            ASSERT_TRUE(
                test_wait::waitFor([&] { return !bob.closedStatuses().empty(); }, kCallWaitMs))
                << dump(alice, bob);
            EXPECT_EQ(bob.closedStatuses().front().rfind("488", 0), 0u) << dump(alice, bob);
        }
        EXPECT_EQ(bob.established(), 0) << dump(alice, bob);
        EXPECT_EQ(alice.trace.count("connected"), 0) << dump(alice, bob);
    }
}

// ---- RTCP under DTLS-SRTP ----------------------------------------------------------------

// Reports both ways authenticated and read right: each side has SRTCP from
// the other without a refusal and the other's report on its stream says no
// loss.
// Without multiplexing, one SRTCP packet that crosses the RTCP association's
// completion may fail authentication (seen once on a loaded two-core run:
// 3 decrypted, 1 failed); every later one must pass.
bool goodDtlsRtcp(const AudioPump::RtcpFigures& figures) {
    const int allowedErrors = figures.separateKeys ? 1 : 0;
    return figures.srtcpDecrypted >= 2 && figures.srtcpErrors <= allowedErrors &&
           figures.peerReportedLost == 0;
}
std::string describeRtcp(const AudioPump::RtcpFigures& figures) {
    return "srtcp " + std::to_string(figures.srtcpDecrypted) + "/" +
           std::to_string(figures.srtcpErrors) + " lost " +
           std::to_string(figures.peerReportedLost) + (figures.muxed ? " muxed" : "") +
           (figures.separateKeys ? " separate keys" : "");
}

struct RtcpMuxCase {
    const char* name;
    bool weCall;
    bool peerMux;  // baresip's rtcp_mux; for our own peer: multiplexing allowed
    int dtlsKey;   // our endpoint's certificate key (TlcDtlsCertificate::KEY_*)
};
std::string rtcpMuxCaseName(const ::testing::TestParamInfo<RtcpMuxCase>& info) {
    return info.param.name;
}

class RealPeersRtcpThreads : public ::testing::TestWithParam<RtcpMuxCase> {
protected:
    SipTrace sip_;
};

// baresip with and without multiplexing: without it both sides run a second
// DTLS association on the RTCP port (RFC 5764 section 4.1) and baresip
// completes it; with it there is one. Either way both sides' reports say
// that nothing was lost.
TEST_P(RealPeersRtcpThreads, DtlsSrtpRtcpReportsWithBaresip) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    const RtcpMuxCase& row = GetParam();
    BaresipPeer::Settings settings;
    settings.mediaEncryption = "dtls_srtp";
    settings.rtcpMux = row.peerMux;
    BaresipPeer bob(settings);
    ASSERT_TRUE(bob.start()) << bob.output();
    OurSide alice("alice");
    alice.encryption = TlcMediaEncryptionPolicy::REQUIRED;
    alice.keying = TlcCallSDP::KEYING_FIXED_DTLS_ROLE;
    alice.config.dtlsCertificateKey = row.dtlsKey;
    ASSERT_EQ(alice.start(), 0);
    const auto certificate = UniRef<AuthCertificate>::adopt(alice.endpoint.getDtlsCertificate());
    ASSERT_TRUE(certificate && certificate->isValid());
    EXPECT_EQ(certificate->getKeyKind(), row.dtlsKey == TlcDtlsCertificate::KEY_RSA_2048
                                             ? AuthCertificate::KEX_ALGO_RSA
                                             : AuthCertificate::KEX_ALGO_EC_KEY);
    const auto dump = [&] {
        return "--- ours:\n" + alice.trace.dump() + "--- SIP manager:\n" + sip_.log.text() +
               "--- baresip:\n" + bob.output();
    };
    if (row.weCall) {
        ASSERT_NE(alice.dial(bob.uri()), nullptr);
    } else {
        ASSERT_TRUE(bob.dial(alice.uri()));
    }
    ASSERT_TRUE(alice.trace.waitFor("connected", 1, kCallWaitMs)) << dump();
    OurCall* call = alice.callAt(0);
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(
        test_wait::waitFor([&] { return goodDtlsRtcp(call->pump.rtcpFigures()); }, kCallWaitMs))
        << describeRtcp(call->pump.rtcpFigures()) << "\n"
        << dump();
    EXPECT_EQ(bob.srtpSuite(), kSuite80) << dump();
    const AudioPump::RtcpFigures ours = call->pump.rtcpFigures();
    EXPECT_EQ(ours.muxed, row.peerMux);
    EXPECT_EQ(ours.separateKeys, !row.peerMux);
    if (row.peerMux) {
        EXPECT_GE(bob.rtcpMuxed(), 1) << dump();
    } else {
        EXPECT_GE(bob.dtlsCompletedOnRtcp(), 1) << dump();
    }
    // One more report each way before the end.
    test_wait::sleepMs(1100);
    const UniRef<RtpSession> session = call->pump.session();
    ASSERT_TRUE(session);
    // Read in this order: a send the pump counts as refused was counted by
    // the session first. Once the call is dropped, sends are refused anyway.
    const int refusedSends = call->pump.refused();
    const int transmitRejects = static_cast<int>(session->getTransmitRejects());
    alice.tlcCallAt(0)->drop(TlcDropReason::UNDEFINED_REASON);
    EXPECT_TRUE(alice.trace.waitFor("idle", 1, kCallWaitMs)) << dump();
    ASSERT_TRUE(bob.waitFor("errors:")) << dump();
    const BaresipPeer::RtcpFigures theirs = bob.lastCallRtcp();
    const int refusedReceived = session->getCurrentStats().rxRtpDroppedQueueFullCount.get();
    std::printf(
        "[ figures  ] %s: baresip lost %ld of ours, we reported %ld of its lost; we "
        "refused %d of its packets for want of room; our sender had %d refused, left "
        "out %d while late\n",
        rtcpMuxCaseName({row, 0}).c_str(), theirs.lostReceive, theirs.lostTransmit, refusedReceived,
        refusedSends, call->pump.skipped());
    EXPECT_TRUE(theirs.reported) << dump();
    EXPECT_GT(theirs.reportedReceived, 0) << dump();
    // What we reported lost of baresip's stream can only be packets our
    // session refused for want of room: it holds at most 25 received audio
    // packets, so that sending keeps its share of the pool, and a receiving
    // side starved on a loaded machine for half a second reaches that. Any
    // other loss, or loss without a refusal, fails.
    EXPECT_LE(theirs.lostTransmit, refusedReceived) << dump();
    EXPECT_GE(theirs.lostTransmit, 0) << dump();
    // Every packet our session took reached baresip; a packet it refused
    // took no number (AudioPump), and during the call was refused only for
    // want of room.
    EXPECT_EQ(theirs.lostReceive, 0) << dump();
    EXPECT_LE(refusedSends, transmitRejects) << dump();
    EXPECT_EQ(bob.srtpFailures(), 0) << dump();
}

// baresip's DTLS with both our key kinds: ECDSA P-256 (the default) and RSA.
const RtcpMuxCase kBaresipRtcpCases[] = {
    {"WeCallWithoutMuxEcdsa", true, false, TlcDtlsCertificate::KEY_ECDSA_P256},
    {"BaresipCallsWithMuxRsa", false, true, TlcDtlsCertificate::KEY_RSA_2048}};
INSTANTIATE_TEST_SUITE_P(Baresip, RealPeersRtcpThreads, ::testing::ValuesIn(kBaresipRtcpCases),
                         rtcpMuxCaseName);

// Two of our endpoints, DTLS-SRTP, with and without multiplexing.
TEST(RealPeersOurRtcpThreads, DtlsSrtpRtcpBetweenOurEndpoints) {
    for (const bool mux : {true, false}) {
        SCOPED_TRACE(mux ? "multiplexed" : "RTCP on its own port");
        OurSide alice("alice");
        OurSide bob("bob");
        for (OurSide* side : {&alice, &bob}) {
            side->encryption = TlcMediaEncryptionPolicy::REQUIRED;
            side->keying = TlcCallSDP::KEYING_FIXED_DTLS_ROLE;
        }
        // Without multiplexing bob neither accepts nor offers it.
        bob.rtcpMux = mux;
        ASSERT_EQ(alice.start(), 0);
        ASSERT_EQ(bob.start(), 0);
        ASSERT_NE(alice.dial(bob.uri()), nullptr);
        ASSERT_TRUE(alice.trace.waitFor("connected", 1, kCallWaitMs)) << alice.trace.dump();
        ASSERT_TRUE(bob.trace.waitFor("connected", 1, kCallWaitMs)) << bob.trace.dump();
        for (OurSide* side : {&alice, &bob}) {
            OurCall* call = side->callAt(0);
            ASSERT_NE(call, nullptr);
            EXPECT_TRUE(test_wait::waitFor([&] { return goodDtlsRtcp(call->pump.rtcpFigures()); },
                                           kCallWaitMs))
                << describeRtcp(call->pump.rtcpFigures());
            const AudioPump::RtcpFigures figures = call->pump.rtcpFigures();
            EXPECT_EQ(figures.muxed, mux);
            EXPECT_EQ(figures.separateKeys, !mux);
        }
        alice.tlcCallAt(0)->drop(TlcDropReason::UNDEFINED_REASON);
        EXPECT_TRUE(bob.trace.waitFor("idle", 1, kCallWaitMs));
    }
}

// baresip calls us and our application drops the call before answering:
// baresip is refused with the status the drop reason maps to.
TEST(RealPeersDropThreads, DropBeforeTheAnswerRefusesWithTheMappedStatus) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    struct Row {
        TlcDropReason reason;
        const char* status;
    };
    const Row rows[] = {{TlcDropReason::INCONF, "486"},
                        {TlcDropReason::DESTINATION_REJECTION, "603"},
                        {TlcDropReason::TEMPORARILY_UNAVAILABLE, "480"},
                        {TlcDropReason::UNANSWERED, "408"},
                        // The table's 401 would carry no challenge: 403 goes instead.
                        {TlcDropReason::NO_PERMISSION, "403"}};
    SipTrace sip;
    BaresipPeer bob({});
    ASSERT_TRUE(bob.start()) << bob.output();
    size_t done = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        OurSide alice("alice");
        alice.offerAction.drop = true;
        alice.offerAction.reason = row.reason;
        ASSERT_EQ(alice.start(), 0);
        ASSERT_TRUE(bob.dial(alice.uri()));
        ++done;
        ASSERT_TRUE(
            test_wait::waitFor([&] { return bob.closedStatuses().size() >= done; }, kCallWaitMs))
            << bob.output() << sip.log.text();
        EXPECT_EQ(bob.closedStatuses()[done - 1].substr(0, 3), row.status)
            << bob.closedStatuses()[done - 1];
        EXPECT_TRUE(alice.trace.waitFor("idle", 1, kCallWaitMs)) << alice.trace.dump();
    }
}

// linphonec calls us: we answer by hand and linphonec hangs up; then it
// cancels a call we let ring.
TEST(RealPeersLinphoneThreads, LinphoneCallsUsAndCancelsBeforeTheAnswer) {
    if (!LinphonePeer::available()) GTEST_SKIP() << "linphonec is not installed";
    SipTrace sip;
    LinphonePeer carol({});
    ASSERT_TRUE(carol.start()) << carol.output();
    OurSide alice("alice");
    alice.offerAction.answer = false;
    ASSERT_EQ(alice.start(), 0);
    const auto dump = [&] {
        return alice.trace.dump() + sip.log.text() + "--- linphonec:\n" + carol.output();
    };

    ASSERT_TRUE(carol.call(alice.uri()));
    ASSERT_TRUE(alice.trace.waitFor("offering", 1, kCallWaitMs)) << dump();
    alice.tlcCallAt(0)->answer();
    EXPECT_TRUE(carol.waitFor(" connected.")) << dump();
    EXPECT_TRUE(alice.trace.waitFor("connected", 1, kCallWaitMs)) << dump();
    carol.terminate();
    EXPECT_TRUE(alice.trace.waitFor("idle", 1, kCallWaitMs)) << dump();

    ASSERT_TRUE(carol.call(alice.uri()));
    ASSERT_TRUE(alice.trace.waitFor("offering", 2, kCallWaitMs)) << dump();
    carol.terminate();
    EXPECT_TRUE(alice.trace.waitFor("idle", 2, kCallWaitMs)) << dump();
    EXPECT_EQ(alice.trace.count("connected"), 1) << dump();
    // linphonec cancelled the ringing call and we ended its INVITE with 487.
    EXPECT_EQ(countLines(sip.log.lines(), {"|CANCEL|", "[received]"}), 1) << dump();
    // The 487 may still be on its way out when the call reports idle.
    EXPECT_TRUE(test_wait::waitFor([&] {
        return countLines(sip.log.lines(), {"|INVITE_487|", " TX"}) == 1;
    })) << dump();
    EXPECT_TRUE(carol.waitFor(" ended (", 2) || carol.waitFor(" error.")) << dump();
}

// Two of our endpoints register at kamailio; one calls the other by its
// address of record at the proxy, which stays in the dialog.
TEST(RealPeersKamailioThreads, TwoOfOurEndpointsCallThroughTheProxy) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings settings;
    settings.port = freeLoopbackPort();
    settings.proxy = true;
    settings.users = {{"alice", "127.0.0.1", "pw-a"}, {"bob", "127.0.0.1", "pw-b"}};
    KamailioServer proxy(settings);
    ASSERT_TRUE(proxy.start()) << proxy.log();
    SipTrace sip;

    OurSide alice("alice");
    OurSide bob("bob");
    alice.useRegistrar(settings.port, "pw-a");
    bob.useRegistrar(settings.port, "pw-b");
    ASSERT_EQ(alice.start(), 0);
    ASSERT_EQ(bob.start(), 0);
    std::vector<UniRef<TlcRegClientLocalSIP>> clients;
    for (OurSide* side : {&alice, &bob}) {
        auto client =
            UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(&side->endpoint));
        client->setDomain(UniStr("127.0.0.1"));
        client->setAccount(UniStr(side == &alice ? "alice" : "bob"));
        side->endpoint.gkRegister(client.get());
        clients.push_back(client);
    }
    const auto dump = [&] {
        return "--- alice:\n" + alice.trace.dump() + "--- bob:\n" + bob.trace.dump() +
               sip.log.text() + "--- kamailio:\n" + proxy.log();
    };
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            const std::string users = proxy.control("ul.dump");
            return users.find("AoR: alice") != std::string::npos &&
                   users.find("AoR: bob") != std::string::npos;
        },
        kCallWaitMs))
        << dump();

    ASSERT_NE(alice.dial("sip:bob@127.0.0.1:" + std::to_string(settings.port)), nullptr);
    ASSERT_TRUE(bob.trace.waitFor("connected", 1, kCallWaitMs)) << dump();
    ASSERT_TRUE(alice.trace.waitFor("connected", 1, kCallWaitMs)) << dump();
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return alice.callAt(0)->pump.received() > 10 && bob.callAt(0)->pump.received() > 10;
        },
        kCallWaitMs))
        << dump();
    alice.tlcCallAt(0)->drop(TlcDropReason::UNDEFINED_REASON);
    EXPECT_TRUE(bob.trace.waitFor("idle", 1, kCallWaitMs)) << dump();
    EXPECT_TRUE(alice.trace.waitFor("idle", 1, kCallWaitMs)) << dump();
    // The INVITE reached bob from the proxy, and the BYE followed the
    // proxy's Record-Route instead of going to bob's Contact directly.
    const std::string fromProxy = "127.0.0.1:" + std::to_string(settings.port) + " --> ";
    EXPECT_EQ(countLines(sip.log.lines(), {"|INVITE|", fromProxy, "[received]"}), 1) << dump();
    EXPECT_EQ(countLines(sip.log.lines(), {"|BYE|", fromProxy, "[received]"}), 1) << dump();
    const std::string toProxy = " --> 127.0.0.1:" + std::to_string(settings.port) + " TX";
    EXPECT_EQ(countLines(sip.log.lines(), {"|BYE|", toProxy}), 1) << dump();
    for (size_t i = 0; i < clients.size(); ++i) {
        (i == 0 ? alice : bob).endpoint.gkUnregister(clients[i].get());
    }
}

}  // namespace
