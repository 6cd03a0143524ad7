/*
 * Exercises the render context's locking, swap interval and opacity, then the driver information
 * and the auxiliary record built on it. The context behaves like a recursive lock that also makes
 * OpenGL current: acquire and releaseCtx must pair up, and another thread gets in after the
 * outermost release. Reference counts are compared with a value taken at the start of a test, so
 * what the fixture itself holds does not matter.
 */
#include "gui/gl/GLRenderCtx.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gui/gl/GLInfo.h"
#include "gui/gl/GuiCompGLAux.h"
#include "support/GLTestDisplay.h"
#include "testsupport/LogCapture.h"

namespace {

class GLRenderCtxTest : public GLTestDisplay {
public:
    static void SetUpTestSuite() { startDisplay(320, 240); }
    static void TearDownTestSuite() { stopDisplay(); }
};

TEST_F(GLRenderCtxTest, NestedAcquireKeepsTheContextCurrentUntilTheOutermostRelease) {
    // The fixture leaves no context current, which the checks after the last release rely on.
    ASSERT_EQ(glXGetCurrentContext(), nullptr);
    const int references = ctx_->getRefCount();
    ctx_->acquire();
    EXPECT_NE(glXGetCurrentContext(), nullptr);
    EXPECT_TRUE(ctx_->isGlewReady());
    ctx_->acquire();
    EXPECT_EQ(ctx_->getDepth(), 2);
    // Each acquire holds a reference as well as a level of depth, and each release gives both
    // back.
    EXPECT_EQ(ctx_->getRefCount(), references + 2);
    ctx_->releaseCtx();
    EXPECT_EQ(ctx_->getDepth(), 1);
    EXPECT_NE(glXGetCurrentContext(), nullptr);
    ctx_->releaseCtx();
    EXPECT_EQ(ctx_->getDepth(), 0);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(ctx_->getRefCount(), references);
}

// Apart, so that the ThreadSanitizer run (the suites named ...Threads) takes it.
class GLRenderCtxThreads : public GLTestDisplay {
public:
    static void SetUpTestSuite() { startDisplay(64, 64); }
    static void TearDownTestSuite() { stopDisplay(); }
};

TEST_F(GLRenderCtxThreads, ASecondThreadWaitsForTheCompleteReleaseAndThenHasTheContext) {
    // The stages trace the second thread: 1 is about to acquire, 2 has the context, 3 has given it
    // back.
    std::atomic<int> stage{0};
    std::atomic<bool> currentInThread{false};
    ctx_->acquire();
    // The second acquire makes the depth 2, so a single release must not let the other thread in.
    ctx_->acquire();
    std::thread other([&] {
        // Set before the blocking call, so that the main thread can wait until this one is
        // running.
        stage = 1;
        ctx_->acquire();
        stage = 2;
        // A depth of 1 shows that the first thread's nesting does not carry over.
        currentInThread = glXGetCurrentContext() != nullptr && ctx_->getDepth() == 1;
        // GL work in this thread reaches the window's context.
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ctx_->releaseCtx();
        stage = 3;
    });
    while (stage.load() < 1) std::this_thread::yield();
    // The pause gives the other thread time to slip through if the lock failed. A slow machine
    // cannot cause a false failure, because a late thread also leaves the stage at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 1);
    ctx_->releaseCtx();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 1) << "the inner release let the other thread in";
    ctx_->releaseCtx();
    // Joining first guarantees that the final stage and flag have been written before they are
    // read.
    other.join();
    EXPECT_EQ(stage.load(), 3);
    EXPECT_TRUE(currentInThread.load());
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    // Back in the main thread, the pixel must show the green cleared by the other one, which
    // proves that both drew into the same window.
    ctx_->acquire();
    unsigned char pixel[4] = {};
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    ctx_->releaseCtx();
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
}

// The answer is the interval in effect: the request when the driver takes
// it, else 0 (the caller paces itself) with the warning. Mesa's software
// path on Xvfb keeps 0 whatever is asked.
TEST_F(GLRenderCtxTest, SwapIntervalAnswersTheIntervalInEffect) {
    LogCapture log("libquenbitogl.GLRenderCtx", UniLogger::LEVEL_DEBUG);
    EXPECT_EQ(ctx_->setSwapInterval(0), 0);
    EXPECT_EQ(log.count("Changing vsync interval"), 0) << "0 was in effect already";
    const int answer = ctx_->setSwapInterval(1);
    EXPECT_EQ(log.count("Changing vsync interval from 0 to 1."), 1);
    // Both outcomes are valid, depending on the driver. If 1 was accepted, the test also goes back
    // to 0 and expects that change to be logged; otherwise it expects the warning and an error
    // text.
    if (answer == 1) {
        EXPECT_EQ(log.count("Will use software sync"), 0);
        EXPECT_EQ(ctx_->setSwapInterval(0), 0);
        EXPECT_EQ(log.count("Changing vsync interval from 1 to 0."), 1);
    } else {
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(log.count("Failed to set vsync interval to 1. Will use software sync.",
                            UniLogger::LEVEL_WARN),
                  1);
        EXPECT_GT(ctx_->getLastError().length(), 0);
    }
    EXPECT_TRUE(ctx_->swapBuffers());
}

TEST_F(GLRenderCtxTest, OpacityFollowsTheVisualAndFailuresLeaveAText) {
    EXPECT_TRUE(ctx_->setTransparent(false));
    // The expected answer comes from the window's visual: without alpha bits transparency must
    // fail, and an error text must be present in just that case.
    const bool canShowThrough = window_->getAlphaBits() > 0;
    EXPECT_EQ(ctx_->setTransparent(true), canShowThrough);
    EXPECT_EQ(ctx_->getLastError().length() > 0, !canShowThrough);
    // The window is shared by the suite, so it is left opaque.
    ctx_->setTransparent(false);
}

TEST_F(GLRenderCtxTest, WithoutAWindowThereIsNoContextAndAcquireOnlySerialises) {
    LogCapture log("libquenbitogl.GLRenderCtx", UniLogger::LEVEL_DEBUG);
    // A null window is accepted: acquire and releaseCtx still pair up but leave no OpenGL context
    // current, and asking for interval 1 answers 0 with a warning.
    GLRenderCtx* bare = new GLRenderCtx(nullptr);
    EXPECT_FALSE(bare->hasContext());
    EXPECT_FALSE(bare->makeCurrent(true));
    bare->acquire();
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    bare->releaseCtx();
    EXPECT_EQ(bare->setSwapInterval(1), 0);
    EXPECT_EQ(log.count("Failed to enable vsync interval control. Will use software sync."), 1);
    bare->release();
}

TEST_F(GLRenderCtxTest, InfoReadsTheDriversAnswers) {
    LogCapture log("libquenbitogl.GLInfo", UniLogger::LEVEL_DEBUG);
    // Built without the test holding the context; the direct queries that follow supply the values
    // to compare with and need it acquired.
    GLInfo info(ctx_);
    ctx_->acquire();
    GLint units = 0;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ctx_->releaseCtx();
    EXPECT_NE(std::string(info.getRenderer().c_str()).find("llvmpipe"), std::string::npos);
    EXPECT_EQ(std::string(info.getGLVersion().c_str()), version);
    // The version text up to its first blank must equal major and minor, so "4.5 (Compatibility
    // Profile)" is compared as "4.5".
    EXPECT_EQ(std::to_string(info.getGLMajor()) + "." + std::to_string(info.getGLMinor()),
              version.substr(0, version.find(' ')));
    EXPECT_GE(info.getGLMajor(), 2);
    EXPECT_EQ(info.getTextureUnits(), units);
    EXPECT_GT(info.getTextureUnits(), 1);
    EXPECT_EQ(info.getMaxTextureSize(), maxSize);
    EXPECT_EQ(info.queryMaxTextureSize(), maxSize);
    EXPECT_FALSE(info.getVendor().length() == 0);
    EXPECT_FALSE(info.getGlewVersion().length() == 0);
    EXPECT_NE(std::string(info.getExtensions().c_str()).find("GL_ARB_fragment_program"),
              std::string::npos);
    EXPECT_TRUE(info.isExtensionSupported("GL_ARB_fragment_program"));
    EXPECT_FALSE(info.isExtensionSupported("GL_KV_no_such_extension"));
    // llvmpipe offers all three features.
    EXPECT_EQ(info.getFeatures(), 0x7u);
    EXPECT_EQ(log.count("Found framebuffer blit extension."), 1);
    EXPECT_EQ(log.count("Found glWindowPos2i ARB extension."), 1);
    EXPECT_EQ(log.count("Found glWindowPos2i extension."), 1);
    // Without ARB_multitexture (GLEW's flag cleared) one unit is all there is.
    const GLboolean saved = __GLEW_ARB_multitexture;
    __GLEW_ARB_multitexture = GL_FALSE;
    // The answer changes with the flag and changes back after it is restored, so the query is
    // worked out anew on each call.
    EXPECT_EQ(info.queryTextureUnits(), 1);
    __GLEW_ARB_multitexture = saved;
    EXPECT_EQ(info.queryTextureUnits(), units);
}

// In the expected values the blit is bit 0x1, the entry point 0x2 and the ARB extension 0x4. An
// Intel renderer with all three therefore keeps 0x6. The last case has no blit to ignore, so
// nothing is logged although the name matches.
TEST(GLInfoFeaturesTest, IntelRenderersLoseTheBlitInAnyCase) {
    const struct {
        const char* renderer;
        bool blit;
        bool arb;
        bool entry;
        uint32_t features;
        int blacklisted;
    } cases[] = {
        {"llvmpipe (LLVM 15)", true, true, true, 0x7, 0},
        {"Intel(R) HD Graphics 4000", true, true, true, 0x6, 1},
        {"Mesa DRI INTEL Ivybridge", true, false, false, 0x0, 1},
        {"AMD Radeon", true, false, true, 0x3, 0},
        {"intel", false, true, false, 0x4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderer);
        LogCapture log("libquenbitogl.GLInfo", UniLogger::LEVEL_DEBUG);
        EXPECT_EQ(GLInfo::decideFeatures(log.logger(), c.renderer, c.blit, c.arb, c.entry),
                  c.features);
        EXPECT_EQ(log.count("Ignoring framebuffer blit extension (blacklisted GLRenderer \"" +
                            std::string(c.renderer) + "\")."),
                  c.blacklisted);
    }
}

TEST_F(GLRenderCtxTest, AuxiliaryRecordSharesTheParentsContext) {
    const int references = ctx_->getRefCount();
    GuiCompGLAux parent;
    GuiCompGLAux child;
    // Attaching to a parent without a context is allowed and leaves the child without one.
    child.attachFrom(&parent);
    EXPECT_EQ(child.getGLRenderCtx(), nullptr);
    EXPECT_EQ(child.getGLInfo(), nullptr);
    // Stands in for a window by filling the inherited context pointer, with a reference of its
    // own.
    struct Filled : GuiCompGLAux {
        explicit Filled(GLRenderCtx* ctx) {
            ctx->addRef();
            ctx_ = ctx;
        }
    } window(ctx_);
    child.attachFrom(&window);
    ASSERT_NE(child.getGLInfo(), nullptr);
    EXPECT_EQ(child.getGLInfo()->getCtx(), ctx_);
    // The window's reference, the child's and its record's.
    EXPECT_EQ(ctx_->getRefCount(), references + 3);
    GLRenderCtx* taken = child.getGLRenderCtx();
    EXPECT_EQ(taken, ctx_);
    // getGLRenderCtx hands out a new reference, which has to be returned before the counts are
    // compared again.
    taken->release();
    child.detach();
    EXPECT_EQ(child.getGLInfo(), nullptr);
    EXPECT_EQ(ctx_->getRefCount(), references + 1);
}

}  // namespace
