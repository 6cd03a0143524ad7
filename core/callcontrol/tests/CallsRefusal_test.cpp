// The requests a SIP server must refuse (sip/tests/support/SIPRefusalCases.h)
// sent over UDP, TCP and TLS to a real endpoint on 127.0.0.1: each gets the
// answer its fault calls for, back where it came from, a proper OPTIONS after
// each is answered 200, and then another endpoint calls it and the call
// connects and ends. The rows below the SIP table's are refused by the call
// the request would make (its offer), which the SIP manager's own run of
// that table does not have.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capability/CapabilityAudioG711.h"
#include "sip/tests/SIPManagerFakes.h"
#include "sip/tests/support/SIPRefusalCases.h"
#include "support/TwoEndpointRig.h"
#include "testbed/FreePorts.h"
#include "testsupport/OpensslTool.h"

namespace calls_refusal_test {

using calls_loopback::Side;
using calls_loopback::Transport;
using sip_refusal_cases::expectEveryRefusal;

// The RTP ports of each side.
constexpr int kRefusalRtpPorts = 50;
// 100 Trying and what ringing the call sends before it refuses.
constexpr int kMaxProvisionalAnswers = 4;

std::vector<Capability*> refusalAudio(int type) {
    if (type == TlcMedium::AUDIO) return {new CapabilityAudioG711U()};
    return {};
}

class CallsRefusalThreads : public ::testing::TestWithParam<Transport> {};

sip_refusal_cases::Transport refusalTransport(Transport transport) {
    switch (transport) {
        case Transport::UDP:
            return sip_refusal_cases::Transport::kUdp;
        case Transport::TCP:
            return sip_refusal_cases::Transport::kTcp;
        default:
            return sip_refusal_cases::Transport::kTls;
    }
}

// Requests the SIP stack takes and the endpoint's call refuses, written as
// the rows of the SIP table are.
// clang-format off
const sip_refusal_cases::RefusalCase kCallRefusalCases[] = {
    // A port outside 0-65535 makes the m= line malformed (RFC 4566 5.14): an
    // offer of no other medium is answered 488 and no call is offered.
    {"INVITE offering audio at port 70000", nullptr,
     "INVITE sip:bob@127.0.0.1 SIP/2.0\nVia: $VIA\nFrom: <sip:m@127.0.0.1>;tag=p7\n"
     "To: <sip:bob@127.0.0.1>\nCall-ID: $ID\nCSeq: 1 INVITE\nContact: <sip:m@127.0.0.1>\n"
     "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: $LEN\n\n"
     "v=0\no=m 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
     "m=audio 70000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n",
     488, nullptr, nullptr, sip_refusal_cases::Stream::kKept},
};
// clang-format on

// Sends the case as expectRefusal does, but the request reaches a call, so
// provisional answers may come before the refusal; checks the final answer
// as expectRefusal checks it, acknowledges it (RFC 3261 17.1.1.3) and then
// a proper OPTIONS on the same client gets 200.
void expectCallRefusal(const sip_refusal_cases::RefusalCase& c, sip_refusal_cases::Transport wire,
                       int serverPort, const std::string& address, const std::string& id) {
    using sip_refusal_cases::Answer;
    SCOPED_TRACE(std::string(c.name) + " over " + sip_refusal_cases::transportName(wire));
    sip_refusal_cases::RefusalClient client(wire, serverPort, address, 0);
    ASSERT_TRUE(client.ok());
    const std::string request = sip_refusal_cases::wireText(c.text, client.via(id), id);
    client.send(request);
    std::string text;
    for (int answers = 0; answers < kMaxProvisionalAnswers; ++answers) {
        text = client.answerTo(request);
        if (text.empty() || Answer(text).status() >= 200) break;
    }
    ASSERT_FALSE(text.empty()) << "no answer to\n" << request;
    const Answer answer(text);
    EXPECT_EQ(answer.status(), c.status) << text;
    if (c.reason != nullptr) {
        EXPECT_EQ(answer.reason(), c.reason) << text;
    } else {
        EXPECT_FALSE(answer.reason().empty()) << text;
    }
    EXPECT_EQ(answer.values("Via", "v"), sip_refusal_cases::stampedVias(request, address)) << text;
    EXPECT_EQ(answer.values("CSeq"), Answer(request).values("CSeq")) << text;
    const std::vector<std::string> to = answer.values("To", "t");
    ASSERT_EQ(to.size(), 1u) << text;
    client.send(sip_refusal_cases::wireText(
        ("ACK sip:bob@127.0.0.1 SIP/2.0\nVia: $VIA\nFrom: <sip:m@127.0.0.1>;tag=p7\nTo: " + to[0] +
         "\nCall-ID: $ID\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n")
            .c_str(),
        client.via(id), id));

    const std::string next = id + "-next";
    const std::string options = sip_refusal_cases::properOptions(client.via(next), next);
    client.send(options);
    const std::string proper = client.answerTo(options);
    EXPECT_EQ(Answer(proper).status(), 200) << proper;
}

void expectEveryCallRefusal(Transport transport, int serverPort) {
    const std::string address = loopback_test::freeLoopbackAddress();
    ASSERT_FALSE(address.empty());
    const sip_refusal_cases::Transport wire = refusalTransport(transport);
    int index = 0;
    for (const sip_refusal_cases::RefusalCase& c : kCallRefusalCases) {
        expectCallRefusal(
            c, wire, serverPort, address,
            "call-" + std::to_string(++index) + "-" + sip_refusal_cases::transportName(wire));
    }
}

TEST_P(CallsRefusalThreads, RefusedRequestsLeaveTheEndpointAnsweringCalls) {
    const int portA = sip_manager_test::freeSignalingPort();
    const int portB = sip_manager_test::freeSignalingPort();
    // Each side's TLS server takes the port after its SIP port.
    ASSERT_TRUE(portA != 0 && portB != 0 && std::abs(portA - portB) > 1);
    const loopback_test::LoopbackPortRange rtpA =
        loopback_test::freeLoopbackRange(kRefusalRtpPorts);
    const loopback_test::LoopbackPortRange rtpB =
        loopback_test::freeLoopbackRange(kRefusalRtpPorts);
    ASSERT_TRUE(rtpA.found() && rtpB.found());
    Side alice("alice", GetParam(), portA, rtpA.first, rtpA.last, refusalAudio);
    Side bob("bob", GetParam(), portB, rtpB.first, rtpB.last, refusalAudio);
    if (GetParam() == Transport::TLS) {
        AuthCertificate* identity = openssl_tool::processTlsIdentity();
        ASSERT_NE(identity, nullptr) << "openssl could not make the test certificates";
        alice.presentCertificate(identity);
        bob.presentCertificate(identity);
    }
    ASSERT_EQ(alice.start(), 0);
    ASSERT_EQ(bob.start(), 0);

    expectEveryRefusal(refusalTransport(GetParam()), portB, "endpoint");
    expectEveryCallRefusal(GetParam(), portB);
    EXPECT_EQ(bob.trace.count("offering"), 0) << bob.trace.dump();

    TlcCall* call = alice.dial(bob);
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(alice.trace.waitFor("connected")) << alice.trace.dump();
    EXPECT_TRUE(bob.trace.waitFor("connected")) << bob.trace.dump();
    call->drop(TlcDropReason::UNDEFINED_REASON);
    EXPECT_TRUE(alice.trace.waitFor("idle")) << alice.trace.dump();
    EXPECT_TRUE(bob.trace.waitFor("idle")) << bob.trace.dump();
    alice.stop();
    bob.stop();
}

INSTANTIATE_TEST_SUITE_P(Transports, CallsRefusalThreads,
                         ::testing::Values(Transport::UDP, Transport::TCP, Transport::TLS),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return sip_refusal_cases::transportName(refusalTransport(info.param));
                         });

}  // namespace calls_refusal_test
