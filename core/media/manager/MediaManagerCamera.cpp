#include <vector>

#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerVideo.h"
#include "devices/hid/ConferenceCamControls.h"
#include "devices/hid/ConferenceCamManager.h"
#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MediaCoreHost.h"
#include "media/manager/MediaManager.h"
#include "video/frame/PixelFormat.h"

// The local video sources of the manager: the camera chosen in the
// configuration (with a fall-back to any working camera), its capture formats,
// its start and stop as the camera is acquired and released, the camera list
// after hot-plug, the screen or window grabber, the camera denoiser, and the
// conference cameras bound to the microphone, the speaker and the camera.

namespace {

constexpr int32_t kDefaultFrameNs = VideoCaptureFormats::kTarget30HzNs;
constexpr int kFallbackWidth = 352;
constexpr int kFallbackHeight = 288;

GlobalDeviceEnumerator* cameraRegistry() {
    return GlobalDeviceEnumerator::getInstance();
}

}  // namespace

void MediaManager::releaseCamera() {
    if (capturerVideo_ == nullptr) return;
    capturerVideo_->releaseCameraControls();
    uniReleaseAndClear(capturerVideo_);
}

void MediaManager::notifyPTZStatus(CapturerVideo* camera) {
    bool supported = false;
    if (camera != nullptr) supported = static_cast<bool>(camera->getPTZInterface());
    host_->onPTZStatus(supported);
}

bool MediaManager::reinitVideoSubsystem(CfgParams& cfg, bool fallback) {
    std::lock_guard<UniMutex> guard(mutex_);
    logger_->info("Reinitialize video subsystem: cvWebcamAcquired_=%d", cvWebcamAcquired_ ? 1 : 0);
    if (capturerVideo_ != nullptr) {
        if (engineVideo_ != nullptr) engineVideo_->setCapturer(nullptr, VIDEO_SRC_CAM);
        releaseCamera();
    }
    cameraRegistry()->refreshClass(DEVICE_CAMERA);
    CapturerVideo* camera = createCapturerVideo(cfg, fallback);
    bool started = true;
    if (camera != nullptr) {
        if (cvWebcamAcquired_) {
            logger_->info("Starting video capture");
            started = camera->start(kDeviceTimeoutMs);
        } else {
            logger_->info("WebCam not acquired, not starting video capture");
            started = camera->stop(kDeviceTimeoutMs);
        }
        notifyPTZStatus(camera);
    } else {
        // No camera wanted is a success; a wanted camera that could not be
        // made is the video group's failure.
        if (cfg.cameraDevice.equals("-")) {
            logger_->info("No CapturerVideo selected.");
        } else {
            logger_->error("Failed to create CapturerVideo \"%s\"", cfg.cameraDevice.c_str());
            started = false;
        }
        notifyPTZStatus(nullptr);
    }
    const bool attached =
        engineVideo_ == nullptr || engineVideo_->setCapturer(camera, VIDEO_SRC_CAM);
    loadSlides(&cfg);
    if (cvWebcamAcquired_) bindConferenceCam(camera, &confCamOfCamera_);
    return started && attached;
}

CapturerVideo* MediaManager::createCapturerVideo(CfgParams& cfg, bool fallback) {
    std::lock_guard<UniMutex> guard(mutex_);
    releaseCamera();
    videoFormats_.clear();
    if (cfg.cameraDevice.equals("-")) return nullptr;
    GlobalDeviceEnumerator* registry = cameraRegistry();
    const UniStrList names = registry->getDeviceNamesByClass(DEVICE_CAMERA);
    if (names.isEmpty()) return nullptr;
    CapturerVideo* camera = nullptr;
    if (!cfg.cameraDevice.isEmpty()) {
        camera = uniDeviceAs<CapturerVideo>(
                     registry->createDeviceByClass(DEVICE_CAMERA, cfg.cameraDevice))
                     .release();
    }
    if (fallback && (camera == nullptr || !camera->isOpen())) {
        for (int i = 0; i < names.size(); ++i) {
            uniReleaseAndClear(camera);
            camera = uniDeviceAs<CapturerVideo>(registry->createDeviceAtByClass(DEVICE_CAMERA, i))
                         .release();
            if (camera != nullptr && camera->isOpen()) break;
            logger_->warn("Create an invalid capturer device (%s).",
                          camera != nullptr ? camera->getDeviceName().c_str() : "NULL");
        }
    }
    if (camera == nullptr) {
        logger_->error("Capture device is not present.");
        return nullptr;
    }
    if (!camera->isOpen()) {
        logger_->warn("Capture device (%s) is available but initialization failed.",
                      camera->getDeviceName().c_str());
    }
    cfg.cameraDevice = camera->getDeviceName();
    if (UniRef<PTZControllerInterface> controller = camera->getPTZController())
        host_->connectPTZController(controller.get());
    capturerVideo_ = camera;
    scanVideoCaptureFormats(camera);
    if (cfg.cameraCaptureWidth <= 0 || cfg.cameraCaptureHeight <= 0 ||
        cfg.cameraCaptureFormat <= 0 || cfg.cameraCaptureNsPerFrame <= 0) {
        selectVideoCaptureFormat(cfg.getMaxVideoWidth(), cfg.getMaxVideoHeight(), kDefaultFrameNs);
    } else if (!setVideoCaptureFormat(cfg.cameraCaptureWidth, cfg.cameraCaptureHeight,
                                      cfg.cameraCaptureNsPerFrame, cfg.cameraCaptureFormat)) {
        selectVideoCaptureFormat(cfg.cameraCaptureWidth, cfg.cameraCaptureHeight,
                                 cfg.cameraCaptureNsPerFrame);
    }
    return camera;
}

UniStrList MediaManager::getVideoCaptureDevices() {
    UniStrList names;
    names.addCString("-");
    const UniStrList cameras = cameraRegistry()->getDeviceNamesByClass(DEVICE_CAMERA);
    for (int i = 0; i < cameras.size(); ++i) names.add(cameras.get(i));
    return names;
}

bool MediaManager::startCapturerVideo() {
    bool hadCamera;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        cvWebcamAcquired_ = true;
        hadCamera = capturerVideo_ != nullptr;
    }
    CfgParams cfg = host_->getCfgParams();
    cfg.cameraDevice = host_->getCameraDeviceInUse();
    const bool result = reinitVideoSubsystem(cfg, true);
    if (!hadCamera) host_->applyLocalPTZControl();
    return result;
}

bool MediaManager::stopCapturerVideo() {
    std::lock_guard<UniMutex> guard(mutex_);
    cvWebcamAcquired_ = false;
    if (capturerVideo_ == nullptr) return false;
    const bool detached =
        engineVideo_ != nullptr && engineVideo_->setCapturer(nullptr, VIDEO_SRC_CAM);
    releaseCamera();
    return detached;
}

// While the camera is wanted, a change of the camera list rebuilds it: the
// camera that went stops and leaves its picture to the "no webcam" slide,
// and a camera that arrives (again) while none runs is taken.
void MediaManager::onVideoDevicesChanged() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!cvWebcamAcquired_) {
        cameraRegistry()->refreshClass(DEVICE_CAMERA);
        return;
    }
    if (capturerVideo_ != nullptr) stopCapturerVideo();
    cameraRegistry()->refreshClass(DEVICE_CAMERA);
    startCapturerVideo();
}

bool MediaManager::isVideoCaptureDeviceWorking() {
    CapturerVideo* camera = getCapturerVideo();
    if (camera == nullptr) return false;
    const bool open = camera->isOpen();
    if (!open)
        logger_->warn("Non functional video capture device \"%s\"",
                      camera->getDeviceName().c_str());
    camera->release();
    return open;
}

bool MediaManager::applyVideoDenoise(const CfgParams& cfg) {
    if (engineVideo_ == nullptr) return false;
    if (cfg.denoiseValue == -1) {
        const bool off = engineVideo_->enableCameraDenoise(false, 0);
        if (!off) logger_->debug("Failed to disable Video Denoise");
        return off;
    }
    if (!engineVideo_->enableCameraDenoise(true, 0))
        logger_->debug("Failed to enable Video Denoise");
    const bool set = engineVideo_->setCameraDenoiseLevel(cfg.denoiseValue, 0);
    logger_->debug("%s capture Wiener denoise level %d", set ? "Setting" : "Failed to set",
                   cfg.denoiseValue);
    return set;
}

bool MediaManager::isCameraCapturing() {
    std::lock_guard<UniMutex> guard(mutex_);
    return capturerVideo_ != nullptr && capturerVideo_->getState() == 4;
}

bool MediaManager::isCameraOpen() {
    std::lock_guard<UniMutex> guard(mutex_);
    return capturerVideo_ != nullptr && capturerVideo_->isOpen();
}

bool MediaManager::setCameraCapturing(bool on) {
    CapturerVideo* camera = getCapturerVideo();
    if (camera == nullptr) return false;
    const bool done = on ? camera->start(kDeviceTimeoutMs) : camera->pause(kDeviceTimeoutMs);
    camera->release();
    return done;
}

void MediaManager::setScreenGrabbing(bool on, uint64_t windowId, bool force) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!force && windowId == screenGrabWindowId_ && on == screenGrabbingOn_) return;
    if (screenGrabber_ != nullptr) screenGrabber_->setWindowHandle(0);
    if (on) {
        if (screenGrabber_ == nullptr) {
            screenGrabber_ = new CapturerVideoScreenGrabberFullOSX();
            // The engine stores every source as I420: the grabbed pixels
            // become those planes in one pass, where RGB24 would be packed
            // bottom-up first and converted again by the engine.
            screenGrabber_->setDeliveredFormat(PIXEL_FORMAT_I420);
            screenGrabber_->setFrameInterval(kGrabberFrameNs);
            if (engineVideo_ != nullptr)
                engineVideo_->setCapturer(screenGrabber_, VIDEO_SRC_SCREEN_GRABBER);
        }
        screenGrabber_->setWindowHandle(windowId);
        screenGrabber_->setFullScreen(windowId == 0);
        screenGrabWindowId_ = windowId;
        screenGrabbingOn_ = true;
        screenGrabber_->start(kDeviceTimeoutMs);
    } else {
        screenGrabWindowId_ = windowId;
        screenGrabbingOn_ = false;
        if (screenGrabber_ != nullptr) screenGrabber_->stop(kDeviceTimeoutMs);
        if (engineVideo_ != nullptr) engineVideo_->clearCapturerImage(VIDEO_SRC_SCREEN_GRABBER);
    }
    if (engineVideo_ != nullptr) engineVideo_->setScreenGrabbing(on);
}

bool MediaManager::setScreenGrabbingFrameRate(double fps) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (screenGrabber_ == nullptr || fps <= 0) return false;
    return screenGrabber_->setFrameInterval(static_cast<int64_t>(1e9 / fps));
}

CapturerVideo* MediaManager::getScreenGrabber() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (screenGrabber_ != nullptr) screenGrabber_->addRef();
    return screenGrabber_;
}

bool MediaManager::isScreenGrabbing() {
    std::lock_guard<UniMutex> guard(mutex_);
    return screenGrabbingOn_;
}

CfgParams MediaManager::getCfgParamsWithCurrentCamera() {
    CfgParams values;
    std::lock_guard<UniMutex> guard(mutex_);
    values.cameraDevice = capturerVideo_ != nullptr ? capturerVideo_->getDeviceName() : UniStr("-");
    return values;
}

void MediaManager::bindConferenceCam(UniDevice* device, ConferenceCamDevice** slot) {
    if ((conferenceCamControls.load() & CONFERENCE_CAM_CALL_BUTTONS) == 0) return;
    std::lock_guard<UniMutex> guard(mutex_);
    if (confCamManager_ == nullptr) return;
    ConferenceCamDevice* previous = *slot;
    if (device != nullptr) {
        confCamManager_->createDevice(device);
        // The slot keeps the reference until the next binding lets it go.
        *slot = confCamManager_->findDevice(device).release();
    } else {
        *slot = nullptr;
    }
    if (previous != nullptr) {
        if (previous != confCamOfMic_ && previous != confCamOfSpeaker_ &&
            previous != confCamOfCamera_) {
            confCamManager_->removeDevice(previous);
        }
        previous->release();
    }
    confCamManager_->removeInvalidDevices();
}

ConferenceCamDevice* MediaManager::getConferenceCamOfMic() {
    std::lock_guard<UniMutex> guard(mutex_);
    return confCamOfMic_;
}

ConferenceCamDevice* MediaManager::getConferenceCamOfSpeaker() {
    std::lock_guard<UniMutex> guard(mutex_);
    return confCamOfSpeaker_;
}

ConferenceCamDevice* MediaManager::getConferenceCamOfCamera() {
    std::lock_guard<UniMutex> guard(mutex_);
    return confCamOfCamera_;
}

// ---- capture formats ----

void MediaManager::scanVideoCaptureFormats(CapturerVideo* capturer) {
    std::lock_guard<UniMutex> guard(mutex_);
    // The cameras of this system report the durations they deliver.
    nsPerFrameUnreliable_ = capturer == nullptr;
    if (capturer == nullptr) {
        videoFormats_.clear();
        return;
    }
    std::vector<VideoFormat> device;
    const int count = capturer->getVideoFormatCount();
    for (int i = 0; i < count; ++i) device.push_back(capturer->getVideoFormat(i));
    videoFormats_.scan(device, capturer->toString().c_str(), logger_);
}

int MediaManager::getNumVideoCaptureFormats() {
    std::lock_guard<UniMutex> guard(mutex_);
    return videoFormats_.count();
}

bool MediaManager::getVideoCaptureFormat(int index, int* width, int* height, int* nsPerFrame,
                                         int* pixelFormat) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (index < 0 || index >= videoFormats_.count()) return false;
    const VideoFormat& entry = videoFormats_.entries()[static_cast<size_t>(index)];
    if (!entry.isValid()) return false;
    *width = entry.width;
    *height = entry.height;
    *nsPerFrame = entry.fixedFrameDurationNs;
    *pixelFormat = entry.pixelFormat;
    return true;
}

std::vector<VideoFormat> MediaManager::getVideoFormats() {
    std::lock_guard<UniMutex> guard(mutex_);
    return videoFormats_.entries();
}

bool MediaManager::isNsPerFrameUnreliable() {
    std::lock_guard<UniMutex> guard(mutex_);
    return nsPerFrameUnreliable_;
}

bool MediaManager::getCurrentVideoCaptureFormat(int* width, int* height, double* aspect,
                                                int* nsPerFrame, int* pixelFormat) {
    CapturerVideo* camera = getCapturerVideo();
    if (camera == nullptr) return false;
    *width = camera->getWidth();
    *height = camera->getHeight();
    *pixelFormat = camera->getPixelFormat();
    *nsPerFrame = static_cast<int>(camera->getFrameInterval());
    *aspect = 1.0;
    camera->release();
    return true;
}

bool MediaManager::setVideoCaptureFormat(int width, int height, int nsPerFrame, int pixelFormat) {
    VideoFormat found;
    bool have = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (const VideoFormat& entry : videoFormats_.entries()) {
            if (entry.width == width && entry.height == height &&
                entry.fixedFrameDurationNs == nsPerFrame && entry.pixelFormat == pixelFormat) {
                found = entry;
                have = true;
                break;
            }
        }
    }
    if (!have) {
        logger_->error("Requested video format %dx%d %dns (%.2fHz) %s not found.", width, height,
                       nsPerFrame, nsPerFrame > 0 ? 1e9 / nsPerFrame : -1.0,
                       pixelFormatName(pixelFormat));
        return false;
    }
    return applyVideoCaptureFormat(found);
}

bool MediaManager::selectVideoCaptureFormat(int width, int height, int nsPerFrame) {
    if (width <= 0 || height <= 0) {
        const CfgParams cfg = host_->getCfgParams();
        width = cfg.getMaxVideoWidth();
        height = cfg.getMaxVideoHeight();
        if (width <= 0 || height <= 0) {
            width = kFallbackWidth;
            height = kFallbackHeight;
        }
    }
    const double fps = 1e9 / (nsPerFrame > 0 ? nsPerFrame : kDefaultFrameNs);
    VideoFormat best;
    if (!autoSelectBestCameraVideoFormat(width, height, fps, &best) || !best.isValid())
        return false;
    return applyVideoCaptureFormat(best);
}

bool MediaManager::autoSelectBestCameraVideoFormat(int width, int height, double fps,
                                                   VideoFormat* best) {
    const bool highEnd = host_->isHighEndVideoEnabled();
    std::lock_guard<UniMutex> guard(mutex_);
    return videoFormats_.autoSelect(width, height, fps, highEnd, best, logger_);
}

bool MediaManager::applyVideoCaptureFormat(const VideoFormat& format) {
    CapturerVideo* camera = getCapturerVideo();
    const UniStr text = format.toString();
    if (camera == nullptr) {
        logger_->warn("Cannot set video capture format %s: no capture device found.", text.c_str());
        return false;
    }
    bool set = false;
    if (VideoCaptureFormats::isUndecodable(format)) {
        logger_->error("Video capture format %s too large (max decoder size = %dx%d).",
                       text.c_str(), VideoCaptureFormats::kMaxMjpgWidth,
                       VideoCaptureFormats::kMaxMjpgHeight);
    } else {
        logger_->info("Setting video capture format %s...", text.c_str());
        set = camera->setVideoFormat(format);
        if (set) {
            camera->setFrameInterval(format.fixedFrameDurationNs);
            logger_->info("Video capture format %s set.", text.c_str());
        }
    }
    if (!set) logger_->error("The requested capture format cannot be set.");
    camera->release();
    return set;
}

void MediaManager::listVideoFormats() {
    std::lock_guard<UniMutex> guard(mutex_);
    videoFormats_.list(logger_);
}
