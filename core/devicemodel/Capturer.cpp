#include "devicemodel/Capturer.h"

#include <cstdio>

#include "devicemodel/Renderer.h"

namespace {

UniStr deviceToString(int deviceClass, const UniStr& description, const UniStr& name) {
    char text[1024];
    snprintf(text, sizeof text, "class type=%s, name=\"%s\", dev=\"%s\"",
             UniDevice::classTypeName(deviceClass), description.c_str(), name.c_str());
    return UniStr(text);
}

}  // namespace

Capturer::~Capturer() {
    listeners_.removeAll();
}

UniStr Capturer::toString() {
    return deviceToString(getDeviceClass(), description_, getDeviceName());
}

void Capturer::dispatchToListeners(void* data, int byteCount) {
    listeners_.dispatch([&](ListenerCapturer* listener) {
        listener->onCaptured(this, data, byteCount);
        return true;
    });
}

void Capturer::dispatchFrameToListeners(const CapturedFrame& frame) {
    listeners_.dispatch([&](ListenerCapturer* listener) {
        listener->onCapturedFrame(this, frame);
        return true;
    });
}

Renderer::~Renderer() {
    listeners_.removeAll();
}

UniStr Renderer::toString() {
    return deviceToString(getDeviceClass(), description_, getDeviceName());
}

void Renderer::notifyRendererEnabled() {
    listeners_.dispatch([&](ListenerRenderer* listener) {
        listener->onRendererEnabled(this);
        return true;
    });
}

void Renderer::notifyRendererDisabled() {
    listeners_.dispatch([&](ListenerRenderer* listener) {
        listener->onRendererDisabled(this);
        return true;
    });
}

bool Renderer::notifyRenderedSamples(void* samples, int byteLength, int flags) {
    return listeners_.dispatch([&](ListenerRenderer* listener) {
        return listener->onRenderedSamples(this, samples, byteLength, flags);
    });
}
