/*
 * Keeps what a composer needs to place and show one source: pixel format, layout entry, drawn
 * flag, named rectangles and a link to another renderer's picture. The layout methods take no lock
 * here and rely on the composer's mutex; the other accessors lock mutex_. References handed out
 * are counted before the lock goes, while a replaced image source or removed rectangle is let go
 * after it.
 */
#include "composer/RendererVideoVComp.h"

#include <mutex>
#include <utility>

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
    // Waits for a thread still inside a locked section to leave before the members are released.
    mutex_.lock();
    mutex_.unlock();
    imageSource_.reset();
    sourceLayouts_.clear();
}

int RendererVideoVComp::getPixelFormat() {
    std::lock_guard<UniMutex> guard(mutex_);
    return pixelFormat_;
}

bool RendererVideoVComp::setPixelFormat(int pixelFormat) {
    std::lock_guard<UniMutex> guard(mutex_);
    // Formats are tested as bits of the composer's mask. Without a composer the mask is 0, so
    // nothing is accepted.
    const int supported = composer_ != nullptr ? composer_->getSupportedPixelFormats() : 0;
    if ((pixelFormat & supported) != 0) {
        pixelFormat_ = pixelFormat;
        return true;
    }
    // A refused format still answers true once an earlier one is set. During construction
    // pixelFormat_ is 0, so a refused I420 answers false and RGB32 gets its turn.
    return pixelFormat_ != 0;
}

int RendererVideoVComp::getLayoutPriority() {
    return layout_.priority;
}

bool RendererVideoVComp::setLayout(const VideoSourceLayoutEntry& entry) {
    // Compared first, while the entry and the visibility still hold their old state; after the
    // calls below the change could no longer be seen.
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
    UniRef<RendererVideoVComp> taken(source);
    {
        std::lock_guard<UniMutex> guard(mutex_);
        std::swap(imageSource_, taken);
    }
    // The old source goes outside the lock (with `taken`): it may be its
    // last reference.
}

UniRef<RendererVideoVComp> RendererVideoVComp::getImageSource() {
    std::lock_guard<UniMutex> guard(mutex_);
    return imageSource_;
}

UniRef<VideoSourceLayout> RendererVideoVComp::getSourceLayout(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<UniMutex> guard(mutex_);
    for (const UniRef<VideoSourceLayout>& layout : sourceLayouts_) {
        if (layout->name.equals(name)) return layout;
    }
    return nullptr;
}

bool RendererVideoVComp::addSourceLayout(VideoSourceLayout* layout) {
    if (layout == nullptr) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    // Names are not checked for duplicates. With two rectangles of one name, lookups and updates
    // reach the first, and removing it uncovers the second.
    sourceLayouts_.emplace_back(layout);
    return true;
}

bool RendererVideoVComp::setSourceLayout(const VideoSourceLayout& layout) {
    std::lock_guard<UniMutex> guard(mutex_);
    for (const UniRef<VideoSourceLayout>& stored : sourceLayouts_) {
        if (stored->name.equals(layout.name.c_str())) {
            // Updated in place, so a holder of this object from getSourceLayout sees the new
            // values.
            stored->copyFrom(layout);
            return true;
        }
    }
    // adopt takes over the reference that new created; the vector then becomes the sole owner.
    auto copy = UniRef<VideoSourceLayout>::adopt(new VideoSourceLayout());
    copy->copyFrom(layout);
    sourceLayouts_.push_back(std::move(copy));
    return true;
}

void RendererVideoVComp::removeSourceLayout(const char* name) {
    if (name == nullptr) return;
    UniRef<VideoSourceLayout> removed;  // goes after the lock
    std::lock_guard<UniMutex> guard(mutex_);
    for (auto it = sourceLayouts_.begin(); it != sourceLayouts_.end(); ++it) {
        if ((*it)->name.equals(name)) {
            removed = std::move(*it);
            sourceLayouts_.erase(it);
            break;
        }
    }
}
