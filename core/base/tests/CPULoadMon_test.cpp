#include "base/sysinfo/CPULoadMon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Sum {
    bool ok;
    uint32_t busy;
    uint32_t total;
};

Sum sum(const std::string& text) {
    Sum s{};
    s.ok = CPULoadMon::sumProcStatTicks(text.data(), text.size(), s.busy, s.total);
    return s;
}

TEST(CPULoadMon, SumsThePerProcessorLinesOfProcStat) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    const std::string fixture =
        "cpu  999 999 999 999 999 999 999 999 0 0\n"
        "cpu0 100 10 50 800 40 3 2 7 20 0\n"
        "cpu1 200 0 100 600 0 0 0 0 0 0\n"
        "intr 123456 0 1 2 3\n"
        "ctxt 42\n";
    const Sum s = sum(fixture);
    ASSERT_TRUE(s.ok);
    // busy = user + nice + system + irq + softirq; idle = idle + iowait.
    EXPECT_EQ(s.busy, (100u + 10 + 50 + 3 + 2) + (200u + 100));
    EXPECT_EQ(s.total, s.busy + (800u + 40) + 600u);
}

TEST(CPULoadMon, ParserCases) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        uint32_t busy;
        uint32_t total;
    };
    const Case cases[] = {
        {"four fields of an old kernel", "cpu0 1 2 3 4\n", true, 6, 10},
        {"no line end", "cpu3 1 1 1 1", true, 3, 4},
        {"aggregate line only", "cpu  1 2 3 4\n", false, 0, 0},
        {"too few fields skipped", "cpu0 1 2 3\ncpu1 1 0 0 1\n", true, 1, 2},
        {"letters skipped", "cpu0 1 x 3 4\ncpu1 2 0 0 2\n", true, 2, 4},
        {"too many fields skipped", "cpu0 1 1 1 1 1 1 1 1 1 1 1\n", false, 0, 0},
        {"name without number", "cpux 1 2 3 4\n", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"sums wrap in 32 bits", "cpu0 4294967295 0 0 2\ncpu1 3 0 0 0\n", true, 2, 4},
    };
    for (const Case& c : cases) {
        const Sum s = sum(c.text);
        EXPECT_EQ(s.ok, c.ok) << c.name;
        EXPECT_EQ(s.busy, c.busy) << c.name;
        EXPECT_EQ(s.total, c.total) << c.name;
    }
    uint32_t busy = 1;
    uint32_t total = 1;
    EXPECT_FALSE(CPULoadMon::sumProcStatTicks(nullptr, 10, busy, total));
}

TEST(CPULoadMon, ReadsNoFurtherThanTheLengthGiven) {
    const char text[] = "cpu0 1 1 1 1\ncpu1 50 50 50 50\n";
    uint32_t busy;
    uint32_t total;
    // Only the first line lies within the length.
    ASSERT_TRUE(CPULoadMon::sumProcStatTicks(text, 13, busy, total));
    EXPECT_EQ(busy, 3u);
    EXPECT_EQ(total, 4u);
    // The second line cut to "cpu1 50 50 5" has three fields: skipped.
    ASSERT_TRUE(CPULoadMon::sumProcStatTicks(text, 13 + 12, busy, total));
    EXPECT_EQ(busy, 3u);
    ASSERT_TRUE(CPULoadMon::sumProcStatTicks(text, sizeof text - 1, busy, total));
    EXPECT_EQ(busy, 3u + 150);
    EXPECT_EQ(total, 4u + 200);
}

TEST(CPULoadMon, LoadPercentCases) {
    struct Case {
        uint32_t busy, total, prevBusy, prevTotal;
        int load;
    };
    const Case cases[] = {
        {150, 300, 100, 200, 50},
        {1, 8, 0, 0, 12},                      // 12.5 rounds to even
        {3, 8, 0, 0, 38},                      // 37.5 rounds to even
        {5, 10, 5, 10, 0},                     // no tick passed
        {20, 10, 0, 0, 100},                   // above 100 is held
        {10, 50, 0xFFFFFFF0, 0xFFFFFFD0, 27},  // across the wrap: 26 of 98 ticks
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPULoadMon::loadPercent(c.busy, c.total, c.prevBusy, c.prevTotal), c.load)
            << c.busy << "/" << c.total;
    }
}

TEST(CPULoadMon, DescriptorOfTheLoadEvent) {
    CPULoadMonEvDesc descriptor;
    EXPECT_EQ(descriptor.getId(), 0x0C8810ADu);
    EXPECT_STREQ(descriptor.getName(), "CPULoad");
    EXPECT_EQ(descriptor.getParamCount(), 1);
    EXPECT_STREQ(descriptor.getParamName(0), "Current Load");
    EXPECT_STREQ(descriptor.getParamUnit(0), "%");
    EXPECT_EQ(descriptor.getParamType(0), EvEventDescriptor::PARAM_INT32);
    EXPECT_EQ(descriptor.getParamName(1), nullptr);
    EXPECT_EQ(descriptor.getParamIndex("Current Load"), 0);

    CPULoadMonEv* event = new CPULoadMonEv(nullptr, &descriptor);
    event->setLoad(37);
    EXPECT_EQ(event->getInt(0), 37);
    EXPECT_EQ(event->getParamData(1), nullptr);
    event->release();
}

class LoadListener : public EvEventListener {
public:
    void onEvent(EvEvent* event) override {
        std::lock_guard<std::mutex> guard(mutex);
        if (count == 0) {
            load = event->getInt(0);
            source = event->getSource();
            id = event->getDescriptor()->getId();
            thread = std::this_thread::get_id();
        }
        ++count;
    }
    std::mutex mutex;
    int count = 0;
    int load = -1;
    void* source = nullptr;
    uint32_t id = 0;
    std::thread::id thread;
};

TEST(CPULoadMonThreads, LiveMonitorReportsLoadInPercent) {
    CPULoadMon* monitor = CPULoadMon::getInstance();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(CPULoadMon::getInstance(), monitor);
    const int load = monitor->getCurrentLoad();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);

    LoadListener listener;
    monitor->addListener(&listener);
    for (int i = 0; i < 3000; ++i) {
        {
            std::lock_guard<std::mutex> guard(listener.mutex);
            if (listener.count > 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    monitor->removeListener(&listener);
    std::lock_guard<std::mutex> guard(listener.mutex);
    ASSERT_GT(listener.count, 0);
    EXPECT_GE(listener.load, 0);
    EXPECT_LE(listener.load, 100);
    EXPECT_EQ(listener.source, static_cast<void*>(monitor));
    EXPECT_EQ(listener.id, CPULoadMonEvDesc::kId);
    EXPECT_NE(listener.thread, std::this_thread::get_id());
}

}  // namespace
