#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>

class QWidget;

namespace ak {

// Frames as the interface's code states them: origin at the bottom left of
// the parent, y growing upwards (a top-level window's parent is its screen).
// Qt places widgets from the top left, y downwards; this file is the one
// place that converts.
//
//   y-up:   (x, y, w, h) in a parent of height H
//   y-down: (x, H - y - h, w, h)
class Geometry {
public:
    // The rectangle converted between the two forms (the conversion is its
    // own inverse).
    static QRectF flipped(const QRectF& rect, double parentHeight);

    // The widget's frame in y-up terms of its parent (or its screen).
    static QRectF frame(const QWidget* widget);
    static void setFrame(QWidget* widget, const QRectF& frame);
    static void setFrameOrigin(QWidget* widget, const QPointF& origin);
    // The height the widget's frame is measured in.
    static double parentHeight(const QWidget* widget);
};

}  // namespace ak
