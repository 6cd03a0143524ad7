/*
 * Checks DesktopWindow::create against a real X display: that the window appears with the
 * requested content size, and that a refusal returns null with a reason in the error string.
 */
#include "platform/appkit/DesktopWindow.h"

#include <gtest/gtest.h>

#include <string>

#include "support/XvfbWindowReadback.h"
#include "testsupport/DesktopServices.h"

namespace {

using DesktopWindowTest = XvfbSuite;

TEST_F(DesktopWindowTest, ShowsABorderlessWindowOfTheContentSizeAtTheOrigin) {
    const struct {
        int width;
        int height;
    } sizes[] = {{704, 576}, {964, 748}, {1, 1}, {333, 17}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::string error;
        DesktopWindow* window = DesktopWindow::create(size.width, size.height, "test", &error);
        ASSERT_NE(window, nullptr) << error;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(window->getContentSize(&width, &height));
        EXPECT_EQ(width, size.width);
        EXPECT_EQ(height, size.height);
        // Starting from -1 shows that the zeros expected below were written by getPosition.
        int x = -1;
        int y = -1;
        ASSERT_TRUE(window->getPosition(&x, &y));
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->hasFrame());
        window->release();
    }
}

TEST_F(DesktopWindowTest, RefusesSizesAndDisplaysItCannotHaveWithAReason) {
    // A zero width, a negative height and an oversized width must each be refused with the same
    // kind of reason.
    for (const auto& size : {std::pair{0, 10}, std::pair{10, -1}, std::pair{40000, 10}}) {
        std::string error;
        EXPECT_EQ(DesktopWindow::create(size.first, size.second, "bad", &error), nullptr);
        EXPECT_NE(error.find("out of range"), std::string::npos) << error;
    }
    // Copied before setenv replaces the variable, then put back straight after the attempt, so
    // that later tests in this process reach the running display again.
    const std::string display = xvfb_->display();
    setenv("DISPLAY", ":1999", 1);
    std::string error;
    EXPECT_EQ(DesktopWindow::create(10, 10, "nowhere", &error), nullptr);
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_NE(error.find("cannot open display \":1999\""), std::string::npos) << error;
}

}  // namespace
