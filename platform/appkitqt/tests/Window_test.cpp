// The window stand-in: frames (animated through the Animator), size limits
// with the largest float as unlimited, style and collection bits, levels and
// occlusion on the offscreen platform; full screen, miniaturising and child
// windows under the suite's own Xvfb with openbox as the window manager (the
// test binary runs those checks again in a child process on the xcb
// platform).
#include <gtest/gtest.h>

#include <unistd.h>
#include <QtCore/QDeadlineTimer>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/appkitqt/Animator.h"
#include "platform/appkitqt/Geometry.h"
#include "platform/appkitqt/Window.h"
#include "platform/testsupport/PlatformTestFiles.h"
#include "support/TestDisplay.h"

using ak::Window;

namespace {

// Pumps the event loop until the condition holds or the time is up. It runs in this thread because
// the replies of the X server and the window manager reach the widgets only through event
// processing.
bool settle(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met during the last round still counts when the deadline has
    // passed.
    return done();
}

}  // namespace

TEST(Window, FramesAndSizeLimits) {
    Window window;
    // With instant animation the animated setFrame below has reached its end when it returns, so
    // the frame can be compared at once.
    ak::Animator::setInstant(true);
    window.setFrame(QRectF(100, 200, 300, 150), true);
    EXPECT_EQ(window.frame(), QRectF(100, 200, 300, 150));
    window.setFrame(QRectF(10, 20, 320, 160));
    EXPECT_EQ(window.frame(), QRectF(10, 20, 320, 160));

    window.setMinSize(QSizeF(200, 100));
    window.setMaxSize(QSizeF(Window::UNLIMITED, Window::UNLIMITED));
    EXPECT_EQ(window.minimumSize(), QSize(200, 100));
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(window.maxSize(), QSizeF(Window::UNLIMITED, Window::UNLIMITED));
    // Each axis is translated by itself: 800 stays 800 while the unlimited height becomes
    // QWIDGETSIZE_MAX, and maxSize() still answers with UNLIMITED.
    window.setMaxSize(QSizeF(800, Window::UNLIMITED));
    EXPECT_EQ(window.maximumSize(), QSize(800, QWIDGETSIZE_MAX));
    EXPECT_EQ(window.maxSize(), QSizeF(800, Window::UNLIMITED));
    // Neither a negative nor an unlimited value is a usable lower bound, so both axes fall back to
    // 0.
    window.setMinSize(QSizeF(-1, Window::UNLIMITED));
    EXPECT_EQ(window.minimumSize(), QSize(0, 0));
}

TEST(Window, StyleCollectionLevelAndOcclusion) {
    Window window;
    window.resize(200, 100);
    window.show();
    const unsigned initial = window.styleMask();
    EXPECT_TRUE(initial & Window::MINIATURIZABLE);
    EXPECT_FALSE(initial & Window::FULL_SCREEN);
    // Qt hides a shown widget when its window flags change, so the window has to show itself again
    // for the visibility check below to hold.
    window.setStyleMask(initial & ~Window::MINIATURIZABLE);
    EXPECT_EQ(window.styleMask(), initial & ~Window::MINIATURIZABLE);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window.isVisible()) << "a flag change keeps the window shown";
    // The mask is replaced as a whole: this also brings back the MINIATURIZABLE bit removed above,
    // and only FULL_SCREEN is dropped.
    window.setStyleMask(initial | Window::FULL_SCREEN);  // the full-screen bit is state, not style
    EXPECT_EQ(window.styleMask(), initial);

    // Full screen only with the primary flag.
    EXPECT_FALSE(window.toggleFullScreen());
    EXPECT_FALSE(window.isFullScreenWindow());
    window.setCollectionBehavior(Window::FULL_SCREEN_PRIMARY);
    EXPECT_TRUE(window.toggleFullScreen());
    EXPECT_TRUE(window.styleMask() & Window::FULL_SCREEN);
    // The result says that the toggle was carried out, not which state it led to, so leaving full
    // screen answers true as well.
    EXPECT_TRUE(window.toggleFullScreen());
    EXPECT_FALSE(window.styleMask() & Window::FULL_SCREEN);

    // NORMAL_LEVEL follows each raised level, so the rows check that the on-top hint is taken away
    // again and not only that it is set.
    const struct {
        int level;
        bool onTop;
    } levels[] = {{Window::MODAL_PANEL_LEVEL, true},
                  {Window::NORMAL_LEVEL, false},
                  {Window::SCREEN_SAVER_LEVEL, true},
                  {Window::NORMAL_LEVEL, false}};
    for (const auto& c : levels) {
        window.setLevel(c.level);
        EXPECT_EQ(window.level(), c.level);
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.onTop) << c.level;
        EXPECT_TRUE(window.isVisible());
    }
    EXPECT_FALSE(window.isOccluded());
}

TEST(Window, ChildWindowsFollowAndOutliveNothing) {
    // On the heap, so that it can be destroyed while the child is still alive.
    auto* parent = new Window;
    Window child;
    parent->setGeometry(100, 100, 300, 200);
    child.setGeometry(150, 150, 100, 50);
    parent->addChildWindow(&child);
    parent->show();
    child.show();
    // The transient parent belongs to the native window, which exists only once the widget has
    // been shown.
    ASSERT_NE(child.windowHandle(), nullptr);
    EXPECT_EQ(child.windowHandle()->transientParent(), parent->windowHandle());
    EXPECT_EQ(parent->childWindows(), QList<Window*>{&child});
    parent->move(130, 90);
    // The child keeps its offset: the parent goes from (100, 100) to (130, 90), a step of (30,
    // -10), which takes the child from (150, 150) to (180, 140).
    EXPECT_EQ(child.pos(), QPoint(180, 140));
    delete parent;  // the child stays, unlinked
    EXPECT_EQ(child.parentWindow(), nullptr);
    // Moving the child now must not reach for the deleted parent.
    child.move(0, 0);
}

// The child process's half: real window-manager behaviour on the xcb
// platform. Disabled in the ordinary run; the test below runs it.
TEST(DISABLED_WindowOnX11, FullScreenMiniaturiseAndChildren) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ak::Animator::setInstant(true);
    Window window;
    window.setGeometry(100, 100, 320, 200);
    window.setCollectionBehavior(Window::FULL_SCREEN_PRIMARY);
    window.show();
    // Under X11 mapping, framing and state changes arrive as later events, so the checks here wait
    // with settle() instead of reading a value straight after the call.
    ASSERT_TRUE(settle(
        [&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }));
    // The window manager's frame around it.
    ASSERT_TRUE(settle([&] { return window.frameGeometry().height() > window.geometry().height(); },
                       15000));

    const QRect screen = window.screen()->geometry();
    ASSERT_TRUE(window.toggleFullScreen());
    EXPECT_TRUE(settle([&] { return window.geometry() == screen; }))
        << window.geometry().width() << "x" << window.geometry().height();
    EXPECT_TRUE(window.styleMask() & Window::FULL_SCREEN);
    ASSERT_TRUE(window.toggleFullScreen());
    // Only the size is compared, since the window manager has a say in where the framed window
    // lands.
    EXPECT_TRUE(settle([&] { return window.geometry().size() == QSize(320, 200); }));
    EXPECT_FALSE(window.styleMask() & Window::FULL_SCREEN);

    Window child;
    child.setGeometry(150, 150, 100, 60);
    window.addChildWindow(&child);
    child.show();
    ASSERT_TRUE(settle(
        [&] { return child.windowHandle() != nullptr && child.windowHandle()->isExposed(); }));
    EXPECT_EQ(child.windowHandle()->transientParent(), window.windowHandle());
    const QPoint before = child.pos();
    const QPoint parentBefore = window.pos();
    window.move(window.pos() + QPoint(40, 30));
    EXPECT_TRUE(settle([&] { return window.pos() != parentBefore; }));
    // The child is measured against the distance the parent really moved, because the window
    // manager need not grant exactly (40, 30).
    const QPoint moved = window.pos() - parentBefore;
    EXPECT_TRUE(settle([&] { return child.pos() == before + moved; }))
        << child.pos().x() << "," << child.pos().y() << " moved " << moved.x() << "," << moved.y();

    window.setLevel(Window::SCREEN_SAVER_LEVEL);
    // A level change alters the window flags and can map the window anew, so it must be exposed
    // again before the next step.
    EXPECT_TRUE(settle([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    window.setLevel(Window::NORMAL_LEVEL);

    window.miniaturize();
    EXPECT_TRUE(
        settle([&] { return window.windowHandle()->windowState() == Qt::WindowMinimized; }));
    EXPECT_TRUE(window.isMiniaturized());
    window.deminiaturize();
    EXPECT_TRUE(
        settle([&] { return !window.isMiniaturized() && window.windowHandle()->isExposed(); }));
    EXPECT_FALSE(window.isOccluded());
}

// A QApplication keeps the platform it was created with, so the X11 checks need a fresh process:
// this test prepares a display and a window manager, then starts its own binary on them.
TEST(WindowUnderOpenbox, FullScreenMiniaturiseAndChildren) {
    for (const char* program : {"Xvfb", "openbox", "xprop"})
        ASSERT_FALSE(platform_test::findProgram(program).empty())
            << program << " missing (scripts/install-deps.sh)";
    // Destruction runs in reverse order: the checks and openbox end before their X server, and the
    // folder with the logs goes last.
    platform_test::TempFolder folder;
    appkit_test::TestDisplay display;
    ASSERT_TRUE(display.start(folder / "xvfb.log")) << platform_test::readFile(folder / "xvfb.log");
    appkit_test::TestProgram openbox;
    ASSERT_TRUE(openbox.start({"openbox", "--sm-disable"}, folder / "openbox.log"));
    // openbox is ready once it names itself on the root window; a window
    // mapped before that can be lost in its start.
    bool ready = false;
    // Up to 200 tries with 50 ms between them, about ten seconds plus the time xprop takes; an
    // openbox that has exited ends the loop early.
    for (int i = 0; i < 200 && !ready && openbox.running(); ++i) {
        int status = -1;
        const std::string answer =
            platform_test::runCommand("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1", &status);
        // The text is needed besides the status, because xprop also exits with 0 when the property
        // is not set.
        ready = status == 0 && answer.find("window id") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready) << "openbox did not take the screen: "
                       << platform_test::readFile(folder / "openbox.log");

    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back provide it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Copied, because setenv may invalidate the string getenv returned; afterwards the pointer
    // serves only to tell unset from set.
    const std::string saved = platform != nullptr ? platform : "";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    appkit_test::TestProgram checks;
    const std::string log = folder / "checks.log";
    // Kept in a variable and asserted only after the environment is restored, since a failing
    // ASSERT leaves the test at once.
    const bool started = checks.start(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_WindowOnX11.*"}, log);
    if (platform == nullptr) {
        unsetenv("QT_QPA_PLATFORM");
    } else {
        setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    }
    ASSERT_TRUE(started);
    const int status = checks.wait(90000);
    const std::string output = platform_test::readFile(log);
    EXPECT_EQ(status, 0) << output;
    // A filter that matches no test also exits with 0, so the summary must show that one test
    // really ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
