#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gui/gl/GLInfo.h"
#include "gui/gl/GLRenderCtx.h"
#include "gui/window/GuiButtonGL.h"
#include "gui/window/GuiWinGL.h"
#include "support/GLTestDisplay.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ManualClock.h"

namespace {

// Fades are started on the caller's thread while the composer's thread
// advances and draws them: both hold the tree's lock, so the fade never
// reads half an update and ends where the last call sent it.
TEST(GuiButtonGLThreads, FadesStartedFromAnotherThreadWhileDrawing) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start());
    auto window = UniRef<GuiWinGL>::adopt(new GuiWinGL(UniStr("gui"), false));
    GLTestDisplay::pinDriverLibraries();
    ManualClock clock;
    auto button = UniRef<GuiButtonGL>::adopt(new GuiButtonGL(&clock));
    ASSERT_TRUE(window->addChild(button.get()));
    button->setPixelRect(10, 10, 100, 40);
    button->setText(UniStr("x"));
    GLRenderCtx* ctx = window->getGLRenderCtx();
    ASSERT_NE(ctx, nullptr);

    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; i < 400; ++i) {
            button->setVisible(i % 2 == 1);
            button->setPressed(i % 3 == 0);
            button->setEnabled(i % 5 != 0);
            clock.advance(7);
        }
        done = true;
    });
    int frames = 0;
    bool inRange = true;
    while (!done || frames < 10) {
        ctx->acquire();
        window->paint(clock.nowMs(), false, true);
        glFinish();
        ctx->releaseCtx();
        const double alpha = button->getAlpha();
        inRange = inRange && alpha >= 0.0 && alpha <= 1.0;
        ++frames;
    }
    toggler.join();
    EXPECT_TRUE(inRange);
    EXPECT_EQ(button->getTargetAlpha(), 1.0) << "the last call showed it";
    clock.advance(1000);
    ctx->acquire();
    window->paint(clock.nowMs(), false, true);
    ctx->releaseCtx();
    EXPECT_EQ(button->getAlpha(), 1.0);
    ctx->release();
}

}  // namespace

namespace {

// A button joining a window while the drawing thread holds the context
// (and would next take the tree's lock) must not wait for the context.
TEST(GuiButtonGLThreads, JoiningAWindowDoesNotWaitForTheContext) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start());
    auto window = UniRef<GuiWinGL>::adopt(new GuiWinGL(UniStr("gui"), false));
    GLTestDisplay::pinDriverLibraries();
    GLRenderCtx* ctx = window->getGLRenderCtx();
    ASSERT_NE(ctx, nullptr);
    std::atomic<bool> holding{false};
    std::atomic<bool> joined{false};
    std::atomic<bool> gaveUp{false};
    std::thread drawer([&] {
        ctx->acquire();
        holding = true;
        // Long enough to show a wait, never needed when the join is right.
        for (int i = 0; i < 2000 && !joined; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gaveUp = !joined;
        ctx->releaseCtx();
    });
    while (!holding) std::this_thread::yield();
    auto button = UniRef<GuiButtonGL>::adopt(new GuiButtonGL());
    EXPECT_TRUE(window->addChild(button.get()));
    joined = true;
    drawer.join();
    EXPECT_FALSE(gaveUp) << "the join waited for the drawing thread's context";
    ASSERT_NE(button->getGLInfo(), nullptr);
    EXPECT_EQ(button->getGLInfo()->getMaxTextureSize(), window->getGLInfo()->getMaxTextureSize());
    EXPECT_STREQ(button->getGLInfo()->getRenderer().c_str(),
                 window->getGLInfo()->getRenderer().c_str());
    EXPECT_EQ(button->getGLInfo()->getCtx(), ctx);
    ctx->release();
}

}  // namespace
