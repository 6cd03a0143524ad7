#include <cstring>
#include <mutex>
#include <utility>

#include "base/logging/UniLogger.h"
#include "composer/VideoComposer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "devicemodel/CapturerVideo.h"
#include "media/engine/EngineVideo.h"
#include "media/engine/EngineVideoOwner.h"
#include "video/decoder/DecoderMJPEG.h"
#include "video/denoise/VideoDenoise.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

// A detached camera's picture becomes this small black frame when its buffer
// was larger than the frame's bytes (the cleared placeholder).
constexpr int kPlaceholderSide = 32;
constexpr int kPlaceholderThreshold = 1536;

}  // namespace

bool EngineVideo::setCapturer(CapturerVideo* capturer, int index) {
    if (index < 0 || index >= kVideoCapturerCount) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    UniRef<CapturerVideo> old;
    {
        std::lock_guard<std::mutex> slot(slotMutex_[index]);
        if (capturers_[index].get() == capturer) return true;
        // Waits for a frame of the old capturer in progress: once this
        // returns, nothing calls into it again.
        old = std::exchange(capturers_[index], UniRef<CapturerVideo>(capturer));
    }
    if (old) old->removeListener(this);
    clearCapturerImage(index);
    if (index == VIDEO_SRC_CAM) {
        mjpegDecoder_->reset();
        if (!snapshot()->flags.cameraPrivacy) reapplyLocalLayouts();
    }
    changeState([&](VideoRouteFlags& f) {
        if (index == VIDEO_SRC_CAM) f.cameraAttached = capturer != nullptr;
    });
    if (capturer != nullptr) {
        capturer->addListener(this);
    } else if (index == VIDEO_SRC_CAM) {
        clearCapturerImage(VIDEO_SRC_CAM);
        applySource(VIDEO_SRC_CAM);
        applySource(VIDEO_SRC_SLIDE_NO_WEBCAM);
    }
    return true;
}

void EngineVideo::clearCapturerImage(int index) {
    if (index < 0 || index >= kVideoCapturerCount) return;
    std::lock_guard<UniMutex> writer(mutex_);
    UniImgBuffer* image = images_[index].load(std::memory_order_acquire);
    if (image == nullptr) return;
    image->lock();
    if (blackPlaceholder_ && image->getCapacity() > kPlaceholderThreshold) {
        image->pixelFormat = PIXEL_FORMAT_I420;
        image->resize(kPlaceholderSide, kPlaceholderSide);
        const int n = kPlaceholderSide * kPlaceholderSide;
        std::memset(image->getData(), 16, static_cast<size_t>(n));
        std::memset(image->getData() + n, 128, static_cast<size_t>(n / 2));
    } else {
        image->resize(0, 0);
    }
    image->unlock();
}

void EngineVideo::onCaptured(Capturer* capturer, void* data, int byteCount) {
    if (capturer == nullptr) return;
    for (int slot = 0; slot < kVideoCapturerCount; ++slot) {
        std::lock_guard<std::mutex> guard(slotMutex_[slot]);
        CapturerVideo* attached = capturers_[slot].get();
        if (attached == nullptr || static_cast<Capturer*>(attached) != capturer) continue;
        CapturedFrame frame;
        frame.data = static_cast<const uint8_t*>(data);
        frame.size = byteCount;
        frame.width = attached->getWidth();
        frame.height = attached->getHeight();
        frame.pixelFormat = attached->getPixelFormat();
        frame.scale = attached->getScale();
        handleCapturedFrame(slot, frame);
        return;
    }
}

void EngineVideo::onCapturedFrame(Capturer* capturer, const CapturedFrame& frame) {
    if (capturer == nullptr) return;
    for (int slot = 0; slot < kVideoCapturerCount; ++slot) {
        std::lock_guard<std::mutex> guard(slotMutex_[slot]);
        CapturerVideo* attached = capturers_[slot].get();
        if (attached == nullptr || static_cast<Capturer*>(attached) != capturer) continue;
        handleCapturedFrame(slot, frame);
        return;
    }
}

void EngineVideo::handleCapturedFrame(int slot, const CapturedFrame& frame) {
    const uint8_t* data = frame.data;
    const int size = frame.size;
    const int width = frame.width;
    const int height = frame.height;
    const int format = frame.pixelFormat;
    if (width < 1 || height < 1) {
        mjpegDecoder_->reset();
        return;
    }
    if (slot != VIDEO_SRC_CAM) {
        UniImgBuffer* image = setSourceImage(slot, data, size, width, height, format, true);
        if (image == nullptr) return;
        image->pixelAspectRatio = frame.scale > 0 ? frame.scale : 1.0;
        image->unlock();
        applySource(slot);
        return;
    }
    if (format == PIXEL_FORMAT_MJPG) {
        if (!mjpegDecoder_->decode(data, size, width, height, format)) return;
        const UniImgBuffer* decoded = mjpegDecoder_->getImage();
        processCameraFrame(decoded->getData(), decoded->frameBytes, decoded->width, decoded->height,
                           decoded->pixelFormat);
        return;
    }
    processCameraFrame(data, size, width, height, format);
}

void EngineVideo::setSourceFromCapturer(int source, CapturerVideo* capturer, const uint8_t* data,
                                        int size) {
    if (capturer == nullptr) return;
    UniImgBuffer* image = setSourceImage(source, data, size, capturer->getWidth(),
                                         capturer->getHeight(), capturer->getPixelFormat(), true);
    if (image == nullptr) return;
    const double aspect = capturer->getScale();
    image->pixelAspectRatio = aspect > 0 ? aspect : 1.0;
    image->unlock();
    applySource(source);
}

void EngineVideo::processCameraFrame(const uint8_t* data, int size, int width, int height,
                                     int pixelFormat) {
    UniImgBuffer* camera = nullptr;
    {
        std::unique_lock<std::mutex> denoise(denoiseMutex_);
        if (!denoiseOn_) {
            denoise.unlock();
            camera = setSourceImage(VIDEO_SRC_CAM, data, size, width, height, pixelFormat, true);
        } else {
            UniImgBuffer* unfiltered = setSourceImage(VIDEO_SRC_CAM_UNFILTERED, data, size, width,
                                                      height, pixelFormat, true);
            if (unfiltered == nullptr) return;
            camera = imageOf(VIDEO_SRC_CAM, false);
            camera->lock();
            camera->pixelFormat = PIXEL_FORMAT_I420;
            if (!camera->resize(width, height) || camera->getCapacity() < camera->frameBytes ||
                !denoiseInto(unfiltered, camera)) {
                camera->unlock();
                camera = nullptr;
            }
            unfiltered->unlock();
        }
    }
    if (camera == nullptr) return;
    if (owner_ != nullptr)
        owner_->processAVSyncVideo(camera->getData(), camera->width, camera->height);
    camera->unlock();
    applySource(VIDEO_SRC_CAM);
    const VideoRouteFlags flags = snapshot()->flags;
    if (!flags.encoding[flags.currentLine == 0 ? 0 : 1]) refreshLineLocal(flags.currentLine);
}

bool EngineVideo::denoiseInto(UniImgBuffer* unfiltered, UniImgBuffer* camera) {
    const int w = unfiltered->width;
    const int h = unfiltered->height;
    // The previous unfiltered frame is the reference while format and size hold.
    const uint8_t* reference = nullptr;
    if (prevCameraImage_ == nullptr) {
        prevCameraImage_ =
            UniRef<UniImgBuffer>::adopt(new UniImgBuffer(w, h, unfiltered->pixelFormat));
    } else if (prevCameraImage_->pixelFormat == unfiltered->pixelFormat &&
               prevCameraImage_->width == w && prevCameraImage_->height == h) {
        reference = prevCameraImage_->getData();
    } else {
        prevCameraImage_->pixelFormat = unfiltered->pixelFormat;
        prevCameraImage_->resize(w, h);
    }
    const int n = w * h;
    const int offsets[3] = {0, n, n + n / 4};
    const int widths[3] = {w, w / 2, w / 2};
    const int heights[3] = {h, h / 2, h / 2};
    for (int p = 0; p < 3; ++p) {
        const uint8_t* ref = reference != nullptr ? reference + offsets[p] : nullptr;
        if (denoisers_[p]->process(ref, unfiltered->getData() + offsets[p], nullptr,
                                   PIXEL_FORMAT_MONO, widths[p], heights[p],
                                   camera->getData() + offsets[p]) != VideoDenoise::kDone) {
            return false;
        }
    }
    if (prevCameraImage_->getCapacity() >= unfiltered->frameBytes) {
        std::memcpy(prevCameraImage_->getData(), unfiltered->getData(),
                    static_cast<size_t>(unfiltered->frameBytes));
    }
    return true;
}

bool EngineVideo::enableCameraDenoise(bool on, int which) {
    if (which != 0) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    std::lock_guard<std::mutex> guard(denoiseMutex_);
    if (denoisers_[0] == nullptr) {
        for (UniRef<VideoDenoise>& d : denoisers_)
            d = UniRef<VideoDenoise>::adopt(new VideoDenoise(VideoDenoise::MODE_CAST));
    }
    denoiseOn_ = on;
    return true;
}

bool EngineVideo::setCameraDenoiseLevel(int level, int which) {
    if (which != 0) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    std::lock_guard<std::mutex> guard(denoiseMutex_);
    if (denoisers_[0] == nullptr) {
        for (UniRef<VideoDenoise>& d : denoisers_)
            d = UniRef<VideoDenoise>::adopt(new VideoDenoise(VideoDenoise::MODE_CAST));
    }
    if (level < 0 || level > 100) return false;
    for (const UniRef<VideoDenoise>& d : denoisers_) d->setLevel(level);
    return true;
}

void EngineVideo::refreshLineLocal(int line) {
    VideoComposer* out = composers_[line == 0 ? VCOMP_LINE_0_OUT : VCOMP_LINE_1_OUT].get();
    const int local = line == 0 ? VIDEO_SRC_LINE_0_LOCAL : VIDEO_SRC_LINE_1_LOCAL;
    // A picture nobody shows is not composed: the next camera frame after a
    // route to it appears does.
    if (out == nullptr || !isSourceShown(local)) return;
    UniImgBuffer* image = nullptr;
    {
        const ComposedFrame frame = out->composeFrame();
        if (!frame || frame.width() <= 0 || frame.height() <= 0 ||
            frame.pixelFormat() != PIXEL_FORMAT_I420) {
            return;
        }
        image = setSourceImage(local, frame.data(), -1, frame.width(), frame.height(),
                               PIXEL_FORMAT_I420, false);
        if (image != nullptr) image->unlock();
    }
    if (image != nullptr) applySource(local);
}

void EngineVideo::reapplyLocalLayouts() {
    // Handing a line output its own layout again restarts the local
    // picture's entry (its visibility included).
    for (int line = 0; line < numLines_; ++line) {
        VideoComposer* out = composers_[line == 0 ? VCOMP_LINE_0_OUT : VCOMP_LINE_1_OUT].get();
        if (out == nullptr) continue;
        VideoComposerLayout layout;
        out->getLayout(layout);
        if (layout.contains(UniStr(videoDestinationName(VIDEO_DST_LOCAL)))) out->setLayout(layout);
    }
}
