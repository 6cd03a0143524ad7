#include <gtest/gtest.h>

#include "DevicesTestSupport.h"
#include "devices/audio/CoreAudioDucking.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "platform/systemevents/SystemEventsFake.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::waitFor;

class DuckingTest : public FakeAudioTest {
protected:
    void SetUp() override {
        FakeAudioTest::SetUp();
        ducking()->setStepMs(2);
    }
    void TearDown() override {
        ASSERT_TRUE(settled());
        ducking()->setStepMs(CoreAudioDucking::kStepMs);
        FakeAudioTest::TearDown();
    }
    static CoreAudioDucking* ducking() { return CoreAudioDucking::getInstance(); }
    static bool settled() { return waitFor([] { return ducking()->isIdle(); }); }
};

TEST_F(DuckingTest, RampsDownPausesAndRampsBackUp) {
    struct Case {
        int volume;
        std::vector<int> down;
        std::vector<int> up;  // volumes set after the stop
        bool resumed;
    };
    const Case cases[] = {
        {100, {80, 60, 40, 20, 0, 0}, {20, 40, 60, 80, 100, 100}, true},
        {50, {30, 10, 0}, {20, 40, 50}, true},
        {10, {0}, {10}, true},
        {0, {0}, {}, false},  // saved volume 0: stays paused
    };
    for (const Case& c : cases) {
        player.script(true, true, c.volume);
        ASSERT_TRUE(ducking()->startDucking());
        ASSERT_TRUE(settled());
        EXPECT_EQ(player.volumesSet(), c.down) << c.volume;
        EXPECT_FALSE(player.playing());
        EXPECT_EQ(ducking()->getSavedVolume(), c.volume);
        const size_t before = player.volumesSet().size();
        ASSERT_TRUE(ducking()->stopDucking());
        ASSERT_TRUE(settled());
        const std::vector<int> all = player.volumesSet();
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(before), all.end()), c.up) << c.volume;
        EXPECT_EQ(player.playing(), c.resumed);
        EXPECT_EQ(ducking()->getSavedVolume(), c.resumed ? -1 : 0);
    }
}

TEST_F(DuckingTest, NothingChangesWithoutAPlayingPlayerOrAfterTheUserResumed) {
    player.script(false, false, 70);
    ducking()->startDucking();
    ASSERT_TRUE(settled());
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(player.volumesSet().empty());
    EXPECT_EQ(player.actions(), 0);

    player.script(true, true, 30);
    ducking()->startDucking();
    ASSERT_TRUE(settled());
    player.play();  // the user resumes during the call
    const int actions = player.actions();
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.actions(), actions);
}

TEST_F(DuckingTest, OnlyTheLastOfTwoRenderersToStopRestoresThePlayer) {
    player.script(true, true, 40);
    ducking()->startDucking();
    ducking()->startDucking();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(player.playing());
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(ducking()->getDuckers(), 1);
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(player.getVolume(), 40);
}

TEST_F(DuckingTest, AStopDuringTheFadeDownIsActedOnWhenTheRampEnds) {
    ducking()->setStepMs(50);
    player.script(true, true, 100);
    ducking()->startDucking();
    ASSERT_TRUE(waitFor([&] { return !player.volumesSet().empty(); }));
    ducking()->stopDucking();
    ASSERT_TRUE(waitFor([] { return ducking()->isIdle(); }, 10000));
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(player.getVolume(), 100);
    EXPECT_EQ(ducking()->getSavedVolume(), -1);
}

class DeviceHandlerTest : public FakeAudioTest {
protected:
    void SetUp() override {
        FakeAudioTest::SetUp();
        auto owned = std::make_unique<systemevents::SystemEventsFake>();
        events = owned.get();
        handler = std::make_unique<DeviceHandlerOSX>(std::move(owned));
        handler->addListener(&recorder);
    }
    void TearDown() override {
        handler->removeListener(&recorder);
        handler.reset();
        FakeAudioTest::TearDown();
    }
    systemevents::SystemEventsFake* events = nullptr;
    std::unique_ptr<DeviceHandlerOSX> handler;
    MaskRecorder recorder;
};

TEST_F(DeviceHandlerTest, RaisesAudioCameraAndNetworkMasks) {
    backend.addDevice(device("usb", "USB headset", 1, 2));
    events->raiseCamera(true, "Webcam C920", false);
    events->raiseCamera(true, "USB audio interface", true);  // has audio: no camera mask
    events->raiseCamera(false, "Webcam C920", false);
    events->raiseAddressChange();
    backend.removeDevice("usb");
    EXPECT_EQ(recorder.get(), (std::vector<int>{3, 4, 4, 32, 3}));
}

TEST_F(DeviceHandlerTest, HoldsTheScreensaverOffWhileDisabled) {
    EXPECT_TRUE(handler->enableScreensaver(false));
    ASSERT_TRUE(waitFor([&] { return events->isInhibited(); }));
    EXPECT_TRUE(handler->enableScreensaver(false));  // unchanged: nothing asked
    EXPECT_TRUE(handler->enableScreensaver(true));
    ASSERT_TRUE(waitFor([&] { return !events->isInhibited(); }));
    EXPECT_EQ(events->inhibitCalls(), 2);
}

// Notes the monitor pass on which the screensaver is held and on which each
// user activity is reported.
class PassRecordingEvents : public systemevents::SystemEventsFake {
public:
    bool inhibitScreensaver(bool inhibit) override {
        if (inhibit) inhibitPasses.push(passNow());
        return SystemEventsFake::inhibitScreensaver(inhibit);
    }
    bool reportUserActivity() override {
        reportPasses.push(passNow());
        return SystemEventsFake::reportUserActivity();
    }
    std::atomic<DeviceHandlerOSX*> handler{nullptr};
    SharedInts inhibitPasses, reportPasses;

private:
    int passNow() { return handler != nullptr ? handler.load()->getPasses() : -1; }
};

// Passes back to back instead of 100 ms apart: the keep-alive's rhythm is
// counted in passes.
TEST_F(DeviceHandlerTest, ReportsUserActivityEvery200PassesWhileTheScreensaverIsDisabled) {
    auto owned = std::make_unique<PassRecordingEvents>();
    PassRecordingEvents* recording = owned.get();
    DeviceHandlerOSX fast(std::move(owned), 0);
    recording->handler = &fast;
    ASSERT_TRUE(waitFor([&] { return fast.getPasses() > 500; }));
    EXPECT_EQ(recording->userActivityReports(), 0);  // allowed: never reported

    EXPECT_TRUE(fast.enableScreensaver(false));
    ASSERT_TRUE(waitFor([&] { return recording->reportPasses.get().size() >= 2; }));
    EXPECT_TRUE(fast.enableScreensaver(true));
    ASSERT_TRUE(waitFor([&] { return !recording->isInhibited(); }));
    const std::vector<int> held = recording->inhibitPasses.get();
    const std::vector<int> reports = recording->reportPasses.get();
    ASSERT_EQ(held.size(), 1u);  // held once, not taken again by the keep-alive
    EXPECT_EQ(reports[0] - held[0], 199);  // the 200th pass with the screensaver disabled
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i] - reports[i - 1], 200);

    // Allowed: the reports stop at once.
    const int passWhenAllowed = fast.getPasses();
    ASSERT_TRUE(waitFor([&] { return fast.getPasses() > passWhenAllowed + 500; }));
    EXPECT_EQ(recording->userActivityReports(), static_cast<int>(reports.size()));

    // Disabled again: the count starts afresh.
    EXPECT_TRUE(fast.enableScreensaver(false));
    ASSERT_TRUE(waitFor([&] { return recording->reportPasses.get().size() > reports.size(); }));
    ASSERT_EQ(recording->inhibitPasses.get().size(), 2u);
    EXPECT_EQ(recording->reportPasses.get()[reports.size()] - recording->inhibitPasses.get()[1], 199);
    EXPECT_TRUE(fast.enableScreensaver(true));
    ASSERT_TRUE(waitFor([&] { return !recording->isInhibited(); }));
    EXPECT_EQ(fast.getKeepAlives(), recording->userActivityReports());
}

TEST_F(DeviceHandlerTest, ScreenBoundsAreTheUnionOfTheScreens) {
    struct Case {
        std::vector<systemevents::ScreenRect> screens;
        int x, y, width, height;
    };
    const Case cases[] = {
        {{{0, 0, 1440, 900}, {1440, -180, 1920, 1080}}, 0, -180, 3360, 1080},
        {{{0, 0, 1280, 800}, {-1920, 0, 1920, 1080}}, -1920, 0, 1920 + 1280, 1080},
        {{}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        events->setScreens(c.screens);
        int x = 1, y = 1, width = 1, height = 1;
        handler->getScreenBounds(&x, &y, &width, &height);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST_F(DeviceHandlerTest, StopsReportingWhenDestroyed) {
    handler->removeListener(&recorder);
    handler.reset();
    EXPECT_FALSE(events == nullptr);
    backend.addDevice(device("late", "Late", 1, 0));
    EXPECT_TRUE(recorder.get().empty());
    handler = std::make_unique<DeviceHandlerOSX>(std::make_unique<systemevents::SystemEventsFake>());
    handler->addListener(&recorder);
}

}  // namespace
