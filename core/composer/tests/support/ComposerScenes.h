#pragma once

// Pictures and scenes of the composer tests and the composition benchmark:
// a camera and a picture-in-picture source (the moving test pattern of the
// video tests) and a slide with alpha, as our packed I420 / I420A frames.

#include <cmath>
#include <cstdint>
#include <vector>

#include "composer/RendererVideoVComp.h"
#include "composer/VideoComposer.h"
#include "composer/layout/VideoSourceLayoutEntry.h"
#include "testsupport/VideoTestPattern.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace composer_scenes {

using Bytes = std::vector<uint8_t>;

inline Bytes patternI420(int n, int w, int h) {
    Bytes frame(static_cast<size_t>(w) * h * 3 / 2);
    video_test_pattern::draw(n, w, h, frame.data());
    return frame;
}

// A slide (w x h, I420A): a colour gradient with a bright banner; alpha in
// blocks of `block` pixels: transparent, half and opaque, and (soft) a
// smooth ramp where the soft flag is set. Chroma alpha is the 2 x 2 mean.
inline Bytes slideI420A(int w, int h, int block, bool soft) {
    const int n = w * h;
    Bytes f(static_cast<size_t>(n) * 11 / 4);
    uint8_t* Y = f.data();
    uint8_t* U = Y + n;
    uint8_t* V = U + n / 4;
    uint8_t* A = Y + n + n / 2;
    uint8_t* CA = A + n;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool banner = y > h / 3 && y < h / 2;
            Y[y * w + x] = static_cast<uint8_t>(banner ? 220 : 40 + (x * 150) / w);
            const int bx = x / block;
            const int by = y / block;
            int a = ((bx + by) % 3) * 255 / 2;  // 0, 127, 255
            if (soft && x > w / 2) a = (x - w / 2) * 255 / (w / 2);
            A[y * w + x] = static_cast<uint8_t>(a);
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            U[y * (w / 2) + x] = static_cast<uint8_t>(90 + (y * 60) / (h / 2));
            V[y * (w / 2) + x] = static_cast<uint8_t>(200 - (x * 70) / (w / 2));
            const int sum = A[(2 * y) * w + 2 * x] + A[(2 * y) * w + 2 * x + 1] +
                            A[(2 * y + 1) * w + 2 * x] + A[(2 * y + 1) * w + 2 * x + 1];
            CA[y * (w / 2) + x] = static_cast<uint8_t>(sum / 4);
        }
    }
    return f;
}

// A shared image holding a copy of the frame (reference count 1).
inline UniImgBuffer* imageOf(const Bytes& frame, int w, int h, int format) {
    auto* image = new UniImgBuffer(w, h, format);
    std::copy(frame.begin(), frame.begin() + image->frameBytes, image->getData());
    return image;
}

inline VideoSourceLayoutEntry entry(double x, double y, double scale, int priority,
                                    uint32_t flags) {
    VideoSourceLayoutEntry e;
    e.x = x;
    e.y = y;
    e.scale = scale;
    e.priority = priority;
    e.flags = flags;
    e.given = 0x3FFF;
    e.enabled = true;
    return e;
}

// Adds a source with a layout and hands it the image; the composer keeps the
// source, the caller keeps its image.
inline void addSourceWith(VideoComposer& composer, const char* name,
                          const VideoSourceLayoutEntry& e, UniImgBuffer* image) {
    const UniRef<RendererVideoVComp> source = composer.addSource(name);
    source->setLayout(e);
    source->renderImage(image);
    composer.sortSources();
}

// PSNR of one plane (n bytes at offset) of two packed frames.
inline double planePsnr(const uint8_t* a, const uint8_t* b, size_t offset, size_t n) {
    return video_test_pattern::psnr(a + offset, b + offset, n);
}

}  // namespace composer_scenes
