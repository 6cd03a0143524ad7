#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include "platform/appkitqt/Layer.h"

using ak::Layer;

// Painted pixels of the layer: the fill inside, the border on the edge, the
// corners outside the rounded rectangle left alone.
TEST(AppKitLayerPaint, BackgroundBorderCornersAndClipping) {
    QWidget view;
    view.resize(60, 40);
    EXPECT_EQ(Layer::of(&view), nullptr);
    Layer* layer = Layer::ensure(&view);
    EXPECT_EQ(Layer::ensure(&view), layer);
    layer->setBackgroundColor(QColor(255, 0, 0));
    layer->setBorderColor(QColor(0, 0, 255));
    layer->setBorderWidth(2);
    layer->setCornerRadius(10);
    const QImage picture = view.grab().toImage();
    EXPECT_EQ(picture.pixelColor(30, 20), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(30, 0).blue(), 255);
    EXPECT_EQ(picture.pixelColor(30, 0).red(), 0);
    EXPECT_NE(picture.pixelColor(0, 0), QColor(255, 0, 0));  // outside the rounded corner
    layer->setMasksToBounds(true);
    EXPECT_FALSE(view.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(view.mask().contains(QPoint(30, 20)));
    layer->setBackgroundColor(std::nullopt);
    EXPECT_FALSE(layer->backgroundColor().has_value());
}
