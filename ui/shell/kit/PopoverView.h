#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>

#include "platform/appkitqt/Popover.h"

namespace kit {

// The content view and delegate of the in-call popovers: it keeps the state
// singleton's count of open popovers (KitHost::anyPopovers), one up as a
// popover shows and one down as it closes. Subclasses that handle these
// themselves call these first. Main thread only.
class PopoverView : public QWidget, public ak::PopoverDelegate {
public:
    explicit PopoverView(QWidget* parent = nullptr) : QWidget(parent) {}

    void popoverWillShow(ak::Popover* popover) override;
    void popoverWillClose(ak::Popover* popover) override;
};

// Centre-based positioning, snapshots and a description of a view subtree.
class NavHelpers {
public:
    // The point of a view (in fractions of its size) that position means.
    static QPointF anchorPoint() { return QPointF(0.5, 0.5); }
    // The centre of the view's y-up frame.
    static QPointF position(const QWidget* view);
    // Moves the view so that its centre lies at the point (y-up, in its
    // parent), animated from the old origin to the new one.
    static void setPosition(QWidget* view, const QPointF& point);
    static constexpr double kPositionAnimationSeconds = 0.25;

    // An image of the view and its subviews; null for a view of zero size.
    static QImage flattenViewHierarchyIntoImage(QWidget* view);
    // One line per view, indented by depth: class, object name, y-up frame,
    // and "hidden" for a hidden view.
    static QString subtreeDescription(const QWidget* view);
};

// Rounded rectangles with one corner radius, built from four corner arcs
// from the middle of the top edge (y-up), as the texture text draws them.
class RoundRect {
public:
    static QPainterPath bezierPathWithRoundedRect(const QRectF& rect, float radius);
    static void appendBezierPathWithRoundedRect(QPainterPath& path, const QRectF& rect,
                                                float radius);
    // The radius used: the smaller of the one asked for and half the
    // smaller side.
    static double radiusUsed(const QRectF& rect, float radius);
};

}  // namespace kit
