#include "Layer.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtWidgets/QWidget>

namespace ak {

namespace {

constexpr const char* kLayerName = "ak.layer";

}  // namespace

Layer* Layer::of(const QWidget* view) {
    if (view == nullptr) return nullptr;
    return view->findChild<Layer*>(QString::fromLatin1(kLayerName), Qt::FindDirectChildrenOnly);
}

Layer* Layer::ensure(QWidget* view) {
    if (view == nullptr) return nullptr;
    if (Layer* existing = of(view)) return existing;
    return new Layer(view);
}

Layer::Layer(QWidget* view) : QObject(view), view_(view) {
    setObjectName(QString::fromLatin1(kLayerName));
    view_->installEventFilter(this);
}

void Layer::setBackgroundColor(std::optional<QColor> color) {
    background_ = color;
    changed();
}
void Layer::setBorderColor(std::optional<QColor> color) {
    border_ = color;
    changed();
}
void Layer::setBorderWidth(double width) {
    borderWidth_ = width;
    changed();
}
void Layer::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    changed();
}
void Layer::setMasksToBounds(bool masks) {
    masks_ = masks;
    changed();
}

void Layer::changed() {
    updateMask();
    view_->update();
}

void Layer::updateMask() {
    if (!masks_) {
        view_->clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(view_->rect()), cornerRadius_, cornerRadius_);
    view_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

bool Layer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize && masks_) updateMask();
    if (watched != view_ || event->type() != QEvent::Paint) return false;
    QPainter painter(view_);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(view_->rect());
    const double inset = borderWidth_ / 2.0;
    const QRectF body = bounds.adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(body, cornerRadius_, cornerRadius_);
    if (background_) painter.fillPath(shape, *background_);
    if (border_ && borderWidth_ > 0) {
        painter.setPen(QPen(*border_, borderWidth_));
        painter.drawPath(shape);
    }
    return false;  // the view paints itself over it
}

}  // namespace ak
