#include "composer/software/VideoComposerSW.h"

#include <cstring>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "composer/software/RendererVideoVCompSW.h"
#include "composer/software/SoftwareBlend.h"
#include "composer/software/SoftwarePlacement.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

// Faults that can repeat with every frame are logged at the 1st, 101st, ...
constexpr int kSwLogEvery = 100;

void copySwPlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                 int rows) {
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dst + static_cast<size_t>(r) * dstStride,
                    src + static_cast<size_t>(r) * srcStride, static_cast<size_t>(width));
    }
}

void blendSwPlane(uint8_t* dst, int dstStride, const uint8_t* src, const uint8_t* alpha,
                  int srcStride, int width, int rows) {
    for (int r = 0; r < rows; ++r) {
        const size_t s = static_cast<size_t>(r) * srcStride;
        blendSoftwareRow(dst + static_cast<size_t>(r) * dstStride, src + s, alpha + s, width);
    }
}

}  // namespace

VideoComposerSW::VideoComposerSW(const char* name)
    : VideoComposer(TYPE_SOFTWARE, name, PIXEL_FORMAT_I420 | PIXEL_FORMAT_I420A),
      logger_(UniLogger::getLogger("libquenbitmm.VideoComposerSW")) {}

VideoComposerSW::~VideoComposerSW() {
    std::lock_guard<UniMutex> guard(mutex_);
    output_.reset();
}

RendererVideoVComp* VideoComposerSW::createRenderer(const char* name) {
    return new RendererVideoVCompSW(this, name);
}

bool VideoComposerSW::setOutputSize(int width, int height) {
    if (width < 1 || height < 1) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    outputWidth_ = width;
    outputHeight_ = height;
    markDirty();
    return true;
}

void VideoComposerSW::setScalingMode(int mode) {
    std::lock_guard<UniMutex> guard(mutex_);
    nextScalingMode_ = mode;
}

int VideoComposerSW::getCompositionCount() {
    std::lock_guard<UniMutex> guard(mutex_);
    return compositions_;
}

void VideoComposerSW::resetOutput() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (prepareOutput()) {
        target_ = output_->getData();
        paintBackground();
        target_ = nullptr;
        outputCurrent_ = true;
    }
    dirty_.store(false, std::memory_order_release);
}

bool VideoComposerSW::prepareOutput() {
    const int bytes = computeFrameSize(PIXEL_FORMAT_I420, outputWidth_, outputHeight_);
    bool ready = false;
    if (output_) {
        ready = output_->resize(outputWidth_, outputHeight_) && bytes > 0 &&
                output_->getCapacity() >= bytes;
    } else if (outputWidth_ >= 1 && outputHeight_ >= 1) {
        output_ = UniRef<UniImgBuffer>::adopt(
            new UniImgBuffer(outputWidth_, outputHeight_, PIXEL_FORMAT_I420));
        ready = bytes > 0 && output_->getCapacity() >= bytes;
    }
    if (!ready) {
        if (output_ && bytes > 0) {
            logger_->error("VideoComposerSW[%s]: no memory for a %d x %d output", getName().c_str(),
                           outputWidth_, outputHeight_);
        }
        output_.reset();
    }
    backgroundPending_ = false;
    return ready;
}

void VideoComposerSW::paintBackground() {
    const int n = outputWidth_ * outputHeight_;
    std::memset(target_, kBackgroundY, static_cast<size_t>(n));
    std::memset(target_ + n, kBackgroundChroma, static_cast<size_t>(output_->frameBytes - n));
    backgroundPending_ = false;
}

const uint8_t* VideoComposerSW::drawFrame(int& width, int& height, int& pixelFormat) {
    width = outputWidth_;
    height = outputHeight_;
    pixelFormat = PIXEL_FORMAT_I420;
    return composeLocked(nullptr);
}

const uint8_t* VideoComposerSW::drawFrameInto(uint8_t* destination, int& width, int& height,
                                              int& pixelFormat) {
    width = outputWidth_;
    height = outputHeight_;
    pixelFormat = PIXEL_FORMAT_I420;
    const uint8_t* frame = composeLocked(destination);
    if (frame == nullptr || destination == nullptr || frame == destination) return frame;
    std::memcpy(destination, frame, static_cast<size_t>(output_->frameBytes));
    return destination;
}

const uint8_t* VideoComposerSW::composeLocked(uint8_t* destination) {
    bool changed = dirty_.load(std::memory_order_acquire) || !output_;
    for (size_t i = 0; !changed && i < drawOrder_.size(); ++i) {
        changed = static_cast<RendererVideoVCompSW*>(drawOrder_[i])->hasNewPicture();
    }
    if (!changed && outputCurrent_) return output_->getData();
    dirty_.store(false, std::memory_order_release);
    if (!prepareOutput()) return nullptr;
    // A new frame goes where it is wanted; the same frame handed out again
    // after it went elsewhere is drawn into the output once more (from the
    // same pictures and scaled copies, so the same bytes).
    uint8_t* const target = changed && destination != nullptr ? destination : output_->getData();
    target_ = target;
    // The background is painted before the first source is drawn, unless
    // that source covers the whole output with an opaque picture.
    backgroundPending_ = true;
    for (RendererVideoVComp* source : drawOrder_) {
        auto* sw = static_cast<RendererVideoVCompSW*>(source);
        if (sw->isVisible()) drawSource(sw);
    }
    if (backgroundPending_) paintBackground();
    target_ = nullptr;
    outputCurrent_ = target == output_->getData();
    if (changed) {
        scalingMode_ = nextScalingMode_;
        ++compositions_;
    }
    return target;
}

void VideoComposerSW::drawSource(RendererVideoVCompSW* source) {
    const VideoSourceLayoutEntry& entry = source->getLayoutEntry();
    // The renderer's mutex, then the picture's lock, for the whole drawing:
    // the engine may resize the picture between two frames, never during one.
    source->lockPicture();
    SoftwarePlacementInput in;
    in.outputWidth = outputWidth_;
    in.outputHeight = outputHeight_;
    in.x = entry.x;
    in.y = entry.y;
    in.scale = entry.scale;
    in.flags = entry.flags;
    in.pictureWidth = source->getPictureWidth();
    in.pictureHeight = source->getPictureHeight();
    in.pixelAspectRatio = source->hasNoPicture() ? 1.0 : source->getPicturePixelAspectRatio();
    bool valid = isValidSoftwarePicture(in);
    const SoftwarePlacement p = placeSoftwareSource(in);
    const uint8_t* scaled = nullptr;
    if (valid && !p.empty) {
        if (static_cast<int64_t>(p.scaledWidth) * p.scaledHeight > kMaxScaledPixels) {
            if (refusedPictures_++ % kSwLogEvery == 0) {
                logger_->warn(
                    "VideoComposerSW[%s]: source \"%s\" would be scaled to %d x %d, not drawn (%d "
                    "times, "
                    "logged every 100)",
                    getName().c_str(), source->getName().c_str(), p.scaledWidth, p.scaledHeight,
                    refusedPictures_);
            }
        } else {
            scaled = source->getScaledPicture(p.scaledWidth, p.scaledHeight, scalingMode_);
            if (scaled == nullptr && refusedPictures_++ % kSwLogEvery == 0) {
                logger_->warn(
                    "VideoComposerSW[%s]: picture of source \"%s\" (%d x %d) cannot be drawn (%d "
                    "times, "
                    "logged every 100)",
                    getName().c_str(), source->getName().c_str(), in.pictureWidth, in.pictureHeight,
                    refusedPictures_);
            }
        }
        if (scaled == nullptr) valid = false;
    }
    if (!valid) {
        source->unlockPicture();
        if (entry.has(VideoSourceLayoutEntry::IGNORE_IF_INVALID)) return;
        if (backgroundPending_) paintBackground();
        // No usable picture: the source's whole box in the background colour.
        in.pictureWidth = 0;
        const SoftwarePlacement box = placeSoftwareSource(in);
        if (!box.empty) paintBox(box.dstX, box.dstY, box.drawWidth, box.drawHeight);
        return;
    }
    if (backgroundPending_) {
        const bool coversAll = !p.empty && !source->hasAlpha() && p.dstX == 0 && p.dstY == 0 &&
                               p.drawWidth == outputWidth_ && p.drawHeight == outputHeight_;
        if (!coversAll) paintBackground();
        backgroundPending_ = false;
    }
    if (!p.empty) {
        if (source->hasAlpha()) {
            blendRegion(scaled, p.scaledWidth, p.scaledHeight, p.srcX, p.srcY, p.dstX, p.dstY,
                        p.drawWidth, p.drawHeight);
        } else {
            copyRegion(scaled, p.scaledWidth, p.scaledHeight, p.srcX, p.srcY, p.dstX, p.dstY,
                       p.drawWidth, p.drawHeight);
        }
    }
    source->unlockPicture();
}

void VideoComposerSW::paintBox(int x, int y, int w, int h) {
    const int W = outputWidth_;
    const int n = outputWidth_ * outputHeight_;
    uint8_t* Y = target_;
    uint8_t* U = Y + n;
    uint8_t* V = U + n / 4;
    for (int r = 0; r < h; ++r)
        std::memset(Y + static_cast<size_t>(y + r) * W + x, kBackgroundY, static_cast<size_t>(w));
    for (int r = 0; r < h / 2; ++r) {
        const size_t at = static_cast<size_t>(y / 2 + r) * (W / 2) + x / 2;
        std::memset(U + at, kBackgroundChroma, static_cast<size_t>(w / 2));
        std::memset(V + at, kBackgroundChroma, static_cast<size_t>(w / 2));
    }
}

void VideoComposerSW::copyRegion(const uint8_t* scaled, int sw, int sh, int srcX, int srcY,
                                 int dstX, int dstY, int w, int h) {
    const int W = outputWidth_;
    const int n = outputWidth_ * outputHeight_;
    const int sn = sw * sh;
    uint8_t* out = target_;
    if (sw == W && sh == outputHeight_ && w == W && h == outputHeight_ && srcX == 0 && srcY == 0) {
        std::memcpy(out, scaled, static_cast<size_t>(n + n / 2));
        return;
    }
    copySwPlane(out + static_cast<size_t>(dstY) * W + dstX, W,
                scaled + static_cast<size_t>(srcY) * sw + srcX, sw, w, h);
    const size_t dstC = static_cast<size_t>(dstY / 2) * (W / 2) + dstX / 2;
    const size_t srcC = static_cast<size_t>(srcY / 2) * (sw / 2) + srcX / 2;
    copySwPlane(out + n + dstC, W / 2, scaled + sn + srcC, sw / 2, w / 2, h / 2);
    copySwPlane(out + n + n / 4 + dstC, W / 2, scaled + sn + sn / 4 + srcC, sw / 2, w / 2, h / 2);
}

void VideoComposerSW::blendRegion(const uint8_t* scaled, int sw, int sh, int srcX, int srcY,
                                  int dstX, int dstY, int w, int h) {
    // I420A: Y, U, V, then the full-size alpha plane and the chroma-size one.
    // Blended straight into the output, row by row: no scratch picture, so
    // no output size outgrows it.
    const int W = outputWidth_;
    const int n = outputWidth_ * outputHeight_;
    const int sn = sw * sh;
    uint8_t* out = target_;
    const uint8_t* alpha = scaled + sn + sn / 2;
    const uint8_t* chromaAlpha = scaled + 2 * sn + sn / 2;
    const size_t srcL = static_cast<size_t>(srcY) * sw + srcX;
    blendSwPlane(out + static_cast<size_t>(dstY) * W + dstX, W, scaled + srcL, alpha + srcL, sw, w,
                 h);
    const size_t dstC = static_cast<size_t>(dstY / 2) * (W / 2) + dstX / 2;
    const size_t srcC = static_cast<size_t>(srcY / 2) * (sw / 2) + srcX / 2;
    blendSwPlane(out + n + dstC, W / 2, scaled + sn + srcC, chromaAlpha + srcC, sw / 2, w / 2,
                 h / 2);
    blendSwPlane(out + n + n / 4 + dstC, W / 2, scaled + sn + sn / 4 + srcC, chromaAlpha + srcC,
                 sw / 2, w / 2, h / 2);
}
