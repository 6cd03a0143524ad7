#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "platform/appkitqt/Alert.h"

// A sheet on its window, window-modal; its buttons answer 1000, 1001, 1002
// in the order they were added; the accessory view sits in the box.
TEST(AppKitAlert, SheetCodesAndAccessory) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    const struct {
        int pressed;
        int code;
    } cases[] = {{0, 1000}, {1, 1001}, {2, 1002}};
    for (const auto& c : cases) {
        ak::Alert alert;
        alert.setMessageText("Are you sure you want to quit during an ongoing call?");
        alert.setInformativeText("Quitting terminates the call.");
        alert.addButtonWithTitle("Quit");
        alert.addButtonWithTitle("Cancel");
        alert.addButtonWithTitle("Later");
        auto* field = new QLineEdit;
        alert.setAccessoryView(field);
        int answered = 0;
        alert.beginSheetModalForWindow(&window, [&](int code) { answered = code; });
        ASSERT_TRUE(alert.box()->isVisible());
        EXPECT_EQ(alert.box()->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert.box()->parentWidget(), &window);
        EXPECT_TRUE(alert.box()->isAncestorOf(field));
        EXPECT_EQ(static_cast<QAbstractButton*>(alert.box()->defaultButton()), alert.buttons()[0]);
        alert.buttons()[size_t(c.pressed)]->click();
        EXPECT_EQ(answered, c.code);
        EXPECT_FALSE(alert.box()->isVisible());
    }
}
