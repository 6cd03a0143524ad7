#include "devicemodel/CapturerVideo.h"

// Without stopping movements: a camera that must stop them has
// releaseCameraControls called before its last release.
CapturerVideo::~CapturerVideo() {
    ptz_.reset();
    ptzController_.reset();
    uvc_.reset();
}

UniRef<PTZInterface> CapturerVideo::getPTZInterface() {
    std::lock_guard<std::recursive_mutex> guard(controlsMutex_);
    if (!ptz_) ptz_ = createPTZInterface();
    return ptz_;
}

UniRef<PTZControllerInterface> CapturerVideo::getPTZController() {
    std::lock_guard<std::recursive_mutex> guard(controlsMutex_);
    if (!ptzController_) {
        UniRef<PTZControllerInterface> created = createPTZController();
        if (created && created->isConnected()) ptzController_ = std::move(created);
    }
    return ptzController_;
}

UniRef<UVCInterface> CapturerVideo::getUVCInterface() {
    std::lock_guard<std::recursive_mutex> guard(controlsMutex_);
    if (!uvc_) uvc_ = createUVCInterface();
    return uvc_;
}

void CapturerVideo::releaseCameraControls() {
    std::lock_guard<std::recursive_mutex> guard(controlsMutex_);
    if (ptz_) ptz_->stopAll();
    ptz_.reset();
    ptzController_.reset();
    uvc_.reset();
}

bool CapturerVideo::supportsVideoFormat(const VideoFormat& format) {
    const int count = getVideoFormatCount();
    for (int i = 0; i < count; ++i) {
        if (VideoFormat::matches(getVideoFormat(i), format, 0)) return true;
    }
    return false;
}
