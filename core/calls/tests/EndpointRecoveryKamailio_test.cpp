// The registration recovery against kamailio: a registrar that answers our
// REGISTER with 302 and a Contact elsewhere, without the carrier server's
// announcement, is not followed; the failure is a final one with a retry.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calls/endpoint/EndpointHandler.h"
#include "calls/endpoint/EndpointRecovery.h"
#include "calls/tests/support/EndpointFixture.h"
#include "testsupport/FreePorts.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LogCapture.h"

namespace {

using namespace endpoint_fixture;

constexpr int kRegisterWaitMs = 10000;

TEST(EndpointRecoveryKamailio, UnannouncedRedirectIsIgnoredAndRetried) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    const int elsewhere = loopback_test::freeLoopbackPort();
    KamailioServer::Settings settings;
    settings.port = loopback_test::freeLoopbackPort();
    settings.users = {{"alice", "127.0.0.1", "secret"}};
    settings.movedUser = "alice";
    settings.movedContact = "<sip:alice@127.0.0.1:" + std::to_string(elsewhere) + ">";
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();

    LogCapture log({"libquenbitsip.SIPManager", "EndpointHandlerSIP"}, UniLogger::LEVEL_INFO);
    EndpointSide alice("alice");
    CfgParams& cfg = alice.calls.cfg;
    cfg.SIP_useRegistrar = true;
    cfg.SIP_registrar = "127.0.0.1";
    cfg.SIP_customportRegistrar = UniStr(std::to_string(settings.port).c_str());
    cfg.SIP_authUsername = "alice";
    cfg.SIP_authPassword = "secret";
    ASSERT_TRUE(alice.handler->init());
    ASSERT_TRUE(waitForPrefix(alice.trace, "reg 5 0 1", kRegisterWaitMs))
        << joined(alice.trace) << log.text() << kamailio.log();
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return log.has("Asked to redirect registration to: 127.0.0.1:"); }, kRegisterWaitMs))
        << log.text();
    EXPECT_EQ(
        log.count("Asked to redirect registration to: 127.0.0.1:" + std::to_string(elsewhere)), 1);
    // Not announced: neither followed nor a loop nor a bad target.
    EXPECT_FALSE(alice.handler->recovery().isRedirected());
    EXPECT_EQ(log.count("Redirection loop"), 0);
    EXPECT_EQ(log.count("Invalid redirectHost"), 0);
    EXPECT_EQ(countPrefix(alice.trace, "postCoreEvent"), 0) << joined(alice.trace);
    // The failure counts: the first retry is scheduled in [5000, 10000] ms.
    EXPECT_EQ(alice.handler->recovery().getFinalFailureCount(), 1);
    EXPECT_TRUE(alice.handler->recovery().isRetryTimerRunning());
    EXPECT_GE(alice.handler->recovery().getRetryPeriod(), 5000);
    EXPECT_LE(alice.handler->recovery().getRetryPeriod(), 10000);
    EXPECT_EQ(alice.trace.lines().front(), "reg 2 0 1 ''");
    ASSERT_TRUE(alice.handler->uninit());
    EXPECT_FALSE(alice.handler->recovery().isRetryTimerRunning());
}

}  // namespace
