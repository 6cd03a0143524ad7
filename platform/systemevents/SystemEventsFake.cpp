#include "platform/systemevents/SystemEventsFake.h"

namespace systemevents {

bool SystemEventsFake::start(EventListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    listener_ = listener;
    return true;
}

void SystemEventsFake::stop() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    listener_ = nullptr;
}

bool SystemEventsFake::inhibitScreensaver(bool inhibit) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    inhibited_ = inhibit;
    ++inhibitCalls_;
    return true;
}

bool SystemEventsFake::reportUserActivity() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    ++userActivityReports_;
    return true;
}

std::vector<ScreenRect> SystemEventsFake::screens() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return screens_;
}

void SystemEventsFake::setScreens(const std::vector<ScreenRect>& screens) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    screens_ = screens;
}

void SystemEventsFake::raiseCamera(bool connected, const std::string& description, bool hasAudio) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (listener_ != nullptr) listener_->onCameraChanged(connected, description, hasAudio);
}

void SystemEventsFake::raiseAddressChange() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (listener_ != nullptr) listener_->onAddressChanged();
}

bool SystemEventsFake::isInhibited() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return inhibited_;
}

int SystemEventsFake::inhibitCalls() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return inhibitCalls_;
}

int SystemEventsFake::userActivityReports() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return userActivityReports_;
}

bool SystemEventsFake::isStarted() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return listener_ != nullptr;
}

}  // namespace systemevents
