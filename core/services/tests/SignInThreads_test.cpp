// The sign-in's threads at once: provisioning with the cluster probe's node
// threads, the single-sign-on flow's thread with logins whose tokens arrive
// through the loopback server's workers, the time-out timer on a moving
// clock, and readers of the held cookie, the cache and the values. Run under
// ThreadSanitizer by scripts/tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/http/HttpAction.h"
#include "platform/launchservices/UrlOpener.h"
#include "services/host/CoreResult.h"
#include "services/sso/SSOFlowHandler.h"
#include "support/RecordingChannel.h"
#include "support/ScriptedRunner.h"
#include "support/StoreFixture.h"
#include "support/TestCarrierCertificate.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr const char* kUser = "dave@example.com";

TEST(SignInThreads, ProvisioningWhileTheFlowProbesAndTimersRun) {
    ScriptedRunner runner;
    runner.answer("describeCluster", ScriptedRunner::ok({{"nodes_count", "3"},
                                                         {"0_system_id", "n0"},
                                                         {"0_node_ip", "127.0.0.61"},
                                                         {"0_net_type", "WAN"},
                                                         {"1_system_id", "n1"},
                                                         {"1_node_ip", "127.0.0.62"},
                                                         {"1_net_type", "LAN"},
                                                         {"2_system_id", "n2"},
                                                         {"2_node_ip", "127.0.0.63"},
                                                         {"2_net_type", "WAN"}}));
    for (const char* node : {"127.0.0.61", "127.0.0.62", "127.0.0.63"}) {
        const std::string id = std::string("n") + node[9];
        runner.answer(std::string(node) + ":443/TaveshCarrierServer/useragentapi?api=describeNode",
                      ScriptedRunner::ok({{"registered_users", "5"}, {"system_id", id}}));
    }
    runner.answer("api=emailCheck",
                  ScriptedRunner::ok({{"loginSupportType", "1"},
                                      {"loginServiceURL", "https://login.example/sso/?a=1"}}));
    HttpResponse cookie = ScriptedRunner::ok();
    cookie.setHeaderText(UniStr("HTTP/1.1 200 OK\r\nSet-Cookie: CLIENT=c; Max-Age=60\r\n\r\n"));
    runner.answer("getcookie/", cookie);
    runner.answer("/TaveshCarrierServer/provisioning",
                  ScriptedRunner::ok({{"versionTCS", "3.1.0"}, {"token", "t"}}));

    DeploymentSettings deployment;
    deployment.carrierProvisioning = true;
    deployment.serverList = "*127.0.0.50";
    deployment.tcsCertificate = testCarrierCertificatePem();
    StoreFixture fixture("manual.ini", deployment);
    RecordingUrlOpener browser;
    ManualClock clock;
    TaveshCfgSeams seams;
    seams.runner = &runner;
    seams.browser = &browser;
    seams.clock = &clock;
    seams.ssoTimerCheckMs = 5;
    TaveshCfg& cfg = fixture.openWithSeams(seams);
    cfg.setUserLogin(UniStr(kUser));
    cfg.setUserPassword(UniStr("pw"));
    cfg.createClusterProbe();
    RecordingChannel channel;
    SSOFlowHandler* flow = cfg.getSSOFlow();
    flow->setCoreJson(&channel);
    int type = -1;
    UniStr error;
    ASSERT_EQ(flow->fetchLoginType(UniStr("127.0.0.50"), UniStr("127.0.0.50"), UniStr(kUser), type,
                                   error),
              0);

    constexpr int kRounds = 12;
    std::atomic<bool> done{false};
    std::atomic<int> provisioned{0};
    std::atomic<int> logged{0};
    std::thread provisioning([&] {
        for (int i = 0; i < kRounds; ++i) {
            LogInRequest request;
            request.attemptedLogInType = LogInType::FORCED_PASSWORD;
            if (cfg.internal_performTCSProvisioningPhase(&request, false, false) == 0) {
                ++provisioned;
            }
            cfg.refreshProvisioningToken();
        }
    });
    std::thread logins([&] {
        for (int i = 0; i < kRounds; ++i) {
            const size_t urls = browser.urls().size();
            const size_t reports = channel.reports().size();
            flow->postCommand(UniStr("fetchSSOLogInCookie"),
                              UniStr("{\"username\":\"dave@example.com\"}"));
            // The browser opens, or a cookie still held is handed over.
            if (!test_wait::waitFor(
                    [&] {
                        return browser.urls().size() > urls || channel.reports().size() > reports;
                    },
                    10000)) {
                break;
            }
            if (browser.urls().size() > urls && i % 2 == 0) {
                // Every other token comes through the loopback server's
                // workers; the rest run out on the clock.
                const std::string url = browser.urls().back();
                const std::string txn = url.substr(url.rfind("/txnId=") + 7);
                UrlList list;
                list.addText(("http://127.0.0.1:" + std::to_string(flow->getServerPort()) +
                              "/success/txnId=" + txn + "?token=tk" + std::to_string(i))
                                 .c_str());
                HttpAction request(list);
                request.execute(5000);
            }
            // Each login ends in one report: the cookie, or the time-out.
            if (!test_wait::waitFor([&] { return channel.reports().size() > reports; }, 10000)) {
                break;
            }
            flow->junkTheStoredCookieForUser(UniStr(kUser));
            int t = -1;
            UniStr e;
            flow->fetchLoginType(UniStr("127.0.0.50"), UniStr("127.0.0.50"), UniStr(kUser), t, e);
            ++logged;
        }
    });
    std::thread readers([&] {
        while (!done.load()) {
            clock.advance(SSOTokenFetchTimer::PERIOD_MS / 4);
            flow->getHeldCookie();
            SSOLoginTypeInfo info;
            flow->getLoginTypeInfo(info);
            cfg.getProvisioningValues();
            cfg.getCfgParams();
            UniStr cookieText;
            cfg.getLogInCookie(cookieText);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    provisioning.join();
    logins.join();
    done.store(true);
    readers.join();
    EXPECT_EQ(provisioned.load(), kRounds);
    EXPECT_EQ(logged.load(), kRounds);
    EXPECT_GE(browser.urls().size(), static_cast<size_t>(kRounds / 2));
    cfg.deleteClusterProbe();
}

}  // namespace
