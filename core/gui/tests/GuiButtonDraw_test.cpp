/*
 * Checks the decisions and arithmetic behind drawing a button, with no window or GL context:
 * whether a pass draws it, where it sits, how it is transformed, how opaque its parts are and what
 * mesh its rounded background has. Each test calls one free function and none needs another's
 * result. All but the last run through tables whose rows fill the input structs by position, so
 * changing the order of fields in those structs would shift the meaning of the rows.
 */
#include "gui/toolkit/GuiButtonDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gui/toolkit/GuiComponent.h"

namespace {

using G = GuiComponent;
constexpr int kButtonFlags = G::GUI_FLAG_PAINT | G::GUI_FLAG_BORDER | G::GUI_FLAG_BACKGROUND;

TEST(GuiButtonDraw, WhichPassDrawsAButton) {
    struct Row {
        const char* what;
        GuiButtonPassState state;
        bool skipped;
    };
    // The two numbers after the pass are the opacity now and the one it is heading for. A button
    // counts as hidden when both are 0: 0 going to 1 is drawn, and so is 0.5 going to 0. The last
    // two flags, toggle icon and pressed, draw a hidden button when both are set.
    const Row rows[] = {
        {"shown, first pass", {true, kButtonFlags, false, 1, 1, false, false}, false},
        {"no context", {false, kButtonFlags, false, 1, 1, false, false}, true},
        {"no draw", {true, kButtonFlags | G::GUI_FLAG_NO_DRAW, false, 1, 1, false, false}, true},
        {"first-pass button in the top pass", {true, kButtonFlags, true, 1, 1, false, false}, true},
        {"top-pass button in the first pass",
         {true, G::GUI_FLAG_TOP_PASS, false, 1, 1, false, false},
         true},
        {"top-pass button in the top pass",
         {true, G::GUI_FLAG_TOP_PASS, true, 1, 1, false, false},
         false},
        {"hidden", {true, kButtonFlags, false, 0, 0, false, false}, true},
        {"hidden, fading in", {true, kButtonFlags, false, 0, 1, false, false}, false},
        {"fading out", {true, kButtonFlags, false, 0.5, 0, false, false}, false},
        {"hidden pressed toggle icon", {true, kButtonFlags, false, 0, 0, true, true}, false},
        {"hidden toggle icon not pressed", {true, kButtonFlags, false, 0, 0, true, false}, true},
        {"hidden pressed, no toggle", {true, kButtonFlags, false, 0, 0, false, true}, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(guiButtonSkipsDrawing(row.state), row.skipped) << row.what;
}

TEST(GuiButtonDraw, PixelRectanglesBecomeFractions) {
    struct Row {
        const char* what;
        GuiButtonGeometry geometry;
        GuiButtonFrame expected;
    };
    // A pixel value of -1 means not given. The position changes to pixels when both x and y are
    // there, while width and height are decided one by one: 64 / 1280 = 0.05 and 72 / 720 = 0.1.
    // The surface width is reported when pixels or a text need it and is 1 otherwise. Pixels with
    // a surface width of 0 make the frame not drawable and leave the fractions as they were.
    const Row rows[] = {
        {"fractions only",
         {0.1, 0.2, 0.3, 0.4, -1, -1, -1, -1, false, 1280, 720},
         {true, 0.1, 0.2, 0.3, 0.4, 1}},
        {"pixels throughout",
         {0.1, 0.2, 0.3, 0.4, 64, 36, 128, 72, false, 1280, 720},
         {true, 0.05, 0.05, 0.1, 0.1, 1280}},
        {"pixel size only",
         {0.1, 0.2, 0.3, 0.4, -1, -1, 128, -1, false, 1280, 720},
         {true, 0.1, 0.2, 0.1, 0.4, 1280}},
        {"half a pixel position is none",
         {0.1, 0.2, 0.3, 0.4, 64, -1, -1, 72, false, 1280, 720},
         {true, 0.1, 0.2, 0.3, 0.1, 1280}},
        {"a text needs the surface",
         {0.1, 0.2, 0.3, 0.4, -1, -1, -1, -1, true, 640, 360},
         {true, 0.1, 0.2, 0.3, 0.4, 640}},
        {"no surface",
         {0.1, 0.2, 0.3, 0.4, 64, 36, -1, -1, false, 0, 720},
         {false, 0.1, 0.2, 0.3, 0.4, 1}},
        {"no surface, fractions only",
         {0.1, 0.2, 0.3, 0.4, -1, -1, -1, -1, false, 0, 0},
         {true, 0.1, 0.2, 0.3, 0.4, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const GuiButtonFrame frame = guiButtonFrame(row.geometry);
        EXPECT_EQ(frame.drawable, row.expected.drawable);
        EXPECT_DOUBLE_EQ(frame.x, row.expected.x);
        EXPECT_DOUBLE_EQ(frame.y, row.expected.y);
        EXPECT_DOUBLE_EQ(frame.width, row.expected.width);
        EXPECT_DOUBLE_EQ(frame.height, row.expected.height);
        EXPECT_DOUBLE_EQ(frame.surfaceWidth, row.expected.surfaceWidth);
    }
}

TEST(GuiButtonDraw, AnchorTransforms) {
    struct Row {
        int anchor;
        GuiButtonTransform expected;
    };
    // Anchor 0 spans 0 to 1 and keeps the offset. Anchor 1 spans -1 to 0, which puts x = 0 at the
    // right edge, so an offset of 0.25 becomes -0.25 and moves left from there. The other values
    // here ask for no projection and pass the offset through.
    const Row rows[] = {
        {0, {true, 0, 1, 0.25, 0.5}},
        {1, {true, -1, 0, -0.25, 0.5}},
        {2, {false, 0, 0, 0.25, 0.5}},
        {-1, {false, 0, 0, 0.25, 0.5}},
    };
    for (const Row& row : rows) {
        const GuiButtonTransform t = guiButtonTransform(row.anchor, 0.25, 0.5);
        EXPECT_EQ(t.ortho, row.expected.ortho) << row.anchor;
        EXPECT_EQ(t.left, row.expected.left) << row.anchor;
        EXPECT_EQ(t.right, row.expected.right) << row.anchor;
        EXPECT_EQ(t.translateX, row.expected.translateX) << row.anchor;
        EXPECT_EQ(t.translateY, row.expected.translateY) << row.anchor;
    }
}

TEST(GuiButtonDraw, OpacitiesByState) {
    using B = GuiButtonBackground;
    const int rounded = kButtonFlags | G::GUI_FLAG_ROUNDED;
    struct Row {
        const char* what;
        GuiButtonLookState state;
        GuiButtonOpacities expected;
    };
    // Each part scales the button's opacity. With 0.5, a rounded background gets 0.5 * 0.75 =
    // 0.375, a plain one behind an icon 0.5 * 0.7 = 0.35, and the icon 0.5 * 0.6 = 0.3, or the
    // full 0.5 when hovered. A pressed toggle icon counts as 1.0 even at 0, giving 0.6 and 0.7.
    // The rounded flag is enough for a background without the background flag.
    const Row rows[] = {
        {"framed text",
         {0.5, kButtonFlags, false, true, true, false, false, false},
         {false, 0, 0.5, B::PLAIN, 0.5, 0.5}},
        {"rounded",
         {0.5, rounded, false, true, true, false, false, false},
         {false, 0, 0.5, B::ROUNDED, 0.375, 0.5}},
        {"rounded without the background flag",
         {0.5, G::GUI_FLAG_ROUNDED, false, false, true, false, false, false},
         {false, 0, 0, B::ROUNDED, 0.375, 0}},
        {"disabled text: no background",
         {0.5, kButtonFlags, false, true, false, false, false, false},
         {false, 0, 0.5, B::NONE, 0, 0.5}},
        {"no text, no border",
         {0.5, G::GUI_FLAG_BACKGROUND, false, false, true, false, false, false},
         {false, 0, 0, B::PLAIN, 0.5, 0}},
        {"icon",
         {0.5, kButtonFlags, true, true, true, false, false, false},
         {true, 0.3, 0.5, B::PLAIN, 0.35, 0}},
        {"icon hovered",
         {0.5, kButtonFlags, true, true, true, false, true, false},
         {true, 0.5, 0.5, B::PLAIN, 0.35, 0}},
        // Disabled: neither border nor background, the icon at 0.3.
        {"icon disabled",
         {0.5, kButtonFlags, true, true, false, false, true, false},
         {true, 0.15, 0, B::NONE, 0, 0}},
        {"pressed toggle icon at full opacity",
         {0.0, kButtonFlags, true, false, true, true, false, true},
         {true, 0.6, 1.0, B::PLAIN, 0.7, 0}},
        {"pressed icon without toggle",
         {0.25, kButtonFlags, true, false, true, true, false, false},
         {true, 0.15, 0.25, B::PLAIN, 0.175, 0}},
        {"no image flag draws nothing",
         {0.5, kButtonFlags | G::GUI_FLAG_NO_IMAGE, true, true, true, false, false, false},
         {true, 0, 0, B::NONE, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const GuiButtonOpacities got = guiButtonOpacities(row.state);
        // iconDrawn can be true with nothing visible: the no image flag leaves it set and brings
        // the opacities to 0.
        EXPECT_EQ(got.iconDrawn, row.expected.iconDrawn);
        EXPECT_DOUBLE_EQ(got.iconOpacity, row.expected.iconOpacity);
        EXPECT_DOUBLE_EQ(got.borderOpacity, row.expected.borderOpacity);
        EXPECT_EQ(got.background, row.expected.background);
        EXPECT_DOUBLE_EQ(got.backgroundOpacity, row.expected.backgroundOpacity);
        EXPECT_DOUBLE_EQ(got.textOpacity, row.expected.textOpacity);
    }
}

TEST(GuiButtonDraw, RoundedBackgroundCoversTheSquareOnce) {
    const GuiRoundedShape shape = guiRoundedBackground(100, 50);
    ASSERT_EQ(shape.rects.size(), 5u);
    ASSERT_EQ(shape.fans.size(), 4u);
    // The corner radius is 5 pixels both ways: 5 / 100 = 0.05 and 5 / 50 = 0.1. The corners are
    // therefore ellipses in the unit square and circles on screen.
    const double rx = 0.05, ry = 0.1;
    double area = 0;
    // A gap would lower the sum below 1 - 4 * 0.005 = 0.98 and an overlap would raise it; a
    // translucent background would show an overlap as a patch blended twice.
    for (const GuiUnitRect& r : shape.rects) area += (r.x1 - r.x0) * (r.y1 - r.y0);
    // The rectangles leave exactly the four corner squares.
    EXPECT_NEAR(area, 1 - 4 * rx * ry, 1e-12);
    const GuiUnitPoint centres[] = {{rx, ry}, {1 - rx, ry}, {1 - rx, 1 - ry}, {rx, 1 - ry}};
    for (size_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const auto& fan = shape.fans[c];
        // The centre, then seven points along the rim.
        ASSERT_EQ(fan.size(), 8u);
        EXPECT_DOUBLE_EQ(fan[0].x, centres[c].x);
        EXPECT_DOUBLE_EQ(fan[0].y, centres[c].y);
        for (size_t i = 1; i < fan.size(); ++i) {
            // On the ellipse of the corner radius, inside the square.
            const double ex = (fan[i].x - fan[0].x) / rx, ey = (fan[i].y - fan[0].y) / ry;
            EXPECT_NEAR(ex * ex + ey * ey, 1.0, 1e-12);
            EXPECT_GE(fan[i].x, -1e-12);
            EXPECT_LE(fan[i].x, 1 + 1e-12);
            EXPECT_GE(fan[i].y, -1e-12);
            EXPECT_LE(fan[i].y, 1 + 1e-12);
        }
        // From the horizontal edge (0 degrees) to the vertical one (90).
        EXPECT_NEAR(fan[1].x, fan[0].x, 1e-12);
        EXPECT_TRUE(std::fabs(fan[1].y) < 1e-12 || std::fabs(fan[1].y - 1) < 1e-12);
        EXPECT_NEAR(fan[7].y, fan[0].y, 1e-12);
        EXPECT_TRUE(std::fabs(fan[7].x) < 1e-12 || std::fabs(fan[7].x - 1) < 1e-12);
        // 2 degrees in: sin 2 of the radius across.
        EXPECT_NEAR(std::fabs(fan[2].x - fan[0].x), rx * std::sin(2 * std::numbers::pi / 180),
                    1e-12);
    }
    // A width of 0 or a negative height has no radius fraction, so there is nothing to draw.
    EXPECT_TRUE(guiRoundedBackground(0, 50).rects.empty());
    EXPECT_TRUE(guiRoundedBackground(100, -1).fans.empty());
}

}  // namespace
