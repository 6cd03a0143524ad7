/*
 * Tests the image buttons: how clicks move them through their states, how a momentary press can be
 * cancelled, where popovers open, and how badges are sized and painted. Synthetic mouse events go
 * in, and results are read from the state, from hooks recorded by small subclasses, from a
 * recording host that counts beeps and log lines, or from pixels of a grabbed picture. State
 * images are plain colours, so one pixel tells which image was drawn. Badge geometry is computed
 * from the font the button reports, so it does not depend on the fonts installed.
 */
#include <gtest/gtest.h>

#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include "support/RecordingKitHost.h"
#include "ui/shell/kit/ColorHolder.h"
#include "ui/shell/kit/StateButton.h"

using kit::StateButton;

namespace {

QImage solid(QColor colour) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A press lists its button among those held and a release lists none, as in real Qt events.
// Delivery is immediate, so callers can check the outcome on the next line.
void mouse(QWidget& widget, QEvent::Type type, Qt::MouseButton button) {
    QMouseEvent event(type, QPointF(3, 3), QPointF(3, 3), button,
                      type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}
void click(QWidget& widget, Qt::MouseButton button = Qt::LeftButton) {
    mouse(widget, QEvent::MouseButtonPress, button);
    mouse(widget, QEvent::MouseButtonRelease, button);
}

// A momentary button that records its hooks and lets a test choose the dark variant. A cancelled
// click is passed on to the base class after it is recorded, so the normal handling still takes
// place.
class Recording : public kit::MomentaryButton {
public:
    std::vector<std::string> hooks;
    bool isDark = false;
    bool dark() const override { return isDark; }
    void rightClicked() override { hooks.push_back("rightClicked"); }
    void clickCanceled() override {
        hooks.push_back("clickCanceled");
        kit::MomentaryButton::clickCanceled();
    }
};

// Records clicks on a cycling button. The left click must go on to the base class, which advances
// the state, while the right click is recorded only.
class Plain : public StateButton {
public:
    std::vector<std::string> hooks;
    void leftClicked() override {
        hooks.push_back("leftClicked");
        StateButton::leftClicked();
    }
    void rightClicked() override { hooks.push_back("rightClicked"); }
};

}  // namespace

TEST(StateButtons, StatesCycleAndToolTips) {
    Plain button;
    button.resize(30, 30);
    button.setImages({solid(Qt::red), solid(Qt::green), solid(Qt::blue)});
    std::vector<int> states;
    for (int i = 0; i < 4; ++i) {
        // The state is read before each click: three images give 0, 1, 2 and then 0 again. The
        // fourth click leaves the button at 1.
        states.push_back(button.state());
        click(button);
    }
    EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 0}));
    for (int bad : {3, -1}) {
        // The button stands at 1 when 3 is tried, so the 0 shows that an out-of-range state falls
        // back to the first one and does not keep the old one.
        button.setState(bad);
        EXPECT_EQ(button.state(), 0) << bad;
    }
    button.setState(1);
    click(button, Qt::RightButton);
    EXPECT_EQ(button.state(), 1);  // the right click did not advance it
    EXPECT_EQ(button.hooks.back(), "rightClicked");

    StateButton two;
    two.resize(20, 20);
    two.setImages({solid(Qt::red), solid(Qt::green)});
    // Fewer tool tips than images are allowed: a state without one shows an empty tip, not the tip
    // of the state before.
    two.setToolTips({"first"});
    EXPECT_EQ(two.toolTip(), "first");
    two.setState(1);
    EXPECT_EQ(two.toolTip(), "");
    EXPECT_EQ(two.grab().toImage().pixelColor(10, 10), QColor(Qt::green));
}

TEST(StateButtons, DisabledClickBeepsOnceAndCancelledClicks) {
    kit_test::RecordingKitHost host;
    Plain button;
    button.setImages({solid(Qt::red), solid(Qt::green)});
    // A disabled control still notices the click but answers press and release together with a
    // single beep, and neither calls a hook nor changes state.
    button.setControlEnabled(false);
    click(button);
    EXPECT_EQ(host.bonks, 1);
    EXPECT_TRUE(button.hooks.empty());
    EXPECT_EQ(button.state(), 0);

    Recording momentary;
    momentary.setImageNames({"end-call"});
    momentary.setImages({solid(Qt::red), solid(Qt::green)});
    mouse(momentary, QEvent::MouseButtonPress, Qt::LeftButton);
    EXPECT_EQ(momentary.state(), 1);  // the pressed image
    // Leaving the button with the mouse down cancels the click: the normal image returns and the
    // started flag is cleared, so the release that follows has nothing to finish.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&momentary, &leave);
    EXPECT_EQ(momentary.state(), 0);
    EXPECT_FALSE(momentary.clickStarted());
    EXPECT_EQ(host.count("end-call frame="), 1);
    // Drops what the cancelling recorded, so that the check below concerns the release alone.
    momentary.hooks.clear();
    mouse(momentary, QEvent::MouseButtonRelease, Qt::LeftButton);  // cancelled: no click
    EXPECT_TRUE(momentary.hooks.empty());
}

TEST(StateButtons, MomentaryPopoverAboveOrBelow) {
    QWidget window;
    window.setGeometry(100, 100, 300, 300);
    // The two differ only in dark(), which decides the side: the normal button opens its popover
    // above itself, the dark one below.
    Recording normal, dark;
    normal.setParent(&window);
    dark.setParent(&window);
    dark.isDark = true;
    normal.setGeometry(50, 150, 40, 40);
    dark.setGeometry(150, 150, 40, 40);
    window.show();
    QWidget content;
    content.setFixedSize(60, 30);
    ak::Popover popover;
    popover.setContentView(&content);
    normal.setPopover(&popover);
    click(normal);
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(popover.edge(), ak::Popover::MaxY);
    // Both sides are compared in global coordinates, as the popover is a window of its own.
    EXPECT_LE(popover.window()->geometry().bottom(), normal.mapToGlobal(QPoint(0, 0)).y());
    // A second click on the same button closes the popover, which leaves it free to be handed to
    // the other button.
    click(normal);
    EXPECT_FALSE(popover.isShown());
    dark.setPopover(&popover);
    click(dark);
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(popover.edge(), ak::Popover::MinY);
    // The button is 40 high, so this point is its lower edge.
    EXPECT_GE(popover.window()->geometry().top(), dark.mapToGlobal(QPoint(0, 40)).y());
    popover.close();
}

// Badges: 9-pixel text and a third of the height on a 30-point button, bold
// 13 on a 60-point one; sizes come from the metrics of the fonts in use.
TEST(StateButtons, BadgesAt30And60Points) {
    // One height on each side of the rule: up to 30 gives the small font and a margin of 6, above
    // it the bold font and a margin of 8.
    for (int height : {30, 60}) {
        StateButton button;
        button.resize(60, height);
        button.setImages({solid(Qt::black)});
        button.setBadgeInfo("3");
        const QImage picture = button.grab().toImage();
        ASSERT_TRUE(button.badgeAttributes().has_value());
        const QFont font = button.badgeAttributes()->font;
        EXPECT_EQ(font.pixelSize(), height <= 30 ? 9 : 13) << height;
        EXPECT_EQ(font.bold(), height > 30) << height;
        const QRectF badge = button.badgeRect();
        EXPECT_DOUBLE_EQ(badge.height(), height / 3.0);
        const double margin = height <= 30 ? 6 : 8;
        // The width is the text plus the margin, but not less than the height. At 60 the height is
        // 20: text 8 wide needs 16 and still gets 20, while text 15 wide gets 23.
        EXPECT_DOUBLE_EQ(
            badge.width(),
            std::max(QFontMetricsF(font).horizontalAdvance("3") + margin, height / 3.0));
        // The badge sits in the top right corner of the 60-wide button.
        EXPECT_DOUBLE_EQ(badge.right(), 60);
        EXPECT_DOUBLE_EQ(badge.top(), 0);
        // The badge is filled with the accent colour (around its white text);
        // the image shows elsewhere.
        int accent = 0;
        for (int y = 0; y < int(badge.bottom()); ++y) {
            for (int x = int(badge.left()); x < 60; ++x) {
                accent +=
                    picture.pixelColor(x, y).rgb() == kit::ColorHolder::korvantaButtonColor().rgb();
            }
        }
        // White text and smoothed edges take part of the area, so a quarter in the exact accent
        // colour is enough.
        EXPECT_GT(accent, badge.width() * badge.height() / 4) << height;
        EXPECT_EQ(picture.pixelColor(2, height - 2), QColor(Qt::black));
        picture.save(QString::fromUtf8(::testing::TempDir().c_str()) +
                     QStringLiteral("/badge-%1.png").arg(height));
    }
}

// The mend: a badge view draws before any set-up, with the accent colour.
TEST(StateButtons, BadgeViewDrawsBeforeItsSetUp) {
    // No set-up call comes before the first grab, so the colour and font must already be usable.
    kit::BadgeView view;
    view.resize(80, 20);
    view.setBadgeInfo("7");
    const QImage picture = view.grab().toImage();
    const QRectF drawn = view.drawnRect();
    EXPECT_DOUBLE_EQ(drawn.width(), 20);  // one character: a circle of the height
    EXPECT_DOUBLE_EQ(drawn.right(), 80);
    // Sampled close to the top of the circle, to stay clear of the digit in the middle.
    EXPECT_EQ(picture.pixelColor(int(drawn.center().x()), 3).rgb(),
              kit::ColorHolder::korvantaButtonColor().rgb());
    view.setBadgeInfo("a much wider text");
    // Grabbing paints the view, so the rectangle read next belongs to the new text.
    view.grab();
    EXPECT_GT(view.drawnRect().width(), view.drawnRect().height());
    const QRectF wide = view.drawnRect();
    view.setBadgeInfo("");
    view.grab();
    // An empty text paints no new badge and leaves the last rectangle in place, so drawnRect alone
    // does not tell whether a badge is showing.
    EXPECT_EQ(view.drawnRect(), wide);  // kept
    view.setIsLeftJustified(true);
    view.setBadgeInfo("1");
    view.grab();
    // With left justification the badge starts at the left edge, where before it ended at the
    // right edge, 80.
    EXPECT_DOUBLE_EQ(view.drawnRect().left(), 0);
}

TEST(StateButtons, DisclosureButtonSaysWhetherItIsOpen) {
    // Must be installed before the click, as the button reports its new state through the host's
    // log.
    kit_test::RecordingKitHost host;
    kit::DisclosureButton button;
    button.awakeFromNib();
    button.click();
    EXPECT_TRUE(button.isOpen());
    // Opening writes exactly one line with the new state.
    EXPECT_EQ(host.count("isOpen=1"), 1);
    button.click();
    EXPECT_FALSE(button.isOpen());
}
