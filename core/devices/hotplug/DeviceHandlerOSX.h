#pragma once

// The device-change hub on Linux: audio device lists from the sound server's
// subscription (mask 3), cameras from udev (mask 4, never for a device with
// audio), IPv4 address changes from rtnetlink (mask 32); the screensaver is
// held off through the session bus (or the X server) while disabled, with
// user activity reported every 200 passes of the monitor loop, and the
// screen bounds are the union of the XRandR monitors.

#include <atomic>
#include <memory>

#include "audio/registry/DeviceHandler.h"
#include "base/object/Runnable.h"
#include "base/thread/UniSyncEvent.h"
#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/systemevents/SystemEvents.h"

class UniThread;

class DeviceHandlerOSX : public DeviceHandler,
                         public Runnable,
                         public coreaudio::DeviceListListener,
                         public systemevents::EventListener {
public:
    static constexpr int kKeepAliveIterations = 200;
    static constexpr int kIterationMs = 100;

    // Uses the given system events (the real ones when null); the handler
    // owns them. passMs is the length of one monitor pass (tests shorten it;
    // 0 runs the passes back to back).
    explicit DeviceHandlerOSX(std::unique_ptr<systemevents::SystemEvents> events = nullptr,
                              int passMs = kIterationMs);
    ~DeviceHandlerOSX() override;

    bool applyScreensaver(bool allow) override;
    void platformHook() override {}
    void getScreenBounds(int* x, int* y, int* width, int* height) override;
    void startNetworkMonitor() { run(); }

    void run() override;
    void setStopRequested(bool requested) override;
    void onDeviceListChanged() override;
    void onCameraChanged(bool connected, const std::string& description, bool hasAudio) override;
    void onAddressChanged() override;

    // The process-wide handler (set by the core at start-up).
    static void setInstance(DeviceHandler* handler);
    static DeviceHandler* getInstance();

    // Monitor passes made, and user-activity reports among them (tests).
    int getPasses() const { return passes_; }
    int getKeepAlives() const { return keepAlives_; }

private:
    std::unique_ptr<systemevents::SystemEvents> events_;
    UniThread* thread_;
    UniSyncEvent wakeUp_;
    const int passMs_;
    bool audioListening_ = false;
    std::atomic<int> passes_{0};
    std::atomic<int> keepAlives_{0};
    std::atomic<bool> allowed_{true};  // the hub's screensaver state, as the monitor loop reads it
};
