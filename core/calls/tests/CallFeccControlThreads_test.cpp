// Far-end camera control under concurrent use, on the process's timer
// thread: presses and releases from two threads while the far end's
// messages arrive from a third. Once everything is released no timer is
// left armed: nothing more goes out and the camera ends stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/H281Message.h"
#include "calls/controls/CallCameraSource.h"
#include "calls/controls/FeccControl.h"
#include "devicemodel/CameraControls.h"

namespace {

class CountingPtz : public PTZInterface {
public:
    bool movePan(int) override { return note(true); }
    bool moveTilt(int) override { return note(true); }
    bool moveZoom(int) override { return note(true); }
    bool moveFocus(int) override { return note(true); }
    void stopAll() override { note(false); }
    bool isMoving() const { return moving_.load(); }

private:
    bool note(bool moving) {
        moving_.store(moving);
        return true;
    }
    std::atomic<bool> moving_{false};
};

class OneCamera : public CallCameraSource {
public:
    bool currentCamera(UniStr& text, UniRef<PTZInterface>& out) override {
        text = "ThreadsCamera";
        out = UniRef<PTZInterface>(ptz.get());
        return true;
    }
    UniRef<CountingPtz> ptz = UniRef<CountingPtz>::adopt(new CountingPtz());
};

TEST(CallFeccControlThreads, ConcurrentPressesReleasesAndMessagesSettle) {
    OneCamera camera;
    std::atomic<int> sent{0};
    FeccControl fecc(
        UniLogger::getLogger("CallTrace"), [] { return UniStr("CallHandler[0]"); }, 0,
        [&](const H281Message&) {
            sent.fetch_add(1);
            return true;
        });
    fecc.setCameraSource(&camera);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                fecc.sendAction(1 + (i + t) % 8, (i % 3) != 2);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            switch (i % 3) {
                case 0: {
                    const H281Message_START_ACTION start(0x80, 1);
                    fecc.onH281Message(&start);
                    break;
                }
                case 1: {
                    const H281Message_CONTINUE_ACTION next(0x80);
                    fecc.onH281Message(&next);
                    break;
                }
                default: {
                    const H281Message_STOP_ACTION end(0x80);
                    fecc.onH281Message(&end);
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stop.store(true);
    for (std::thread& thread : threads) thread.join();

    // The last word: released; a tick under way may still send one CONTINUE,
    // and the far end's last START runs out after 50 ms.
    fecc.sendAction(FeccControl::LEFT, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(FeccControl::TX_PERIOD_MS + 50));
    const int settled = sent.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * FeccControl::TX_PERIOD_MS));
    EXPECT_EQ(sent.load(), settled);
    EXPECT_EQ(fecc.getCurrentAction(), FeccControl::NONE);
    EXPECT_FALSE(camera.ptz->isMoving());
    EXPECT_FALSE(fecc.isRxTimerRunning());
}

}  // namespace
