#pragma once

#include "devicemodel/DeviceListeners.h"
#include "devicemodel/UniDevice.h"
#include "devicemodel/detail/ListenerList.h"

// A device that delivers data (microphone, camera, the engine's line
// capturers). Implementations call dispatchToListeners() for every block,
// video capturers dispatchFrameToListeners() for every picture.
class Capturer : public UniDevice {
public:
    Capturer(int deviceClass, const UniStr& name) : UniDevice(deviceClass, name) {}
    // Removes (and releases) every listener first.
    ~Capturer() override;

    // Null is ignored; a listed listener is not listed twice.
    virtual void addListener(ListenerCapturer* listener) { listeners_.add(listener); }
    virtual void removeListener(ListenerCapturer* listener) { listeners_.remove(listener); }
    virtual void removeAllListeners() { listeners_.removeAll(); }
    // "class type=%s, name=\"%s\", dev=\"%s\"".
    virtual UniStr toString();

    // Hands the block to every listener present when the call starts, exactly
    // once each, outside the lock.
    void dispatchToListeners(void* data, int byteCount);
    // The same for a video capturer's picture, with its format.
    void dispatchFrameToListeners(const CapturedFrame& frame);
    int getListenerCount() const { return listeners_.count(); }
    bool hasListener(ListenerCapturer* listener) const { return listeners_.contains(listener); }

    void setDescription(const UniStr& description) { description_ = description; }
    const UniStr& getDescription() const { return description_; }

private:
    UniStr description_;
    audio_detail::ListenerList<ListenerCapturer> listeners_;
};
