#pragma once

#include <atomic>
#include <cstdint>

#include "app/core/BackgroundUpdateCheck.h"

class CoreStartupSteps;
class LogInRequest;
class UniLogger;

// The core's resumable start-up: the fixed sequence of steps, the completion
// mask that guards the steps that run once, and the 64-bit result mask
// (CoreResult) of each call. A step that cannot finish yet leaves its
// completion bit clear and reports its reason; the next call repeats only
// the unfinished steps. A call that returns 0 ends the start-up; every later
// call returns 0 at once, logging nothing.
//
// Steps in order (completion bit in brackets; "every call" steps have none):
//   folders and files [0x10], start-up flag [0x01], machine model [0x800]
//   and device support [0x1000], configuration [0x20, only once 0x800 is
//   set], autostart cleared [0x02, after 0x20], platform checks [0x04],
//   configuration check (every call once 0x20 is set; its update check runs
//   on a worker beside the later steps and its bits join the result before
//   the call returns), primitive library
//   [0x80], lines [0x400, after 0x20], media manager and device handler
//   (every call), media for the lines [0x100, after 0x400], statistics
//   sender [0x2000, after 0x20], completion (every call with 0x20 and 0x100:
//   autostart applied [0x200] and the flag file removed).
//
// Threads: run on the thread that calls TaveshCore::initialize, never two at
// once; the results are read from any thread (atomics).
class CoreStartup {
public:
    // Completion bits.
    static constexpr uint32_t DONE_STARTUP_FLAG = 0x0001;
    static constexpr uint32_t DONE_AUTOSTART_RESET = 0x0002;
    static constexpr uint32_t DONE_PLATFORM_CHECKS = 0x0004;
    static constexpr uint32_t DONE_PATHS_AND_FILES = 0x0010;
    static constexpr uint32_t DONE_CONFIGURATION = 0x0020;
    static constexpr uint32_t DONE_IPP = 0x0080;
    static constexpr uint32_t DONE_MEDIA_FOR_LINES = 0x0100;
    static constexpr uint32_t DONE_AUTOSTART_APPLIED = 0x0200;
    static constexpr uint32_t DONE_LINES = 0x0400;
    static constexpr uint32_t DONE_MODEL_READ = 0x0800;
    static constexpr uint32_t DONE_DEVICE_LOGGED = 0x1000;
    static constexpr uint32_t DONE_STATISTICS_SENDER = 0x2000;

    // The last result before any call: CORE_RESULT_CORE_NOT_INITIALIZED.
    static constexpr uint64_t INITIAL_RESULT = 1;

    explicit CoreStartup(UniLogger* logger);

    // One call of the sequence; the result mask of this call. request is
    // handed unchanged to the configuration step.
    uint64_t run(CoreStartupSteps& steps, LogInRequest* request);

    uint64_t getLastResult() const { return lastResult_.load(); }
    uint32_t getCompletionMask() const { return completionMask_.load(); }
    bool isDone(uint32_t bit) const { return (completionMask_.load() & bit) != 0; }
    bool hasLastStartupFailed() const { return lastStartupFailed_.load(); }
    // Cleared at the end of every call.
    void setConnectionResetPending(bool pending) { connectionResetPending_.store(pending); }
    bool isConnectionResetPending() const { return connectionResetPending_.load(); }
    // The flag, cleared in the same step: true for one taker only.
    bool takeConnectionResetPending() { return connectionResetPending_.exchange(false); }

private:
    void markDone(uint32_t bit) { completionMask_.fetch_or(bit); }
    uint64_t examineStartupFlag(CoreStartupSteps& steps);
    void readDevice(CoreStartupSteps& steps);
    uint64_t runPlatformChecks(CoreStartupSteps& steps);
    uint64_t checkConfiguration(CoreStartupSteps& steps);
    uint64_t complete(CoreStartupSteps& steps);

    UniLogger* logger_;
    std::atomic<uint64_t> lastResult_{INITIAL_RESULT};
    std::atomic<uint32_t> completionMask_{0};
    std::atomic<bool> lastStartupFailed_{false};
    std::atomic<bool> connectionResetPending_{false};
    BackgroundUpdateCheck updateCheck_;
};
