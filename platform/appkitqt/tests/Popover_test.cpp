#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "platform/appkitqt/Popover.h"

using ak::Popover;

namespace {

struct Calls : ak::PopoverDelegate {
    std::vector<std::string> seen;
    void popoverWillShow(Popover*) override { seen.push_back("willShow"); }
    void popoverWillClose(Popover*) override { seen.push_back("willClose"); }
    void popoverDidClose(Popover*) override { seen.push_back("didClose"); }
};

}  // namespace

// Above (edge 3) the popup's bottom meets the rectangle's top, centred on it;
// below (edge 1) its top meets the rectangle's bottom. The delegate hears of
// showing and closing, also when the popup is hidden from outside.
TEST(AppKitPopover, PlacesAtTheEdgeAndTellsTheDelegate) {
    QWidget view;
    view.setGeometry(100, 100, 400, 300);
    view.show();
    QLabel content("content");
    content.setFixedSize(120, 60);
    Popover popover;
    Calls calls;
    popover.setDelegate(&calls);
    popover.setContentView(&content);

    // The rectangle (y-up in the view): x 180..220, y 20..40, so y-down 260..280.
    const QRectF rect(180, 20, 40, 20);
    popover.showRelativeToRect(rect, &view, Popover::MaxY);
    ASSERT_TRUE(popover.isShown());
    const QRect placed = popover.window()->geometry();
    const QRect target(view.mapToGlobal(QPoint(180, 260)), QSize(40, 20));
    EXPECT_EQ(placed.bottom() + 1, target.top());
    EXPECT_NEAR(placed.center().x(), target.center().x(), 1);
    EXPECT_EQ(placed.height(), 60 + Popover::kArrowHeight);
    popover.close();
    EXPECT_FALSE(popover.isShown());

    popover.toggle(rect, &view, Popover::MinY);
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(popover.window()->geometry().top(), target.bottom() + 1);
    popover.window()->hide();  // as a click outside does
    EXPECT_FALSE(popover.isShown());
    popover.toggle(rect, &view, Popover::MinY);
    popover.toggle(rect, &view, Popover::MinY);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"willShow", "willClose", "didClose", "willShow",
                                                    "willClose", "didClose", "willShow",
                                                    "willClose", "didClose"}));
}

// The body is painted white, the arrow too; outside both the popup is clear.
TEST(AppKitPopover, PaintsBodyAndArrow) {
    QWidget view;
    view.setGeometry(0, 0, 300, 300);
    view.show();
    QWidget content;
    content.setFixedSize(100, 50);
    Popover popover;
    popover.setContentView(&content);
    popover.showRelativeToRect(QRectF(100, 100, 20, 20), &view, Popover::MaxY);
    const QImage picture = popover.window()->grab().toImage();
    ASSERT_EQ(picture.height(), 50 + Popover::kArrowHeight);
    const int middle = picture.width() / 2;
    EXPECT_EQ(picture.pixelColor(middle, 25).rgb(), QColor(Qt::white).rgb());      // body
    EXPECT_EQ(picture.pixelColor(middle, 50 + 3).rgb(), QColor(Qt::white).rgb());  // arrow
    EXPECT_LT(picture.pixelColor(2, 50 + 8).alpha(), 10);  // beside the arrow
    picture.save(QString::fromUtf8(::testing::TempDir().c_str()) + "/popover.png");
}
