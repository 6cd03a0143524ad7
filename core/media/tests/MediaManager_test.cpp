#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libyuv.h>

#include "audio/aec/AECHandlerDURAV.h"
#include "audio/engine/EngineAudio.h"
#include "audio/engine/EngineAudioLine.h"
#include "audio/notification/NotificationPlayer.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/object/UniRef.h"
#include "base/stream/Reader.h"
#include "codec/video/FrameProducer.h"
#include "codec/wav/UniWav.h"
#include "composer/VideoComposer.h"
#include "devicemodel/CapturerAudio.h"
#include "devicemodel/CapturerVideo.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "devices/video/CapturerVideoScreenGrabber.h"
#include "media/engine/CapturerPushedI420.h"
#include "media/tests/support/EngineFakes.h"
#include "media/tests/support/ManagerFakes.h"
#include "platform/coregraphics/FakeScreenSource.h"
#include "platform/systemevents/SystemEventsFake.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"
#include "video/denoise/VideoDenoise.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

using namespace manager_fakes;
using avfoundation::fourCC;
using coreaudio::Property;
using test_wait::waitFor;

constexpr uint64_t kCapture = CORE_RESULT_ERR_MM_AUDIO_CAPTURE_DEVICE;
constexpr uint64_t kPlayback = CORE_RESULT_ERR_MM_AUDIO_PLAYBACK_DEVICE;
constexpr uint64_t kVideo = CORE_RESULT_ERR_MM_VIDEO_DEVICE;
constexpr uint64_t kNotification = CORE_RESULT_ERR_MM_AUDIO_NOTIFICATION_DEVICE;

std::string ringOn(const char* device) {
    return std::string("[{\"device\":\"") + device +
           "\",\"deviceClass\":\"RendererAudio\",\"resource\":\"wav/tone.wav\"}]";
}

TEST(MediaManager, EnumeratorsAreRegisteredOnceWhateverTheNumberOfManagers) {
    ManagerRig rig;
    rig.addSound(soundDevice("mic", "Mic", true, false));
    FakeCore otherCore;
    auto* second = new MediaManager(&otherCore);
    GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
    registry->refreshClass(MediaManager::DEVICE_CAPTURE);
    EXPECT_EQ(registry->getDeviceNamesByClass(MediaManager::DEVICE_CAPTURE).size(), 1);
    EXPECT_EQ(rig.manager->getAudioCaptureDevices().size(), 2);  // "-" and the microphone
    second->shutdown();
    second->release();
    // A second engine is refused; the first stays.
    EngineVideo* engine = rig.manager->getEngineVideo();
    EXPECT_FALSE(rig.manager->createEngineVideo(2));
    EXPECT_EQ(rig.manager->getEngineVideo(), engine);
}

struct ResultCase {
    const char* what;
    const char* mic;
    const char* speaker;
    const char* camera;
    std::string ring;
    uint64_t result;
};

TEST(MediaManager, ApplyingSettingsReportsTheGroupsThatFailed) {
    const ResultCase cases[] = {
        {"every device there", "Mic", "Speaker", "-", ringOn("Speaker"), 0},
        {"no devices wanted", "-", "-", "-", "", 0},
        {"missing microphone", "Nothing", "Speaker", "-", "", kCapture},
        {"missing speaker", "Mic", "Nothing", "-", "", kPlayback},
        {"ringing on a missing device", "Mic", "Speaker", "-", ringOn("Nothing"), kNotification},
        {"a missing camera", "Mic", "Speaker", "Cam X", "", kVideo},
        {"all of them", "Nothing", "Nothing", "Cam X", ringOn("Nothing"),
         kCapture | kPlayback | kVideo | kNotification},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.what);
        ManagerRig rig;
        rig.addSound(soundDevice("mic", "Mic", true, false));
        rig.addSound(soundDevice("spk", "Speaker", false, true));
        CfgParams cfg = rig.settings(c.mic, c.speaker, c.camera);
        cfg.ringNotifications = c.ring.c_str();
        EXPECT_EQ(rig.manager->applySettings(cfg, false), c.result);
        const bool micMissing = (c.result & kCapture) != 0;
        EXPECT_EQ(cfg.micDevice, UniStr(micMissing ? "-" : c.mic));
        EXPECT_EQ(rig.manager->getAudioCaptureDeviceName(),
                  UniStr(micMissing || std::string(c.mic) == "-" ? "" : "Mic"));
        EXPECT_EQ(
            rig.manager->getAudioPlaybackDeviceName(),
            UniStr((c.result & kPlayback) != 0 || std::string(c.speaker) == "-" ? "" : "Speaker"));
    }
}

// "cameraDevice" "-" asks for no camera: whatever the cameras, no video bit.
TEST(MediaManager, NoCameraWantedNeverReportsTheVideoDevice) {
    for (bool withCamera : {false, true}) {
        ManagerRig rig;
        if (withCamera)
            rig.cameras.devices = {camera("c1", fourCC("yuvs"), {{640, 480, {rates(5, 30)}}})};
        LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
        CfgParams cfg = rig.settings("-", "-", "-");
        EXPECT_EQ(rig.manager->applySettings(cfg, true), 0u);
        EXPECT_TRUE(log.has("No CapturerVideo selected."));
        EXPECT_EQ(rig.core.count("PTZStatus=0"), 1);
        EXPECT_EQ(rig.manager->getCapturerVideo().get(), nullptr);
    }
}

// The echo canceller of the settings on line 0: a "durav" kind gives the
// engine's host, an empty kind leaves the enabled line without a handler,
// and the canceller switched off gives none whatever the kind.
TEST(MediaManager, TheEchoCancellerKindChoosesLineZerosHandler) {
    const struct {
        const char* kind;
        bool enabled;
        bool host;
    } cases[] = {{"durav", true, true}, {"", true, false}, {"durav", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.kind << "\" enabled " << c.enabled);
        ManagerRig rig;
        rig.addSound(soundDevice("mic", "Mic", true, false));
        rig.addSound(soundDevice("spk", "Speaker", false, true));
        CfgParams cfg = rig.settings("Mic", "Speaker");
        cfg.enableAEC = c.enabled;
        cfg.aecAlgorithm = c.kind;
        ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
        EXPECT_EQ(rig.manager->isAECEnabled(), c.enabled);
        EngineAudioLine* line = rig.manager->getEngineAudio()->getLine(0, false);
        ASSERT_NE(line, nullptr);
        const UniRef<AECHandler> handler = line->getAECHandler();
        EXPECT_EQ(dynamic_cast<AECHandlerDURAV*>(handler.get()) != nullptr, c.host);
        EXPECT_EQ(static_cast<bool>(handler), c.host);
    }
}

TEST(MediaManager, FallBacksTakeTheFirstWorkingDeviceAndTheSettingsLearnIt) {
    ManagerRig rig;
    rig.addSound(soundDevice("mic2", "Headset mic", true, false));
    rig.addSound(soundDevice("spk2", "Headset", false, true));
    rig.cameras.devices = {camera("c2", fourCC("yuvs"), {{640, 480, {rates(5, 30)}}})};
    CfgParams cfg = rig.settings("Old mic", "Old speaker", "Old camera");
    cfg.ringNotifications = ringOn("Old speaker").c_str();
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
    // The speaker's and the ringing's fall-backs still count as failures.
    EXPECT_EQ(rig.manager->applySettings(cfg, true), kPlayback | kNotification);
    EXPECT_EQ(cfg.micDevice, UniStr("Headset mic"));
    EXPECT_EQ(cfg.speakerDevice, UniStr("Headset"));
    EXPECT_EQ(cfg.cameraDevice, UniStr("c2\\ \x1b"
                                       "Cam c2"));
    EXPECT_NE(std::string(cfg.ringNotifications.c_str()).find("\"device\":\"Headset\""),
              std::string::npos);
    EXPECT_TRUE(log.has(
        "There is a problem with the current audio capture device. Falling back to first available "
        "device: \"Headset mic\""));
    EXPECT_TRUE(log.has("Falling back to first available audio playback device: \"Headset\""));
    EXPECT_EQ(rig.manager->getAudioCaptureDeviceName(), UniStr("Headset mic"));
    EXPECT_EQ(rig.manager->getAudioPlaybackDeviceName(), UniStr("Headset"));
    UniRef<CapturerVideo> cam = rig.manager->getCapturerVideo();
    ASSERT_NE(cam.get(), nullptr);
    EXPECT_TRUE(cam->isOpen());
    cam.reset();
}

// The speaker goes while the manager uses it: the hub's audio notice makes
// the manager fall back to the device left, and the core learns its name.
TEST(MediaManager, ALostSpeakerFallsBackThroughTheDeviceHub) {
    ManagerRig rig;
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    rig.addSound(soundDevice("spk2", "Other speaker", false, true));
    CfgParams cfg = rig.settings("-", "Speaker");
    rig.core.setCfgParams(cfg);
    ASSERT_EQ(rig.manager->applySettings(cfg, true), 0u);
    rig.core.setCfgParams(cfg);
    DeviceHandlerOSX hub(std::make_unique<systemevents::SystemEventsFake>(), 0);
    hub.addListener(rig.manager);
    rig.audio.removeDevice("spk");
    rig.added.erase(rig.added.begin());
    EXPECT_TRUE(waitFor(
        [&] { return rig.manager->getAudioPlaybackDeviceName() == UniStr("Other speaker"); },
        10000));
    EXPECT_EQ(rig.core.getCfgParams().speakerDevice, UniStr("Other speaker"));
    hub.removeListener(rig.manager);
}

TEST(MediaManager, LevelsAndMutesFollowTheMixersBothWays) {
    ManagerRig rig(1);
    rig.addSound(soundDevice("mic", "Mic", true, false));
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    CfgParams cfg = rig.settings("Mic", "Speaker");
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    EXPECT_EQ(rig.core.count("micLevel=50"), 1);
    EXPECT_EQ(rig.core.count("micLevelRange=100001"), 1);
    EXPECT_EQ(rig.manager->getMicLevel(), 50);
    // Changed outside the client (another mixer application).
    rig.core.clearCallbacks();
    rig.audio.device("mic")->in.volume[0].volume = 0.4f;
    rig.audio.notify("mic", true, {{Property::Volume, 0}});
    EXPECT_EQ(rig.core.count("micLevel=40"), 1);
    EXPECT_EQ(rig.manager->getMicLevel(), 40);
    rig.audio.device("spk")->out.mute[0].muted = 1;
    rig.audio.notify("spk", false, {{Property::Mute, 0}});
    EXPECT_EQ(rig.core.count("speakerMuted=1"), 1);
    EXPECT_TRUE(rig.manager->isPlaybackMuted());
    // Unmuting with a hardware mute: the mixer's notice reports it, not the setter.
    rig.core.clearCallbacks();
    EXPECT_TRUE(rig.manager->muteSpeaker(false));
    EXPECT_EQ(rig.audio.device("spk")->out.mute[0].muted, 0u);
    EXPECT_EQ(rig.core.count("speakerMuted=0"), 0);
    // The echo canceller's level slot sets the hardware.
    rig.manager->setMicLevel(nullptr, 30);
    EXPECT_NEAR(rig.audio.device("mic")->in.volume[0].volume, 0.30f, 0.011f);
    EXPECT_EQ(rig.manager->getMicLevel(), 30);
}

// A microphone whose mixer has no volume control: no range to read a level
// from, so the level is 50 (not the 64 the manager starts with), and a level
// the echo canceller asks for cannot be set and leaves 50.
TEST(MediaManager, AMixerControlWithoutARangeGivesLevelFifty) {
    ManagerRig rig;
    coreaudio::FakeBackend::Device mic = soundDevice("mic", "Mic", true, false);
    mic.in.volume.clear();
    rig.addSound(mic);
    ASSERT_EQ(rig.manager->getMicLevel(), 64);
    CfgParams cfg = rig.settings("Mic", "-");
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    EXPECT_EQ(rig.manager->getMicLevel(), 50);
    EXPECT_EQ(rig.manager->getMicMixerValue(), -1);
    rig.manager->setMicLevel(nullptr, 30);
    EXPECT_EQ(rig.manager->getMicLevel(), 50);
}

// Unmuting the microphone while its hardware switch is muted: the setter
// clears the switch and leaves the notification to the mixer's notice.
TEST(MediaManager, UnmutingTheMicrophoneWithAHardwareMuteLeavesTheNoticeToTheMixer) {
    ManagerRig rig(1);
    rig.addSound(soundDevice("mic", "Mic", true, false));
    CfgParams cfg = rig.settings("Mic", "-");
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    rig.audio.device("mic")->in.mute[0].muted = 1;
    rig.audio.notify("mic", true, {{Property::Mute, 0}});
    EXPECT_EQ(rig.core.count("micMuted=1"), 1);
    EXPECT_TRUE(rig.manager->isMicMuted());
    rig.core.clearCallbacks();
    EXPECT_TRUE(rig.manager->muteMic(false));
    EXPECT_EQ(rig.audio.device("mic")->in.mute[0].muted, 0u);
    EXPECT_EQ(rig.core.count("micMuted=0"), 0);
    EXPECT_FALSE(rig.manager->isMicMuted());
    rig.audio.notify("mic", true, {{Property::Mute, 0}});
    EXPECT_EQ(rig.core.count("micMuted=0"), 1);
    // Without the hardware switch muted the setter reports it itself.
    rig.core.clearCallbacks();
    EXPECT_FALSE(rig.manager->muteMic(true));
    EXPECT_EQ(rig.core.count("micMuted=1"), 1);
}

// A speaker without a mute switch, and no speaker at all: muting reaches the
// players and the application only.
TEST(MediaManager, MuteWithoutAHardwareSwitch) {
    for (const char* speaker : {"Speaker", "-"}) {
        SCOPED_TRACE(speaker);
        ManagerRig rig;
        rig.addSound(soundDevice("spk", "Speaker", false, true, true));
        CfgParams cfg = rig.settings("-", speaker);
        ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
        int min = 0, max = 0, step = 0;
        EXPECT_EQ(rig.manager->getSpeakerMixerRange(&min, &max, &step),
                  std::string(speaker) != "-");
        EXPECT_FALSE(rig.manager->muteSpeaker(true));
        EXPECT_EQ(rig.core.count("speakerMuted=1"), 1);
        EXPECT_EQ(rig.manager->isPlaybackMuted(), std::string(speaker) != "-");
    }
}

// Ringing: one set of sounds for any number of ringing lines, ended when the
// last of them connects or is disconnected; remote ringing plays the tone
// on the speaker.
TEST(MediaManager, RingingFollowsTheLineStates) {
    ManagerRig rig(2);
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    CfgParams cfg = rig.settings("-", "Speaker");
    cfg.ringNotifications = ringOn("Speaker").c_str();
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    rig.core.setCfgParams(cfg);
    const UniStr tone("wav/tone.wav");
    // started: the sounds the core heard start so far (each on "Speaker").
    struct Step {
        int line, state;
        int ringing, players, started;
    } steps[] = {
        {0, LINE_STATE_INCOMING, 1, 1, 1},       {1, LINE_STATE_INCOMING, 2, 1, 1},
        {0, LINE_STATE_CONNECTED, 1, 1, 1},      {1, LINE_STATE_DISCONNECTED, 0, 0, 1},
        {1, LINE_STATE_REMOTE_RINGING, 0, 1, 2}, {1, LINE_STATE_CONNECTED, 0, 0, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.line << " -> " << s.state);
        rig.manager->onLineCallStateChanged(s.line, s.state == LINE_STATE_CONNECTED, s.state);
        EXPECT_EQ(rig.manager->getRingingLines(), s.ringing);
        EXPECT_TRUE(
            waitFor([&] { return rig.manager->getPlayingPlayerCount() == s.players; }, 5000));
        EXPECT_EQ(rig.manager->isNotificationPlaying(tone, UniStr()), s.players > 0);
        EXPECT_EQ(rig.core.count("notificationStarted=wav/tone.wav@Speaker"), s.started);
    }
}

// Remote ringing plays the tone on the speaker and follows its mute: silent
// from its start while the speaker is muted, heard once unmuted, silent
// again when muted.
TEST(MediaManager, RemoteRingingFollowsTheSpeakerMute) {
    ManagerRig rig;
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    CfgParams cfg = rig.settings("-", "Speaker");
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    rig.core.setCfgParams(cfg);
    // Loud samples in a little more than one cycle of the tone (1 s of tone,
    // 2 s of silence), pulled as the sound card would after the blocks that
    // were filled before.
    auto loudInACycle = [&] {
        for (int queued = rig.audio.queuedBuffers("spk"); queued > 0; --queued)
            rig.audio.pullOutput("spk");
        const size_t from = rig.audio.played("spk").size();
        size_t pulled = 0;
        for (int i = 0; i < 2000 && pulled < 48000u * 32 / 10; ++i) {
            if (!rig.audio.pullOutput("spk")) break;
            pulled = rig.audio.played("spk").size() - from;
        }
        EXPECT_GE(pulled, 48000u * 32 / 10);
        const std::vector<int16_t> played = rig.audio.played("spk");
        int loud = 0;
        for (size_t i = from; i < played.size(); ++i)
            loud += played[i] > 10000 || played[i] < -10000;
        return loud;
    };
    EXPECT_FALSE(rig.manager->muteSpeaker(true));
    rig.manager->onLineCallStateChanged(0, false, LINE_STATE_REMOTE_RINGING);
    ASSERT_EQ(rig.manager->getRemoteRingingLines(), 1);
    ASSERT_TRUE(rig.manager->isNotificationPlaying(UniStr("wav/tone.wav"), UniStr("Speaker")));
    EXPECT_EQ(loudInACycle(), 0);
    rig.manager->muteSpeaker(false);
    EXPECT_GT(loudInACycle(), 1000);
    rig.manager->muteSpeaker(true);
    EXPECT_EQ(loudInACycle(), 0);
    rig.manager->onLineCallStateChanged(0, true, LINE_STATE_CONNECTED);
    EXPECT_EQ(rig.manager->getRemoteRingingLines(), 0);
}

// A sound that ends moves to the finished list and is released on the core's
// event thread.
TEST(MediaManager, FinishedPlayersAreReleasedOnTheCoresThread) {
    ManagerRig rig;
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    CfgParams cfg = rig.settings("-", "Speaker");
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    ASSERT_TRUE(
        rig.manager->playNotification(UniStr("wav/tone.wav"), 0, nullptr, UniStr("Speaker")));
    EXPECT_EQ(rig.manager->getPlayingPlayerCount(), 1);
    // 3 s of sound in 20 ms buffers, pulled as the sound card would.
    std::vector<int16_t> heard;
    for (int i = 0; i < 400 && rig.manager->getPlayingPlayerCount() > 0; ++i)
        rig.audio.pullOutput("spk");
    EXPECT_EQ(rig.manager->getPlayingPlayerCount(), 0);
    EXPECT_TRUE(waitFor([&] { return rig.core.released() == 1; }, 5000));
    EXPECT_TRUE(rig.core.releasedOnCoreThread());
    EXPECT_EQ(rig.manager->getFinishedPlayerCount(), 0);
    // The tone was played: a full-level stretch in what the device played.
    int loud = 0;
    for (int16_t s : rig.audio.played("spk")) loud += s > 10000 || s < -10000;
    EXPECT_GT(loud, 1000);
}

// Destruction stops the sounds and waits for them to end, at most 100 times
// 50 ms: a sound that holds on is left after 5 s.
TEST(MediaManager, ShutdownWaitsAtMostFiveSecondsForAPlayingSound) {
    ManagerRig rig;
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    CfgParams cfg = rig.settings("-", "Speaker");
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    ASSERT_TRUE(
        rig.manager->playNotification(UniStr("wav/tone.wav"), 1, nullptr, UniStr("Speaker")));
    for (const UniRef<NotificationPlayer>& player :
         rig.manager->findPlayers(UniStr("wav/tone.wav"), UniStr())) {
        player->setMinimumPlayTime(600000);  // its stop is put off for ten minutes
    }
    const auto start = std::chrono::steady_clock::now();
    rig.manager->shutdown();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 15.0);
    EXPECT_EQ(rig.manager->getPlayingPlayerCount(), 0);
}

TEST(MediaManager, ComposersByClassAndName) {
    ManagerRig rig;
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
    EXPECT_EQ(rig.manager->createVideoComposer("X", 3).get(), nullptr);
    EXPECT_TRUE(log.has("Failed to create VideoComposer \"X\" for class 0x00000003 ([Unknown])."));
    UniRef<VideoComposer> software = rig.manager->createVideoComposer("S", 1);
    ASSERT_NE(software.get(), nullptr);
    EXPECT_EQ(software->getType(), VideoComposer::TYPE_SOFTWARE);
    software.reset();
    EXPECT_FALSE(rig.manager->addVideoComposer("VCOMP_MAIN"));
    EXPECT_TRUE(rig.manager->addVideoComposer("MINE"));
    EXPECT_FALSE(rig.manager->addVideoComposer("MINE"));
    EXPECT_TRUE(rig.manager->addComposerSource("MINE", "SRC"));
    EXPECT_FALSE(rig.manager->addComposerSource("MINE", "SRC"));
    UniRef<RendererVideoVComp> source = rig.manager->getComposerSource("MINE", "SRC");
    ASSERT_NE(source.get(), nullptr);
    source.reset();
    EXPECT_TRUE(rig.manager->clearComposerSource("MINE", "SRC"));
    EXPECT_TRUE(rig.manager->removeComposerSource("MINE", "SRC"));
    EXPECT_TRUE(rig.manager->removeVideoComposer("MINE"));
    EXPECT_EQ(rig.manager->getVideoComposer("MINE").get(), nullptr);
    EXPECT_FALSE(rig.manager->removeVideoComposer("VCOMP_MAIN"));
}

// The main view's layout through the manager: hit test and move.
TEST(MediaManager, MacroLayoutsOfTheMainView) {
    ManagerRig rig;
    rig.manager->setInputMacroLayout(
        "VIDEO_SRC_LINE_0_REMOTE = { enabled = true, priority = 5, x = 0.00, y = 0.00, scale = "
        "1.00, "
        "mouse_selectable = true }"
        "VIDEO_SRC_LINE_0_REMOTE_H239 = { enabled = true, priority = 9, x = 0.60, y = 0.60, scale "
        "= 0.30, "
        "mouse_selectable = true, mouse_move_to_top = true }");
    EXPECT_EQ(rig.manager->getSelectableSourceAt(true, 0.7, 0.7),
              UniStr("VIDEO_SRC_LINE_0_REMOTE_H239"));
    EXPECT_EQ(rig.manager->getSelectableSourceAt(true, 0.2, 0.2),
              UniStr("VIDEO_SRC_LINE_0_REMOTE"));
    double x = 0.9, y = -0.2;
    ASSERT_TRUE(rig.manager->moveSource("VIDEO_SRC_LINE_0_REMOTE_H239", &x, &y, 0.3, 0.3, true));
    EXPECT_DOUBLE_EQ(x, 0.7);
    EXPECT_DOUBLE_EQ(y, 0.0);
    double rx, ry, rw, rh;
    ASSERT_TRUE(rig.manager->getSourceRect("VIDEO_SRC_LINE_0_REMOTE_H239", &rx, &ry, &rw, &rh));
    EXPECT_DOUBLE_EQ(rx, 0.7);
    EXPECT_DOUBLE_EQ(rw, 0.3);
    const std::string text = rig.manager->getInputMacroLayout().c_str();
    EXPECT_NE(text.find("halign=right"), std::string::npos) << text;
    EXPECT_FALSE(rig.manager->moveSource("NOTHING", &x, &y, 0.3, 0.3, true));
    rig.manager->setLineOutputMacroLayout(0, "VIDEO_DST_LOCAL = { priority = 33 }");
    EXPECT_NE(std::string(rig.manager->getLineOutputMacroLayout(0).c_str()).find("priority=33"),
              std::string::npos);
}

// User slides are names inside the resource archive: anything else, and a
// name that does not load, gives the default slide.
TEST(MediaManager, UserSlidesComeFromTheResourcesOnly) {
    ScratchFolder outside;
    outside.write("secret.bmp", "BM");
    const struct {
        std::string path;
        const char* logged;
    } cases[] = {
        {outside / "secret.bmp",
         "Refusing user-configured \"audio only\" slide outside the resources"},
        {"../secret.bmp", "Refusing user-configured \"audio only\" slide outside the resources"},
        {"slides/Missing.bmp",
         "Failed to load user-configured \"audio only\" slide, loading the default one: "
         "slides/AudioOnly.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ManagerRig rig;
        CfgParams cfg = rig.settings("-", "-");
        cfg.audioOnlySlide = c.path.c_str();
        LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
        rig.manager->loadSlides(&cfg);
        EXPECT_TRUE(log.has(c.logged));
        EXPECT_EQ(log.count("No \""), 0);
        UniRef<UniImgBuffer> slide =
            rig.manager->getEngineVideo()->getSourceImage(VIDEO_SRC_SLIDE_AUDIO_ONLY);
        ASSERT_NE(slide, nullptr);
        EXPECT_EQ(slide->width, 352);
        slide.reset();
    }
    // Without the default either: said once per slide.
    ScratchFolder empty;
    FakeCore core(empty.path());
    auto* manager = new MediaManager(&core);
    manager->createEngineVideo(1);
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
    CfgParams cfg;
    cfg.audioOnlySlide = "slides/Missing.bmp";
    manager->loadSlides(&cfg);
    EXPECT_TRUE(log.has("No \"audio only\" slide found!"));
    EXPECT_TRUE(log.has("No \"encrypted media\" icon found!"));
    manager->shutdown();
    manager->release();
}

// The bytes of a source's picture; empty when it has none.
std::vector<uint8_t> pictureOf(MediaManager* manager, int source) {
    UniRef<UniImgBuffer> image = manager->getEngineVideo()->getSourceImage(source);
    if (image == nullptr) return {};
    std::vector<uint8_t> bytes(image->getData(), image->getData() + image->frameBytes);
    image.reset();
    return bytes;
}

// A user slide named inside the resources is loaded in place of the default.
TEST(MediaManager, AUserSlideInsideTheResourcesIsLoaded) {
    ManagerRig rig;
    CfgParams cfg = rig.settings("-", "-");
    rig.manager->loadSlides(&cfg);
    const std::vector<uint8_t> defaultSlide = pictureOf(rig.manager, VIDEO_SRC_SLIDE_AUDIO_ONLY);
    const std::vector<uint8_t> noWebcam = pictureOf(rig.manager, VIDEO_SRC_SLIDE_NO_WEBCAM);
    ASSERT_FALSE(noWebcam.empty());
    ASSERT_NE(defaultSlide, noWebcam);
    cfg.audioOnlySlide = "slides/NoWebcam.bmp";
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
    rig.manager->loadSlides(&cfg);
    EXPECT_TRUE(log.has("Loading user-configured \"audio only\" slide: slides/NoWebcam.bmp"));
    EXPECT_EQ(log.count("user-configured \"audio only\" slide outside"), 0);
    EXPECT_EQ(log.count("Failed to load"), 0);
    EXPECT_EQ(pictureOf(rig.manager, VIDEO_SRC_SLIDE_AUDIO_ONLY), noWebcam);
}

class KnownCams : public ConferenceCamManager {
protected:
    UniRef<ConferenceCamDevice> makeDevice(UniDevice* device) override {
        if (device->getDeviceName() != UniStr("Speakerphone")) return nullptr;
        return UniRef<ConferenceCamDevice>::adopt(new ConferenceCamDevice(device->getDeviceName()));
    }
};

TEST(MediaManager, ConferenceCamerasBindToTheDevicesInUse) {
    ManagerRig rig;
    rig.manager->shutdown();
    rig.manager->release();
    rig.core.confCams = [] { return new KnownCams(); };
    rig.manager = new MediaManager(&rig.core);
    rig.manager->createEngineVideo(1);
    rig.addSound(soundDevice("sp", "Speakerphone", true, true));
    rig.addSound(soundDevice("mic", "Mic", true, false));
    LogCapture log("ConferenceCamManager", UniLogger::LEVEL_DEBUG);
    CfgParams cfg = rig.settings("Speakerphone", "Speakerphone");
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    ASSERT_NE(rig.manager->getConferenceCamOfMic(), nullptr);
    EXPECT_EQ(rig.manager->getConferenceCamOfMic(), rig.manager->getConferenceCamOfSpeaker());
    UniRef<ConferenceCamManager> cams = rig.manager->getConferenceCamManager();
    EXPECT_EQ(cams->getDeviceCount(), 1);
    // The microphone moves to a device of no known kind: the speaker keeps it.
    cfg.micDevice = "Mic";
    rig.manager->initAudioCapture(cfg, false);
    EXPECT_EQ(rig.manager->getConferenceCamOfMic(), nullptr);
    EXPECT_NE(rig.manager->getConferenceCamOfSpeaker(), nullptr);
    EXPECT_EQ(cams->getDeviceCount(), 1);
    EXPECT_TRUE(log.has("Cannot create a ConferenceCamDevice for device CapturerAudio \"Mic\""));
    cams.reset();
    rig.manager->releaseConferenceCams();
    EXPECT_EQ(rig.manager->getConferenceCamManager().get(), nullptr);
}

// The scripted camera in each of its pixel types: the format scan, the
// chosen format, the frames in the line's picture; unplugged, the line shows
// the "no webcam" slide, and the camera comes back when it returns.
TEST(MediaManager, CameraModesUnplugAndReturn) {
    // The MJPG camera's picture: one JPEG of ffmpeg's test source.
    ScratchFolder folder;
    const std::string jpegPath = folder / "camera.jpg";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                           "testsrc2=size=640x480 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg -f "
                           "mjpeg " +
                           jpegPath)
                              .c_str()),
              0);
    const std::string jpeg = test_files::readFile(jpegPath);
    ASSERT_FALSE(jpeg.empty());
    const struct {
        uint32_t type;
        int pixelFormat;
    } modes[] = {{fourCC("yuvs"), PIXEL_FORMAT_YUY2},
                 {fourCC("420v"), PIXEL_FORMAT_NV12},
                 {fourCC("dmb1"), PIXEL_FORMAT_MJPG}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(pixelFormatName(mode.pixelFormat));
        ManagerRig rig;
        rig.cameras.devices = {
            camera("c1", mode.type, {{320, 240, {rates(5, 30)}}, {640, 480, {rates(5, 30)}}})};
        CfgParams cfg = rig.settings("-", "-", "Cam c1");
        rig.core.setCfgParams(cfg);
        ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
        rig.core.setCfgParams(cfg);
        ASSERT_EQ(rig.manager->getNumVideoCaptureFormats(), 2);
        int w = 0, h = 0, ns = 0, pf = 0;
        ASSERT_TRUE(rig.manager->getVideoCaptureFormat(0, &w, &h, &ns, &pf));
        EXPECT_EQ(w, 640);
        EXPECT_EQ(pf, mode.pixelFormat);
        double aspect = 0;
        ASSERT_TRUE(rig.manager->getCurrentVideoCaptureFormat(&w, &h, &aspect, &ns, &pf));
        EXPECT_EQ(w, 640);  // the largest the settings allow (VGA)
        EXPECT_EQ(ns, 33333333);

        DeviceHandlerOSX hub(std::make_unique<systemevents::SystemEventsFake>(), 0);
        hub.addListener(rig.manager);
        auto frameOf = [&](int width, int height) {
            if (mode.pixelFormat == PIXEL_FORMAT_MJPG) {
                avfoundation::FakeFrame f;
                f.bytes.assign(jpeg.begin(), jpeg.end());
                f.frame.pixelType = mode.type;
                f.frame.base = f.bytes.data();
                f.frame.dataSize = f.bytes.size();
                f.frame.width = width;
                f.frame.height = height;
                return f;
            }
            return mode.pixelFormat == PIXEL_FORMAT_NV12
                       ? avfoundation::FakeFrame::nv12(width, height, width, 0)
                       : avfoundation::FakeFrame::packed(mode.type, width, height, width * 2, 2);
        };
        ASSERT_TRUE(rig.manager->startCapturerVideo());
        rig.cameras.opened("c1")->loadFrame(frameOf(640, 480));
        UniRef<VideoComposer> out = rig.manager->getEngineVideo()->getComposer(VCOMP_LINE_0_OUT);
        EXPECT_TRUE(waitFor(
            [&] { return engine_fakes::pictureWidthOf(out, "VIDEO_DST_LOCAL") == 640; }, 10000));

        rig.cameras.opened("c1")->unplug();
        rig.cameras.devices.clear();
        hub.notifyDeviceChange(DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER);
        EXPECT_EQ(rig.manager->getCapturerVideo().get(), nullptr);
        EXPECT_TRUE(waitFor(
            [&] { return engine_fakes::pictureWidthOf(out, "VIDEO_DST_LOCAL") == 352; }, 10000));

        rig.cameras.devices = {
            camera("c1", mode.type, {{320, 240, {rates(5, 30)}}, {640, 480, {rates(5, 30)}}})};
        hub.notifyDeviceChange(DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER);
        ASSERT_NE(rig.cameras.opened("c1"), nullptr);
        rig.cameras.opened("c1")->loadFrame(frameOf(640, 480));
        EXPECT_TRUE(waitFor(
            [&] { return engine_fakes::pictureWidthOf(out, "VIDEO_DST_LOCAL") == 640; }, 10000));
        EXPECT_TRUE(rig.manager->isCameraCapturing());
        out.reset();
        hub.removeListener(rig.manager);
        EXPECT_TRUE(rig.manager->stopCapturerVideo());
    }
}

// An MJPG camera lists its modes as MJPG, refuses the undecodable ones, and
// its pictures reach the engine, which decodes them.
TEST(MediaManager, MjpgCameraModes) {
    ManagerRig rig;
    rig.cameras.devices = {camera(
        "mj", fourCC("dmb1"),
        {{4096, 2160, {rates(5, 30)}}, {1280, 720, {rates(5, 30)}}, {640, 360, {rates(5, 60)}}})};
    CfgParams cfg = rig.settings("-", "-", "Cam mj");
    cfg.cameraCaptureWidth = 1280;
    cfg.cameraCaptureHeight = 720;
    cfg.cameraCaptureFormat = PIXEL_FORMAT_MJPG;
    cfg.cameraCaptureNsPerFrame = 33333333;
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    EXPECT_TRUE(log.has("  Skipping undecodable VideoFormat[0]."));
    const std::vector<VideoFormat> formats = rig.manager->getVideoFormats();
    // 1280x720@30 and 640x360@60: the camera reports each mode at its fastest rate.
    ASSERT_EQ(formats.size(), 2u);
    for (const VideoFormat& f : formats) EXPECT_EQ(f.pixelFormat, PIXEL_FORMAT_MJPG);
    int w = 0, h = 0, ns = 0, pf = 0;
    double aspect = 0;
    ASSERT_TRUE(rig.manager->getCurrentVideoCaptureFormat(&w, &h, &aspect, &ns, &pf));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(pf, PIXEL_FORMAT_MJPG);
    EXPECT_FALSE(rig.manager->setVideoCaptureFormat(4096, 2160, 33333333, PIXEL_FORMAT_MJPG));
    VideoFormat huge = formats[0];
    huge.width = 4096;
    huge.height = 2160;
    EXPECT_FALSE(rig.manager->applyVideoCaptureFormat(huge));
    EXPECT_TRUE(log.has("too large (max decoder size = 3840x2176)."));
}

TEST(MediaManager, ScreenGrabberRatesAndRepeatedRequests) {
    ManagerRig rig;
    LogCapture log("libquenbitmm.CapturerVideoScreenGrabber.OSX", UniLogger::LEVEL_DEBUG);
    rig.manager->setScreenGrabbing(false, 0, false);  // already off: nothing
    EXPECT_FALSE(rig.manager->setScreenGrabbingFrameRate(5.0));
    EXPECT_EQ(rig.manager->getEngineVideo()->getFlags().screenGrabbing, false);
    rig.manager->setScreenGrabbing(true, 0, false);
    EXPECT_TRUE(rig.manager->isScreenGrabbing());
    EXPECT_TRUE(rig.manager->getEngineVideo()->getFlags().screenGrabbing);
    UniRef<CapturerVideo> grabber = rig.manager->getScreenGrabber();
    ASSERT_NE(grabber.get(), nullptr);
    EXPECT_EQ(grabber->getFrameInterval(), 100000000);  // 10 frames a second
    // Standard video sharing sends the screen at 50 frames a second.
    ASSERT_TRUE(rig.manager->setLineStandardVideoSharing(0, true));
    EXPECT_EQ(grabber->getFrameInterval(), 20000000);
    EXPECT_TRUE(rig.manager->setScreenGrabbingFrameRate(10.0));
    EXPECT_EQ(grabber->getFrameInterval(), 100000000);
    // The same request again changes nothing; off stops the grabber, which stays.
    rig.manager->setScreenGrabbing(true, 0, false);
    rig.manager->setScreenGrabbing(false, 0, false);
    EXPECT_FALSE(rig.manager->getEngineVideo()->getFlags().screenGrabbing);
    UniRef<CapturerVideo> again = rig.manager->getScreenGrabber();
    EXPECT_EQ(again.get(), grabber.get());
    again.reset();
    grabber.reset();
}

// A shared screen reaches the presentation encoder's composer as the screen
// shows it: the grabber hands the engine I420 made in one pass from the
// grabbed pixels, which the engine takes as it is (top row first, blue and
// red in their planes), within 1 of libyuv's conversion of the same pixels.
TEST(MediaManager, TheSharedScreenReachesThePresentationOutputAsI420) {
    constexpr int kWidth = 64, kHeight = 48;
    struct ScreenBackend {
        ScreenBackend() { coregraphics::setBackend(&fake); }
        ~ScreenBackend() { coregraphics::setBackend(nullptr); }
        coregraphics::FakeScreenBackend fake;
    } screen;
    // Blue runs across, green down, red against both: a flip, a mirror or
    // swapped chroma planes each show.
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>(255 - x * 2 - y);
            p[3] = 255;
        }
    }
    std::vector<uint8_t> expected(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    uint8_t* const u = expected.data() + kWidth * kHeight;
    uint8_t* const v = u + kWidth * kHeight / 4;
    libyuv::ARGBToI420(pixels.data(), kWidth * 4, expected.data(), kWidth, u, kWidth / 2, v,
                       kWidth / 2, kWidth, kHeight);
    screen.fake.setPixels(kWidth, kHeight, pixels);

    ManagerRig rig;
    ASSERT_TRUE(rig.manager->startLineVideoOutput(0, true));
    ASSERT_TRUE(rig.manager->setLineOutputSize(0, kWidth, kHeight, true));
    rig.manager->setScreenGrabbing(true, 0, false);
    UniRef<CapturerVideo> grabber = rig.manager->getScreenGrabber();
    ASSERT_NE(grabber.get(), nullptr);
    EXPECT_EQ(grabber->getPixelFormat(), PIXEL_FORMAT_I420);
    FrameProducer* producer = rig.manager->getLineFrameProducer(0, true);
    ASSERT_NE(producer, nullptr);
    std::vector<uint8_t> out(expected.size());
    int worst = 256;
    EXPECT_TRUE(waitFor(
        [&] {
            if (producer->getFrame(out.data(), PIXEL_FORMAT_I420) != NF_SUCCESS ||
                producer->getWidth() != kWidth || producer->getHeight() != kHeight)
                return false;
            worst = 0;
            for (size_t i = 0; i < out.size(); ++i)
                worst = std::max(worst, std::abs(out[i] - expected[i]));
            return worst <= 1;
        },
        10000))
        << "worst difference " << worst;
    producer->release();
    rig.manager->setScreenGrabbing(false, 0, false);
    rig.manager->stopLineVideoOutput(0, true);
    grabber.reset();
}

// Standard video sharing puts the screen in the camera's place: the people
// encoder of the sharing line pulls composed pictures of the (white) screen,
// no longer the camera's (grey) pictures that keep coming, and the camera's
// again once the sharing stops.
TEST(MediaManager, StandardVideoSharingSendsTheScreenInPlaceOfTheCamera) {
    constexpr int kScreenWidth = 1280, kScreenHeight = 720, kWidth = 320, kHeight = 180;
    constexpr uint8_t kCameraLuma = 100;
    struct ScreenBackend {
        ScreenBackend() { coregraphics::setBackend(&fake); }
        ~ScreenBackend() { coregraphics::setBackend(nullptr); }
        coregraphics::FakeScreenBackend fake;
    } screen;
    screen.fake.setPixels(
        kScreenWidth, kScreenHeight,
        std::vector<uint8_t>(static_cast<size_t>(kScreenWidth) * kScreenHeight * 4, 255));

    ManagerRig rig;
    EngineVideo* engine = rig.manager->getEngineVideo();
    const auto camera = UniRef<CapturerPushedI420>::adopt(
        new CapturerPushedI420(UniStr("camera"), "CapturerPushedI420"));
    ASSERT_TRUE(engine->setCapturer(camera.get(), VIDEO_SRC_CAM));
    std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 128);
    std::memset(grey.data(), kCameraLuma, static_cast<size_t>(kWidth) * kHeight);
    std::atomic<bool> filming{true};
    std::thread film([&] {
        while (filming) {
            camera->hand(grey.data(), kWidth, kHeight);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_TRUE(rig.manager->startLineVideoOutput(0, false));
    ASSERT_TRUE(rig.manager->setLineOutputSize(0, kWidth, kHeight, false));
    FrameProducer* producer = rig.manager->getLineFrameProducer(0, false);
    ASSERT_NE(producer, nullptr);
    std::vector<uint8_t> out(grey.size());
    // The luma's lowest and highest values of the next composed picture.
    auto pullUntil = [&](uint8_t low, uint8_t high) {
        int darkest = -1, brightest = -1;
        const bool met = waitFor(
            [&] {
                if (producer->getFrame(out.data(), PIXEL_FORMAT_I420) != NF_SUCCESS) return false;
                const auto luma = std::minmax_element(out.begin(), out.begin() + kWidth * kHeight);
                darkest = *luma.first;
                brightest = *luma.second;
                return darkest >= low && brightest <= high;
            },
            5000);
        return ::testing::AssertionResult(met) << "luma " << darkest << ".." << brightest
                                               << ", wanted " << int(low) << ".." << int(high);
    };
    EXPECT_TRUE(pullUntil(kCameraLuma - 2, kCameraLuma + 2));  // the camera first
    ASSERT_TRUE(rig.manager->setLineStandardVideoSharing(0, true));
    rig.manager->setScreenGrabbing(true, 0, false);
    EXPECT_TRUE(pullUntil(230, 240));  // white in studio range is 235
    rig.manager->setScreenGrabbing(false, 0, false);
    ASSERT_TRUE(rig.manager->setLineStandardVideoSharing(0, false));
    EXPECT_TRUE(pullUntil(kCameraLuma - 2, kCameraLuma + 2));
    filming = false;
    film.join();
    producer->release();
    rig.manager->stopLineVideoOutput(0, false);
    engine->setCapturer(nullptr, VIDEO_SRC_CAM);
}

// Stopping the camera lets it go; starting it again makes it anew and scans
// its formats again, so a mode the camera gained in between is listed. An
// index outside the list reads nothing and leaves the outputs alone.
TEST(MediaManager, RestartingTheCameraMakesItAgainAndRescansItsFormats) {
    ManagerRig rig;
    rig.cameras.devices = {camera("c1", fourCC("yuvs"), {{640, 480, {rates(5, 30)}}})};
    CfgParams cfg = rig.settings("-", "-", "Cam c1");
    rig.core.setCfgParams(cfg);
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    rig.core.setCfgParams(cfg);
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
    ASSERT_TRUE(rig.manager->startCapturerVideo());
    EXPECT_TRUE(rig.manager->isCameraCapturing());
    EXPECT_EQ(rig.manager->getNumVideoCaptureFormats(), 1);
    EXPECT_TRUE(rig.manager->stopCapturerVideo());
    EXPECT_EQ(rig.manager->getCapturerVideo().get(), nullptr);
    EXPECT_EQ(rig.cameras.opened("c1"), nullptr);
    EXPECT_FALSE(rig.manager->isCameraCapturing());

    rig.cameras.devices[0].formats.push_back({1280, 720, {rates(5, 30)}});
    ASSERT_TRUE(rig.manager->startCapturerVideo());
    ASSERT_NE(rig.cameras.opened("c1"), nullptr);
    EXPECT_EQ(rig.cameras.opened("c1")->starts, 1);
    EXPECT_TRUE(rig.manager->isCameraCapturing());
    EXPECT_EQ(log.count("Scanning video capture formats of device"), 2);
    ASSERT_EQ(rig.manager->getNumVideoCaptureFormats(), 2);
    int w = -7, h = -7, ns = -7, pf = -7;
    ASSERT_TRUE(rig.manager->getVideoCaptureFormat(0, &w, &h, &ns, &pf));
    EXPECT_EQ(w, 1280);
    for (int index : {2, 3, -1}) {
        w = h = ns = pf = -7;
        EXPECT_FALSE(rig.manager->getVideoCaptureFormat(index, &w, &h, &ns, &pf)) << index;
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
        EXPECT_EQ(ns, -7);
        EXPECT_EQ(pf, -7);
    }
    EXPECT_TRUE(rig.manager->stopCapturerVideo());
}

constexpr int kPlaneW = 64, kPlaneH = 48;
using Frame = std::vector<uint8_t>;

// An I420 picture of a ramp with noise on it.
Frame noisyFrame(std::mt19937& rng) {
    std::normal_distribution<double> noise(0, 8);
    Frame f(static_cast<size_t>(kPlaneW) * kPlaneH * 3 / 2);
    for (size_t i = 0; i < f.size(); ++i) {
        const double value = 60 + static_cast<double>(i % kPlaneW) * 2 + noise(rng);
        f[i] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    }
    return f;
}

// What the camera path makes of two frames with its three plane denoisers at
// a level: the first filtered alone, the second against the first.
Frame denoisedAt(int level, const Frame& first, const Frame& second) {
    const int n = kPlaneW * kPlaneH;
    const int offsets[3] = {0, n, n + n / 4};
    const int widths[3] = {kPlaneW, kPlaneW / 2, kPlaneW / 2};
    const int heights[3] = {kPlaneH, kPlaneH / 2, kPlaneH / 2};
    Frame out(second.size());
    for (int p = 0; p < 3; ++p) {
        auto* denoiser = new VideoDenoise(VideoDenoise::MODE_CAST);
        denoiser->setLevel(level);
        Frame scratch(second.size());
        denoiser->process(nullptr, first.data() + offsets[p], nullptr, PIXEL_FORMAT_MONO, widths[p],
                          heights[p], scratch.data() + offsets[p]);
        denoiser->process(first.data() + offsets[p], second.data() + offsets[p], nullptr,
                          PIXEL_FORMAT_MONO, widths[p], heights[p], out.data() + offsets[p]);
        denoiser->release();
    }
    return out;
}

// "denoiseValue" 50 switches the camera denoiser on at level 50: the camera
// picture is what the denoisers at that level make of the frames; -1 switches
// it off again and the frames pass untouched.
TEST(MediaManager, TheDenoiseValueSwitchesTheCameraDenoiser) {
    std::mt19937 rng(7);
    const Frame first = noisyFrame(rng);
    const Frame second = noisyFrame(rng);
    const Frame atFifty = denoisedAt(50, first, second);
    ASSERT_NE(atFifty, second);
    ASSERT_NE(atFifty, denoisedAt(100, first, second));
    ASSERT_NE(atFifty, denoisedAt(0, first, second));

    ManagerRig rig;
    auto* camera = new engine_fakes::FakeCapturer(kPlaneW, kPlaneH, PIXEL_FORMAT_I420);
    CfgParams cfg = rig.settings("-", "-");
    cfg.denoiseValue = 50;
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    EXPECT_TRUE(log.has("Setting capture Wiener denoise level 50"));
    // Applying the settings detached the (absent) camera: attached now.
    ASSERT_TRUE(rig.manager->setCameraSource(camera));
    camera->deliver(first);
    camera->deliver(second);
    EXPECT_EQ(pictureOf(rig.manager, VIDEO_SRC_CAM), atFifty);

    cfg.denoiseValue = -1;
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    ASSERT_TRUE(rig.manager->setCameraSource(camera));
    camera->deliver(second);
    EXPECT_EQ(pictureOf(rig.manager, VIDEO_SRC_CAM), second);
    rig.manager->setCameraSource(nullptr);
    camera->release();
}

// A forced request is applied even when it asks for what is already set: a
// grabber stopped behind the manager's back runs again, and the engine's
// flag is set again. (The grab thread reports itself running once it has
// begun, a little after start returns.)
TEST(MediaManager, AForcedScreenGrabbingRequestIsAppliedAgain) {
    ManagerRig rig;
    rig.manager->setScreenGrabbing(true, 0, false);
    UniRef<CapturerVideo> grabber = rig.manager->getScreenGrabber();
    ASSERT_NE(grabber.get(), nullptr);
    auto running = [&] { return grabber->getState() == CapturerVideoScreenGrabber::STATE_RUNNING; };
    EXPECT_TRUE(waitFor(running, 5000));
    ASSERT_TRUE(grabber->stop(MediaManager::kDeviceTimeoutMs));
    rig.manager->getEngineVideo()->setScreenGrabbing(false);
    rig.manager->setScreenGrabbing(true, 0, false);
    EXPECT_FALSE(rig.manager->getEngineVideo()->getFlags().screenGrabbing);
    EXPECT_FALSE(waitFor(running, 300));
    rig.manager->setScreenGrabbing(true, 0, true);
    EXPECT_TRUE(rig.manager->getEngineVideo()->getFlags().screenGrabbing);
    EXPECT_TRUE(waitFor(running, 5000));
    EXPECT_TRUE(rig.manager->isScreenGrabbing());
    rig.manager->setScreenGrabbing(false, 0, false);
    EXPECT_EQ(grabber->getState(), CapturerVideoScreenGrabber::STATE_STOPPED);
    grabber.reset();
}

TEST(MediaManager, LineWiringChecksItsLines) {
    ManagerRig rig(2);
    EXPECT_FALSE(rig.manager->setLineAudioConnected(-1, true));
    EXPECT_FALSE(rig.manager->setLineAudioConnected(2, true));
    EXPECT_TRUE(rig.manager->setLineAudioConnected(1, true));
    rig.core.onHold[0] = true;
    EXPECT_TRUE(rig.manager->setLineAudioConnected(0, false));
}

// An archive whose readers fail after the first bytes (a damaged entry).
class FailingReadArchive : public ArcHandlerFileSys {
public:
    class FailingReader : public Reader {
    public:
        int readBytes(void* buffer, int size) override {
            if (given_ > 0) return -1;
            given_ = size < 4 ? size : 4;
            std::memset(buffer, 0, size_t(given_));
            return given_;
        }

    private:
        int given_ = 0;
    };
    explicit FailingReadArchive(const char* root) : ArcHandlerFileSys(root) {}
    Reader* openReader(const char*) override { return new FailingReader(); }
    // The folder's own measure opens a file reader; this entry is 2000 bytes.
    long getSize(const char*) override { return 2000; }
};

TEST(MediaManager, RawPcmSoundsReadWholeSamplesOrNothing) {
    ManagerRig rig;
    ScratchFolder folder;
    std::vector<uint8_t> bytes(2001);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    ASSERT_TRUE(
        test_files::writeFile(folder.file("odd.pcm"), std::string(bytes.begin(), bytes.end())));
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);

    // An odd size drops its last byte: 1000 samples, just the file's bytes.
    UniRef<ArcHandlerFileSys> archive =
        UniRef<ArcHandlerFileSys>::adopt(new ArcHandlerFileSys(folder.path().c_str()));
    UniRef<UniWav> sound =
        UniRef<UniWav>::adopt(rig.manager->loadSound(UniStr("odd.pcm"), archive.get()));
    ASSERT_TRUE(sound);
    EXPECT_EQ(48000, sound->getSampleRate());
    ASSERT_EQ(2000, sound->getDataSize());
    EXPECT_EQ(0, std::memcmp(bytes.data(), sound->getData(), 2000));
    EXPECT_EQ(1, log.count("Odd number of bytes in audio PCM resource \"odd.pcm\""));

    // A read that fails gives no sound, and says so.
    UniRef<FailingReadArchive> failing =
        UniRef<FailingReadArchive>::adopt(new FailingReadArchive(folder.path().c_str()));
    EXPECT_EQ(nullptr, rig.manager->loadSound(UniStr("odd.pcm"), failing.get()));
    EXPECT_EQ(1, log.count("Error reading resource \"odd.pcm\" (4 of 2000 bytes)."));
    // A missing entry neither.
    EXPECT_EQ(nullptr, rig.manager->loadSound(UniStr("none.pcm"), archive.get()));
}

}  // namespace
