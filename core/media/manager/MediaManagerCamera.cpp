/*
 * Opens, swaps and drops the one camera held in capturerVideo_ and hands it to the video engine as
 * VIDEO_SRC_CAM. A rebuild goes through reinitVideoSubsystem: the old camera is released, the
 * registry refreshed, a new camera made and given a format, and only then is it started and
 * attached. cvWebcamAcquired_ records that the camera is wanted and decides whether a rebuilt one
 * is started or stopped. mutex_ guards the camera, that flag and the scanned formats; nested calls
 * lock it again on the same thread, so it has to stay recursive.
 */
#include <vector>

#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerVideo.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MediaCoreHost.h"
#include "media/manager/MediaManager.h"
#include "video/frame/PixelFormat.h"

// The local video sources of the manager: the camera chosen in the
// configuration (with a fall-back to any working camera), its capture formats,
// its start and stop as the camera is acquired and released, the camera list
// after hot-plug, the screen or window grabber and the camera denoiser.

namespace {

constexpr int32_t kDefaultFrameNs = VideoCaptureFormats::kTarget30HzNs;
constexpr int kFallbackWidth = 352;
constexpr int kFallbackHeight = 288;

GlobalDeviceEnumerator* cameraRegistry() {
    return GlobalDeviceEnumerator::getInstance();
}

}  // namespace

// Takes no lock itself, so callers hold mutex_. Without a camera it does nothing, which lets
// createCapturerVideo call it again after reopenCamera has already released.
void MediaManager::releaseCamera() {
    if (!capturerVideo_) return;
    capturerVideo_->releaseCameraControls();
    capturerVideo_.reset();
}

bool MediaManager::reinitVideoSubsystem(CfgParams& cfg, bool fallback) {
    bool ptzSupported = false;
    bool result = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        result = reopenCamera(cfg, fallback, &ptzSupported);
    }
    // Told with no lock held.
    host_->onPTZStatus(ptzSupported);
    return result;
}

// Under mutex_.
bool MediaManager::reopenCamera(CfgParams& cfg, bool fallback, bool* ptzSupported) {
    logger_->info("Reinitialize video subsystem: cvWebcamAcquired_=%d", cvWebcamAcquired_ ? 1 : 0);
    if (capturerVideo_) {
        // The engine lets go of the capturer before the manager drops its reference, so it is not
        // left holding a released camera.
        if (engineVideo_) engineVideo_->setCapturer(nullptr, VIDEO_SRC_CAM);
        releaseCamera();
    }
    cameraRegistry()->refreshClass(DEVICE_CAMERA);
    const UniRef<CapturerVideo> camera = createCapturerVideo(cfg, fallback);
    bool started = true;
    if (camera) {
        if (cvWebcamAcquired_) {
            logger_->info("Starting video capture");
            started = camera->start(kDeviceTimeoutMs);
        } else {
            logger_->info("WebCam not acquired, not starting video capture");
            started = camera->stop(kDeviceTimeoutMs);
        }
        *ptzSupported = static_cast<bool>(camera->getPTZInterface());
    } else if (cfg.cameraDevice.equals("-")) {
        // No camera wanted is a success; a wanted camera that could not be
        // made is the video group's failure.
        logger_->info("No CapturerVideo selected.");
    } else {
        logger_->error("Failed to create CapturerVideo \"%s\"", cfg.cameraDevice.c_str());
        started = false;
    }
    const bool attached = !engineVideo_ || engineVideo_->setCapturer(camera.get(), VIDEO_SRC_CAM);
    // The slides follow the same cfg as the camera, not the settings the host holds at this
    // moment.
    loadSlides(&cfg);
    if (cvWebcamAcquired_) confCams_.bind(ConferenceCamSlots::CAMERA, camera.get());
    return started && attached;
}

// Drops the old camera and empties the format list before anything can fail, so a null result
// leaves neither a camera nor old formats behind. A format that cannot be applied does not fail
// the call; the camera is returned all the same.
UniRef<CapturerVideo> MediaManager::createCapturerVideo(CfgParams& cfg, bool fallback) {
    std::lock_guard<UniMutex> guard(mutex_);
    releaseCamera();
    videoFormats_.clear();
    if (cfg.cameraDevice.equals("-")) return nullptr;
    UniRef<CapturerVideo> camera = fallbacks_.camera(cfg.cameraDevice, fallback);
    if (!camera) return nullptr;
    cfg.cameraDevice = camera->getDeviceName();
    if (UniRef<PTZControllerInterface> controller = camera->getPTZController())
        host_->connectPTZController(controller.get());
    // Stored before a format is chosen, since applyVideoCaptureFormat fetches the camera through
    // getCapturerVideo and gives up when there is none.
    capturerVideo_ = camera;
    scanVideoCaptureFormats(camera.get());
    // One missing value makes the saved format incomplete, and the choice is then made from the
    // maximum size at the default rate. A complete one is first tried exactly; if that fails, its
    // size and frame time become the target of a search. For example, 1280x720 at 40000000 ns in a
    // pixel format the camera lacks is searched again as 1280x720 at 25 fps, with the pixel format
    // left open.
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
    // The first entry stands for no camera, so camera i of the registry sits at index i + 1.
    names.addCString("-");
    const UniStrList cameras = cameraRegistry()->getDeviceNamesByClass(DEVICE_CAMERA);
    for (int i = 0; i < cameras.size(); ++i) names.add(cameras.get(i));
    return names;
}

bool MediaManager::startCapturerVideo() {
    bool hadCamera;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        // Set before the rebuild, because reopenCamera reads the flag to choose between start and
        // stop. Whether a camera was there is noted now, as it cannot be told afterwards.
        cvWebcamAcquired_ = true;
        hadCamera = static_cast<bool>(capturerVideo_);
    }
    CfgParams cfg = host_->getCfgParams();
    cfg.cameraDevice = host_->getCameraDeviceInUse();
    const bool result = reinitVideoSubsystem(cfg, true);
    if (!hadCamera) host_->applyLocalPTZControl();
    return result;
}

// Returns true only when a camera was there and the engine accepted the detach. The wanted flag is
// cleared even without a camera, so a later rebuild does not start one.
bool MediaManager::stopCapturerVideo() {
    std::lock_guard<UniMutex> guard(mutex_);
    cvWebcamAcquired_ = false;
    if (!capturerVideo_) return false;
    const bool detached = engineVideo_ && engineVideo_->setCapturer(nullptr, VIDEO_SRC_CAM);
    releaseCamera();
    return detached;
}

// While the camera is wanted, a change of the camera list rebuilds it: the
// camera that went stops and leaves its picture to the "no webcam" slide,
// and a camera that arrives (again) while none runs is taken.
//
// The camera is rebuilt with `mutex_` let go: taking it again tells the
// application (PTZ status) and asks the core for its settings.
void MediaManager::onVideoDevicesChanged() {
    // Both values are copied now because stopCapturerVideo clears the flag; testing
    // cvWebcamAcquired_ after the stop would leave the camera off. startCapturerVideo sets it
    // again.
    bool wanted = false;
    bool running = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        wanted = cvWebcamAcquired_;
        running = static_cast<bool>(capturerVideo_);
    }
    if (wanted && running) stopCapturerVideo();
    cameraRegistry()->refreshClass(DEVICE_CAMERA);
    if (wanted) startCapturerVideo();
}

bool MediaManager::isVideoCaptureDeviceWorking() {
    const UniRef<CapturerVideo> camera = getCapturerVideo();
    if (!camera) return false;
    const bool open = camera->isOpen();
    if (!open)
        logger_->warn("Non functional video capture device \"%s\"",
                      camera->getDeviceName().c_str());
    return open;
}

// A denoiseValue of -1 means off; other values are passed on as the level. A failed enable is only
// logged and the level is still tried, so the result tells whether the level was set.
bool MediaManager::applyVideoDenoise(const CfgParams& cfg) {
    if (!engineVideo_) return false;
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
    return capturerVideo_ && capturerVideo_->getState() == 4;
}

bool MediaManager::isCameraOpen() {
    std::lock_guard<UniMutex> guard(mutex_);
    return capturerVideo_ && capturerVideo_->isOpen();
}

// Starts or pauses the present camera without touching cvWebcamAcquired_, so it stays acquired and
// attached. A later rebuild goes by that flag, not by a pause made here.
bool MediaManager::setCameraCapturing(bool on) {
    const UniRef<CapturerVideo> camera = getCapturerVideo();
    if (!camera) return false;
    return on ? camera->start(kDeviceTimeoutMs) : camera->pause(kDeviceTimeoutMs);
}

void MediaManager::setScreenGrabbing(bool on, uint64_t windowId, bool force) {
    screen_.set(on, windowId, force, engineVideo_.get());
}

bool MediaManager::setScreenGrabbingFrameRate(double fps) {
    return screen_.setFrameRate(fps);
}

UniRef<CapturerVideo> MediaManager::getScreenGrabber() {
    return screen_.grabber();
}

bool MediaManager::isScreenGrabbing() {
    return screen_.isOn();
}

// Only cameraDevice is filled in and the other fields keep their defaults, so this is not a full
// set of settings.
CfgParams MediaManager::getCfgParamsWithCurrentCamera() {
    CfgParams values;
    std::lock_guard<UniMutex> guard(mutex_);
    values.cameraDevice = capturerVideo_ ? capturerVideo_->getDeviceName() : UniStr("-");
    return values;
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

// index counts in the scanned list, from 0 to count - 1. The outputs are written only on success,
// so a false result leaves the caller's values as they were.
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

// Returns a copy, so the caller can walk it while a rescan replaces the list.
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
    const UniRef<CapturerVideo> camera = getCapturerVideo();
    if (!camera) return false;
    *width = camera->getWidth();
    *height = camera->getHeight();
    *pixelFormat = camera->getPixelFormat();
    *nsPerFrame = static_cast<int>(camera->getFrameInterval());
    *aspect = 1.0;
    return true;
}

// Accepts an entry only if all four values are equal; selectVideoCaptureFormat is the tolerant
// way. The entry is copied, so it stays valid once this lock is let go.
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

// The size falls back in two steps: if either side is missing, both are replaced by the configured
// maximum, and if that is incomplete too, by 352x288. Passing 1280x0 therefore discards the 1280
// as well.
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
    // Turns the frame time into a rate: 40000000 ns gives 1e9 / 40000000 = 25 fps. A time of 0 or
    // less uses the default, which avoids a division by zero.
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
    const UniRef<CapturerVideo> camera = getCapturerVideo();
    const UniStr text = format.toString();
    if (!camera) {
        logger_->warn("Cannot set video capture format %s: no capture device found.", text.c_str());
        return false;
    }
    bool set = false;
    // A format above the decoder's limit is refused before the camera sees it, so the camera keeps
    // its present format.
    if (VideoCaptureFormats::isUndecodable(format)) {
        logger_->error("Video capture format %s too large (max decoder size = %dx%d).",
                       text.c_str(), VideoCaptureFormats::kMaxMjpgWidth,
                       VideoCaptureFormats::kMaxMjpgHeight);
    } else {
        logger_->info("Setting video capture format %s...", text.c_str());
        set = camera->setVideoFormat(format);
        if (set) {
            // Set only after the format was accepted, so a refused format does not change the
            // interval either.
            camera->setFrameInterval(format.fixedFrameDurationNs);
            logger_->info("Video capture format %s set.", text.c_str());
        }
    }
    if (!set) logger_->error("The requested capture format cannot be set.");
    return set;
}

void MediaManager::listVideoFormats() {
    std::lock_guard<UniMutex> guard(mutex_);
    videoFormats_.list(logger_);
}
