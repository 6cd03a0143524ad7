// The claims of the three work kinds: one thread per kind at a time, and
// close() waits for running work and blocks all later claims.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/thread/UniThread.h"
#include "rtp/session/RtpSession.h"
#include "support/ConnectedPair.h"
#include "support/FakeRtpSessionListener.h"
#include "support/LoopbackRtpSession.h"
#include "support/RtpTestPackets.h"

namespace {

TEST(RtpSessionClaimsThreads, OneThreadPerKind) {
    auto* session = new LoopbackRtpSession(nullptr, "VIDEO");
    constexpr int kThreads = 6;
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        // Work of every kind pending and due.
        const auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(round), 0, 9);
        session->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), session->nowMs());
        session->enqueueTx(bytes.data(), static_cast<int>(bytes.size()),
                           static_cast<int>(bytes.size()), Packet::TYPE_RAWBYTES,
                           RtpSession::PROTO_RTCP, RtpSession::DIR_DST, false);
        const int kind = round % 2 == 0 ? RtpSession::WORK_RECEIVE : RtpSession::WORK_TRANSMIT;
        std::atomic<int> ready{0};
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                if (session->claimWork(kind, session->nowMs() + 10)) ++winners;
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(1, winners.load()) << round;
        session->processWork(kind, session->nowMs() + 10);
    }
    session->close();
    session->release();
}

TEST(RtpSessionClaimsThreads, CloseDrainsRunningWork) {
    auto* a = new LoopbackRtpSession(nullptr, "VIDEO");
    auto* b = new LoopbackRtpSession(nullptr, "VIDEO");
    LoopbackRtpSession::connect(a, b);
    FakeRtpSessionListener listener;
    b->setListener(&listener);
    std::atomic<bool> stop{false};
    std::atomic<bool> closed{false};
    std::atomic<int> inside{0};
    std::atomic<int> claimedAfterClose{0};
    std::vector<std::thread> workers;
    // Three threads per kind run b's work the way an endpoint does.
    for (int t = 0; t < 3 * RtpSession::WORK_KINDS; ++t) {
        const int kind = t % RtpSession::WORK_KINDS;
        workers.emplace_back([&, kind] {
            while (!stop.load()) {
                const uint32_t now = b->nowMs();
                if (!b->claimWork(kind, now)) {
                    std::this_thread::yield();
                    continue;
                }
                if (closed.load()) ++claimedAfterClose;
                b->addRef();
                b->noteHandedOut();
                ++inside;
                b->processWork(kind, now);
                --inside;
                RtpSession::handBack(b);
            }
        });
    }
    std::thread feeder([&] {
        for (uint16_t sn = 0; !stop.load(); ++sn) {
            const auto bytes = rtp_test::makeRtp(sn, sn, 5);
            b->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), b->nowMs());
            std::this_thread::yield();
        }
    });
    listener.waitForRtp(200, 5000);
    b->close();
    closed.store(true);
    EXPECT_EQ(0, inside.load());
    UniThread::sleepMs(20);
    stop.store(true);
    feeder.join();
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(0, claimedAfterClose.load());
    EXPECT_FALSE(listener.overlapped());
    const auto packets = listener.rtp();
    for (size_t i = 1; i < packets.size(); ++i) {
        ASSERT_LT(packets[i - 1].sequenceNumber, packets[i].sequenceNumber) << i;
    }
    rtp_test::closeConnectedPair(a, b);
}

}  // namespace
