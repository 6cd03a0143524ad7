/*
 * Opens real windows on a virtual X display and checks the chain from GUI window to native window
 * to GL context. Events sent to the native window have to reach the GUI tree, and drawing through
 * the context has to show up when read back. Much of the checking concerns lifetime: these objects
 * are reference counted, and the tests use log lines and counts to see that the last release
 * destroys them.
 */
#include "gui/window/GuiWinGL.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/gl/GLInfo.h"
#include "gui/gl/GLRenderCtx.h"
#include "gui/window/UniWinOSX.h"
#include "platform/appkit/DesktopWindow.h"
#include "support/GLTestDisplay.h"
#include "support/GuiTestComponents.h"
#include "support/XvfbWindowReadback.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/LogCapture.h"

namespace {

using GuiWinGLTest = XvfbSuite;

std::string addressOf(const void* object) {
    char text[64];
    // With glibc %p writes its own 0x, so the text begins 0x0x. The log lines it is compared with
    // carry the address in that same form.
    std::snprintf(text, sizeof text, "0x%p", object);
    return text;
}

TEST_F(GuiWinGLTest, TheNativeWindowShowsItsSizeAndLogsItsLife) {
    LogCapture log("libquenbitmm.UniWinOSX", UniLogger::LEVEL_INFO);
    auto* window = new UniWinOSX(UniStr("main"), 704, 576, true, nullptr);
    GLTestDisplay::pinDriverLibraries();
    // Taken while the window exists, because the log is compared only after it has been released.
    const std::string address = addressOf(window);
    auto* desktop = static_cast<DesktopWindow*>(window->getNativeHandle());
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop, window->getDesktopWindow());
    int width = 0;
    int height = 0;
    ASSERT_TRUE(desktop->getContentSize(&width, &height));
    EXPECT_EQ(width, 704);
    EXPECT_EQ(height, 576);
    int x = -1;
    int y = -1;
    ASSERT_TRUE(desktop->getPosition(&x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_TRUE(desktop->isVisible());
    EXPECT_FALSE(desktop->hasFrame());
    EXPECT_EQ(window->getSurfaceWidth(), 704);
    EXPECT_EQ(window->getSurfaceHeight(), 576);

    // The native operations answer with fixed values.
    double px = 3;
    double py = 4;
    // None of these calls is supported here, and isFullScreen() stays false even straight after
    // setFullScreen(true).
    const bool answers[] = {window->showNative(true),
                            window->moveNative(5, 5),
                            window->getNativePlacement(10, 10, px, py),
                            window->setHostWindow(nullptr),
                            window->setTopMost(true),
                            window->setNativeTitle(UniStr("t")),
                            window->setFullScreen(true),
                            window->isFullScreen(),
                            window->isNativeVisible()};
    for (bool answer : answers) EXPECT_FALSE(answer);
    EXPECT_EQ(window->getNativeLeft() + window->getNativeTop() + window->getNativeRight() +
                  window->getNativeBottom(),
              0);
    // A refused placement leaves the caller's variable at the value it had.
    EXPECT_EQ(px, 3);
    window->release();
    // Read after release() so that the two lines of the destruction are included. The whole list
    // is compared, so one more line at this level would fail the test.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               address + ": Created, name=\"main\" type=WIN.",
                               address + ": Destroying.",
                               address + ": Destroyed.",
                           }));
}

TEST_F(GuiWinGLTest, AWindowDrawsIntoItsNativeWindowThroughItsOwnContext) {
    LogCapture log({"libquenbitmm.UniWinOSX"}, UniLogger::LEVEL_INFO);
    // adopt() takes over the reference that new created, so clearing this pointer later gives up
    // the test's only hold on the window.
    auto window = UniRef<GuiWinGL>::adopt(new GuiWinGL(UniStr("gui"), false));
    EXPECT_EQ(window->getSurfaceWidth(), GuiWinGL::kNativeWidth);
    EXPECT_EQ(window->getSurfaceHeight(), GuiWinGL::kNativeHeight);
    UniWin* native = window->getNativeWindow();
    ASSERT_NE(native, nullptr);
    EXPECT_STREQ(native->getName().c_str(), "gui");
    EXPECT_EQ(window->getNativeHandle(), native->getNativeHandle());
    EXPECT_EQ(native->getListener(), static_cast<GuiListener*>(window.get()));
    GLRenderCtx* ctx = window->getGLRenderCtx();
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ctx->hasContext());
    EXPECT_EQ(ctx->getWindow(), native->getNativeHandle());
    ASSERT_NE(window->getGLInfo(), nullptr);
    EXPECT_GT(window->getGLInfo()->getMaxTextureSize(), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->isEnabled());

    // What the native window hears reaches the GUI tree.
    GuiJournal journal;
    auto child = makeGuiTest<GuiTestWin>(&journal, "child");
    ASSERT_TRUE(window->addChild(child.get()));
    // The child covers 0.25 to 0.75 both ways and so lies inside the event's rectangle of 0 to 1,
    // which it must for the resize to be passed on to it.
    child->setPosition(0, 0.25, 0.25);
    ASSERT_TRUE(child->setSize(0.5, 0.5));
    GuiEvent resize(GuiEvent::RESIZE);
    resize.x = 0;
    resize.y = 0;
    resize.width = 1;
    resize.height = 1;
    native->dispatchEvent(resize);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"child:RESIZE"}));

    // The context is the native window's: it draws into that window.
    ctx->acquire();
    glViewport(0, 0, 704, 576);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Waits until the clear has been carried out before the pixel, close to the middle of the 704
    // x 576 window, is read.
    glFinish();
    uint8_t pixel[4] = {};
    glReadPixels(350, 280, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    ctx->releaseCtx();
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[0], 0);
    // The context and the native window came with a reference for the caller. Both must be given
    // back here, or clearing the window below would not destroy the native one.
    ctx->release();
    native->release();

    // The last reference on the GUI window takes its native window with it.
    const std::string address = addressOf(native);
    window = nullptr;
    EXPECT_EQ(log.count(address + ": Destroyed."), 1);
}

TEST_F(GuiWinGLTest, ParentsItTakesAndTheHostItsNativeWindowJoins) {
    auto window = UniRef<GuiWinGL>::adopt(new GuiWinGL(UniStr("gui"), false));
    auto host = makeGuiTest<GuiTestNativeWin>("host", 800, 600);
    auto plain = makeGuiTest<GuiTestWin>(nullptr, "plain");
    // The refusal must leave no trace: the window still has no parent and can be added to another
    // one afterwards.
    EXPECT_FALSE(plain->addChild(window.get())) << "not a native window";
    EXPECT_FALSE(window->getParent());
    ASSERT_TRUE(host->addChild(window.get()));
    UniWin* native = window->getNativeWindow();
    // Our desktop window does not host others: the native side refuses, so
    // the host does not list it.
    EXPECT_FALSE(native->getHostWindow());
    // Being a child in the GUI tree and being hosted natively are separate links; the first holds
    // although the second was refused.
    EXPECT_EQ(window->getParent().get(), host.get());
    EXPECT_TRUE(host->removeChild(window.get()));
    EXPECT_FALSE(window->getParent());
    native->release();
}

TEST_F(GuiWinGLTest, AContextOnANativeWindowWithoutSurfaceHasNone) {
    LogCapture log("libquenbitogl.GLRenderCtx", UniLogger::LEVEL_ERROR);
    auto native = makeGuiTest<GuiTestNativeWin>("fake", 10, 10);
    auto ctx = UniRef<GLRenderCtx>::adopt(new GLRenderCtx(native.get()));
    EXPECT_FALSE(ctx->hasContext());
    // One reference is the test's and one the context's. The second is held even though no GL
    // context could be created, and is returned when the context object goes.
    EXPECT_EQ(native->getRefCount(), 2) << "the context keeps its native window";
    EXPECT_EQ(log.count("native window fake has no drawing surface"), 1);
    ctx = nullptr;
    EXPECT_EQ(native->getRefCount(), 1);
}

}  // namespace
