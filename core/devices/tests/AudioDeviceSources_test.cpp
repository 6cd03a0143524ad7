// Audio devices of several back-ends in one process: the enumerators list
// every installed source's devices, and each device and mixer runs on the
// back-end of the source that listed it, whatever the process-wide back-end
// is and though the sources use the same UIDs.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DevicesTestSupport.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/object/UniRef.h"
#include "devices/audio/AudioDeviceSources.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "devices/audio/MixerAudioCA.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::waitFor;

constexpr int kCaptureClass = UniDevice::CLASS_CAPTURER_AUDIO;

std::vector<std::string> names(UniEnumerator& enumerator) {
    std::vector<std::string> listed;
    for (int i = 0; i < enumerator.getCount(); ++i)
        listed.push_back(enumerator.getDeviceName(i).c_str());
    return listed;
}

// The process-wide back-end (the fixture's) has a device of its own; two
// sources have a microphone and a loudspeaker each, under the same UIDs.
class AudioDeviceSourcesTest : public FakeAudioTest {
protected:
    void SetUp() override {
        FakeAudioTest::SetUp();
        backend.addDevice(device("mic", "Process microphone", 1, 1));
        for (auto* source : {&first, &second}) {
            const std::string side = source == &first ? "first" : "second";
            auto mic = device("mic", (side + " microphone").c_str(), 1, 0);
            mic.in.volume[0] = {};
            mic.in.mute[0] = {};
            auto speaker = device("speaker", (side + " loudspeaker").c_str(), 0, 1);
            speaker.out.volume[0] = {};
            source->addDevice(mic);
            source->addDevice(speaker);
            source->setDefault(true, "mic");
            source->setDefault(false, "speaker");
        }
    }
    void TearDown() override {
        AudioDeviceSources::uninstall();
        FakeAudioTest::TearDown();
    }
    static AudioDeviceSource of(coreaudio::FakeBackend& fake) {
        AudioDeviceSource source;
        source.backend = &fake;
        return source;
    }

    coreaudio::FakeBackend first;
    coreaudio::FakeBackend second;
};

TEST_F(AudioDeviceSourcesTest, EachListedDeviceRunsOnTheBackEndOfItsSource) {
    AudioDeviceSources::install({of(first), of(second)});
    MMEnumeratorCapturerAudioCA capture;
    MMEnumeratorRendererAudioCA playback;
    EXPECT_EQ(names(capture), (std::vector<std::string>{"first microphone", "second microphone"}));
    EXPECT_EQ(names(playback),
              (std::vector<std::string>{"first loudspeaker", "second loudspeaker"}));

    // Found by name through the registry, as the media manager finds it.
    GlobalDeviceEnumerator registry;
    registry.registerClassEnumerator(kCaptureClass, &capture);
    auto mic = uniDeviceAs<CoreAudioCapturer>(
        registry.createDeviceByClass(kCaptureClass, UniStr("second microphone")));
    ASSERT_TRUE(mic);
    ASSERT_TRUE(mic->isOpen());
    EXPECT_EQ(mic->getUid(), "mic");
    BlockSink sink;
    mic->addListener(&sink);
    ASSERT_TRUE(mic->start());
    std::vector<int16_t> samples(960, 7);
    EXPECT_EQ(first.pushInput("mic", samples.data(), 960), 0);
    EXPECT_EQ(backend.pushInput("mic", samples.data(), 960), 0);
    EXPECT_EQ(second.pushInput("mic", samples.data(), 960), 1);
    EXPECT_TRUE(waitFor([&] { return sink.count == 1; }));
    EXPECT_EQ(second.listenerCount("mic", true), 3);  // its rate, buffer and overload notices
    EXPECT_EQ(first.listenerCount("mic", true), 0);
    mic->stop();
    mic->removeListener(&sink);
    mic.reset();
    EXPECT_EQ(second.listenerCount("mic", true), 0);

    auto speaker =
        uniDeviceAs<CoreAudioRenderer>(playback.createDevice(UniStr("first loudspeaker")));
    ASSERT_TRUE(speaker);
    EXPECT_TRUE(speaker->isOpen());
    EXPECT_EQ(first.listenerCount("speaker", false), 3);
    EXPECT_EQ(second.listenerCount("speaker", false), 0);
    speaker.reset();

    // The mixers too: the second loudspeaker's volume is the second source's.
    MMEnumeratorMixerAudioCA mixers(1);
    ASSERT_EQ(mixers.getMixerCount(), 2);
    auto mixer = uniDeviceAs<MixerAudioCA>(mixers.createDeviceAt(1));
    ASSERT_TRUE(mixer);
    EXPECT_TRUE(mixer->setVolume(40));
    EXPECT_FLOAT_EQ(second.device("speaker")->out.volume[0].volume, 0.4f);
    EXPECT_FLOAT_EQ(first.device("speaker")->out.volume[0].volume, 1.0f);
    mixer.reset();
}

TEST_F(AudioDeviceSourcesTest, ASourceNamesItsDefaultDevicesAndMayKeepItsInputVolume) {
    AudioDeviceSource server = of(first);
    server.defaultInputName = "server default source";
    server.defaultOutputName = "server default sink";
    server.fixedInputVolume = true;
    AudioDeviceSources::install({server, of(second)});
    MMEnumeratorCapturerAudioCA capture;
    EXPECT_EQ(names(capture), (std::vector<std::string>{"server default source", "first microphone",
                                                        "second microphone"}));
    EXPECT_STREQ(capture.defaultName().c_str(), "server default source");
    EXPECT_STREQ(capture.getUid(0).c_str(), coreaudio::kDefaultInputUid);

    // The alias follows the source's default.
    auto mic = uniDeviceAs<CoreAudioCapturer>(capture.createDeviceAt(0));
    ASSERT_TRUE(mic->isOpen());
    BlockSink sink;
    mic->addListener(&sink);
    ASSERT_TRUE(mic->start());
    std::vector<int16_t> samples(960, 3);
    EXPECT_EQ(first.pushInput("mic", samples.data(), 960), 1);
    EXPECT_EQ(second.pushInput("mic", samples.data(), 960), 0);
    mic->stop();
    mic->removeListener(&sink);
    mic.reset();

    // The fixed source's inputs can be muted but not turned down; its
    // outputs and the other source's inputs keep their volume control.
    struct Case {
        int mode;
        int index;
        bool volume;
        bool mute;
    };
    const Case cases[] = {
        {0, 0, false, true},  // the default source
        {0, 1, false, true},  // the first microphone
        {0, 2, true, true},   // the second microphone
        {1, 0, true, false},  // the default sink
        {1, 1, true, false},  // the first loudspeaker
    };
    for (const Case& c : cases) {
        MMEnumeratorMixerAudioCA mixers(c.mode);
        auto mixer = uniDeviceAs<MixerAudioCA>(mixers.createDeviceAt(c.index));
        ASSERT_TRUE(mixer) << c.mode << "/" << c.index;
        EXPECT_EQ(!mixer->getVolumeChannels().empty(), c.volume) << c.mode << "/" << c.index;
        EXPECT_EQ(!mixer->getMuteChannels().empty(), c.mute) << c.mode << "/" << c.index;
        EXPECT_EQ(mixer->setVolume(10), c.volume) << c.mode << "/" << c.index;
    }
    EXPECT_FLOAT_EQ(first.device("mic")->in.volume[0].volume, 1.0f);
    EXPECT_FLOAT_EQ(second.device("mic")->in.volume[0].volume, 0.1f);
}

TEST_F(AudioDeviceSourcesTest, AFailingSourceIsLeftOutAndUninstallBringsBackTheProcessWideOne) {
    MMEnumeratorCapturerAudioCA capture;
    EXPECT_EQ(names(capture), (std::vector<std::string>{"Process microphone"}));
    first.failListDevices = true;
    AudioDeviceSources::install({of(first), of(second)});
    capture.refresh();
    EXPECT_EQ(names(capture), (std::vector<std::string>{"second microphone"}));
    AudioDeviceSources::install({});
    capture.refresh();
    EXPECT_EQ(capture.getCount(), 0);
    AudioDeviceSources::uninstall();
    capture.refresh();
    EXPECT_EQ(names(capture), (std::vector<std::string>{"Process microphone"}));
    auto mic = uniDeviceAs<CoreAudioCapturer>(capture.createDeviceAt(0));
    ASSERT_TRUE(mic->isOpen());
    EXPECT_EQ(backend.listenerCount("mic", true), 3);
    mic.reset();
}

// The sources change on the controlling thread while another lists them: each
// listing sees one whole set of sources (the process-wide back-end's one
// device, both sources' two, or none).
class AudioDeviceSourcesThreads : public AudioDeviceSourcesTest {};

TEST_F(AudioDeviceSourcesThreads, ListingWhileTheSourcesChangeSeesOneWholeSet) {
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> listings{0};
    std::thread lister([&] {
        MMEnumeratorCapturerAudioCA capture;
        while (!done) {
            capture.refresh();
            const std::vector<std::string> listed = names(capture);
            const bool whole =
                listed.empty() || listed == std::vector<std::string>{"Process microphone"} ||
                listed == std::vector<std::string>{"first microphone", "second microphone"};
            if (!whole) ++torn;
            ++listings;
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        AudioDeviceSources::install({of(first), of(second)});
        AudioDeviceSources::install({});
        AudioDeviceSources::uninstall();
    }
    ASSERT_TRUE(waitFor([&] { return listings > 0; }));
    done = true;
    lister.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
