#include "base/time/UniClock.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

int64_t systemMonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t systemWallMicros() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// Microseconds since 1970 that an NTP timestamp stands for (rounded down).
int64_t ntpToUnixMicros(uint64_t ntp) {
    const int64_t seconds = static_cast<int64_t>(ntp >> 32) - 2208988800LL;
    const int64_t micros = static_cast<int64_t>(((ntp & 0xFFFFFFFFULL) * 1000000) >> 32);
    return seconds * 1000000 + micros;
}

TEST(UniClock, MicrosecondsFollowTheSystemMonotonicClock) {
    const int64_t before = systemMonotonicMicros();
    const int64_t now = UniClock::getMicroseconds();
    const int64_t after = systemMonotonicMicros();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(UniClock, MonotonicNeverGoesBackwards) {
    int64_t last = UniClock::getMicroseconds();
    for (int i = 0; i < 200000; ++i) {
        const int64_t now = UniClock::getMicroseconds();
        ASSERT_GE(now, last) << "at read " << i;
        last = now;
    }
}

TEST(UniClock, MillisecondsAreTheWallClock) {
    const int64_t before = systemWallMicros() / 1000;
    const int64_t now = UniClock::getMilliseconds();
    const int64_t after = systemWallMicros() / 1000;
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_GT(now, 1600000000000LL);  // after September 2020
}

TEST(UniClock, NtpTimeIsTheWallClockSince1900) {
    const int64_t before = systemWallMicros();
    const uint64_t ntp = UniClock::getNtpTime();
    const int64_t after = systemWallMicros();
    const int64_t micros = ntpToUnixMicros(ntp);
    EXPECT_LE(before - 1, micros);  // the fraction is truncated twice
    EXPECT_LE(micros, after);
}

TEST(UniClock, NtpConversionOfKnownTimes) {
    struct Case {
        int64_t unixMicros;
        uint64_t ntp;
    };
    const Case cases[] = {
        {0, 2208988800ULL << 32},                                    // 1970-01-01
        {500000, (2208988800ULL << 32) | 0x80000000ULL},             // half a second
        {250000, (2208988800ULL << 32) | 0x40000000ULL},             // a quarter
        {1, (2208988800ULL << 32) | 4294ULL},                        // 2^32 / 10^6, truncated
        {999999, (2208988800ULL << 32) | 0xFFFFEF39ULL},             // just below the next second
        {1479197551042000LL, (3688186351ULL << 32) | 180388626ULL},  // 2016-11-15 08:12:31.042
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UniClock::toNtpTime(c.unixMicros), c.ntp) << c.unixMicros;
    }
}

TEST(UniClockThreads, OneInstanceAndMonotonicOnEveryThread) {
    UniClock* const mine = UniClock::getInstance();
    ASSERT_NE(mine, nullptr);
    std::atomic<int> wrongInstance{0};
    std::atomic<int> backwards{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            if (UniClock::getInstance() != mine) ++wrongInstance;
            UniClock local;  // holding a clock member is how classes use it
            (void)local;
            int64_t last = UniClock::getMicroseconds();
            for (int i = 0; i < 20000; ++i) {
                const int64_t now = UniClock::getMicroseconds();
                if (now < last) ++backwards;
                last = now;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongInstance.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
}

}  // namespace
