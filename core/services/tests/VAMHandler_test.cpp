#include "services/vam/VAMHandler.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/UniTimerManager.h"
#include "net/http/HttpResponse.h"
#include "services/vam/VAMHost.h"
#include "testbed/FreePorts.h"
#include "testsupport/FakeCarrier.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

// The core as the poller sees it: values set by the test, the counts it was
// told.
class RecordingVAMHost : public VAMHost {
public:
    CfgParams getCfgParams() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return values;
    }
    DeploymentSettings getDeploymentSettings() override { return deployment; }
    UniStr getSipUserName() override { return UniStr("sipuser"); }
    void onVAMMessageCountChanged(int unreadCount) override {
        std::lock_guard<std::mutex> guard(mutex_);
        counts_.push_back(unreadCount);
    }
    std::vector<int> counts() {
        std::lock_guard<std::mutex> guard(mutex_);
        return counts_;
    }
    void setUrl(const std::string& url) {
        std::lock_guard<std::mutex> guard(mutex_);
        values.URL_VAM = UniStr(url.c_str());
    }

    CfgParams values;
    DeploymentSettings deployment;

private:
    std::mutex mutex_;
    std::vector<int> counts_;
};

// A voice-mail server on loopback (the fake carrier's scripted answers) and
// a poller on a clock and timer manager of the test's own.
struct VoiceMailFixture {
    VoiceMailFixture() {
        port = loopback_test::freeLoopbackPort();
        started = carrier.start({{"127.0.0.1", port, "", ""}});
        host.values.enableVAM = true;
        host.values.SIP_alias = "alice@vm.example";
        host.deployment.carrierProvisioning = true;
        // Without a scheme: the poller puts "http://" in front.
        host.setUrl("127.0.0.1:" + std::to_string(port) + "/vam/check");
    }
    ~VoiceMailFixture() { carrier.stop(); }

    void answer(const std::string& fields, int status = 200) {
        carrier.script("{\"rules\":[{\"path\":\"/vam/check\",\"status\":" + std::to_string(status) +
                       ",\"fields\":{" + fields + "}}]}");
    }
    size_t polls() const { return carrier.requestsTo(server()).size(); }
    std::string server() const { return "127.0.0.1:" + std::to_string(port); }

    int port = 0;
    FakeCarrier carrier;
    std::string started;
    RecordingVAMHost host;
    ManualClock clock;
    UniTimerManager timers;
    VAMHandler handler{&host, &clock, 2, &timers};
};

TEST(VAMHandlerTest, RequestUrlAndMailbox) {
    struct UrlCase {
        const char* configured;
        const char* requested;
    };
    for (const UrlCase& c : std::initializer_list<UrlCase>{
             {"vm.example/check", "http://vm.example/check"},
             {"http://vm.example/check", "http://vm.example/check"},
             {"https://vm.example/check", "https://vm.example/check"},
             {"HTTP://vm.example", "http://HTTP://vm.example"},
         }) {
        EXPECT_STREQ(VAMHandler::requestUrlOf(UniStr(c.configured)).c_str(), c.requested);
    }
    struct MailboxCase {
        const char* alias;
        const char* url;
        bool carrier;
        const char* mailbox;
    };
    for (const MailboxCase& c : std::initializer_list<MailboxCase>{
             {"user@domain.example", "vm.example", true, "user"},
             {"user@a@b", "vm.example", true, "user"},
             {"plainuser", "vm.example", true, "plainuser"},
             {"@domain.example", "vm.example", true, "@domain.example"},
             {"user@domain.example", "sip:vm.example", true, "user"},
             {"user@domain.example", "SIP:vm.example", false, "sipuser"},
             {"user@domain.example", "vm.example", false, ""},
         }) {
        SCOPED_TRACE(std::string(c.alias) + " " + c.url);
        EXPECT_STREQ(
            VAMHandler::mailboxIdOf(UniStr(c.alias), UniStr(c.url), c.carrier, UniStr("sipuser"))
                .c_str(),
            c.mailbox);
    }
}

TEST(VAMHandlerTest, ReplyFields) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> fields;
        bool good;
        int unread, read, periodMs;
    };
    const Case cases[] = {
        {{{"res", "OK"}, {"UNREAD_MSGS", "3"}, {"READ_MSGS", "9"}, {"POLL_INTERVAL", "60000"}},
         true,
         3,
         9,
         60000},
        {{{"res", "OK"}}, true, 0, 0, 30000},
        {{{"res", "OK"}, {"UNREAD_MSGS", "-3"}, {"POLL_INTERVAL", "5000"}}, true, -3, 0, 30000},
        {{{"res", "OK"}, {"UNREAD_MSGS", "12abc"}, {"POLL_INTERVAL", "99999999999"}},
         true,
         12,
         0,
         2147483647},
        {{{"res", "OK"}, {"UNREAD_MSGS", "x"}, {"POLL_INTERVAL", "-99999999999"}},
         true,
         0,
         0,
         30000},
        {{{"res", "ERR"}, {"UNREAD_MSGS", "3"}}, false, 0, 0, 0},
        {{{"UNREAD_MSGS", "3"}}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        for (const auto& [key, value] : c.fields) response.setValue(key, value);
        SCOPED_TRACE(std::string(response.toString(true).c_str()));
        VAMHandler::Reply reply;
        ASSERT_EQ(VAMHandler::readReply(response, reply), c.good);
        if (!c.good) continue;
        EXPECT_EQ(reply.unread, c.unread);
        EXPECT_EQ(reply.read, c.read);
        EXPECT_EQ(reply.periodMs, c.periodMs);
    }
}

TEST(VAMHandlerTest, PollsOnThePeriodFloorThenTheServersInterval) {
    VoiceMailFixture f;
    ASSERT_EQ(f.started, "");
    f.answer(
        "\"res\":\"OK\",\"UNREAD_MSGS\":\"2\",\"READ_MSGS\":\"5\",\"POLL_INTERVAL\":\"60000\"");
    f.host.values.VAMPollInterval = 5000;
    ASSERT_TRUE(f.handler.configure(f.host.values));
    EXPECT_EQ(f.handler.getPeriodMs(), VAMHandler::MIN_PERIOD_MS);

    f.clock.advance(VAMHandler::MIN_PERIOD_MS - 1);
    test_wait::sleepMs(60);
    EXPECT_EQ(f.polls(), 0u);
    f.clock.advance(1);
    ASSERT_TRUE(test_wait::waitFor([&] { return f.host.counts().size() == 1; }));
    const std::vector<FakeCarrier::Request> requests = f.carrier.requestsTo(f.server());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/vam/check");
    EXPECT_EQ(requests[0].param("mailboxID"), "alice");
    EXPECT_EQ(f.host.counts(), std::vector<int>{2});
    EXPECT_EQ(f.handler.getPeriodMs(), 60000);

    // The server's 60 s now count; the same count is not reported again.
    f.clock.advance(30000);
    test_wait::sleepMs(60);
    EXPECT_EQ(f.polls(), 1u);
    f.clock.advance(30000);
    ASSERT_TRUE(test_wait::waitFor([&] { return f.polls() == 2; }));
    test_wait::sleepMs(60);
    EXPECT_EQ(f.host.counts(), std::vector<int>{2});
    EXPECT_EQ(f.handler.getUnreadCount(), 2);
}

TEST(VAMHandlerTest, FailedPollsKeepTheCount) {
    VoiceMailFixture f;
    ASSERT_EQ(f.started, "");
    LogCapture log(VAMHandler::LOGGER_NAME, UniLogger::LEVEL_DEBUG);
    ASSERT_TRUE(f.handler.configure(f.host.values));
    f.answer("\"res\":\"OK\",\"UNREAD_MSGS\":\"4\"");
    f.handler.poll();
    EXPECT_TRUE(log.has("Checking VAM messages for mailboxID=\"alice\""));
    EXPECT_TRUE(log.has("Checked VAM messages for mailboxID=\"alice\": unread=4, read=0"));
    EXPECT_TRUE(log.has("Unread VAM messages count changed from 0 to 4"));

    f.answer("\"res\":\"ERR\",\"errorNumber\":\"17\",\"errorDescription\":\"busy\"");
    f.handler.poll();
    EXPECT_TRUE(log.has("Failed to check VAM messages for mailboxID=\"alice\". Error 17 \"busy\""));
    f.answer("\"res\":\"OK\",\"UNREAD_MSGS\":\"9\"", 503);
    f.handler.poll();
    f.carrier.stop();
    f.handler.poll();
    EXPECT_TRUE(log.has("Cannot connect to server"));
    EXPECT_EQ(f.polls(), 3u);
    EXPECT_EQ(f.handler.getUnreadCount(), 4);
    EXPECT_EQ(f.host.counts(), std::vector<int>{4});

    // Without a voice-mail URL there is nothing to wait for.
    f.host.setUrl("");
    f.handler.poll();
    EXPECT_EQ(f.host.counts(), (std::vector<int>{4, 0}));
}

TEST(VAMHandlerTest, NegativeUnreadReportsZero) {
    VoiceMailFixture f;
    ASSERT_EQ(f.started, "");
    ASSERT_TRUE(f.handler.configure(f.host.values));
    f.answer("\"res\":\"OK\",\"UNREAD_MSGS\":\"6\"");
    f.handler.poll();
    f.answer("\"res\":\"OK\",\"UNREAD_MSGS\":\"-3\"");
    f.handler.poll();
    EXPECT_EQ(f.host.counts(), (std::vector<int>{6, 0}));
    EXPECT_EQ(f.handler.getUnreadCount(), 0);
}

TEST(VAMHandlerTest, ConfigureStartsAndStopsTheTimer) {
    RecordingVAMHost host;
    ManualClock clock;
    UniTimerManager timers;
    VAMHandler handler(&host, &clock, 2, &timers);
    host.values.enableVAM = false;
    EXPECT_FALSE(handler.configure(host.values));
    EXPECT_TRUE(host.counts().empty());
    EXPECT_EQ(timers.getActiveCount(), 0);

    host.values.enableVAM = true;
    host.values.VAMPollInterval = 45000;
    EXPECT_TRUE(handler.configure(host.values));
    EXPECT_EQ(handler.getPeriodMs(), 45000);
    EXPECT_EQ(timers.getActiveCount(), 1);
    host.values.VAMPollInterval = 0;
    EXPECT_TRUE(handler.configure(host.values));
    EXPECT_EQ(handler.getPeriodMs(), VAMHandler::MIN_PERIOD_MS);
    EXPECT_EQ(timers.getActiveCount(), 1);

    host.values.enableVAM = false;
    EXPECT_FALSE(handler.configure(host.values));
    EXPECT_EQ(host.counts(), std::vector<int>{0});
    EXPECT_EQ(handler.getPeriodMs(), 0);
    EXPECT_EQ(timers.getActiveCount(), 0);
}

}  // namespace
