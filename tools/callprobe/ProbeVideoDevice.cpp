/*
 * Turns a live camera or the X screen into a video source that hands out I420 pictures of one
 * fixed sending size. An opener configures a capturer and starts it through startCapture; from
 * then on the device holds the capturer's reference and close gives it up. Each captured picture
 * passes through onCaptured, which decodes, converts and scales it and then stores it over the
 * previous one, and getFrame copies out whatever is stored. Capture and pull therefore run at
 * independent rates, joined only by the newest picture and the counters under the mutex.
 */
#include "ProbeVideoDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "devices/video/CapturerVideoAVF.h"
#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "devices/video/MMEnumeratorCapturerVideoAVF.h"
#include "platform/avfoundation/V4l2Backend.h"
#include "platform/coregraphics/CoreGraphicsBackend.h"
#include "video/decoder/DecoderMJPEG.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"
#include "video/image/FrameConverter.h"
#include "video/image/FrameRescaler.h"

namespace callprobe {

namespace {

constexpr int kStopTimeoutMs = 3000;

// The bytes of a 4:2:0 picture: a full luma plane and two quarter-size chroma planes, so 640 x 360
// takes 345600. It is exact for even sizes only. The cast makes the whole product a size_t.
size_t i420Bytes(int width, int height) {
    return static_cast<size_t>(width) * height * 3 / 2;
}

// The camera format to send from: the smallest that covers the sending size,
// else the largest; only formats we convert (MJPG pictures we decode).
int chooseCameraFormat(CapturerVideo* camera, int width, int height) {
    // A covering format beats one that does not cover; among covering ones the smaller area wins,
    // among the others the larger. For 640 x 360 with 320x240, 1280x720 and 640x480 on offer, the
    // first is taken for want of another, the second replaces it because it covers, and the third
    // wins with 307200 pixels against 921600. Equal areas keep the format listed first; -1 means
    // none was usable.
    int best = -1;
    int64_t bestArea = 0;
    bool bestCovers = false;
    for (int i = 0; i < camera->getVideoFormatCount(); ++i) {
        const VideoFormat format = camera->getVideoFormat(i);
        switch (format.pixelFormat) {
            case PIXEL_FORMAT_I420:
            case PIXEL_FORMAT_YV12:
            case PIXEL_FORMAT_YUY2:
            case PIXEL_FORMAT_UYVY:
            case PIXEL_FORMAT_HDYC:
            case PIXEL_FORMAT_NV12:
            case PIXEL_FORMAT_NV21:
            case PIXEL_FORMAT_MJPG:
                break;
            default:
                continue;
        }
        if (format.width < 2 || format.height < 2) continue;
        const int64_t area = static_cast<int64_t>(format.width) * format.height;
        const bool covers = format.width >= width && format.height >= height;
        const bool better = best < 0 || (covers && !bestCovers) ||
                            (covers == bestCovers && (covers ? area < bestArea : area > bestArea));
        if (better) {
            best = i;
            bestArea = area;
            bestCovers = covers;
        }
    }
    return best;
}

}  // namespace

// The stored picture gets its full size here and keeps it: both copies, into it and out of it, go
// by this size.
ProbeVideoDevice::ProbeVideoDevice(int width, int height)
    : width_(width), height_(height), newest_(i420Bytes(width, height)) {}

ProbeVideoDevice::~ProbeVideoDevice() {
    close();
}

ProbeVideoDevice* ProbeVideoDevice::openCameraById(const std::string& uniqueId,
                                                   const std::string& name,
                                                   const std::string& label, int width, int height,
                                                   double fps, std::string* error) {
    const std::string entry = uniqueId + MMEnumeratorCapturerVideoAVF::kSeparator + name;
    auto* camera = new CapturerVideoAVF(UniStr(entry.c_str()), uniqueId);
    auto* device = new ProbeVideoDevice(width, height);
    // The index is -1 for a camera that did not open as well as for one without a usable format,
    // so the branches below ask isOpen again to tell the two errors apart.
    const int index = camera->isOpen() ? chooseCameraFormat(camera, width, height) : -1;
    if (!camera->isOpen()) {
        *error = label + ": the camera could not be opened (" + name + ")";
    } else if (index < 0) {
        *error = label + ": the camera offers no format we can send";
    } else if (!camera->setVideoFormat(camera->getVideoFormat(index))) {
        *error = label + ": the camera refused the format " +
                 camera->getVideoFormat(index).toString().c_str();
    } else {
        const VideoFormat format = camera->getVideoFormat(index);
        // The interval is in nanoseconds: 15 pictures a second give 66666666.
        camera->setFrameInterval(static_cast<int64_t>(1e9 / fps));
        // The format and size must be set before startCapture, since onCaptured interprets the
        // camera's bytes by them as soon as pictures arrive.
        device->cameraFormat_ = format.pixelFormat;
        device->cameraWidth_ = format.width;
        device->cameraHeight_ = format.height;
        device->description_ = "camera " + label + " (" + name + ") " + format.toString().c_str();
        if (device->startCapture(camera, error)) return device;
        *error = label + ": " + *error;
        // Only the device is released here: startCapture has already taken the camera's reference,
        // even though it failed, and the destructor's close gives it up.
        device->release();
        return nullptr;
    }
    // On these paths the camera was never handed to the device, so each is released on its own.
    camera->release();
    device->release();
    return nullptr;
}

ProbeVideoDevice* ProbeVideoDevice::openScreen(int width, int height, double fps,
                                               std::string* error) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        *error = "no X display: DISPLAY is not set";
        return nullptr;
    }
    // The grabber opens its own connection on its thread and only logs a
    // failure there: try the display here first, so that a dead one is said.
    if (!coregraphics::getBackend()->openScreen(error)) return nullptr;
    auto* grabber = new CapturerVideoScreenGrabberFullOSX();
    // The grabbed pixels become the encoder's I420 planes in one pass.
    grabber->setDeliveredFormat(PIXEL_FORMAT_I420);
    grabber->setFullScreen(true);
    grabber->setFrameInterval(static_cast<int64_t>(1e9 / fps));
    auto* device = new ProbeVideoDevice(width, height);
    // Makes onCaptured ask the grabber for its size at each picture instead of using the camera
    // fields, which stay unset for a screen.
    device->screen_ = true;
    device->description_ = std::string("screen ") + display;
    if (device->startCapture(grabber, error)) return device;
    device->release();
    return nullptr;
}

// Takes over the capturer's reference.
bool ProbeVideoDevice::startCapture(CapturerVideo* capturer, std::string* error) {
    // The capturer is stored before the start because onCaptured reads its size through this
    // member. After a failed start it stays stored, so close still stops and releases it.
    capturer_ = capturer;
    capturer_->addListener(this);
    if (capturer_->start(0)) return true;
    *error = "the capture did not start";
    return false;
}

void ProbeVideoDevice::close() {
    if (capturer_ == nullptr) return;
    // Capture is stopped and the listener removed before the reference goes, as onCaptured may
    // still use capturer_ until then. Clearing the pointer at the end makes a second close, such
    // as the destructor's, do nothing.
    capturer_->stop(kStopTimeoutMs);
    capturer_->removeListener(this);
    capturer_->releaseCameraControls();
    capturer_->release();
    capturer_ = nullptr;
}

VideoSourceReport ProbeVideoDevice::report() {
    std::lock_guard<std::mutex> guard(mutex_);
    VideoSourceReport report;
    report.description = description_;
    report.captured = captured_;
    report.refused = refused_;
    const double seconds = std::chrono::duration<double>(lastCapture_ - firstCapture_).count();
    // The rate counts intervals, not pictures: 31 pictures with 2 s between first and last give 30
    // / 2 = 15. One picture, or no time between them, gives 0.
    report.capturedFps = captured_ > 1 && seconds > 0.0 ? (captured_ - 1) / seconds : 0.0;
    report.pulled = pulled_;
    report.pulledNew = pulledNew_;
    return report;
}

int ProbeVideoDevice::getSupportedPixelFormats() {
    return PIXEL_FORMAT_I420;
}

// Nothing until the device's first picture; then always the newest.
int ProbeVideoDevice::getFrame(uint8_t* buffer, int pixelFormat) {
    if (pixelFormat != PIXEL_FORMAT_I420) return NF_UNSUPPORTED_FORMAT;
    std::lock_guard<std::mutex> guard(mutex_);
    if (converted_ == 0) return NF_NOT_YET_AVAILABLE;
    // The buffer must hold a whole I420 picture of the sending size. A null buffer gets no copy,
    // yet the call still counts as a pull.
    if (buffer != nullptr) std::memcpy(buffer, newest_.data(), newest_.size());
    ++pulled_;
    // A picture counts as new on its first pull only: two pulls after one capture add 2 to pulled_
    // and 1 to pulledNew_.
    pulledNew_ += fresh_ ? 1 : 0;
    fresh_ = false;
    return NF_SUCCESS;
}

// Decoding, conversion and scaling run before the lock is taken, so getFrame and report wait only
// for the final copy. The work buffers i420_ and scratch_ are outside the lock, which requires
// that calls of this method do not overlap.
void ProbeVideoDevice::onCaptured(Capturer*, void* data, int byteCount) {
    if (data == nullptr || byteCount <= 0) return;
    int format = cameraFormat_;
    int width = cameraWidth_;
    int height = cameraHeight_;
    if (screen_) {
        format = PIXEL_FORMAT_I420;
        width = capturer_->getWidth();
        height = capturer_->getHeight();
    }
    if (format == PIXEL_FORMAT_MJPG) {
        // The camera hands its JPEG pictures over as they come.
        if (!mjpeg_) mjpeg_ = std::make_unique<DecoderMJPEG>();
        const bool decoded =
            mjpeg_->decode(static_cast<const uint8_t*>(data), byteCount, width, height, format);
        // From here on the decoded picture stands in for the captured bytes. A failed decode
        // leaves data null, which skips the conversion and counts the picture as refused.
        const UniImgBuffer* image = decoded ? mjpeg_->getImage() : nullptr;
        data = image != nullptr ? const_cast<uint8_t*>(image->getData()) : nullptr;
        byteCount = image != nullptr ? image->frameBytes : 0;
        format = PIXEL_FORMAT_I420;
        width = image != nullptr ? image->width : 0;
        height = image != nullptr ? image->height : 0;
    }
    int evenWidth = 0;
    int evenHeight = 0;
    bool ok = data != nullptr && toI420(static_cast<const uint8_t*>(data), byteCount, format, width,
                                        height, &evenWidth, &evenHeight);
    // Scaling is done inside i420_, which toI420 has made large enough for both sizes; a picture
    // already at the sending size is left as it is.
    if (ok && (evenWidth != width_ || evenHeight != height_)) {
        ok = FrameRescaler::fitInPlace(i420_.data(), PIXEL_FORMAT_I420, evenWidth, evenHeight,
                                       width_, height_, true);
    }
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    // Refused pictures count as captured too and move the capture times, so the reported rate is
    // what the device delivers, not what could be converted. After a refusal the previous picture
    // stays available.
    if (captured_ == 0) firstCapture_ = now;
    lastCapture_ = now;
    ++captured_;
    if (!ok) {
        ++refused_;
        return;
    }
    std::memcpy(newest_.data(), i420_.data(), newest_.size());
    ++converted_;
    fresh_ = true;
}

// Odd widths and heights lose their last column or row: the 4:2:0 planes
// need even ones.
bool ProbeVideoDevice::toI420(const uint8_t* data, int byteCount, int format, int width, int height,
                              int* evenWidth, int* evenHeight) {
    // The byte count must match the format and size exactly, so the conversions below never start
    // on a short picture; one with extra bytes is refused as well.
    if (width < 2 || height < 2 || computeFrameSize(format, width, height) != byteCount)
        return false;
    const int w = width & ~1;
    const int h = height & ~1;
    *evenWidth = w;
    *evenHeight = h;
    // Room for the picture at its own size and, in place, at the sending size.
    i420_.resize(std::max(i420Bytes(w, h), i420Bytes(width_, height_)));
    uint8_t* out = i420_.data();
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    switch (format) {
        case PIXEL_FORMAT_RGB24: {
            const uint8_t* rows = data;
            if (w != width || h != height) {
                // Bottom-up rows: the first stored row is the image's last.
                scratch_.resize(static_cast<size_t>(w) * h * 3);
                // Skipping the first height - h stored rows drops the image's bottom row: at 641 x
                // 361 the copy starts at stored row 1 and takes 640 of the 641 pixels in each row.
                for (int y = 0; y < h; ++y) {
                    std::memcpy(scratch_.data() + static_cast<size_t>(y) * w * 3,
                                data + static_cast<size_t>(y + height - h) * width * 3,
                                static_cast<size_t>(w) * 3);
                }
                rows = scratch_.data();
            }
            return FrameConverter::bgr24ToI420(rows, out, w, h, true);
        }
        case PIXEL_FORMAT_YUY2:
            return FrameConverter::yuy2ToI420(data, out, w, h, false, false);
        case PIXEL_FORMAT_UYVY:
        case PIXEL_FORMAT_HDYC:
            // Swapping the bytes of each pair turns U Y V Y into Y U Y V, the YUY2 order, so one
            // converter serves both. HDYC has the same byte order as UYVY.
            scratch_.resize(static_cast<size_t>(w) * h * 2);
            return FrameConverter::swapBytePairs(data, scratch_.data(), w, h) &&
                   FrameConverter::yuy2ToI420(scratch_.data(), out, w, h, false, false);
        // The planar formats from here on are accepted only with even sizes: they are converted or
        // copied whole, with no step that drops a column or row.
        case PIXEL_FORMAT_NV12:
            return w == width && h == height &&
                   FrameConverter::nv12ToI420(data, data + lumaBytes, out, w, h);
        case PIXEL_FORMAT_NV21:
            return w == width && h == height && FrameConverter::nv21ToI420(data, out, w, h);
        case PIXEL_FORMAT_I420:
        case PIXEL_FORMAT_YV12:
            if (w != width || h != height) return false;
            std::memcpy(out, data, i420Bytes(w, h));
            // YV12 stores V before U, so after the plain copy its two chroma planes only have to
            // change places.
            return format == PIXEL_FORMAT_I420 || FrameConverter::swapChromaPlanes(out, w, h);
        default:
            return false;
    }
}

}  // namespace callprobe
