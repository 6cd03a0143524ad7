// The video-format request handler: its states, probes and requests resent
// every 200 ms up to 25 times (the resend timer is fired here by hand), the
// matching of responses, and the answering side's propagation rules. One
// test runs the real timer thread between two sessions.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"
#include "base/time/UniTimerManager.h"
#include "rtp/fec/VRFOHandler.h"
#include "rtp/packet/PacketRtcpFB_VRFO.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"
#include "testsupport/LogCapture.h"

namespace {

// The tests drive the handler from both ends: commands and hand-fired expiries on one side,
// hand-built incoming packets on the other. They judge it by its state, by the packets its session
// writes and by the log lines of this category. State carries over from step to step within a
// test, so sequence numbers and the order of calls matter.
constexpr const char* kCategory = "libquenbitrtp.VRFOHandler";
using Format = VRFOHandler::VideoFormat;

// A timer manager whose thread has been asked to stop: its timers never fire
// by themselves, the test fires them.
class ManualTimers {
public:
    // The stop is requested before a handler can start a timer here. The timer can still be
    // running as far as isRunning() tells, but resends happen when the test calls fire(), so they
    // can be counted exactly.
    ManualTimers() { manager_.setStopRequested(true); }
    UniTimerManager* get() { return &manager_; }

private:
    UniTimerManager manager_;
};

// A flat copy of the decoded fields, so the results do not depend on the datagram buffers, which
// are gone once sent() returns.
struct Vrfo {
    int kind, sequenceNumber, payloadType, tFlag, match, width, height, numerator, denominator;
    uint32_t sender, mediaSource;
};

// A handler of its own over session A of a pair, on a manual timer.
struct Fixture {
    // The order of these members matters: the handler is built from pair.a and the timer manager,
    // so both must exist before it and, being destroyed in reverse order, both outlive it. It is
    // separate from the handler the session owns, which is why the tests pass packets to
    // onPacket() themselves.
    ManualTimers timers;
    SessionPair pair;
    VRFOHandler handler{pair.a, timers.get()};

    // The VRFO packets A has written since the last call.
    std::vector<Vrfo> sent() {
        // A is pumped first, then its RTCP output is taken. Taking it empties the queue, so a
        // later call returns just what was written in between; tests call sent() to clear old
        // packets before counting new ones.
        SessionPair::pump(pair.a, pair.a->nowMs());
        std::vector<Vrfo> found;
        for (auto& datagram : pair.a->takeRtcp()) {
            // One datagram may be a compound of several RTCP packets, so it is split and each part
            // is looked at on its own.
            for (const auto& part : rtp_test::splitCompound(datagram.bytes)) {
                PacketRtcpFB_VRFO vrfo(datagram.bytes.data() + part.offset, part.size);
                // The header is compared first, so decode() runs just on parts that can be VRFO,
                // and the getters below are read after a successful decode.
                if (part.packetType != 206 || part.format != 15 || vrfo.decode() < 0) continue;
                // The values must follow the declaration order of Vrfo. The first nine are plain
                // ints, so the compiler would not notice two of them swapped.
                found.push_back({vrfo.getKind(), vrfo.getSequenceNumber(),
                                 vrfo.getCodecPayloadType(), vrfo.getTFlag(), vrfo.getMatch(),
                                 vrfo.getWidth(), vrfo.getHeight(), vrfo.getFrameRateNumerator(),
                                 vrfo.getFrameRateDenominator(), vrfo.getPacketSenderSsrc(),
                                 vrfo.getMediaSourceSsrc()});
            }
        }
        return found;
    }
    // Runs the expiry on the test's own thread at the current monotonic time, without waiting out
    // the 200 ms period.
    void fire() { handler.getTimer()->fire(MillisecondClock::monotonicNowMs()); }
    // Enabled, and SUPPORTED from the session description (payload type 96).
    void makeSupported() {
        // The order is fixed: discovery is refused while disabled, and payload types can be marked
        // just while DISCOVERING. With 96 marked, achieve() goes straight to SUPPORTED without a
        // probe, so no packet is written and the first request still gets number 101.
        handler.setEnabled(true);
        handler.startDiscoveringTX();
        handler.setPayloadTypeSupported(96, true);
        handler.achieve();
    }
};

// A packet as the peer would send it.
struct Incoming {
    // Declared before the packet, which is constructed on this storage; its size must agree with
    // the 40 passed there.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(40, 0);
    PacketRtcpFB_VRFO packet{bytes.data(), 40};

    // The format fields are fixed (640x360 at 30/1), as the tests using this vary the kind, the
    // numbers and the SSRCs. The match value has a meaning for responses and defaults to 0.
    Incoming(int kind, int sequenceNumber, int payloadType, uint32_t sender, uint32_t mediaSource,
             int match = 0) {
        packet.setKind(kind);
        packet.setSequenceNumber(static_cast<uint16_t>(sequenceNumber));
        packet.setCodecPayloadType(payloadType);
        packet.setPacketSenderSsrc(sender);
        packet.setMediaSourceSsrc(mediaSource);
        packet.setTFlag(1);
        packet.setMatch(match);
        packet.setWidth(640);
        packet.setHeight(360);
        packet.setFrameRateNumerator(30);
        packet.setFrameRateDenominator(1);
        // Encoding and then decoding hands the handler fields that have been through the wire
        // form, as for a received packet. EXPECT is used because gtest's fatal ASSERT macros
        // cannot be used in a constructor.
        EXPECT_GT(packet.encode(), 0);
        EXPECT_GT(packet.decode(), 0);
    }
};

}  // namespace

TEST(VRFOHandler, StatesFollowEnablingAndDiscovery) {
    LogCapture log(kCategory, UniLogger::LEVEL_DEBUG);
    Fixture f;
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_DISABLED);
    // Discovery and achieve() are both without effect until the handler is enabled; the first also
    // leaves a log line.
    f.handler.startDiscoveringTX();
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_DISABLED);
    EXPECT_EQ(log.count("[DISCOVERING TX] VRFO is disabled."), 1);
    f.handler.achieve();
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_DISABLED);

    f.handler.setEnabled(true);
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_UNSUPPORTED);
    EXPECT_EQ(log.count("Enabling TX."), 1);
    f.handler.setPayloadTypeSupported(96, true);  // only while discovering
    EXPECT_FALSE(f.handler.isPayloadTypeSupported(96));
    // The message is matched with two spaces before 96, so the text must be kept exactly as
    // written.
    EXPECT_EQ(log.count("Cannot set payload type  96 to 'supported': TX state is not DISCOVERING.",
                        UniLogger::LEVEL_ERROR),
              1);

    f.handler.startDiscoveringTX();
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_DISCOVERING);
    EXPECT_NE(std::string(f.handler.describe().c_str()).find(": [DISCOVERING TX]"),
              std::string::npos);
    EXPECT_EQ(log.count(": [DISCOVERING TX]: TX state transition UNSUPPORTED(1) -> "
                        "DISCOVERING(2).",
                        UniLogger::LEVEL_INFO),
              1);
    // Passing false leaves 97 unmarked and logs it; it does not end the discovery.
    f.handler.setPayloadTypeSupported(97, false);
    // 96 + 128 is 224, whose low 7 bits are 96 again. The earlier attempt to mark 96 was refused,
    // so this call is what makes the next check true.
    f.handler.setPayloadTypeSupported(96 + 128, true);  // the low 7 bits count
    EXPECT_TRUE(f.handler.isPayloadTypeSupported(96));
    EXPECT_FALSE(f.handler.isPayloadTypeSupported(97));
    EXPECT_EQ(log.count("Payload type  97 is not supported."), 1);
    // One marked payload type is enough for SUPPORTED; the refused 97 does not prevent it, and
    // nothing is sent.
    f.handler.achieve();
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_SUPPORTED);
    EXPECT_EQ(log.count("VRFO is supported for at least one payload type."), 1);
    EXPECT_TRUE(f.sent().empty());

    // Invalidating drops the marks as well as the state, so support has to be discovered anew. An
    // enabled handler falls back to UNSUPPORTED, while a disabled one stays DISABLED.
    f.handler.invalidate();
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_UNSUPPORTED);
    EXPECT_FALSE(f.handler.isPayloadTypeSupported(96));
    f.handler.setEnabled(false);
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_DISABLED);
    f.handler.invalidate();
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_DISABLED);

    // The index is the numeric value of the state, in line with UNSUPPORTED(1) and DISCOVERING(2)
    // in the transition message above. Renumbering the states means reordering this table; values
    // outside 0 to 5 give "?".
    const char* names[] = {"DISABLED", "UNSUPPORTED", "DISCOVERING",
                           "PROBING",  "SUPPORTED",   "REQUESTING"};
    for (int state = 0; state < 6; ++state) {
        EXPECT_STREQ(VRFOHandler::stateName(state), names[state]);
    }
    EXPECT_STREQ(VRFOHandler::stateName(6), "?");
    EXPECT_STREQ(VRFOHandler::stateName(-1), "?");
}

TEST(VRFOHandler, UnansweredProbeIsResentTwentyFiveTimes) {
    LogCapture log(kCategory, UniLogger::LEVEL_WARN);
    Fixture f;
    EXPECT_STREQ(f.handler.getTimer()->getName().c_str(), "VRFO_AUDIO");
    EXPECT_EQ(f.handler.getTimer()->getPeriod(), 200);
    // A one-shot timer ends with its expiry, so each further resend depends on it being started
    // again.
    EXPECT_FALSE(f.handler.getTimer()->isPeriodic());

    f.handler.setEnabled(true);
    f.handler.startDiscoveringTX();
    f.handler.achieve();  // nothing marked: probe
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_PROBING);
    EXPECT_TRUE(f.handler.getTimer()->isRunning());
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, PacketRtcpFB_VRFO::KIND_PROBE_REQUEST);
    // Numbering starts at 101, and probes and requests draw from the same counter: a request
    // following this probe would be 102.
    EXPECT_EQ(sent[0].sequenceNumber, 101);
    EXPECT_EQ(sent[0].payloadType, 0);
    EXPECT_EQ(sent[0].tFlag, PacketRtcpFB_VRFO::T_FLAG_SPATIAL);
    EXPECT_EQ(sent[0].sender, f.pair.a->getLocalSsrc());
    EXPECT_EQ(sent[0].mediaSource, 0u);  // the peer's SSRC is not known yet
    // A format request is refused while a probe is pending, and nothing is written, so the probe
    // keeps its number and its resends.
    EXPECT_EQ(f.handler.requestFormat(Format{96, 640, 360, 30, 1, 1}, 1), -1);  // probing
    EXPECT_TRUE(f.sent().empty());

    // The time to live starts at 25 and drops by one per resend: 24 after the first, 0 after the
    // twenty-fifth. Resends repeat number 101, so an answer to any copy still matches. Even at 0
    // the handler is still PROBING.
    for (int resend = 1; resend <= VRFOHandler::kTimeToLive; ++resend) {
        f.fire();
        EXPECT_EQ(f.handler.getTimeToLive(), VRFOHandler::kTimeToLive - resend);
        sent = f.sent();
        ASSERT_EQ(sent.size(), 1u) << resend;
        EXPECT_EQ(sent[0].sequenceNumber, 101);
        EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_PROBING);
    }
    EXPECT_EQ(log.count("Request timeout."), 0);
    // With nothing left to spend, this expiry sends no packet and stops the timer. On a real timer
    // that comes after 26 periods of 200 ms, about 5.2 seconds. A failed probe ends in
    // UNSUPPORTED, whereas a failed request returns to SUPPORTED.
    f.fire();  // the 26th expiry gives up
    EXPECT_TRUE(f.sent().empty());
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_UNSUPPORTED);
    EXPECT_EQ(log.count("Request timeout.", UniLogger::LEVEL_WARN), 1);
    EXPECT_FALSE(f.handler.getTimer()->isRunning());
}

TEST(VRFOHandler, RequestEndsWithTheMatchingResponse) {
    Fixture f;
    f.makeSupported();
    const uint32_t local = f.pair.a->getLocalSsrc();
    // The second argument selects the kind of packet: 1 sends a request, 2 a probe request, and 0
    // is refused with -1 before a number is used up, as the next call still gets 101.
    EXPECT_EQ(f.handler.requestFormat(Format{96, 1280, 720, 30, 1, 1}, 0), -1);  // not a request
    const int sn = f.handler.requestFormat(Format{96, 1280, 720, 30, 1, 1}, 1);
    EXPECT_EQ(sn, 101);
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_REQUESTING);
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, PacketRtcpFB_VRFO::KIND_REQUEST);
    EXPECT_EQ(sent[0].payloadType, 96);
    EXPECT_EQ(sent[0].width, 1280);
    EXPECT_EQ(sent[0].height, 720);
    EXPECT_EQ(sent[0].numerator, 30);
    EXPECT_EQ(sent[0].denominator, 1);
    // The last member of Format travels as the T flag; the 1 given above comes out as temporal.
    EXPECT_EQ(sent[0].tFlag, PacketRtcpFB_VRFO::T_FLAG_TEMPORAL);
    f.fire();
    EXPECT_EQ(f.sent().size(), 1u);  // resent
    EXPECT_EQ(f.handler.getTimeToLive(), 24);

    struct Case {
        const char* name;
        int sequenceNumber, payloadType;
        uint32_t sender, mediaSource;
    };
    // Each case spoils one field of an otherwise acceptable response: the number, the payload type
    // and the media source must all fit. The sender 7 is not what rejects them, since the accepted
    // response below carries it too.
    const Case ignored[] = {
        {"another number", 100, 96, 7, local},
        {"another payload type", 101, 97, 7, local},
        {"another media source", 101, 96, 7, local + 1},
    };
    for (const Case& c : ignored) {
        Incoming response(PacketRtcpFB_VRFO::KIND_RESPONSE, c.sequenceNumber, c.payloadType,
                          c.sender, c.mediaSource);
        EXPECT_FALSE(f.handler.onPacket(response.packet)) << c.name;
        EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_REQUESTING) << c.name;
    }
    // Payload type 0 answers any request; the sender is not known yet.
    Incoming response(PacketRtcpFB_VRFO::KIND_RESPONSE, 101, 0, 7, local, 3);
    EXPECT_TRUE(f.handler.onPacket(response.packet));
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_SUPPORTED);
    EXPECT_FALSE(f.handler.getTimer()->isRunning());
    // The first copy ended the wait, so a duplicate response is not propagated a second time.
    EXPECT_FALSE(f.handler.onPacket(response.packet));  // no longer waited for

    // A request that is never answered times out back to SUPPORTED.
    EXPECT_EQ(f.handler.requestFormat(Format{96, 640, 360, 15, 1, 0}, 2), 102);
    sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, PacketRtcpFB_VRFO::KIND_PROBE_REQUEST);
    // This loop runs from 0 to 25, which is 26 expiries: 25 resends and the one that gives up. The
    // first transmission was taken above, hence 25 packets below. It also shows that a new request
    // starts with a full time to live, though the previous one had spent some.
    for (int expiry = 0; expiry <= VRFOHandler::kTimeToLive; ++expiry) f.fire();
    EXPECT_EQ(f.sent().size(), static_cast<size_t>(VRFOHandler::kTimeToLive));
    EXPECT_EQ(f.handler.getState(), VRFOHandler::STATE_SUPPORTED);
}

TEST(VRFOHandler, ResendOfTheLastRequestAsksForAtMost720p) {
    Fixture f;
    EXPECT_EQ(f.handler.resendLastRequest(), -1);  // nothing sent yet
    f.makeSupported();
    // 1920x1080 is reduced to 1280x720 when asked for again, while the rate of 60 and payload type
    // 96 are kept. Unlike a timer resend, this is a new request with its own number, 102, and it
    // is accepted while 101 is still pending.
    ASSERT_EQ(f.handler.requestFormat(Format{96, 1920, 1080, 60, 1, 1}, 1), 101);
    EXPECT_EQ(f.handler.resendLastRequest(), 102);
    const auto sent = f.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].kind, PacketRtcpFB_VRFO::KIND_REQUEST);
    EXPECT_EQ(sent[1].width, 1280);
    EXPECT_EQ(sent[1].height, 720);
    EXPECT_EQ(sent[1].numerator, 60);
    EXPECT_EQ(sent[1].payloadType, 96);
}

TEST(VRFOHandler, IncomingRequestsArePropagatedOnceAndInOrder) {
    LogCapture log(kCategory, UniLogger::LEVEL_WARN);
    Fixture f;
    const uint32_t local = f.pair.a->getLocalSsrc();
    Incoming early(PacketRtcpFB_VRFO::KIND_REQUEST, 1, 96, 7, 0);
    EXPECT_FALSE(f.handler.onPacket(early.packet));  // not enabled
    EXPECT_EQ(log.count("VRFO is DISABLED, ignoring incoming packet."), 1);
    f.handler.setEnabled(true);

    // The return value of onPacket() says whether the packet is to be passed on to the
    // application. A media source of 0 or of the local SSRC is accepted; another value means a
    // different stream.
    struct Case {
        int sequenceNumber;
        uint32_t mediaSource;
        bool propagated;
    };
    // The cases depend on their order, as the handler remembers the last number accepted. After
    // 600, the number 550 is just 50 lower and counts as old, but 5 is 595 lower and counts as
    // newer after a wrap. The 6 for another stream must not be remembered, or the last case, 6
    // again, would be taken for a repeat.
    const Case cases[] = {
        {600, 0, true},        {600, local, false},  // repeated
        {550, 0, false},                             // older
        {5, local, true},                            // more than 511 below: a wrap
        {6, local + 1, false},                       // meant for another stream
        {6, 0, true},
    };
    for (const Case& c : cases) {
        Incoming request(PacketRtcpFB_VRFO::KIND_REQUEST, c.sequenceNumber, 96, 7, c.mediaSource);
        EXPECT_EQ(f.handler.onPacket(request.packet), c.propagated) << c.sequenceNumber;
    }
    EXPECT_EQ(log.count("Ignoring incoming request (MediaSource SSRC="), 1);

    // Once the peer's SSRC is known, its requests only.
    auto media = rtp_test::makeRtp(1, 0, 0xB0B, 96);
    PacketRtp rtp(media.data(), static_cast<int>(media.size()));
    rtp.decode();
    // Media from B teaches A the SSRC of its peer. Up to here the sender 7 was accepted because
    // there was nothing to compare it with.
    f.pair.b->sendRtpPacket(rtp);
    f.pair.run(30);
    // Fatal on failure, because the checks below mean nothing unless A knows its peer.
    ASSERT_EQ(f.pair.a->getRemoteSsrc(), f.pair.b->getLocalSsrc());
    Incoming stranger(PacketRtcpFB_VRFO::KIND_REQUEST, 7, 96, 7, 0);
    EXPECT_FALSE(f.handler.onPacket(stranger.packet));
    EXPECT_EQ(log.count("Ignoring incoming request (PacketSender SSRC=00000007"), 1);
    // The same number 7 is accepted from the peer, so the refused packet did not use it up.
    Incoming peer(PacketRtcpFB_VRFO::KIND_REQUEST, 7, 96, f.pair.b->getLocalSsrc(), 0);
    EXPECT_TRUE(f.handler.onPacket(peer.packet));
}

TEST(VRFOHandler, ProbesAreAnsweredAndPropagatedOnlyAsResendRequests) {
    Fixture f;
    f.handler.setEnabled(true);
    // The handler is enabled but not SUPPORTED, so the probe is answered by the handler itself,
    // echoing its number and payload type with a match of 0, and the application is not involved.
    Incoming probe(PacketRtcpFB_VRFO::KIND_PROBE_REQUEST, 7, 96, 7, 0);
    EXPECT_FALSE(f.handler.onPacket(probe.packet));  // a probe: answered only
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, PacketRtcpFB_VRFO::KIND_RESPONSE);
    EXPECT_EQ(sent[0].sequenceNumber, 7);
    EXPECT_EQ(sent[0].payloadType, 96);
    EXPECT_EQ(sent[0].match, 0);
    EXPECT_EQ(sent[0].sender, f.pair.a->getLocalSsrc());

    // The state of the receiver decides how a probe is read. Once SUPPORTED, the same kind of
    // packet is also propagated, and the automatic answer still goes out.
    f.makeSupported();
    Incoming resend(PacketRtcpFB_VRFO::KIND_PROBE_REQUEST, 8, 96, 7, 0);
    EXPECT_TRUE(f.handler.onPacket(resend.packet));  // a resend request
    sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, PacketRtcpFB_VRFO::KIND_RESPONSE);
    EXPECT_EQ(sent[0].sequenceNumber, 8);
}

TEST(VRFOHandler, AnsweredRequestIsAnsweredAgainFromTheKeptResponse) {
    LogCapture log(kCategory, UniLogger::LEVEL_WARN);
    Fixture f;
    f.handler.sendResponse(40, 96, 0x1F);  // not enabled
    EXPECT_TRUE(f.sent().empty());
    EXPECT_EQ(log.count("RX is DISABLED, cannot send responses."), 1);

    f.handler.setEnabled(true);
    Incoming request(PacketRtcpFB_VRFO::KIND_REQUEST, 40, 96, 7, 0);
    EXPECT_TRUE(f.handler.onPacket(request.packet));
    // Stands for the application's answer to the propagated request. The handler keeps it, with
    // its match value, for later repeats of number 40.
    f.handler.sendResponse(40, 96, 0x1F);
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, PacketRtcpFB_VRFO::KIND_RESPONSE);
    EXPECT_EQ(sent[0].match, 0x1F);

    // A repeat is not propagated again, so the application sees the request once however often the
    // peer resends it; the kept response is written in its place.
    EXPECT_FALSE(f.handler.onPacket(request.packet));  // the peer missed our answer
    sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sequenceNumber, 40);
    EXPECT_EQ(sent[0].match, 0x1F);

    // Responses while DISABLED are refused before anything else.
    f.handler.setEnabled(false);
    Incoming response(PacketRtcpFB_VRFO::KIND_RESPONSE, 101, 0, 7, 0);
    EXPECT_FALSE(f.handler.onPacket(response.packet));
}

TEST(VRFOHandler, FormatsDescribeThemselves) {
    // The rate is the quotient rounded to two decimals: 30000 / 1001 is 29.97002..., shown as
    // 29.97. The lone 1 after the size is the last member of Format.
    EXPECT_STREQ(VRFOHandler::describeFormat(Format{96, 1280, 720, 30000, 1001, 1}).c_str(),
                 "pt=96, 1280x720, 1, 30000/1001 (29.97) fps.");
    // A denominator of 0 is printed as given, with a rate of 0.00 instead of a division by zero.
    EXPECT_STREQ(VRFOHandler::describeFormat(Format{97, 640, 360, 15, 0, 0}).c_str(),
                 "pt=97, 640x360, 0, 15/0 (0.00) fps.");
}

namespace {

// Records the callbacks of one session. The timer thread runs beside the test thread, so the lists
// are guarded by a mutex, and the getters return copies that the test can index without holding
// it.
class VrfoListener : public FakeRtpSessionListener {
public:
    // What value holds depends on the list: the width for requests, the match for responses, and 0
    // for accepted.
    struct Call {
        int sequenceNumber, payloadType, value;
    };
    void onVrfoRequest(RtpSession*, int sn, int pt, int width, int, bool, int, int) override {
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.push_back({sn, pt, width});
    }
    void onVrfoResponse(RtpSession*, int sn, int pt, int match) override {
        std::lock_guard<std::mutex> guard(mutex_);
        responses_.push_back({sn, pt, match});
    }
    // Despite its name, this is called on the side that receives a probe while SUPPORTED, to ask
    // its application to resend; the test below sees it at B, not at the requesting A.
    void onVrfoAccepted(RtpSession*, int sn, int pt) override {
        std::lock_guard<std::mutex> guard(mutex_);
        accepted_.push_back({sn, pt, 0});
    }
    std::vector<Call> requests() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    std::vector<Call> responses() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return responses_;
    }
    std::vector<Call> accepted() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return accepted_;
    }

private:
    // Mutable because the const getters lock it too.
    mutable std::mutex mutex_;
    std::vector<Call> requests_, responses_, accepted_;
};

}  // namespace

// The sessions' own handlers on the process's timer thread: A's probe is
// resent by the timer, B answers it, A learns that B understands; then a
// request travels to B's application and its answer back to A's. A probe
// B receives while SUPPORTED asks B's application to resend.
TEST(VRFOHandlerThreads, ProbeResentByTheTimerIsAnsweredByThePeer) {
    // The listeners are declared before the pair so that they outlive the sessions, which are
    // given pointers to them.
    VrfoListener listenerA;
    VrfoListener listenerB;
    SessionPair pair("VIDEO", "VIDEO");
    pair.a->setListener(&listenerA);
    pair.b->setListener(&listenerB);
    VRFOHandler* a = pair.a->getVrfoHandler();
    VRFOHandler* b = pair.b->getVrfoHandler();
    a->setEnabled(true);
    // B has to be enabled to answer, but it does no discovery yet, so it stays short of SUPPORTED
    // and the first probe is answered without reaching its application.
    b->setEnabled(true);
    a->startDiscoveringTX();
    a->achieve();
    ASSERT_EQ(a->getState(), VRFOHandler::STATE_PROBING);
    // Polls every 10 ms until the first expiry, due after 200 ms, lowers the time to live. Nothing
    // is pumped meanwhile, so no answer can end the probe early; the 5000 ms limit keeps the test
    // from hanging if the timer does not fire.
    for (int waited = 0; waited < 5000 && a->getTimeToLive() == VRFOHandler::kTimeToLive;
         waited += 10) {
        UniThread::sleepMs(10);
    }
    EXPECT_LT(a->getTimeToLive(), VRFOHandler::kTimeToLive);  // resent on the timer thread
    // By now the probe has been sent more than once. The first answer ends A's wait and later ones
    // are ignored, which is why exactly one response is expected below.
    pair.pumpBoth();
    EXPECT_EQ(a->getState(), VRFOHandler::STATE_SUPPORTED);
    // The answer to the probe reaches A's application as a response.
    ASSERT_EQ(listenerA.responses().size(), 1u);
    EXPECT_EQ(listenerA.responses()[0].sequenceNumber, 101);
    EXPECT_EQ(listenerA.responses()[0].payloadType, 0);
    EXPECT_TRUE(listenerB.requests().empty());  // a probe is not the application's

    const int sn = a->requestFormat(Format{96, 640, 360, 30, 1, 1}, 1);
    ASSERT_EQ(sn, 102);
    // If the live timer resends 102 in the meantime, B still reports one request, because a
    // repeated number is not propagated.
    pair.pumpBoth();
    ASSERT_EQ(listenerB.requests().size(), 1u);
    EXPECT_EQ(listenerB.requests()[0].sequenceNumber, sn);
    EXPECT_EQ(listenerB.requests()[0].value, 640);
    // Unlike a probe, a request waits for B's application; the match of 2 given here must arrive
    // unchanged at A's listener.
    b->sendResponse(sn, 96, 2);
    pair.pumpBoth();
    EXPECT_EQ(a->getState(), VRFOHandler::STATE_SUPPORTED);
    ASSERT_EQ(listenerA.responses().size(), 2u);
    EXPECT_EQ(listenerA.responses()[1].sequenceNumber, sn);
    EXPECT_EQ(listenerA.responses()[1].value, 2);
    EXPECT_TRUE(listenerA.accepted().empty());

    // B marks 96 by hand instead of probing, so it becomes SUPPORTED without sending anything to
    // A. From here on a probe it receives counts as a resend request.
    b->startDiscoveringTX();
    b->setPayloadTypeSupported(96, true);
    b->achieve();
    // The 2 sends a probe request, numbered 103. It shows up at B as accepted, and A gets its
    // third response although the test makes no further sendResponse() call.
    a->requestFormat(Format{96, 640, 360, 30, 1, 1}, 2);
    pair.pumpBoth();
    ASSERT_EQ(listenerB.accepted().size(), 1u);  // the resend request
    EXPECT_EQ(listenerB.accepted()[0].sequenceNumber, 103);
    EXPECT_EQ(listenerA.responses().size(), 3u);  // answered by B's handler itself
}
