#include "audio/aec/AECResetHandler.h"

#include <utility>

#include "audio/aec/AECHandler.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"

AECResetHandler* AECResetHandler::getInstance() {
    static AECResetHandler instance;
    return &instance;
}

AECResetHandler::AECResetHandler()
    : thread_(UniRef<UniThread>::adopt(new UniThread(this, 3, 512))) {
    thread_->setName(kThreadName);
    thread_->start();
}

AECResetHandler::~AECResetHandler() {
    thread_->stop(true);
    thread_.reset();
    setTarget(nullptr);
}

void AECResetHandler::setTarget(AECHandler* handler) {
    UniRef<AECHandler> old(handler);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::swap(old, target_);
    }
    // The old target's reference goes outside the lock: its last release
    // may run the handler's tear-down.
}

void AECResetHandler::requestReset() {
    if (busy_.load()) {
        UniLogger::getLogger("AEC")->debug("AEC reset ignored...already in progress");
        return;
    }
    bool hasTarget;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hasTarget = static_cast<bool>(target_);
    }
    if (hasTarget) signal_.signal();
}

void AECResetHandler::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) signal_.signal();
}

void AECResetHandler::run() {
    for (;;) {
        busy_ = false;
        signal_.waitForever();
        busy_ = true;
        if (isStopRequested()) break;
        UniRef<AECHandler> target;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            target = target_;
        }
        // Reset outside the lock, under a reference of its own, so a new
        // target may be set meanwhile.
        if (target) target->reset();
    }
    busy_ = false;
}
