/*
 * Checks how layoutChildren() turns a frame given in fractions of the picture into pixel
 * rectangles for the components below it. Each test builds a small tree, gives its components
 * flags and a starting rectangle, runs one layout from the top and compares the result with
 * numbers worked by hand. A value that no flag touches has to keep its starting number, which is
 * why the starting rectangles use odd values such as 11 and 13.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "support/GuiTestComponents.h"

namespace {

using G = GuiComponent;

// The frame of every case: x 0.1, y 0.2, 0.5 x 0.4 of a 1280 x 720 composer
// picture, vertical values divided by a frame ratio of 2.
constexpr double kX = 0.1, kY = 0.2, kWidth = 0.5, kHeight = 0.4, kFrameRatio = 2.0;
// In pixels the frame starts at x = 0.1 x 1280 = 128 and y = 0.2 x 720 / 2 = 72, and is 0.5 x 1280
// = 640 wide.
constexpr double kPixelsX = 1280, kPixelsY = 720;

struct Rect {
    double x, y, width, height;
};

Rect pixelRect(GuiComponent& component) {
    return {component.getPixelX(), component.getPixelY(), component.getPixelWidth(),
            component.getPixelHeight()};
}

void expectRect(GuiComponent& component, const Rect& expected) {
    // Values such as 285.4 have no exact binary form, hence the small tolerance instead of
    // equality.
    const Rect got = pixelRect(component);
    EXPECT_NEAR(got.x, expected.x, 1e-9);
    EXPECT_NEAR(got.y, expected.y, 1e-9);
    EXPECT_NEAR(got.width, expected.width, 1e-9);
    EXPECT_NEAR(got.height, expected.height, 1e-9);
}

// Each child starts at pixels (11, 13) 100 x 40 with align (0.1, 0.2) and
// offset (5, 7); the values are the layout rules worked by hand.
TEST(GuiLayout, FirstPassPlacesEachChildByItsFlags) {
    struct Row {
        const char* what;
        int flags;
        Rect expected;
    };
    // Across: plain auto x is 128 + 0.1 x 640 + 5 = 197, right is 128 + 640 - 100 + 64 + 5 = 737,
    // and centred is 128 + (640 - 100) / 2 = 398 with neither align nor offset. Down: filling
    // gives 0.4 x 720 = 288, not divided by the ratio, while placing uses a height of 144. Plain
    // auto y is 72 + 7 = 79, centred is 72 + (144 - 40) / 2 = 124, and bottom is 72 + 144 - 40 +
    // 0.2 x 0.4 x 1280 + 7 = 285.4.
    const Row rows[] = {
        {"fill width", G::GUI_FLAG_FILL_WIDTH, {11, 13, 640, 40}},
        {"fill height", G::GUI_FLAG_FILL_HEIGHT, {11, 13, 100, 288}},
        {"auto x", G::GUI_FLAG_AUTO_X, {197, 13, 100, 40}},
        {"auto x right", G::GUI_FLAG_AUTO_X | G::GUI_FLAG_ALIGN_RIGHT, {737, 13, 100, 40}},
        {"auto x centred", G::GUI_FLAG_AUTO_X | G::GUI_FLAG_CENTER_X, {398, 13, 100, 40}},
        {"right before centre",
         G::GUI_FLAG_AUTO_X | G::GUI_FLAG_ALIGN_RIGHT | G::GUI_FLAG_CENTER_X,
         {737, 13, 100, 40}},
        {"auto y", G::GUI_FLAG_AUTO_Y, {11, 79, 100, 40}},
        // The bottom alignment scales alignY by the horizontal pixels.
        {"auto y bottom", G::GUI_FLAG_AUTO_Y | G::GUI_FLAG_ALIGN_BOTTOM, {11, 285.4, 100, 40}},
        {"auto y centred", G::GUI_FLAG_AUTO_Y | G::GUI_FLAG_CENTER_Y, {11, 124, 100, 40}},
        {"bottom before centre",
         G::GUI_FLAG_AUTO_Y | G::GUI_FLAG_ALIGN_BOTTOM | G::GUI_FLAG_CENTER_Y,
         {11, 285.4, 100, 40}},
        // Alignment uses the size after filling.
        {"filled, right and bottom",
         G::GUI_FLAG_AUTO_X | G::GUI_FLAG_AUTO_Y | G::GUI_FLAG_FILL_WIDTH |
             G::GUI_FLAG_FILL_HEIGHT | G::GUI_FLAG_ALIGN_RIGHT | G::GUI_FLAG_ALIGN_BOTTOM,
         {197, 37.4, 640, 288}},
        {"filled and centred",
         G::GUI_FLAG_AUTO_X | G::GUI_FLAG_FILL_WIDTH | G::GUI_FLAG_CENTER_X,
         {128, 13, 640, 40}},
        {"alignment without auto",
         G::GUI_FLAG_ALIGN_RIGHT | G::GUI_FLAG_CENTER_Y,
         {11, 13, 100, 40}},
    };
    auto parent = makeGuiTest<GuiTestWin>(nullptr, "frame");
    parent->setFlags(G::GUI_FLAG_PAINT | G::GUI_FLAG_LAYOUT_CHILDREN);
    // Kept in the order of the rows, so that index i below pairs a child with its expectation.
    std::vector<UniRef<GuiTestButton>> children;
    for (const Row& row : rows) {
        auto child = makeGuiTest<GuiTestButton>(nullptr, row.what);
        ASSERT_TRUE(parent->addChild(child.get()));
        child->setFlags(row.flags);
        child->setPixelRect(11, 13, 100, 40);
        child->setAlign(0.1, 0.2);
        child->setOffset(5, 7);
        children.push_back(child);
    }
    // One call lays out all the children together, so the rows also show that siblings do not push
    // each other about.
    parent->layoutChildren(kX, kY, kWidth, kHeight, kFrameRatio, kPixelsX, kPixelsY);
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        expectRect(*children[i], rows[i].expected);
    }
}

// The second pass lays out each child's children in the same frame size from
// the origin, and only below components that lay out.
TEST(GuiLayout, SecondPassStartsAtTheOrigin) {
    struct Row {
        const char* what;
        bool childLaysOut;
        int grandchildFlags;
        Rect expected;
    };
    // These are the first-pass sums without the frame's 128 and 72: auto x is 64 + 5 = 69, auto y
    // is just the offset 7, and right is 640 - 100 + 64 + 5 = 609.
    const Row rows[] = {
        {"auto x from 0", true, G::GUI_FLAG_AUTO_X, {69, 13, 100, 40}},
        {"auto y from 0", true, G::GUI_FLAG_AUTO_Y, {11, 7, 100, 40}},
        {"same frame size",
         true,
         G::GUI_FLAG_FILL_WIDTH | G::GUI_FLAG_FILL_HEIGHT,
         {11, 13, 640, 288}},
        {"right in the frame from 0",
         true,
         G::GUI_FLAG_AUTO_X | G::GUI_FLAG_ALIGN_RIGHT,
         {609, 13, 100, 40}},
        {"child does not lay out",
         false,
         G::GUI_FLAG_AUTO_X | G::GUI_FLAG_FILL_WIDTH,
         {11, 13, 100, 40}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto parent = makeGuiTest<GuiTestWin>(nullptr, "frame");
        auto child = makeGuiTest<GuiTestWin>(nullptr, "child");
        auto grandchild = makeGuiTest<GuiTestButton>(nullptr, "grandchild");
        ASSERT_TRUE(parent->addChild(child.get()));
        ASSERT_TRUE(child->addChild(grandchild.get()));
        parent->setFlags(G::GUI_FLAG_LAYOUT_CHILDREN);
        // The child itself moves to x = 128. If its position were passed down, the grandchild of
        // the first row would land at 197 instead of 69.
        child->setFlags(G::GUI_FLAG_AUTO_X | (row.childLaysOut ? G::GUI_FLAG_LAYOUT_CHILDREN : 0));
        child->setPixelRect(1, 2, 3, 4);
        grandchild->setFlags(row.grandchildFlags);
        grandchild->setPixelRect(11, 13, 100, 40);
        grandchild->setAlign(0.1, 0.2);
        grandchild->setOffset(5, 7);
        parent->layoutChildren(kX, kY, kWidth, kHeight, kFrameRatio, kPixelsX, kPixelsY);
        // Only AUTO_X is set on the child, so its y, width and height stay as given.
        expectRect(*child, {128, 2, 3, 4});
        expectRect(*grandchild, row.expected);
    }
}

TEST(GuiLayout, NothingMovesWithoutLayoutFlagOrUsableRatio) {
    struct Row {
        const char* what;
        int parentFlags;
        double frameRatio;
    };
    const Row rows[] = {
        {"no layout flag", G::GUI_FLAG_PAINT, 2.0},
        {"zero ratio", G::GUI_FLAG_LAYOUT_CHILDREN, 0.0},
        {"negative ratio", G::GUI_FLAG_LAYOUT_CHILDREN, -1.0},
        {"infinite ratio", G::GUI_FLAG_LAYOUT_CHILDREN, std::numeric_limits<double>::infinity()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto parent = makeGuiTest<GuiTestWin>(nullptr, "frame");
        auto child = makeGuiTest<GuiTestButton>(nullptr, "child");
        ASSERT_TRUE(parent->addChild(child.get()));
        parent->setFlags(row.parentFlags);
        // Filling the width does not involve the ratio and would give 640. That the width stays
        // 100 shows that an unusable ratio stops the whole layout, not just its vertical half.
        child->setFlags(G::GUI_FLAG_AUTO_X | G::GUI_FLAG_AUTO_Y | G::GUI_FLAG_FILL_WIDTH);
        child->setPixelRect(11, 13, 100, 40);
        parent->layoutChildren(kX, kY, kWidth, kHeight, row.frameRatio, kPixelsX, kPixelsY);
        expectRect(*child, {11, 13, 100, 40});
    }
}

}  // namespace
