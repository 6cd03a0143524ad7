// The core's speaker fallback on the tests' PulseAudio daemon: the
// configured speaker is a second null sink; unloaded, the core falls back
// to the first other playback device and tells the interface; loaded again,
// the configured one is restored.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/StandaloneDevicesIni.h"
#include "app/tests/support/StartedCore.h"
#include "audio/registry/DeviceHandler.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "devices/audio/CoreAudioServices.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"
#include "settings/UserSettingsParams.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr const char* kSecondSink = "second_sink";

// Maps a sink's uid to the device name that the configuration stores, by walking a newly built
// renderer enumerator for an exact match. The result is empty when no device has that uid, which
// the test takes as a failed set-up.
std::string speakerNamed(const char* uid) {
    MMEnumeratorRendererAudioCA e;
    for (int i = 0; i < e.getCount(); ++i) {
        if (std::string(e.getUid(i).c_str()) == uid) return e.getDeviceName(i).c_str();
    }
    return "";
}

// An event's text is its name followed by its details, so only the start is compared; rfind with
// position 0 matches nowhere else.
int countEvents(FakeApplicationChannel& channel, const std::string& prefix) {
    int count = 0;
    for (const std::string& text : channel.eventTexts())
        if (text.rfind(prefix, 0) == 0) ++count;
    return count;
}

TEST(TaveshCoreDevicesPulse, TheSpeakerFallsBackAndIsRestored) {
    if (!PulseAudioDaemon::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
    PulseAudioDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    // Used twice, for the first load and for the reload. The same sink name and description each
    // time let the reloaded sink match the configured name again. The returned text carries the
    // module's index, which unload-module needs.
    auto load = [&] {
        // Its own description: both null sinks would be "Null Output".
        return daemon.pactlOutput({"load-module", "module-null-sink",
                                   std::string("sink_name=") + kSecondSink,
                                   "sink_properties=device.description=SecondSink"});
    };
    std::string module = load();
    ASSERT_FALSE(module.empty());
    // The registry is one instance for the whole process, so it is refreshed after the sink is
    // loaded and before the sink's name is looked up.
    GlobalDeviceEnumerator::getInstance()->refreshClass(3);
    const std::string configured = speakerNamed(kSecondSink);
    ASSERT_FALSE(configured.empty());
    {
        AppTestFolders folders;
        writeStandaloneDevicesIni(folders, "-", configured, "-");
        // Declared before the application, which keeps a pointer to it: locals are destroyed in
        // reverse order, so the channel outlives the application.
        FakeApplicationChannel channel;
        TaveshApplicationJSON application("Tavesh", &channel);
        TaveshCore& core = *application.getCore();
        uint64_t first = 0;
        const uint64_t result = completeStartUp(core, &first);
        EXPECT_EQ(first, CoreResult::ERR_REQUEST_USERSETTINGS);
        ASSERT_EQ(result, 0u) << CoreResult::describe(result).c_str();
        std::shared_ptr<TaveshCfg> config = core.getCfg();
        EXPECT_EQ(std::string(config->getSpeakerDevice().c_str()), configured);

        // Capture and cleared events both begin after the start-up, so the counts below cover only
        // the device changes.
        LogCapture log("MediaManager", UniLogger::LEVEL_WARN);
        channel.clearEvents();
        // Keeps the text before the first line break: "27\n" gives "27". Without a line break,
        // find_first_of returns npos and substr keeps the whole text.
        const std::string index = module.substr(0, module.find_first_of("\r\n"));
        ASSERT_EQ(daemon.pactl({"unload-module", index}), 0);
        core.onDeviceChange(DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER);
        // Copied into a string, because the configuration's speaker changes again on restore while
        // this name is still compared with later log lines.
        const std::string fallback = config->getSpeakerDevice().c_str();
        EXPECT_NE(fallback, configured);
        EXPECT_FALSE(fallback.empty());
        EXPECT_TRUE(log.has("Selected audio renderer device \"" + configured + "\" not found."))
            << log.text();
        EXPECT_TRUE(
            log.has("Falling back to first available audio renderer device: \"" + fallback + "\"."))
            << log.text();
        EXPECT_EQ(countEvents(channel, "coreSettingsNotification"), 1)
            << testing::PrintToString(channel.eventTexts());
        EXPECT_EQ(countEvents(channel, "audioPlaybackDevicesChangedNotification"), 1);
        // The configured device stays the configured one.
        EXPECT_EQ(std::string(core.getCfgParams().speakerDevice.c_str()), configured);

        // A second change with the fallback still there changes nothing.
        core.onDeviceChange(DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER);
        EXPECT_TRUE(log.has("Using current fallback device \"" + fallback + "\"."));
        // Still the one event from the fallback, as the events were not cleared in between.
        EXPECT_EQ(countEvents(channel, "coreSettingsNotification"), 1);

        module = load();
        ASSERT_FALSE(module.empty());
        core.onDeviceChange(DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER);
        EXPECT_TRUE(log.has("Restoring selected audio renderer device \"" + configured + "\"."))
            << log.text();
        EXPECT_EQ(std::string(config->getSpeakerDevice().c_str()), configured);
        // One event for the fallback and one for the restore.
        EXPECT_EQ(countEvents(channel, "coreSettingsNotification"), 2);
        // The share goes first: the shut-down waits for its readers.
        config.reset();
        core.uninitialize();
    }
    // Runs after the block has destroyed the application but while the daemon, declared outside
    // it, still exists.
    GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
    for (int kind : {1, 3, 6, 7}) registry->refreshClass(kind);
    CoreAudioServices::shutdown();
}

}  // namespace
