#include "net/socket/PortManager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"

namespace {

// The manager's log lines, at every level.
constexpr const char* kLog = "dedizezuvozav.PortManager";

TEST(PortManager, PairsAreEvenRisingAndWrap) {
    auto* manager = new PortManager(5000, 5009);
    ASSERT_TRUE(manager->isValid());
    EXPECT_EQ(manager->getFreePortCount(), 10);
    std::vector<int> ports;
    for (int i = 0; i < 5; ++i) ports.push_back(manager->allocatePortPair());
    EXPECT_EQ(manager->allocatePortPair(), -1);  // the sixth: range exhausted
    EXPECT_EQ(manager->getFreePortCount(), 0);
    EXPECT_EQ(manager->getUsedPortCount(), 10);

    // Each port even, inside the range; consecutive pairs two apart, wrapping
    // from 5008 to 5000.
    std::set<int> distinct(ports.begin(), ports.end());
    EXPECT_EQ(distinct, (std::set<int>{5000, 5002, 5004, 5006, 5008}));
    for (size_t i = 1; i < ports.size(); ++i) {
        const int expected = ports[i - 1] == 5008 ? 5000 : ports[i - 1] + 2;
        EXPECT_EQ(ports[i], expected);
    }
    for (int port : ports) manager->releasePortPair(port);
    EXPECT_EQ(manager->getFreePortCount(), 10);
    manager->release();
}

TEST(PortManager, SearchResumesAfterLastPairAndSkipsUsed) {
    auto* manager = new PortManager(5000, 5009);
    const int first = manager->allocatePortPair();
    const int second = manager->allocatePortPair();
    manager->releasePortPair(first);
    // The search goes on after the second pair: the freed first pair comes
    // back only after the rest of the range.
    std::vector<int> next;
    for (int i = 0; i < 4; ++i) next.push_back(manager->allocatePortPair());
    EXPECT_EQ(next.back(), first);
    EXPECT_EQ(std::set<int>(next.begin(), next.end()).count(second), 0u);
    manager->release();
}

TEST(PortManager, FreeCountWithTwoPairs) {
    auto* manager = new PortManager(5000, 5009);
    // Reserve until 5000 and 5002 are the ones held.
    std::vector<int> held;
    for (int i = 0; i < 5; ++i) held.push_back(manager->allocatePortPair());
    for (int port : held) {
        if (port != 5000 && port != 5002) manager->releasePortPair(port);
    }
    EXPECT_EQ(manager->getFreePortCount(), 6);
    EXPECT_EQ(manager->getUsedPortCount(), 4);
    manager->release();
}

// The counts follow each change of a port's state only: a pair or port
// released twice, a free one released, one outside the range released, or a
// single port taken over a held one leave them as they were.
TEST(PortManager, CountsChangeOnlyWithAPortsState) {
    auto* manager = new PortManager(5000, 5009);
    const int pair = manager->allocatePortPair();
    const int single = manager->allocatePort();
    ASSERT_GE(pair, 5000);
    ASSERT_GE(single, 5000);
    EXPECT_EQ(manager->getUsedPortCount(), 3);
    manager->releasePortPair(pair);
    manager->releasePortPair(pair);      // twice
    manager->releasePortPair(6000);      // outside the range, never held
    manager->releasePort(single + 100);  // outside the range
    EXPECT_EQ(manager->getUsedPortCount(), 1);
    EXPECT_EQ(manager->getFreePortCount(), 9);
    manager->releasePort(single);
    manager->releasePort(single);
    EXPECT_EQ(manager->getUsedPortCount(), 0);
    EXPECT_EQ(manager->getFreePortCount(), 10);
    // Every port taken one by one, then each released: the counts walk both ways.
    for (int i = 1; i <= 10; ++i) {
        EXPECT_GE(manager->allocatePort(), 5000);
        EXPECT_EQ(manager->getUsedPortCount(), i);
    }
    EXPECT_EQ(manager->allocatePort(), -1);
    EXPECT_EQ(manager->getUsedPortCount(), 10);
    for (int port = 5000; port <= 5009; ++port) manager->releasePort(port);
    EXPECT_EQ(manager->getFreePortCount(), 10);
    manager->release();
}

TEST(PortManager, RangeAdjustmentTable) {
    struct Case {
        int low, high;
        int expectedLow, expectedHigh;
        std::vector<std::string> warnings;
    } const cases[] = {
        {4999,
         5010,
         5000,
         5009,
         {"Low port 4999 (odd) changed to 5000 (even).",
          "High port 5010 (even) changed to 5009 (odd)."}},
        {0,
         65536,
         2,
         65535,
         {"Low port 0 changed to 2.", "High port 65536 (even) changed to 65535 (odd)."}},
        {-7, 101, 2, 101, {"Low port -7 changed to 2."}},
        {6000, 70001, 6000, 65535, {}},
    };
    for (const auto& c : cases) {
        LogCapture log(kLog, UniLogger::LEVEL_DEBUG);
        auto* manager = new PortManager(c.low, c.high);
        EXPECT_EQ(manager->getLowPort(), c.expectedLow) << c.low;
        EXPECT_EQ(manager->getHighPort(), c.expectedHigh) << c.high;
        EXPECT_TRUE(manager->isValid());
        EXPECT_EQ(manager->getFreePortCount(), c.expectedHigh - c.expectedLow + 1);
        for (const auto& warning : c.warnings) {
            EXPECT_EQ(log.count(warning), 1) << warning;
            EXPECT_EQ(log.count(warning, UniLogger::LEVEL_WARN), 1) << warning;
        }
        EXPECT_EQ(log.count("Initialized PortManager on port range"), 1);
        const int port = manager->allocatePortPair();
        EXPECT_EQ(port % 2, 0);
        EXPECT_GE(port, c.expectedLow);
        EXPECT_LT(port, c.expectedHigh);
        manager->releasePortPair(port);
        manager->release();
    }
}

TEST(PortManager, FailedRangeHandsOutNothing) {
    LogCapture log(kLog, UniLogger::LEVEL_DEBUG);
    auto* manager = new PortManager(6000, 5000);
    EXPECT_FALSE(manager->isValid());
    EXPECT_EQ(manager->allocatePortPair(), -1);
    EXPECT_EQ(manager->allocatePort(), -1);
    EXPECT_EQ(manager->nextPort(), -1);
    EXPECT_EQ(manager->getFreePortCount(), 0);
    EXPECT_EQ(log.count("Failed initialization of PortManager on port range [6000, 4999]."), 1);
    manager->release();
}

TEST(PortManager, ReleaseRules) {
    LogCapture log(kLog, UniLogger::LEVEL_DEBUG);
    auto* manager = new PortManager(5000, 5009);
    for (int i = 0; i < 5; ++i) manager->allocatePortPair();
    manager->releasePortPair(5001);
    EXPECT_EQ(manager->getUsedPortCount(), 10);
    const std::string oddPort =
        "Cannot release port pair using odd port (5001). Skipping operation.";
    EXPECT_EQ(log.count(oddPort), 1);
    EXPECT_EQ(log.count(oddPort, UniLogger::LEVEL_ERROR), 1);
    manager->releasePortPair(5000);
    manager->releasePortPair(5000);  // twice is harmless
    manager->releasePortPair(-2);
    manager->releasePortPair(65536);
    EXPECT_EQ(manager->getUsedPortCount(), 8);
    manager->release();
}

TEST(PortManager, DestroyedWithPairsInUseWarns) {
    LogCapture log(kLog, UniLogger::LEVEL_DEBUG);
    auto* manager = new PortManager(5000, 5009);
    manager->allocatePortPair();
    manager->allocatePortPair();
    manager->release();
    EXPECT_EQ(log.count("Deleting PortManager with 4 ports in use."), 1);

    auto* idle = new PortManager(5000, 5009);
    idle->release();
    EXPECT_EQ(log.count("Deleting PortManager with"), 1);
}

TEST(PortManager, SinglePorts) {
    auto* manager = new PortManager(5000, 5003);
    std::set<int> ports;
    for (int i = 0; i < 4; ++i) ports.insert(manager->allocatePort());
    EXPECT_EQ(ports, (std::set<int>{5000, 5001, 5002, 5003}));
    EXPECT_EQ(manager->allocatePort(), -1);
    manager->releasePort(5002);
    EXPECT_EQ(manager->allocatePort(), 5002);
    const int next = manager->nextPort();
    EXPECT_GE(next, 5000);
    EXPECT_LE(next, 5003);
    const int even = manager->nextEvenPort();
    EXPECT_EQ(even % 2, 0);
    EXPECT_EQ(manager->nextEvenPort(), even == 5002 ? 5000 : even + 2);
    manager->release();
}

TEST(PortManagerThreads, ConcurrentPairsNeverCollide) {
    auto* manager = new PortManager(20000, 20199);  // 100 pairs; numbers only: not bound
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([manager, &got, t] {
            for (int i = 0; i < 25; ++i) got[t].push_back(manager->allocatePortPair());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<int> all;
    for (const auto& list : got) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 100u);
    EXPECT_EQ(all.count(-1), 0u);
    EXPECT_EQ(manager->getFreePortCount(), 0);
    for (int port : all) manager->releasePortPair(port);
    manager->release();
}

}  // namespace
