// The device notices from their own threads while the main thread refreshes
// the lists: the sound server's volume, mute, data-source and device-list
// notices (a scripted back-end fired from a thread of the test's, then a
// PulseAudio daemon's notification thread) and the cameras' notices (as
// udev's thread posts them). Their work runs on the main queue, so the state
// is touched by the main thread alone.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "StateDevicesFixture.h"
#include "platform/coreaudio/PulseBackend.h"
#include "testsupport/DesktopServices.h"

namespace {

using state_devices_test::DevicesState;

TEST(StateDevicesThreads, ScriptedNoticesWhileTheMainThreadRefreshes) {
    DevicesState s;
    s.addCamera({"c1", "Webcam", {{1280, 720, 30}}});
    s.addSound({"alsa_output.pci", "Built-in Output", 10, 0, 2, "analog-output-speaker", true});
    s.addSound({"usb_speakers", "USB Speakers", 11, 0, 2});
    s.addSound({"alsa_input.pci", "Built-in Microphone", 13, 1, 0, "", true});
    s.data->refreshCaptureDevices();
    s.data->refreshOutputDevices();
    ASSERT_EQ(s.data->selectedOutDevice.get(), "USB Speakers");
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread notices([&] {
        for (int i = 0; !stop && i < 100; ++i) {
            s.sound.notify("alsa_output.pci", false,
                           {{coreaudio::Property::Volume, 0}, {coreaudio::Property::Mute, 0}});
            s.sound.notify("alsa_output.pci", false, {{coreaudio::Property::DataSource, 0}});
            s.data->postCaptureDeviceNotice(rounds % 2 == 0 ? "connected" : "changed");
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 50; ++i) {
        s.data->refreshOutputDevices();
        s.data->refreshCaptureDevices();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    stop = true;
    notices.join();
    DevicesState::drainMainQueue();
    EXPECT_GT(rounds.load(), 0);
    // The built-in output is not the speaker: its volume reached the facade.
    EXPECT_FALSE(s.facade.only("level").isEmpty());
    EXPECT_FALSE(s.facade.only("muted").isEmpty());
    EXPECT_EQ(s.data->selectedOutDevice.get(), "USB Speakers");
    EXPECT_EQ(s.sound.listenerCount("alsa_output.pci", false), 3);
}

// pactl changes another sink's volume while the main thread lists the
// speakers again and again, moving the listeners each time.
TEST(StateDevicesThreads, PulseAudioNoticesWhileTheMainThreadRefreshes) {
    if (!PulseAudioDaemon::available()) GTEST_SKIP() << "pulseaudio or pactl is not installed";
    PulseAudioDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    ASSERT_EQ(daemon.pactl({"load-module", "module-null-sink", "sink_name=busy",
                            "sink_properties=device.description=Busy-Sink"}),
              0);
    {
        DevicesState s;
        coreaudio::setBackend(nullptr);
        s.data->watchDeviceNotices();
        s.data->initializeDevices();
        ASSERT_EQ(s.data->outDevices.get().size(), 2u);
        std::atomic<bool> stop{false};
        std::thread changes([&] {
            for (int i = 0; !stop && i < 40; ++i) {
                daemon.pactl({"set-sink-volume", "busy", std::to_string(20 + i) + "%"});
                daemon.pactl({"set-sink-mute", "busy", i % 2 == 0 ? "1" : "0"});
                if (i % 10 == 0) s.data->postCaptureDeviceNotice("connected");
            }
        });
        for (int i = 0; i < 100; ++i) {
            s.data->refreshOutputDevices();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        stop = true;
        changes.join();
        state_test::runEventsUntil([&] { return !s.facade.only("level").isEmpty(); }, 3000);
        DevicesState::drainMainQueue();
        EXPECT_FALSE(s.facade.only("level").isEmpty());
        EXPECT_FALSE(s.facade.only("muted").isEmpty());
    }
    coreaudio::closeServices();
}

}  // namespace
