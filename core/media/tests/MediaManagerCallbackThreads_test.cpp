#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/hotplug/DeviceHandlerOSX.h"
#include "media/tests/support/ManagerFakes.h"
#include "platform/systemevents/SystemEventsFake.h"

namespace {

using namespace manager_fakes;
using avfoundation::fourCC;

// An application that answers every callback on a thread of its own (as a
// user interface hands the event to its main thread) and waits for the
// answer: its thread reads the manager's devices, formats, rings and levels,
// which take each of the manager's locks. Had the manager made the callback
// with one of them held, the answer would wait for the callback and the
// callback for the answer: the wait runs out and the callback is counted.
class AnsweringApplication {
public:
    static constexpr auto kPatience = std::chrono::seconds(10);

    explicit AnsweringApplication(ManagerRig& rig) : rig_(rig) {
        rig_.core.answerWith([this](const std::string& heard) { answer(heard); });
    }
    ~AnsweringApplication() {
        rig_.core.answerWith(nullptr);
        join();
    }

    // Waits for every answer still running (an answer that was stuck ends
    // once the manager let its lock go).
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            threads.swap(threads_);
        }
        for (std::thread& t : threads) t.join();
    }
    std::vector<std::string> stuck() {
        std::lock_guard<std::mutex> guard(mutex_);
        return stuck_;
    }
    int answered() const { return answered_.load(); }

private:
    void answer(const std::string& heard) {
        std::promise<void> done;
        std::future<void> ready = done.get_future();
        MediaManager* manager = rig_.manager;
        std::thread asking([manager, done = std::move(done)]() mutable {
            manager->getAudioCaptureDeviceName();
            manager->getAudioPlaybackDeviceName();
            manager->isCameraOpen();
            manager->getNumVideoCaptureFormats();
            manager->getRingingLines();
            manager->getMicMixerValue();
            manager->isPlaybackMuted();
            done.set_value();
        });
        const bool inTime = ready.wait_for(kPatience) == std::future_status::ready;
        std::lock_guard<std::mutex> guard(mutex_);
        threads_.push_back(std::move(asking));
        if (inTime) {
            ++answered_;
        } else {
            stuck_.push_back(heard);
        }
    }

    ManagerRig& rig_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<std::string> stuck_;
    std::atomic<int> answered_{0};
};

bool heardAny(ManagerRig& rig, const std::string& prefix) {
    for (const std::string& line : rig.core.callbacks()) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Each way the manager tells the application something: the settings (the
// mixers' ranges and levels, the mutes, the camera's PTZ status), the mute
// the user turns, the ringing of a line's incoming call and of the far end,
// and a camera that goes and comes back through the device hub. Every
// callback is answered in time, and each kind was heard.
TEST(MediaManagerCallbackThreads, AnApplicationMayCallTheManagerBackFromAnotherThread) {
    ManagerRig rig(2);
    rig.addSound(soundDevice("mic", "Mic", true, false));
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    rig.cameras.devices = {camera("c1", fourCC("yuvs"), {{640, 480, {rates(5, 30)}}})};
    AnsweringApplication application(rig);
    CfgParams cfg = rig.settings("Mic", "Speaker", "Cam c1");
    cfg.ringNotifications =
        "[{\"device\":\"Speaker\",\"deviceClass\":\"RendererAudio\",\"resource\":\"wav/"
        "tone.wav\"}]";
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    rig.core.setCfgParams(cfg);
    rig.manager->muteMic(true);
    rig.manager->muteMic(false);
    rig.manager->muteSpeaker(true);
    rig.manager->muteSpeaker(false);
    rig.manager->onLineCallStateChanged(0, false, LINE_STATE_INCOMING);
    rig.manager->onLineCallStateChanged(1, false, LINE_STATE_REMOTE_RINGING);
    for (int line : {0, 1})
        rig.manager->onLineCallStateChanged(line, false, LINE_STATE_DISCONNECTED);
    ASSERT_TRUE(rig.manager->startCapturerVideo());
    DeviceHandlerOSX hub(std::make_unique<systemevents::SystemEventsFake>(), 0);
    hub.addListener(rig.manager);
    hub.notifyDeviceChange(DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER);
    hub.removeListener(rig.manager);
    rig.manager->stopAudioPlayback(UniStr());

    application.join();
    EXPECT_EQ(application.stuck(), std::vector<std::string>());
    for (const char* kind :
         {"micLevelRange=", "micLevel=", "micMuted=", "speakerLevelRange=", "speakerLevel=",
          "speakerMuted=", "PTZStatus=", "notificationStarted=wav/tone.wav@Speaker"}) {
        EXPECT_TRUE(heardAny(rig, kind)) << kind;
    }
    EXPECT_GE(application.answered(), 10);
}

}  // namespace
