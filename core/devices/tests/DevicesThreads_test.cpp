/*
 * Drives a capturer, a renderer, a mixer and the device hub from four threads that all work on one
 * fake device. The control thread does a fixed number of rounds and then sets a flag that ends the
 * other three. The checks ask only that each listener was reached at least once; a lock taken in
 * the wrong order would show as a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DevicesTestSupport.h"
#include "base/object/UniRef.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioDucking.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "devices/audio/MixerAudioCA.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "platform/systemevents/SystemEventsFake.h"
#include "testsupport/WaitFor.h"

namespace {

using coreaudio::Property;
using test_wait::waitFor;

class CountingMixerListener : public MixerAudioChangeListener {
public:
    void onMixerChange(MixerLine*, MixerLControl* control) override {
        // Reads the value back from inside the callback, so a notification also runs through the
        // mixer's read path; control can be null.
        if (control != nullptr) control->getItem(0)->getValue();
        ++changes;
    }
    std::atomic<int> changes{0};
};

class CountingHubListener : public DeviceChangeListener {
public:
    void onDeviceChange(int) override { ++changes; }
    std::atomic<int> changes{0};
};

// Capture, render, notification and control threads at once, with device
// changes in between, against the scripted back-end.
class DevicesThreads : public FakeAudioTest {};

TEST_F(DevicesThreads, CaptureRenderNoticesAndControlRunTogether) {
    auto d = device("dev", "Device", 1, 2);
    // Gives the output a volume and a mute at index 0, the index the notices thread names.
    d.out.volume[0] = {};
    d.out.mute[0] = {};
    backend.addDevice(d);
    CoreAudioDucking::getInstance()->setStepMs(1);
    auto capturer =
        UniRef<CoreAudioCapturer>::adopt(new CoreAudioCapturer(UniStr("Device"), "dev"));
    auto renderer =
        UniRef<CoreAudioRenderer>::adopt(new CoreAudioRenderer(UniStr("Device"), "dev"));
    auto mixer = UniRef<MixerAudioCA>::adopt(
        new MixerAudioCA(UniDevice::CLASS_MIXER_RENDERER_AUDIO, UniStr("Device"), "dev", false));
    DeviceHandlerOSX hub(std::make_unique<systemevents::SystemEventsFake>());
    BlockSink sink;
    RampSource source;
    CountingMixerListener mixerListener;
    CountingHubListener hubListener;
    capturer->addListener(&sink);
    renderer->addListener(&source);
    ASSERT_TRUE(mixer->addListener(&mixerListener));
    hub.addListener(&hubListener);
    // Checked before any thread exists: a failed ASSERT returns from the test, and destroying a
    // std::thread that was not joined ends the program.
    ASSERT_TRUE(capturer->start());
    ASSERT_TRUE(renderer->setEnabled(true));

    std::atomic<bool> done{false};
    std::thread capture([&] {
        std::vector<int16_t> samples(960, 3);
        while (!done) {
            backend.pushInput("dev", samples.data(), 960);
            std::this_thread::yield();
        }
    });
    std::thread render([&] {
        while (!done) {
            backend.pullOutput("dev");
            std::this_thread::yield();
        }
    });
    std::thread notices([&] {
        for (int i = 0; !done; ++i) {
            backend.notify("dev", false, {{Property::Volume, 0}, {Property::Mute, 0}});
            backend.notify("dev", true, {{Property::ProcessorOverload, 0}});
            backend.changeRate("dev", false, i % 2 == 0 ? 44100 : 48000);
            // Every tenth round a second device comes and goes, which changes the device list
            // while the first one is in use.
            if (i % 10 == 0) {
                backend.addDevice(device("other", "Other", 1, 0));
                backend.removeDevice("other");
            }
            std::this_thread::yield();
        }
    });
    std::thread control([&] {
        for (int i = 0; i < 60; ++i) {
            capturer->stop();
            capturer->start();
            renderer->setEnabled(false);
            renderer->setEnabled(true);
            renderer->setMute(i % 2 == 0);
            mixer->setVolume(i);
            hub.enableScreensaver(i % 2 == 0);
        }
        done = true;
    });
    // Joined first because it alone sets done; the others loop until then.
    control.join();
    capture.join();
    render.join();
    notices.join();

    EXPECT_GT(sink.count, 0);
    EXPECT_GT(source.calls, 0);
    EXPECT_GT(mixerListener.changes, 0);
    EXPECT_GT(hubListener.changes, 0);
    capturer->stop();
    renderer->setEnabled(false);
    // The listeners are declared after the devices and would be destroyed before them, so they are
    // detached here.
    hub.removeListener(&hubListener);
    mixer->removeListener(&mixerListener);
    capturer->removeListener(&sink);
    renderer->removeListener(&source);
    capturer.reset();
    renderer.reset();
    mixer.reset();
    // The ducking object is shared by the whole program, so it has to be idle before its step time
    // is put back and the fixture takes the playback away.
    ASSERT_TRUE(waitFor([] { return CoreAudioDucking::getInstance()->isIdle(); }));
    CoreAudioDucking::getInstance()->setStepMs(CoreAudioDucking::kStepMs);
}

}  // namespace
