#include "Popover.h"

#include <QtGui/QHideEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>

#include "Geometry.h"

namespace ak {

// The popup window: paints the white rounded body and the arrow toward the
// rectangle, and reports its hiding (a click outside hides a popup).
class Popover::Frame : public QWidget {
public:
    explicit Frame(Popover* owner)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), owner_(owner) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setSpacing(0);
        layout_ = layout;
    }
    void place(int edge) {
        edge_ = edge;
        const int a = kArrowHeight;
        layout_->setContentsMargins(edge == MaxX ? a : 0, edge == MinY ? a : 0,
                                    edge == MinX ? a : 0, edge == MaxY ? a : 0);
    }
    QVBoxLayout* layout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int a = kArrowHeight;
        QRectF body = rect();
        QPolygonF arrow;
        const QPointF c = body.center();
        const double half = kArrowWidth / 2.0;
        switch (edge_) {
            case MaxY:  // above the rectangle: the arrow points down
                body.adjust(0, 0, 0, -a);
                arrow << QPointF(c.x() - half, body.bottom()) << QPointF(c.x(), rect().bottom())
                      << QPointF(c.x() + half, body.bottom());
                break;
            case MinY:
                body.adjust(0, a, 0, 0);
                arrow << QPointF(c.x() - half, body.top()) << QPointF(c.x(), rect().top())
                      << QPointF(c.x() + half, body.top());
                break;
            case MinX:
                body.adjust(0, 0, -a, 0);
                arrow << QPointF(body.right(), c.y() - half) << QPointF(rect().right(), c.y())
                      << QPointF(body.right(), c.y() + half);
                break;
            default:
                body.adjust(a, 0, 0, 0);
                arrow << QPointF(body.left(), c.y() - half) << QPointF(rect().left(), c.y())
                      << QPointF(body.left(), c.y() + half);
                break;
        }
        QPainterPath path;
        path.addRoundedRect(body, kCornerRadius, kCornerRadius);
        path.addPolygon(arrow);
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path.simplified(), Qt::white);
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        owner_->frameHidden();
    }

private:
    Popover* owner_;
    QVBoxLayout* layout_ = nullptr;
    int edge_ = MaxY;
};

Popover::Popover(QObject* parent) : QObject(parent), frame_(new Frame(this)) {}

Popover::Frame* Popover::frame() const {
    return static_cast<Frame*>(frame_);
}

Popover::~Popover() {
    if (content_) content_->setParent(nullptr);
    shown_ = false;  // no delegate calls while going
    delete frame_;
}

void Popover::setContentView(QWidget* content) {
    if (content_ == content) return;
    if (content_) content_->setParent(nullptr);
    content_ = content;
    if (content_) frame()->layout()->addWidget(content_);
}

bool Popover::isShown() const {
    return shown_;
}

void Popover::showRelativeToRect(const QRectF& rect, QWidget* view, int edge) {
    if (view == nullptr || shown_) return;
    edge_ = edge;
    frame()->place(edge);
    frame_->adjustSize();
    const QSize size = frame_->sizeHint().expandedTo(frame_->minimumSizeHint());
    // The rectangle on the screen, y-down.
    const QRectF down = Geometry::flipped(rect, view->height());
    const QPoint topLeft = view->mapToGlobal(down.topLeft().toPoint());
    const QRect target(topLeft, down.size().toSize());
    QPoint at;
    switch (edge) {
        case MaxY:
            at = QPoint(target.center().x() - size.width() / 2, target.top() - size.height());
            break;
        case MinY:
            at = QPoint(target.center().x() - size.width() / 2, target.bottom() + 1);
            break;
        case MinX:
            at = QPoint(target.left() - size.width(), target.center().y() - size.height() / 2);
            break;
        default:
            at = QPoint(target.right() + 1, target.center().y() - size.height() / 2);
            break;
    }
    if (delegate_ != nullptr) delegate_->popoverWillShow(this);
    shown_ = true;
    frame_->resize(size);
    frame_->move(at);
    frame_->show();
}

void Popover::close() {
    if (!shown_) return;
    frame_->hide();  // frameHidden tells the delegate
}

void Popover::toggle(const QRectF& rect, QWidget* view, int edge) {
    if (shown_) {
        close();
    } else {
        showRelativeToRect(rect, view, edge);
    }
}

void Popover::frameHidden() {
    if (!shown_ || closing_) return;
    closing_ = true;
    if (delegate_ != nullptr) delegate_->popoverWillClose(this);
    shown_ = false;
    if (delegate_ != nullptr) delegate_->popoverDidClose(this);
    closing_ = false;
}

}  // namespace ak
