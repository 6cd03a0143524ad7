// Device changes reported on their own thread while the channel runs
// setCoreSettings and the device commands against the same started core
// (file devices): every command answers, and under ThreadSanitizer nothing
// the reaction touches (lists, chosen devices, the configuration) races the
// commands' reads and writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/CoreFileDevices.h"
#include "audio/registry/DeviceHandler.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"
#include "settings/UserSettingsParams.h"

namespace {

// The comma closes the number, so a search for 1 does not match 12. Asking for "result" as well
// keeps an event from counting as the answer.
bool answered(const RecordingListener& listener, int seqN) {
    const std::string marker = "\"seqN\":" + std::to_string(seqN) + ",";
    for (const std::string& text : listener.texts()) {
        if (text.find(marker) != std::string::npos && text.find("\"result\"") != std::string::npos)
            return true;
    }
    return false;
}

// One thread reports changes without pause while this one sends commands; the checks wait until
// that thread has been joined.
TEST(DeviceChangesThreads, ChangesWhileSettingsAndDeviceCommandsRun) {
    AppTestFolders folders;
    CoreFileDevices devices(folders.folder("resources"));
    ASSERT_TRUE(devices.ok()) << devices.error();
    mkdir((folders.folder("config") + "Tavesh").c_str(), 0700);
    CoreFileDevices::writeUserConfig(folders.folder("config") + "Tavesh/",
                                     CoreFileDevices::kMicrophone, CoreFileDevices::kLoudspeaker,
                                     CoreFileDevices::kCamera);
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    TaveshCore& core = *channel.getCore();
    // The result of this first call is not looked at. The core is initialized again once user
    // settings exist, and that second call must return 0.
    core.initialize();
    core.getCfg()->setUserSettings(UserSettingsParams());
    const uint64_t result = core.initialize();
    ASSERT_EQ(result, 0u) << CoreResult::describe(result).c_str();
    // The core was initialized directly and not through the channel's own start, so the channel's
    // state is set by hand before commands are sent.
    channel.setState(TaveshCoreJSONState::INITIALIZED);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());

    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    // Nothing between here and the join may leave the test early: destroying a thread that is
    // still joinable ends the process. That is why no ASSERT stands in between. Each pass reports
    // all three kinds of device in one mask.
    std::thread reports([&] {
        while (!stop.load()) {
            core.onDeviceChange(DeviceChangeListener::CHANGED_TYPE_AUDIO_CAPTURER |
                                DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER |
                                DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER);
            ++changes;
        }
    });
    const std::string mic = CoreFileDevices::kMicrophone;
    const std::string speaker = CoreFileDevices::kLoudspeaker;
    // Each entry is a command without its opening brace and number, which the loop adds. The
    // devices set are those already written to the user's configuration, so the values expected at
    // the end hold however commands and changes interleave.
    const std::string steps[] = {
        R"("command":"setCoreSettings","params":{"coreSettings":{"micDevice":")" + mic + R"("}})",
        R"("command":"getAudioCaptureDevices","params":{})",
        R"("command":"setCoreSettings","params":{"coreSettings":{"speakerDevice":")" + speaker +
            R"("}})",
        R"("command":"getAudioPlaybackDevices","params":{})",
        R"("command":"getVideoCaptureDevices","params":{})",
        R"("command":"getVideoCaptureDeviceFormats","params":{})",
        R"("command":"getCoreSettings","params":{})",
    };
    constexpr int kRounds = 6;
    int seqN = 0;
    // Six rounds of seven steps give the numbers 1 to 42. The commands are sent without waiting
    // for answers, so that they pile up against the device changes.
    for (int round = 0; round < kRounds; ++round) {
        for (const std::string& step : steps) {
            ++seqN;
            const std::string text = "{\"seqN\":" + std::to_string(seqN) + "," + step + "}";
            channel.processCommand(std::string_view(text));
        }
    }
    // The outcome is kept and checked only after the thread has been joined, so that a missing
    // answer cannot skip the join.
    const bool all = test_wait::waitFor(
        [&] {
            for (int n = 1; n <= seqN; ++n) {
                if (!answered(*listener, n)) return false;
            }
            return true;
        },
        30000);
    stop.store(true);
    reports.join();
    EXPECT_TRUE(all) << "of " << seqN << " commands";
    // Without at least one reported change the commands would have run alone and the test would
    // show nothing.
    EXPECT_GT(changes.load(), 0);
    // The chosen devices are the ones the commands set, and still there.
    EXPECT_EQ(std::string(core.getCfgParams().micDevice.c_str()), mic);
    EXPECT_EQ(std::string(core.getCfgParams().speakerDevice.c_str()), speaker);
    channel.stop();
}

}  // namespace
