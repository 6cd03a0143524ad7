#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Redraws the calls overlay on a thread of its own when asked. A call ends
// while its line controller holds the line's lock, and the overlay reads
// every line's call: drawn on the ending call's thread, two calls ending at
// once on two lines would each wait for the other's line. Requests that
// come while a redraw is due are one redraw.
//
// Threads: request from any thread; the redraw runs on the refresher's
// thread, made at the first request; the destructor (or stop) joins it and
// drops a redraw still due.
class CoreOverlayRefresher {
public:
    explicit CoreOverlayRefresher(std::function<void()> redraw) : redraw_(std::move(redraw)) {}
    ~CoreOverlayRefresher() { stop(); }
    CoreOverlayRefresher(const CoreOverlayRefresher&) = delete;
    CoreOverlayRefresher& operator=(const CoreOverlayRefresher&) = delete;

    // False once stopped.
    bool request();
    // With a period above 0 it also redraws every period (each redraw is a
    // sample of the calls' network and media); 0 only on request.
    void setPeriodMs(int periodMs);
    void stop();
    // Redraws made so far (tests).
    int getRedraws() const;

private:
    void run();

    std::function<void()> redraw_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool due_ = false;
    bool stopped_ = false;
    int periodMs_ = 0;
    int redraws_ = 0;
};
