#include "platform/avfoundation/CameraPresence.h"

#include <libudev.h>

#include <cstring>

#include "platform/avfoundation/UdevMonitor.h"

namespace avfoundation {

const char* cameraNoticeName(CameraNotice notice) {
    switch (notice) {
        case CameraNotice::Connected:
            return "connected";
        case CameraNotice::Disconnected:
            return "disconnected";
        case CameraNotice::Changed:
            return "changed";
    }
    return "changed";
}

CameraPresence::CameraPresence(Handler handler)
    : monitor_(std::make_shared<UdevMonitor>("video4linux")) {
    watch_ = monitor_->watch([handler = std::move(handler)](udev_device* device) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        CameraNotice notice = CameraNotice::Changed;
        if (action != nullptr && std::strcmp(action, "add") == 0) notice = CameraNotice::Connected;
        if (action != nullptr && std::strcmp(action, "remove") == 0)
            notice = CameraNotice::Disconnected;
        handler(notice, node != nullptr ? node : "");
    });
}

CameraPresence::~CameraPresence() {
    monitor_->unwatch(watch_);
}

}  // namespace avfoundation
