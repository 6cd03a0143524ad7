#include "composer/RendererVideoVComp.h"

#include <mutex>

#include "composer/VideoComposer.h"
#include "composer/layout/VideoSourceLayout.h"
#include "video/frame/PixelFormat.h"

namespace {

constexpr size_t kInitialLayoutCapacity = 32;

}  // namespace

RendererVideoVComp::RendererVideoVComp(VideoComposer* composer, const char* name,
                                       const char* deviceName, int kind)
    : RendererVideo(UniStr(deviceName), kind), composer_(composer) {
    setName(UniStr(name != nullptr ? name : ""));
    sourceLayouts_.reserve(kInitialLayoutCapacity);
    // I420 where the composer takes it, RGB32 otherwise.
    if (!RendererVideoVComp::setPixelFormat(PIXEL_FORMAT_I420))
        RendererVideoVComp::setPixelFormat(PIXEL_FORMAT_RGB32);
}

RendererVideoVComp::~RendererVideoVComp() {
    mutex_.lock();
    mutex_.unlock();
    uniReleaseAndClear(imageSource_);
    for (VideoSourceLayout* layout : sourceLayouts_) layout->release();
    sourceLayouts_.clear();
}

int RendererVideoVComp::getPixelFormat() {
    std::lock_guard<UniMutex> guard(mutex_);
    return pixelFormat_;
}

bool RendererVideoVComp::setPixelFormat(int pixelFormat) {
    std::lock_guard<UniMutex> guard(mutex_);
    const int supported = composer_ != nullptr ? composer_->getSupportedPixelFormats() : 0;
    if ((pixelFormat & supported) != 0) {
        pixelFormat_ = pixelFormat;
        return true;
    }
    return pixelFormat_ != 0;
}

int RendererVideoVComp::getLayoutPriority() {
    return layout_.priority;
}

bool RendererVideoVComp::setLayout(const VideoSourceLayoutEntry& entry) {
    const bool resort = entry.priority != layout_.priority || isVisible() != entry.enabled;
    layout_.setTarget(entry, kTransitionMs);
    if (getImplementationId() == KIND_SOFTWARE) setVisible(entry.enabled);
    return resort;
}

bool RendererVideoVComp::isDrawn() {
    std::lock_guard<UniMutex> guard(mutex_);
    return drawn_;
}

void RendererVideoVComp::setDrawn(bool drawn) {
    std::lock_guard<UniMutex> guard(mutex_);
    drawn_ = drawn;
}

void RendererVideoVComp::setImageSource(RendererVideoVComp* source) {
    if (source != nullptr) source->addRef();
    RendererVideoVComp* old = nullptr;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        old = imageSource_;
        imageSource_ = source;
    }
    // Released outside the lock: it may be the old source's last reference.
    if (old != nullptr) old->release();
}

RendererVideoVComp* RendererVideoVComp::getImageSource() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (imageSource_ != nullptr) imageSource_->addRef();
    return imageSource_;
}

VideoSourceLayout* RendererVideoVComp::getSourceLayout(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<UniMutex> guard(mutex_);
    for (VideoSourceLayout* layout : sourceLayouts_) {
        if (layout->name.equals(name)) {
            layout->addRef();
            return layout;
        }
    }
    return nullptr;
}

bool RendererVideoVComp::addSourceLayout(VideoSourceLayout* layout) {
    if (layout == nullptr) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    layout->addRef();
    sourceLayouts_.push_back(layout);
    return true;
}

bool RendererVideoVComp::setSourceLayout(const VideoSourceLayout& layout) {
    std::lock_guard<UniMutex> guard(mutex_);
    for (VideoSourceLayout* stored : sourceLayouts_) {
        if (stored->name.equals(layout.name.c_str())) {
            stored->copyFrom(layout);
            return true;
        }
    }
    auto* copy = new VideoSourceLayout();
    copy->copyFrom(layout);
    sourceLayouts_.push_back(copy);
    return true;
}

void RendererVideoVComp::removeSourceLayout(const char* name) {
    if (name == nullptr) return;
    VideoSourceLayout* removed = nullptr;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (auto it = sourceLayouts_.begin(); it != sourceLayouts_.end(); ++it) {
            if ((*it)->name.equals(name)) {
                removed = *it;
                sourceLayouts_.erase(it);
                break;
            }
        }
    }
    if (removed != nullptr) removed->release();
}
