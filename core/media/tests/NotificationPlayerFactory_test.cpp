#include <gtest/gtest.h>

#include "audio/aec/AECHandlerHolder.h"
#include "audio/notification/NotificationPlayer.h"
#include "audio/notification/NotificationPlayerHost.h"
#include "codec/wav/UniWav.h"
#include "devicemodel/CapturerAudio.h"
#include "media/manager/NotificationPlayerFactory.h"

namespace {

class Host : public NotificationPlayerHost {
public:
    UniRef<UniWav> loadResource(const UniStr&, ArcHandler*) override { return nullptr; }
    void onNotificationPlayerFinished(NotificationPlayer*) override {}
};

class Speaker : public RendererAudioWithAEC {
public:
    Speaker() : RendererAudioWithAEC(UniStr("spk"), 1) {}
    const char* getClassName() override { return "Speaker"; }
    bool isOpen() override { return true; }
    bool isEnabled() override { return false; }
    bool setEnabled(bool) override { return true; }
    AudioFormat getAudioFormat() override { return AudioFormat::pcmMono(48000); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool) override { return true; }
    bool isMuted() override { return false; }
};

// A device of any class that plays resources by itself.
class PlayingDevice : public UniDevice, public ResourcePlayerDevice {
public:
    explicit PlayingDevice(int deviceClass) : UniDevice(deviceClass, UniStr("ringer")) {}
    const char* getClassName() override { return "PlayingDevice"; }
    bool open(const UniStr&, int loop) override {
        openedLoop = loop;
        return true;
    }
    void addListener(ListenerResourcePlayer*) override {}
    void removeListener(ListenerResourcePlayer*) override {}
    bool isPlaying() override { return false; }
    bool start(bool) override { return true; }
    int openedLoop = -1;
};

TEST(NotificationPlayerFactory, ThePlayerFollowsTheDeviceClass) {
    Host host;
    struct Case {
        int deviceClass;
        bool player;  // a resource player, or none
    } resourceCases[] = {{UniDevice::CLASS_RESOURCE_PLAYER_AUDIO, true},
                         {UniDevice::CLASS_VIBRATOR, true},
                         {UniDevice::CLASS_RINGER, true},
                         {UniDevice::CLASS_RENDERER_VIDEO, false},
                         {UniDevice::CLASS_MIXER_RENDERER_AUDIO, false},
                         {0, false},
                         {10, false}};
    for (const Case& c : resourceCases) {
        SCOPED_TRACE(c.deviceClass);
        auto* device = new PlayingDevice(c.deviceClass);
        NotificationPlayer* player = createNotificationPlayer(
            nullptr, &host, UniStr("wav/tone.wav"), true, UniStr("asked"), device);
        ASSERT_EQ(player != nullptr, c.player);
        EXPECT_EQ(device->getRefCount(), c.player ? 2 : 1);
        if (player != nullptr) {
            EXPECT_NE(dynamic_cast<NotificationPlayerResource*>(player), nullptr);
            EXPECT_EQ(player->getRefCount(), 1);
            EXPECT_EQ(player->getDeviceName(), UniStr("asked"));
            // The loop flag reaches the device with the resource.
            EXPECT_TRUE(player->start(false));
            EXPECT_EQ(device->openedLoop, 1);
            player->release();
        }
        EXPECT_EQ(device->getRefCount(), 1);
        device->release();
    }
    // An ordinary renderer gets the player that renders the samples itself.
    auto* speaker = new Speaker();
    NotificationPlayer* player = createNotificationPlayer(nullptr, &host, UniStr("wav/tone.wav"),
                                                          true, UniStr("spk"), speaker);
    ASSERT_NE(player, nullptr);
    EXPECT_NE(dynamic_cast<NotificationPlayerPCM*>(player), nullptr);
    EXPECT_EQ(player->getRefCount(), 1);
    EXPECT_EQ(speaker->getRefCount(), 2);
    player->release();
    EXPECT_EQ(speaker->getRefCount(), 1);
    speaker->release();
    EXPECT_EQ(createNotificationPlayer(nullptr, &host, UniStr("x"), false, UniStr(), nullptr),
              nullptr);
}

}  // namespace
