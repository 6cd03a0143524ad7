#include "devicemodel/CapturerVideo.h"

namespace {

template <typename T>
T* cameraControlReference(T* cached) {
    if (cached != nullptr) cached->addRef();
    return cached;
}

}  // namespace

CapturerVideo::~CapturerVideo() {
    uniReleaseAndClear(ptz_);
    uniReleaseAndClear(ptzController_);
    uniReleaseAndClear(uvc_);
}

PTZInterface* CapturerVideo::getPTZInterface() {
    std::lock_guard<std::recursive_mutex> guard(controlsMutex_);
    if (ptz_ == nullptr) ptz_ = createPTZInterface();
    return cameraControlReference(ptz_);
}

PTZControllerInterface* CapturerVideo::getPTZController() {
    std::lock_guard<std::recursive_mutex> guard(controlsMutex_);
    if (ptzController_ == nullptr) {
        PTZControllerInterface* created = createPTZController();
        if (created != nullptr && !created->isConnected()) {
            created->release();
            created = nullptr;
        }
        ptzController_ = created;
    }
    return cameraControlReference(ptzController_);
}

UVCInterface* CapturerVideo::getUVCInterface() {
    std::lock_guard<std::recursive_mutex> guard(controlsMutex_);
    if (uvc_ == nullptr) uvc_ = createUVCInterface();
    return cameraControlReference(uvc_);
}

void CapturerVideo::releaseCameraControls() {
    std::lock_guard<std::recursive_mutex> guard(controlsMutex_);
    if (ptz_ != nullptr) ptz_->stopAll();
    uniReleaseAndClear(ptz_);
    uniReleaseAndClear(ptzController_);
    uniReleaseAndClear(uvc_);
}

bool CapturerVideo::supportsVideoFormat(const VideoFormat& format) {
    const int count = getVideoFormatCount();
    for (int i = 0; i < count; ++i) {
        if (VideoFormat::matches(getVideoFormat(i), format, 0)) return true;
    }
    return false;
}
