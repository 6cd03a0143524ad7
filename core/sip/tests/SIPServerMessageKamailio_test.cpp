// The service's unregistering message ("x-tavesh-server", cmd=UNREGISTER)
// ends this user's session when its reason carries the service's forced
// log-out or seizure: it must come from the registrar itself. Here the
// registrar is kamailio, which also proxies requests between its users, as
// a service's front does: another user (the far end of a call, say) sends
// the message to our address of record and kamailio relays it to us from
// the registrar's own address. That relayed request is refused and changes
// nothing; the registration stays.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "support/SIPUdpPeer.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_manager_test::FakeRegClient;
using sip_manager_test::ManagerFixture;
using Client = SIPRegistrationClient;
using Status = std::pair<int, std::string>;

constexpr const char* kPassword = "s3cret-pw";
constexpr int kWaitMs = 15000;

int statusOf(const std::string& response) {
    return response.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(response.c_str() + 8) : 0;
}

// The first final response of the peer's socket (provisional ones skipped).
int finalStatus(sip_test::UdpPeer& peer) {
    for (int i = 0; i < 5; ++i) {
        const int status = statusOf(peer.receive(5000));
        if (status == 0 || status >= 200) return status;
    }
    return 0;
}

std::string serverMessage(int fromPort, const std::string& reason, int n) {
    const std::string body = "cmd=UNREGISTER\r\nreason=" + reason + "\r\n";
    return "PUBLISH sip:alice@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:" +
           std::to_string(fromPort) + ";branch=z9hG4bK-far-end" + std::to_string(n) +
           ";rport\r\n"
           "From: <sip:bob@127.0.0.1>;tag=bob\r\n"
           "To: <sip:alice@127.0.0.1>\r\n"
           "Call-ID: far-end-publish" +
           std::to_string(n) +
           "@127.0.0.1\r\n"
           "CSeq: 1 PUBLISH\r\nMax-Forwards: 70\r\n"
           "Event: x-tavesh-server\r\nContent-Type: text/plain\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(SIPServerMessageKamailio, ARelayedUnregisterFromAnotherUserIsRefused) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings settings;
    settings.port = sip_manager_test::freeSignalingPort();
    settings.tlsPort = settings.port + 1;
    settings.expires = 600;
    settings.proxy = true;
    settings.users = {{"alice", "127.0.0.1", kPassword}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();

    ManagerFixture fixture(true, false, false, sip_manager_test::freeSignalingPort());
    SIPEndpointConfig& config = fixture.endpoint.config;
    config.useUDP = true;
    config.useTCP = false;
    config.useTLS = false;
    config.alias = "alice";
    config.authUser = "alice";
    config.authPassword = kPassword;
    config.registrarPort = settings.port;
    // The transports are read when the manager is made.
    fixture.manager->shutdown();
    delete fixture.manager;
    fixture.manager = new SIPManager(&fixture.endpoint);
    fixture.endpoint.attach(fixture.manager);
    ASSERT_EQ(fixture.start(), 0);
    UniRef<FakeRegClient> client =
        UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "127.0.0.1"));
    LogCapture log(fixture.manager->getLogger()->getName(), UniLogger::LEVEL_INFO);
    ASSERT_TRUE(fixture.manager->registerWithRegistrar(client.get(), false));
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            const std::vector<Status> statuses = fixture.endpoint.statusesNow();
            return !statuses.empty() && statuses.back().first == Client::STATE_REGISTERED;
        },
        kWaitMs))
        << log.text() << kamailio.log();
    const size_t reports = fixture.endpoint.statusesNow().size();

    int n = 0;
    for (const char* reason : {"#TCS_DROP#", "#TCS_REGISTRATION_SEIZED#now"}) {
        sip_test::UdpPeer farEnd;
        farEnd.send(settings.port, serverMessage(farEnd.port(), reason, ++n));
        EXPECT_EQ(finalStatus(farEnd), 403) << reason << "\n" << log.text();
    }
    EXPECT_EQ(fixture.endpoint.statusesNow().size(), reports);
    EXPECT_EQ(client->state, Client::STATE_REGISTERED);
    EXPECT_EQ(log.count("Received server message"), 0);
    EXPECT_EQ(log.count("refused: relayed"), 2) << log.text();
}

}  // namespace
