// bridgeprobe's conference run (scripts/run.sh --bridge --conference runs
// this suite): the scripted service's conference (scripts/conference.txt)
// as the interface's records read it. The core hosted in this process signs
// in through the fake carrier in a network namespace of the suite's own
// (skipped without one, that is without root), which provisions an account
// whose registrar is the service (over TCP, through a relay to its UDP).
// What each conference event left in the records and each participant
// notification are printed, then one bar a line and PASS or FAIL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "BridgeConference.h"
#include "ConferenceScript.h"
#include "ConferenceService.h"
#include "api/tests/support/SipTcpRelay.h"
#include "testsupport/CarrierNetnsFixture.h"

namespace {

class BridgeprobeConferenceNetns : public CarrierNetnsSuite<BridgeprobeConferenceNetns> {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        env_ = new CarrierNetns;
        ready_ = env_->prepare() &&
                 env_->linkLocalAddress("vp0", "10.57.0.1", "vp1", "10.57.0.2") &&
                 env_->startNode("IP:127.0.0.2", false);
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
        CarrierNetnsSuite::SetUp();
    }
    void TearDown() override {
        relay_.stop();
        service_.stop();
        if (serviceThread_.joinable()) serviceThread_.join();
        CarrierNetnsSuite::TearDown();
    }

    ConferenceService service_;
    SipTcpRelay relay_;
    ConferenceScript script_;
    std::thread serviceThread_;
    std::atomic<bool> scriptDone_{false};
    std::mutex mutex_;
    std::string serviceError_ = "not run";
};

}  // namespace

TEST_F(BridgeprobeConferenceNetns, TheScriptsConferenceAsTheRecordsReadIt) {
    std::ifstream file(UNI_BRIDGEPROBE_CONFERENCE_SCRIPT);
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    ASSERT_TRUE(script_.parse(text.str(), &error)) << error;
    ASSERT_TRUE(service_.start(0));
    ASSERT_TRUE(relay_.start(service_.port()));
    service_.setStepTimeoutMs(30000);
    service_.setPrinter([](const std::string& line) {
        std::printf("service: %s\n", line.c_str());
        std::fflush(stdout);
    });
    const std::string relayPort = std::to_string(relay_.port());
    // The account: the service (behind the relay) as registrar and outbound
    // proxy, over TCP, and the conferencing version 2, so no handshake.
    env_->carrier.script(
        "{\"rules\":[{\"server\":\"127.0.0.2:443\",\"path\":\"/TaveshCarrierServer/"
        "provisioning\",\"fields\":{\"res\":\"OK\",\"versionTCS\":\"3.1.0\",\"token\":"
        "\"tok-1\",\"defSIP_alias\":\"alice@127.0.0.1\",\"defSIP_authUsername\":\"alice\","
        "\"defSIP_authPassword\":\"sip-secret\",\"defSIP_useRegistrar\":\"1\","
        "\"defSIP_registrar\":\"127.0.0.1\",\"defSIP_customportRegistrar\":\"" +
        relayPort +
        "\",\"defSIP_useOutboundProxy\":\"1\",\"defSIP_forceRouting\":\"1\","
        "\"defSIP_outboundProxy\":\"127.0.0.1\",\"defSIP_customportProxy\":\"" +
        relayPort +
        "\",\"defSIP_useUDP\":\"0\",\"defSIP_useTCP\":\"1\",\"defSIP_useTLS\":\"0\","
        "\"pdsAPIversion_conferencing\":\"2\"}}]}");
    serviceThread_ = std::thread([this] {
        std::string why;
        const bool ok = service_.run(script_, &why);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            serviceError_ = ok ? "" : (why.empty() ? "failed" : why);
        }
        scriptDone_ = true;
        service_.serve();
    });

    bridgeprobe::ConferenceOptions options;
    options.carrierCaPem = env_->caText();
    options.resources = qEnvironmentVariable("UNI_RESOURCE_DIR").toStdString();
    options.whiteLabel = UNI_BRIDGEPROBE_WHITELABEL;
    options.devices = options.resources + "/../devices";
    options.username = "alice@example.com";
    options.password = "pa55-w0rd-9";
    options.finalOthers = {"a", "c"};
    options.joins = 3;
    options.leaves = 1;
    options.serviceDone = [this] { return scriptDone_.load(); };
    options.print = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    const bridgeprobe::ConferenceResult result = bridgeprobe::runConference(options);
    for (const auto& bar : result.bars) {
        std::printf("bar %s: %s, wanted %s: %s\n", bar.name.c_str(), bar.figure.c_str(),
                    bar.wanted.c_str(), bar.held ? "held" : "FAILED");
    }
    std::printf(result.pass ? "PASS\n" : "FAIL: %s\n", result.failure.c_str());
    ASSERT_TRUE(result.pass) << result.failure << "\n" << env_->carrier.log();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        EXPECT_EQ(serviceError_, "");
    }
    // The records at the end: ourselves, Ann and Cyd, all connected.
    EXPECT_EQ(result.participants, (std::vector<std::string>{"s1:6", "a:6", "c:6"}));
    // The first event left ourselves alone; the others came with the
    // update that followed their joins, Bob left with the last.
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.front(),
              "conferenceCreated: c1* room-c1: s1 Your call Connected (6) self");
    EXPECT_EQ(result.lines.back(),
              "conferenceUpdated: c1* room-c1: s1 Your call Connected (6) self, a Ann Connected "
              "(6), c Cyd Connected (6)");
    std::vector<std::string> joins(result.participantLines.begin(),
                                   result.participantLines.end() - 1);
    std::sort(joins.begin(), joins.end());
    EXPECT_EQ(joins,
              (std::vector<std::string>{"participant joined a Ann", "participant joined b Bob",
                                        "participant joined c Cyd"}));
    EXPECT_EQ(result.participantLines.back(), "participant left b Bob");
}
