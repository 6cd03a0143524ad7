#include "audio/device/CapturerAudio.h"

#include <utility>

#include "audio/aec/AECHandler.h"

namespace {

void swapAECHandler(std::mutex& mutex, AECHandler*& slot, AECHandler* handler) {
    if (handler != nullptr) handler->addRef();
    AECHandler* old;
    {
        std::lock_guard<std::mutex> guard(mutex);
        old = std::exchange(slot, handler);
    }
    if (old != nullptr) old->release();
}

AECHandler* referenceAECHandler(std::mutex& mutex, AECHandler* slot) {
    std::lock_guard<std::mutex> guard(mutex);
    if (slot != nullptr) slot->addRef();
    return slot;
}

}  // namespace

const char* CapturerAudio::stateName(State state) {
    switch (state) {
        case STATE_STOPPED:
            return "stopped";
        case STATE_PAUSED:
            return "paused";
        case STATE_STARTED:
            return "started";
    }
    return "unknown";
}

CapturerAudio::~CapturerAudio() {
    swapAECHandler(handlerMutex_, handler_, nullptr);
}

void CapturerAudio::setAECHandler(AECHandler* handler) {
    swapAECHandler(handlerMutex_, handler_, handler);
}

AECHandler* CapturerAudio::getAECHandler() {
    return referenceAECHandler(handlerMutex_, handler_);
}

RendererAudio::~RendererAudio() {
    swapAECHandler(handlerMutex_, handler_, nullptr);
}

void RendererAudio::setAECHandler(AECHandler* handler) {
    swapAECHandler(handlerMutex_, handler_, handler);
}

AECHandler* RendererAudio::getAECHandler() {
    return referenceAECHandler(handlerMutex_, handler_);
}
