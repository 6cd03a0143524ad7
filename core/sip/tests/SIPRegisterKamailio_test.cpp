// Registration against a real registrar: kamailio on 127.0.0.1 with Digest
// users, over UDP, TCP and TLS. The binding it keeps is read back with
// kamcmd ul.dump.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_manager_test::FakeRegClient;
using sip_manager_test::ManagerFixture;
using Client = SIPRegistrationClient;
using Status = std::pair<int, std::string>;

constexpr const char* kPassword = "s3cret-pw";
constexpr int kWaitMs = 15000;

enum class Transport { UDP, TCP, TLS };

const char* nameOf(Transport transport) {
    switch (transport) {
        case Transport::UDP:
            return "UDP";
        case Transport::TCP:
            return "TCP";
        default:
            return "TLS";
    }
}

// The value after "<name>: " in the first ul.dump line with that name, or "".
std::string dumpValue(const std::string& dump, const std::string& name) {
    const size_t at = dump.find(name + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 2;
    return dump.substr(start, dump.find('\n', start) - start);
}

// The trust store is read at the first TLS context of the process, which
// another suite of this executable (the SIP TLS identity tests) may make
// first: the registrar's CA is set before any test of the process runs.
class KamailioTestCaEnvironment : public ::testing::Environment {
public:
    void SetUp() override { openssl_tool::processTestPki(); }
};
[[maybe_unused]] ::testing::Environment* const kKamailioTestCa =
    ::testing::AddGlobalTestEnvironment(new KamailioTestCaEnvironment);

class SIPRegisterKamailio : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
        if (GetParam() == Transport::TLS && !KamailioServer::tlsAvailable()) {
            GTEST_SKIP() << "kamailio's TLS module is not installed";
        }
        // Before any manager of the suite exists: the trust store is read
        // once per process, by whichever TLS context comes first.
        ASSERT_NE(openssl_tool::processTestPki(), nullptr);
    }

    // kamailio on a free port (TLS on the next one) granting the lifetime.
    void startRegistrar(int expires, const std::string& movedUser = "",
                        const std::string& movedContact = "") {
        KamailioServer::Settings settings;
        settings.port = sip_manager_test::freeSignalingPort();
        settings.tlsPort = settings.port + 1;
        settings.expires = expires;
        settings.users = {{"alice", "127.0.0.1", kPassword}, {"alice", "localhost", kPassword}};
        settings.movedUser = movedUser;
        settings.movedContact = movedContact;
        if (GetParam() == Transport::TLS) {
            // Our TLS client verifies the registrar's chain against the
            // default trust store, which the tests point at their own CA.
            const openssl_tool::TestPki* pki = openssl_tool::processTestPki();
            ASSERT_NE(pki, nullptr);
            settings.certificateFile = pki->path("server.pem");
            settings.keyFile = pki->path("server.key");
        }
        kamailio_ = std::make_unique<KamailioServer>(settings);
        ASSERT_TRUE(kamailio_->start()) << logs();
        registrarPort_ = GetParam() == Transport::TLS ? settings.tlsPort : settings.port;
    }

    // A manager with only the transport of the run, its account and the
    // registrar port.
    void startManager(const char* password = kPassword) {
        const Transport transport = GetParam();
        fixture_ = std::make_unique<ManagerFixture>(transport == Transport::UDP, false, false,
                                                    sip_manager_test::freeSignalingPort());
        SIPEndpointConfig& config = fixture_->endpoint.config;
        config.useUDP = transport == Transport::UDP;
        config.useTCP = transport == Transport::TCP;
        config.useTLS = transport == Transport::TLS;
        config.alias = "alice";
        config.authUser = "alice";
        config.authPassword = password;
        config.registrarPort = registrarPort_;
        // The transports are read when the manager is made.
        fixture_->manager->shutdown();
        delete fixture_->manager;
        fixture_->manager = new SIPManager(&fixture_->endpoint);
        fixture_->endpoint.attach(fixture_->manager);
        ASSERT_EQ(fixture_->start(), 0);
        client_ = UniRef<FakeRegClient>::adopt(
            new FakeRegClient("alice", transport == Transport::TLS ? "localhost" : "127.0.0.1"));
    }

    SIPManager* manager() { return fixture_->manager; }

    // Waits until the endpoint has heard count reports; the last one.
    Status waitForReport(size_t count) {
        test_wait::waitFor([&] { return fixture_->endpoint.statusesNow().size() >= count; },
                           kWaitMs);
        const std::vector<Status> statuses = fixture_->endpoint.statusesNow();
        return statuses.size() >= count ? statuses[count - 1] : Status{-1, "no report"};
    }

    std::string binding() { return kamailio_->control("ul.dump"); }
    // What the manager and kamailio logged, for failure messages.
    std::string logs() { return log_.text() + "\n--- kamailio ---\n" + kamailio_->log(); }

    LogCapture log_{"libquenbitsip.SIPManager", UniLogger::LEVEL_INFO};
    std::unique_ptr<KamailioServer> kamailio_;
    std::unique_ptr<ManagerFixture> fixture_;
    UniRef<FakeRegClient> client_;
    int registrarPort_ = 0;
};

TEST_P(SIPRegisterKamailio, ChallengedRegistrationRefreshAndUnregistration) {
    startRegistrar(600);
    startManager();
    fixture_->endpoint.config.registrationMargin = 5;

    ASSERT_TRUE(manager()->registerWithRegistrar(client_.get(), false)) << logs();
    EXPECT_EQ(waitForReport(1), (Status{Client::STATE_REGISTERING, ""}));
    ASSERT_EQ(waitForReport(2), (Status{Client::STATE_REGISTERED, ""})) << logs();
    // The registrar granted 600 s: call control is asked to refresh 5 s
    // before the end.
    EXPECT_EQ(client_->refreshSeconds, (std::vector<int>{595}));

    std::string dump = binding();
    EXPECT_EQ(dumpValue(dump, "AoR"), "alice") << dump;
    const std::string contact = dumpValue(dump, "Address");
    EXPECT_EQ(
        contact.rfind(
            std::string(GetParam() == Transport::TLS ? "sips" : "sip") + ":alice@127.0.0.1:", 0),
        0u)
        << dump;
    const char* transportParameter =
        GetParam() == Transport::UDP ? ";transport=udp" : ";transport=tcp";
    EXPECT_NE(contact.find(transportParameter), std::string::npos) << dump;
    // The "methods" parameter became the binding's method set.
    EXPECT_NE(dumpValue(dump, "Methods"), "-1") << dump;
    EXPECT_EQ(dumpValue(dump, "Call-ID"), sip_test::str(client_->getCallId()));
    // CSeq 1 was challenged; the answer went out with the next number.
    EXPECT_EQ(dumpValue(dump, "CSeq"), "2");
    const char* socketPrefix = GetParam() == Transport::UDP   ? "udp:"
                               : GetParam() == Transport::TCP ? "tcp:"
                                                              : "tls:";
    EXPECT_EQ(dumpValue(dump, "Socket").rfind(socketPrefix, 0), 0u) << dump;

    // The refresh timer fires (call control registers again): same Call-ID,
    // the next CSeq numbers, the binding renewed.
    ASSERT_TRUE(manager()->registerWithRegistrar(client_.get(), false)) << logs();
    ASSERT_EQ(waitForReport(4), (Status{Client::STATE_REGISTERED, ""})) << logs();
    dump = binding();
    EXPECT_EQ(dumpValue(dump, "Call-ID"), sip_test::str(client_->getCallId()));
    EXPECT_EQ(dumpValue(dump, "CSeq"), "4");
    EXPECT_EQ(client_->refreshSeconds, (std::vector<int>{595, 595}));

    ASSERT_TRUE(manager()->unregisterFromRegistrar(client_.get()));
    EXPECT_EQ(waitForReport(5), (Status{Client::STATE_UNREGISTERING, ""}));
    EXPECT_EQ(waitForReport(6), (Status{Client::STATE_UNREGISTERED, ""})) << logs();
    EXPECT_TRUE(
        test_wait::waitFor([&] { return fixture_->endpoint.getRegClientCount() == 0; }, kWaitMs));
    dump = binding();
    EXPECT_EQ(dump.find("AoR: alice"), std::string::npos) << dump;
}

TEST_P(SIPRegisterKamailio, WrongPasswordEndsInOneReportedFailure) {
    startRegistrar(600);
    startManager("not-the-password");
    ASSERT_TRUE(manager()->registerWithRegistrar(client_.get(), false)) << logs();
    const Status failed = waitForReport(2);
    EXPECT_EQ(failed.first, Client::STATE_UNREGISTERED) << logs();
    // No retry loop: nothing more is reported, no REGISTER keeps going.
    const int sent = client_->cseq;
    test_wait::sleepMs(1500);
    EXPECT_EQ(fixture_->endpoint.statusesNow().size(), 2u);
    EXPECT_EQ(client_->cseq, sent);
    EXPECT_LE(sent, 4) << "at most one answer to the challenge";
    EXPECT_EQ(binding().find("AoR: alice"), std::string::npos);
}

TEST_P(SIPRegisterKamailio, RedirectIsReportedToTheListener) {
    startRegistrar(600, "alice", "<sip:127.0.0.1:5999>");
    startManager();
    ASSERT_TRUE(manager()->registerWithRegistrar(client_.get(), false)) << logs();
    EXPECT_EQ(waitForReport(2),
              (Status{Client::STATE_UNREGISTERED, "Moved Temporarily [Code: 302]"}));
    EXPECT_TRUE(
        test_wait::waitFor([&] { return !fixture_->endpoint.redirectsNow().empty(); }, kWaitMs));
    EXPECT_EQ(fixture_->endpoint.redirectsNow(),
              (std::vector<std::pair<std::string, int>>{{"127.0.0.1", 5999}}));
    EXPECT_EQ(client_->cseq, 2) << "the stack itself sends nothing to the new server";
}

INSTANTIATE_TEST_SUITE_P(Transports, SIPRegisterKamailio,
                         ::testing::Values(Transport::UDP, Transport::TCP, Transport::TLS),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return std::string(nameOf(info.param));
                         });

// One run in real time: the registrar grants 2 s, the refresh goes out 1 s
// later (2 - 5 and 2 - 5 are not above 0, 2 - 1 is) and keeps the binding
// alive past its first expiry.
TEST(SIPRegisterKamailioRealTime, RefreshKeepsAShortRegistrationAlive) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings settings;
    settings.port = sip_manager_test::freeSignalingPort();
    settings.expires = 2;
    settings.users = {{"alice", "127.0.0.1", kPassword}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();

    ManagerFixture fixture(true, false, false, sip_manager_test::freeSignalingPort());
    fixture.endpoint.config.useTCP = false;
    fixture.endpoint.config.useTLS = false;
    fixture.endpoint.config.alias = "alice";
    fixture.endpoint.config.authUser = "alice";
    fixture.endpoint.config.authPassword = kPassword;
    fixture.endpoint.config.registrarPort = settings.port;
    fixture.manager->shutdown();
    delete fixture.manager;
    fixture.manager = new SIPManager(&fixture.endpoint);
    fixture.endpoint.attach(fixture.manager);
    ASSERT_EQ(fixture.start(), 0);

    auto client = UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "127.0.0.1"));
    ASSERT_TRUE(fixture.manager->registerWithRegistrar(client.get(), false));
    ASSERT_TRUE(
        test_wait::waitFor([&] { return fixture.endpoint.statusesNow().size() >= 2; }, kWaitMs));
    ASSERT_EQ(fixture.endpoint.statusesNow()[1].first, Client::STATE_REGISTERED);
    ASSERT_EQ(client->refreshSeconds, (std::vector<int>{1}));

    // Call control's timer, in real time.
    test_wait::sleepMs(client->refreshSeconds[0] * 1000);
    ASSERT_TRUE(fixture.manager->registerWithRegistrar(client.get(), false));
    ASSERT_TRUE(
        test_wait::waitFor([&] { return fixture.endpoint.statusesNow().size() >= 4; }, kWaitMs));
    EXPECT_EQ(fixture.endpoint.statusesNow()[3].first, Client::STATE_REGISTERED);
    // Past the first registration's end, the binding is still there.
    test_wait::sleepMs(1200);
    const std::string dump = kamailio.control("ul.dump");
    EXPECT_NE(dump.find("AoR: alice"), std::string::npos) << dump;
    EXPECT_EQ(dumpValue(dump, "CSeq"), "4") << dump;
}

// A call whose thread is the endpoint's: what the manager queues to the call
// is dispatched there.
class EndpointThreadCall : public sip_manager_test::FakeCall {
public:
    explicit EndpointThreadCall(sip_manager_test::FakeEndpoint& endpoint) : endpoint_(endpoint) {}
    void postNewSIPMessage(SIPMessage* message) override { endpoint_.postNewSIPMessage(message); }

private:
    sip_manager_test::FakeEndpoint& endpoint_;
};

// An outgoing call's INVITE to the registrar over TLS: the offer went out
// over TLS only, so the call's signalling counts as secure; the registrar's
// refusal (404) then ends the call.
TEST(SIPInviteKamailio, OfferOverTlsIsSecureAndTheRefusalEndsTheCall) {
    if (!KamailioServer::available() || !KamailioServer::tlsAvailable()) {
        GTEST_SKIP() << "kamailio with TLS is not installed";
    }
    const openssl_tool::TestPki* pki = openssl_tool::processTestPki();
    ASSERT_NE(pki, nullptr);
    KamailioServer::Settings settings;
    settings.port = sip_manager_test::freeSignalingPort();
    settings.tlsPort = settings.port + 1;
    settings.certificateFile = pki->path("server.pem");
    settings.keyFile = pki->path("server.key");
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();

    ManagerFixture fixture(false, false, false, sip_manager_test::freeSignalingPort());
    fixture.endpoint.config.useUDP = false;
    fixture.endpoint.config.useTCP = false;
    fixture.endpoint.config.alias = "alice";
    fixture.endpoint.config.registrarHost = "localhost";
    fixture.manager->shutdown();
    delete fixture.manager;
    fixture.manager = new SIPManager(&fixture.endpoint);
    fixture.endpoint.attach(fixture.manager);
    ASSERT_EQ(fixture.start(), 0);
    LogCapture log("libquenbitsip.SIPManager", UniLogger::LEVEL_INFO);
    auto call = UniRef<EndpointThreadCall>::adopt(new EndpointThreadCall(fixture.endpoint));
    call->hasMedia = true;
    fixture.endpoint.calls.push_back(UniRef<SIPCallHandler>(call.get()));

    const std::string target = "sips:bob@localhost:" + std::to_string(settings.tlsPort);
    ASSERT_TRUE(fixture.manager->sendInvite(UniStr("Alice"), UniStr("Bob"),
                                            URI(target.c_str(), "sip"), call.get(), ""));
    EXPECT_EQ(call->secureSignalling, 1);
    ASSERT_TRUE(test_wait::waitFor([&] { return call->stateChangesNow().size() >= 2; }, kWaitMs))
        << log.text() << kamailio.log();
    const auto changes = call->stateChangesNow();
    EXPECT_EQ(changes[0].state, SIPCallHandler::CALLSTATE_DISCONNECTED);
    EXPECT_EQ(changes[0].mode, SIPCallHandler::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
    EXPECT_EQ(changes[0].text, "Not Here");
    EXPECT_EQ(changes[1].state, SIPCallHandler::CALLSTATE_IDLE);
}

}  // namespace
