// The first INVITE of an outgoing call, as a UDP peer on 127.0.0.1 receives
// it, and what the call is told.

#include <gtest/gtest.h>

#include <string>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "support/SIPUdpPeer.h"
#include "testsupport/LogCapture.h"

namespace {

using sip_manager_test::FakeCall;
using sip_manager_test::ManagerFixture;
using sip_test::UdpPeer;
using Call = SIPCallHandler;

// The value of the only header line of that name; "" when absent, "<n>"
// when it appears n > 1 times.
std::string header(const std::string& text, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    int count = 0;
    for (size_t next = at; next != std::string::npos; next = text.find(key, next + 1)) ++count;
    if (count > 1) return "<" + std::to_string(count) + ">";
    const size_t start = at + key.size();
    return text.substr(start, text.find("\r\n", start) - start);
}

std::string requestLine(const std::string& text) {
    return text.substr(0, text.find("\r\n"));
}

class SIPInvite : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_.endpoint.config.useTCP = false;
        fixture_.endpoint.config.useTLS = false;
        fixture_.endpoint.config.alias = "alice";
        fixture_.endpoint.config.registrarHost = "example.net";
        fixture_.manager->shutdown();
        delete fixture_.manager;
        fixture_.manager = new SIPManager(&fixture_.endpoint);
        fixture_.endpoint.attach(fixture_.manager);
        ASSERT_EQ(fixture_.start(), 0);
        call_ = UniRef<FakeCall>::adopt(new FakeCall());
        call_->hasMedia = true;
        fixture_.endpoint.calls.push_back(UniRef<SIPCallHandler>(call_.get()));
    }

    std::string peerUri(const std::string& headers = "") {
        return "sip:bob@127.0.0.1:" + std::to_string(peer_.port()) + headers;
    }

    // Sends the INVITE and answers what the peer received ("" if nothing).
    std::string invite(const std::string& target, bool* result = nullptr) {
        const bool sent = fixture_.manager->sendInvite(
            UniStr("Alice A"), UniStr("Bob B"), URI(target.c_str(), "sip"), call_.get(), "suffix");
        if (result != nullptr) *result = sent;
        return peer_.receive();
    }

    ManagerFixture fixture_{true, false, false, sip_manager_test::freeSignalingPort()};
    UdpPeer peer_;
    UniRef<FakeCall> call_;
};

TEST_F(SIPInvite, ReplacesTravelsAsFieldsAndTheRequestUriLosesItsHeaders) {
    bool sent = false;
    const std::string text = invite(peerUri("?Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2"), &sent);
    ASSERT_TRUE(sent);
    EXPECT_EQ(requestLine(text), "INVITE " + peerUri() + " SIP/2.0");
    EXPECT_EQ(header(text, "Replaces"), "abc;to-tag=1;from-tag=2");
    EXPECT_EQ(header(text, "Require"), "replaces");
    EXPECT_EQ(header(text, "To"), "\"Bob B\" <" + peerUri() + ">");
    const std::string from = header(text, "From");
    // Without a local alias of the call: the manager's local URI.
    EXPECT_EQ(from.rfind("\"Alice A\" <sip:alice@example.net>", 0), 0u) << from;
    EXPECT_NE(from.find(";tag=QB"), std::string::npos) << from;
    EXPECT_NE(header(text, "Call-ID").find("suffix"), std::string::npos) << text;
    EXPECT_EQ(header(text, "Allow"), "INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH");
    EXPECT_EQ(header(text, "Supported"), "");
    EXPECT_EQ(header(text, "Accept"),
              "application/sdp, application/media_control+xml, "
              "application/presentation_token_control+xml");
    EXPECT_NE(header(text, "Contact"), "");
    EXPECT_EQ(header(text, "Content-Type"), "application/sdp");
    // The offer went out over UDP: not secure.
    EXPECT_EQ(call_->secureSignalling, 0);
    ASSERT_FALSE(call_->events.empty());
    EXPECT_EQ(call_->events.back().rfind("recordInvite ", 0), 0u);
    EXPECT_NE(call_->current, nullptr) << "the INVITE's transaction is the call's";
}

TEST_F(SIPInvite, AliasesNameThePartiesButTheDisplayNamesStay) {
    call_->localAlias = "sip:alice@example.com";
    call_->remoteAlias = "bob@example.org";
    const std::string text = invite(peerUri());
    EXPECT_EQ(requestLine(text), "INVITE " + peerUri() + " SIP/2.0");
    EXPECT_EQ(header(text, "To"), "\"Bob B\" <sip:bob@example.org>");
    EXPECT_EQ(header(text, "From").rfind("\"Alice A\" <sip:alice@example.com>;tag=QB", 0), 0u)
        << header(text, "From");
    EXPECT_EQ(header(text, "Replaces"), "");
    EXPECT_EQ(header(text, "Require"), "");
}

TEST_F(SIPInvite, WithoutOfferSettingTheInviteHasNoBodyAndTheSecureFlagStays) {
    fixture_.endpoint.config.offerInInvite = false;
    const std::string text = invite(peerUri());
    EXPECT_EQ(header(text, "Content-Length"), "0");
    EXPECT_EQ(header(text, "Content-Type"), "");
    EXPECT_EQ(call_->secureSignalling, -1);
}

TEST_F(SIPInvite, NoTransactionEndsTheCallUnreachable) {
    // Only TCP enabled and a target that asks for UDP: no destination.
    fixture_.manager->shutdown();
    delete fixture_.manager;
    fixture_.endpoint.config.useUDP = false;
    fixture_.endpoint.config.useTCP = true;
    fixture_.manager = new SIPManager(&fixture_.endpoint);
    fixture_.endpoint.attach(fixture_.manager);
    LogCapture log("libquenbitsip.SIPManager", UniLogger::LEVEL_ERROR);
    const bool sent = fixture_.manager->sendInvite(
        UniStr(), UniStr(), URI((peerUri() + ";transport=udp").c_str(), "sip"), call_.get(), "");
    EXPECT_FALSE(sent);
    ASSERT_EQ(call_->stateChanges.size(), 2u) << log.text();
    EXPECT_TRUE(
        log.has("Failed to create transaction for INVITE request. Possible transport error."))
        << log.text();
    EXPECT_EQ(call_->stateChanges[0].state, Call::CALLSTATE_DISCONNECTED);
    EXPECT_EQ(call_->stateChanges[0].mode, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
    EXPECT_EQ(call_->stateChanges[1].state, Call::CALLSTATE_IDLE);
    EXPECT_EQ(call_->stateChanges[1].mode, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);

    fixture_.manager->shutdown();
    EXPECT_FALSE(fixture_.manager->sendInvite(UniStr(), UniStr(), URI(peerUri().c_str(), "sip"),
                                              call_.get(), ""));
    EXPECT_EQ(call_->stateChanges.size(), 2u) << "shutting down: nothing built, nothing told";
}

// A TCP connection that the peer refuses ends the call at once, its text
// naming the address and transport that refused, for the user to read.
TEST_F(SIPInvite, ARefusedConnectionEndsTheCallSayingWhoRefused) {
    fixture_.manager->shutdown();
    delete fixture_.manager;
    fixture_.endpoint.config.useTCP = true;
    fixture_.manager = new SIPManager(&fixture_.endpoint);
    fixture_.endpoint.attach(fixture_.manager);
    ASSERT_EQ(fixture_.start(), 0);
    // The peer listens on UDP only: its port refuses TCP.
    LogCapture log("libquenbitsip.SIPManager", UniLogger::LEVEL_ERROR);
    EXPECT_FALSE(fixture_.manager->sendInvite(
        UniStr(), UniStr(), URI((peerUri() + ";transport=tcp").c_str(), "sip"), call_.get(), ""));
    ASSERT_EQ(call_->stateChanges.size(), 2u) << log.text();
    const std::string refused =
        "the connection to 127.0.0.1:" + std::to_string(peer_.port()) + " over TCP was refused";
    for (const auto& change : call_->stateChanges) {
        EXPECT_EQ(change.mode, Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
        EXPECT_EQ(change.text, refused);
    }
    EXPECT_EQ(call_->stateChanges[0].state, Call::CALLSTATE_DISCONNECTED);
    EXPECT_EQ(call_->stateChanges[1].state, Call::CALLSTATE_IDLE);
}

}  // namespace
