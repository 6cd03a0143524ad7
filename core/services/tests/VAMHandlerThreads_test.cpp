#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/UniTimerManager.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"
#include "services/host/HttpRequestRunner.h"
#include "services/vam/VAMHandler.h"
#include "services/vam/VAMHost.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

// A voice-mail server that answers at once: each poll gets one more unread
// message.
class CountingRunner : public HttpRequestRunner {
public:
    HttpResponse run(HttpAction&, int, ConnectionSettings*, Outcome*) override {
        HttpResponse reply;
        reply.setResult(true);
        reply.setValue("UNREAD_MSGS", std::to_string(++polls).c_str());
        return reply;
    }
    std::atomic<int> polls{0};
};

class CountsHost : public VAMHost {
public:
    CountsHost() {
        values.enableVAM = true;
        values.URL_VAM = "vm.example/check";
        values.SIP_alias = "alice@vm.example";
    }
    CfgParams getCfgParams() override { return values; }
    DeploymentSettings getDeploymentSettings() override { return DeploymentSettings(); }
    UniStr getSipUserName() override { return UniStr("alice"); }
    void onVAMMessageCountChanged(int unreadCount) override {
        std::lock_guard<std::mutex> guard(mutex);
        counts.push_back(unreadCount);
    }
    CfgParams values;  // set before the threads start
    std::mutex mutex;
    std::vector<int> counts;
};

// The configuring thread switches voice mail on and off while the timer
// thread polls: the timer is made, restarted and deleted under polls in
// progress, and every report is a count the poller held.
TEST(VAMHandlerThreads, ConfigureWhileTheTimerPolls) {
    CountsHost host;
    CountingRunner runner;
    ManualClock clock;
    UniTimerManager timers;
    VAMHandler handler(&host, &clock, 1, &timers, &runner);
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            clock.advance(VAMHandler::MIN_PERIOD_MS);
            test_wait::sleepMs(1);
        }
    });
    CfgParams off = host.values;
    off.enableVAM = false;
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(handler.configure(host.values));
        const int before = runner.polls.load();
        ASSERT_TRUE(test_wait::waitFor([&] { return runner.polls.load() >= before + 2; }));
        if (round % 4 == 3) {
            EXPECT_FALSE(handler.configure(off));
        }
    }
    done = true;
    ticker.join();
    std::lock_guard<std::mutex> guard(host.mutex);
    ASSERT_FALSE(host.counts.empty());
    for (int count : host.counts) {
        EXPECT_GE(count, 0);
        EXPECT_LE(count, runner.polls.load());
    }
}

}  // namespace
