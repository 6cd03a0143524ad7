#pragma once

#include <mutex>
#include <utility>

#include "audio/aec/AECHandler.h"
#include "base/object/UniRef.h"
#include "devicemodel/CapturerAudio.h"

// The echo-canceller handler an audio device holds while a line's canceller
// is attached to it. The device model only declares the operation; every
// concrete capturer and renderer takes its keeping from here, where the
// handler's type is known.
template <class Device>
class AECHandlerHolder : public Device {
public:
    using Device::Device;

    // Releases the previous handler (outside the lock) and holds a
    // reference on the new one; null clears.
    void setAECHandler(AECHandler* handler) override {
        UniRef<AECHandler> previous(handler);
        std::lock_guard<std::mutex> guard(handlerMutex_);
        std::swap(previous, handler_);
    }

    // The attached handler, or null.
    UniRef<AECHandler> getAECHandler() {
        std::lock_guard<std::mutex> guard(handlerMutex_);
        return handler_;
    }

private:
    std::mutex handlerMutex_;
    UniRef<AECHandler> handler_;
};

using CapturerAudioWithAEC = AECHandlerHolder<CapturerAudio>;
using RendererAudioWithAEC = AECHandlerHolder<RendererAudio>;
