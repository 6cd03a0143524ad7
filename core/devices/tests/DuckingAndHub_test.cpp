#include <gtest/gtest.h>

#include <chrono>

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
    // The thread ends with everything given back, so that no saved stream
    // reaches the next test's playback.
    void TearDown() override {
        EXPECT_TRUE(settled());
        ducking()->shutdown();
        ducking()->setStepMs(CoreAudioDucking::kStepMs);
        FakeAudioTest::TearDown();
    }
    static CoreAudioDucking* ducking() { return CoreAudioDucking::getInstance(); }
    static bool settled() {
        return waitFor([] { return ducking()->isIdle(); });
    }
    // The levels set on the stream from the index `from` on.
    std::vector<int> levelsSince(uint32_t id, size_t from) {
        const std::vector<int> all = playback.levelsSet(id);
        return std::vector<int>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                all.end());
    }
};

TEST_F(DuckingTest, RampsAStreamDownPausesItAndRampsItBackUp) {
    struct Case {
        int volume;
        std::vector<int> down;
        std::vector<int> up;  // levels set after the stop
    };
    // A stream at 0 is paused too, and resumed at 0 afterwards.
    const Case cases[] = {
        {100, {80, 60, 40, 20, 0, 0}, {20, 40, 60, 80, 100, 100}},
        {50, {30, 10, 0}, {20, 40, 50}},
        {10, {0}, {10}},
        {0, {0}, {0}},
    };
    for (const Case& c : cases) {
        playback.clear();
        const uint32_t id = playback.addStream(c.volume);
        ASSERT_TRUE(ducking()->startDucking());
        ASSERT_TRUE(settled());
        EXPECT_EQ(playback.levelsSet(id), c.down) << c.volume;
        EXPECT_TRUE(playback.muted(id));
        EXPECT_EQ(ducking()->getSavedVolume(id), c.volume);
        const size_t before = playback.levelsSet(id).size();
        ASSERT_TRUE(ducking()->stopDucking());
        ASSERT_TRUE(settled());
        EXPECT_EQ(levelsSince(id, before), c.up) << c.volume;
        EXPECT_FALSE(playback.muted(id)) << c.volume;
        EXPECT_EQ(playback.level(id), c.volume);
        EXPECT_EQ(ducking()->getSavedVolume(id), -1);
    }
}

// Each stream fades from its own level and gets its own channel volumes back
// (balance included); a stream its user had paused is not touched.
TEST_F(DuckingTest, EveryStreamGetsItsOwnVolumeBack) {
    const std::vector<uint32_t> full{coreaudio::kVolumeNorm, coreaudio::kVolumeNorm};
    const std::vector<uint32_t> half{coreaudio::kVolumeNorm / 2, coreaudio::kVolumeNorm / 2};
    const std::vector<uint32_t> leftHeavy{52429, 19661};  // 80 % and 30 %: level 55
    const std::vector<uint32_t> userPaused{39322, 39322};
    const uint32_t a = playback.addStreamVolumes(full);
    const uint32_t b = playback.addStreamVolumes(half);
    const uint32_t c = playback.addStreamVolumes(leftHeavy);
    const uint32_t paused = playback.addStreamVolumes(userPaused, true);
    for (int call = 0; call < 3; ++call) {
        ASSERT_TRUE(ducking()->startDucking());
        ASSERT_TRUE(settled());
        for (uint32_t id : {a, b, c}) {
            EXPECT_TRUE(playback.muted(id)) << id;
            EXPECT_EQ(playback.level(id), 0) << id;
        }
        EXPECT_EQ(ducking()->getSavedVolume(c), 55);
        ASSERT_TRUE(ducking()->stopDucking());
        ASSERT_TRUE(settled());
        EXPECT_EQ(playback.volumes(a), full) << call;
        EXPECT_EQ(playback.volumes(b), half) << call;
        EXPECT_EQ(playback.volumes(c), leftHeavy) << call;
        for (uint32_t id : {a, b, c}) EXPECT_FALSE(playback.muted(id)) << id;
    }
    EXPECT_EQ(playback.levelsSet(a),
              (std::vector<int>{80, 60, 40, 20, 0, 0, 20, 40, 60, 80, 100, 100,
                                80, 60, 40, 20, 0, 0, 20, 40, 60, 80, 100, 100,
                                80, 60, 40, 20, 0, 0, 20, 40, 60, 80, 100, 100}));
    EXPECT_EQ(playback.volumes(paused), userPaused);
    EXPECT_TRUE(playback.muted(paused));
    EXPECT_TRUE(playback.levelsSet(paused).empty());
    EXPECT_EQ(playback.muteSets(paused), 0);
}

TEST_F(DuckingTest, NothingChangesWithoutAPlayingStreamOrAfterTheUserResumed) {
    ducking()->startDucking();  // no stream at all
    ASSERT_TRUE(settled());
    ducking()->stopDucking();
    ASSERT_TRUE(settled());

    const uint32_t id = playback.addStream(30);
    ducking()->startDucking();
    ASSERT_TRUE(settled());
    playback.userSetMute(id, false);  // the user resumes during the call
    const size_t levels = playback.levelsSet(id).size();
    const int mutes = playback.muteSets(id);
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_EQ(playback.levelsSet(id).size(), levels);
    EXPECT_EQ(playback.muteSets(id), mutes);
    EXPECT_EQ(ducking()->getSavedVolume(id), -1);  // the stream is the user's again
}

TEST_F(DuckingTest, OnlyTheLastOfTwoRenderersToStopRestoresTheStreams) {
    const uint32_t id = playback.addStream(40);
    ducking()->startDucking();
    ducking()->startDucking();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(playback.muted(id));
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(playback.muted(id));
    EXPECT_EQ(ducking()->getDuckers(), 1);
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(playback.muted(id));
    EXPECT_EQ(playback.level(id), 40);
}

TEST_F(DuckingTest, AStopDuringTheFadeDownIsActedOnWhenTheRampEnds) {
    ducking()->setStepMs(50);
    const uint32_t id = playback.addStream(100);
    ducking()->startDucking();
    ASSERT_TRUE(waitFor([&] { return !playback.levelsSet(id).empty(); }));
    ducking()->stopDucking();
    ASSERT_TRUE(waitFor([] { return ducking()->isIdle(); }, 10000));
    EXPECT_FALSE(playback.muted(id));
    EXPECT_EQ(playback.level(id), 100);
    EXPECT_EQ(ducking()->getSavedVolume(id), -1);
}

// The thread's end gives every stream its own volume back at once, from the
// saved value: whether the call still runs, the fade-down is cut short, or
// the stop was asked for just before (as a program does on its way out).
TEST_F(DuckingTest, AShutdownGivesEveryDuckedStreamItsOwnVolumeBackAtOnce) {
    enum class When { Ducked, DuringTheFadeDown, RightAfterTheStop };
    for (When when : {When::Ducked, When::DuringTheFadeDown, When::RightAfterTheStop}) {
        playback.clear();
        const std::vector<uint32_t> own{45875, 26214};  // 70 % and 40 %
        const uint32_t a = playback.addStreamVolumes(own);
        const uint32_t b = playback.addStream(90);
        // Steps of a minute: the fade under way when the shutdown comes would
        // take minutes to end.
        ducking()->setStepMs(when == When::DuringTheFadeDown ? 60000 : 2);
        ASSERT_TRUE(ducking()->startDucking());
        if (when == When::DuringTheFadeDown) {
            ASSERT_TRUE(waitFor([&] { return !playback.levelsSet(b).empty(); }));
        } else {
            ASSERT_TRUE(waitFor([&] { return playback.muted(a) && playback.muted(b); }, 10000));
            ducking()->setStepMs(60000);
        }
        if (when != When::Ducked) {
            ASSERT_TRUE(ducking()->stopDucking());
        }
        const auto begin = std::chrono::steady_clock::now();
        ducking()->shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
        EXPECT_EQ(playback.volumes(a), own) << static_cast<int>(when);
        EXPECT_EQ(playback.level(b), 90) << static_cast<int>(when);
        EXPECT_FALSE(playback.muted(a) || playback.muted(b)) << static_cast<int>(when);
        EXPECT_EQ(ducking()->getSavedVolume(a), -1);
        // The renderer of the call that ran stops after all (the request
        // waits for the next start, which replaces it).
        if (when == When::Ducked) {
            ASSERT_TRUE(ducking()->stopDucking());
        }
        ducking()->setStepMs(2);
    }
}

// A stream that ended while turned down leaves its group's remembered state
// at its own volume, unmuted, not at the ducked one.
TEST_F(DuckingTest, AStreamThatEndsWhileDuckedLeavesItsGroupItsOwnVolume) {
    const std::string key = "sink-input-by-application-name:player";
    const std::vector<uint32_t> own{45875, 45875};
    const uint32_t ending = playback.addStreamVolumes(own, false, key);
    const uint32_t staying = playback.addStream(60, false, "sink-input-by-media-role:music");
    ducking()->startDucking();
    ASSERT_TRUE(settled());
    playback.endStream(ending);
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    const auto remembered = playback.remembered();
    ASSERT_EQ(remembered.size(), 1u);
    ASSERT_EQ(remembered.count(key), 1u);
    EXPECT_EQ(remembered.at(key).volumes, own);
    EXPECT_FALSE(remembered.at(key).muted);
    EXPECT_EQ(ducking()->getSavedVolume(ending), -1);
    EXPECT_EQ(playback.level(staying), 60);

    // A server that keeps no such state: the stream is forgotten all the same.
    playback.setKeepsRememberedState(false);
    const uint32_t other = playback.addStream(80, false, key);
    ducking()->startDucking();
    ASSERT_TRUE(settled());
    playback.endStream(other);
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_EQ(ducking()->getSavedVolume(other), -1);
}

// A restore the server refused is tried again at the next one, from the
// volume saved before the first call, not from the ducked one.
TEST_F(DuckingTest, ARestoreThatFailedIsTriedAgainFromTheSavedVolume) {
    const uint32_t id = playback.addStream(70);
    ducking()->startDucking();
    ASSERT_TRUE(settled());
    playback.setFailSets(true);
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(playback.muted(id));
    EXPECT_EQ(ducking()->getSavedVolume(id), 70);
    playback.setFailSets(false);
    ducking()->startDucking();  // the next call finds it still ducked
    ASSERT_TRUE(settled());
    EXPECT_EQ(ducking()->getSavedVolume(id), 70);
    ducking()->stopDucking();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(playback.muted(id));
    EXPECT_EQ(playback.level(id), 70);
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
    ASSERT_EQ(held.size(), 1u);            // held once, not taken again by the keep-alive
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
    EXPECT_EQ(recording->reportPasses.get()[reports.size()] - recording->inhibitPasses.get()[1],
              199);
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
    handler =
        std::make_unique<DeviceHandlerOSX>(std::make_unique<systemevents::SystemEventsFake>());
    handler->addListener(&recorder);
}

}  // namespace
