// The endpoint's processing threads: started with the first session, stopped
// after the last, revived for a session opened while they stop, and asleep
// while there is nothing to do.

#include <gtest/gtest.h>

#include "base/thread/UniThread.h"
#include "rtp/session/RtpEndpoint.h"
#include "rtp/session/RtpSession.h"
#include "support/ConnectedPair.h"
#include "support/FakeRtpSessionListener.h"
#include "support/LoopbackRtpSession.h"
#include "support/RtpTestPackets.h"

namespace {

// Polls cond every 5 ms for at most timeoutMs.
template <typename Cond>
bool eventually(Cond cond, int timeoutMs = 3000) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (cond()) return true;
        UniThread::sleepMs(5);
    }
    return cond();
}

void closeAndRelease(RtpSession* session) {
    session->close();
    session->release();
}

class FailingEndpoint : public RtpEndpoint {
public:
    FailingEndpoint() : RtpEndpoint(1) {}

protected:
    ~FailingEndpoint() override = default;
    RtpSession* createSession(const char*) override { return nullptr; }
    void releaseSession(RtpSession*) override {}
};

TEST(RtpEndpoint, FailedCreationOpensNothing) {
    auto* endpoint = new FailingEndpoint();
    EXPECT_EQ(nullptr, endpoint->openSession("AUDIO"));
    EXPECT_EQ(0, endpoint->getRunnableCount());
    endpoint->release();
}

TEST(RtpEndpointThreads, RunnablesFollowTheSessions) {
    auto* endpoint = new LoopbackRtpEndpoint(1);
    RtpSession* first = endpoint->openSession("AUDIO");
    RtpSession* second = endpoint->openSession("VIDEO");
    EXPECT_EQ(3, endpoint->getRunnableCount());
    EXPECT_EQ(2, endpoint->getSessionCount());
    closeAndRelease(first);
    EXPECT_EQ(3, endpoint->getRunnableCount());
    closeAndRelease(second);
    EXPECT_EQ(2, endpoint->getReleasedCount());
    EXPECT_TRUE(eventually([&] { return endpoint->getRunnableCount() == 0; }));

    RtpSession* again = endpoint->openSession("AUDIO");
    EXPECT_EQ(3, endpoint->getRunnableCount());
    for (int kind = 0; kind < RtpSession::WORK_KINDS; ++kind) {
        EXPECT_EQ(1, endpoint->getRunningCount(kind));
    }
    closeAndRelease(again);
    endpoint->release();
}

TEST(RtpEndpointThreads, SessionOpenedWhileStoppingIsServed) {
    auto* endpoint = new LoopbackRtpEndpoint(2);
    closeAndRelease(endpoint->openSession("AUDIO"));
    // At once: the runnables of the first session are still stopping.
    auto* a = static_cast<LoopbackRtpSession*>(endpoint->openSession("AUDIO"));
    auto* b = static_cast<LoopbackRtpSession*>(endpoint->openSession("AUDIO"));
    for (int kind = 0; kind < RtpSession::WORK_KINDS; ++kind) {
        EXPECT_EQ(2, endpoint->getRunningCount(kind));
    }
    LoopbackRtpSession::connect(a, b);
    FakeRtpSessionListener listener;
    b->setListener(&listener);
    for (uint16_t sn = 1; sn <= 20; ++sn) {
        auto bytes = rtp_test::makeRtp(sn, sn * 160u, 3);
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.decode();
        a->sendRtpPacket(rtp);
    }
    EXPECT_TRUE(listener.waitForRtp(20, 3000));
    rtp_test::closeConnectedPair(a, b);
    endpoint->release();
}

TEST(RtpEndpointThreads, IdleEndpointSleeps) {
    auto* endpoint = new LoopbackRtpEndpoint(1);
    RtpSession* session = endpoint->openSession("AUDIO");
    UniThread::sleepMs(100);
    const uint64_t before = endpoint->getIdleWakeups();
    UniThread::sleepMs(1000);
    const uint64_t wakeups = endpoint->getIdleWakeups() - before;
    // Three threads waking at most every 500 ms, plus the tick's few.
    EXPECT_LE(wakeups, 20u);
    closeAndRelease(session);
    endpoint->release();
}

}  // namespace
