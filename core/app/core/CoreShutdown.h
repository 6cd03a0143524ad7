#pragma once

#include <atomic>

class CoreShutdownSteps;
class UniLogger;

// The core's ordered shut-down: the 27 steps of TaveshCore::uninitialize and
// its two flags. The shutting-down flag is set before anything is torn down,
// so accessors on other threads stop handing out parts while the teardown
// runs; the uninitialized flag is set once the core has let go of all of it
// but its cleaner. A second call only repeats the chat log-out.
//
//   1 chat log-out            10 voice-mail poller      19 screensaver restored
//   2 shutting-down flag      11 endpoint handlers      20 autostart applied again
//   3 single sign-on queue    12 data stores            21 device handler
//   4 "Uninitializing ..."    13 conference manager     22 configuration
//   5 statistics listeners    14 call summary, sender   23 start-up flag file
//   6 device listener         15 applications list      24 core-event descriptor
//   7 core events closed      16 call media             25 "... uninitialized ..."
//   8 endpoints uninitialised 17 lines                  26 uninitialized flag
//   9 recorded-call workers   18 media manager          27 cleaner
//
// Threads: run on the thread that stops the core; the flags are read from
// any thread.
class CoreShutdown {
public:
    explicit CoreShutdown(UniLogger* logger);

    // processId: the text of the closing log line.
    void run(CoreShutdownSteps& steps, const char* processId);

    bool isShuttingDown() const { return shuttingDown_.load(); }
    bool isUninitialized() const { return uninitialized_.load(); }

private:
    UniLogger* logger_;
    std::atomic<bool> shuttingDown_{false};
    std::atomic<bool> uninitialized_{false};
};
