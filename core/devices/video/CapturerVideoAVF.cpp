#include "devices/video/CapturerVideoAVF.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "devices/audio/OSXMMUtils.h"
#include "devices/hid/PTZControllerColossus.h"
#include "devices/video/PTZInterfaceUVC.h"
#include "devices/video/UVCInterfaceOSX.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

// The smallest positive double: the start of the best frame-rate range search.
constexpr double kSmallestRate = 4.9406564584124654e-324;

const char* capturerStateName(int state) {
    switch (state) {
        case CapturerVideoAVF::STATE_PAUSED:
            return "PAUSED";
        case CapturerVideoAVF::STATE_RUNNING:
            return "RUNNING";
        default:
            return "STOPPED";
    }
}

// The process's first thread answers for the main thread: a wait there could
// hold up the loop the session's notices need.
bool calledOnMainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

}  // namespace

void CapturerVideoAVF_DelegateImpl::onFrame(const avfoundation::CapturedFrame& frame) {
    if (!frame.valid || !frame.ready || capturer_ == nullptr) return;
    capturer_->handleFrame(frame);
}

void CapturerVideoAVF_DelegateImpl::onSessionError(const std::string& description,
                                                   const std::string& reason) {
    logger_->error("Capture session is in error, description: \"%s\" reason: \"%s\".",
                   description.c_str(), reason.c_str());
}

void CapturerVideoAVF_DelegateImpl::onSessionStart() {
    logger_->debug("Session start.");
    evStart_.signal();
}

void CapturerVideoAVF_DelegateImpl::onSessionStop() {
    logger_->debug("Session stop.");
    evStop_.signal();
}

void CapturerVideoAVF_DelegateImpl::onDisconnected() {
    if (capturer_ == nullptr || capturer_->isDisconnected()) return;
    capturer_->markDisconnected();
    evStop_.signal();
}

std::string CapturerVideoAVF::printPixelType(uint32_t code) {
    char text[16];
    if (code > 0xFFF) {
        std::snprintf(text, sizeof text, "%c%c%c%c", static_cast<char>(code >> 24),
                      static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                      static_cast<char>(code));
    } else {
        std::snprintf(text, sizeof text, "%x", code);
    }
    return text;
}

int64_t CapturerVideoAVF::choosePixelType(const std::vector<uint32_t>& types) {
    int64_t chosen = -1;
    for (uint32_t type : types) {
        if (chosen < 0) {
            if (OSXMMUtils::pixelFormatFromFourCC(type) != 0) chosen = type;
            continue;
        }
        // YUY2 replaces a UYVY choice, or a choice that was not the first type.
        if (type == avfoundation::kPixelTypeYUY2 &&
            (OSXMMUtils::pixelFormatFromFourCC(static_cast<uint32_t>(chosen)) ==
                 PIXEL_FORMAT_UYVY ||
             static_cast<uint32_t>(chosen) != types.front())) {
            chosen = type;
        }
    }
    return chosen;
}

CapturerVideoAVF::CapturerVideoAVF(const UniStr& entry, const std::string& uniqueId)
    : CapturerVideo(entry, kImplementationId),
      logger_(UniLogger::getLogger(kLoggerName)),
      uniqueId_(uniqueId) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    initialize();
}

std::string CapturerVideoAVF::prefix() {
    std::string text = getDeviceName().c_str();
    text += "|";
    text += capturerStateName(state_.load());
    return text;
}

void CapturerVideoAVF::initialize() {
    std::string error;
    const int status = avfoundation::getBackend()->openDevice(uniqueId_, &device_, &error);
    if (status != avfoundation::kOk || !device_) {
        device_.reset();
        logger_->error("%s: Failed to initialize input device. Error: %s.", prefix().c_str(),
                       error.c_str());
        return;
    }
    delegate_ = std::make_unique<CapturerVideoAVF_DelegateImpl>(
        this, UniLogger::getLogger("libquenbitmm.CapturerVideo.AVF.DelegateImpl."));
    device_->setDelegate(delegate_.get());

    const std::vector<uint32_t> types = device_->availablePixelTypes();
    for (uint32_t type : types) {
        // Types met before the first usable one are reported.
        if (OSXMMUtils::pixelFormatFromFourCC(type) != 0) break;
        logger_->debug("%s: Pixel format %s is unsupported. Skipping.", prefix().c_str(),
                       printPixelType(type).c_str());
    }
    preferredType_ = choosePixelType(types);
    std::string summary;
    for (uint32_t type : types) {
        summary += printPixelType(type) + "=(" +
                   pixelFormatName(OSXMMUtils::pixelFormatFromFourCC(type)) + "),";
    }
    if (!summary.empty()) summary.pop_back();
    logger_->info("%s: Supported pixel formats: %s", prefix().c_str(), summary.c_str());
    logger_->info(
        "%s: Preferred pixel format: %s", prefix().c_str(),
        preferredType_ < 0 ? "-1" : printPixelType(static_cast<uint32_t>(preferredType_)).c_str());

    const uint32_t type = preferredType_ < 0 ? 0 : static_cast<uint32_t>(preferredType_);
    const int pixelFormat = OSXMMUtils::pixelFormatFromFourCC(type);
    const std::vector<avfoundation::DeviceFormat> deviceFormats = device_->formats(type);
    const int active = device_->activeFormatIndex(type);
    for (size_t i = 0; i < deviceFormats.size(); ++i) {
        const avfoundation::DeviceFormat& df = deviceFormats[i];
        double bestMin = kSmallestRate, bestMax = kSmallestRate;
        for (const avfoundation::FrameRateRange& range : df.frameRateRanges) {
            if (range.maxFrameRate >= bestMax && range.minFrameRate >= bestMin) {
                bestMax = range.maxFrameRate;
                bestMin = range.minFrameRate;
            }
        }
        VideoFormat format;
        format.width = df.width;
        format.height = df.height;
        format.aspectRatio = -1.0;
        format.pixelFormat = pixelFormat;
        format.dv = false;
        // A format without ranges keeps its durations unset.
        const double duration = 1e9 / bestMax;
        const int32_t ns = duration < 2e9 ? static_cast<int32_t>(duration) : -1;
        format.minFrameDurationNs = format.maxFrameDurationNs = format.fixedFrameDurationNs = ns;
        formats_.push_back(format);
        logger_->debug("%s: Added format: %s", prefix().c_str(), format.toString().c_str());
        if (static_cast<int>(i) == active) {
            current_ = format;
            currentWidth_ = format.width;
            currentHeight_ = format.height;
            framePixelFormat_ = format.pixelFormat;
            logger_->debug("%s: Active format is %s", prefix().c_str(), format.toString().c_str());
        }
    }
    logger_->info("%s: Capturer video successfully initialized.", prefix().c_str());
}

CapturerVideoAVF::~CapturerVideoAVF() {
    stop(kDestroyStopTimeoutMs);
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Detaching waits for a notice that is running; none starts after it.
    if (device_) device_->setDelegate(nullptr);
    device_.reset();
    delegate_.reset();
    logger_->info("%s: Capturer video successfully de-initialized.", prefix().c_str());
}

bool CapturerVideoAVF::isOpen() {
    return !isDisconnected() && device_ != nullptr && delegate_ != nullptr;
}

bool CapturerVideoAVF::start(int) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!isOpen()) return false;
    if (state_ == STATE_RUNNING) {
        logger_->warn("%s: Capturer is just running. Skipping start request.", prefix().c_str());
        return true;
    }
    // A stop notice left from an earlier session must not end the next wait.
    delegate_->evStop().wait(0);
    // RUNNING before the session starts, so that its first frame is not
    // taken for a late one.
    const int previous = state_.exchange(STATE_RUNNING);
    if (device_->startRunning() != avfoundation::kOk) {
        state_ = previous;
        logger_->error("%s: Failed to start the capture session.", prefix().c_str());
        return false;
    }
    logger_->info("%s: Capturer started.", prefix().c_str());
    return true;
}

bool CapturerVideoAVF::haltSession(int timeoutMs, const char* timeoutText) {
    device_->stopRunning();
    if (calledOnMainThread() || timeoutMs == 0) return true;
    if (!delegate_->evStop().wait(timeoutMs)) {
        logger_->error(timeoutText, prefix().c_str(), timeoutMs);
        return false;
    }
    return true;
}

bool CapturerVideoAVF::pause(int timeoutMs) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!isOpen()) return false;
    if (state_ != STATE_RUNNING) {
        logger_->error("%s: Capturer is stopped. Skipping pause request.", prefix().c_str());
        return true;
    }
    if (!haltSession(timeoutMs, "%s: Capturer has not paused in the given time (%d ms)."))
        return false;
    state_ = STATE_PAUSED;
    logger_->info("%s: Capturer paused.", prefix().c_str());
    return true;
}

bool CapturerVideoAVF::stop(int timeoutMs) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!isOpen()) return false;
    if (state_ == STATE_PAUSED) {
        logger_->info("%s: Capturer is paused. Changing from paused to stopped status.",
                      prefix().c_str());
        state_ = STATE_STOPPED;
        return true;
    }
    if (state_ == STATE_STOPPED) {
        logger_->warn("%s: Capturer is already stopped. Skipping stop request.", prefix().c_str());
        return true;
    }
    if (!haltSession(timeoutMs, "%s: Capturer has not stopped in the given time (%d ms)."))
        return false;
    state_ = STATE_STOPPED;
    logger_->info("%s: Capturer stopped.", prefix().c_str());
    return true;
}

int CapturerVideoAVF::getVideoFormatCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(formats_.size());
}

VideoFormat CapturerVideoAVF::getVideoFormat(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (index < 0 || index >= static_cast<int>(formats_.size())) return VideoFormat();
    return formats_[static_cast<size_t>(index)];
}

bool CapturerVideoAVF::setVideoFormat(const VideoFormat& format) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!isOpen()) return false;
    int index = -1;
    for (size_t i = 0; i < formats_.size(); ++i) {
        if (VideoFormat::matches(formats_[i], format, 0)) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) {
        logger_->error(
            "%s: Failed to lookup video format (%s) in the supported video formats. Skipping "
            "configure video "
            "format.",
            prefix().c_str(), format.toString().c_str());
        return false;
    }
    std::string error;
    if (device_->lockForConfiguration(&error) != avfoundation::kOk) {
        logger_->error(
            "%s: Failed to lock capture device. Unable to configure capture device. Error: %s",
            prefix().c_str(), error.c_str());
        return false;
    }
    const auto type = static_cast<uint32_t>(preferredType_);
    const int applied = device_->setActiveFormat(type, index);
    device_->unlockForConfiguration();
    if (applied != avfoundation::kOk ||
        device_->setOutputSettings(type, format.width, format.height) != avfoundation::kOk) {
        logger_->error("%s: The camera refused the video format %s.", prefix().c_str(),
                       format.toString().c_str());
        return false;
    }
    current_ = format;
    currentWidth_ = format.width;
    currentHeight_ = format.height;
    framePixelFormat_ = format.pixelFormat;
    frameWidth_ = 0;
    frameHeight_ = 0;
    logger_->info("%s: Configured video format to %s.", prefix().c_str(),
                  format.toString().c_str());
    return true;
}

int CapturerVideoAVF::getWidth() {
    const int width = frameWidth_.load();
    return width > 0 ? width : currentWidth_.load();
}

int CapturerVideoAVF::getHeight() {
    const int height = frameHeight_.load();
    return height > 0 ? height : currentHeight_.load();
}

int CapturerVideoAVF::getPixelFormat() {
    return framePixelFormat_.load();
}

int64_t CapturerVideoAVF::getFrameInterval() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return current_.fixedFrameDurationNs;
}

bool CapturerVideoAVF::setFrameInterval(int64_t intervalNs) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (intervalNs <= 0 || !device_) return false;
    std::string error;
    if (device_->lockForConfiguration(&error) != avfoundation::kOk) {
        logger_->warn("%s: unable to lock %s to change its frame rate", prefix().c_str(),
                      device_->info().localizedName.c_str());
        return false;
    }
    const int target = static_cast<int>(1e9 / static_cast<float>(intervalNs));
    const uint32_t type = preferredType_ < 0 ? 0 : static_cast<uint32_t>(preferredType_);
    const std::vector<avfoundation::DeviceFormat> deviceFormats = device_->formats(type);
    const int active = device_->activeFormatIndex(type);
    std::vector<avfoundation::FrameRateRange> ranges;
    if (active >= 0 && active < static_cast<int>(deviceFormats.size())) {
        ranges = deviceFormats[static_cast<size_t>(active)].frameRateRanges;
    }
    if (ranges.empty()) {
        logger_->warn("no frame rates for device '%s'", device_->info().localizedName.c_str());
    } else {
        const avfoundation::FrameRateRange* candidate = &ranges.front();
        for (const avfoundation::FrameRateRange& range : ranges) {
            if (static_cast<int>(range.maxFrameRate) == target) {
                candidate = &range;
                logger_->debug("%s: Candidate frame rate range [%.2f-%.2f].", prefix().c_str(),
                               range.minFrameRate, range.maxFrameRate);
                break;
            }
        }
        device_->setActiveFrameDuration(candidate->minFrameDurationNs);
    }
    device_->unlockForConfiguration();
    logger_->warn("%s: Configured frame rate to %d Hz.", prefix().c_str(), target);
    current_.fixedFrameDurationNs = static_cast<int32_t>(std::min<int64_t>(intervalNs, INT32_MAX));
    return true;
}

bool CapturerVideoAVF::getLocationID(uint64_t* out) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!device_) return false;
    const avfoundation::DeviceInfo info = device_->info();
    if (info.transportType != avfoundation::kTransportUSB) return false;
    const std::string head = info.uniqueId.substr(0, info.uniqueId.rfind("0x", 0) == 0 ? 10 : 8);
    *out = UniStr(head.c_str()).parseHex();
    return true;
}

UniRef<PTZInterface> CapturerVideoAVF::createPTZInterface() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!isOpen()) return nullptr;
    auto ptz = UniRef<PTZInterfaceUVC>::adopt(new PTZInterfaceUVC(this));
    if (!ptz->isAvailable()) return nullptr;
    return ptz;
}

UniRef<PTZControllerInterface> CapturerVideoAVF::createPTZController() {
    if (isCC3000ePtzDisabled() || !device_) return nullptr;
    const avfoundation::DeviceInfo info = device_->info();
    logger_->debug("%s: Looking for PTZ controller with locationID=\"%s\", modelID=\"%s\"",
                   prefix().c_str(), info.uniqueId.c_str(), info.modelId.c_str());
    if (info.transportType != avfoundation::kTransportUSB ||
        info.modelId != "UVC Camera VendorID_1133 ProductID_2117") {
        return nullptr;
    }
    return UniRef<PTZControllerInterface>::adopt(
        new PTZControllerColossus(info.uniqueId.substr(0, 10), logger_));
}

UniRef<UVCInterface> CapturerVideoAVF::createUVCInterface() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!isOpen()) return nullptr;
    const avfoundation::DeviceInfo info = device_->info();
    const uint64_t location = UniStr(info.uniqueId.substr(0, 10).c_str()).parseHex();
    logger_->debug(
        "%s: Creating UVC interface with locationID %llx from device %s with uniqueID %s.",
        prefix().c_str(), static_cast<unsigned long long>(location), info.localizedName.c_str(),
        info.uniqueId.c_str());
    return UniRef<UVCInterface>::adopt(new UVCInterfaceOSX(this, location));
}

void CapturerVideoAVF::markDisconnected() {
    logger_->debug("Device disconnected. %s", getDeviceName().c_str());
    setDisconnected();
}

bool CapturerVideoAVF::noteFrameWhileNotRunning() {
    // The first such frame is logged, then at most one line a second with the
    // count since the last line.
    const auto now = std::chrono::steady_clock::now();
    ++notRunningFrames_;
    if (notRunningFrames_ == 1) {
        logger_->error("%s: Received a frame while not in RUNNING status.", prefix().c_str());
        notRunningLogged_ = now;
    } else if (now - notRunningLogged_ >= std::chrono::seconds(1)) {
        logger_->error("%s: Received %d frames while not in RUNNING status.", prefix().c_str(),
                       notRunningFrames_ - 1);
        notRunningFrames_ = 1;
        notRunningLogged_ = now;
    }
    return false;
}

void CapturerVideoAVF::handleFrame(const avfoundation::CapturedFrame& frame) {
    if (state_.load() != STATE_RUNNING) {
        noteFrameWhileNotRunning();
        return;
    }
    notRunningFrames_ = 0;

    if (frame.pixelType == avfoundation::kPixelTypeMJPG) {
        if (frame.base == nullptr || frame.dataSize == 0 ||
            frame.dataSize > static_cast<size_t>(INT32_MAX))
            return;
        if (frame.width > 0 && frame.height > 0) {
            frameWidth_ = frame.width;
            frameHeight_ = frame.height;
        }
        deliver(frame.base, static_cast<int>(frame.dataSize));
        return;
    }

    const uint8_t* source;
    int width, height;
    int64_t total = 0;
    bool contiguous = true;
    if (frame.planar) {
        if (frame.planeCount < 1 || frame.planeCount > avfoundation::CapturedFrame::kMaxPlanes)
            return;
        source = frame.planes[0].base;
        width = frame.planes[0].width;
        height = frame.planes[0].height;
        const uint8_t* nextStart = source;
        for (int p = 0; p < frame.planeCount; ++p) {
            const avfoundation::FramePlane& plane = frame.planes[p];
            if (plane.base != nextStart) contiguous = false;
            total += static_cast<int64_t>(plane.height) * plane.bytesPerRow;
            nextStart = plane.base + static_cast<ptrdiff_t>(plane.height) * plane.bytesPerRow;
        }
    } else {
        source = frame.base;
        width = frame.width;
        height = frame.height;
        total = static_cast<int64_t>(height) * frame.bytesPerRow;
    }
    frameWidth_ = width;
    frameHeight_ = height;
    const int expected = computeFrameSize(framePixelFormat_.load(), width, height);
    if (expected <= 0 || height <= 0 || source == nullptr) return;
    if (!contiguous || total != expected) {
        if (copyBuffer_.size() < static_cast<size_t>(expected))
            copyBuffer_.resize(static_cast<size_t>(expected));
        uint8_t* out = copyBuffer_.data();
        const uint8_t* const end = out + expected;
        if (frame.planar) {
            for (int p = 0; p < frame.planeCount; ++p) {
                const avfoundation::FramePlane& plane = frame.planes[p];
                const int rows = std::min(p == 0 ? height : height / 2, plane.height);
                const auto rowBytes = static_cast<size_t>(std::min(width, plane.bytesPerRow));
                for (int r = 0; r < rows && out + width <= end; ++r, out += width) {
                    std::memcpy(out, plane.base + static_cast<ptrdiff_t>(r) * plane.bytesPerRow,
                                rowBytes);
                }
            }
        } else {
            const int rowStep = expected / height;
            const auto rowBytes = static_cast<size_t>(std::min(rowStep, frame.bytesPerRow));
            const int rows = std::min(height, frame.height);
            for (int r = 0; r < rows; ++r, out += rowStep) {
                std::memcpy(out, frame.base + static_cast<ptrdiff_t>(r) * frame.bytesPerRow,
                            rowBytes);
            }
        }
        source = copyBuffer_.data();
    }
    deliver(source, expected);
}

void CapturerVideoAVF::deliver(const uint8_t* data, int size) {
    CapturedFrame captured;
    captured.data = data;
    captured.size = size;
    captured.width = getWidth();
    captured.height = getHeight();
    captured.pixelFormat = framePixelFormat_.load();
    captured.scale = getScale();
    dispatchFrameToListeners(captured);
}
