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
#include "api/tests/support/ScriptedConferenceService.h"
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
        service_.stop();
        CarrierNetnsSuite::TearDown();
    }

    ScriptedConferenceService service_;
};

}  // namespace

TEST_F(BridgeprobeConferenceNetns, TheScriptsConferenceAsTheRecordsReadIt) {
    std::ifstream file(UNI_BRIDGEPROBE_CONFERENCE_SCRIPT);
    std::stringstream text;
    text << file.rdbuf();
    // The account: the service (behind the relay) as registrar and outbound
    // proxy, over TCP, and the conferencing version 2, so no handshake.
    ASSERT_TRUE(service_.start(30000, true));
    env_->carrier.script(service_.carrierRules());
    std::string error;
    ASSERT_TRUE(service_.run(text.str(), &error)) << error;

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
    options.serviceDone = [this] { return service_.scriptDone(); };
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
    EXPECT_EQ(service_.error(), "");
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
