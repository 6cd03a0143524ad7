/*
 * Drives a fade with hand-picked millisecond readings, so no test waits for real time. start()
 * sets the goal and the moment a run begins, advance() gives it the time of a drawing, and the
 * opacity is then compared with values worked from the quadratic. Runs to full opacity begin from
 * hidden(); runs to zero begin from a new GuiFade, which is opaque.
 */
#include "gui/toolkit/GuiFade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// The first millisecond after the start at which a drawing finds the fade
// within the settling distance of its goal.
int settleMs(GuiFade& fade, uint32_t startMs) {
    // Steps one millisecond at a time, so the result is exact to the millisecond. A fade that has
    // not settled after 5000 ms gives -1, which no row expects.
    for (int t = 0; t <= 5000; ++t) {
        fade.advance(startMs + static_cast<uint32_t>(t));
        if (std::fabs(fade.getAlpha() - fade.getTargetAlpha()) <= GuiFade::kSettleDistance)
            return t;
    }
    return -1;
}

GuiFade hidden() {
    GuiFade fade;
    // Zero times make start() jump straight to opacity 0. The defaults go back in afterwards,
    // because starting with them would begin a 750 ms run instead.
    fade.setTimes(0, 0, 0, 0);
    fade.start(false, 0);
    fade.setTimes(GuiFade::kDefaultInMs, GuiFade::kDefaultOutMs, GuiFade::kDefaultInShape,
                  GuiFade::kDefaultOutShape);
    return fade;
}

TEST(GuiFade, DefaultRunsSettleWhenTheyShould) {
    struct Row {
        const char* what;
        bool startHidden;
        bool show;
        uint32_t startMs;
        int settle;
    };
    // At 353 ms the way in has reached 25204.2 / 25400 = 0.992, against 0.987 a millisecond
    // earlier. The way out has 0.009 left at 528 ms and 0.013 at 527. The wrap rows start 256 and
    // 16 ms before the counter returns to 0 and must settle just as late.
    const Row rows[] = {
        {"in", true, true, 1000, 353},
        {"out", false, false, 1000, 528},
        // The millisecond counter wraps during the run.
        {"in across the wrap", true, true, 0xFFFFFF00u, 353},
        {"out across the wrap", false, false, 0xFFFFFFF0u, 528},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GuiFade fade = row.startHidden ? hidden() : GuiFade();
        fade.start(row.show, row.startMs);
        EXPECT_EQ(fade.getTargetAlpha(), row.show ? 1.0 : 0.0);
        EXPECT_EQ(settleMs(fade, row.startMs), row.settle);
    }
}

TEST(GuiFade, OpacityFollowsTheQuadratic) {
    // In: d = 1 / (500 x 0.8 + 0.5 x 0.2 x 500^2) = 1 / 25400,
    // alpha(t) = (0.2 t^2 + 0.8 t) / 25400.
    // Out: d = -1 / (750 x 0.4 + 0.5 x 0.6 x 750^2) = -1 / 169050,
    // alpha(t) = 1 - (0.6 t^2 + 0.4 t) / 169050.
    struct Row {
        bool show;
        uint32_t t;
        double alpha;
    };
    const Row rows[] = {
        {true, 0, 0.0},
        {true, 1, 1.0 / 25400},
        {true, 100, (2000.0 + 80.0) / 25400},
        {true, 300, (18000.0 + 240.0) / 25400},
        {false, 0, 1.0},
        {false, 1, 1.0 - 1.0 / 169050},
        {false, 250, 1.0 - (37500.0 + 100.0) / 169050},
        {false, 500, 1.0 - (150000.0 + 200.0) / 169050},
    };
    for (const Row& row : rows) {
        GuiFade fade = row.show ? hidden() : GuiFade();
        fade.start(row.show, 7000);
        fade.advance(7000 + row.t);
        EXPECT_NEAR(fade.getAlpha(), row.alpha, 1e-12) << (row.show ? "in " : "out ") << row.t;
    }
}

TEST(GuiFade, AHiddenButtonShowsFromTheFirstLaterDrawing) {
    GuiFade fade = hidden();
    EXPECT_FALSE(fade.isVisible());
    EXPECT_TRUE(fade.isGone());
    fade.start(true, 500);
    // Gone depends on the goal as well as the opacity: once the fade heads for 1 it is no longer
    // gone, though it stays invisible until time has passed.
    EXPECT_FALSE(fade.isGone());
    fade.advance(500);
    EXPECT_FALSE(fade.isVisible());
    // In unsigned arithmetic 499 - 500 is 4294967295, which taken as elapsed time would finish the
    // run at once.
    fade.advance(499);  // a reading before the start is no time either
    EXPECT_FALSE(fade.isVisible());
    fade.advance(501);
    EXPECT_TRUE(fade.isVisible());
}

TEST(GuiFade, ImmediateAndUnusableTimes) {
    struct Row {
        const char* what;
        double inMs, outMs, inShape, outShape;
    };
    const Row rows[] = {
        {"zero", 0, 0, 0.2, 0.6},
        {"negative", -10, -10, 0.2, 0.6},
        {"not a number", std::nan(""), std::nan(""), 0.2, 0.6},
        // 4 x (1 + 1) - 0.5 x 16 = 0: no time for a unit change.
        {"shape without span", 4, 4, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GuiFade fade;
        fade.setTimes(row.inMs, row.outMs, row.inShape, row.outShape);
        fade.start(false, 100);
        // No advance() comes between start() and this check, so start() itself has to reach the
        // goal.
        EXPECT_EQ(fade.getAlpha(), 0.0);
        EXPECT_TRUE(fade.isGone());
        fade.start(true, 200);
        EXPECT_EQ(fade.getAlpha(), 1.0);
    }
}

TEST(GuiFade, RestartingTowardsTheSameGoalKeepsTheCoefficients) {
    GuiFade fade = hidden();
    fade.start(true, 0);
    fade.advance(100);
    const double at100 = fade.getAlpha();
    // Same goal: start and start opacity move, the curve's shape stays.
    fade.start(true, 100);
    fade.advance(200);
    // Both stretches of 100 ms add 2080 / 25400 = 0.0819, giving 0.1638. Coefficients recomputed
    // for the 0.918 still to go would make the second step smaller.
    EXPECT_NEAR(fade.getAlpha(), at100 + (0.2 * 100 * 100 + 0.8 * 100) / 25400, 1e-12);
    // Reversing mid-run computes new coefficients from where it is.
    const double at200 = fade.getAlpha();
    fade.start(false, 200);
    EXPECT_EQ(fade.getTargetAlpha(), 0.0);
    fade.advance(300);
    // The unit change of the way out is scaled by the opacity left, so 100 ms take off 6040 /
    // 169050 of 0.1638 and leave 0.1579.
    const double d = -at200 / 169050;
    EXPECT_NEAR(fade.getAlpha(), at200 + d * 0.6 * 100 * 100 + d * 0.4 * 100, 1e-12);
}

TEST(GuiFade, NearTheGoalSnaps) {
    GuiFade fade = hidden();
    fade.start(true, 0);
    fade.advance(352);
    EXPECT_LT(fade.getAlpha(), 0.99);
    fade.advance(353);
    EXPECT_GT(fade.getAlpha(), 0.99);
    EXPECT_LT(fade.getAlpha(), 1.0);
    // The same reading again: no time has passed, so the step from 0.992 to 1 comes from the
    // previous drawing having ended within the settling distance.
    fade.advance(353);
    EXPECT_EQ(fade.getAlpha(), 1.0);
    fade.advance(100000);
    EXPECT_EQ(fade.getAlpha(), 1.0) << "settled fades stay";
}

}  // namespace
