// The layer's event loop at its stop: calls posted before the stop still run
// on the loop's thread (an owner posts the destruction of what lives there,
// then stops the loop), those they post too, within the bounded rounds.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "chat/xmpp/EventLoop.h"

namespace {

TEST(XmppEventLoop, CallsPostedBeforeTheStopStillRun) {
    xmpp::EventLoop loop;
    std::vector<int> ran;
    std::thread::id where;
    loop.post([&] {
        ran.push_back(1);
        where = std::this_thread::get_id();
        // A client's last report, posted while it is destroyed.
        loop.post([&] { ran.push_back(2); });
    });
    // The stop is requested before the loop ever turned.
    loop.run([] { return true; });
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(XmppEventLoop, DrainingAfterTheStopIsBounded) {
    xmpp::EventLoop loop;
    int rounds = 0;
    // A call that posts itself again for ever.
    std::function<void()> again = [&] {
        ++rounds;
        loop.post(again);
    };
    loop.post(again);
    loop.run([] { return true; });
    EXPECT_EQ(rounds, xmpp::EventLoop::kDrainRounds);
}

}  // namespace
