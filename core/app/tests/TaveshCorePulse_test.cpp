/*
 * Starts a whole core against a PulseAudio daemon that the suite runs for itself, then checks that
 * the configured device names are those the core reports. The daemon is shared by the suite and
 * the tests are skipped where it isn't installed. Device names are looked up from the daemon's
 * known ids, written to the settings file before the core is created, and compared once start-up
 * has finished.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/StandaloneDevicesIni.h"
#include "app/tests/support/StartedCore.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "devices/audio/CoreAudioServices.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"
#include "settings/UserSettingsParams.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"
#include "testsupport/DesktopServices.h"

namespace {

// The core's media start-up on the tests' PulseAudio daemon: the configured
// microphone (the daemon's sine source) and speaker (its null sink) are the
// ones the media manager opens and the configuration store reports in use.
class TaveshCorePulse : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (!PulseAudioDaemon::available()) return;
        // A failed start is only noted here; SetUp then fails each test with the daemon's log text
        // in the message.
        daemon = new PulseAudioDaemon();
        if (!daemon->start()) failure = "the PulseAudio daemon did not start: " + daemon->logText();
    }
    static void TearDownTestSuite() {
        GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
        // The device classes are refreshed and the audio services shut down while the daemon still
        // exists; it is deleted last.
        for (int kind : {1, 3, 6, 7}) registry->refreshClass(kind);
        CoreAudioServices::shutdown();
        delete daemon;
        daemon = nullptr;
    }

protected:
    void SetUp() override {
        if (!PulseAudioDaemon::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // Finds a device's display name by its id, among inputs or outputs. An unknown id gives an
    // empty string, which the test checks for before using the name. The name is copied into the
    // returned string before the enumerator goes away.
    static std::string nameOf(bool input, const char* uid) {
        if (input) {
            MMEnumeratorCapturerAudioCA e;
            for (int i = 0; i < e.getCount(); ++i) {
                if (std::string(e.getUid(i).c_str()) == uid) return e.getDeviceName(i).c_str();
            }
        } else {
            MMEnumeratorRendererAudioCA e;
            for (int i = 0; i < e.getCount(); ++i) {
                if (std::string(e.getUid(i).c_str()) == uid) return e.getDeviceName(i).c_str();
            }
        }
        return "";
    }

    // Created and deleted by the suite's set-up and tear-down; stays null where PulseAudio isn't
    // available.
    static PulseAudioDaemon* daemon;
    static std::string failure;
};

PulseAudioDaemon* TaveshCorePulse::daemon = nullptr;
std::string TaveshCorePulse::failure;

TEST_F(TaveshCorePulse, TheMediaStepsOpenTheConfiguredSoundServerDevices) {
    AppTestFolders folders;
    const std::string microphone = nameOf(true, PulseAudioDaemon::kSine);
    const std::string speaker = nameOf(false, PulseAudioDaemon::kSink);
    ASSERT_FALSE(microphone.empty());
    ASSERT_FALSE(speaker.empty());
    writeStandaloneDevicesIni(folders, microphone, speaker, "-");
    // Declared before the application, which holds its address, and so destroyed after it.
    FakeApplicationChannel channel;
    TaveshApplicationJSON application("Tavesh", &channel);
    TaveshCore& core = *application.getCore();
    uint64_t first = 0;
    const uint64_t result = completeStartUp(core, &first);
    // The first start-up attempt is expected to stop and ask for user settings; the final result,
    // checked next, has to be 0.
    EXPECT_EQ(first, CoreResult::ERR_REQUEST_USERSETTINGS);
    EXPECT_EQ(result, 0u) << CoreResult::describe(result).c_str();
    {
        // The block releases this shared configuration pointer before the core is uninitialized.
        const std::shared_ptr<TaveshCfg> config = core.getCfg();
        EXPECT_EQ(std::string(config->getMicDevice().c_str()), microphone);
        EXPECT_EQ(std::string(config->getSpeakerDevice().c_str()), speaker);
    }
    core.uninitialize();
    EXPECT_TRUE(core.isUninitialized());
}

}  // namespace
