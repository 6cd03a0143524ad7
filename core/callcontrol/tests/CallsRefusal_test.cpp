// The requests a SIP server must refuse (sip/tests/support/SIPRefusalCases.h)
// sent over UDP, TCP and TLS to a real endpoint on 127.0.0.1: each gets the
// answer its fault calls for, back where it came from, a proper OPTIONS after
// each is answered 200, and then another endpoint calls it and the call
// connects and ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capability/CapabilityAudioG711.h"
#include "sip/tests/SIPManagerFakes.h"
#include "sip/tests/support/SIPRefusalCases.h"
#include "support/TwoEndpointRig.h"
#include "testsupport/OpensslTool.h"

namespace calls_refusal_test {

using calls_loopback::Side;
using calls_loopback::Transport;
using sip_refusal_cases::expectEveryRefusal;

constexpr int kRefusalRtpFirst = 28700;
constexpr int kRefusalRtpMiddle = 28750;
constexpr int kRefusalRtpLast = 28799;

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

TEST_P(CallsRefusalThreads, RefusedRequestsLeaveTheEndpointAnsweringCalls) {
    const int portA = sip_manager_test::freeSignalingPort();
    const int portB = sip_manager_test::freeSignalingPort();
    // Each side's TLS server takes the port after its SIP port.
    ASSERT_TRUE(portA != 0 && portB != 0 && std::abs(portA - portB) > 1);
    Side alice("alice", GetParam(), portA, kRefusalRtpFirst, kRefusalRtpMiddle - 1, refusalAudio);
    Side bob("bob", GetParam(), portB, kRefusalRtpMiddle, kRefusalRtpLast, refusalAudio);
    if (GetParam() == Transport::TLS) {
        AuthCertificate* identity = openssl_tool::processTlsIdentity();
        ASSERT_NE(identity, nullptr) << "openssl could not make the test certificates";
        alice.presentCertificate(identity);
        bob.presentCertificate(identity);
    }
    ASSERT_EQ(alice.start(), 0);
    ASSERT_EQ(bob.start(), 0);

    expectEveryRefusal(refusalTransport(GetParam()), portB, "endpoint");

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
