// The network emulator's thread under load: datagrams both ways from several
// threads, reordered and lost, while another thread changes the settings and
// reads the counts, and the relay stopped (from two threads at once) while
// datagrams still arrive and hundreds are held. Run under ThreadSanitizer
// (scripts/tsan.sh) as well as in the usual build.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/LoopbackProbe.h"
#include "testbed/NetworkModel.h"
#include "testbed/UdpLossRelay.h"

namespace {

using netem::NetworkSettings;

constexpr int kSendersPerSide = 2;
constexpr int kDatagramsPerSender = 4000;
constexpr size_t kMaxHeld = 500;

TEST(NetworkEmulatorThreads, StopUnderLoad) {
    loopback_probe::Stream a;
    loopback_probe::Stream b;
    ASSERT_TRUE(a.isOpen() && b.isOpen());
    // Peer A is a's sender socket, peer B b's: what each side sends through
    // the relay arrives on the other's socket, unread (its buffer drops the
    // excess).
    UdpLossRelay relay(UdpLossRelay::Endpoint{"127.0.0.1", a.senderPort()},
                       UdpLossRelay::Endpoint{"127.0.0.1", b.senderPort()}, 99);
    ASSERT_TRUE(relay.isReady());
    relay.setMaxHeld(kMaxHeld);
    NetworkSettings settings = NetworkSettings::normalJitter(30, 90);
    settings.lossShape = netem::LossShape::RANDOM;
    settings.lossRate = 0.05;
    relay.setNetwork(settings);

    std::atomic<bool> stopped{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 2 * kSendersPerSide; ++s) {
        senders.emplace_back([&, s] {
            int port = 0;
            const int fd = loopback_probe::openSocket(&port);
            if (fd < 0) return;
            const int to = s % 2 == 0 ? relay.portForA() : relay.portForB();
            for (int i = 0; i < kDatagramsPerSender; ++i) {
                loopback_probe::sendStamped(fd, to, static_cast<uint32_t>(i),
                                            loopback_probe::nowUs());
                sent.fetch_add(1);
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            close(fd);
        });
    }
    std::atomic<size_t> mostHeld{0};
    std::thread changer([&] {
        for (int round = 0; !stopped.load() && round < 100000; ++round) {
            NetworkSettings next = settings;
            next.delayDeviationMs = round % 2 == 0 ? 30 : 10;
            next.keepOrder = round % 3 == 0;
            relay.setNetwork(next, round % 2 == 0 ? UdpLossRelay::Direction::A_TO_B
                                                  : UdpLossRelay::Direction::B_TO_A);
            relay.setPeerPortB(b.senderPort());
            mostHeld.store(std::max(mostHeld.load(), relay.getHeld()));
            (void)relay.getForwarded();
            (void)relay.getDropped();
            (void)relay.getOverflowed();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // Stopped while the senders still send and the held datagrams wait.
    while (sent.load() < kDatagramsPerSender) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t heldAtStop = relay.getHeld();
    std::thread otherStop([&] { relay.stop(); });
    relay.stop();
    otherStop.join();
    stopped.store(true);
    changer.join();
    for (std::thread& sender : senders) sender.join();

    EXPECT_GT(heldAtStop, 0u);
    EXPECT_LE(mostHeld.load(), 2 * kMaxHeld);
    // What was held is let go; nothing moves once stopped.
    EXPECT_EQ(relay.getHeld(), 0u);
    const uint64_t handled = relay.getForwarded() + relay.getDropped() + relay.getOverflowed();
    EXPECT_GT(handled, 0u);
    EXPECT_LE(handled, static_cast<uint64_t>(sent.load()));
    EXPECT_GT(relay.getDropped(), 0u);
    relay.stop();
}

}  // namespace
