#pragma once

#include <cstdint>
#include <functional>
#include <future>

// The start-up's software-update check, run on a worker of its own while the
// start-up goes on with its later steps; its answer is taken before the
// start-up call returns. The check is a request to the update service (DNS,
// TCP, TLS and a reply, up to its time-out) that the lines, the media and the
// endpoint do not wait for; only the call's result mask does.
//
// Threads: start() and take() on the start-up's thread; the check runs on
// the worker, which take() (or the destructor) waits for, so nothing the
// check uses outlives the start-up call.
class BackgroundUpdateCheck {
public:
    BackgroundUpdateCheck() = default;
    ~BackgroundUpdateCheck() { take(); }
    BackgroundUpdateCheck(const BackgroundUpdateCheck&) = delete;
    BackgroundUpdateCheck& operator=(const BackgroundUpdateCheck&) = delete;

    // Starts the check; a check still running is waited for first. When no
    // worker can be started the check runs here, at once.
    void start(std::function<uint64_t()> check);
    // The started check's bits (0 when none was started), waiting for it.
    uint64_t take();
    bool pending() const { return pending_.valid(); }

private:
    std::future<uint64_t> pending_;
    uint64_t inlineResult_ = 0;
};
