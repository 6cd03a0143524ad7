#pragma once

// What the OpenGL composer suites share: a composer in a window of a given
// size on the suite's display, waiting for frames, and the window read back.

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gui/composer/ComposerWindow.h"
#include "gui/composer/RendererVideoVCompOGL.h"
#include "gui/composer/VideoComposerOGL.h"
#include "platform/appkit/DesktopWindow.h"

namespace composer_readback {

// A composer drawing into a width x height desktop window.
inline VideoComposerOGL* makeComposer(const char* name, int width, int height,
                                      MillisecondClock* clock) {
    return new VideoComposerOGL(
        name, false,
        [width, height](const char* title) -> ComposerWindow* {
            std::string error;
            return DesktopComposerWindow::create(width, height, title, &error);
        },
        clock);
}

// Hands the frame over until the render thread takes it (a slow machine may
// miss the bounded wait, as a producer then does; it sends the next frame).
inline bool deliver(RendererVideoVCompOGL* source, const uint8_t* data, int width, int height) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (source->renderFrame(data, width, height)) return true;
    }
    return false;
}

// Until `count` more frames have been swapped; false after 5 s.
inline bool waitFrames(VideoComposerOGL* composer, int count) {
    return composer->waitForFrames(composer->getFrameCount() + static_cast<uint64_t>(count), 5000);
}

// The frame the render thread drew last, BGRA, rows top to bottom, alpha
// 255: its back buffer, which the thread leaves alone while the context is
// borrowed (it lets go only between frames, after the swap). Mesa's software
// path keeps no front buffer of its own to read: what it swapped went to the
// window, which readScreen() reads.
inline std::vector<uint8_t> readBack(VideoComposerOGL* composer, int width, int height) {
    std::vector<uint8_t> bottomUp(static_cast<size_t>(width) * height * 4);
    composer->acquireContext();
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bottomUp.data());
    composer->releaseContext();
    std::vector<uint8_t> out(bottomUp.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.data() + static_cast<size_t>(y) * row,
                    bottomUp.data() + static_cast<size_t>(height - 1 - y) * row, row);
    }
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

// The composer's window as the X server shows it (what xwd would save), BGRA,
// alpha 255; empty when it cannot be read. The render thread is held between
// frames meanwhile.
inline std::vector<uint8_t> readScreen(VideoComposerOGL* composer, int width, int height) {
    std::vector<uint8_t> out;
    auto* window = static_cast<DesktopComposerWindow*>(
        static_cast<ComposerWindow*>(composer->getNativeWindow()));
    if (window == nullptr) return out;
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
        composer->acquireContext();
        XImage* image = XGetImage(display, window->getDesktopWindow()->getWindow(), 0, 0,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        composer->releaseContext();
        if (image != nullptr && image->bits_per_pixel == 32) {
            out.resize(static_cast<size_t>(width) * height * 4);
            for (int y = 0; y < height; ++y) {
                std::memcpy(out.data() + static_cast<size_t>(y) * width * 4,
                            image->data + static_cast<size_t>(y) * image->bytes_per_line,
                            static_cast<size_t>(width) * 4);
            }
            for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
        }
        if (image != nullptr) XDestroyImage(image);
        XCloseDisplay(display);
    }
    window->release();
    return out;
}

struct Box {
    int left = -1;
    int top = -1;
    int right = -1;  // one past
    int bottom = -1;
};

// The box around the pixels whose green is above `threshold`.
inline Box brightBox(const std::vector<uint8_t>& bgra, int width, int height, int threshold) {
    Box b;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (bgra[(static_cast<size_t>(y) * width + x) * 4 + 1] <= threshold) continue;
            if (b.left < 0 || x < b.left) b.left = x;
            if (b.top < 0) b.top = y;
            if (x + 1 > b.right) b.right = x + 1;
            b.bottom = y + 1;
        }
    }
    return b;
}

}  // namespace composer_readback
