#include "audio/aec/AECResetHandler.h"

#include <utility>

#include "audio/aec/AECHandler.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"

AECResetHandler* AECResetHandler::getInstance() {
    static AECResetHandler instance;
    return &instance;
}

AECResetHandler::AECResetHandler() : thread_(new UniThread(this, 3, 512)) {
    thread_->setName(kThreadName);
    thread_->start();
}

AECResetHandler::~AECResetHandler() {
    thread_->stop(true);
    thread_->release();
    setTarget(nullptr);
}

void AECResetHandler::setTarget(AECHandler* handler) {
    if (handler != nullptr) handler->addRef();
    AECHandler* old;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        old = std::exchange(target_, handler);
    }
    if (old != nullptr) old->release();
}

void AECResetHandler::requestReset() {
    if (busy_.load()) {
        UniLogger::getLogger("AEC")->debug("AEC reset ignored...already in progress");
        return;
    }
    bool hasTarget;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hasTarget = target_ != nullptr;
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
        AECHandler* target;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            target = target_;
            if (target != nullptr) target->addRef();
        }
        if (target != nullptr) {
            target->reset();
            target->release();
        }
    }
    busy_ = false;
}
