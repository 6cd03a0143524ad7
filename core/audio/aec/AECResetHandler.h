#pragma once

#include <atomic>
#include <mutex>

#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "base/thread/UniSyncEvent.h"

class AECHandler;
class UniThread;

// The one thread ("AECResetHandler") through which the device layer asks for
// a restart of the echo canceller (capture overruns, processor overload): a
// request signals the thread, which calls reset() on its target. A request
// while a reset runs is ignored; requests while idle collapse into one.
class AECResetHandler : public Runnable {
public:
    static constexpr const char* kThreadName = "AECResetHandler";

    // The process-wide instance, created on first use, destroyed at exit.
    static AECResetHandler* getInstance();

    // Starts its thread. Tests build instances of their own.
    AECResetHandler();
    ~AECResetHandler() override;
    AECResetHandler(const AECResetHandler&) = delete;
    AECResetHandler& operator=(const AECResetHandler&) = delete;

    // Holds a reference on the new target (null allowed) and releases the old.
    void setTarget(AECHandler* handler);
    void requestReset();
    bool isBusy() const { return busy_.load(); }
    void setStopRequested(bool requested) override;

private:
    void run() override;

    UniRef<UniThread> thread_;
    UniSyncEvent signal_;
    std::mutex mutex_;
    UniRef<AECHandler> target_;
    std::atomic<bool> busy_{false};
};
