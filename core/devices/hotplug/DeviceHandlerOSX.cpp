#include "devices/hotplug/DeviceHandlerOSX.h"

#include <algorithm>
#include <atomic>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"

namespace {

std::atomic<DeviceHandler*> currentDeviceHandler{nullptr};

UniLogger* hubLogger() {
    return UniLogger::getLogger("libquenbitmm.DeviceHandler");
}

}  // namespace

void DeviceHandlerOSX::setInstance(DeviceHandler* handler) {
    currentDeviceHandler = handler;
}

DeviceHandler* DeviceHandlerOSX::getInstance() {
    return currentDeviceHandler;
}

DeviceHandlerOSX::DeviceHandlerOSX(std::unique_ptr<systemevents::SystemEvents> events, int passMs)
    : events_(events ? std::move(events) : systemevents::createSystemEvents()),
      thread_(new UniThread(this, 3, 512)),
      passMs_(passMs) {
    const int status = coreaudio::getBackend()->addDeviceListListener(this);
    if (status != coreaudio::kOk) {
        hubLogger()->error("AudioHardwareAddPropertyListener failed: error %d", status);
    } else {
        audioListening_ = true;
    }
    if (!events_->start(this)) hubLogger()->error("SCDynamicStoreCreate failed.");
    thread_->setName("DeviceHandlerOSX");
    thread_->start();
}

DeviceHandlerOSX::~DeviceHandlerOSX() {
    if (audioListening_) {
        const int status = coreaudio::getBackend()->removeDeviceListListener(this);
        if (status != coreaudio::kOk)
            hubLogger()->error("AudioHardwareRemovePropertyListener failed: error %d", status);
    }
    events_->stop();
    thread_->stop(true);
    delete thread_;
    events_->inhibitScreensaver(false);
    if (getInstance() == this) setInstance(nullptr);
}

// The monitor loop acts on the new state.
bool DeviceHandlerOSX::applyScreensaver(bool allow) {
    allowed_ = allow;
    wakeUp_.signal();
    return true;
}

void DeviceHandlerOSX::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) wakeUp_.signal();
}

void DeviceHandlerOSX::onDeviceListChanged() {
    notifyDeviceChange(DeviceChangeListener::CHANGED_TYPE_AUDIO_CAPTURER |
                       DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER);
}

void DeviceHandlerOSX::onCameraChanged(bool connected, const std::string& description,
                                       bool hasAudio) {
    hubLogger()->info(connected ? "Connected: %s" : "Disconnected: %s", description.c_str());
    if (!hasAudio) notifyDeviceChange(DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER);
}

void DeviceHandlerOSX::onAddressChanged() {
    notifyDeviceChange(DeviceChangeListener::CHANGED_TYPE_NETWORK);
}

// One pass waits 100 ms (or until the state changes). While the screensaver
// is disabled it is held off (the inhibit is taken when the state changes,
// and retried with each keep-alive while nobody holds it) and the session is
// told of user activity on every 200th pass, about every 20 s; allowing it
// drops the inhibit and stops the reports at once.
void DeviceHandlerOSX::run() {
    hubLogger()->info("Entering Monitor RunLoop.");
    int n = kKeepAliveIterations;
    bool held = false;
    bool wasAllowed = true;
    while (!isStopRequested()) {
        wakeUp_.wait(passMs_);  // 0: passes back to back
        if (isStopRequested()) break;
        ++passes_;
        const bool allowed = allowed_;
        if (allowed) {
            n = kKeepAliveIterations;
            if (held) held = !events_->inhibitScreensaver(false);
        } else {
            if (wasAllowed && !held) held = events_->inhibitScreensaver(true);
            if (n > 1) {
                --n;
            } else {
                if (!held) held = events_->inhibitScreensaver(true);
                events_->reportUserActivity();
                ++keepAlives_;
                n = kKeepAliveIterations;
            }
        }
        wasAllowed = allowed;
    }
    if (held) events_->inhibitScreensaver(false);
    hubLogger()->info("Exiting Monitor RunLoop.");
}

void DeviceHandlerOSX::getScreenBounds(int* x, int* y, int* width, int* height) {
    int left = 0, bottom = 0, right = 0, top = 0;
    for (const systemevents::ScreenRect& screen : events_->screens()) {
        left = std::min(left, screen.x);
        bottom = std::min(bottom, screen.y);
        right = std::max(right, screen.x + screen.width);
        top = std::max(top, screen.y + screen.height);
    }
    *x = left;
    *y = bottom;
    *width = right - left;
    *height = top - bottom;
}
