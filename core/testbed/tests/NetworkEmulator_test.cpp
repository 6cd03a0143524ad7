// The network emulator measured over loopback: a sender stamps each datagram
// with its number and time, the relay treats it by a row's settings, and a
// receiver measures delay mean and deviation, reordering, loss and its
// bursts against the settings, each within the row's tolerance. Every row
// also checks each datagram's fate against the one the seeded model draws
// offline: the same numbers lost, each delay within a few milliseconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/LoopbackProbe.h"
#include "testbed/NetTrace.h"
#include "testbed/NetworkModel.h"
#include "testbed/UdpLossRelay.h"

namespace {

using loopback_probe::Arrival;
using loopback_probe::Figures;
using netem::NetworkSettings;

constexpr uint32_t kSeed = 4711;
// The share of datagrams whose delay must lie within kLateMs of the drawn
// one (the relay's thread and the receiver's wake up late on a busy host),
// and how much earlier one may seem (the two threads' clock readings).
constexpr double kOnTimeShare = 0.95;
constexpr double kLateMs = 5.0;
constexpr double kEarlyMs = 0.5;

std::shared_ptr<const netem::NetTrace> shippedTrace(const std::string& name) {
    auto trace = std::make_shared<netem::NetTrace>();
    std::string why;
    if (!netem::loadNetTrace(std::string(UNI_TESTSUPPORT_DIR) + "/data/" + name, *trace, why)) {
        ADD_FAILURE() << why;
        return nullptr;
    }
    return trace;
}

NetworkSettings gilbertElliott() {
    netem::GilbertElliott bursts;
    bursts.p = 0.02;
    bursts.r = 0.4;  // bursts of 2.5 datagrams on average, 4.8 % lost
    return NetworkSettings::burstLoss(bursts);
}

NetworkSettings inOrder(NetworkSettings settings) {
    settings.keepOrder = true;
    return settings;
}

struct Row {
    const char* name;
    std::function<NetworkSettings()> settings;
    int count;
    int64_t intervalUs;
    double meanToleranceMs;
    double deviationToleranceMs;
    double lossTolerance;   // absolute, 0 .. 1
    double burstTolerance;  // of the mean burst length, relative
};

// Normal jitter about a mean of three deviations (few draws cut at zero);
// tolerances: the mean within 1 ms + 10 % of the deviation, the deviation
// within 0.5 ms + 8 % (2000 draws: standard errors of 2.2 % and 1.6 %).
const Row kRows[] = {
    {"Clean", [] { return NetworkSettings(); }, 2000, 1000, 1.5, 1.5, 0, 0},
    {"Normal10", [] { return NetworkSettings::normalJitter(10, 30); }, 2000, 1000, 2, 1.3, 0, 0},
    {"Normal20", [] { return NetworkSettings::normalJitter(20, 60); }, 2000, 1000, 3, 2.1, 0, 0},
    {"Normal40", [] { return NetworkSettings::normalJitter(40, 120); }, 2000, 1000, 5, 3.7, 0, 0},
    {"Normal60", [] { return NetworkSettings::normalJitter(60, 180); }, 2000, 1000, 7, 5.3, 0, 0},
    {"Normal20InOrder", [] { return inOrder(NetworkSettings::normalJitter(20, 60)); }, 2000, 1000,
     -1, -1, 0, 0},
    {"Uniform0To40", [] { return NetworkSettings::uniformJitter(0, 40); }, 2000, 1000, 2, 1.5, 0,
     0},
    {"Random5", [] { return NetworkSettings::randomLoss(0.05); }, 6000, 250, 1.5, 1.5, 0.01, 0.15},
    {"Random10", [] { return NetworkSettings::randomLoss(0.10); }, 6000, 250, 1.5, 1.5, 0.012,
     0.15},
    {"Bursts", gilbertElliott, 6000, 250, 1.5, 1.5, 0.015, 0.2},
    {"WifiTrace", [] { return NetworkSettings::replay(shippedTrace("wifi.trace")); }, 3000, 1000, 2,
     2, 0, 0},
    {"CongestedUplinkTrace",
     [] { return NetworkSettings::replay(shippedTrace("congested-uplink.trace")); }, 3000, 1000, 2,
     2, 0, 0},
};

// What the relay's model draws for each datagram, in order.
std::vector<netem::PacketFate> drawnFates(const NetworkSettings& settings, int count) {
    netem::NetworkModel model(UdpLossRelay::networkSeed(kSeed, UdpLossRelay::Direction::A_TO_B));
    model.configure(settings);
    std::vector<netem::PacketFate> fates;
    for (int i = 0; i < count; ++i) fates.push_back(model.next());
    return fates;
}

// Datagrams that would arrive after one of a higher number, had each left
// when it did and been held exactly as drawn.
int expectedReordered(const std::vector<Arrival>& arrivals,
                      const std::vector<netem::PacketFate>& fates) {
    std::vector<std::pair<int64_t, uint32_t>> due;
    for (const Arrival& arrival : arrivals)
        due.emplace_back(arrival.sentUs + fates[arrival.number].delayUs, arrival.number);
    std::sort(due.begin(), due.end());
    int reordered = 0;
    int64_t highest = -1;
    for (const auto& [at, number] : due) {
        if (static_cast<int64_t>(number) < highest) ++reordered;
        highest = std::max<int64_t>(highest, number);
    }
    return reordered;
}

// The settings' own figures: delay mean and deviation of what is delivered,
// the loss rate and the mean burst length.
struct Expected {
    double meanMs = 0;
    double deviationMs = 0;
    double loss = 0;
    double meanBurst = 0;
};

Expected expectedOf(const NetworkSettings& settings, const std::vector<netem::PacketFate>& fates) {
    Expected expected;
    if (settings.trace) {
        // The trace's own figures over the datagrams sent.
        std::vector<Arrival> fromTrace;
        for (size_t i = 0; i < fates.size(); ++i) {
            if (!fates[i].lost)
                fromTrace.push_back({static_cast<uint32_t>(i), 0, fates[i].delayUs});
        }
        const Figures figures =
            loopback_probe::figuresOf(fromTrace, static_cast<int>(fates.size()));
        expected.meanMs = figures.delayMeanMs;
        expected.deviationMs = figures.delayDeviationMs;
        expected.loss = figures.lossRate;
        expected.meanBurst = figures.meanBurst;
        return expected;
    }
    expected.meanMs = settings.delayMeanMs;
    expected.deviationMs = settings.delayDeviationMs;
    if (settings.lossShape == netem::LossShape::RANDOM) {
        expected.loss = settings.lossRate;
        expected.meanBurst = 1.0 / (1.0 - settings.lossRate);
    } else if (settings.lossShape == netem::LossShape::GILBERT_ELLIOTT) {
        expected.loss = settings.bursts.meanLoss();
        expected.meanBurst = 1.0 / settings.bursts.r;
    }
    return expected;
}

class NetworkEmulatorRows : public ::testing::TestWithParam<Row> {};

TEST_P(NetworkEmulatorRows, MeasuredAsSet) {
    const Row& row = GetParam();
    const NetworkSettings settings = row.settings();
    if (row.name == std::string("WifiTrace") || row.name == std::string("CongestedUplinkTrace")) {
        ASSERT_TRUE(settings.trace);
    }
    loopback_probe::Stream stream;
    ASSERT_TRUE(stream.isOpen());
    UdpLossRelay relay(UdpLossRelay::Endpoint{"127.0.0.1", stream.senderPort()},
                       UdpLossRelay::Endpoint{"127.0.0.1", stream.receiverPort()}, kSeed);
    ASSERT_TRUE(relay.isReady());
    relay.setNetwork(settings, UdpLossRelay::Direction::A_TO_B);
    const int quietMs = static_cast<int>(settings.longestHoldUs() / 1000) + 300;
    const std::vector<Arrival> arrivals =
        stream.run(relay.portForA(), row.count, row.intervalUs, quietMs);
    relay.stop();

    const Figures figures = loopback_probe::figuresOf(arrivals, row.count);
    const std::vector<netem::PacketFate> fates = drawnFates(settings, row.count);
    const Expected expected = expectedOf(settings, fates);
    const int reorderedAsDrawn = expectedReordered(arrivals, fates);
    std::printf(
        "%-21s delay %7.2f ms (set %7.2f) deviation %6.2f ms (set %6.2f) reordered %4d "
        "(drawn %4d) lost %5.2f %% (set %5.2f %%) bursts %4d mean %4.2f (set %4.2f) "
        "longest %d\n",
        row.name, figures.delayMeanMs, expected.meanMs, figures.delayDeviationMs,
        expected.deviationMs, figures.reordered, reorderedAsDrawn, figures.lossRate * 100,
        expected.loss * 100, figures.bursts, figures.meanBurst, expected.meanBurst,
        figures.longestBurst);

    // Each datagram met the fate the seed draws: the same ones lost (none
    // overflowed, none lost on the way), each held about as long as drawn.
    EXPECT_EQ(relay.getOverflowed(), 0u);
    int lostAsDrawn = 0;
    for (const netem::PacketFate& fate : fates) lostAsDrawn += fate.lost ? 1 : 0;
    EXPECT_EQ(relay.getDropped(), static_cast<uint64_t>(lostAsDrawn));
    ASSERT_EQ(figures.received, row.count - lostAsDrawn);
    int onTime = 0;
    for (const Arrival& arrival : arrivals) {
        ASSERT_LT(arrival.number, static_cast<uint32_t>(row.count));
        ASSERT_FALSE(fates[arrival.number].lost) << "datagram " << arrival.number;
        const double offMs = static_cast<double>(arrival.arrivedUs - arrival.sentUs -
                                                 fates[arrival.number].delayUs) /
                             1000.0;
        if (offMs >= -kEarlyMs && offMs <= kLateMs) ++onTime;
    }
    // Kept in order, a datagram also waits for those ahead of it.
    if (!settings.keepOrder) {
        EXPECT_GE(onTime, static_cast<int>(kOnTimeShare * figures.received));
    }

    // The figures against the settings.
    if (row.meanToleranceMs >= 0) {
        EXPECT_NEAR(figures.delayMeanMs, expected.meanMs, row.meanToleranceMs);
        EXPECT_NEAR(figures.delayDeviationMs, expected.deviationMs, row.deviationToleranceMs);
    }
    if (settings.keepOrder || (settings.delayShape == netem::DelayShape::NONE && !settings.trace)) {
        EXPECT_EQ(figures.reordered, 0);
    } else {
        EXPECT_NEAR(figures.reordered, reorderedAsDrawn, 5 + 0.1 * reorderedAsDrawn);
        // Jitter of these sizes at these rates must reorder.
        EXPECT_GT(figures.reordered, 0);
    }
    EXPECT_NEAR(figures.lossRate, expected.loss, row.lossTolerance);
    if (expected.meanBurst > 0) {
        EXPECT_NEAR(figures.meanBurst, expected.meanBurst, row.burstTolerance * expected.meanBurst);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, NetworkEmulatorRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// At most maxHeld datagrams wait: the rest are dropped and counted apart.
TEST(NetworkEmulator, HeldDatagramsAreCapped) {
    constexpr int kSent = 1000;
    constexpr size_t kMaxHeld = 100;
    loopback_probe::Stream stream;
    ASSERT_TRUE(stream.isOpen());
    UdpLossRelay relay(UdpLossRelay::Endpoint{"127.0.0.1", stream.senderPort()},
                       UdpLossRelay::Endpoint{"127.0.0.1", stream.receiverPort()}, kSeed);
    ASSERT_TRUE(relay.isReady());
    relay.setMaxHeld(kMaxHeld);
    // Every datagram held 800 ms: all are sent before the first leaves.
    relay.setNetwork(NetworkSettings::uniformJitter(800, 800), UdpLossRelay::Direction::A_TO_B);
    const std::vector<Arrival> arrivals = stream.run(relay.portForA(), kSent, 100, 1200);
    relay.stop();
    EXPECT_EQ(relay.getOverflowed(), static_cast<uint64_t>(kSent - kMaxHeld));
    ASSERT_EQ(arrivals.size(), kMaxHeld);
    // The first ones were held (held alike, they may leave in any order).
    std::vector<uint32_t> numbers;
    for (const Arrival& arrival : arrivals) numbers.push_back(arrival.number);
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i);
}

// The settings of one direction leave the other as it is.
TEST(NetworkEmulator, DirectionsApart) {
    loopback_probe::Stream there;
    ASSERT_TRUE(there.isOpen());
    UdpLossRelay relay(UdpLossRelay::Endpoint{"127.0.0.1", there.senderPort()},
                       UdpLossRelay::Endpoint{"127.0.0.1", there.receiverPort()}, kSeed);
    ASSERT_TRUE(relay.isReady());
    relay.setNetwork(NetworkSettings::randomLoss(1.0), UdpLossRelay::Direction::B_TO_A);
    EXPECT_EQ(there.run(relay.portForA(), 50, 1000, 300).size(), 50u);
    relay.setNetwork(NetworkSettings::randomLoss(1.0), UdpLossRelay::Direction::A_TO_B);
    EXPECT_EQ(there.run(relay.portForA(), 50, 1000, 300).size(), 0u);
    EXPECT_EQ(relay.getDropped(), 50u);
}

// The draws depend on the seed and the datagram's place only; the losses
// keep their pattern when the delay changes.
TEST(NetworkEmulator, SeededDrawsRepeat) {
    NetworkSettings jittery = gilbertElliott();
    jittery.delayShape = netem::DelayShape::NORMAL;
    jittery.delayMeanMs = 30;
    jittery.delayDeviationMs = 10;
    netem::NetworkModel first(7);
    netem::NetworkModel second(7);
    netem::NetworkModel lossOnly(7);
    netem::NetworkModel otherSeed(8);
    first.configure(jittery);
    second.configure(jittery);
    lossOnly.configure(gilbertElliott());
    otherSeed.configure(jittery);
    int differentFromOtherSeed = 0;
    for (int i = 0; i < 5000; ++i) {
        const netem::PacketFate a = first.next();
        const netem::PacketFate b = second.next();
        const netem::PacketFate c = lossOnly.next();
        const netem::PacketFate d = otherSeed.next();
        ASSERT_EQ(a.lost, b.lost);
        ASSERT_EQ(a.delayUs, b.delayUs);
        ASSERT_EQ(a.lost, c.lost) << "datagram " << i;
        EXPECT_EQ(c.delayUs, 0);
        differentFromOtherSeed += a.lost != d.lost || a.delayUs != d.delayUs ? 1 : 0;
    }
    EXPECT_GT(differentFromOtherSeed, 4000);
}

struct TraceCase {
    const char* text;
    bool valid;
    size_t steps;
    const char* why;  // the start of the reason for an invalid one
};

const TraceCase kTraceCases[] = {
    {"# a comment\n12.5\nlost\n\n  0\t\n60000\n", true, 4, ""},
    {"1\r\n2.125\r\n", true, 2, ""},
    {"", false, 0, "no packets"},
    {"# only comments\n\n", false, 0, "no packets"},
    {"1\n-3\n", false, 0, "line 2: "},
    {"1\n2.5e1\n", false, 0, "line 2: "},
    {"60000.001\n", false, 0, "line 1: "},
    {"99999999999999999999\n", false, 0, "line 1: "},
    {"0.0001\n", false, 0, "line 1: "},
    {"Lost\n", false, 0, "line 1: "},
    {"1 2\n", false, 0, "line 1: "},
    {".\n", false, 0, "line 1: "},
};

TEST(NetworkEmulator, TraceLines) {
    for (const TraceCase& c : kTraceCases) {
        SCOPED_TRACE(c.text);
        netem::NetTrace trace;
        std::string why;
        ASSERT_EQ(netem::parseNetTrace(c.text, trace, why), c.valid) << why;
        if (c.valid) {
            EXPECT_EQ(trace.steps.size(), c.steps);
        } else {
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        }
    }
    netem::NetTrace trace;
    std::string why;
    ASSERT_TRUE(netem::parseNetTrace("12.5\nlost\n0.125\n", trace, why));
    EXPECT_EQ(trace.steps[0].delayUs, 12500);
    EXPECT_TRUE(trace.steps[1].lost);
    EXPECT_EQ(trace.steps[2].delayUs, 125);
    EXPECT_EQ(trace.longestDelayUs(), 12500);
    EXPECT_NEAR(trace.lossRate(), 1.0 / 3.0, 1e-9);
    EXPECT_FALSE(netem::parseNetTrace(std::string(netem::NetTrace::kMaxLineLength + 1, '1') + "\n",
                                      trace, why));
    EXPECT_FALSE(netem::loadNetTrace("/nonexistent/trace", trace, why));
}

// The shipped traces replay from the start and start over when they run out.
TEST(NetworkEmulator, TraceStartsOver) {
    const std::shared_ptr<const netem::NetTrace> trace = shippedTrace("wifi.trace");
    ASSERT_TRUE(trace);
    ASSERT_EQ(trace->steps.size(), 3000u);
    netem::NetworkModel model(1);
    model.configure(NetworkSettings::replay(trace));
    for (size_t round = 0; round < 2; ++round) {
        for (const netem::TraceStep& step : trace->steps) {
            const netem::PacketFate fate = model.next();
            ASSERT_EQ(fate.lost, step.lost);
            if (!step.lost) {
                ASSERT_EQ(fate.delayUs, step.delayUs);
            }
        }
    }
}

}  // namespace
