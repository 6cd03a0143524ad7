// The send paths of the SIP manager: sendMessage and its transports, UDP
// shrinking, stream connections opened and reused, and sendRequest's checks,
// completion and client transactions, against peers on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "base/logging/UniLogger.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/transaction/SIPTransaction.h"
#include "support/SIPMessageRecorder.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_manager_test::ManagerFixture;
using sip_test::crlf;
using sip_test::str;

constexpr const char* kCategory = "libquenbitsip.SIPManager";

int boundUdp(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *port = ntohs(local.sin_port);
    timeval timeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

std::string receiveDatagram(int fd) {
    char buffer[65536];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

class SIPSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = sip_manager_test::freeSignalingPort();
        fixture_ = std::make_unique<ManagerFixture>(true, false, false, port_);
        ASSERT_EQ(fixture_->start(), 0);
    }
    SIPManager* manager() { return fixture_->manager; }

    UniRef<SIPRequest> newRequest(const std::string& method, const std::string& target,
                                  const std::string& via, const std::string& extra = "") {
        std::string text = method + " " + target + " SIP/2.0\r\n";
        if (!via.empty()) text += "Via: " + via + "\r\n";
        text += "From: <sip:me@127.0.0.1>;tag=me1\r\nTo: <" + target + ">\r\nCall-ID: send-" +
                std::to_string(++serial_) + "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" +
                extra + "\r\n";
        UniRef<SIPMessage> message = sip_test::parseMessage(text, manager());
        message->setLocalAddress(loopback_test::address(port_));
        message->addRef();
        return UniRef<SIPRequest>::adopt(static_cast<SIPRequest*>(message.get()));
    }

    // An answer with statusLine to the OPTIONS the peer socket received
    // (`sent`): its first Via as received, the far end's tag "x".
    static std::string answerText(const std::string& statusLine, const std::string& sent,
                                  const std::string& target, SIPRequest* request) {
        const size_t viaAt = sent.find("Via: ");
        return "SIP/2.0 " + statusLine + "\r\n" +
               sent.substr(viaAt, sent.find("\r\n", viaAt) - viaAt) +
               "\r\nFrom: <sip:me@127.0.0.1>;tag=me1\r\nTo: <" + target +
               ">;tag=x\r\nCall-ID: " + str(request->getCallId()) +
               "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    }

    // Answers the OPTIONS the peer socket received (`sent`) with 200, from
    // that socket to the manager's port (a stream socket: on its connection);
    // the answer.
    std::string answerWith200(int fd, const std::string& sent, const std::string& target,
                              SIPRequest* request) {
        const std::string answer = answerText("200 OK", sent, target, request);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port_));
        int type = 0;
        socklen_t typeLength = sizeof(type);
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength);
        if (type == SOCK_STREAM) {
            send(fd, answer.data(), answer.size(), 0);
        } else {
            sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof(to));
        }
        return answer;
    }

    int port_ = 0;
    int serial_ = 0;
    std::unique_ptr<ManagerFixture> fixture_;
};

TEST_F(SIPSendTest, RefusesWhatCannotBeSent) {
    LogCapture log(kCategory, UniLogger::LEVEL_DEBUG);
    EXPECT_EQ(manager()->sendMessage(nullptr, true, nullptr), SIPManager::SEND_NO_MESSAGE);
    UniRef<SIPRequest> request =
        newRequest("OPTIONS", "sip:x@127.0.0.1", "SIP/2.0/TCP 127.0.0.1:9");
    EXPECT_EQ(
        manager()->sendToStreamDestination(request.get(), UniStr("0.0.0.0"), 5060, false, nullptr),
        -1);
    EXPECT_TRUE(log.has("Cannot send data to invalid TCP destination 0.0.0.0:5060"));
    // A response over TCP whose connection is gone opens nothing (a response
    // goes on its request's connection, as transmitResponse marks it).
    request->setConnectionId(4242);
    UniRef<SIPResponse> response = manager()->createResponseFor(request.get(), 200);
    response->setConnectionId(request->getConnectionId());
    EXPECT_EQ(manager()->sendMessage(response.get(), false, nullptr), -1);
    EXPECT_EQ(manager()->getConnectionCount(), 0);

    UniRef<SIPRequest> noVia = newRequest("OPTIONS", "sip:x@127.0.0.1", "");
    EXPECT_EQ(manager()->sendRequest(noVia.get(), nullptr, nullptr), -1);
    EXPECT_TRUE(log.has("Cannot send a request that does not contain a \"Via\" field."));
    UniRef<SIPRequest> cancel = newRequest("CANCEL", "sip:x@127.0.0.1", "SIP/2.0/UDP 127.0.0.1:9");
    EXPECT_EQ(manager()->sendRequest(cancel.get(), nullptr, nullptr), -1);
    EXPECT_TRUE(log.has("Cannot send a CANCEL request that does not contain a branch parameter."));
}

TEST_F(SIPSendTest, UdpMessagesAboveTheLimitAreShrunk) {
    LogCapture log(kCategory, UniLogger::LEVEL_WARN);
    int peerPort = 0;
    const int fd = boundUdp(&peerPort);
    // Long values that the compact names alone bring under the limit...
    std::string padding;
    for (int i = 0; i < 45; ++i) padding += "Subject: s\r\nContact: <sip:c@h>\r\n";
    UniRef<SIPRequest> request =
        newRequest("INFO", "sip:x@127.0.0.1", "SIP/2.0/UDP 127.0.0.1:9", padding);
    request->setRemoteAddress(loopback_test::address(peerPort));
    const int full = request->toString(false).length();
    ASSERT_GT(full, 1300);
    ASSERT_LE(request->toString(true).length(), 1300);
    EXPECT_GT(manager()->sendMessage(request.get(), true, nullptr), 0);
    const std::string got = receiveDatagram(fd);
    EXPECT_LE(got.size(), 1300u);
    EXPECT_NE(got.find("\r\ns: s\r\n"), std::string::npos) << got.substr(0, 300);
    EXPECT_TRUE(log.has("Message of " + std::to_string(full) + " bytes to send on UDP shrunk to"));

    // ...and Allow fields that go when that is not enough.
    std::string allows;
    for (int i = 0; i < 40; ++i) allows += "Allow: INVITE,CANCEL,ACK,OPTIONS\r\n";
    UniRef<SIPRequest> big =
        newRequest("INFO", "sip:x@127.0.0.1", "SIP/2.0/UDP 127.0.0.1:9", allows);
    big->setRemoteAddress(loopback_test::address(peerPort));
    EXPECT_GT(manager()->sendMessage(big.get(), true, nullptr), 0);
    EXPECT_EQ(receiveDatagram(fd).find("Allow"), std::string::npos);
    EXPECT_FALSE(big->hasFieldType(SIPHeaderField::KIND_ALLOW));
    close(fd);
}

TEST_F(SIPSendTest, SendRequestCompletesAndCreatesTheClientTransaction) {
    int peerPort = 0;
    const int fd = boundUdp(&peerPort);
    const std::string target = "sip:peer@127.0.0.1:" + std::to_string(peerPort) + ";transport=udp";
    UniRef<SIPRequest> request = newRequest("OPTIONS", target, "SIP/2.0/UDP 127.0.0.1:9");
    UniRef<sip_manager_test::FakeCall> call =
        UniRef<sip_manager_test::FakeCall>::adopt(new sip_manager_test::FakeCall());
    EXPECT_GT(manager()->sendRequest(request.get(), call.get(), nullptr), 0);
    // The caller's request kept the generated branch and the Content-Length.
    EXPECT_TRUE(str(request->getViaBranch()).rfind("z9hG4bK-", 0) == 0);
    EXPECT_TRUE(request->hasFieldType(SIPHeaderField::KIND_CONTENT_LENGTH));
    const std::string got = receiveDatagram(fd);
    EXPECT_EQ(got.rfind("OPTIONS " + target + " SIP/2.0\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Content-Length: 0"), std::string::npos) << got;
    EXPECT_NE(got.find(str(request->getViaBranch())), std::string::npos) << got;

    SIPTransaction* transaction = manager()->transactionOf(request.get());
    ASSERT_NE(transaction, nullptr);
    EXPECT_TRUE(call->isCurrentTransaction(transaction));
    EXPECT_EQ(transaction->getRole(), SIPTransaction::ROLE_CLIENT);
    transaction->release();

    // The answer reaches that transaction through the endpoint thread.
    answerWith200(fd, got, target, request.get());
    EXPECT_TRUE(test_wait::waitFor([&] {
        SIPTransaction* t = manager()->transactionOf(request.get());
        const int status = t ? t->getLastResponseStatus() : -1;
        if (t) t->release();
        return status == 200;
    }));
    close(fd);
}

// An answer to a live call's current transaction is run by that call, not
// by the endpoint: also when a dialog of that answer's tags exists but has
// no call yet (the dialog a 1xx made, found before the thread that made it
// gave it its call), which once sent a 2xx to the endpoint's thread.
TEST_F(SIPSendTest, AnswerToACallsTransactionGoesToTheCall) {
    for (const bool earlyDialog : {false, true}) {
        SCOPED_TRACE(earlyDialog ? "a dialog without its call" : "no dialog");
        int peerPort = 0;
        const int fd = boundUdp(&peerPort);
        const std::string target =
            "sip:peer@127.0.0.1:" + std::to_string(peerPort) + ";transport=udp";
        UniRef<SIPRequest> request = newRequest("OPTIONS", target, "SIP/2.0/UDP 127.0.0.1:9");
        UniRef<sip_manager_test::FakeCall> call =
            UniRef<sip_manager_test::FakeCall>::adopt(new sip_manager_test::FakeCall());
        fixture_->endpoint.calls.push_back(UniRef<SIPCallHandler>(call.get()));
        ASSERT_GT(manager()->sendRequest(request.get(), call.get(), nullptr), 0);
        const std::string sent = receiveDatagram(fd);
        UniRef<SIPManagedDialog> dialog;
        if (earlyDialog) {
            const UniRef<SIPMessage> provisional = sip_test::parseMessage(
                answerText("180 Ringing", sent, target, request.get()), manager());
            ASSERT_TRUE(provisional);
            dialog = UniRef<SIPManagedDialog>::adopt(
                manager()->createDialog(request.get(), provisional.get()));
            ASSERT_TRUE(dialog);
            ASSERT_FALSE(dialog->getCall());
        }
        answerWith200(fd, sent, target, request.get());
        EXPECT_TRUE(test_wait::waitFor([&] {
            std::lock_guard<std::mutex> guard(call->mutex);
            return call->posted.size() == 1;
        }));
        if (dialog) dialog->terminate(SIPManagedDialog::CAUSE_TERM_RESPONSE_RECEIVED, 0);
        close(fd);
    }
}

TEST_F(SIPSendTest, StreamConnectionsAreOpenedOnceAndReused) {
    int listenPort = 0;
    const int listener = loopback_test::listenLoopback(&listenPort);
    ASSERT_GE(listener, 0);
    const std::string target =
        "sip:peer@127.0.0.1:" + std::to_string(listenPort) + ";transport=tcp";
    UniRef<SIPRequest> first = newRequest("OPTIONS", target, "SIP/2.0/UDP 127.0.0.1:9");
    EXPECT_GT(manager()->sendRequest(first.get(), nullptr, nullptr), 0);
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    UniRef<SIPRequest> second = newRequest("OPTIONS", target, "SIP/2.0/UDP 127.0.0.1:9");
    EXPECT_GT(manager()->sendRequest(second.get(), nullptr, nullptr), 0);
    std::string stream;
    char buffer[8192];
    while (stream.find(str(second->getCallId())) == std::string::npos) {
        const ssize_t got = recv(accepted, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        stream.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_NE(stream.find("Via: SIP/2.0/TCP "), std::string::npos) << stream;
    EXPECT_NE(stream.find(str(first->getCallId())), std::string::npos);
    EXPECT_NE(stream.find(str(second->getCallId())), std::string::npos);
    EXPECT_EQ(manager()->getConnectionCount(), 1);
    // The peer closes: the connection leaves the manager.
    close(accepted);
    EXPECT_TRUE(test_wait::waitFor([&] { return manager()->getConnectionCount() == 0; }));
    close(listener);
}

// A target that names no transport goes over TCP when TCP is on, as the
// transport heuristic prefers; a peer that refuses the TCP connection (a
// UDP-only agent, whose Contact names no transport) gets the request over
// UDP all the same, and then as a UDP request it is retransmitted.
TEST_F(SIPSendTest, ATargetWithoutTransportFallsBackToUdpWhenTcpIsRefused) {
    struct Case {
        const char* name;
        bool udp;
        bool tcp;
        const char* parameter;
        bool peerListensOnTcp;
        bool overTcp;
    };
    const Case cases[] = {
        {"both on, no transport, TCP peer", true, true, "", true, true},
        {"both on, no transport, UDP-only peer", true, true, "", false, false},
        {"both on, transport=udp", true, true, ";transport=udp", true, false},
        {"UDP only, no transport", true, false, "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_.reset();
        port_ = sip_manager_test::freeSignalingPort();
        fixture_ = std::make_unique<ManagerFixture>(true, false, false, port_);
        fixture_->endpoint.config.useUDP = c.udp;
        fixture_->endpoint.config.useTCP = c.tcp;
        fixture_->endpoint.config.useTLS = false;
        fixture_->manager->shutdown();
        delete fixture_->manager;
        fixture_->manager = new SIPManager(&fixture_->endpoint);
        fixture_->endpoint.attach(fixture_->manager);
        ASSERT_EQ(fixture_->start(), 0);

        // The peer's UDP socket, and on the same port a TCP listener or none.
        int peerPort = 0;
        const int udp = boundUdp(&peerPort);
        int listener = -1;
        if (c.peerListensOnTcp) {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            local.sin_port = htons(static_cast<uint16_t>(peerPort));
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
            ASSERT_EQ(listen(listener, 4), 0);
        }
        const std::string target = "sip:peer@127.0.0.1:" + std::to_string(peerPort) + c.parameter;
        UniRef<SIPRequest> request = newRequest("OPTIONS", target, "SIP/2.0/UDP 127.0.0.1:9");
        EXPECT_GT(manager()->sendRequest(request.get(), nullptr, nullptr), 0);
        if (c.overTcp) {
            timeval timeout{3, 0};
            setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            const int accepted = accept(listener, nullptr, nullptr);
            EXPECT_GE(accepted, 0) << "no TCP connection";
            if (accepted >= 0) close(accepted);
        } else {
            const std::string got = receiveDatagram(udp);
            EXPECT_NE(got.find(str(request->getCallId())), std::string::npos) << got;
            EXPECT_NE(got.find("SIP/2.0/UDP "), std::string::npos) << got;
            const std::string again = receiveDatagram(udp);
            EXPECT_NE(again.find(str(request->getCallId())), std::string::npos)
                << "no retransmission";
        }
        close(udp);
        if (listener >= 0) close(listener);
    }
}

// A request too large for UDP moves to TCP; a peer that refuses the TCP
// connection (a UDP-only agent) gets it over UDP all the same, and as a UDP
// request it is retransmitted (Timer E) until answered.
TEST_F(SIPSendTest, ALargeRequestRefusedOverTcpGoesOverUdp) {
    int peerPort = 0;
    const int fd = boundUdp(&peerPort);
    const std::string target = "sip:peer@127.0.0.1:" + std::to_string(peerPort);
    const std::string padding = "X-Padding: " + std::string(1400, 'p') + "\r\n";
    UniRef<SIPRequest> request = newRequest("OPTIONS", target, "SIP/2.0/UDP 127.0.0.1:9", padding);
    EXPECT_GT(manager()->sendRequest(request.get(), nullptr, nullptr), 0);
    const std::string first = receiveDatagram(fd);
    EXPECT_NE(first.find(str(request->getCallId())), std::string::npos) << first;
    EXPECT_NE(first.find("SIP/2.0/UDP "), std::string::npos) << first;
    const std::string again = receiveDatagram(fd);
    EXPECT_NE(again.find(str(request->getCallId())), std::string::npos) << "no retransmission";
    close(fd);
}

// A request to a UDP port where nothing listens ends when the ICMP port
// unreachable comes back, as its time-out would, saying why; a request to a
// live peer sent right after still leaves (the socket's pending error of
// the first datagram is not taken for the second's), and one the peer
// answered is not ended by a later ICMP error.
TEST_F(SIPSendTest, ARequestToAClosedUdpPortEndsOnTheIcmpError) {
    LogCapture log(kCategory, UniLogger::LEVEL_INFO);
    int closedPort = 0;
    close(boundUdp(&closedPort));
    const std::string closed = "sip:peer@127.0.0.1:" + std::to_string(closedPort);
    UniRef<SIPRequest> refused = newRequest("OPTIONS", closed, "SIP/2.0/UDP 127.0.0.1:9");
    ASSERT_GT(manager()->sendRequest(refused.get(), nullptr, nullptr), 0);

    int livePort = 0;
    const int live = boundUdp(&livePort);
    const std::string target = "sip:peer@127.0.0.1:" + std::to_string(livePort);
    UniRef<SIPRequest> answered = newRequest("OPTIONS", target, "SIP/2.0/UDP 127.0.0.1:9");
    ASSERT_GT(manager()->sendRequest(answered.get(), nullptr, nullptr), 0);
    const std::string got = receiveDatagram(live);
    ASSERT_NE(got.find(str(answered->getCallId())), std::string::npos) << got;
    answerWith200(live, got, target, answered.get());

    auto stateOf = [&](SIPRequest* request) {
        SIPTransaction* t = manager()->transactionOf(request);
        const SIPTransactionState state = t ? t->getState() : SIPTransactionState::TERMINATED;
        if (t) t->release();
        return state;
    };
    // Long before Timer F (32 s).
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return stateOf(refused.get()) == SIPTransactionState::TERMINATED; }, 3000));
    const std::string why = "nothing listens at 127.0.0.1:" + std::to_string(closedPort) +
                            " over UDP (ICMP port unreachable): 1 waiting request(s) end.";
    EXPECT_TRUE(test_wait::waitFor([&] { return log.has(why); }, 3000)) << log.text();

    // The answered request's peer goes away; its retransmitted answer's
    // ICMP error would name that peer, and the transaction is past waiting.
    EXPECT_TRUE(test_wait::waitFor([&] {
        SIPTransaction* t = manager()->transactionOf(answered.get());
        const int status = t ? t->getLastResponseStatus() : 200;
        if (t) t->release();
        return status == 200;
    }));
    if (SIPTransaction* t = manager()->transactionOf(answered.get())) {
        EXPECT_FALSE(t->failTransport(UniStr("late error")));
        EXPECT_TRUE(t->getTransportFailure().isEmpty());
        t->release();
    }
    close(live);
}

// The message listener hears each message as it went onto the wire and as
// it came off it, with its transport and both addresses, over UDP and over
// a stream connection; once removed it hears nothing more.
TEST_F(SIPSendTest, TheMessageListenerHearsEachMessageAsOnTheWire) {
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        sip_test::SIPMessageRecorder recorder;
        manager()->setMessageListener(&recorder);
        int peerPort = 0;
        const int socketFd = tcp ? loopback_test::listenLoopback(&peerPort) : boundUdp(&peerPort);
        ASSERT_GE(socketFd, 0);
        const std::string peer = "127.0.0.1:" + std::to_string(peerPort);
        const std::string target = "sip:peer@" + peer + (tcp ? ";transport=tcp" : ";transport=udp");
        UniRef<SIPRequest> request = newRequest("OPTIONS", target, "SIP/2.0/UDP 127.0.0.1:9");
        ASSERT_GT(manager()->sendRequest(request.get(), nullptr, nullptr), 0);
        int fd = socketFd;
        std::string sent;
        if (tcp) {
            fd = accept(socketFd, nullptr, nullptr);
            ASSERT_GE(fd, 0);
            char buffer[8192];
            while (sent.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
                if (got <= 0) break;
                sent.append(buffer, static_cast<size_t>(got));
            }
        } else {
            sent = receiveDatagram(fd);
        }
        ASSERT_FALSE(sent.empty());
        const std::string answer = answerWith200(fd, sent, target, request.get());
        ASSERT_TRUE(test_wait::waitFor([&] { return recorder.count() >= 2; }));

        const std::vector<sip_test::SIPMessageRecorder::Seen> seen = recorder.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[0].sent);
        EXPECT_EQ(seen[0].transport, tcp ? "TCP" : "UDP");
        EXPECT_EQ(seen[0].remote, peer);
        EXPECT_EQ(seen[0].text, sent);
        EXPECT_EQ(seen[0].code, sip_method::OPTIONS);
        EXPECT_FALSE(seen[1].sent);
        EXPECT_EQ(seen[1].transport, tcp ? "TCP" : "UDP");
        EXPECT_EQ(seen[1].remote, peer);
        // A stream's answer arrives at the connection's own port.
        if (!tcp) {
            EXPECT_EQ(seen[1].localPort, port_);
        }
        EXPECT_GT(seen[1].localPort, 0);
        EXPECT_EQ(seen[1].text, answer);
        EXPECT_EQ(seen[1].code, 200);

        manager()->setMessageListener(nullptr);
        UniRef<SIPRequest> unheard = newRequest("OPTIONS", target, "SIP/2.0/UDP 127.0.0.1:9");
        ASSERT_GT(manager()->sendRequest(unheard.get(), nullptr, nullptr), 0);
        if (tcp) {
            char buffer[8192];
            EXPECT_GT(recv(fd, buffer, sizeof(buffer), 0), 0);
            close(fd);
        } else {
            EXPECT_FALSE(receiveDatagram(fd).empty());
        }
        EXPECT_EQ(recorder.count(), 2u);
        close(socketFd);
    }
}

}  // namespace
