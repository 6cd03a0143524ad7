#pragma once

#include <mutex>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"

class UniLogger;

// Told that the set of devices changed: a mask of change types.
class DeviceChangeListener {
public:
    static constexpr int CHANGED_TYPE_NONE = 0;
    static constexpr int CHANGED_TYPE_AUDIO_CAPTURER = 1;
    static constexpr int CHANGED_TYPE_AUDIO_RENDERER = 2;
    static constexpr int CHANGED_TYPE_VIDEO_CAPTURER = 4;
    static constexpr int CHANGED_TYPE_VIDEO_RENDERER = 8;
    static constexpr int CHANGED_TYPE_MONITOR = 16;
    static constexpr int CHANGED_TYPE_NETWORK = 32;
    static constexpr int CHANGED_TYPE_HID = 64;

    virtual ~DeviceChangeListener() = default;
    virtual void onDeviceChange(int mask) = 0;
    // The name of one type; "???" for anything else, combined masks included.
    static const char* changeTypeName(int value);
};

// The process-wide hub through which the platform reports device changes; it
// also owns the screensaver suppression and the screen bounds. Abstract: the
// platform back-end derives from it and calls notifyDeviceChange(). Listeners
// are called with the hub's (recursive) lock held, so one may add or remove
// listeners from its call.
class DeviceHandler {
public:
    DeviceHandler();
    virtual ~DeviceHandler() = default;
    DeviceHandler(const DeviceHandler&) = delete;
    DeviceHandler& operator=(const DeviceHandler&) = delete;

    // restore true: the screensaver's normal behaviour; false: keep it off.
    virtual bool applyScreensaver(bool restore) = 0;
    virtual void platformHook() = 0;
    virtual void getScreenBounds(int* x, int* y, int* width, int* height) = 0;
    // A counted list of the host's connections; none here.
    virtual UniRef<ReferencedObject> getNetworkConnections() { return nullptr; }

    bool addListener(DeviceChangeListener* listener);
    void removeListener(DeviceChangeListener* listener);
    void notifyDeviceChange(int mask);
    bool enableScreensaver(bool restore);
    bool isScreensaverRestored() const { return screensaverRestored_; }
    int getListenerCount();

private:
    std::recursive_mutex mutex_;
    std::vector<DeviceChangeListener*> listeners_;
    bool screensaverRestored_ = true;
    UniLogger* logger_;
};
