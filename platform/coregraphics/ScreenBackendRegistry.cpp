#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/coregraphics/CoreGraphicsBackend.h"

namespace coregraphics {

namespace {

std::atomic<Backend*> installedScreenBackend{nullptr};

}  // namespace

Backend* getBackend() {
    Backend* backend = installedScreenBackend.load(std::memory_order_acquire);
    if (backend != nullptr) return backend;
    static std::unique_ptr<Backend> x11 = createX11Backend();
    return x11.get();
}

void setBackend(Backend* backend) {
    installedScreenBackend.store(backend, std::memory_order_release);
}

void blankRects(uint8_t* pixels, int width, int height, int bytesPerRow,
                const std::vector<ScreenRect>& rects) {
    for (const ScreenRect& r : rects) {
        const int left = std::max(r.x, 0);
        const int top = std::max(r.y, 0);
        const int right = std::min(r.x + r.width, width);
        const int bottom = std::min(r.y + r.height, height);
        if (left >= right || top >= bottom) continue;
        for (int row = top; row < bottom; ++row) {
            std::memset(pixels + static_cast<ptrdiff_t>(row) * bytesPerRow + left * 4, 0,
                        static_cast<size_t>(right - left) * 4);
        }
    }
}

}  // namespace coregraphics
