#pragma once

#include "base/object/ReferencedObject.h"
#include "devicemodel/CapturedFrame.h"

class Capturer;
class Renderer;

// What a capturer hands its listeners: every captured block of 16-bit mono
// samples (byteCount bytes), or a video capturer's picture (onCapturedFrame). A listener may
// rewrite the block in place (the echo-canceller handler does); the listeners after it see its
// result.
class ListenerCapturer : public virtual ReferencedObject {
public:
    ~ListenerCapturer() override = default;
    virtual void onCaptured(Capturer* capturer, void* data, int byteCount) {
        (void)capturer, (void)data, (void)byteCount;
    }
    // A video capturer's picture with its size and format. A listener that
    // needs only the bytes gets them through onCaptured, as before.
    virtual void onCapturedFrame(Capturer* capturer, const CapturedFrame& frame) {
        onCaptured(capturer, const_cast<uint8_t*>(frame.data), frame.size);
    }
};

// What a renderer asks of its listeners: enabled and disabled reports, and
// once per output block the block about to be played, which listeners fill
// (a line, a notification player) or read (the echo-canceller reference).
// Answering false asks the renderer to stop asking.
class ListenerRenderer : public virtual ReferencedObject {
public:
    ~ListenerRenderer() override = default;
    virtual void onRendererEnabled(Renderer* renderer) { (void)renderer; }
    virtual void onRendererDisabled(Renderer* renderer) { (void)renderer; }
    virtual bool onRenderedSamples(Renderer* renderer, void* samples, int byteLength, int flags) {
        (void)renderer, (void)samples, (void)byteLength, (void)flags;
        return true;
    }
};
