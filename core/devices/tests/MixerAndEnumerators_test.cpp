#include <gtest/gtest.h>

#include "DevicesTestSupport.h"
#include "base/object/UniRef.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "devices/audio/MixerAudioCA.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::waitFor;

class ChangeRecorder : public MixerAudioChangeListener {
public:
    void onMixerChange(MixerLine* line, MixerLControl* control) override {
        lines.push_back(line);
        controls.push_back(control);
    }
    std::vector<MixerLine*> lines;
    std::vector<MixerLControl*> controls;
};

class MixerAudioCATest : public FakeAudioTest {
protected:
    MixerAudioCA* make(coreaudio::FakeBackend::Device d, bool isInput = false) {
        backend.addDevice(d);
        return new MixerAudioCA(
            isInput ? UniDevice::CLASS_MIXER_CAPTURER_AUDIO : UniDevice::CLASS_MIXER_RENDERER_AUDIO,
            UniStr(d.name.c_str()), d.uid.c_str(), isInput);
    }
};

TEST_F(MixerAudioCATest, ElementListsFollowWhatTheDeviceCanSet) {
    struct Case {
        std::vector<uint32_t> volume, mute;
        std::vector<uint32_t> wantVolume, wantMute;
        int controls;
    };
    const Case cases[] = {
        {{0, 1, 2}, {0}, {0}, {0}, 2},  // master elements win
        {{1, 2}, {}, {1, 2}, {}, 1},    // per-channel volume only
        {{}, {1, 2}, {}, {1, 2}, 1},    // per-channel mute only
        {{}, {}, {}, {}, 0},            // nothing: no line
    };
    int n = 0;
    for (const Case& c : cases) {
        auto d = device(("d" + std::to_string(n++)).c_str(), "Out", 0, 2);
        for (uint32_t e : c.volume) d.out.volume[e] = {};
        for (uint32_t e : c.mute) d.out.mute[e] = {};
        auto mixer = UniRef<MixerAudioCA>::adopt(make(d));
        EXPECT_EQ(mixer->getVolumeChannels(), c.wantVolume);
        EXPECT_EQ(mixer->getMuteChannels(), c.wantMute);
        if (c.controls == 0) {
            EXPECT_EQ(mixer->getDestinationLineCount(), 0);
            EXPECT_EQ(mixer->getPlayControlLine(), nullptr);
        } else {
            MixerLine* line = mixer->getPlayControlLine();
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line, mixer->getRecordControlLine());
            EXPECT_EQ(line->getControlCount(), c.controls);
            EXPECT_EQ(line->getVolumeControl() != nullptr, !c.wantVolume.empty());
            EXPECT_EQ(line->getMuteControl() != nullptr, !c.wantMute.empty());
            EXPECT_EQ(line->getControl(-1), nullptr);
        }
        mixer.reset();
    }
}

TEST_F(MixerAudioCATest, VolumeIsTheRoundedMeanAndValuesAreNotClamped) {
    auto d = device("spk", "Out", 0, 2);
    d.out.volume[1].volume = 0.5f;
    d.out.volume[2].volume = 0.166f;
    auto mixer = UniRef<MixerAudioCA>::adopt(make(d));
    MixerLCItem* item = mixer->getPlayControlLine()->getVolumeControl()->getItem(0);
    EXPECT_EQ(item->getType(), MixerLCItem::TYPE_LEVEL);
    EXPECT_EQ(item->getValue(), 33);
    EXPECT_TRUE(item->setValue(150, 0));
    EXPECT_FLOAT_EQ(backend.device("spk")->out.volume[1].volume, 1.5f);
    EXPECT_FLOAT_EQ(backend.device("spk")->out.volume[2].volume, 1.5f);
    EXPECT_TRUE(item->setBool(false, 0));
    EXPECT_FALSE(item->getBool());
    EXPECT_TRUE(item->setBool(true, 0));
    EXPECT_EQ(item->getValue(), 100);
    EXPECT_NE(mixer->toString(true).indexOf(" Volume=Yes(chn=1,2) Mute=No num_srcl=0 num_dstl=1]"),
              -1);
    mixer.reset();
}

TEST_F(MixerAudioCATest, MuteNeedsEveryChannelAndStopsWritingAtTheFirstFailure) {
    auto d = device("spk", "Out", 0, 2);
    d.out.mute[1] = {};
    d.out.mute[2] = {};
    auto mixer = UniRef<MixerAudioCA>::adopt(make(d));
    MixerLCItem* item = mixer->getPlayControlLine()->getMuteControl()->getItem(0);
    EXPECT_EQ(item->getType(), MixerLCItem::TYPE_SWITCH);
    backend.device("spk")->out.mute[1].muted = 1;
    EXPECT_EQ(item->getValue(), 0);  // one channel alone is not muted
    backend.device("spk")->out.mute[1].failWrite = true;
    backend.device("spk")->out.mute[1].muted = 0;
    EXPECT_FALSE(mixer->setMute(true));
    EXPECT_EQ(backend.device("spk")->out.mute[2].muted, 0u);
    backend.device("spk")->out.mute[1].failWrite = false;
    EXPECT_TRUE(item->setValue(1, 0));
    EXPECT_EQ(item->getValue(), 1);
    EXPECT_TRUE(item->getBool());
    mixer.reset();
}

TEST_F(MixerAudioCATest, ChangeNoticesNameTheControlOfTheChangedProperty) {
    auto d = device("spk", "Out", 0, 2);
    d.out.volume[0] = {};
    d.out.mute[0] = {};
    auto mixer = UniRef<MixerAudioCA>::adopt(make(d));
    ChangeRecorder recorder;
    ASSERT_TRUE(mixer->addListener(&recorder));
    MixerLine* line = mixer->getPlayControlLine();
    backend.notify("spk", false, {{coreaudio::Property::Volume, 0}});
    backend.notify("spk", false, {{coreaudio::Property::Mute, 0}});
    ASSERT_EQ(recorder.controls.size(), 2u);
    EXPECT_EQ(recorder.controls[0], line->getVolumeControl());
    EXPECT_EQ(recorder.controls[1], line->getMuteControl());
    EXPECT_EQ(recorder.lines[0], line);
    mixer->removeListener(&recorder);
    mixer.reset();
    EXPECT_EQ(backend.listenerCount("spk", false), 0);
}

class EnumeratorTest : public FakeAudioTest {};

TEST_F(EnumeratorTest, ListsDevicesInServerOrderAndCreatesThemByIndex) {
    backend.addDevice(device("mic-a", "Mic A", 1, 0));
    backend.addDevice(device("headset", "Headset", 1, 2));
    backend.addDevice(device("spk", "Speaker", 0, 2));
    MMEnumeratorCapturerAudioCA capture;
    MMEnumeratorRendererAudioCA playback;
    ASSERT_EQ(capture.getCount(), 2);
    EXPECT_STREQ(capture.getDeviceName(0).c_str(), "Mic A");
    EXPECT_STREQ(capture.defaultName().c_str(), "Mic A");
    ASSERT_EQ(playback.getCount(), 2);
    EXPECT_STREQ(playback.getDeviceName(0).c_str(), "Headset");
    EXPECT_STREQ(capture.getUid(1).c_str(), playback.getUid(0).c_str());  // one device, both lists
    auto second = uniDeviceAs<CoreAudioCapturer>(capture.createDeviceAt(1));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isOpen());
    EXPECT_EQ(second->getUid(), "headset");
    second.reset();
    auto past = uniDeviceAs<CoreAudioCapturer>(capture.createDeviceAt(5));
    EXPECT_FALSE(past->isOpen());
    past.reset();
    auto byName = uniDeviceAs<CoreAudioRenderer>(playback.createDevice(UniStr("Speaker")));
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->getUid(), "spk");
    byName.reset();
}

TEST_F(EnumeratorTest, TheDefaultDeviceIsBoundToTheServersDefaultAndFollowsIt) {
    backend.addDevice(device("mic-a", "Mic A", 1, 0));
    backend.addDevice(device("mic-b", "Mic B", 1, 0));
    backend.setDefault(true, "mic-a");
    MMEnumeratorCapturerAudioCA capture;
    auto capturer = uniDeviceAs<CoreAudioCapturer>(capture.createDeviceAt(-1));
    ASSERT_TRUE(capturer->isOpen());
    EXPECT_STREQ(capturer->getDeviceName().c_str(), "CoreAudio Default Capture");
    BlockSink sink;
    capturer->addListener(&sink);
    ASSERT_TRUE(capturer->start());
    std::vector<int16_t> samples(960, 11);
    EXPECT_EQ(backend.pushInput("mic-a", samples.data(), 960), 1);
    backend.setDefault(true, "mic-b");
    EXPECT_EQ(backend.pushInput("mic-a", samples.data(), 960), 0);
    EXPECT_EQ(backend.pushInput("mic-b", samples.data(), 960), 1);
    ASSERT_TRUE(waitFor([&] { return sink.count == 2; }));
    capturer->stop();
    capturer->removeListener(&sink);
    capturer.reset();

    backend.addDevice(device("spk", "Speaker", 0, 2));
    backend.setDefault(false, "spk");
    MMEnumeratorRendererAudioCA playback;
    auto renderer = uniDeviceAs<CoreAudioRenderer>(playback.createDeviceAt(-1));
    EXPECT_TRUE(renderer->isOpen());
    EXPECT_STREQ(renderer->getDeviceName().c_str(), "CoreAudio Default Playback");
    renderer.reset();
}

TEST_F(EnumeratorTest, MixerEnumeratorKeepsOneMixerPerDeviceAndRebuildsThemOnRefresh) {
    auto d = device("spk", "Speaker", 0, 2);
    d.out.volume[0] = {};
    backend.addDevice(d);
    backend.addDevice(device("hdmi", "HDMI", 0, 2));
    MMEnumeratorMixerAudioCA mixers(1);
    ASSERT_EQ(mixers.getMixerCount(), 2);
    auto first = uniDeviceAs<MixerAudioCA>(mixers.createDeviceAt(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getRefCount(), 2);  // shared: the enumerator keeps its own
    EXPECT_EQ(first->getDeviceClass(), UniDevice::CLASS_MIXER_RENDERER_AUDIO);
    EXPECT_FALSE(mixers.createDeviceAt(2));
    EXPECT_FALSE(mixers.createDeviceAt(-1));
    mixers.refresh();
    auto again = uniDeviceAs<MixerAudioCA>(mixers.createDeviceAt(0));
    EXPECT_NE(first, again);
    EXPECT_STREQ(first->getName().c_str(), "Speaker");  // the holder's mixer stays valid
    first.reset();
    again.reset();
    MMEnumeratorMixerAudioCA inputs(0);
    EXPECT_EQ(inputs.getMixerCount(), 0);
}

TEST_F(EnumeratorTest, ANamelessDeviceMakesTheMixerEnumeratorBuildNoMixer) {
    backend.addDevice(device("a", "Alpha", 0, 2));
    backend.addDevice(device("b", "", 0, 2));
    MMEnumeratorMixerAudioCA mixers(1);
    EXPECT_EQ(mixers.getCount(), 2);
    EXPECT_FALSE(mixers.createDeviceAt(0));
    mixers.refresh();
    EXPECT_EQ(mixers.getCount(), 0);
}

}  // namespace
