/*
 * Manages a composer's list of sources, their draw order and the handing over of the drawn
 * picture. sources_ owns the renderers in the order they were added, while drawOrder_ holds plain
 * pointers to the same renderers sorted by priority, so it has to be rebuilt after a change to the
 * list or to a priority. Public operations lock the recursive mutex_ and may call each other while
 * holding it. Subclasses supply createRenderer and drawFrame, and composeFrame passes the lock on
 * to the caller together with the picture.
 */
#include "composer/VideoComposer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "composer/RendererVideoVComp.h"
#include "composer/layout/VideoComposerLayout.h"
#include "log/json/UniColor.h"
#include "video/frame/PixelFormat.h"

namespace {

constexpr size_t kInitialSourceCapacity = 32;

}  // namespace

const char* VideoComposer::getTypeName(int type) {
    switch (type) {
        case TYPE_SOFTWARE:
            return "Software";
        case TYPE_OPENGL:
            return "OpenGL";
        case TYPE_DIRECT3D:
            return "Direct3D";
        default:
            return "[Unknown]";
    }
}

VideoComposer::VideoComposer(int type, const char* name, int supportedPixelFormats)
    : type_(type),
      name_(name != nullptr ? name : ""),
      supportedPixelFormats_(supportedPixelFormats) {
    sources_.reserve(kInitialSourceCapacity);
    drawOrder_.reserve(kInitialSourceCapacity);
}

VideoComposer::~VideoComposer() {
    mutex_.lock();
    mutex_.unlock();
    // The plain pointers go before the references that keep their renderers alive.
    drawOrder_.clear();
    sources_.clear();
}

void VideoComposer::setColors(const UniColor& topLeft, const UniColor& topRight,
                              const UniColor& bottomLeft, const UniColor& bottomRight) {
    const UniColor* corners[4] = {&topLeft, &topRight, &bottomLeft, &bottomRight};
    std::lock_guard<UniMutex> guard(mutex_);
    for (int c = 0; c < 4; ++c) {
        // getRGB converts from YUV when needed, so it works on a copy.
        UniColor colour(*corners[c]);
        int rgb[3] = {0, 0, 0};
        colour.getRGB(&rgb[0], &rgb[1], &rgb[2]);
        // Scales 0..255 to 0..1: 255 gives 1.0 and 51 gives 0.2.
        for (int k = 0; k < 3; ++k) cornerColours_[c][k] = static_cast<float>(rgb[k]) / 255.0f;
    }
}

float VideoComposer::getCornerColour(int c, int k) {
    if (c < 0 || c > 3 || k < 0 || k > 2) return 0.0f;
    std::lock_guard<UniMutex> guard(mutex_);
    return cornerColours_[c][k];
}

UniRef<RendererVideoVComp> VideoComposer::addSource(const char* name) {
    std::lock_guard<UniMutex> guard(mutex_);
    // adopt takes over the first reference from createRenderer; the list and the caller then each
    // hold one. Names need not be unique: a second source of the same name is listed too, but
    // lookup by name finds the first.
    auto renderer = UniRef<RendererVideoVComp>::adopt(createRenderer(name != nullptr ? name : ""));
    if (!renderer) return nullptr;
    sources_.push_back(renderer);
    sortSources();
    return renderer;
}

UniRef<RendererVideoVComp> VideoComposer::getSource(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<UniMutex> guard(mutex_);
    for (const UniRef<RendererVideoVComp>& source : sources_) {
        if (source->getName().equals(name)) return source;
    }
    return nullptr;
}

UniRef<RendererVideoVComp> VideoComposer::getSource(int index) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= sources_.size()) return nullptr;
    return sources_[static_cast<size_t>(index)];
}

void VideoComposer::removeAllOccurrences(RendererVideoVComp* renderer) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), renderer), sources_.end());
}

bool VideoComposer::removeSource(const char* name) {
    if (name == nullptr) return false;
    // Keeps the renderer alive while its list references go; declared before
    // the guard, so that its last reference goes outside the lock.
    UniRef<RendererVideoVComp> found;
    std::lock_guard<UniMutex> guard(mutex_);
    for (const UniRef<RendererVideoVComp>& source : sources_) {
        if (source->getName().equals(name)) {
            // Copies the reference and leaves the loop before anything is erased, since erasing
            // would invalidate both the iteration and `source`. Another renderer with the same
            // name stays listed.
            found = source;
            break;
        }
    }
    if (!found) return false;
    removeAllOccurrences(found.get());
    // Until this rebuild drawOrder_ still points to the removed renderer. The mutex hides that
    // state from other threads, and `found` keeps the renderer alive meanwhile.
    sortSources();
    return true;
}

bool VideoComposer::removeSource(RendererVideoVComp* renderer) {
    if (renderer == nullptr) return false;
    // The list's references may be the last: they go after the lock.
    UniRef<RendererVideoVComp> keep(renderer);
    std::lock_guard<UniMutex> guard(mutex_);
    removeAllOccurrences(renderer);
    sortSources();
    return true;
}

void VideoComposer::sortSources() {
    std::lock_guard<UniMutex> guard(mutex_);
    drawOrder_.clear();
    for (const UniRef<RendererVideoVComp>& source : sources_) {
        const int priority = source->getLayoutPriority();
        // Inserts before the first renderer of strictly higher priority, so equal priorities keep
        // list order. Sources A, B, C with priorities 5, 1, 5 build up as A, then B A, then B A C.
        auto at = std::find_if(drawOrder_.begin(), drawOrder_.end(),
                               [priority](RendererVideoVComp* other) {
                                   return other->getLayoutPriority() > priority;
                               });
        drawOrder_.insert(at, source.get());
    }
    onSourcesSorted();
}

int VideoComposer::getNumSources() {
    std::lock_guard<UniMutex> guard(mutex_);
    return static_cast<int>(sources_.size());
}

bool VideoComposer::getLayout(VideoComposerLayout& out) {
    std::lock_guard<UniMutex> guard(mutex_);
    out.clear();
    for (const UniRef<RendererVideoVComp>& source : sources_)
        out.addSource(source->getName(), source->getLayoutEntry());
    return true;
}

bool VideoComposer::setLayout(const VideoComposerLayout& layout) {
    std::lock_guard<UniMutex> guard(mutex_);
    bool resort = false;
    VideoSourceLayoutEntry entry;
    for (const UniRef<RendererVideoVComp>& source : sources_) {
        // setLayout runs for each source that has an entry, even when resort is already true;
        // testing resort first would skip the remaining sources. One sort after the loop covers
        // all changes.
        if (layout.getSource(source->getName(), entry) && source->setLayout(entry)) resort = true;
    }
    if (resort) sortSources();
    return true;
}

bool VideoComposer::setSourceRect(const char* name, double x, double y, double width,
                                  double height) {
    std::lock_guard<UniMutex> guard(mutex_);
    bool added = false;
    // The mutex stays held from this lookup to the add, so no other thread can add the same name
    // in between. getSource and addSource lock it again, which needs a recursive mutex.
    UniRef<RendererVideoVComp> source = getSource(name);
    if (!source) {
        added = true;
        source = addSource(name);
    }
    // A width of 0 or less just makes sure the source exists and leaves its box as it is.
    if (source && width > 0) source->getLayoutEntry().setRect(x, y, width, height);
    return added;
}

ComposedFrame VideoComposer::composeFrame() {
    // Locks before drawing. Returning the frame carries the lock along, so no other thread can
    // redraw the picture between drawFrame and the caller's reading.
    ComposedFrame frame(mutex_);
    int width = 0;
    int height = 0;
    int pixelFormat = 0;
    const uint8_t* data = drawFrame(width, height, pixelFormat);
    frame.set(data, width, height, pixelFormat);
    return frame;
}

ComposedFrame VideoComposer::composeFrameInto(uint8_t* destination) {
    if (destination == nullptr) return composeFrame();
    ComposedFrame frame(mutex_);
    int width = 0;
    int height = 0;
    int pixelFormat = 0;
    const uint8_t* data = drawFrameInto(destination, width, height, pixelFormat);
    frame.set(data, width, height, pixelFormat);
    return frame;
}

const uint8_t* VideoComposer::drawFrameInto(uint8_t* destination, int& width, int& height,
                                            int& pixelFormat) {
    const uint8_t* frame = drawFrame(width, height, pixelFormat);
    // A missing frame or another pixel format is answered as drawFrame gave it, with destination
    // untouched. Callers must therefore read from the returned pointer and not assume that
    // destination was filled.
    if (frame == nullptr || pixelFormat != PIXEL_FORMAT_I420) return frame;
    const int bytes = computeFrameSize(PIXEL_FORMAT_I420, width, height);
    // A negative size would turn into a huge count in the size_t cast below.
    if (bytes <= 0) return frame;
    std::memcpy(destination, frame, static_cast<size_t>(bytes));
    return destination;
}
