#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointF>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "platform/appkitqt/Animator.h"
#include "platform/appkitqt/Geometry.h"
#include "platform/appkitqt/KeyCodes.h"
#include "platform/appkitqt/Pasteboard.h"
#include "platform/foundation/RunLoopClock.h"

using ak::Geometry;

TEST(AppKitLayer, YUpFramesOfChildViews) {
    QWidget parent;
    parent.resize(400, 200);
    QWidget child(&parent);
    Geometry::setFrame(&child, QRectF(10, 20, 100, 50));
    EXPECT_EQ(child.geometry(), QRect(10, 130, 100, 50));  // 200 - 20 - 50
    EXPECT_EQ(Geometry::frame(&child), QRectF(10, 20, 100, 50));
    Geometry::setFrameOrigin(&child, QPointF(0, 0));
    EXPECT_EQ(child.geometry(), QRect(0, 150, 100, 50));
    EXPECT_EQ(Geometry::flipped(Geometry::flipped(QRectF(1, 2, 3, 4), 9), 9), QRectF(1, 2, 3, 4));
    EXPECT_EQ(Geometry::frame(nullptr), QRectF());
}

TEST(AppKitLayer, KeyCodesByName) {
    const struct {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        int code;
    } keys[] = {{Qt::Key_Return, Qt::NoModifier, 36}, {Qt::Key_Enter, Qt::KeypadModifier, 76},
                {Qt::Key_Escape, Qt::NoModifier, 53}, {Qt::Key_Left, Qt::NoModifier, 123},
                {Qt::Key_Right, Qt::NoModifier, 124}, {Qt::Key_Down, Qt::NoModifier, 125},
                {Qt::Key_Up, Qt::NoModifier, 126},    {Qt::Key_A, Qt::NoModifier, 0},
                {Qt::Key_Z, Qt::NoModifier, 6},       {Qt::Key_Equal, Qt::NoModifier, 24},
                {Qt::Key_Minus, Qt::NoModifier, 27},  {Qt::Key_F5, Qt::NoModifier, -1}};
    for (const auto& key : keys)
        EXPECT_EQ(ak::keyCodeFromQt(key.qtKey, key.modifiers), key.code) << key.qtKey;
}

TEST(AppKitLayer, PasteboardPlainAndHtmlAndTheBeep) {
    ak::Pasteboard::setString("plain text");
    EXPECT_EQ(ak::Pasteboard::string(), "plain text");
    EXPECT_TRUE(ak::Pasteboard::html().isEmpty());
    ak::Pasteboard::setStringAndHtml("a\tb", "<table><tr><td>a</td><td>b</td></tr></table>");
    EXPECT_EQ(ak::Pasteboard::string(), "a\tb");
    EXPECT_EQ(ak::Pasteboard::html(), "<table><tr><td>a</td><td>b</td></tr></table>");
    const int before = ak::Beep::count();
    ak::Beep::beep();
    EXPECT_EQ(ak::Beep::count(), before + 1);
}

TEST(AppKitLayer, AnimatorRunsToTheEndOrAtOnce) {
    QObject context;
    std::vector<double> seen;
    bool done = false;
    ak::Animator::setInstant(true);
    ak::Animator::animate(
        &context, 0.0, 1.0, 0.2, [&](const QVariant& v) { seen.push_back(v.toDouble()); },
        [&] { done = true; });
    EXPECT_EQ(seen, std::vector<double>{1.0});
    EXPECT_TRUE(done);
    ak::Animator::setInstant(false);
    seen.clear();
    done = false;
    ak::Animator::animate(
        &context, 0.0, 1.0, 0.05, [&](const QVariant& v) { seen.push_back(v.toDouble()); },
        [&] { done = true; });
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done);
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
}

// On the manual clock: a frame every sixtieth of a second, each value the
// linear interpolation at the clock's time, the end value and the finished
// call once the duration has passed; a context that goes ends the animation
// where it is, without its finished call. No real time passes.
TEST(AppKitLayer, AnimatorStepsOnTheManualClock) {
    fnd::ManualRunLoopClock clock;
    auto context = std::make_unique<QObject>();
    std::vector<double> seen;
    int done = 0;
    ak::Animator::animate(
        clock, context.get(), 0.0, 1.0, 0.2,
        [&](const QVariant& v) { seen.push_back(v.toDouble()); }, [&] { ++done; });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(clock.advance(0.05), 3);
    ASSERT_EQ(seen.size(), 3u);
    // Milliseconds 17, 33 and 50 of 200.
    EXPECT_NEAR(seen[0], 17 / 200.0, 1e-9);
    EXPECT_NEAR(seen[1], 33 / 200.0, 1e-9);
    EXPECT_NEAR(seen[2], 50 / 200.0, 1e-9);
    EXPECT_EQ(done, 0);
    clock.advance(0.16);
    EXPECT_EQ(done, 1);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_EQ(clock.pending(), 0u);

    seen.clear();
    ak::Animator::animate(
        clock, context.get(), QPointF(0, 0), QPointF(100, 40), 0.1,
        [&](const QVariant& v) { seen.push_back(v.toPointF().x()); }, [&] { ++done; });
    clock.advance(0.05);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NEAR(seen.back(), 50.0, 1e-9);
    context.reset();
    clock.advance(1.0);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(clock.pending(), 0u);
}
