/*
 * Runs the echo-cancelling host under concurrent load, with device callbacks on their own threads
 * while settings change or the handler is rebuilt. The loops share nothing but atomics and
 * read-only sample data, and they end when a stop flag is set. Progress counters or engine and
 * reference counts are then checked after the threads are joined, so no callback is still running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/aec/AECResetHandler.h"
#include "audio/engine/EngineAudio.h"
#include "base/object/UniRef.h"
#include "support/DuravHostRig.h"
#include "testsupport/WaitFor.h"

namespace duravthreads {

// The seed is passed by reference and advances, so successive calls continue one repeatable
// sequence; each thread that calls this keeps its own seed.
std::vector<int16_t> noise(unsigned& seed, int count) {
    std::vector<int16_t> x(static_cast<size_t>(count));
    for (int16_t& v : x) {
        seed = seed * 1664525u + 1013904223u;
        // The shifted seed is 0 to 65535, so samples fall in -3000..3000. Starting from seed 1,
        // the first shifted value is 15496, the remainder 3494 and the sample 494.
        v = static_cast<int16_t>(static_cast<int>(seed >> 16) % 6001 - 3000);
    }
    return x;
}

// Both device threads, the saver thread, the volume timer, the reset thread
// and a control thread changing settings, all on one host.
TEST(DuravHostThreads, DevicesTimerSaverResetAndSettingsTogether) {
    DuravHostRig rig;
    AECResetHandler::getInstance()->setTarget(rig.host.get());
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0}, captured{0}, controlled{0};
    std::thread render([&] {
        unsigned seed = 1;
        while (!stop.load()) {
            std::vector<int16_t> block = noise(seed, 480);
            rig.speaker->renderInto(block);
            ++rendered;
        }
    });
    std::thread capture([&] {
        unsigned seed = 2;
        while (!stop.load()) {
            std::vector<int16_t> block = noise(seed, 480);
            rig.mic->capture(block.data(), 480);
            ++captured;
        }
    });
    std::thread control([&] {
        for (int i = 0; !stop.load(); ++i) {
            rig.host->setAudioCodec(i % 2 == 0 ? 17 : 3);
            if (i % 3 == 0) rig.host->requestMicDrop();
            if (i % 4 == 0) rig.host->requestSpkrDrop();
            if (i % 5 == 0) AECResetHandler::getInstance()->requestReset();
            // Runs at multiples of 7 and alternates: off at 0, on at 7, off at 14.
            if (i % 7 == 0) rig.host->setEnabled(i % 14 != 0);
            rig.listener.mic = 30 + i % 20;
            rig.host->onEvent(nullptr);
            rig.host->getTotals();
            ++controlled;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Counters rise after the calls return, so a thread stuck in the host shows up as a timeout.
    // More than 60 control passes include five disables and four enables.
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return rendered > 200 && captured > 200 && controlled > 60; }, 20000));
    // Reached even when the wait fails, since EXPECT does not return; destroying a joinable
    // std::thread would terminate the process.
    stop = true;
    render.join();
    capture.join();
    control.join();
    // The singleton outlives the rig, so its target is cleared before the host goes away.
    AECResetHandler::getInstance()->setTarget(nullptr);
    // The control loop may have stopped just after a disable.
    rig.host->setEnabled(true);
    EXPECT_TRUE(rig.host->hasEngine());
}

// The line rebuilds its handler 100 times while both device threads run;
// each rebuild destroys the old engine before it makes the new one.
TEST(DuravHostThreads, LineRebuildsTheHostAHundredTimes) {
    ScratchFolder folder;
    FakeAECListener listener;
    auto engine = UniRef<EngineAudio>::adopt(new EngineAudio(&listener));
    engine->setAECConfigFile(UniStr(folder.path().c_str()), UniStr("aec.ini"));
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", 48000));
    mic->start();
    speaker->setEnabled(true);
    engine->setCapturer(0, mic.get());
    engine->setRenderer(0, speaker.get());
    AECHandlerDURAV::resetPeakEngines();
    // Baseline taken before the handler is switched on, so engines already alive do not count
    // against the test.
    const int before = AECHandlerDURAV::liveEngines();
    engine->setAEC(0, true, UniStr("durav"));
    std::atomic<bool> stop{false};
    // The devices deliver a block about every millisecond (faster than real
    // time, without starving the rebuilding thread of the two cores).
    unsigned seed = 3;
    // Both blocks are drawn before the threads start, far first, and stay constant; the loops pass
    // copies.
    const std::vector<int16_t> far = noise(seed, 960), near = noise(seed, 960);
    std::thread render([&] {
        while (!stop.load()) {
            std::vector<int16_t> block = far;
            speaker->renderInto(block);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread capture([&] {
        while (!stop.load()) {
            std::vector<int16_t> block = near;
            mic->capture(block.data(), 960);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int i = 0; i < 100; ++i) engine->setAECOption(0, i % 2 == 0);  // each call rebuilds
    stop = true;
    render.join();
    capture.join();
    // Two engines overlapping during a rebuild would give before + 2.
    EXPECT_EQ(AECHandlerDURAV::peakEngines(), before + 1);
    engine->setAEC(0, false, UniStr());
    engine->setCapturer(0, nullptr);
    engine->setRenderer(0, nullptr);
    engine.reset();
    // One reference left means the test's own, so the engine kept none.
    EXPECT_EQ(mic->getRefCount(), 1);
    EXPECT_EQ(speaker->getRefCount(), 1);
    EXPECT_EQ(AECHandlerDURAV::liveEngines(), before);
}

}  // namespace duravthreads
