// The chat manager's reports from several threads while the core shuts
// down: each report is taken (and then handled once on the endpoint's
// thread) or refused and left with its sender, none is handled after the
// shut-down, and nothing is touched after it is gone (the sanitizers watch).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/core/TaveshCore.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"
#include "support/FakeApplicationChannel.h"
#include "support/StartedCore.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kSenders = 3;

TEST(TaveshCoreChatThreads, ReportsWhileTheCoreShutsDown) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&] {
            while (!stop.load()) {
                auto* payload = new XmppReportPayload;
                payload->addText(UniStr("refreshed"));
                if (core.getChatLogin().postXmppReport(XmppReportTarget::XMPP_CONVERSATIONS,
                                                       payload) == 0) {
                    ++taken;
                } else {
                    delete payload;
                    ++refused;
                }
                std::this_thread::yield();
            }
        });
    }
    ASSERT_TRUE(test_wait::waitFor([&] { return taken.load() >= 50; }));
    core.uninitialize();
    const int takenAtTheEnd = taken.load();
    // Refused from now on: the core is shutting down.
    ASSERT_TRUE(test_wait::waitFor([&] { return refused.load() >= 50; }));
    stop = true;
    for (std::thread& sender : senders) sender.join();
    EXPECT_LE(taken.load(), takenAtTheEnd + kSenders);
    int events = 0;
    for (const std::string& event : started.channel().eventTexts())
        events += event.rfind("syncConversationsNotification ", 0) == 0 ? 1 : 0;
    EXPECT_GT(events, 0);
    EXPECT_LE(events, taken.load());
    started.stop();
}

}  // namespace
