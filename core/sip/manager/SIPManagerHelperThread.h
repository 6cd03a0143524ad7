#pragma once

#include "base/thread/UniRepeatExecutor.h"

class SIPManager;

// The periodic purge of one SIP manager: about every 50 ms it releases the
// manager's terminated transactions, terminated dialogs and answered instant
// messages. Every helper of the process shares one executor thread, "SIPManagerHelperThread
// executor", made by the first helper and kept for the process's life.
class SIPManagerHelperThread : public Callable {
public:
    static constexpr int kPeriodMs = 50;
    static constexpr const char* kExecutorName = "SIPManagerHelperThread executor";

    // Registers with the shared executor at once.
    explicit SIPManagerHelperThread(SIPManager* manager);
    // stop().
    ~SIPManagerHelperThread() override;

    SIPManagerHelperThread(const SIPManagerHelperThread&) = delete;
    SIPManagerHelperThread& operator=(const SIPManagerHelperThread&) = delete;

    // Removes the registration; no call runs after it returns. Idempotent.
    void stop();
    // One purge pass.
    void call() override;

    // The shared executor (created on first use).
    static UniRepeatExecutor* sharedExecutor();

private:
    SIPManager* manager_;
    CallToken* token_ = nullptr;
};
