// stop against a core that never finishes its quit procedure: the wait is
// bounded, the channel is given up undestroyed with no listener of ours left
// on it, and the hosting recycles as after a clean stop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "api/json/TaveshCoreJSON.h"
#include "base/logging/UniLogger.h"
#include "support/BridgeTestApp.h"
#include "testsupport/LogCapture.h"
#include "ui/bridge/hosting/CoreHosting.h"

using namespace bridge;

namespace {

struct CountingTarget : CoreDeliveryTarget {
    std::atomic<int> deliveries{0};
    void onEvent(const QString&, const QByteArray&) override { ++deliveries; }
    void onResponse(const QString&, const QByteArray&) override { ++deliveries; }
};

}  // namespace

TEST(BridgeHostingStop, ACoreThatNeverQuitsIsGivenUpAfterTheWaitLimit) {
    EXPECT_GE(TaveshCoreSDK::STOP_WAIT_LIMIT, std::chrono::seconds(10));
    // A channel without a core: once started it never reports the core
    // uninitialised, as a core stuck in its quit procedure would not.
    auto owned =
        std::make_unique<TaveshCoreJSON>(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    TaveshCoreJSON* channel = owned.get();
    char program[] = "Tavesh";
    char* argv[] = {program, nullptr};
    EXPECT_FALSE(channel->start(1, argv));
    ASSERT_TRUE(channel->isStarted());
    auto wrapper = std::make_shared<CoreJSONWrapper>(std::move(owned));
    TaveshCoreSDK facade(wrapper);
    constexpr std::chrono::milliseconds kLimit{300};
    facade.setStopWaitLimit(kLimit);
    CountingTarget target;
    ASSERT_GT(facade.registerListener(&target), 0);
    ASSERT_EQ(channel->eventPump().getListenerCount(), 1);

    LogCapture log({"TaveshCoreSDK", "TaveshSDK"}, UniLogger::LEVEL_DEBUG);
    const auto started = std::chrono::steady_clock::now();
    facade.stop();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, kLimit);
    // Far below the real limit: the injected one was used.
    EXPECT_LT(waited, TaveshCoreSDK::STOP_WAIT_LIMIT);
    EXPECT_EQ(log.count("Waiting for core to complete quit procedure..."), 1);
    EXPECT_EQ(log.count("Core did not complete its quit procedure within 300 ms; abandoning its "
                        "channel",
                        UniLogger::LEVEL_ERROR),
              1);
    EXPECT_EQ(log.count("Recycling core"), 1);
    // Given up, not destroyed: the wrapper holds it no longer, the channel
    // still answers and none of our listeners is left on it.
    EXPECT_EQ(wrapper->getCoreJSON(), nullptr);
    EXPECT_TRUE(channel->isStarted());
    EXPECT_EQ(channel->eventPump().getListenerCount(), 0);
    channel->processCommand(std::string_view(R"({"appID":1,"seqN":1,"command":"getMicLevel"})"));
    bridge_test::runEventsUntil([] { return false; }, 0.2);
    EXPECT_EQ(target.deliveries.load(), 0);
    // Recycled: the facade holds a fresh channel of the hosting's.
    ASSERT_TRUE(facade.wrapper());
    EXPECT_NE(facade.wrapper(), wrapper);
    EXPECT_NE(facade.wrapper()->getCoreJSON(), nullptr);
    TaveshSDK::uninitSDK();
    facade.wrapper()->stopCore();
    // What the hosting gave up, the test (not a core's thread) now owns.
    delete channel;
}
