#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gui/toolkit/UniWin.h"
#include "platform/appkit/DesktopWindow.h"
#include "testsupport/DesktopServices.h"

// A suite with one Xvfb of its own, its screen large enough for the
// statistics window (964 x 748) as well as the default windows.
class XvfbSuite : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        xvfb_ = new XvfbServer();
        ASSERT_TRUE(xvfb_->start("1280x1024x24"));
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

protected:
    static inline XvfbServer* xvfb_ = nullptr;
};

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The pixels of a native window as the X server holds them: Mesa's software
// driver answers a front-buffer read with zeros on Xvfb, the server does not.
class WindowPixels {
public:
    WindowPixels(int width, int height) : width_(width), height_(height) {}

    // Takes the window's picture; a test asserts on pixels only after it.
    void read(UniWin* native) {
        ASSERT_NE(native, nullptr);
        auto* desktop = static_cast<DesktopWindow*>(native->getNativeHandle());
        ASSERT_NE(desktop, nullptr);
        XImage* image = XGetImage(desktop->getDisplay(), desktop->getWindow(), 0, 0, width_,
                                  height_, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        pixels_.assign(static_cast<size_t>(width_) * height_, 0);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                pixels_[static_cast<size_t>(y) * width_ + x] =
                    static_cast<uint32_t>(XGetPixel(image, x, y));
        XDestroyImage(image);
    }
    // x from the left, y from the top.
    Rgb at(int x, int y) const {
        const uint32_t p = pixels_[static_cast<size_t>(y) * width_ + x];
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                static_cast<int>(p & 0xFF)};
    }
    // x from the left, y from the bottom, as OpenGL draws.
    Rgb fromBottom(int x, int y) const { return at(x, height_ - 1 - y); }

private:
    int width_;
    int height_;
    std::vector<uint32_t> pixels_;
};
