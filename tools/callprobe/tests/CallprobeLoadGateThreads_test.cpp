// The gate between the load monitor's events and a video handler still being
// built: its listeners hear nothing until it is opened, and once open they
// see what was written before the opening, whichever thread raises.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ProbeVideo.h"
#include "base/event/EvEvent.h"

namespace callprobe_load_gate_test {

// A load event without parameters.
class LoadEvent : public EvEvent {
public:
    explicit LoadEvent(void* source) : EvEvent(source, nullptr, 50) {}
    const void* getParamData(int) const override { return nullptr; }

protected:
    ~LoadEvent() override = default;
};

// A listener whose state is finished after it has been added, as a derived
// handler's is after its base registered it.
class LateListener : public EvEventListener {
public:
    void onEvent(EvEvent*) override {
        heard.fetch_add(1);
        if (state != kFinished) unfinished.fetch_add(1);
    }
    static constexpr int kFinished = 2;
    int state = 1;  // plain: written before the gate opens, read by the raising thread
    std::atomic<int> heard{0};
    std::atomic<int> unfinished{0};
};

TEST(CallprobeLoadGateThreads, NothingReachesTheListenerBeforeTheGateOpens) {
    EvEventProducer source;
    std::atomic<bool> raising{true};
    std::atomic<int> raised{0};
    {
        callprobe::ProbeLoadGate gate(&source);
        EXPECT_EQ(source.getListenerCount(), 1);
        std::thread monitor([&] {
            while (raising.load()) {
                EvEvent* event = new LoadEvent(&source);
                source.raiseEvent(event);
                event->release();
                raised.fetch_add(1);
            }
        });
        LateListener listener;
        gate.addListener(&listener);
        // The source keeps raising while the listener is not yet finished.
        const int before = raised.load();
        while (raised.load() < before + 100) std::this_thread::yield();
        EXPECT_EQ(listener.heard.load(), 0);
        listener.state = LateListener::kFinished;
        gate.open();
        const int opened = raised.load();
        while (raised.load() < opened + 100) std::this_thread::yield();
        gate.removeListener(&listener);
        raising = false;
        monitor.join();
        EXPECT_GT(listener.heard.load(), 0);
        EXPECT_EQ(listener.unfinished.load(), 0);
    }
    // The gate left its source as it went.
    EXPECT_EQ(source.getListenerCount(), 0);
}

}  // namespace callprobe_load_gate_test
