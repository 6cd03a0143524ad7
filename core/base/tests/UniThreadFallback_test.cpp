// Runs in a process of its own: the scheduling fallback is logged once per
// process, so no other test may have used it before.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/thread/UniSyncEvent.h"
#include "base/thread/UniThread.h"
#include "testsupport/LogCapture.h"

namespace {

// Drops the right to raise scheduling from the calling thread only
// (capabilities and the permission check are per thread).
bool dropSchedulingPrivilegeOfThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bit = 1u << (CAP_SYS_NICE % 32);
    data[CAP_SYS_NICE / 32].effective &= ~bit;
    data[CAP_SYS_NICE / 32].permitted &= ~bit;
    data[CAP_SYS_NICE / 32].inheritable &= ~bit;
    return syscall(SYS_capset, &header, data) == 0;
}

class PolicyProbe : public Runnable {
public:
    void run() override {
        sched_param parameters{};
        int p = -1;
        pthread_getschedparam(pthread_self(), &p, &parameters);
        policy = p;
        done.signal();
    }
    std::atomic<int> policy{-1};
    UniSyncEvent done;
};

TEST(UniThreadFallbackThreads, RefusedRoundRobinStartsWithInheritedSchedulingAndLogsOnce) {
    struct rlimit limit {};
    getrlimit(RLIMIT_RTPRIO, &limit);
    if (limit.rlim_cur != 0) GTEST_SKIP() << "real-time priorities are allowed by RLIMIT_RTPRIO";

    auto log = std::make_unique<LogCapture>("libquenbitbase.UniThread", UniLogger::LEVEL_WARN);

    std::atomic<int> started{0};
    std::atomic<int> roundRobin{0};
    std::thread unprivileged([&] {
        ASSERT_TRUE(dropSchedulingPrivilegeOfThisThread());
        for (int level : {6, 0}) {
            PolicyProbe probe;
            UniThread thread(&probe, level, 512);
            if (!thread.start()) continue;
            ++started;
            EXPECT_TRUE(probe.done.wait(5000, 50));
            thread.stop(true);
            if (probe.policy == SCHED_RR) ++roundRobin;
        }
    });
    unprivileged.join();

    const std::vector<CapturingAppender::Line> lines = log->entries();
    log.reset();

    EXPECT_EQ(started, 2);
    EXPECT_EQ(roundRobin, 0);
    // Once per process, not once per thread (a repeated run has had its line).
    static bool firstRunInProcess = true;
    const size_t expectedLines = firstRunInProcess ? 1 : 0;
    firstRunInProcess = false;
    ASSERT_EQ(lines.size(), expectedLines);
    if (expectedLines == 0) return;
    EXPECT_EQ(lines[0].level, UniLogger::LEVEL_WARN);
    EXPECT_NE(lines[0].text.find("Round-robin scheduling refused"), std::string::npos);
}

}  // namespace
