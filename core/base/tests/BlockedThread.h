#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

// Helpers that let a test wait until a thread of its own is asleep in the
// kernel (state 'S'), i.e. blocked in the lock or wait it was sent to, so that
// ordering tests need no guessed sleeps.
inline pid_t currentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

inline bool isThreadSleeping(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", static_cast<int>(tid));
    FILE* file = std::fopen(path, "r");
    if (!file) return false;
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    // "tid (comm) S ...": the state follows the last ')'.
    const char* close = nullptr;
    for (const char* p = buffer; *p; ++p) {
        if (*p == ')') close = p;
    }
    return close && close[1] == ' ' && close[2] == 'S';
}

// Waits (up to 10 s) until the thread whose tid is published in tid sleeps.
inline bool waitUntilSleeping(const std::atomic<pid_t>& tid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t id = tid.load();
        // Two readings in a row: a thread merely preempted or between steps
        // is not reported as blocked by one lucky sample.
        if (id != 0 && isThreadSleeping(id)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (isThreadSleeping(id)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
