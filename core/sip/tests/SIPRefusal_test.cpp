// Requests the stack cannot honour (support/SIPRefusalCases.h), sent over
// real UDP, TCP and TLS sockets to a manager on 127.0.0.1: each is refused
// with the status its fault calls for, a reason phrase, the request's Via and
// CSeq fields as sent (the top Via stamped with the source), sent back where
// it came from, and the manager then still answers a proper request.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "SIPManagerFakes.h"
#include "sip/message/SIPReceived.h"
#include "support/SIPRefusalCases.h"
#include "testsupport/OpensslTool.h"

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

// The reader's verdict on datagram prefixes of the recorded requests of the
// datagram fuzz target's seeds: each request there is taken whole, and no
// shorter prefix of it is: each is no message or is refused with 400 (cut
// inside its header section: "Incomplete Header Section"). The attack's
// INVITE, cut inside its Contact, is refused whole.
TEST(SIPRefusalParse, DatagramPrefixesOfRecordedRequestsAreRefused) {
    const std::filesystem::path folder =
        std::filesystem::path(UNI_TEST_SOURCE_DIR) / "../../../fuzz/corpus/sip_datagram";
    int recorded = 0;
    int refusedPrefixes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        const char* refusal = nullptr;
        int status = 0;
        UniRef<SIPMessage> whole = sip_received::read(nullptr, text, true, &refusal, &status);
        ASSERT_TRUE(whole);
        if (name.rfind("cut_in_headers", 0) == 0) {
            EXPECT_EQ(status, 400);
            EXPECT_STREQ(refusal, "Incomplete Header Section");
            continue;
        }
        if (refusal != nullptr || !whole->isRequest()) continue;
        ++recorded;
        const size_t headEnd = text.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        for (size_t length = 1; length < text.size(); ++length) {
            UniRef<SIPMessage> cut = sip_received::read(
                nullptr, std::string_view(text).substr(0, length), true, &refusal, &status);
            if (!cut) continue;
            ASSERT_NE(refusal, nullptr) << "a prefix of " << length << " bytes was taken";
            EXPECT_EQ(status, 400) << length << " bytes: " << refusal;
            if (length < headEnd + 4) {
                EXPECT_STREQ(refusal, "Incomplete Header Section") << length << " bytes";
            }
            ++refusedPrefixes;
        }
    }
    EXPECT_GE(recorded, 4);
    EXPECT_GT(refusedPrefixes, 1000);
}

// The parser's verdict on the RFC 4475 messages of the refusal cases: each
// whose refusal names a fault of the message's own text (400 or 505) carries
// that fault; the others (found past the parser, refusals of well-formed
// requests, the valid message) carry none.
TEST(SIPRefusalParse, Rfc4475MessagesCarryTheirFault) {
    int faulty = 0;
    for (const RefusalCase& c : kRefusalCases) {
        if (c.rfc4475 == nullptr) continue;
        SCOPED_TRACE(c.name);
        const std::string text = rfc4475Message(c.rfc4475);
        ASSERT_FALSE(text.empty());
        UniRef<SIPMessage> message = sip_received::parse(nullptr, text);
        ASSERT_TRUE(message);
        if (!message->isRequest()) continue;
        const std::string reason = c.reason != nullptr ? c.reason : "";
        const bool ownText = (c.status == 400 || c.status == 505) &&
                             reason != "Missing Required Header Field" &&
                             reason != "Content-Length Larger Than Message";
        EXPECT_EQ(message->getFaultStatus(), ownText ? c.status : 0);
        if (ownText && c.reason != nullptr) {
            EXPECT_STREQ(message->getFaultReason(), c.reason);
        }
        faulty += ownText;
    }
    EXPECT_EQ(faulty, 18);
}

class SIPRefusal : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        port_ = sip_manager_test::freeSignalingPort();
        ASSERT_NE(port_, 0);
        fixture_ = std::make_unique<ManagerFixture>(true, true, true, port_);
        fixture_->endpoint.config.alias = "probe";
        fixture_->endpoint.tlsCertificate = openssl_tool::processTlsIdentity();
        ASSERT_NE(fixture_->endpoint.tlsCertificate, nullptr);
        ASSERT_EQ(fixture_->start(), 0);
        ASSERT_TRUE(loopback_test::waitListening(port_, 5000));
        ASSERT_TRUE(loopback_test::waitListening(port_ + 1, 5000));
    }

    int port_ = 0;
    std::unique_ptr<ManagerFixture> fixture_;
};

TEST_P(SIPRefusal, EachFaultGetsItsAnswerWhereItCameFromAndServiceGoesOn) {
    expectEveryRefusal(GetParam(), port_, "refusal");
}

INSTANTIATE_TEST_SUITE_P(Transports, SIPRefusal,
                         ::testing::Values(Transport::kUdp, Transport::kTcp, Transport::kTls),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return transportName(info.param);
                         });

}  // namespace sip_refusal_test
