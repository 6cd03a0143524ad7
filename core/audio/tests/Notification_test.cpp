#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/notification/NotificationCfgMgr.h"
#include "audio/notification/NotificationPlayer.h"
#include "audio/notification/NotificationPlayerHost.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "audio/registry/UniEnumerator.h"
#include "audio/resampler/AudioResampler.h"
#include "base/object/UniRef.h"
#include "codec/wav/UniWav.h"
#include "support/FakeAudioDevices.h"

namespace {

// The owner: hands out one sound and keeps the end reports.
struct FakeHost : public NotificationPlayerHost {
    int rate = 48000;
    std::vector<int16_t> sound;
    int loads = 0;
    std::vector<NotificationPlayer*> finished;
    UniRef<UniWav> loadResource(const UniStr&, ArcHandler*) override {
        ++loads;
        if (sound.empty()) return nullptr;
        auto wav = UniRef<UniWav>::adopt(new UniWav(static_cast<int>(sound.size()), rate, 1, 16));
        std::memcpy(wav->getData(), sound.data(), sound.size() * 2);
        return wav;
    }
    void onNotificationPlayerFinished(NotificationPlayer* player) override {
        finished.push_back(player);
    }
};

std::vector<int16_t> counting(int n) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
    return x;
}

// A player of the host's sound `file` on the speaker "spk".
UniRef<NotificationPlayerPCM> playerOn(FakeHost& host, FakeRendererAudio& speaker,
                                       const char* file) {
    return UniRef<NotificationPlayerPCM>::adopt(
        new NotificationPlayerPCM(nullptr, &host, UniStr(file), UniStr("spk"), &speaker));
}

TEST(AudioNotificationPlayer, LoopWrapsWithoutEverEnding) {
    FakeHost host;
    host.sound = counting(100);
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("spk", 48000));
    auto player = playerOn(host, *speaker, "wav/ring.wav");
    ASSERT_TRUE(player->start(true));
    EXPECT_TRUE(speaker->isEnabled());
    std::vector<int16_t> block(480);
    int next = 1;
    for (int b = 0; b < 20; ++b) {
        ASSERT_TRUE(speaker->render(block.data(), 480));
        for (int16_t v : block) {
            ASSERT_EQ(v, next);
            next = next % 100 + 1;
        }
    }
    EXPECT_TRUE(host.finished.empty());
    // The stop fades the sound out in the next block and ends on silence;
    // the owner's stop when it collects the player turns the renderer off.
    EXPECT_TRUE(player->stop());
    EXPECT_TRUE(speaker->isEnabled());
    const int fade = player->getFadeSamples();
    ASSERT_TRUE(speaker->render(block.data(), 480));
    EXPECT_EQ(block[0], next * fade / (fade + 1));
    EXPECT_EQ(block[size_t(fade)], 0);
    int blocks = 1;
    while (speaker->render(block.data(), 480) && blocks < 10) ++blocks;
    EXPECT_EQ(blocks + 1, NotificationPlayerPCM::kEndPasses);  // the third answers false
    EXPECT_EQ(host.finished.size(), 1u);
    EXPECT_TRUE(player->stop());
    EXPECT_FALSE(speaker->isEnabled());
    EXPECT_EQ(host.finished.size(), 1u);
    // The player holds the renderer until it goes, and leaves it disabled.
    EXPECT_EQ(speaker->getRefCount(), 2);
    player.reset();
    EXPECT_EQ(speaker->getRefCount(), 1);
    EXPECT_EQ(speaker->getListenerCount(), 0);
}

// A looping sound started again and again while the renderer's thread pulls
// from it: every block is the sound read on from one place (ThreadSanitizer
// checks that the restart and the pull share the player's lock).
TEST(AudioNotificationPlayerThreads, RestartWhileTheRendererPulls) {
    FakeHost host;
    host.sound = counting(100);
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("spk", 48000));
    auto player = playerOn(host, *speaker, "wav/ring.wav");
    ASSERT_TRUE(player->start(true));
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::atomic<int> broken{0};
    std::thread pull([&] {
        std::vector<int16_t> block(480);
        while (!done.load()) {
            speaker->render(block.data(), static_cast<int>(block.size()));
            for (size_t i = 1; i < block.size(); ++i) {
                if (block[i] != block[i - 1] % 100 + 1) {
                    broken.fetch_add(1);
                    break;
                }
            }
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(player->start(true));
        if (i % 30 == 0) std::this_thread::yield();
    }
    while (blocks.load() < 50) std::this_thread::yield();
    done = true;
    pull.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(speaker->getListenerCount(), 1);
    // The stop fades; the collection's stop turns the renderer off.
    EXPECT_TRUE(player->stop());
    std::vector<int16_t> block(480);
    for (int i = 0; i < 10 && speaker->render(block.data(), 480); ++i) {
    }
    EXPECT_TRUE(player->stop());
    EXPECT_FALSE(speaker->isEnabled());
    EXPECT_EQ(speaker->getListenerCount(), 0);
}

// A one-shot sound pads its last block, answers true once more, then false;
// the owner hears of the end exactly once, whether or not the renderer
// honours the false answer.
TEST(AudioNotificationPlayer, OneShotEndsAndReportsOnce) {
    for (bool honours : {true, false}) {
        FakeHost host;
        host.sound = counting(700);
        auto speaker =
            UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("spk", 48000, honours));
        auto player = playerOn(host, *speaker, "wav/beep.wav");
        ASSERT_TRUE(player->start(false));
        std::vector<int16_t> block(480);
        EXPECT_TRUE(speaker->render(block.data(), 480));
        // The sound's last fade samples fall to zero.
        const int fade = player->getFadeSamples();
        ASSERT_GT(fade, 220);  // the fade begins in the first block
        EXPECT_EQ(block[size_t(699 - fade)], 700 - fade);
        EXPECT_EQ(block[size_t(700 - fade)], (701 - fade) * fade / (fade + 1));
        EXPECT_TRUE(speaker->render(block.data(), 480));  // the end: padded
        EXPECT_EQ(block[219], 700 / (fade + 1));
        EXPECT_EQ(block[220], 0);
        EXPECT_TRUE(speaker->render(block.data(), 480));
        EXPECT_FALSE(speaker->render(block.data(), 480));
        for (int i = 0; i < 5; ++i) {
            speaker->render(block.data(), 480);
            EXPECT_EQ(block[0], 0);
        }
        EXPECT_EQ(host.finished.size(), 1u) << honours;
        // The owner collects: stop disables the renderer; no second report.
        EXPECT_TRUE(player->stop());
        EXPECT_FALSE(speaker->isEnabled());
        EXPECT_EQ(host.finished.size(), 1u) << honours;
    }
}

// Every way a sound ends: the output fades to zero over the player's fade,
// no step from one sample to the next is larger than the sound's own, the
// silence after the sound fills the renderer's queue before the end is
// reported (once), and the owner's collection turns the renderer off.
TEST(AudioNotificationPlayer, EverySoundEndsOnAFadeWithoutAStep) {
    struct Case {
        const char* name;
        bool loop;
        int minimumMs;
        int stopAtBlock;  // -1: no stop, the sound runs out
        int outputDelayMs;
    };
    const Case cases[] = {
        {"loop stopped", true, 0, 5, 0},
        {"loop stopped, 100 ms queued", true, 0, 5, 100},
        {"one-shot to its end", false, 0, -1, 0},
        {"one-shot to its end, 100 ms queued", false, 0, -1, 100},
        {"one-shot stopped midway", false, 0, 3, 0},
        {"deferred stop", true, 150, 2, 0},
    };
    constexpr double kPiHere = 3.14159265358979323846;
    constexpr int kAmplitude = 16000;
    std::vector<int16_t> sound(9800);  // 700 Hz: 142.9 cycles, not ending at zero
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] =
            int16_t(std::lround(kAmplitude * std::sin(2 * kPiHere * 700 * double(i) / 48000)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.sound = sound;
        auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("spk", 48000));
        speaker->setOutputDelayMs(c.outputDelayMs);
        auto player = playerOn(host, *speaker, "wav/tone.wav");
        ASSERT_TRUE(player->start(c.loop));
        if (c.minimumMs > 0) player->setMinimumPlayTime(c.minimumMs);
        std::vector<int16_t> heard;
        std::vector<int16_t> block(480);
        bool more = true;
        for (int b = 0; more && b < 200; ++b) {
            if (b == c.stopAtBlock) {
                EXPECT_TRUE(player->stop());
            }
            more = speaker->render(block.data(), 480);
            heard.insert(heard.end(), block.begin(), block.end());
        }
        ASSERT_FALSE(more);
        EXPECT_EQ(host.finished.size(), 1u);
        EXPECT_TRUE(speaker->isEnabled());
        EXPECT_TRUE(player->stop());  // the owner's collection
        EXPECT_FALSE(speaker->isEnabled());
        EXPECT_EQ(host.finished.size(), 1u);

        // The sound's own largest step, its loop's seam included.
        int ownStep = 0;
        for (size_t i = 1; i <= sound.size(); ++i) {
            const int16_t now = i < sound.size() ? sound[i] : sound[0];
            if (i < sound.size() || c.loop)
                ownStep = std::max(ownStep, std::abs(now - sound[i - 1]));
        }
        int largestStep = 0;
        for (size_t i = 1; i < heard.size(); ++i)
            largestStep = std::max(largestStep, std::abs(heard[i] - heard[i - 1]));
        EXPECT_LE(largestStep, ownStep + ownStep / 100 + 1);
        // The fade: the last audible samples fall to zero.
        size_t last = heard.size();
        while (last > 0 && heard[last - 1] == 0) --last;
        ASSERT_GT(last, size_t(player->getFadeSamples()));
        const size_t fade = size_t(player->getFadeSamples());
        int lastMs = 0, fadeHalf = 0;
        for (size_t i = last - 48; i < last; ++i) lastMs = std::max(lastMs, std::abs(heard[i]));
        for (size_t i = last - fade / 2; i < last; ++i)
            fadeHalf = std::max(fadeHalf, std::abs(heard[i]));
        EXPECT_LT(lastMs, kAmplitude / 4);
        EXPECT_LE(fadeHalf, kAmplitude / 2 + 200);
        // The silence after it fills the renderer's queue and the end passes.
        const size_t silence = heard.size() - last;
        EXPECT_GE(silence, size_t(48 * c.outputDelayMs));
        EXPECT_LT(silence, size_t(48 * c.outputDelayMs) + 4 * 480);
    }
}

// A stop that the renderer never pulls a fade for still ends: asked again
// past the deadline, it turns the renderer off.
TEST(AudioNotificationPlayer, StopTurnsOffAfterTheDeadlineWhenNothingPulls) {
    FakeHost host;
    host.sound = counting(4800);
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("spk", 48000));
    auto player = playerOn(host, *speaker, "wav/ring.wav");
    ASSERT_TRUE(player->start(true));
    std::vector<int16_t> block(480);
    speaker->render(block.data(), 480);
    EXPECT_TRUE(player->stop());
    EXPECT_TRUE(player->stop());
    EXPECT_TRUE(speaker->isEnabled());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(NotificationPlayerPCM::kFadeDeadlineMs + 20));
    EXPECT_TRUE(player->stop());
    EXPECT_FALSE(speaker->isEnabled());
    EXPECT_EQ(host.finished.size(), 1u);
    // Nothing played: nothing to fade, off at once.
    ASSERT_TRUE(player->start(true));
    EXPECT_TRUE(player->stop());
    EXPECT_FALSE(speaker->isEnabled());
}

TEST(AudioNotificationPlayer, MinimumPlayTimeDefersTheStop) {
    FakeHost host;
    host.sound = counting(4800);
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("spk", 48000));
    auto player = playerOn(host, *speaker, "wav/ring.wav");
    ASSERT_TRUE(player->start(true));
    EXPECT_TRUE(player->setMinimumPlayTime(1000));
    std::vector<int16_t> block(480);
    for (int i = 0; i < 20; ++i) speaker->render(block.data(), 480);  // 200 ms
    EXPECT_TRUE(player->stop());
    EXPECT_TRUE(speaker->isEnabled());  // the sound goes on
    int blocks = 20;
    while (speaker->render(block.data(), 480) && blocks < 500) ++blocks;
    // Ended by the deferred stop once 1000 ms were played, after three passes
    // (the samples copied when the loop wraps do not count as played).
    EXPECT_GE(player->getPlayed(), 48000);
    EXPECT_LT(player->getPlayed(), 48000 + 3 * 480);
    EXPECT_LE(blocks, 115);
    EXPECT_EQ(host.finished.size(), 1u);
    EXPECT_TRUE(player->stop());  // the owner's collection
    EXPECT_FALSE(speaker->isEnabled());
    EXPECT_EQ(host.finished.size(), 1u);
}

TEST(AudioNotificationPlayer, SixteenKilohertzSoundConvertedOnce) {
    FakeHost host;
    host.rate = 16000;
    host.sound = std::vector<int16_t>(1600, 1000);
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("spk", 48000));
    auto player = playerOn(host, *speaker, "wav/16k.wav");
    ASSERT_TRUE(player->start(false));
    EXPECT_EQ(player->getSampleCount(), AudioResampler(16000, 48000).getOutputLength(1600));
    player->stop();
    ASSERT_TRUE(player->start(false));
    EXPECT_EQ(host.loads, 1);
    player->stop();
    FakeHost missing;
    auto other = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("spk", 48000));
    auto failing = playerOn(missing, *other, "wav/none.wav");
    EXPECT_FALSE(failing->start(false));
    EXPECT_FALSE(other->isEnabled());
}

struct FakeRingerDevice : public ResourcePlayerDevice {
    bool opens = true;
    bool playing = false;
    ListenerResourcePlayer* listener = nullptr;
    bool open(const UniStr&, int) override { return opens; }
    void addListener(ListenerResourcePlayer* l) override { listener = l; }
    void removeListener(ListenerResourcePlayer*) override { listener = nullptr; }
    bool isPlaying() override { return playing; }
    bool start(bool on) override {
        playing = on;
        return true;
    }
};

TEST(AudioNotificationPlayer, ResourcePlayerReportsEveryDeviceEnd) {
    FakeHost host;
    auto device = UniRef<FakeRingerDevice>::adopt(new FakeRingerDevice());
    auto player = UniRef<NotificationPlayerResource>::adopt(new NotificationPlayerResource(
        nullptr, &host, UniStr("ring"), 1, UniStr("ringer"), device.get()));
    EXPECT_EQ(device->getRefCount(), 2);
    ASSERT_TRUE(player->start(false));
    EXPECT_TRUE(player->isPlaying());
    device->listener->onStopPlaying();
    device->listener->onStopPlaying();
    EXPECT_EQ(host.finished.size(), 2u);
    EXPECT_TRUE(player->stop());
    EXPECT_EQ(host.finished.size(), 2u);  // stop reported already
    player.reset();
    EXPECT_EQ(device->getRefCount(), 1);
    auto without = UniRef<NotificationPlayerResource>::adopt(
        new NotificationPlayerResource(nullptr, &host, UniStr("ring"), 0, UniStr("x"), nullptr));
    EXPECT_FALSE(without->start(true));
    EXPECT_FALSE(without->stop());
    EXPECT_FALSE(without->isPlaying());
}

struct NamesEnumerator : public MMEnumeratorRendererAudio {
    std::vector<std::string> offered;
    NamesEnumerator(const char* name, std::vector<std::string> names)
        : MMEnumeratorRendererAudio(UniStr(name)), offered(std::move(names)) {}
    UniStrList* enumerate() override {
        auto* list = new UniStrList();
        for (const auto& n : offered) list->addCString(n.c_str());
        return list;
    }
    UniStr defaultName() override {
        return offered.empty() ? UniStr() : UniStr(offered[0].c_str());
    }
    UniRef<UniDevice> instantiate(int) override { return nullptr; }
};

struct CfgFixture {
    GlobalDeviceEnumerator registry;
    NamesEnumerator speakers{"CoreAudio", {"Built-in Output", "USB Headset"}};
    NamesEnumerator notifications{"CoreAudio", {"Built-in Output", "USB Headset"}};
    NotificationCfgMgr manager{&registry};
    CfgFixture() {
        registry.registerClassEnumerator(1, &speakers);
        registry.registerCategoryEnumerator(1, &notifications);
        registry.refreshClass(1);
        registry.refreshCategory(1);
    }
};

TEST(AudioNotificationConfig, LoadFlagsTable) {
    const char* missing =
        R"([{"device":"Gone","deviceClass":"RendererAudio","resource":"wav/ring.wav"}])";
    struct Case {
        int flags;
        const char* text;
        int valid;
        int entries;
        int invalid;
    };
    const Case cases[] = {
        {0, missing, 0, 0, 1},
        {5, missing, 1, 1, 0},
        {2, R"([{"device":"USB Headset","resource":"r"},{"device":"USB Headset","resource":""}])",
         1, 0, 1},
        {0, R"([{"device":"USB Headset","deviceClass":"ringer","resource":""}])", 0, 0, 1},
        {0, R"([{"deviceClass":"ringer","resource":"wav/ring.wav"}])", 1, 1, 0},
        {0, "not json", 0, 0, 0},
        {0, R"([1, "x", {"device":5}])", 0, 0, 3},
    };
    for (const Case& c : cases) {
        CfgFixture f;
        std::vector<UniRef<NotificationCfgEntry>> invalid;
        EXPECT_EQ(f.manager.load(c.flags, UniStr(c.text), &invalid), c.valid)
            << c.text << " " << c.flags;
        EXPECT_EQ(f.manager.getEntryCount(), c.entries) << c.text << " " << c.flags;
        EXPECT_EQ(static_cast<int>(invalid.size()), c.invalid) << c.text << " " << c.flags;
        for (const auto& e : invalid) EXPECT_EQ(e->getRefCount(), 1);  // handed over
    }
    CfgFixture f;
    f.manager.load(5, UniStr(missing), nullptr);
    const UniRef<NotificationCfgEntry> entry = f.manager.getEntry(0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getRefCount(), 2);  // the manager's and ours
    EXPECT_STREQ(entry->getDeviceName().c_str(), "Built-in Output");
    EXPECT_EQ(entry->getDeviceClass(), 1);
    EXPECT_FALSE(f.manager.getEntry(1));
    EXPECT_STREQ(
        f.manager.toJson().c_str(),
        R"([{"device":"Built-in Output","deviceClass":"RendererAudio","resource":"wav\/ring.wav"}])");
    f.manager.load(0, UniStr("[]"), nullptr);
    EXPECT_STREQ(f.manager.toJson().c_str(), "[]");
}

TEST(AudioNotificationConfig, ActiveListFollowsTheDevicesPresent) {
    CfgFixture f;
    const char* text =
        R"([{"device":"USB Headset","resource":"a"},{"deviceClass":"ringer","resource":"b"}])";
    EXPECT_EQ(f.manager.load(0, UniStr(text), nullptr), 2);
    EXPECT_FALSE(f.manager.isActiveUpToDate());
    f.manager.resolveActive();
    EXPECT_EQ(f.manager.getActiveEntryCount(), 2);
    const UniRef<NotificationCfgEntry> ringer = f.manager.getActiveEntry(1);
    ASSERT_TRUE(ringer);
    EXPECT_FALSE(ringer->isValid());  // no device name: invalid when resolved
    EXPECT_FALSE(f.manager.getActiveEntry(2));
    EXPECT_FALSE(f.manager.isActiveUpToDate());
    UniRef<NotificationCfgEntry> found = f.manager.findEntryByClass(9);
    ASSERT_TRUE(found);
    EXPECT_FALSE(f.manager.findEntryByClass(0));
    auto replacement = UniRef<NotificationCfgEntry>::adopt(
        new NotificationCfgEntry(UniStr("USB Headset"), 1, UniStr("b")));
    const UniRef<NotificationCfgEntry> old = f.manager.replaceEntry(1, replacement.get());
    EXPECT_EQ(old, found);
    EXPECT_EQ(old->getRefCount(), 2);  // ours twice: the manager let it go
    EXPECT_EQ(replacement->getRefCount(), 2);
    EXPECT_FALSE(f.manager.replaceEntry(5, replacement.get()));
    EXPECT_FALSE(f.manager.replaceEntry(0, nullptr));
    EXPECT_EQ(replacement->getRefCount(), 2);
    f.manager.resolveActive();
    EXPECT_TRUE(f.manager.isActiveUpToDate());
    f.notifications.offered = {"Built-in Output"};
    f.registry.refreshCategory(1);
    f.manager.resolveActive();
    EXPECT_FALSE(f.manager.isActiveUpToDate());  // the headset has gone
    f.manager.clearActiveEntries();
    EXPECT_FALSE(f.manager.hasActiveList());
    EXPECT_EQ(f.manager.getActiveEntryCount(), 0);
    EXPECT_EQ(ringer->getRefCount(), 1);  // the cleared list let it go
    f.manager.clearEntries();
    EXPECT_EQ(replacement->getRefCount(), 1);
}

}  // namespace
