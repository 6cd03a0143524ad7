#include "Geometry.h"

#include <QtGui/QScreen>
#include <QtWidgets/QWidget>
#include <cmath>

namespace ak {

QRectF Geometry::flipped(const QRectF& rect, double parentHeight) {
    return QRectF(rect.x(), parentHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

double Geometry::parentHeight(const QWidget* widget) {
    if (widget == nullptr) return 0;
    if (const QWidget* parent = widget->parentWidget(); parent != nullptr && !widget->isWindow()) {
        return parent->height();
    }
    const QScreen* screen = widget->screen();
    return screen != nullptr ? screen->geometry().height() : 0;
}

QRectF Geometry::frame(const QWidget* widget) {
    if (widget == nullptr) return QRectF();
    // A window's geometry is its content's place on the screen; the window
    // manager's frame lies outside it.
    return flipped(QRectF(widget->geometry()), parentHeight(widget));
}

void Geometry::setFrame(QWidget* widget, const QRectF& frame) {
    if (widget == nullptr) return;
    const QRectF down = flipped(frame, parentHeight(widget));
    widget->setGeometry(QRect(
        static_cast<int>(std::lround(down.x())), static_cast<int>(std::lround(down.y())),
        static_cast<int>(std::lround(down.width())), static_cast<int>(std::lround(down.height()))));
}

void Geometry::setFrameOrigin(QWidget* widget, const QPointF& origin) {
    if (widget == nullptr) return;
    QRectF current = frame(widget);
    current.moveTopLeft(origin);  // in y-up terms the "top left" of QRectF is the origin
    setFrame(widget, current);
}

}  // namespace ak
