// Requests the stack cannot honour (support/SIPRefusalCases.h), sent over
// real UDP and TCP sockets to a manager on 127.0.0.1: each is refused with
// the status its fault calls for, a reason phrase, the request's Via and CSeq
// fields as sent, and the manager then still answers a proper request.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "SIPManagerFakes.h"
#include "sip/message/SIPReceived.h"
#include "support/SIPRefusalCases.h"

namespace sip_refusal_test {

using sip_manager_test::ManagerFixture;
using namespace sip_refusal_cases;

// The parser's verdict on the seed messages of the SIP fuzz targets: each
// "refuse_<status>_" request whose fault the parser finds carries that
// status, and every other request there (RFC 4475's valid torture message
// among them) carries none.
TEST(SIPRefusalParse, SeedMessagesCarryTheirFault) {
    const std::filesystem::path folder =
        std::filesystem::path(UNI_TEST_SOURCE_DIR) / "../../../fuzz/corpus/sip_message";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        UniRef<SIPMessage> message = sip_received::parse(nullptr, text);
        if (!message || !message->isRequest()) continue;
        const std::string name = entry.path().filename().string();
        int expected = 0;
        // Faults the reader finds past the parser (missing fields, a short
        // datagram) and refusals of well-formed requests carry no parse fault.
        if (name.rfind("refuse_", 0) == 0) {
            expected = std::atoi(name.c_str() + 7);
            if ((expected != 400 && expected != 505) || name.find("missing") != std::string::npos ||
                name.find("beyond") != std::string::npos) {
                expected = 0;
            }
        }
        EXPECT_EQ(message->getFaultStatus(), expected) << name;
        EXPECT_EQ(message->getFaultReason() != nullptr, expected != 0) << name;
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

class SIPRefusal : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        port_ = sip_manager_test::freeSignalingPort();
        ASSERT_NE(port_, 0);
        fixture_ = std::make_unique<ManagerFixture>(true, true, false, port_);
        fixture_->endpoint.config.alias = "probe";
        ASSERT_EQ(fixture_->start(), 0);
        ASSERT_TRUE(loopback_test::waitListening(port_, 5000));
    }

    int port_ = 0;
    std::unique_ptr<ManagerFixture> fixture_;
};

TEST_P(SIPRefusal, EachFaultGetsItsAnswerAndServiceGoesOn) {
    const bool udp = GetParam();
    int index = 0;
    for (const RefusalCase& c : kRefusalCases) {
        ++index;
        if (c.stream == Stream::kUdpOnly && !udp) continue;
        expectRefusal(c, udp, port_, "refusal-" + std::to_string(index) + (udp ? "-u" : "-t"));
    }
}

INSTANTIATE_TEST_SUITE_P(OverUdpAndTcp, SIPRefusal, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Udp" : "Tcp";
                         });

}  // namespace sip_refusal_test
