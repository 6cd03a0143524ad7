#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gui/gl/GLRenderCtx.h"
#include "platform/appkit/DesktopWindow.h"
#include "testsupport/DesktopServices.h"

// The OpenGL suites' display: one Xvfb per suite (Mesa's software renderer
// draws through its GLX), a desktop window of the suite's size and the
// window's context. A suite derives from it with its size and calls
// startDisplay() from SetUpTestSuite() and stopDisplay() from
// TearDownTestSuite().
class GLTestDisplay : public ::testing::Test {
public:
    static void startDisplay(int width, int height) {
        xvfb_ = new XvfbServer();
        ASSERT_TRUE(xvfb_->start()) << "Xvfb did not start";
        std::string error;
        window_ = DesktopWindow::create(width, height, "gl test", &error);
        ASSERT_NE(window_, nullptr) << error;
        ctx_ = new GLRenderCtx(window_);
        ASSERT_TRUE(ctx_->hasContext());
        ctx_->acquire();
        ctx_->releaseCtx();
        pinDriverLibraries();
    }
    static void stopDisplay() {
        uniReleaseAndClear(ctx_);
        uniReleaseAndClear(window_);
        delete xvfb_;
        xvfb_ = nullptr;
    }

    // Keeps the GL driver's libraries loaded to the end of the process (see
    // the leak suppressions in GLTestDisplay.cpp).
    static void pinDriverLibraries();

protected:
    static inline XvfbServer* xvfb_ = nullptr;
    static inline DesktopWindow* window_ = nullptr;
    static inline GLRenderCtx* ctx_ = nullptr;
};
