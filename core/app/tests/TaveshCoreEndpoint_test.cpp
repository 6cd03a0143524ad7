#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/handler/CallHandler.h"
#include "log/json/JSON_object.h"
#include "services/config/TaveshCfg.h"
#include "support/FakeApplicationChannel.h"
#include "support/SipSink.h"
#include "support/StartedCore.h"
#include "testbed/FreePorts.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

using test_wait::waitFor;

namespace {

// A standalone core on file devices with a loopback SIP account and no
// registrar, started to completion.
class TaveshCoreEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        files_ = std::make_unique<LoopbackCoreFiles>();
        ASSERT_TRUE(files_->ok()) << files_->error();
        application_ = std::make_unique<TaveshApplicationJSON>("Tavesh", &channel_);
        core_ = application_->getCore();
        ASSERT_EQ(completeStartUp(*core_), 0u);
    }
    void TearDown() override {
        application_.reset();
        files_.reset();
    }

    std::shared_ptr<TlcEndpoint> endpoint() const {
        const UniRef<EndpointHandler> sip = core_->getEndpointHandler();
        return sip ? sip->getEndpoint() : nullptr;
    }
    void startEndpoint() { ASSERT_TRUE(startSipEndpoint(*core_)); }

    std::unique_ptr<LoopbackCoreFiles> files_;
    FakeApplicationChannel channel_;
    std::unique_ptr<TaveshApplicationJSON> application_;
    TaveshCore* core_ = nullptr;
};

// Posted as the start-up flow posts it, kind 1 makes the SIP endpoint
// handler over the core's lines and starts it; in standalone configuration
// the next kind 1 restarts the same handler, kind 4 stops it, and the
// shut-down releases it.
TEST_F(TaveshCoreEndpoint, KindOneStartsAndRestartsTheSipEndpoint) {
    EXPECT_FALSE(core_->getEndpointHandler());
    EXPECT_EQ(core_->getNumRegistrationSuccesses(), 0);
    startEndpoint();
    const UniRef<EndpointHandler> sip = core_->getEndpointHandler();
    const std::shared_ptr<TlcEndpoint> first = endpoint();
    EXPECT_GE(core_->getNumLines(), 1);
    EXPECT_FALSE(core_->getCallHandler(0));
    EXPECT_FALSE(core_->getCallHandler(1));
    EXPECT_FALSE(core_->hasCalls());

    ASSERT_TRUE(core_->postCoreEvent(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, UniStr()));
    ASSERT_TRUE(waitFor([&] { return endpoint() != nullptr && endpoint() != first; }));
    EXPECT_EQ(core_->getEndpointHandler().get(), sip.get());

    ASSERT_TRUE(core_->postCoreEventText(TaveshCoreEv::KIND_UNINIT_ENDPOINT_SIP, ""));
    ASSERT_TRUE(waitFor([&] { return endpoint() == nullptr; }));
    EXPECT_EQ(core_->getEndpointHandler().get(), sip.get());

    core_->uninitialize();
    EXPECT_FALSE(core_->getEndpointHandler());
    EXPECT_EQ(sip->getRefCount(), 1);  // the test's is the last
}

// The posters of the lower folders (the configuration store, the media
// manager, the endpoint handlers) reach the same event thread.
TEST_F(TaveshCoreEndpoint, EveryPosterReachesTheCoreEvents) {
    core_->getConfigStoreHost().postCoreEventText(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, UniStr());
    ASSERT_TRUE(waitFor([&] { return endpoint() != nullptr; }));
    core_->getMediaCoreHost().postCoreEvent(TaveshCoreEv::KIND_UNINIT_ENDPOINT_SIP, UniStr());
    ASSERT_TRUE(waitFor([&] { return endpoint() == nullptr; }));
    core_->getEndpointCore().postCoreEvent(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, UniStr());
    ASSERT_TRUE(waitFor([&] { return endpoint() != nullptr; }));
}

// A settings change that moves the SIP port reaches the handler through the
// store's core events (stop, then start on the new port).
TEST_F(TaveshCoreEndpoint, ASettingsChangeRestartsTheEndpointThroughCoreEvents) {
    startEndpoint();
    const std::shared_ptr<TlcEndpoint> first = endpoint();
    CfgParams values = core_->getCfgParams();
    values.SIP_localport = UniStr(std::to_string(loopback_test::freeLoopbackPort()).c_str());
    ASSERT_TRUE(core_->setCfgParams(values, true, true, false));
    ASSERT_TRUE(waitFor([&] { return endpoint() != nullptr && endpoint() != first; }));
}

// The PUBLISH goes out through the SIP endpoint with its package, content
// type and body; without an endpoint, or once shutting down, nothing is sent.
TEST_F(TaveshCoreEndpoint, SendPublishHandsThePackageToTheEndpoint) {
    SipSink peer;
    const UniStr target(("sip:bob@127.0.0.1:" + std::to_string(peer.port())).c_str());
    EXPECT_FALSE(core_->sendPublish(target, UniStr("x-tavesh-contacts"),
                                    UniStr("application/json; charset=utf-8"), UniStr("{}")));
    startEndpoint();
    ASSERT_TRUE(core_->sendPublish(target, UniStr("x-tavesh-contacts"),
                                   UniStr("application/json; charset=utf-8"),
                                   UniStr(R"({"command":"contactsGet"})")));
    const std::string request = peer.receive();
    EXPECT_EQ(request.rfind("PUBLISH sip:bob@127.0.0.1:", 0), 0u) << request;
    EXPECT_NE(request.find("Event: x-tavesh-contacts\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("Content-Type: application/json;charset=utf-8\r\n"), std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\n\r\n{\"command\":\"contactsGet\"}"), std::string::npos) << request;
    core_->uninitialize();
    EXPECT_FALSE(core_->sendPublish(target, UniStr("x-tavesh-contacts"),
                                    UniStr("application/json; charset=utf-8"), UniStr("{}")));
}

// The external application's event: its envelope with the members in order,
// published as "x-tavesh-remote-endpoint" (only with an endpoint).
TEST_F(TaveshCoreEndpoint, TheExternalAppEventKeepsItsMembersInOrder) {
    JSON_object body;
    ASSERT_TRUE(body.fromString(UniStr(R"({"rating":5,"comment":"ok"})")));
    EXPECT_STREQ(
        TaveshCore::externalAppEventText(UniStr("PDC"), UniStr("CLIENT_SURVEY_EVENT"), 1, body)
            .c_str(),
        R"({"event":"externalAppEventNotification","details":{"domain":"PDC",)"
        R"("eventType":"CLIENT_SURVEY_EVENT","version":1,"body":{"rating":5,)"
        R"("comment":"ok"}}})");
    EXPECT_FALSE(
        core_->sendExternalAppEvent(UniStr("PDC"), UniStr("CLIENT_SURVEY_EVENT"), 1, body));
    startEndpoint();
    EXPECT_TRUE(core_->sendExternalAppEvent(UniStr("PDC"), UniStr("CLIENT_SURVEY_EVENT"), 1, body));
}

// The carrier side of the endpoint's recovery is the store's: a standalone
// store refuses the exchange (a failure that is not the credentials'), the
// redirect server's host is the store's and its port the adapter's.
TEST_F(TaveshCoreEndpoint, TheRecoveryProvisioningIsTheStores) {
    EndpointProvisioning* provisioning = core_->getEndpointCore().getProvisioning();
    ASSERT_NE(provisioning, nullptr);
    const int result = provisioning->performProvisioning(false, false);
    EXPECT_NE(result, EndpointProvisioning::RESULT_OK);
    EXPECT_NE(result, EndpointProvisioning::RESULT_AUTH_REQUIRED);
    provisioning->setRedirectServer(UniStr("tcs2.example.com"), 5061);
    EXPECT_STREQ(provisioning->getRedirectServerHost().c_str(), "tcs2.example.com");
    EXPECT_STREQ(core_->getCfg()->getRedirectServer().c_str(), "tcs2.example.com");
    EXPECT_EQ(provisioning->getRedirectServerPort(), 5061);
    provisioning->setRedirectServer(UniStr(), 5061);
    EXPECT_TRUE(provisioning->getRedirectServerHost().isEmpty());
    EXPECT_EQ(provisioning->getRedirectServerPort(), 0);
    EXPECT_TRUE(provisioning->getCarrierToken().isEmpty());
    EXPECT_TRUE(provisioning->getCurrentCarrierServer().isEmpty());
}

// The sign-in texts go to the store, which reads the server override of the
// user text; the saved user is the file's own entry.
TEST_F(TaveshCoreEndpoint, TheSignInTextsReachTheStore) {
    const struct {
        const char* text;
        const char* user;
    } cases[] = {
        {"bob", "bob"},
        {"bob_SRV_", "bob_SRV_"},  // nothing after the marker: the whole text
        {"bob_SRV_tcs.example.com", "bob"},
        {"bob_SRVIP_127.0.0.1", "bob"},
    };
    for (const auto& c : cases) {
        core_->setLoginUser(UniStr(c.text));
        EXPECT_STREQ(core_->getLoginUser().c_str(), c.user) << c.text;
    }
    EXPECT_TRUE(core_->setSavedLoginUser(UniStr("carol")));
    EXPECT_STREQ(core_->getSavedLoginUser().c_str(), "carol");
    EXPECT_STREQ(core_->getLoginUser().c_str(), "bob");
    core_->setProvisioningServers(UniStr("tcs1.example.com,tcs2.example.com"));
    EXPECT_STREQ(core_->getLastUserTCS().c_str(), "tcs1.example.com,tcs2.example.com");
    EXPECT_FALSE(core_->getHostAndDomainName().isEmpty());
    EXPECT_FALSE(core_->getLocalIPAddresses().isEmpty());
}

// Threads: the core's event thread keeps handling kinds 1, 13 and 11 while
// the shut-down runs on another thread. Nothing starts an endpoint handler
// the shut-down has passed: once it returns, no handler is left alive and
// the events are refused.
// The facade destroys the core from its own destructor with the endpoint
// still registered: the endpoint's last reports find no facade to call
// (they used to reach its destroyed reporting side).
TEST_F(TaveshCoreEndpoint, TheFacadeGoesWithTheEndpointRunning) {
    startEndpoint();
    application_.reset();
    EXPECT_EQ(EndpointHandler::liveCount(), 0);
}

class TaveshCoreEndpointThreads : public TaveshCoreEndpoint {};

TEST_F(TaveshCoreEndpointThreads, EndpointEventsDuringTheShutDownLeaveNoHandler) {
    startEndpoint();
    std::atomic<bool> refused{false};
    std::thread poster([&] {
        const int kinds[] = {TaveshCoreEv::KIND_INIT_ENDPOINT_SIP,
                             TaveshCoreEv::KIND_REINIT_ENDPOINT_SIP,
                             TaveshCoreEv::KIND_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY};
        for (int i = 0; i < 20000 && !refused.load(); ++i) {
            if (!core_->postCoreEvent(kinds[i % 3], UniStr())) refused.store(true);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    core_->uninitialize();
    poster.join();
    EXPECT_TRUE(refused.load());
    EXPECT_FALSE(core_->getEndpointHandler());
    EXPECT_EQ(EndpointHandler::liveCount(), 0);
}

}  // namespace
