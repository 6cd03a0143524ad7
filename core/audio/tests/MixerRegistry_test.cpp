#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/mixer/MixerAudio.h"
#include "audio/registry/DeviceHandler.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "audio/registry/UniEnumerator.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "support/FakeAudioDevices.h"

namespace {

struct FakeItem : public MixerLCItem {
    int value = 50;
    using MixerLCItem::MixerLCItem;
    int getType() override { return TYPE_LEVEL; }
    UniStr getName() override { return UniStr("Unknown"); }
    int getValue() override { return value; }
    bool setValue(int v, int) override {
        value = v;
        return true;
    }
};

struct FakeControl : public MixerLControl {
    FakeItem item{this};
    explicit FakeControl(MixerLine* line) : MixerLControl(line, 1) {}
    UniStr getName() override { return UniStr("Volume"); }
    UniStr getDescription() override { return UniStr("Volume"); }
    bool isSlider() override { return true; }
    bool isSwitch() override { return false; }
    int getMin() override { return 0; }
    int getMax() override { return 100; }
    int getStep() override { return 1; }
    MixerLCItem* getItem(int index) override { return index == 0 ? &item : nullptr; }
    int getType() override { return item.getType(); }
    UniStr toString(bool) override { return UniStr("control"); }
    bool selectLine(MixerLine*) override { return false; }
};

struct FakeMixer : public MixerAudio {
    struct Line : public MixerLine {
        std::vector<std::unique_ptr<FakeControl>> controls;
        explicit Line(MixerAudio* m) : MixerLine(m, 1) {
            for (int i = 0; i < 18; ++i) controls.push_back(std::make_unique<FakeControl>(this));
        }
        UniStr getName() override { return UniStr("line"); }
        int getControlCount() override { return 18; }
        MixerLControl* getControl(int i) override {
            return i >= 0 && i < 18 ? controls[static_cast<size_t>(i)].get() : nullptr;
        }
        MixerLControl* getVolumeControl() override { return controls[0].get(); }
        MixerLControl* getMuteControl() override { return controls[1].get(); }
        MixerLControl* getMuxControl() override { return nullptr; }
        MixerLControl* getBoostControl() override { return nullptr; }
        UniStr toString(bool) override { return UniStr("line text"); }
    };
    Line line{this};
    FakeMixer() : MixerAudio(CLASS_MIXER_RENDERER_AUDIO, UniStr("mixer"), false) {}
    ~FakeMixer() override { detachAllListeners(); }
    const char* getClassName() override { return "FakeMixer"; }
    UniStr getName() override { return UniStr("mixer"); }
    UniLogger* getLogger() override { return UniLogger::getLogger("MixerTest"); }
    int getSourceLineCount() override { return 0; }
    int getDestinationLineCount() override { return 1; }
    MixerLine* getDestinationLine(int i) override { return i == 0 ? &line : nullptr; }
    MixerLine* getSourceLine(int) override { return nullptr; }
    MixerLine* getMicLine() override { return nullptr; }
    MixerLine* getWaveOutLine() override { return nullptr; }
    MixerLine* getRecordControlLine() override { return &line; }
    MixerLine* getPlayControlLine() override { return &line; }
    UniStr toString(bool) override { return UniStr("FakeMixer"); }
};

struct CountingMixerListener : public MixerAudioChangeListener {
    int changes = 0;
    explicit CountingMixerListener(MixerAudio* m = nullptr) : MixerAudioChangeListener(m) {}
    void onMixerChange(MixerLine*, MixerLControl*) override { ++changes; }
};

TEST(AudioMixer, SlotsFillLowestFreeAndRefuseTheSeventeenth) {
    auto mixer = UniRef<FakeMixer>::adopt(new FakeMixer());
    std::vector<std::unique_ptr<CountingMixerListener>> listeners;
    for (int i = 0; i < 17; ++i) listeners.push_back(std::make_unique<CountingMixerListener>());
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(listeners[static_cast<size_t>(i)]->attach(mixer.get()));
    EXPECT_FALSE(listeners[16]->attach(mixer.get()));
    EXPECT_EQ(mixer->getListenerCount(), 16);
    listeners[3]->attach(nullptr);
    EXPECT_TRUE(listeners[16]->attach(mixer.get()));
    EXPECT_TRUE(mixer->addListener(listeners[16].get()));  // twice: still one slot
    EXPECT_EQ(mixer->getListenerCount(), 16);
    EXPECT_FALSE(mixer->addListener(nullptr));
    mixer->notifyChange(&mixer->line, mixer->line.getControl(0));
    EXPECT_EQ(listeners[3]->changes, 0);
    EXPECT_EQ(listeners[16]->changes, 1);
    mixer.reset();  // detaches the rest
    for (auto& l : listeners) EXPECT_EQ(l->getMixer(), nullptr);
}

TEST(AudioMixer, OptionItemsAndDirections) {
    auto mixer = UniRef<FakeMixer>::adopt(new FakeMixer());
    mixer->setOption(true);
    EXPECT_TRUE(mixer->line.getOption());
    EXPECT_TRUE(mixer->line.getControl(15)->getOption());
    EXPECT_FALSE(mixer->line.getControl(16)->getOption());
    MixerLCItem* item = mixer->line.getVolumeControl()->getFirstItem();
    EXPECT_TRUE(item->setBool(true, 1));
    EXPECT_EQ(item->getValue(), 100);
    item->setBool(false, 1);
    EXPECT_FALSE(item->getBool());
    const std::pair<int, const char*> directions[] = {
        {0, "CAPTURE"}, {1, "PLAYBACK"}, {2, "CAPTURE&PLAYBACK"}, {3, "?"}};
    for (const auto& [d, name] : directions) EXPECT_STREQ(MixerAudio::directionName(d), name);
    EXPECT_STREQ(mixer->describeDestinationLines(false).c_str(), "line text\n");
}

struct FakeEnumerator : public MMEnumeratorRendererAudio {
    std::vector<std::string> offered;
    std::string defaultDevice;
    int created = 0;
    FakeEnumerator(const char* name, std::vector<std::string> names)
        : MMEnumeratorRendererAudio(UniStr(name)), offered(std::move(names)) {}
    UniStrList* enumerate() override {
        auto* list = new UniStrList();
        for (const auto& n : offered) list->addCString(n.c_str());
        return list;
    }
    UniStr defaultName() override { return UniStr(defaultDevice.c_str()); }
    UniRef<UniDevice> instantiate(int index) override {
        ++created;
        return UniRef<UniDevice>::adopt(new FakeRendererAudio(getDeviceName(index).c_str(), 48000));
    }
};

struct FakeCameraEnumerator : public MMEnumeratorCapturerVideo {
    std::vector<std::string> offered;
    explicit FakeCameraEnumerator(std::vector<std::string> names)
        : MMEnumeratorCapturerVideo(UniStr("cams")), offered(std::move(names)) {}
    UniStrList* enumerate() override {
        auto* list = new UniStrList();
        for (const auto& n : offered) list->addCString(n.c_str());
        return list;
    }
    UniStr defaultName() override { return UniStr(); }
    UniRef<UniDevice> instantiate(int) override { return nullptr; }
};

TEST(AudioRegistry, PrefixNameMatching) {
    FakeEnumerator e("CoreAudio", {"USB Audio Device", "Built-in Output", ""});
    e.refresh();
    struct Case {
        const char* asked;
        int prefix;
        int position;
    };
    const Case cases[] = {{"USB Audio", -1, 0},       {"usb audio device (2)", -1, 0},
                          {"built-in output", -1, 1}, {"", -1, 2},
                          {"Headset", -1, -1},        {"USB Xudio", 3, 0},
                          {"built-in zzz", 8, 1},     {"Builtin", 8, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(e.findDevice(UniStr(c.asked), c.prefix), c.position) << c.asked;
    FakeEnumerator noEmpty("x", {"A"});
    noEmpty.refresh();
    EXPECT_EQ(noEmpty.findDevice(UniStr(""), -1), -1);
    EXPECT_STREQ(e.toString().c_str(), "name=\"CoreAudio\"");
    EXPECT_STREQ(e.getDeviceName(7).c_str(), "");
}

TEST(AudioRegistry, CameraCompositeNames) {
    const UniStr composite =
        joinDeviceName(UniStr("FaceTime HD Camera"), UniStr("0x1420000005ac8514\\ "));
    FakeCameraEnumerator e({"other\\ \x1bUSB Cam", composite.c_str()});
    e.refresh();
    UniStr display;
    UniStr id;
    splitDeviceName(composite, &display, &id);
    EXPECT_STREQ(display.c_str(), "FaceTime HD Camera");
    EXPECT_STREQ(id.c_str(), "0x1420000005ac8514\\ ");
    splitDeviceName(UniStr("plain"), &display, &id);
    EXPECT_STREQ(display.c_str(), "plain");
    EXPECT_STREQ(id.c_str(), "");
    const std::pair<const char*, int> cases[] = {
        {"FaceTime HD Camera", -1}, {"USB Cam", -1}, {"usb cam", -1}};
    EXPECT_EQ(e.findDevice(composite, -1), 1);
    EXPECT_EQ(e.findDevice(UniStr(cases[0].first), -1), 1);
    EXPECT_EQ(e.findDevice(UniStr(cases[1].first), -1), 0);
    EXPECT_EQ(e.findDevice(UniStr(cases[2].first), -1), -1);
    EXPECT_EQ(e.findDevice(UniStr("facetime"), 8), 1);
    EXPECT_EQ(e.findDevice(UniStr("facetim"), 8), -1);
}

TEST(AudioRegistry, PositionsOverSeveralEnumerators) {
    GlobalDeviceEnumerator registry;
    FakeEnumerator first("first", {"a0", "a1"});
    FakeEnumerator second("second", {"b0", "b1", "b2"});
    second.defaultDevice = "b1";
    registry.registerClassEnumerator(1, &first);
    registry.registerClassEnumerator(1, &second);
    registry.registerClassEnumerator(1, nullptr);
    registry.registerCategoryEnumerator(0, &first);
    registry.registerCategoryEnumerator(1, &second);
    registry.refreshClass(1);
    EXPECT_EQ(registry.getDeviceNamesByClass(1).size(), 5);
    EXPECT_EQ(registry.getDeviceIndexByClass(1, UniStr("b1")), 3);
    EXPECT_EQ(registry.getDeviceIndexByClass(1, UniStr("zz")), -1);
    UniRef<UniDevice> device = registry.createDeviceAtByClass(1, 3);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->getRefCount(), 1);  // the caller's alone
    EXPECT_STREQ(device->getDeviceName().c_str(), "b1");
    EXPECT_TRUE(uniDeviceAs<RendererAudio>(device));
    EXPECT_FALSE(uniDeviceAs<CapturerAudio>(device));
    EXPECT_EQ(device->getRefCount(), 1);
    EXPECT_FALSE(registry.createDeviceAtByClass(1, 5));
    EXPECT_EQ(registry.findWrapper(0, 1)->getDeviceClassAt(4), 1);
    EXPECT_EQ(registry.findWrapper(0, 1)->getDeviceClassAt(5), 0);
    device = registry.createDeviceByClass(1, UniStr("a1"));
    ASSERT_TRUE(device);
    EXPECT_STREQ(device->getDeviceName().c_str(), "a1");
    EXPECT_EQ(device->getRefCount(), 1);
    EXPECT_FALSE(registry.createDeviceByClass(1, UniStr("zz")));
    EXPECT_STREQ(registry.getDefaultDeviceNameByClass(1).c_str(), "b1");
    EXPECT_EQ(registry.findWrapper(0, 0), nullptr);
    EXPECT_EQ(registry.getDeviceNamesByCategory(0).size(), 0);
    EXPECT_EQ(registry.getDeviceInfosByCategory(0), nullptr);
    EXPECT_EQ(registry.getDeviceClassByCategory(1, UniStr("b2")), 1);
    EXPECT_EQ(registry.getDeviceClassByCategory(1, UniStr("nothing")), 0);
    EXPECT_EQ(registry.getDeviceClassByCategory(2, UniStr("b2")), 0);
    auto infos = registry.getDeviceInfos(0, 1);
    ASSERT_NE(infos, nullptr);
    EXPECT_EQ(infos->size(), 5u);
    EXPECT_STREQ((*infos)[2].name.c_str(), "b0");
    const std::pair<int, const char*> categories[] = {
        {0, "Device"}, {1, "Notification"}, {2, "Unknown"}};
    for (const auto& [c, name] : categories)
        EXPECT_STREQ(GlobalDeviceEnumerator::getCategoryName(c), name);
}

struct FakeHub : public DeviceHandler {
    int applied = 0;
    bool answer = true;
    bool applyScreensaver(bool) override {
        ++applied;
        return answer;
    }
    void platformHook() override {}
    void getScreenBounds(int* x, int* y, int* w, int* h) override { *x = *y = *w = *h = 0; }
};

struct MaskListener : public DeviceChangeListener {
    std::vector<int> masks;
    void onDeviceChange(int mask) override { masks.push_back(mask); }
};

TEST(AudioDeviceHub, MasksListenersAndScreensaver) {
    FakeHub hub;
    MaskListener a;
    MaskListener b;
    EXPECT_TRUE(hub.addListener(&a));
    EXPECT_TRUE(hub.addListener(&a));
    EXPECT_TRUE(hub.addListener(&b));
    EXPECT_FALSE(hub.addListener(nullptr));
    EXPECT_EQ(hub.getListenerCount(), 2);
    hub.notifyDeviceChange(3);
    hub.removeListener(&a);
    hub.notifyDeviceChange(32);
    EXPECT_EQ(a.masks, std::vector<int>{3});
    EXPECT_EQ(b.masks, (std::vector<int>{3, 32}));
    EXPECT_TRUE(hub.enableScreensaver(true));
    EXPECT_EQ(hub.applied, 0);
    EXPECT_TRUE(hub.enableScreensaver(false));
    EXPECT_TRUE(hub.enableScreensaver(false));
    EXPECT_EQ(hub.applied, 1);
    hub.answer = false;
    EXPECT_FALSE(hub.enableScreensaver(true));
    EXPECT_FALSE(hub.isScreensaverRestored());
    const std::pair<int, const char*> names[] = {
        {0, "CHANGED_TYPE_NONE"}, {1, "CHANGED_TYPE_AUDIO_CAPTURER"}, {3, "???"},
        {64, "CHANGED_TYPE_HID"}, {32, "CHANGED_TYPE_NETWORK"},       {128, "???"}};
    for (const auto& [v, name] : names) EXPECT_STREQ(DeviceChangeListener::changeTypeName(v), name);
}

}  // namespace
