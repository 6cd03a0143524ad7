/*
 * Checks the parts of a button's look and behaviour that need no window: the state index with its
 * starting colours, the rule for taking events, and the icon rectangles in an atlas. Each test
 * walks a table of inputs and expected results through one function, without drawing or shared
 * state, so rows can be added or reordered freely.
 */
#include "gui/toolkit/GuiButtonLook.h"

#include <gtest/gtest.h>

#include "gui/toolkit/GuiEvent.h"

namespace {

// The index is a sum of bits: enabled 1, pressed 2, hovered 4. Enabled and hovered is 1 + 4 = 5.
// The rows cover all eight states.
TEST(GuiButtonLook, StateIndexAndStartingColours) {
    struct Row {
        bool enabled, pressed, hovered;
        int state;
    };
    const Row rows[] = {
        {false, false, false, 0}, {true, false, false, 1}, {false, true, false, 2},
        {true, true, false, 3},   {false, false, true, 4}, {true, false, true, 5},
        {false, true, true, 6},   {true, true, true, 7},
    };
    const GuiButtonColors colors;
    // The long digits are floats such as 0.3f widened to double. The comparison is exact, so a
    // plain 0.3 would not match.
    const GuiRGBA darkText{0.0, 0.0, 0.30000001192092896, 1.0};
    const GuiRGBA border{0.20000000298023224, 0.30000001192092896, 0.30000001192092896, 1.0};
    const GuiRGBA background{0.054000001400709152, 0.19130000472068787, 0.27733999490737915, 0.5};
    for (const Row& row : rows) {
        EXPECT_EQ(GuiButtonColors::stateOf(row.enabled, row.pressed, row.hovered), row.state);
        // Only enabled and pressed (not hovered) starts with white text.
        const GuiRGBA text = row.state == 3 ? GuiRGBA{1, 1, 1, 1} : darkText;
        EXPECT_EQ(colors.text[row.state], text) << row.state;
        EXPECT_EQ(colors.border[row.state], border) << row.state;
        EXPECT_EQ(colors.background[row.state], background) << row.state;
    }
}

// Three rules meet here. Disabled refuses even positions and window state, hidden refuses keys but
// still takes positions and enter, and the ignored mask holds back clicks and characters but not
// positions.
TEST(GuiButtonLook, WhichEventsAButtonTakes) {
    // The mask of a caption: it lets left clicks go by and still takes the right button and the
    // wheel.
    const int leftClicks = GuiEvent::MOUSE_PRESS_L | GuiEvent::MOUSE_RELEASE_L;
    struct Row {
        const char* what;
        int type;
        bool enabled, visible;
        int ignored;
        bool accepted;
    };
    const Row rows[] = {
        {"plain press", GuiEvent::MOUSE_PRESS_L, true, true, 0, true},
        {"disabled refuses positions too", GuiEvent::MOUSE_POS, false, true, 0, false},
        {"disabled refuses window state", GuiEvent::CLOSE_REQUESTED, false, true, 0, false},
        {"hidden refuses input", GuiEvent::KEY_PRESS, true, false, 0, false},
        {"hidden takes positions", GuiEvent::MOUSE_POS, true, false, 0, true},
        {"hidden takes enter", GuiEvent::MOUSE_ENTER, true, false, 0, true},
        {"caption refuses left press", GuiEvent::MOUSE_PRESS_L, true, true, leftClicks, false},
        {"caption refuses left release", GuiEvent::MOUSE_RELEASE_L, true, true, leftClicks, false},
        {"caption takes right press", GuiEvent::MOUSE_PRESS_R, true, true, leftClicks, true},
        {"caption takes the wheel", GuiEvent::MOUSE_WHEEL, true, true, leftClicks, true},
        {"ignored positions do not count", GuiEvent::MOUSE_POS, true, true, GuiEvent::MOUSE_POS,
         true},
        {"one ignored bit", GuiEvent::MOUSE_RELEASE_L, true, true, GuiEvent::MOUSE_PRESS_L, true},
        {"ignored characters", GuiEvent::CHAR, true, true, GuiEvent::CHAR | GuiEvent::KEY_PRESS,
         false},
    };
    for (const Row& row : rows) {
        // The mask works bit by bit: with only the left press ignored, the left release is still
        // accepted.
        EXPECT_EQ(guiButtonAcceptsEvent(row.type, row.enabled, row.visible, row.ignored),
                  row.accepted)
            << row.what;
    }
}

// Pixels are divided by the atlas size, in the order left, right, top, bottom: x 64 and width 32
// in 512 give 64 / 512 = 0.125 and 96 / 512 = 0.1875. A size of 0 or below gives the empty default
// rectangle instead of a division.
TEST(GuiButtonLook, IconRectanglesInTheAtlas) {
    struct Row {
        int x, y, w, h;
        double atlasSize;
        GuiTexRect expected;
    };
    const Row rows[] = {
        {64, 128, 32, 16, 512, {0.125, 0.1875, 0.25, 0.28125}},
        {0, 0, 512, 512, 512, {0, 1, 0, 1}},
        {480, 448, 32, 64, 512, {0.9375, 1.0, 0.875, 1.0}},
        {10, 20, 30, 40, 256, {10 / 256.0, 40 / 256.0, 20 / 256.0, 60 / 256.0}},
        {10, 20, 30, 40, 0, {}},
        {10, 20, 30, 40, -512, {}},
    };
    for (const Row& row : rows) {
        // The expected fractions are compared exactly. The sizes used are powers of two, so the
        // divisions leave no rounding error.
        EXPECT_EQ(GuiTexRect::inAtlas(row.x, row.y, row.w, row.h, row.atlasSize), row.expected)
            << row.x << "," << row.y << " in " << row.atlasSize;
    }
}

}  // namespace
