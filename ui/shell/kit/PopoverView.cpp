/*
 * Counts open popovers in the shared KitHost, places, snapshots and describes widgets, and builds
 * rounded-rectangle paths. Positions are centres worked out from a widget's y-up frame through
 * anchorPoint(), in both directions. The path builder limits the radius first and then joins four
 * corner arcs, each starting from where the path stands.
 */
#include "PopoverView.h"

#include <QtGui/QPixmap>
#include <algorithm>
#include <cmath>

#include "KitHost.h"
#include "platform/appkitqt/Animator.h"
#include "platform/appkitqt/Geometry.h"

namespace kit {

void PopoverView::popoverWillShow(ak::Popover*) {
    KitHost& host = KitHost::current();
    // A show has to be matched by one close, or the shared count drifts.
    host.setAnyPopovers(host.anyPopovers() + 1);
}

void PopoverView::popoverWillClose(ak::Popover*) {
    KitHost& host = KitHost::current();
    host.setAnyPopovers(host.anyPopovers() - 1);
}

QPointF NavHelpers::position(const QWidget* view) {
    const QRectF frame = ak::Geometry::frame(view);
    return QPointF(frame.x() + anchorPoint().x() * frame.width(),
                   frame.y() + anchorPoint().y() * frame.height());
}

void NavHelpers::setPosition(QWidget* view, const QPointF& point) {
    if (view == nullptr) return;
    const QRectF frame = ak::Geometry::frame(view);
    const QPointF from = frame.topLeft();
    // The origin that puts the centre on the point: a 100 by 40 view sent to (100, 100) gets
    // origin (50, 80). The size is read once here, so only the origin is animated.
    const QPointF to(point.x() - anchorPoint().x() * frame.width(),
                     point.y() - anchorPoint().y() * frame.height());
    ak::Animator::animate(view, from, to, kPositionAnimationSeconds, [view](const QVariant& value) {
        ak::Geometry::setFrameOrigin(view, value.toPointF());
    });
}

QImage NavHelpers::flattenViewHierarchyIntoImage(QWidget* view) {
    if (view == nullptr || view->width() <= 0 || view->height() <= 0) return QImage();
    return view->grab().toImage();
}

QString NavHelpers::subtreeDescription(const QWidget* view) {
    if (view == nullptr) return QString();
    QString text;
    // A std::function rather than a plain lambda, since it has to call itself by name.
    std::function<void(const QWidget*, int)> describe = [&](const QWidget* widget, int depth) {
        const QRectF frame = ak::Geometry::frame(widget);
        text +=
            QString(depth * 2, u' ') +
            QStringLiteral("%1 \"%2\" (%3, %4, %5, %6)%7\n")
                .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
                .arg(frame.x())
                .arg(frame.y())
                .arg(frame.width())
                .arg(frame.height())
                .arg(widget->isHidden() ? QStringLiteral(" hidden") : QString());
        for (const QObject* child : widget->children()) {
            // Child windows such as dialogs have a place of their own on the screen, so they are
            // left out with their subtrees.
            if (const auto* sub = qobject_cast<const QWidget*>(child);
                sub != nullptr && !sub->isWindow()) {
                describe(sub, depth + 1);
            }
        }
    };
    describe(view, 0);
    return text;
}

double RoundRect::radiusUsed(const QRectF& rect, float radius) {
    // At half the smaller side the arcs of neighbouring corners just meet: a 100 by 20 rectangle
    // asked for 15 gets 10.
    return std::min<double>(radius, std::min(rect.width(), rect.height()) / 2.0);
}

namespace {

// An arc of the radius from the current point's line towards `corner`, then
// on towards `next` (the tangent arc of PostScript's arct), drawn as one
// cubic quarter of a circle.
void arcThrough(QPainterPath& path, const QPointF& corner, const QPointF& next, double radius) {
    const QPointF current = path.currentPosition();
    auto unit = [](QPointF v) {
        const double length = std::hypot(v.x(), v.y());
        return length > 0 ? v / length : QPointF();
    };
    // The tangent points lie one radius from the corner on either side, which holds for right
    // angles. From (50, 20) with corner (0, 20), next (0, 0) and radius 5 they are (5, 20) and (0,
    // 15).
    const QPointF start = corner + unit(current - corner) * radius;
    const QPointF end = corner + unit(next - corner) * radius;
    // The control points of a quarter circle lie 0.5523 of the radius from
    // the tangent points towards the corner.
    constexpr double kKappa = 0.5522847498;
    path.lineTo(start);
    path.cubicTo(start + (corner - start) * kKappa, end + (corner - end) * kKappa, end);
}

}  // namespace

void RoundRect::appendBezierPathWithRoundedRect(QPainterPath& path, const QRectF& rect,
                                                float radius) {
    if (rect.isEmpty()) return;
    if (radius <= 0) {
        path.addRect(rect);
        return;
    }
    const double r = radiusUsed(rect, radius);
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    // Starting in the middle of an edge gives the first arc a line to come in along, and
    // closeSubpath draws the other half of that edge after the last.
    path.moveTo(x + w / 2, y + h);
    arcThrough(path, QPointF(x, y + h), QPointF(x, y), r);
    arcThrough(path, QPointF(x, y), QPointF(x + w, y), r);
    arcThrough(path, QPointF(x + w, y), QPointF(x + w, y + h), r);
    arcThrough(path, QPointF(x + w, y + h), QPointF(x, y + h), r);
    path.closeSubpath();
}

QPainterPath RoundRect::bezierPathWithRoundedRect(const QRectF& rect, float radius) {
    QPainterPath path;
    appendBezierPathWithRoundedRect(path, rect, radius);
    return path;
}

}  // namespace kit
