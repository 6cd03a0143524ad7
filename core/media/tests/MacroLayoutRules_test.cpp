#include <gtest/gtest.h>

#include "composer/layout/VideoComposerLayout.h"
#include "media/manager/MacroLayoutRules.h"

namespace {

using E = VideoSourceLayoutEntry;

E box(double x, double y, double scale, int priority, uint32_t flags, bool enabled = true) {
    E e;
    e.x = x;
    e.y = y;
    e.scale = scale;
    e.priority = priority;
    e.flags = flags;
    e.enabled = enabled;
    return e;
}

E entryOf(const VideoComposerLayout& layout, const char* name) {
    E e;
    EXPECT_TRUE(layout.getSource(UniStr(name), e)) << name;
    return e;
}

TEST(MacroLayoutRules, HitTestTakesTheSelectableEntryOfTheHighestPriority) {
    VideoComposerLayout layout;
    layout.addSource(UniStr("BIG"), box(0.0, 0.0, 1.0, 10, E::MOUSE_SELECTABLE));
    layout.addSource(UniStr("PIP"), box(0.7, 0.7, 0.3, 20, E::MOUSE_SELECTABLE));
    layout.addSource(UniStr("TWIN"), box(0.7, 0.7, 0.3, 20, E::MOUSE_SELECTABLE));
    layout.addSource(UniStr("OFF"), box(0.0, 0.0, 0.5, 30, E::MOUSE_SELECTABLE, false));
    layout.addSource(UniStr("FIXED"), box(0.0, 0.0, 0.5, 40, 0));
    layout.addSource(UniStr("ZERO"), box(0.5, 0.0, 0.5, 0, E::MOUSE_SELECTABLE));
    struct Case {
        bool enabledOnly;
        double x, y;
        const char* name;
    } cases[] = {
        {true, 0.8, 0.8, "PIP"},   // overlapping: the higher priority, the first of equals
        {true, 0.2, 0.2, "BIG"},   // the disabled entry does not count
        {false, 0.2, 0.2, "OFF"},  // unless disabled ones are asked for
        {true, 1.0, 0.5, ""},      // the right edge is outside every box
        {true, 0.6, 0.1, "BIG"},   // priority 0 is never chosen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(macro_layout::selectableSourceAt(layout, c.enabledOnly, c.x, c.y),
                  UniStr(c.name));
    }
    double x, y, w, h;
    ASSERT_TRUE(macro_layout::sourceRect(layout, UniStr("PIP"), &x, &y, &w, &h));
    EXPECT_DOUBLE_EQ(x, 0.7);
    EXPECT_DOUBLE_EQ(w, 0.3);
    EXPECT_DOUBLE_EQ(h, 0.3);
    EXPECT_FALSE(macro_layout::sourceRect(layout, UniStr("NONE"), &x, &y, &w, &h));
}

TEST(MacroLayoutRules, MovingHoldsTheEntryInsideAndAlignsItToTheEdge) {
    struct Case {
        double x, y;
        uint32_t flags;
        double placedX, placedY;
        uint32_t halign, valign;
    } cases[] = {
        {0.9, 0.2, E::HALIGN_CENTER | E::VALIGN_CENTER, 0.7, 0.2, E::HALIGN_RIGHT,
         E::VALIGN_CENTER},
        {0.3, -0.2, E::HALIGN_RIGHT | E::VALIGN_BOTTOM, 0.3, 0.0, E::HALIGN_RIGHT, 0},
        {-0.1, 0.95, 0, 0.0, 0.7, 0, E::VALIGN_BOTTOM},
        {-0.5, 1.5, E::IGNORE_HCONSTRAINTS | E::IGNORE_VCONSTRAINTS, -0.5, 1.5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        VideoComposerLayout layout;
        layout.addSource(UniStr("PIP"), box(0.5, 0.5, 0.2, 10, c.flags));
        double x = c.x, y = c.y;
        ASSERT_TRUE(macro_layout::moveSource(layout, UniStr("PIP"), &x, &y, 0.3, 0.3, false));
        EXPECT_DOUBLE_EQ(x, c.placedX);
        EXPECT_DOUBLE_EQ(y, c.placedY);
        const E moved = entryOf(layout, "PIP");
        EXPECT_DOUBLE_EQ(moved.x, c.placedX);
        EXPECT_DOUBLE_EQ(moved.y, c.placedY);
        EXPECT_DOUBLE_EQ(moved.scale, 0.3);
        EXPECT_EQ(moved.flags & E::HALIGN_MASK, c.halign);
        EXPECT_EQ(moved.flags & E::VALIGN_MASK, c.valign);
    }
    VideoComposerLayout empty;
    double x = 0, y = 0;
    EXPECT_FALSE(macro_layout::moveSource(empty, UniStr("PIP"), &x, &y, 0.3, 0.3, true));
}

TEST(MacroLayoutRules, BringingToFrontStepsTheOthersDown) {
    VideoComposerLayout layout;
    layout.addSource(UniStr("A"), box(0.0, 0.0, 0.3, 10, E::MOUSE_MOVE_TO_TOP));
    layout.addSource(UniStr("B"), box(0.5, 0.0, 0.3, 20, E::MOUSE_MOVE_TO_TOP));
    layout.addSource(UniStr("C"), box(0.5, 0.5, 0.3, 15, E::MOUSE_MOVE_TO_TOP));
    layout.addSource(UniStr("BACK"), box(0.0, 0.0, 1.0, 50, 0));
    double x = 0.1, y = 0.1;
    ASSERT_TRUE(macro_layout::moveSource(layout, UniStr("A"), &x, &y, 0.3, 0.3, true));
    EXPECT_EQ(entryOf(layout, "A").priority, 20);
    EXPECT_EQ(entryOf(layout, "B").priority, 19);
    EXPECT_EQ(entryOf(layout, "C").priority, 15);
    EXPECT_EQ(entryOf(layout, "BACK").priority, 50);
    // Without bringToFront (or without the option) the priorities stay.
    ASSERT_TRUE(macro_layout::moveSource(layout, UniStr("C"), &x, &y, 0.3, 0.3, false));
    EXPECT_EQ(entryOf(layout, "C").priority, 15);
    ASSERT_TRUE(macro_layout::moveSource(layout, UniStr("BACK"), &x, &y, 0.3, 0.3, true));
    EXPECT_EQ(entryOf(layout, "BACK").priority, 50);
    EXPECT_EQ(entryOf(layout, "A").priority, 20);
}

}  // namespace
