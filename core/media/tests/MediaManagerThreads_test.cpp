#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "composer/VideoComposer.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "media/tests/support/EngineFakes.h"
#include "media/tests/support/ManagerFakes.h"
#include "platform/systemevents/SystemEventsFake.h"
#include "testsupport/WaitFor.h"

namespace {

using namespace manager_fakes;
using avfoundation::fourCC;
using test_wait::waitFor;

std::string ringingOn(const char* device) {
    return std::string("[{\"device\":\"") + device +
           "\",\"deviceClass\":\"RendererAudio\",\"resource\":\"wav/tone.wav\"}]";
}

// Every device runs (the microphone fed and the speaker pulled as a sound
// card would, the camera delivering) while other threads apply settings,
// report device changes, move two lines through their call states, play and
// stop sounds and turn the mixers. Afterwards the manager still answers
// settings with the devices they name and rings no line.
TEST(MediaManagerThreads, DevicesSettingsLinesAndSoundsTogether) {
    ManagerRig rig(2);
    rig.addSound(soundDevice("mic", "Mic", true, false));
    rig.addSound(soundDevice("mic2", "Headset mic", true, false));
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    rig.addSound(soundDevice("spk2", "Headset", false, true));
    rig.audio.recordPlayed = false;
    rig.cameras.devices = {camera("c1", fourCC("yuvs"), {{640, 480, {rates(5, 30)}}})};
    CfgParams cfg = rig.settings("Mic", "Speaker", "Cam c1");
    cfg.ringNotifications = ringingOn("Speaker").c_str();
    ASSERT_EQ(rig.manager->applySettings(cfg, true), 0u);
    rig.core.setCfgParams(cfg);
    ASSERT_TRUE(rig.manager->startCapturerVideo());
    ASSERT_NE(rig.cameras.opened("c1"), nullptr);
    rig.cameras.opened("c1")->loadFrame(
        avfoundation::FakeFrame::packed(fourCC("yuvs"), 640, 480, 640 * 2, 2));
    DeviceHandlerOSX hub(std::make_unique<systemevents::SystemEventsFake>(), 0);
    hub.addListener(rig.manager);
    rig.manager->enableMicSignalPowerNotification(true, 20);

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    auto loop = [&](std::function<void(int)> step) {
        threads.emplace_back([&stop, &rounds, step] {
            for (int i = 0; !stop; ++i) {
                step(i);
                ++rounds;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    };
    // The sound card.
    loop([&](int i) {
        std::vector<int16_t> block(480, static_cast<int16_t>(i % 2 ? 3000 : -3000));
        for (const char* mic : {"mic", "mic2"}) rig.audio.pushInput(mic, block.data(), 480);
        for (const char* spk : {"spk", "spk2"}) rig.audio.pullOutput(spk);
    });
    // Settings between the two sets of devices, the camera kept.
    loop([&](int i) {
        CfgParams next = i % 2 ? rig.settings("Headset mic", "Headset", "Cam c1")
                               : rig.settings("Mic", "Speaker", "Cam c1");
        next.ringNotifications = ringingOn(i % 2 ? "Headset" : "Speaker").c_str();
        rig.manager->applySettings(next, true);
    });
    // The device hub's notices.
    loop([&](int i) {
        static const int masks[] = {DeviceChangeListener::CHANGED_TYPE_AUDIO_CAPTURER,
                                    DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER,
                                    DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER};
        hub.notifyDeviceChange(masks[i % 3]);
    });
    // Two lines through their call states.
    loop([&](int i) {
        static const int states[] = {LINE_STATE_INCOMING, LINE_STATE_CONNECTED,
                                     LINE_STATE_REMOTE_RINGING, LINE_STATE_DISCONNECTED};
        const int state = states[(i / 2) % 4];
        rig.manager->onLineCallStateChanged(i % 2, state == LINE_STATE_CONNECTED, state);
        rig.manager->setLineAudioConnected(i % 2, state == LINE_STATE_CONNECTED);
    });
    // Sounds, mixers and the camera's preview.
    loop([&](int i) {
        if (i % 3 == 0)
            rig.manager->playNotification(UniStr("wav/onhold.wav"), 0, nullptr, UniStr("Speaker"));
        if (i % 3 == 1) rig.manager->stopAudioPlayback(UniStr());
        rig.manager->releaseFinishedPlayers();
        rig.manager->setMicMixerValue(i % 100);
        rig.manager->muteSpeaker(i % 2 == 0);
        rig.manager->setLineCameraPreview(0, i % 2 == 0);
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until && !HasFailure()) test_wait::sleepMs(20);
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_GT(rounds.load(), 50);
    hub.removeListener(rig.manager);
    rig.manager->enableMicSignalPowerNotification(false, 0);

    // Every line ends; nothing rings and every sound can be stopped.
    for (int line : {0, 1})
        rig.manager->onLineCallStateChanged(line, false, LINE_STATE_DISCONNECTED);
    EXPECT_EQ(rig.manager->getRingingLines(), 0);
    // A stopped sound fades out on the blocks its card still pulls: the card
    // goes on playing until every sound has ended.
    rig.manager->stopAudioPlayback(UniStr());
    EXPECT_TRUE(waitFor(
        [&] {
            for (const char* spk : {"spk", "spk2"}) rig.audio.pullOutput(spk);
            return rig.manager->getPlayingPlayerCount() == 0;
        },
        10000));
    // The manager still takes settings as it did before.
    CfgParams last = rig.settings("Headset mic", "Headset", "Cam c1");
    EXPECT_EQ(rig.manager->applySettings(last, false), 0u);
    EXPECT_EQ(rig.manager->getAudioCaptureDeviceName(), UniStr("Headset mic"));
    EXPECT_EQ(rig.manager->getAudioPlaybackDeviceName(), UniStr("Headset"));
    EXPECT_TRUE(rig.manager->isCameraOpen());
}

}  // namespace
