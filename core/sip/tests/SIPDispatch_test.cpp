// The incoming dispatch: matching messages to transactions, response
// building, and what a manager on 127.0.0.1 answers over real UDP sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "base/logging/UniLogger.h"
#include "sip/header/SIPHeader.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/transaction/SIPTransactionRecord.h"
#include "support/SIPUdpPeer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_manager_test::FakeDialog;
using sip_manager_test::FakeEndpoint;
using sip_manager_test::ManagerFixture;
using sip_test::crlf;
using sip_test::str;
using sip_test::UdpPeer;

std::string request(const std::string& method, int viaPort, const std::string& branch,
                    const std::string& callId, const std::string& toTag = "",
                    const std::string& viaExtra = "") {
    std::string to = "To: <sip:manager@127.0.0.1>";
    if (!toTag.empty()) to += ";tag=" + toTag;
    return crlf(
        {(method + " sip:manager@127.0.0.1 SIP/2.0").c_str(),
         ("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(viaPort) + ";branch=" + branch + viaExtra)
             .c_str(),
         "From: <sip:peer@127.0.0.1>;tag=peer1", to.c_str(), ("Call-ID: " + callId).c_str(),
         ("CSeq: 1 " + method).c_str(), "Max-Forwards: 70", "Content-Length: 0", ""});
}

int statusOf(const std::string& response) {
    if (response.rfind("SIP/2.0 ", 0) != 0) return 0;
    return std::atoi(response.c_str() + 8);
}

TEST(SIPDispatchMatching, RequestsAndResponsesAgainstAServerTransaction) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    UniRef<SIPMessage> invite =
        sip_test::parseMessage(request("INVITE", 5070, "z9hG4bK-m1", "match-1"), &manager);
    auto* transaction = new SIPTransaction(&manager, invite.get(), SIPTransaction::ROLE_SERVER);
    UniRef<SIPTransaction> held = UniRef<SIPTransaction>::adopt(transaction);

    struct Case {
        std::string text;
        bool match;
        bool repeat;
    } cases[] = {
        {request("INVITE", 5070, "z9hG4bK-m1", "match-1"), true, true},
        {request("CANCEL", 5070, "z9hG4bK-m1", "match-1"), true, false},
        {request("ACK", 5070, "z9hG4bK-m1", "match-1", "t"), true, false},  // first ACK
        {request("ACK", 5070, "z9hG4bK-m1", "match-1", "t"), true, true},   // second ACK
        {request("INVITE", 5071, "z9hG4bK-m1", "match-1"), false, false},   // other sent-by
        {request("INVITE", 5070, "z9hG4bK-m2", "match-1"), false, false},   // other branch
        {request("BYE", 5070, "z9hG4bK-m1", "match-1"), false, false},      // other method
    };
    for (const Case& c : cases) {
        UniRef<SIPMessage> received = sip_test::parseMessage(c.text, &manager);
        EXPECT_EQ(SIPManager::matchTransaction(transaction, received.get(), true), c.match)
            << c.text;
        EXPECT_EQ(received->isRetransmission(), c.repeat) << c.text;
    }
    EXPECT_TRUE(transaction->isAckSeen());

    // Responses match a client transaction by branch and CSeq method.
    auto* client = new SIPTransaction(&manager, invite.get(), SIPTransaction::ROLE_CLIENT);
    UniRef<SIPTransaction> clientHeld = UniRef<SIPTransaction>::adopt(client);
    auto response = [&](const char* branch, const char* method) {
        return sip_test::parseMessage(
            crlf({"SIP/2.0 180 Ringing",
                  (std::string("Via: SIP/2.0/UDP 127.0.0.1:5070;branch=") + branch).c_str(),
                  "From: <sip:peer@127.0.0.1>;tag=peer1", "To: <sip:manager@127.0.0.1>;tag=x",
                  "Call-ID: match-1", (std::string("CSeq: 1 ") + method).c_str(),
                  "Content-Length: 0", ""}),
            &manager);
    };
    EXPECT_TRUE(SIPManager::matchTransaction(client, response("z9hG4bK-m1", "INVITE").get(), true));
    EXPECT_FALSE(
        SIPManager::matchTransaction(client, response("z9hG4bK-m1", "CANCEL").get(), true));
    EXPECT_FALSE(
        SIPManager::matchTransaction(client, response("z9hG4bK-zz", "INVITE").get(), true));
    client->setState(SIPTransactionState::TERMINATED);
    transaction->setState(SIPTransactionState::TERMINATED);
}

TEST(SIPDispatchMatching, Rfc2543RequestsCompareTheirFields) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    UniRef<SIPMessage> own =
        sip_test::parseMessage(request("OPTIONS", 5070, "oldstyle1", "old-1"), &manager);
    auto* transaction = new SIPTransaction(&manager, own.get(), SIPTransaction::ROLE_SERVER);
    UniRef<SIPTransaction> held = UniRef<SIPTransaction>::adopt(transaction);
    UniRef<SIPMessage> same =
        sip_test::parseMessage(request("OPTIONS", 5070, "oldstyle1", "old-1"), &manager);
    UniRef<SIPMessage> otherCall =
        sip_test::parseMessage(request("OPTIONS", 5070, "oldstyle1", "old-2"), &manager);
    EXPECT_TRUE(SIPManager::matchTransaction(transaction, same.get(), true));
    EXPECT_TRUE(same->isRetransmission());
    EXPECT_FALSE(SIPManager::matchTransaction(transaction, otherCall.get(), true));
    transaction->setState(SIPTransactionState::TERMINATED);
}

TEST(SIPDispatchResponses, CreateResponseCopiesFieldsAndTagsTheTo) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    UniRef<SIPMessage> invite =
        sip_test::parseMessage(request("INVITE", 5070, "z9hG4bK-r1", "resp-1"), &manager);
    invite->getHeader()->addFieldText(SIPHeaderField::kindFromName(UniStr("Timestamp")),
                                      UniStr("54"));
    for (int status : {100, 180}) {
        UniRef<SIPResponse> response = manager.createResponseFor(invite.get(), status);
        const std::string text = str(response->toString(false));
        EXPECT_EQ(text.find("Timestamp: 54") != std::string::npos, status == 100) << text;
        EXPECT_FALSE(response->getToTag().isEmpty()) << text;
        EXPECT_NE(text.find("CSeq: 1 INVITE"), std::string::npos) << text;
        EXPECT_NE(text.find("Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-r1"),
                  std::string::npos);
    }
}

// The response's head is exactly the request's From, Call-ID, CSeq (with the
// request's method), every Via in order and the To, whose tag is kept.
TEST(SIPDispatchResponses, CreateResponseKeepsFieldOrderAndAnExistingTag) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    UniRef<SIPMessage> bye = sip_test::parseMessage(
        sip_test::crlf(
            {"BYE sip:a@127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-v1",
             "To: <sip:a@127.0.0.1>;tag=ours", "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK-v2",
             "From: <sip:b@127.0.0.1>;tag=theirs", "CSeq: 7 BYE", "Call-ID: order-1",
             "Max-Forwards: 70", "Content-Length: 0", ""}),
        &manager);
    UniRef<SIPResponse> response = manager.createResponseFor(bye.get(), 200);
    EXPECT_EQ(
        str(response->toString(false)),
        sip_test::crlf({"SIP/2.0 200 OK", "From: <sip:b@127.0.0.1>;tag=theirs", "Call-ID: order-1",
                        "CSeq: 7 BYE", "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-v1",
                        "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK-v2",
                        "To: <sip:a@127.0.0.1>;tag=ours", ""}));
}

class SIPDispatchLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = sip_manager_test::freeSignalingPort();
        ASSERT_NE(port_, 0);
        fixture_ = std::make_unique<ManagerFixture>(true, false, false, port_);
        ASSERT_EQ(fixture_->start(), 0);
    }
    SIPManager* manager() { return fixture_->manager; }

    int port_ = 0;
    std::unique_ptr<ManagerFixture> fixture_;
    UdpPeer peer_;
};

TEST_F(SIPDispatchLoopback, OptionsGets200WithAllowAndStampedVia) {
    peer_.send(port_, request("OPTIONS", peer_.port(), "z9hG4bK-o1", "opt-1", "", ";rport"));
    const std::string answer = peer_.receive();
    EXPECT_EQ(statusOf(answer), 200) << answer;
    EXPECT_NE(answer.find("Allow: INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH\r\n"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find(";received=127.0.0.1"), std::string::npos) << answer;
    EXPECT_NE(answer.find(";rport=" + std::to_string(peer_.port())), std::string::npos) << answer;
    EXPECT_NE(answer.find("To: <sip:manager@127.0.0.1>;tag=QB"), std::string::npos) << answer;
    EXPECT_NE(answer.find("User-Agent: Korvanta 1.0"), std::string::npos) << answer;
    // A retransmission gets the same answer again, from the same transaction.
    peer_.send(port_, request("OPTIONS", peer_.port(), "z9hG4bK-o1", "opt-1", "", ";rport"));
    EXPECT_EQ(statusOf(peer_.receive()), 200);
    EXPECT_EQ(manager()->getTransactionCount(SIPTransactionTable::SIDE_SERVER), 1);
}

TEST_F(SIPDispatchLoopback, ResponseGoesToTheViaPortUnlessRportAsks) {
    UdpPeer viaTarget;
    // No rport: the answer goes to the port the Via names.
    peer_.send(port_, request("OPTIONS", viaTarget.port(), "z9hG4bK-v1", "via-1"));
    EXPECT_EQ(statusOf(viaTarget.receive()), 200);
    // rport with a value is kept and followed.
    peer_.send(port_, request("OPTIONS", 9, "z9hG4bK-v2", "via-2", "",
                              ";rport=" + std::to_string(viaTarget.port())));
    EXPECT_EQ(statusOf(viaTarget.receive()), 200);
}

// A completed OPTIONS transaction keeps only its record; retransmissions
// (RFC 3261 and RFC 2543 style) get the very bytes of the first answer, sent
// where the retransmission's own Via asks, and match as before.
TEST_F(SIPDispatchLoopback, RetransmissionsGetTheRecordedAnswerBytes) {
    const char* branches[] = {"z9hG4bK-rec1", "oldstyle-rec2"};
    int transactions = 0;
    std::string firstAnswer;
    for (const char* branch : branches) {
        SCOPED_TRACE(branch);
        const std::string text =
            request("OPTIONS", peer_.port(), branch, std::string("rec-") + branch, "", ";rport");
        peer_.send(port_, text);
        const std::string first = peer_.receive();
        ASSERT_EQ(statusOf(first), 200) << first;
        if (firstAnswer.empty()) firstAnswer = first;
        ++transactions;
        UniRef<SIPTransaction> transaction;
        ASSERT_TRUE(test_wait::waitFor([&] {
            for (SIPTransaction* t : manager()->transactionTable().collect([&](SIPTransaction* t) {
                     return t->record() != nullptr && t->record()->branch() == branch;
                 })) {
                transaction = UniRef<SIPTransaction>::adopt(t);
            }
            return static_cast<bool>(transaction);
        }));
        EXPECT_EQ(transaction->getRequest().get(), nullptr);
        EXPECT_EQ(transaction->record()->datagram(), first);

        peer_.send(port_, text);
        EXPECT_EQ(peer_.receive(), first);
        EXPECT_EQ(manager()->getTransactionCount(SIPTransactionTable::SIDE_SERVER), transactions);
    }
    {
        // From another port: rport sends the same bytes there. (An RFC 2543
        // request from there would not match: its stamped Via differs.)
        const std::string text =
            request("OPTIONS", peer_.port(), "z9hG4bK-rec1", "rec-z9hG4bK-rec1", "", ";rport");
        UdpPeer moved;
        moved.send(port_, text);
        EXPECT_EQ(moved.receive(), firstAnswer);
        EXPECT_EQ(manager()->getTransactionCount(SIPTransactionTable::SIDE_SERVER), transactions);
    }

    // The record matches as the request did.
    UniRef<SIPTransaction> recorded;
    for (SIPTransaction* t : manager()->transactionTable().collect([](SIPTransaction* t) {
             return t->record() != nullptr && t->record()->hasMagicCookie();
         })) {
        recorded = UniRef<SIPTransaction>::adopt(t);
    }
    ASSERT_TRUE(recorded);
    struct Case {
        std::string text;
        bool match;
    } cases[] = {
        {request("OPTIONS", peer_.port(), "z9hG4bK-rec1", "rec-z9hG4bK-rec1"), true},
        {request("CANCEL", peer_.port(), "z9hG4bK-rec1", "rec-z9hG4bK-rec1"), true},
        {request("BYE", peer_.port(), "z9hG4bK-rec1", "rec-z9hG4bK-rec1"), false},
        {request("OPTIONS", peer_.port() + 1, "z9hG4bK-rec1", "rec-z9hG4bK-rec1"), false},
        {request("OPTIONS", peer_.port(), "z9hG4bK-rec9", "rec-z9hG4bK-rec1"), false},
    };
    for (const Case& c : cases) {
        UniRef<SIPMessage> received = sip_test::parseMessage(c.text, manager());
        EXPECT_EQ(SIPManager::matchTransaction(recorded.get(), received.get(), false), c.match)
            << c.text;
    }
}

// Each OPTIONS is sent twice at once: the copy is matched on the reader
// thread while the endpoint thread may be swapping the first one's messages
// for its record. Every copy gets the first answer's bytes, from the one
// transaction of its request.
TEST(SIPDispatchThreads, RetransmissionsRacingTheRecordGetTheSameAnswer) {
    const int port = sip_manager_test::freeSignalingPort();
    ASSERT_NE(port, 0);
    ManagerFixture fixture(true, false, false, port);
    ASSERT_EQ(fixture.start(), 0);
    UdpPeer peer;
    // In bursts that the sockets' buffers hold.
    constexpr int kRequests = 100;
    constexpr int kBurst = 10;
    std::map<std::string, std::vector<std::string>> answers;
    for (int first = 0; first < kRequests; first += kBurst) {
        for (int i = first; i < first + kBurst; ++i) {
            const std::string text =
                request("OPTIONS", peer.port(), "z9hG4bK-race" + std::to_string(i),
                        "race-" + std::to_string(i), "", ";rport");
            peer.send(port, text);
            peer.send(port, text);
        }
        for (int i = 0; i < 2 * kBurst; ++i) {
            const std::string answer = peer.receive();
            ASSERT_EQ(statusOf(answer), 200) << first << "+" << i << ": " << answer;
            const size_t at = answer.find("Call-ID: ");
            ASSERT_NE(at, std::string::npos);
            answers[answer.substr(at, answer.find("\r\n", at) - at)].push_back(answer);
        }
    }
    ASSERT_EQ(answers.size(), static_cast<size_t>(kRequests));
    for (const auto& [callId, texts] : answers) {
        ASSERT_EQ(texts.size(), 2u) << callId;
        EXPECT_EQ(texts[0], texts[1]) << callId;
    }
    EXPECT_EQ(fixture.manager->getTransactionCount(SIPTransactionTable::SIDE_SERVER), kRequests);
}

// Without a dialog, a BYE whose tags name none gets 481, even when a live
// dialog shares its Call-ID; the dialog never sees it.
TEST_F(SIPDispatchLoopback, ByeWithWrongTagsGets481) {
    UniRef<FakeDialog> dialog = UniRef<FakeDialog>::adopt(new FakeDialog("bye-1", "peer1", "mine"));
    manager()->addDialog(dialog.get());
    peer_.send(port_, request("BYE", peer_.port(), "z9hG4bK-b1", "bye-1", "someone-else"));
    EXPECT_EQ(statusOf(peer_.receive()), 481);
    EXPECT_TRUE(dialog->requests.empty());
    EXPECT_FALSE(dialog->isTerminated());
    // With the right tags the dialog takes it.
    peer_.send(port_, request("BYE", peer_.port(), "z9hG4bK-b2", "bye-1", "mine"));
    EXPECT_TRUE(test_wait::waitFor([&] {
        std::lock_guard<std::mutex> guard(dialog->mutex);
        return dialog->requests.size() == 1;
    }));
    manager()->removeDialog(dialog.get());
    manager()->scheduleDialogRelease(dialog.get());
}

TEST_F(SIPDispatchLoopback, StrayCancelGets481AndUnknownMethods501) {
    peer_.send(port_, request("CANCEL", peer_.port(), "z9hG4bK-c1", "cancel-1"));
    EXPECT_EQ(statusOf(peer_.receive()), 481);
    peer_.send(port_, request("SUBSCRIBE", peer_.port(), "z9hG4bK-s1", "sub-1"));
    const std::string answer = peer_.receive();
    EXPECT_EQ(statusOf(answer), 501) << answer;
    EXPECT_NE(answer.find("Allow: "), std::string::npos) << answer;
}

TEST_F(SIPDispatchLoopback, UnmatchedResponseIsLoggedAndDropped) {
    LogCapture log("libquenbitsip.SIPManager", UniLogger::LEVEL_ERROR);
    peer_.send(port_, crlf({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-none",
                            "From: <sip:a@b>;tag=1", "To: <sip:c@d>;tag=2", "Call-ID: lost-1",
                            "CSeq: 4 OPTIONS", "Content-Length: 0", ""}));
    EXPECT_TRUE(test_wait::waitFor([&] {
        return log.has(
            "onIncomingResponse(): Cannot find transaction nor dialog of incoming "
            "response 200_OPTIONS_lost-1, DROPPING response.");
    }));
}

TEST_F(SIPDispatchLoopback, ScannersAndNoiseAreIgnored) {
    LogCapture log("libquenbitsip.SIPManager", UniLogger::LEVEL_DEBUG);
    std::string scanner = request("OPTIONS", peer_.port(), "z9hG4bK-x1", "scan-1");
    scanner.insert(scanner.find("Content-Length"), "User-Agent: SIPCLI/v1\r\n");
    peer_.send(port_, scanner);
    peer_.send(port_, "\r\n\r\n");
    peer_.send(port_, "INVITE");
    peer_.send(port_, "HELLO sip:x SIP/2.0\r\n\r\n");
    peer_.send(port_, request("OPTIONS", peer_.port(), "z9hG4bK-x2", "scan-2"));
    const std::string answer = peer_.receive();
    EXPECT_NE(answer.find("Call-ID: scan-2"), std::string::npos) << answer;
    EXPECT_EQ(peer_.receive(300), "");
    EXPECT_EQ(log.count("INCOMING DATA from"), 4);
}

}  // namespace
