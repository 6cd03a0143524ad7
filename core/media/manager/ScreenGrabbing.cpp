#include "media/manager/ScreenGrabbing.h"

#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "media/engine/EngineVideo.h"
#include "video/frame/PixelFormat.h"

ScreenGrabbing::ScreenGrabbing(int deviceTimeoutMs) : timeoutMs_(deviceTimeoutMs) {}

ScreenGrabbing::~ScreenGrabbing() = default;

void ScreenGrabbing::set(bool on, uint64_t windowId, bool force, EngineVideo* engine) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!force && windowId == windowId_ && on == on_) return;
    if (grabber_) grabber_->setWindowHandle(0);
    windowId_ = windowId;
    on_ = on;
    if (on) {
        if (!grabber_) {
            grabber_ = UniRef<CapturerVideoScreenGrabberFullOSX>::adopt(
                new CapturerVideoScreenGrabberFullOSX());
            // The engine stores every source as I420: the grabbed pixels
            // become those planes in one pass, where RGB24 would be packed
            // bottom-up first and converted again by the engine.
            grabber_->setDeliveredFormat(PIXEL_FORMAT_I420);
            grabber_->setFrameInterval(kFrameNs);
            if (engine != nullptr) engine->setCapturer(grabber_.get(), VIDEO_SRC_SCREEN_GRABBER);
        }
        grabber_->setWindowHandle(windowId);
        grabber_->setFullScreen(windowId == 0);
        grabber_->start(timeoutMs_);
    } else {
        if (grabber_) grabber_->stop(timeoutMs_);
        if (engine != nullptr) engine->clearCapturerImage(VIDEO_SRC_SCREEN_GRABBER);
    }
    if (engine != nullptr) engine->setScreenGrabbing(on);
}

bool ScreenGrabbing::setFrameRate(double fps) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!grabber_ || fps <= 0) return false;
    return grabber_->setFrameInterval(static_cast<int64_t>(1e9 / fps));
}

void ScreenGrabbing::rateForSharing() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (grabber_) grabber_->setFrameInterval(static_cast<int64_t>(1e9 / kSharingFrameRate));
}

bool ScreenGrabbing::isOn() {
    std::lock_guard<std::mutex> guard(mutex_);
    return on_;
}

UniRef<CapturerVideo> ScreenGrabbing::grabber() {
    std::lock_guard<std::mutex> guard(mutex_);
    return UniRef<CapturerVideo>(grabber_.get());
}

void ScreenGrabbing::shutdown() {
    UniRef<CapturerVideoScreenGrabberFullOSX> gone;
    std::lock_guard<std::mutex> guard(mutex_);
    gone = std::move(grabber_);
    if (gone) gone->stop(timeoutMs_);
}
