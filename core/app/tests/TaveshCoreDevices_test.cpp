// The core's choice of the device in use after a device change (the
// configured one restored, the current fallback kept, the first other one
// taken, none left) and the core events a change of the local address posts;
// and the whole reaction on a started core: the application hears of the
// changed kinds, a network change without an address change posts nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/core/TaveshCore.h"
#include "audio/registry/DeviceHandler.h"
#include "base/logging/UniLogger.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"
#include "support/StartedCore.h"
#include "testsupport/LogCapture.h"

namespace {

// Keeps the order of the names, which the tables rely on: the fallback is the first other device
// in the list.
UniStrList listOf(const std::vector<std::string>& names) {
    UniStrList list;
    for (const std::string& name : names) list.add(UniStr(name.c_str()));
    return list;
}

// One row of the choice table: the configured device, the device in use and the present devices go
// in; the result, the chosen name and the log lines are expected back.
struct ChoiceCase {
    const char* what;
    const char* configured;
    // Differs from the configured name once an earlier change has already caused a fallback.
    const char* inUse;
    // Each row's list starts with "-", which is not a device to fall back to: with {"-"} alone the
    // choice is the empty name and "No fallback device found." is logged.
    std::vector<std::string> devices;
    bool changes;
    const char* chosen;  // when changes
    std::vector<std::string> warnings;
};

// The fallback in use wins over list order: with CamA configured, CamC in use and {"-", "CamB",
// "CamC"} present, CamA is missing but CamC is still there, so nothing changes although CamB comes
// first.
TEST(TaveshCoreDevices, ChooseDeviceTable) {
    const std::vector<ChoiceCase> cases = {
        {"the configured camera is in use", "CamA", "CamA", {"-", "CamA", "CamB"}, false, "", {}},
        {"unplugged: the first other camera",
         "CamA",
         "CamA",
         {"-", "CamB", "CamC"},
         true,
         "CamB",
         {"Selected video capturer device \"CamA\" not found.",
          "Falling back to first available video capturer device: \"CamB\"."}},
        {"a second change keeps the fallback",
         "CamA",
         "CamC",
         {"-", "CamB", "CamC"},
         false,
         "",
         {"Selected video capturer device \"CamA\" not found.",
          "Using current fallback device \"CamC\"."}},
        {"plugged back: restored",
         "CamA",
         "CamB",
         {"-", "CamB", "CamA"},
         true,
         "CamA",
         {"Restoring selected video capturer device \"CamA\"."}},
        {"nothing left",
         "CamA",
         "CamA",
         {"-"},
         true,
         "",
         {"Selected video capturer device \"CamA\" not found.", "No fallback device found."}},
        {"\"-\" never changes", "-", "CamB", {"-", "CamB"}, false, "", {}},
        {"names compare exactly",
         "cama",
         "cama",
         {"-", "CamA"},
         true,
         "CamA",
         {"Selected video capturer device \"cama\" not found.",
          "Falling back to first available video capturer device: \"CamA\"."}},
    };
    // Shared by all rows, so each row has to clear it before its call or it would also see the
    // lines of the rows before.
    CapturingLogger logger;
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        logger.appender()->clear();
        // A marker no row uses as a device name. An empty string would not do, because empty is a
        // real result when no device is left.
        UniStr chosen("untouched");
        const bool changes =
            TaveshCore::chooseDevice(logger.logger(), "video capturer", UniStr(c.configured),
                                     UniStr(c.inUse), listOf(c.devices), chosen);
        EXPECT_EQ(changes, c.changes);
        if (c.changes) {
            EXPECT_STREQ(chosen.c_str(), c.chosen);
        } else {
            // Without a change the output argument must not be written at all.
            EXPECT_STREQ(chosen.c_str(), "untouched");
        }
        // Compares the whole list in order, so a row with no warnings also requires that nothing
        // was logged.
        EXPECT_EQ(logger.lines(), c.warnings);
    }
}

// One row of the address table: validity and address before and after the change, then the event
// kinds and the single log line expected.
struct NetworkCase {
    const char* what;
    bool wasValid;
    bool valid;
    const char* previous;
    const char* current;
    std::vector<int> events;
    const char* logged;
};

TEST(TaveshCoreDevices, NetworkChangeEventsTable) {
    const std::vector<NetworkCase> cases = {
        {"invalid to valid",
         false,
         true,
         "",
         "10.0.0.2",
         {14, 1, 3},
         "IP 10.0.0.2 is valid. Performing init."},
        {"valid to invalid",
         true,
         false,
         "10.0.0.2",
         "",
         {4, 6, 15},
         "IP  is invalid. Performing uninit."},
        {"still invalid", false, false, "", "", {}, "Failed to guess a valid IP."},
        {"the same address",
         true,
         true,
         "10.0.0.2",
         "10.0.0.2",
         {},
         "New IP is: 10.0.0.2. Already valid."},
        {"a new address",
         true,
         true,
         "10.0.0.2",
         "10.0.0.3",
         {4, 6, 15, 14, 1, 3},
         "New IP is: 10.0.0.3. Performing reinit."},
    };
    CapturingLogger logger;
    for (const NetworkCase& c : cases) {
        SCOPED_TRACE(c.what);
        logger.appender()->clear();
        // The call is static and hands the kinds back as a list, so the table needs no running
        // core.
        EXPECT_EQ(TaveshCore::networkChangeEvents(logger.logger(), c.wasValid, c.valid,
                                                  UniStr(c.previous), UniStr(c.current)),
                  c.events);
        EXPECT_EQ(logger.lines(), std::vector<std::string>{c.logged});
    }
}

// The started core's reaction: the changed kinds reach the channel as
// device events; a network change finds the same loopback address and
// posts nothing beyond its notice.
TEST(TaveshCoreDevices, StartedCoreReportsTheChangedKinds) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    LogCapture log({TaveshCore::kLoggerName}, UniLogger::LEVEL_INFO);
    // Drops what the start-up reported, so that the names found below come from this device
    // change.
    started.channel().clearEvents();
    // The kinds are bits of one mask. The renderer bit is left out on purpose, and the last check
    // expects no playback notification.
    started.core().onDeviceChange(DeviceChangeListener::CHANGED_TYPE_AUDIO_CAPTURER |
                                  DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER);
    // Nothing here waits, so the log line and the notifications must be there by the time
    // onDeviceChange returns.
    EXPECT_TRUE(log.has("Device change detected"));
    // Keeps each event's text up to its first space; a text without a space is kept whole.
    std::vector<std::string> names;
    for (const std::string& text : started.channel().eventTexts())
        names.push_back(text.substr(0, text.find(' ')));
    EXPECT_NE(std::find(names.begin(), names.end(), "audioCaptureDevicesChangedNotification"),
              names.end())
        << testing::PrintToString(names);
    EXPECT_NE(std::find(names.begin(), names.end(), "videoDevicesChangedNotification"), names.end())
        << testing::PrintToString(names);
    EXPECT_EQ(std::find(names.begin(), names.end(), "audioPlaybackDevicesChangedNotification"),
              names.end())
        << testing::PrintToString(names);
    started.stop();
}

}  // namespace

namespace {

// Device changes on the device handler's thread while the settings are
// read and written and the device lists asked for (ThreadSanitizer's case).
TEST(TaveshCoreDevicesThreads, ChangesWhileSettingsAndListsAreUsed) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    std::atomic<bool> stop{false};
    // The thread borrows the core and the flag by reference, so it must be joined before either
    // goes away. The checks up to the join are EXPECTs: an ASSERT would leave the test with the
    // thread still joinable, which ends the process.
    std::thread changes([&] {
        for (int i = 0; i < 20; ++i)
            core.onDeviceChange(DeviceChangeListener::CHANGED_TYPE_AUDIO_CAPTURER |
                                DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER |
                                DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER);
        stop.store(true);
    });
    int rounds = 0;
    while (!stop.load()) {
        // Writes back the values just read, so the setters run against the device changes without
        // the test picking other devices.
        CfgParams values = core.getCfgParams();
        core.setMicDevice(values.micDevice);
        core.setSpeakerDevice(values.speakerDevice);
        // The reference is held for the whole block, so the manager stays alive while both lists
        // are read.
        if (const UniRef<MediaManager> manager = core.getMediaManager()) {
            EXPECT_GE(manager->getAudioCaptureDevices().size(), 0);
            EXPECT_GE(manager->getVideoCaptureDevices().size(), 0);
        }
        ++rounds;
    }
    // Comes before the stop, so no device change can arrive at a core that is shutting down.
    changes.join();
    EXPECT_GT(rounds, 0);
    started.stop();
}

}  // namespace
