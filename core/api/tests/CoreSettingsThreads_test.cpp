#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CommandTestSupport.h"
#include "CoreSettingsTestSupport.h"
#include "api/commands/CoreSettingsCommands.h"

// setCoreSettings on a worker while the store's other writers run: the
// start-up's and the event thread's device names, the user settings of
// setUserSettings, another apply of values and the answers of
// getCoreSettings. Every command answers and nothing tears (the point of
// the run under ThreadSanitizer).
TEST(CoreSettingsThreads, SetBesideTheStoreWriters) {
    StoreSettingsHost host;
    constexpr int kRounds = 150;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    auto loop = [&](std::function<void(int)> step) {
        writers.emplace_back([&stop, step] {
            for (int i = 0; i < 100000 && !stop.load(); ++i) step(i);
        });
    };
    loop([&](int i) {
        host.store().setCfgMicDevice(UniStr(i % 2 ? "Mic A" : "Mic B"));
        host.store().setMicDevice(UniStr(i % 2 ? "Mic B" : "Mic A"));
        host.store().setRingNotifications(UniStr(i % 2 ? "[]" : "[{\"device\":\"x\"}]"));
    });
    loop([&](int i) {
        UserSettingsParams user = host.store().getUserSettings();
        user.enablePresence = i % 2 == 0;
        host.store().setUserSettings(user);
    });
    loop([&](int i) {
        CfgParams values = host.store().getCfgParams();
        values.denoiseValue = i % 50;
        host.store().setCfgParams(values, true, true, true);
    });
    loop([&](int) {
        TestCommand get("getCoreSettings", "{}");
        CommandContext context = get.context();
        CoreSettingsCommands::getCoreSettings(context, host);
        ASSERT_TRUE(get.result.hasMember(UniStr("coreSettings")));
    });

    int answered = 0;
    for (int i = 0; i < kRounds; ++i) {
        const std::string params = std::string(R"({"coreSettings":{"autoanswer":)") +
                                   (i % 2 ? "true" : "false") + R"(,"pipPositionLeft":")" +
                                   std::to_string(i) + R"("}})";
        TestCommand set("setCoreSettings", params.c_str());
        CommandContext context = set.context();
        CoreSettingsCommands::setCoreSettings(context, host);
        answered += set.result.hasMember(UniStr("returnValue")) ? 1 : 0;
    }
    stop.store(true);
    for (std::thread& writer : writers) writer.join();

    EXPECT_EQ(answered, kRounds);
    // Another writer's apply may have overwritten the last request (each
    // stores a whole copy); once they are done, a request is the store's.
    TestCommand set("setCoreSettings",
                    R"({"coreSettings":{"autoanswer":true,"pipPositionLeft":"end"}})");
    CommandContext context = set.context();
    CoreSettingsCommands::setCoreSettings(context, host);
    EXPECT_EQ(set.resultText(), R"({"returnValue":true})");
    const CfgParams last = host.store().getCfgParams();
    EXPECT_TRUE(last.autoanswer);
    EXPECT_EQ(std::string(last.pipPositionLeft.c_str()), "end");
}
