/*
 * Covers the popover count kept through the kit's host, the centre-based view positions, the
 * rounded rectangle paths, and the snapshot and text dump of a view tree. The popover test works
 * through real popovers with a recording host installed, and the others call static helpers and
 * compare exact geometry. Expected values follow from the sizes set in the tests, except for a
 * window's position, which is read back.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "platform/appkitqt/Animator.h"
#include "platform/appkitqt/Geometry.h"
#include "support/RecordingKitHost.h"
#include "ui/shell/kit/PopoverView.h"

using kit::NavHelpers;
using kit::RoundRect;

TEST(PopoverViewKit, CountsOpenPopovers) {
    // Declared first so that it is destroyed last: the popovers and their views go away while this
    // host is still installed.
    kit_test::RecordingKitHost host;
    QWidget anchor;
    anchor.resize(300, 200);
    anchor.show();
    kit::PopoverView first, second;
    first.setFixedSize(80, 40);
    second.setFixedSize(80, 40);
    ak::Popover one, two;
    one.setContentView(&first);
    // The view serves as both the content and the delegate of its popover.
    one.setDelegate(&first);
    two.setContentView(&second);
    two.setDelegate(&second);
    one.showRelativeToRect(QRectF(10, 10, 20, 20), &anchor, ak::Popover::MaxY);
    two.showRelativeToRect(QRectF(100, 10, 20, 20), &anchor, ak::Popover::MinY);
    EXPECT_EQ(host.anyPopovers(), 2);
    one.close();
    EXPECT_EQ(host.anyPopovers(), 1);
    // Hiding the popover's window directly, without close(), must lower the count as well.
    two.window()->hide();
    EXPECT_EQ(host.anyPopovers(), 0);
}

TEST(PopoverViewKit, PositionIsTheCentre) {
    // With instant animation a new position can be checked right after it is set. The switch is
    // static, so it is turned off again at the end for the tests that follow.
    ak::Animator::setInstant(true);
    QWidget parent;
    parent.resize(400, 300);
    QWidget view(&parent);
    ak::Geometry::setFrame(&view, QRectF(10, 20, 100, 50));
    // The centre is the origin plus half the size: 10 + 100/2 = 60 and 20 + 50/2 = 45.
    EXPECT_EQ(NavHelpers::position(&view), QPointF(60, 45));
    NavHelpers::setPosition(&view, QPointF(60, 45));
    EXPECT_EQ(ak::Geometry::frame(&view).topLeft(), QPointF(10, 20));
    NavHelpers::setPosition(&view, QPointF(200, 100));
    // Moving the centre keeps the size: 200 - 50 = 150 and 100 - 25 = 75.
    EXPECT_EQ(ak::Geometry::frame(&view), QRectF(150, 75, 100, 50));
    ak::Animator::setInstant(false);
}

TEST(PopoverViewKit, RoundedRectangles) {
    const QRectF rect(0, 0, 40, 10);
    // The radius is limited to half the shorter side: 8 is asked for, but a height of 10 allows 5.
    EXPECT_DOUBLE_EQ(RoundRect::radiusUsed(rect, 8), 5);
    const QPainterPath rounded = RoundRect::bezierPathWithRoundedRect(rect, 8);
    EXPECT_EQ(rounded.boundingRect(), rect);
    // The corner's arc is centred on (5, 5) with radius 5. This point is about 6.4 away from the
    // centre and so outside, while (5, 0.5) is 4.5 away and inside.
    EXPECT_FALSE(rounded.contains(QPointF(0.5, 0.5)));  // the corner is cut off
    EXPECT_TRUE(rounded.contains(QPointF(5, 0.5)));     // where the arc meets the edge
    EXPECT_TRUE(rounded.contains(QPointF(20, 5)));
    const QPainterPath plain = RoundRect::bezierPathWithRoundedRect(rect, 0);
    EXPECT_TRUE(plain.contains(QPointF(0.5, 0.5)));
    EXPECT_EQ(plain.boundingRect(), rect);
    QPainterPath path;
    // A rectangle without width adds nothing to the path.
    RoundRect::appendBezierPathWithRoundedRect(path, QRectF(5, 5, 0, 10), 3);
    EXPECT_TRUE(path.isEmpty());
}

TEST(PopoverViewKit, SnapshotAndDescription) {
    QWidget zero;
    zero.resize(0, 0);
    EXPECT_TRUE(NavHelpers::flattenViewHierarchyIntoImage(&zero).isNull());
    QWidget parent;
    parent.setObjectName("root");
    parent.resize(60, 40);
    parent.setStyleSheet("background: #ff0000");
    auto* child = new QLabel(&parent);
    child->setObjectName("label");
    ak::Geometry::setFrame(child, QRectF(0, 0, 20, 10));
    child->hide();
    const QImage image = NavHelpers::flattenViewHierarchyIntoImage(&parent);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(60, 40));
    // The sampled point lies outside the label's 20 by 10 area, so it shows the parent's own
    // background.
    EXPECT_EQ(image.pixelColor(30, 20).rgb(), QColor("#ff0000").rgb());
    // A window's frame is in terms of its screen; a child's, of its parent.
    parent.show();
    const QRectF window = ak::Geometry::frame(&parent);
    // One line per widget, with children indented by two spaces and a hidden one marked at the end
    // of its line.
    EXPECT_EQ(NavHelpers::subtreeDescription(&parent),
              QStringLiteral("QWidget \"root\" (%1, %2, 60, 40)\n"
                             "  QLabel \"label\" (0, 0, 20, 10) hidden\n")
                  .arg(window.x())
                  .arg(window.y()));
}
