/*
 * Checks GuiEvent on its own, without components: the name of each type bit, which types can be
 * consumed, the values of a new event and its text form. One table of all type bits drives the
 * name and consumption checks, and a second pairs field values with the exact text. Pending is the
 * state behind both: setConsumed changes it only for input types, and toString shows it as a
 * closing "&".
 */
#include "gui/toolkit/GuiEvent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TypeRow {
    int type;
    const char* name;
    // Whether setConsumed(true) has an effect. Where it is false the event stays pending, so every
    // receiver gets to see it.
    bool consumable;
};

// Every bit of the event vocabulary, its name and whether it is input.
constexpr TypeRow kTypes[] = {
    {0x1, "MOUSE_PRESS_L", true},
    {0x2, "MOUSE_RELEASE_L", true},
    {0x4, "MOUSE_PRESS_M", true},
    {0x8, "MOUSE_RELEASE_M", true},
    {0x10, "MOUSE_PRESS_R", true},
    {0x20, "MOUSE_RELEASE_R", true},
    {0x40, "MOUSE_POS", false},
    {0x80, "MOVE", false},
    {0x100, "RESIZE", false},
    {0x200, "MOUSE_ENTER", false},
    {0x400, "MOUSE_LEAVE", false},
    {0x800, "CLOSE_REQUESTED", false},
    {0x1000, "RESTORE_REQUESTED", false},
    {0x2000, "MAXIMIZE_REQUESTED", false},
    {0x4000, "MINIMIZE_REQUESTED", false},
    {0x8000, "EVENT_TYPE_VISIBLE", false},
    {0x10000, "EVENT_TYPE_MINIMIZED", false},
    {0x20000, "EVENT_TYPE_HIDDEN", false},
    {0x40000, "KEY_PRESS", true},
    {0x80000, "KEY_RELEASE", true},
    {0x100000, "CHAR", true},
    {0x200000, "MOUSE_DOUBLECLICK_L", true},
    {0x400000, "MOUSE_DOUBLECLICK_R", true},
    {0x800000, "MOUSE_DOUBLECLICK_M", true},
    {0x1000000, "ORIENTATION_CHANGED", false},
    {0x2000000, "MOUSE_WHEEL", true},
};

TEST(GuiEvent, TypeNamesAndConsumptionPerBit) {
    for (const TypeRow& row : kTypes) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(GuiEvent::getTypeName(row.type), row.name);
        GuiEvent event(row.type);
        EXPECT_TRUE(event.pending);
        event.setConsumed(true);
        EXPECT_EQ(event.pending, !row.consumable);
        event.setConsumed(false);
        EXPECT_TRUE(event.pending);
    }
    // No bit, two bits at once, the first bit beyond the table, and all bits set. Only a single
    // known bit has a name or can be consumed.
    for (int unknown : {0, 0x3, 0x4000000, -1}) {
        EXPECT_STREQ(GuiEvent::getTypeName(unknown), "[UNKNOWN_EVENT_TYPE]") << unknown;
        GuiEvent event(unknown);
        event.setConsumed(true);
        EXPECT_TRUE(event.pending) << "a mask of types is no input type: " << unknown;
    }
}

TEST(GuiEvent, FreshValues) {
    const GuiEvent event(GuiEvent::KEY_PRESS);
    // An unset position is -1 and not 0, because (0, 0) is a real point: the top left corner
    // counts as inside a component.
    EXPECT_EQ(event.x, -1.0);
    EXPECT_EQ(event.y, -1.0);
    EXPECT_EQ(event.width, 0.0);
    EXPECT_EQ(event.height, 0.0);
    EXPECT_EQ(event.wheelX, 0);
    EXPECT_EQ(event.wheelY, 0);
    EXPECT_EQ(event.keyCode, 0u);
}

struct TextRow {
    int type;
    double x, y, width, height;
    int wheelX, wheelY;
    // Asks for consumption but does not promise it: the MOUSE_POS row sets it and still ends in
    // "&".
    bool consume;
    const char* text;
};

// Press, release, position and move events print x and y, RESIZE prints width and height, and the
// wheel adds two steps with a sign unless they are 0. The remaining rows print the name alone,
// even with a position set.
TEST(GuiEvent, Text) {
    const TextRow rows[] = {
        {GuiEvent::MOUSE_WHEEL, -1, -1, 0, 0, 0, 0, false, "MOUSE_WHEEL[-1.000000x-1.000000,0,0]&"},
        {GuiEvent::MOUSE_WHEEL, 0.25, 0.5, 0, 0, 3, -2, true,
         "MOUSE_WHEEL[0.250000x0.500000,+3,-2]"},
        {GuiEvent::MOUSE_PRESS_L, 0.25, 0.5, 0, 0, 0, 0, false,
         "MOUSE_PRESS_L[0.250000x0.500000]&"},
        {GuiEvent::MOUSE_RELEASE_R, 1, 0, 0, 0, 0, 0, true, "MOUSE_RELEASE_R[1.000000x0.000000]"},
        {GuiEvent::MOUSE_POS, 0.125, 0.75, 0, 0, 0, 0, true, "MOUSE_POS[0.125000x0.750000]&"},
        {GuiEvent::MOVE, 2, 3, 0, 0, 0, 0, false, "MOVE[2.000000x3.000000]&"},
        {GuiEvent::RESIZE, 0, 0, 1, 1, 0, 0, false, "RESIZE[1.000000x1.000000]&"},
        {GuiEvent::MOUSE_ENTER, 0.5, 0.5, 0, 0, 0, 0, false, "MOUSE_ENTER&"},
        {GuiEvent::MOUSE_DOUBLECLICK_L, 0.5, 0.5, 0, 0, 0, 0, false, "MOUSE_DOUBLECLICK_L&"},
        {GuiEvent::KEY_PRESS, 0.5, 0.5, 0, 0, 0, 0, true, "KEY_PRESS"},
        {GuiEvent::CLOSE_REQUESTED, -1, -1, 0, 0, 0, 0, true, "CLOSE_REQUESTED&"},
        {0x3, 0.5, 0.5, 0, 0, 0, 0, false, "[UNKNOWN_EVENT_TYPE]&"},
    };
    for (const TextRow& row : rows) {
        GuiEvent event(row.type);
        event.x = row.x;
        event.y = row.y;
        event.width = row.width;
        event.height = row.height;
        event.wheelX = row.wheelX;
        event.wheelY = row.wheelY;
        if (row.consume) event.setConsumed(true);
        EXPECT_STREQ(event.toString().c_str(), row.text);
    }
}

TEST(GuiEvent, TextOfHugeCoordinatesIsWhole) {
    GuiEvent event(GuiEvent::MOUSE_POS);
    event.x = 1e300;
    event.y = -1e300;
    const std::string text = event.toString().c_str();
    // Only the leading digit is compared, since a double near 1e300 does not print as a one
    // followed by plain zeros.
    EXPECT_EQ(text.rfind("MOUSE_POS[1", 0), 0u);
    EXPECT_EQ(text.back(), '&');
    // Each number has 301 digits before the point and 7 characters from the point on, so the two
    // take over 600 together. A text cut by a fixed buffer would fall short or lose the closing
    // "&".
    EXPECT_GT(text.size(), 600u);
}

}  // namespace
