// PUBLISH outside a dialog: the server message and its UNREGISTER (only the
// registrar's own, not one it relays, nor a remote endpoint's), the
// service's packages handed to the endpoint only from the registration's
// peer (or a remote endpoint of the built-in registrar) and refused with 403
// from anyone else, and the presence publication.

#include <poll.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "base/logging/UniLogger.h"
#include "sip/manager/SIPServerMessage.h"
#include "support/SIPUdpPeer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_manager_test::FakeEndpoint;
using sip_manager_test::FakeRegClient;
using sip_test::UdpPeer;
using Client = SIPRegistrationClient;

// Records the service packages the manager hands on.
class PublishEndpoint : public FakeEndpoint {
public:
    bool onIncomingServerMessage(const UniStr& eventType, const UniBody& body,
                                 SIPCallHandler*) override {
        std::lock_guard<std::mutex> guard(packagesMutex);
        packages.push_back(std::string(eventType.c_str()) + " " + body.getContentType().c_str() +
                           " " + std::string(body.getContentView()));
        return true;
    }
    std::vector<std::string> packagesNow() {
        std::lock_guard<std::mutex> guard(packagesMutex);
        return packages;
    }
    std::mutex packagesMutex;
    std::vector<std::string> packages;
};

class RemoteEndpoint : public ReferencedObject, public SIPRemoteEndpoint {
public:
    explicit RemoteEndpoint(std::string contact) : contact_(std::move(contact)) {}
    int addRef() override { return ReferencedObject::addRef(); }
    int release() override { return ReferencedObject::release(); }
    int getConnectionId() override { return -1; }
    bool requiresNoAuthentication() override { return true; }
    UniStr getRegistrationCallId() override { return UniStr("reg@remote"); }
    URI getToURI() override { return URI("sip:bob@127.0.0.1", "sip"); }
    UniStr getContact() override { return UniStr(contact_.c_str()); }

private:
    std::string contact_;
};

std::string publish(int viaPort, const std::string& branch, const std::string& event,
                    const std::string& contentType, const std::string& body) {
    std::string text = "PUBLISH sip:alice@127.0.0.1 SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(viaPort) + ";branch=" + branch + "\r\n";
    text += "From: <sip:service@127.0.0.1>;tag=svc\r\nTo: <sip:alice@127.0.0.1>\r\n";
    text += "Call-ID: " + branch + "@127.0.0.1\r\nCSeq: 1 PUBLISH\r\nMax-Forwards: 70\r\n";
    if (!event.empty()) text += "Event: " + event + "\r\n";
    if (!contentType.empty()) text += "Content-Type: " + contentType + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

// A TCP peer on 127.0.0.1 that takes one connection and reads whole SIP
// messages (header and Content-Length bytes of body) from it.
class TcpServicePeer {
public:
    TcpServicePeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        listen(listener_, 4);
    }
    ~TcpServicePeer() {
        if (connection_ >= 0) close(connection_);
        close(listener_);
    }
    int port() const { return port_; }
    // The next message, "" after 5 s.
    std::string receive() {
        if (connection_ < 0) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 5000) != 1) return "";
            connection_ = accept(listener_, nullptr, nullptr);
        }
        for (;;) {
            const size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t at = buffer_.find("Content-Length: ");
                const size_t body =
                    at != std::string::npos && at < end ? std::stoul(buffer_.substr(at + 16)) : 0;
                if (buffer_.size() >= end + 4 + body) {
                    std::string message = buffer_.substr(0, end + 4 + body);
                    buffer_.erase(0, end + 4 + body);
                    return message;
                }
            }
            pollfd ready{connection_, POLLIN, 0};
            if (poll(&ready, 1, 5000) != 1) return "";
            char chunk[4096];
            const ssize_t got = recv(connection_, chunk, sizeof chunk, 0);
            if (got <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::string buffer_;
};

int statusOf(const std::string& response) {
    return response.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(response.c_str() + 8) : 0;
}

class SIPPublish : public ::testing::Test {
protected:
    void SetUp() override {
        endpoint_.config.bindAddress.setFromIPString("127.0.0.1");
        endpoint_.config.localPort = loopback_test::freeSignalingPort();
        endpoint_.config.udpServerSocket = true;
        endpoint_.config.tcpServerSocket = false;
        endpoint_.config.tlsServerSocket = false;
        endpoint_.config.productText = "Korvanta";
        endpoint_.config.versionText = "1.0";
        endpoint_.config.registrarHost = "127.0.0.1";
        endpoint_.config.registrarPort = registrar_.port();
        manager_ = new SIPManager(&endpoint_);
        endpoint_.attach(manager_);
        ASSERT_EQ(manager_->openSignalingSockets(), 0);
        client_ = UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "127.0.0.1"));
        endpoint_.regClients.push_back(client_);
    }
    void TearDown() override {
        manager_->shutdown();
        endpoint_.stopThread();
        delete manager_;
    }

    // The registrar's 200 to a REGISTER, as if it came from the registrar peer.
    void registered() {
        client_->state = Client::STATE_REGISTERING;
        registrarAnswers();
    }
    void registrarAnswers() {
        UniRef<SIPMessage> ok = sip_test::parseMessage(
            sip_test::crlf({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-reg",
                            "From: <sip:alice@127.0.0.1>;tag=a", "To: <sip:alice@127.0.0.1>;tag=r",
                            "Call-ID: reg@127.0.0.1", "CSeq: 1 REGISTER", "Expires: 600",
                            "Content-Length: 0", ""}),
            manager_);
        DSocketAddr peer;
        peer.setFromIPString("127.0.0.1");
        peer.setPort(registrar_.port());
        ok->setRemoteAddress(peer);
        manager_->onRegistrationSuccessful(ok.get());
    }

    int send(UdpPeer& peer, const std::string& branch, const std::string& event,
             const std::string& body, const std::string& type = "application/json; charset=utf-8") {
        peer.send(endpoint_.config.localPort, publish(peer.port(), branch, event, type, body));
        return statusOf(peer.receive(5000));
    }

    PublishEndpoint endpoint_;
    SIPManager* manager_ = nullptr;
    UniRef<FakeRegClient> client_;
    UdpPeer registrar_;
    UdpPeer stranger_;
};

TEST(SIPServerMessage, LinesPairsAndLogText) {
    struct Row {
        const char* body;
        const char* log;
        const char* cmd;
        const char* reason;
    };
    const Row rows[] = {
        {"cmd=UNREGISTER\r\nreason=Account moved\r\n", "cmd=UNREGISTER; reason=Account moved",
         "UNREGISTER", "Account moved"},
        {"  cmd = unregister \n\n\rreason= a=b \r", "cmd=unregister; reason=a=b", "unregister",
         "a=b"},
        {"CMD=UNREGISTER\n=orphan\ncmd=first\ncmd=second", "CMD=UNREGISTER; cmd=second", "second",
         ""},
        {"", "", "", ""},
        {"flag", "flag=", "", ""},
    };
    for (const Row& row : rows) {
        const SIPServerMessage message = SIPServerMessage::parse(UniStr(row.body));
        EXPECT_STREQ(message.toLogText().c_str(), row.log) << row.body;
        EXPECT_STREQ(SIPManager::getServerMessageValue(message, "cmd").c_str(), row.cmd)
            << row.body;
        EXPECT_STREQ(SIPManager::getServerMessageValue(message, "reason").c_str(), row.reason);
    }
}

TEST_F(SIPPublish, ServicePackagesOnlyFromTheRegistrationPeer) {
    const std::string body = R"({"event":"conferenceNotification","details":{}})";
    // Before any registration nobody is the service.
    EXPECT_EQ(send(registrar_, "z9hG4bK-p0", "x-tavesh-conferencing", body), 403);
    registered();
    LogCapture log(manager_->getLogger()->getName(), UniLogger::LEVEL_WARN);
    EXPECT_EQ(send(registrar_, "z9hG4bK-p1", "X-Tavesh-Conferencing", body), 200);
    EXPECT_EQ(send(registrar_, "z9hG4bK-p2", "x-tavesh-presence;id=7", "{}"), 200);
    EXPECT_EQ(send(stranger_, "z9hG4bK-s1", "x-tavesh-conferencing", body), 403);
    EXPECT_EQ(send(stranger_, "z9hG4bK-s2", "x-tavesh-server", "cmd=UNREGISTER", "text/plain"),
              403);
    // Packages that are not the service's only get their 200.
    EXPECT_EQ(send(stranger_, "z9hG4bK-s3", "presence", "<x/>", "application/pidf+xml"), 200);
    EXPECT_EQ(send(stranger_, "z9hG4bK-s4", "", body), 200);
    EXPECT_EQ(
        endpoint_.packagesNow(),
        (std::vector<std::string>{"X-Tavesh-Conferencing application/json;charset=utf-8 " + body,
                                  "x-tavesh-presence application/json;charset=utf-8 {}"}));
    EXPECT_EQ(log.count("PUBLISH of x-tavesh-conferencing from 127.0.0.1:" +
                        std::to_string(stranger_.port()) + " refused: not the registrar"),
              1);
    EXPECT_EQ(log.count("refused"), 2);
    EXPECT_TRUE(endpoint_.statusesNow().size() == 1u);  // the registration only

    // Unregistered: the peer is a stranger again.
    client_->state = Client::STATE_UNREGISTERING;
    registrarAnswers();
    EXPECT_EQ(send(registrar_, "z9hG4bK-p3", "x-tavesh-conferencing", body), 403);
}

TEST_F(SIPPublish, ServerMessageUnregisters) {
    registered();
    LogCapture log(manager_->getLogger()->getName(), UniLogger::LEVEL_INFO);
    EXPECT_EQ(send(registrar_, "z9hG4bK-u1", "x-tavesh-server",
                   "cmd=unregister\r\nreason=Account moved\r\n", "text/plain"),
              200);
    EXPECT_EQ(log.count("Received server message: \"cmd=unregister; reason=Account moved\""), 1);
    EXPECT_EQ(endpoint_.statusesNow(),
              (std::vector<std::pair<int, std::string>>{
                  {Client::STATE_REGISTERED, ""}, {Client::STATE_UNREGISTERED, "Account moved"}}));
    // Another command, or none, changes nothing.
    EXPECT_EQ(send(registrar_, "z9hG4bK-u2", "x-tavesh-server", "CMD=UNREGISTER", "text/plain"),
              200);
    EXPECT_EQ(endpoint_.statusesNow().size(), 2u);
    EXPECT_TRUE(endpoint_.packagesNow().empty());
}

TEST_F(SIPPublish, RemoteEndpointsOfTheBuiltinRegistrar) {
    endpoint_.builtinRegistrar = true;
    endpoint_.remoteEndpoints.push_back(UniRef<SIPRemoteEndpoint>::adopt(
        new RemoteEndpoint("<sip:bob@127.0.0.1:" + std::to_string(stranger_.port()) + ">")));
    EXPECT_EQ(send(stranger_, "z9hG4bK-r1", "x-tavesh-conferencing", "{}"), 200);
    UdpPeer other;
    EXPECT_EQ(send(other, "z9hG4bK-r2", "x-tavesh-conferencing", "{}"), 403);
    EXPECT_EQ(endpoint_.packagesNow().size(), 1u);
    // A remote endpoint registered with us is not our service: it cannot
    // unregister this endpoint.
    EXPECT_EQ(send(stranger_, "z9hG4bK-r3", "x-tavesh-server",
                   "cmd=UNREGISTER\r\nreason=#TCS_DROP#\r\n", "text/plain"),
              403);
    EXPECT_TRUE(endpoint_.statusesNow().empty());
}

// The registrar relaying a server message for someone else (the far end
// of a call, say): the originator's Via under the registrar's. Refused, and
// the registration stays; the registrar's own message still unregisters.
TEST_F(SIPPublish, ARelayedServerMessageIsRefused) {
    registered();
    LogCapture log(manager_->getLogger()->getName(), UniLogger::LEVEL_WARN);
    for (const std::string reason : {"#TCS_DROP#", "#TCS_REGISTRATION_SEIZED#"}) {
        std::string text = publish(registrar_.port(), "z9hG4bK-v1" + reason, "x-tavesh-server",
                                   "text/plain", "cmd=UNREGISTER\r\nreason=" + reason);
        const size_t second = text.find("\r\n", text.find("Via: ")) + 2;
        text.insert(second, "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-far-end\r\n");
        registrar_.send(endpoint_.config.localPort, text);
        EXPECT_EQ(statusOf(registrar_.receive(5000)), 403) << reason;
    }
    EXPECT_EQ(log.count("refused: relayed by the registrar for another party (2 Via fields)"), 2);
    EXPECT_EQ(endpoint_.statusesNow().size(), 1u);
    EXPECT_EQ(send(registrar_, "z9hG4bK-v2", "x-tavesh-server",
                   "cmd=UNREGISTER\r\nreason=#TCS_DROP#", "text/plain"),
              200);
    EXPECT_EQ(endpoint_.statusesNow().back(),
              (std::pair<int, std::string>{Client::STATE_UNREGISTERED, "#TCS_DROP#"}));
}

class LcsClient : public FakeRegClient {
public:
    explicit LcsClient(const std::string& domain) : FakeRegClient("al&ice", domain.c_str()) {}
    bool isLcsMode() override { return true; }
    uint32_t getPublicationInstance() override { return 4021; }
    uint32_t takePublicationVersion() override { return version++; }
    uint32_t version = 0;
};

class RecordingWatcher : public ReferencedObject, public SIPSubscriptionHandler {
public:
    explicit RecordingWatcher(int role) : role_(role) {}
    int addRef() override { return ReferencedObject::addRef(); }
    int release() override { return ReferencedObject::release(); }
    bool isResponseToCurrentRequest(SIPMessage*) override { return false; }
    bool isCurrentRequest(SIPMessage*) override { return false; }
    void setRequest(SIPMessage*) override {}
    int getRequestedDuration() override { return 0; }
    UniRef<SIPManagedDialog> getDialog() override { return nullptr; }
    void setDialog(SIPManagedDialog*) override {}
    void onSubStateACTIVE(int) override {}
    void terminate(int reason) override { calls.push_back("terminate " + std::to_string(reason)); }
    int getRole() override { return role_; }
    void publishPresence(int state, const UniStr& note) override {
        calls.push_back("presence " + std::to_string(state) + " " + note.c_str());
    }
    std::vector<std::string> calls;

private:
    int role_;
};

TEST_F(SIPPublish, PresenceDocumentAndPublication) {
    const std::string busy =
        SIPManager::buildPresenceDocument(UniStr("sip:a@b"), 7, 3, 3, UniStr("x")).c_str();
    std::string expected =
        R"(<publish xmlns="http://schemas.microsoft.com/2006/09/sip/rich-presence"><publications uri="sip:a@b">)";
    for (const char* container : {"3", "0", "2"}) {
        expected +=
            std::string(
                R"(<publication categoryName="state" instance="7" version="3" container=")") +
            container +
            R"(" expireType="endpoint"><state xmlns="http://schemas.microsoft.com/2006/09/sip/state" manual="false" )"
            R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:type="machineState">)"
            R"(<availability>6501</availability><activity token="on-the-phone"/></state></publication>)";
    }
    expected += "</publications></publish>";
    EXPECT_EQ(busy, expected);
    struct Row {
        int state;
        const char* availability;
    };
    for (const Row& row : {Row{1, "3500"}, Row{2, "3500"}, Row{0, "18500"}, Row{9, "18500"}}) {
        const std::string text =
            SIPManager::buildPresenceDocument(UniStr("u"), 1, 0, row.state, UniStr()).c_str();
        EXPECT_NE(
            text.find(std::string("<availability>") + row.availability + "</availability></state>"),
            std::string::npos)
            << row.state;
        EXPECT_EQ(text.find("activity"), std::string::npos);
    }

    // LCS: a SERVICE to the user's own URI through the registrar, the
    // version counting up; the URI escaped in the attribute.
    // (A publication is larger than a datagram may be: it goes over TCP.)
    TcpServicePeer service;
    const std::string domain = "127.0.0.1:" + std::to_string(service.port());
    UniRef<LcsClient> lcs = UniRef<LcsClient>::adopt(new LcsClient(domain));
    EXPECT_TRUE(manager_->sendPublish(lcs.get(), 2, UniStr("away")));
    EXPECT_TRUE(manager_->sendPublish(lcs.get(), 3, UniStr()));
    const std::string first = service.receive();
    const std::string second = service.receive();
    EXPECT_EQ(first.substr(0, first.find("\r\n")), "SERVICE sip:al&ice@" + domain + " SIP/2.0");
    EXPECT_NE(first.find("Content-Type: application/msrtc-category-publish+xml\r\n"),
              std::string::npos);
    EXPECT_NE(first.find(R"(<publications uri="sip:al&amp;ice@)" + domain + "\">"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find(R"(instance="4021" version="0")"), std::string::npos);
    EXPECT_NE(second.find(R"(instance="4021" version="1")"), std::string::npos);
    EXPECT_NE(second.find("<availability>6501</availability>"), std::string::npos);

    // Otherwise the watchers notify; "offline" also ends their subscriptions.
    UniRef<RecordingWatcher> watcher = UniRef<RecordingWatcher>::adopt(
        new RecordingWatcher(SIPSubscriptionHandler::ROLE_NOTIFIER));
    UniRef<RecordingWatcher> subscriber = UniRef<RecordingWatcher>::adopt(
        new RecordingWatcher(SIPSubscriptionHandler::ROLE_SUBSCRIBER));
    endpoint_.subscriptions = {watcher, subscriber};
    EXPECT_FALSE(manager_->sendPublish(client_.get(), 1, UniStr("here")));
    EXPECT_FALSE(manager_->sendPublish(client_.get(), 0, UniStr("Offline")));
    EXPECT_EQ(watcher->calls,
              (std::vector<std::string>{
                  "presence 1 here", "presence 0 Offline",
                  "terminate " + std::to_string(SIPSubscriptionHandler::REASON_NORESOURCE)}));
    EXPECT_TRUE(subscriber->calls.empty());
}

}  // namespace
