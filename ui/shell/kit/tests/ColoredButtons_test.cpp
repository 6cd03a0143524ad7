/*
 * Drives the coloured buttons without showing a window: mouse events are sent straight to the
 * widget, and the result is read from a grabbed picture or from the view layer's properties.
 * awakeFromNib() is called by hand, as no interface file is loaded, and the order of the setters
 * around it matters to several checks. Colours set before it may be kept or replaced, depending on
 * the class.
 */
#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include "platform/appkitqt/Layer.h"
#include "ui/shell/kit/ColorHolder.h"
#include "ui/shell/kit/ColoredButton.h"

using kit::ColorHolder;
using kit::KorvantaButton;
namespace layer = kit::viewlayer;

namespace {

// sendEvent() runs the handler before it returns, so the pressed look can be checked at once. The
// point (5, 5) has to lie inside the button, which the tests ensure by resizing it to 80 by 24.
void press(QAbstractButton& button) {
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &down);
}
void release(QAbstractButton& button) {
    // The set of held buttons is empty because it describes the state after the release, while the
    // button argument still names the one let go.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &up);
}
// Samples the middle column but only the third row, for 80 by 24 the pixel (40, 2): below a
// one-pixel border and near the top edge, away from a vertically centred title.
QColor centre(QWidget& widget) {
    return widget.grab().toImage().pixelColor(widget.width() / 2, 2);
}

}  // namespace

TEST(ColoredButtons, ColoursAreMadeOnce) {
    // Addresses are compared, not values: two equal colours made separately would fail.
    EXPECT_EQ(&ColorHolder::normalColor(), &kit::sharedNormalColor());
    EXPECT_EQ(&ColorHolder::korvantaButtonColor(), &ColorHolder::korvantaButtonColor());
    EXPECT_EQ(ColorHolder::normalColor().alphaF(), 0.0f);
    EXPECT_NEAR(ColorHolder::receiveChatCellBackgroundColor().redF(), 250.0 / 255, 1e-6);
    EXPECT_NEAR(kit::sharedSlateGrayColor().greenF(), 129.0 / 255, 1e-6);
}

TEST(ColoredButtons, ViewLayerProperties) {
    QWidget plain;
    EXPECT_EQ(layer::cornerRadius(&plain), 0.0);
    layer::setCornerRadius(&plain, 4);  // no layer: nothing
    EXPECT_EQ(layer::cornerRadius(&plain), 0.0);
    EXPECT_FALSE(layer::backgroundColor(&plain).has_value());
    QWidget backed;
    // The same setters now have an effect, since they store into the layer that ensure() attaches.
    ak::Layer::ensure(&backed);
    layer::setBackgroundColor(&backed, QColor(Qt::red));
    EXPECT_EQ(layer::backgroundColor(&backed), QColor(Qt::red));
    layer::setBackgroundColor(&backed, std::nullopt);
    EXPECT_FALSE(layer::backgroundColor(&backed).has_value());
    layer::setMaskToBounds(&backed, true);
    EXPECT_TRUE(layer::maskToBounds(&backed));
}

TEST(ColoredButtons, NoColoursLeaveTheLayerAlone) {
    kit::ColoredButton button;
    button.resize(80, 24);
    // The green reads back below, so this button has a layer without any call to ensure(). With no
    // normal or highlight colour set, a press and release must not overwrite it.
    layer::setBackgroundColor(&button, QColor(Qt::green));
    press(button);
    release(button);
    EXPECT_EQ(layer::backgroundColor(&button), QColor(Qt::green));
    button.awakeFromNib();
    EXPECT_EQ(layer::cornerRadius(&button), 5.0);
}

TEST(ColoredButtons, KorvantaButtonFillsAndHighlights) {
    KorvantaButton plain;
    plain.resize(80, 24);
    plain.setButtonFont(QFont("DejaVu Sans", 13));
    plain.setTitle("Join");
    plain.awakeFromNib();
    EXPECT_EQ(plain.normalColor(), KorvantaButton::defaultNormalColor());
    EXPECT_EQ(plain.highlightedColor(), KorvantaButton::defaultHighlightColor());
    EXPECT_EQ(layer::cornerRadius(&plain), 3.0);
    EXPECT_EQ(centre(plain), QColor(75, 69, 218));
    press(plain);
    EXPECT_EQ(centre(plain), QColor(32, 32, 32));
    release(plain);
    EXPECT_EQ(centre(plain), QColor(75, 69, 218));
    ASSERT_TRUE(plain.attributedTitle().has_value());
    EXPECT_EQ(plain.attributedTitle()->color, QColor(Qt::white));
    EXPECT_EQ(plain.attributedTitle()->text, "Join");

    // A colour set before awakeFromNib() wins over the default fill that the first button
    // received.
    KorvantaButton fromNib;
    fromNib.setNormalColor(QColor(Qt::red));
    fromNib.awakeFromNib();
    EXPECT_EQ(fromNib.normalColor(), QColor(Qt::red));

    // Without a button font the title stays plain text, and no attributed title is made from it.
    KorvantaButton fontless;
    fontless.setTitle("Plain");
    EXPECT_EQ(fontless.title(), "Plain");
    EXPECT_FALSE(fontless.attributedTitle().has_value());
}

TEST(ColoredButtons, ClearButtonIsOutlined) {
    kit::ClearKorvantaButton button;
    button.resize(80, 24);
    button.setButtonFont(QFont("DejaVu Sans", 13));
    button.setNormalColor(QColor(Qt::red));  // the file's colour does not survive
    button.awakeFromNib();
    EXPECT_EQ(button.normalColor(), QColor(Qt::transparent));
    EXPECT_EQ(button.highlightedColor(), KorvantaButton::defaultHighlightColor());
    EXPECT_EQ(layer::borderColor(&button), button.buttonColor());
    EXPECT_EQ(layer::borderWidth(&button), 1.0);
    EXPECT_EQ(layer::cornerRadius(&button), 3.0);
    button.setTitle("Cancel");
    ASSERT_TRUE(button.attributedTitle().has_value());
    EXPECT_EQ(button.attributedTitle()->color, button.buttonColor());
    const QImage picture = button.grab().toImage();
    // rgb() reduces both colours to 8 bits a channel, the depth of the grabbed picture, before
    // they are compared.
    EXPECT_EQ(picture.pixelColor(40, 0).rgb(), button.buttonColor().rgb());  // the border
    picture.save(QString::fromUtf8(::testing::TempDir().c_str()) + "/clear-button.png");
}
