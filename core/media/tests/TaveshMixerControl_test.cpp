#include <gtest/gtest.h>

#include <vector>

#include "audio/mixer/MixerAudio.h"
#include "base/logging/UniLogger.h"
#include "media/manager/TaveshMixerControl.h"
#include "testsupport/LogCapture.h"

namespace {

// A mixer control of a given type and range with one item holding an int.
class FakeControl : public MixerLControl {
public:
    enum Kind { Slider, Switch, Selector };
    FakeControl(Kind kind, int min, int max, int step)
        : MixerLControl(nullptr, 0), kind_(kind), min_(min), max_(max), step_(step), item_(this) {}
    UniStr getName() override { return UniStr("fake"); }
    UniStr getDescription() override { return UniStr("fake control"); }
    bool isSlider() override { return kind_ == Slider; }
    bool isSwitch() override { return kind_ == Switch; }
    int getMin() override { return min_; }
    int getMax() override { return max_; }
    int getStep() override { return step_; }
    MixerLCItem* getItem(int index) override { return index == 0 ? &item_ : nullptr; }
    int getType() override { return kind_; }
    UniStr toString(bool) override { return getDescription(); }
    bool selectLine(MixerLine*) override { return false; }
    void lock() override { ++locks; }
    void unlock() override { ++unlocks; }

    class Item : public MixerLCItem {
    public:
        explicit Item(MixerLControl* control) : MixerLCItem(control) {}
        int getType() override { return TYPE_LEVEL; }
        UniStr getName() override { return UniStr("item"); }
        int getValue() override { return value; }
        bool setValue(int v, int) override {
            value = v;
            return true;
        }
        int value = 0;
    };

    Kind kind_;
    int min_, max_, step_;
    Item item_;
    int locks = 0, unlocks = 0;
};

class FakeMixer : public MixerAudio {
public:
    FakeMixer() : MixerAudio(7, UniStr("fake mixer"), false) {}
    const char* getClassName() override { return "FakeMixer"; }
    UniStr getName() override { return UniStr("fake mixer"); }
    UniLogger* getLogger() override { return UniLogger::getLogger("FakeMixer"); }
    int getSourceLineCount() override { return 0; }
    int getDestinationLineCount() override { return 0; }
    MixerLine* getDestinationLine(int) override { return nullptr; }
    MixerLine* getSourceLine(int) override { return nullptr; }
    MixerLine* getMicLine() override { return nullptr; }
    MixerLine* getWaveOutLine() override { return nullptr; }
    MixerLine* getRecordControlLine() override { return nullptr; }
    MixerLine* getPlayControlLine() override { return nullptr; }
    UniStr toString(bool) override { return getName(); }
};

class Owner : public TaveshMixerControlOwner {
public:
    void onMixerControlChanged(TaveshMixerControl* control) override { changed.push_back(control); }
    std::vector<TaveshMixerControl*> changed;
};

struct MixerRef {
    MixerRef() : mixer(new FakeMixer()) {}
    ~MixerRef() { mixer->release(); }
    FakeMixer* mixer;
};

TEST(TaveshMixerControl, AMuteOverASliderEmulatesTheSwitch) {
    MixerRef m;
    Owner owner;
    FakeControl slider(FakeControl::Slider, 0, 100, 1);
    slider.item_.value = 40;
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
    TaveshMixerControl mute("CapMute", &owner, &slider, TaveshMixerControl::KIND_MUTE, m.mixer);
    EXPECT_TRUE(mute.isEmulatedMute());
    EXPECT_TRUE(log.has("MixerControl \"CapMute\": Emulating MUTE control with VOLUME control."));
    EXPECT_EQ(mute.getValue(), 0);
    EXPECT_TRUE(mute.setValue(1));
    EXPECT_EQ(slider.item_.value, 0);
    EXPECT_EQ(mute.getValue(), 1);
    EXPECT_TRUE(mute.setValue(0));
    EXPECT_EQ(slider.item_.value, 40);
    EXPECT_EQ(mute.getValue(), 0);
    // A muted volume that was already at the minimum comes back one above it.
    slider.item_.value = 0;
    mute.setValue(1);
    mute.setValue(0);
    EXPECT_EQ(slider.item_.value, 1);
    EXPECT_EQ(slider.locks, slider.unlocks);
    EXPECT_GT(slider.locks, 0);
}

TEST(TaveshMixerControl, RangesWithTheTopBitSetReadAsTheLargestValue) {
    MixerRef m;
    Owner owner;
    struct Case {
        int min, max, step;
        int wantMin, wantMax, wantStep;
    } cases[] = {
        {0, 100, 1, 0, 100, 1},
        {0, static_cast<int>(0x80000000u), 1, 0, 2147483647, 1},
        {static_cast<int>(0xFFFFFFF0u), 65535, static_cast<int>(0x90000000u), 2147483647, 65535,
         2147483647},
    };
    for (const Case& c : cases) {
        FakeControl slider(FakeControl::Slider, c.min, c.max, c.step);
        TaveshMixerControl level("CapLevel", &owner, &slider, TaveshMixerControl::KIND_LEVEL,
                                 m.mixer);
        EXPECT_EQ(level.getMin(), c.wantMin);
        EXPECT_EQ(level.getMax(), c.wantMax);
        EXPECT_EQ(level.getStep(), c.wantStep);
    }
}

TEST(TaveshMixerControl, KindsAndControlTypesThatDoNotSuitEachOther) {
    MixerRef m;
    Owner owner;
    LogCapture log("MediaManager", UniLogger::LEVEL_DEBUG);
    FakeControl toggle(FakeControl::Switch, 0, 1, 1);
    TaveshMixerControl level("CapLevel", &owner, &toggle, TaveshMixerControl::KIND_LEVEL, m.mixer);
    EXPECT_FALSE(level.init());
    EXPECT_TRUE(
        log.has("MixerControl \"CapLevel\": Init failed cause MixerLControl is not a slider."));
    FakeControl selector(FakeControl::Selector, 0, 3, 1);
    TaveshMixerControl mute("CapMute", &owner, &selector, TaveshMixerControl::KIND_MUTE, m.mixer);
    EXPECT_FALSE(mute.init());
    EXPECT_TRUE(
        log.has("MixerControl \"CapMute\": Control type is not compatible with a MUTE control."));
    // A real switch is a plain mute.
    TaveshMixerControl plain("PlayMute", &owner, &toggle, TaveshMixerControl::KIND_MUTE, m.mixer);
    EXPECT_TRUE(plain.init());
    EXPECT_FALSE(plain.isEmulatedMute());
    plain.setValue(1);
    EXPECT_EQ(toggle.item_.value, 1);
    EXPECT_EQ(plain.getValue(), 1);
}

TEST(TaveshMixerControl, OnlyItsOwnControlsChangesReachTheOwner) {
    MixerRef m;
    Owner owner;
    FakeControl mine(FakeControl::Slider, 0, 100, 1);
    FakeControl other(FakeControl::Slider, 0, 100, 1);
    {
        TaveshMixerControl level("CapLevel", &owner, &mine, TaveshMixerControl::KIND_LEVEL,
                                 m.mixer);
        EXPECT_EQ(m.mixer->getListenerCount(), 1);
        m.mixer->notifyChange(nullptr, &other);
        EXPECT_TRUE(owner.changed.empty());
        m.mixer->notifyChange(nullptr, &mine);
        ASSERT_EQ(owner.changed.size(), 1u);
        EXPECT_EQ(owner.changed[0], &level);
    }
    EXPECT_EQ(m.mixer->getListenerCount(), 0);
    // Without a control the wrapper is inert and does not listen.
    TaveshMixerControl none("CapBoost", &owner, nullptr, TaveshMixerControl::KIND_LEVEL, m.mixer);
    EXPECT_EQ(none.getValue(), -1);
    EXPECT_FALSE(none.setValue(3));
    EXPECT_EQ(m.mixer->getListenerCount(), 0);
}

}  // namespace
