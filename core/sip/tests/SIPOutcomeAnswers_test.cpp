// What a manager on 127.0.0.1 answers, over real UDP sockets, to requests
// that no dialog takes.

#include <gtest/gtest.h>

#include <string>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "sip/outcome/SIPServerAnswers.h"
#include "sip/transaction/SIPTransaction.h"
#include "support/SIPUdpPeer.h"

namespace {

using sip_manager_test::ManagerFixture;
using sip_test::UdpPeer;

// With an empty contentType, requestText leaves out the Content-Type line.
struct Request {
    std::string method;
    std::string contentType;
    std::string body;
};

// The number goes into both the Via branch and the Call-ID, so different numbers make separate
// transactions where a repeated branch would count as a retransmission. The CANCEL test passes 90
// twice so that the CANCEL matches its INVITE. viaPort has to be the peer's own port, because
// answers go back to the Via address.
std::string requestText(const Request& request, int viaPort, int number) {
    std::string text = request.method + " sip:manager@127.0.0.1 SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(viaPort) + ";branch=z9hG4bK-answer" +
            std::to_string(number) + "\r\n";
    text += "From: <sip:peer@127.0.0.1>;tag=peer1\r\nTo: <sip:manager@127.0.0.1>\r\n";
    text += "Call-ID: answers-" + std::to_string(number) + "\r\n";
    text += "CSeq: 1 " + request.method + "\r\nMax-Forwards: 70\r\nSupported: timer\r\n";
    if (!request.contentType.empty()) text += "Content-Type: " + request.contentType + "\r\n";
    text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n\r\n" + request.body;
    return text;
}

// Gives 0 for text that does not start as a response, so an empty string fails the status checks.
// Otherwise atoi reads from behind the 8 characters of "SIP/2.0 " and stops at the next blank:
// "SIP/2.0 481 ..." gives 481.
int statusOf(const std::string& response) {
    if (response.rfind("SIP/2.0 ", 0) != 0) return 0;
    return std::atoi(response.c_str() + 8);
}

// The line breaks on both sides make this match a whole header line, so a longer Allow list with
// the same beginning does not count.
bool hasLine(const std::string& response, const std::string& line) {
    return response.find("\r\n" + line + "\r\n") != std::string::npos;
}

constexpr const char* kAllowLine =
    "Allow: INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH";

class SIPOutcomeAnswers : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a manager that did not start.
    void SetUp() override { ASSERT_EQ(fixture_.start(), 0); }

    // sent_ is raised before use, so the first request has number 1 and no two requests of a test
    // share a branch.
    std::string ask(const Request& request) {
        peer_.send(fixture_.manager->getSignalingPort(),
                   requestText(request, peer_.port(), ++sent_));
        return peer_.receive();
    }

    ManagerFixture fixture_;
    UdpPeer peer_;
    int sent_ = 0;
};

TEST_F(SIPOutcomeAnswers, RequestsOutsideDialogsByMethod) {
    // This session description has no m= line at all; the next one adds a single m= line for
    // messages, so neither offers audio or video.
    const std::string sdpWithoutMedia = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    const std::string sdpMessageOnly = sdpWithoutMedia + "m=x-ms-message 5060 sip null\r\n";
    struct Row {
        const char* label;
        Request request;
        int status;
        bool allow;
    };
    const Row rows[] = {
        {"OPTIONS", {"OPTIONS", "", ""}, 200, true},
        // A BYE ends a dialog; outside one it ends nothing (RFC 3261 15.1.2).
        {"BYE", {"BYE", "", ""}, 481, false},
        {"PRACK", {"PRACK", "", ""}, 200, false},
        {"UPDATE", {"UPDATE", "", ""}, 200, false},
        {"INFO", {"INFO", "", ""}, 200, false},
        {"PUBLISH", {"PUBLISH", "", ""}, 200, false},
        {"NOTIFY", {"NOTIFY", "", ""}, 501, true},
        {"SUBSCRIBE", {"SUBSCRIBE", "", ""}, 501, true},
        // Methods we know and do not take outside a dialog: 405 with Allow.
        {"REFER", {"REFER", "", ""}, 405, true},
        {"SERVICE", {"SERVICE", "", ""}, 405, true},
        {"INVITE without media", {"INVITE", "application/sdp", sdpWithoutMedia}, 603, false},
        {"INVITE with only IM media", {"INVITE", "application/sdp", sdpMessageOnly}, 603, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string answer = ask(row.request);
        EXPECT_EQ(statusOf(answer), row.status) << answer;
        // The comparison works in both directions: rows with allow false fail if the Allow line
        // does appear.
        EXPECT_EQ(hasLine(answer, kAllowLine), row.allow) << answer;
        // The requests do carry "Supported: timer", yet no answer may list extensions of its own.
        EXPECT_EQ(answer.find("\r\nSupported:"), std::string::npos) << answer;
    }
}

TEST_F(SIPOutcomeAnswers, MessageIsAcknowledgedOnlyWhenSomeoneTookIt) {
    const Request message{"MESSAGE", "text/plain", "hello"};
    // The endpoint is asked even when it refuses: the counter is 1 after the 480 and 2 after the
    // 200.
    const std::string refused = ask(message);
    EXPECT_EQ(statusOf(refused), 480) << refused;
    EXPECT_EQ(fixture_.endpoint.messages.load(), 1);

    fixture_.endpoint.takesMessages = true;
    const std::string taken = ask(message);
    EXPECT_EQ(statusOf(taken), 200) << taken;
    EXPECT_EQ(fixture_.endpoint.messages.load(), 2);
}

TEST_F(SIPOutcomeAnswers, RegisterGoesToTheBuiltInRegistrarUnanswered) {
    // This does not use ask() because no answer is expected and receive gets its own limit here.
    // The registers counter below shows that the silence is not a lost request.
    const std::string answer = [&] {
        peer_.send(fixture_.manager->getSignalingPort(),
                   requestText({"REGISTER", "", ""}, peer_.port(), ++sent_));
        return peer_.receive(500);
    }();
    EXPECT_EQ(answer, "");
    EXPECT_EQ(fixture_.endpoint.registers.load(), 1);
}

// A CANCEL for an INVITE that no dialog took (its dialog could not be made):
// the CANCEL gets 200 and the INVITE still gets its 487.
TEST_F(SIPOutcomeAnswers, CancelWithoutDialogStillAnswersTheInvite) {
    // The INVITE and the CANCEL share number 90, hence branch, Call-ID and CSeq number, and name
    // the peer's port in Via so that both answers arrive there.
    UniRef<SIPMessage> invite =
        sip_test::parseMessage(requestText({"INVITE", "", ""}, peer_.port(), 90), fixture_.manager);
    std::string cancelText = requestText({"CANCEL", "", ""}, peer_.port(), 90);
    UniRef<SIPMessage> cancel = sip_test::parseMessage(cancelText, fixture_.manager);
    auto transaction = UniRef<SIPTransaction>::adopt(
        new SIPTransaction(fixture_.manager, invite.get(), SIPTransaction::ROLE_SERVER));
    // As the receive path stamps them: the manager's address they came to.
    DSocketAddr local;
    local.setFromIPString("127.0.0.1");
    local.setPort(fixture_.manager->getSignalingPort());
    invite->setLocalAddress(local);
    cancel->setLocalAddress(local);
    EXPECT_EQ(SIPServerAnswers::handleCancel(*fixture_.manager, transaction.get(), cancel.get()),
              200);
    // The order is part of the check: the CANCEL is answered before the INVITE. Only the method in
    // CSeq tells which request an answer belongs to.
    const std::string first = peer_.receive();
    const std::string second = peer_.receive();
    EXPECT_EQ(statusOf(first), 200) << first;
    EXPECT_NE(first.find("CSeq: 1 CANCEL"), std::string::npos) << first;
    EXPECT_EQ(statusOf(second), 487) << second;
    EXPECT_NE(second.find("CSeq: 1 INVITE"), std::string::npos) << second;
    transaction->deleteTimers();
}

}  // namespace
