#include "audio/registry/DeviceHandler.h"

#include <algorithm>

#include "base/logging/UniLogger.h"

const char* DeviceChangeListener::changeTypeName(int value) {
    switch (value) {
        case CHANGED_TYPE_NONE:
            return "CHANGED_TYPE_NONE";
        case CHANGED_TYPE_AUDIO_CAPTURER:
            return "CHANGED_TYPE_AUDIO_CAPTURER";
        case CHANGED_TYPE_AUDIO_RENDERER:
            return "CHANGED_TYPE_AUDIO_RENDERER";
        case CHANGED_TYPE_VIDEO_CAPTURER:
            return "CHANGED_TYPE_VIDEO_CAPTURER";
        case CHANGED_TYPE_VIDEO_RENDERER:
            return "CHANGED_TYPE_VIDEO_RENDERER";
        case CHANGED_TYPE_MONITOR:
            return "CHANGED_TYPE_MONITOR";
        case CHANGED_TYPE_NETWORK:
            return "CHANGED_TYPE_NETWORK";
        case CHANGED_TYPE_HID:
            return "CHANGED_TYPE_HID";
        default:
            return "???";
    }
}

DeviceHandler::DeviceHandler() : logger_(UniLogger::getLogger("libquenbitmm.DeviceHandler")) {
    listeners_.reserve(32);
    logger_->info("Creating");
}

bool DeviceHandler::addListener(DeviceChangeListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    logger_->info("Adding DeviceChangeListener: %p", static_cast<void*>(listener));
    if (listener == nullptr) return false;
    const auto end = std::remove(listeners_.begin(), listeners_.end(), listener);
    if (end != listeners_.end()) {
        logger_->info("Removing DeviceChangeListener: %p.", static_cast<void*>(listener));
        listeners_.erase(end, listeners_.end());
    }
    listeners_.push_back(listener);
    return true;
}

void DeviceHandler::removeListener(DeviceChangeListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    logger_->info("Removing DeviceChangeListener: %p.", static_cast<void*>(listener));
    if (listener == nullptr) return;
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void DeviceHandler::notifyDeviceChange(int mask) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The count is read again after every call: a listener may change the list.
    for (size_t i = 0; i < listeners_.size(); ++i) listeners_[i]->onDeviceChange(mask);
}

bool DeviceHandler::enableScreensaver(bool restore) {
    if (restore == screensaverRestored_) return true;
    logger_->info("%s Screensaver", restore ? "Restoring" : "Disabling");
    const bool ok = applyScreensaver(restore);
    if (ok) screensaverRestored_ = restore;
    return ok;
}

int DeviceHandler::getListenerCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(listeners_.size());
}
