// The requests a SIP server must refuse (sip/tests/support/SIPRefusalCases.h)
// sent over UDP and TCP to a real endpoint on 127.0.0.1: each gets the
// answer its fault calls for, a proper OPTIONS after each is answered 200,
// and then another endpoint calls it and the call connects and ends.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capability/CapabilityAudioG711.h"
#include "sip/tests/SIPManagerFakes.h"
#include "sip/tests/support/SIPRefusalCases.h"
#include "support/TwoEndpointRig.h"

namespace calls_refusal_test {

using calls_loopback::Side;
using calls_loopback::Transport;
using namespace sip_refusal_cases;

constexpr int kRefusalRtpFirst = 28700;
constexpr int kRefusalRtpMiddle = 28750;
constexpr int kRefusalRtpLast = 28799;

std::vector<Capability*> refusalAudio(int type) {
    if (type == TlcMedium::AUDIO) return {new CapabilityAudioG711U()};
    return {};
}

class CallsRefusalThreads : public ::testing::TestWithParam<Transport> {};

TEST_P(CallsRefusalThreads, RefusedRequestsLeaveTheEndpointAnsweringCalls) {
    const bool udp = GetParam() == Transport::UDP;
    const int portA = sip_manager_test::freeSignalingPort();
    const int portB = sip_manager_test::freeSignalingPort();
    ASSERT_TRUE(portA != 0 && portB != 0 && portA != portB);
    Side alice("alice", GetParam(), portA, kRefusalRtpFirst, kRefusalRtpMiddle - 1, refusalAudio);
    Side bob("bob", GetParam(), portB, kRefusalRtpMiddle, kRefusalRtpLast, refusalAudio);
    ASSERT_EQ(alice.start(), 0);
    ASSERT_EQ(bob.start(), 0);

    int index = 0;
    for (const RefusalCase& c : kRefusalCases) {
        ++index;
        if (c.stream == Stream::kUdpOnly && !udp) continue;
        expectRefusal(c, udp, portB, "endpoint-" + std::to_string(index) + (udp ? "-u" : "-t"));
    }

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
                         ::testing::Values(Transport::UDP, Transport::TCP),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return info.param == Transport::UDP ? "Udp" : "Tcp";
                         });

}  // namespace calls_refusal_test
