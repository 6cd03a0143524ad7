/*
 * Paints and drives small custom controls: an image button with states and a badge, a popover
 * toggle, a disclosure triangle and a stand-alone badge. StateButton's state is an index into its
 * images and tool tips, so new images check it again and new tips refresh the one shown. Its mouse
 * handling is one small machine: a press sets clickStarted_, entering or leaving clears it, and a
 * release acts only while it is set. Both badges share the text measuring and the pill filling at
 * the top.
 */
#include "StateButton.h"

#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>

#include "ColorHolder.h"
#include "KitHost.h"
#include "platform/appkitqt/Geometry.h"

namespace kit {

namespace {

// A button up to 30 high counts as small: 9-pixel badge text and margin 6, against bold 13 and
// margin 8 above that.
constexpr double kSmallButtonHeight = 30;
constexpr double kSmallBadgeMargin = 6;
constexpr double kLargeBadgeMargin = 8;
constexpr double kBadgeViewMargin = 8;

QSizeF textSize(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    // The line height, not the height of the glyphs, so that a badge's text sits at the same level
    // whatever it says.
    return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

}  // namespace

QFont badgeSmallFont() {
    QFont font;
    font.setPixelSize(9);
    return font;
}

QFont badgeBoldFont() {
    QFont font;
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

StateButton::StateButton(QWidget* parent) : QWidget(parent) {
    setMouseTracking(false);
}

void StateButton::setState(int state) {
    // With no images yet any state falls back to 0, so the images have to be set before a state is
    // chosen.
    state_ = state;
    // Compared unsigned: a negative state counts as too large.
    if (static_cast<size_t>(static_cast<unsigned>(state_)) >= images_.size()) state_ = 0;
    updateToolTip();
    update();
}

void StateButton::setImages(std::vector<QImage> images) {
    images_ = std::move(images);
    // Runs the stored state through the range check again, as the new list may be shorter, and
    // repaints.
    setState(state_);
}

void StateButton::setToolTips(QStringList tips) {
    toolTips_ = std::move(tips);
    updateToolTip();
}

void StateButton::updateToolTip() {
    // Fewer tips than states is allowed: a state without one clears the tip.
    setToolTip(state_ >= 0 && state_ < toolTips_.size() ? toolTips_.at(state_) : QString());
}

void StateButton::setBadgeInfo(const QString& text) {
    badgeInfo_ = text;
    update();
}

QRectF StateButton::badgeRect() const {
    const double height = this->height();
    const BadgeAttributes attributes =
        badgeAttributes_
            ? *badgeAttributes_
            : BadgeAttributes{height <= kSmallButtonHeight ? badgeSmallFont() : badgeBoldFont(),
                              Qt::white};
    const double h = height / 3.0;
    const double p = height <= kSmallButtonHeight ? kSmallBadgeMargin : kLargeBadgeMargin;
    // Never narrower than high, so a short text gives a circle. At height 30, h is 10: text 4 wide
    // gives 10, text 12 wide gives 12 + 6 = 18.
    const double w = std::max(textSize(badgeInfo_, attributes.font).width() + p, h);
    // The top-right corner (y-up: y = top - h).
    return QRectF(width() - w, 0, w, h);
}

void StateButton::drawBadge(QPainter& painter) {
    if (!badgeAttributes_) {
        // Filled in before badgeRect() is asked, so the rectangle and the text below use the same
        // font.
        badgeAttributes_ = BadgeAttributes{
            height() <= kSmallButtonHeight ? badgeSmallFont() : badgeBoldFont(), Qt::white};
    }
    const QRectF badge = badgeRect();
    fillRounded(painter, badge, badge.height() / 2, ColorHolder::korvantaButtonColor());
    const QSizeF text = textSize(badgeInfo_, badgeAttributes_->font);
    painter.setFont(badgeAttributes_->font);
    painter.setPen(badgeAttributes_->color);
    const QFontMetricsF metrics(badgeAttributes_->font);
    painter.drawText(QPointF(badge.x() + (badge.width() - text.width()) / 2,
                             badge.y() + (badge.height() - text.height()) / 2 + metrics.ascent()),
                     badgeInfo_);
}

void StateButton::paintEvent(QPaintEvent*) {
    // State 0 is still out of range while there are no images; nothing is drawn then, not even the
    // badge.
    if (static_cast<size_t>(static_cast<unsigned>(state_)) >= images_.size()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), images_[static_cast<size_t>(state_)]);
    if (!badgeInfo_.isEmpty()) drawBadge(painter);
}

bool StateButton::event(QEvent* event) {
    // Handled before QWidget's own handling, which drops the mouse events
    // of a disabled widget.
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A press is noted whether or not enabled_ is set; only the release looks at it. Any
            // button but the right one counts as left.
            clickStarted_ = true;
            if (mouse->button() == Qt::RightButton) {
                rightDown();
            } else {
                leftDown();
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The pointer entered or left since the press, or no press came here: the release is
            // used up without a click.
            if (!clickStarted_) return true;
            if (!enabled_) {
                KitHost::current().bonk();
                return true;
            }
            if (mouse->button() == Qt::RightButton) {
                rightClicked();
            } else {
                leftClicked();
            }
            clickStarted_ = false;
            return true;
        }
        case QEvent::Enter:
            clickStarted_ = false;
            clickCanceled();
            return QWidget::event(event);
        case QEvent::Leave: {
            const QRectF frame = ak::Geometry::frame(this);
            KitHost::current().log("-[StateButton mouseExited:]",
                                   QStringLiteral("%1 frame={{%2, %3}, {%4, %5}} area=(null)")
                                       .arg(name())
                                       .arg(frame.x())
                                       .arg(frame.y())
                                       .arg(frame.width())
                                       .arg(frame.height()));
            // A release after this finds no click started and does nothing.
            clickStarted_ = false;
            clickCanceled();
            return QWidget::event(event);
        }
        default:
            return QWidget::event(event);
    }
}

void MomentaryButton::leftClicked() {
    clickCanceled();
    ak::Popover* shown = popover();
    if (shown == nullptr) return;
    if (shown->isShown()) {
        shown->close();
    } else {
        shown->showRelativeToRect(ak::Geometry::flipped(QRectF(rect()), height()), this,
                                  popoverEdge());
    }
}

DisclosureButton::DisclosureButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
}

void DisclosureButton::awakeFromNib(bool hasAction) {
    // clicked comes after the check state has flipped, so updateIsOpen reads the new one. With an
    // action, nothing is connected here, and updateIsOpen has to be called from elsewhere for
    // open_ to follow.
    if (!hasAction) connect(this, &QAbstractButton::clicked, this, [this] { updateIsOpen(); });
}

void DisclosureButton::updateIsOpen() {
    open_ = isChecked();
    KitHost::current().log("-[DisclosureButton updateIsOpen]",
                           QStringLiteral("isOpen=%1").arg(open_ ? 1 : 0));
}

void DisclosureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 16 by 16 button gives a box from 3 to 13 and, when checked, the triangle (3, 3), (13, 3),
    // (8, 13). The direction follows isChecked(), not open_.
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    QPolygonF triangle;
    if (isChecked()) {  // pointing down
        triangle << box.topLeft() << box.topRight() << QPointF(box.center().x(), box.bottom());
    } else {  // pointing right
        triangle << box.topLeft() << box.bottomLeft() << QPointF(box.right(), box.center().y());
    }
    painter.setBrush(palette().windowText());
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(triangle);
}

BadgeView::BadgeView(QWidget* parent)
    : QWidget(parent),
      badgeColor(ColorHolder::korvantaButtonColor()),
      badgeTintedColor(ColorHolder::korvantaButtonColor()),
      badgeAttributes{badgeBoldFont(), Qt::white},
      badgeTintedAttributes{badgeBoldFont(), Qt::white} {}

void BadgeView::awakeFromNib() {
    // Puts back the constructor's values, so colours and attributes set before this call are lost;
    // set custom ones after it.
    badgeColor = ColorHolder::korvantaButtonColor();
    badgeTintedColor = ColorHolder::korvantaButtonColor();
    badgeAttributes = BadgeAttributes{badgeBoldFont(), Qt::white};
    badgeTintedAttributes = badgeAttributes;
}

void BadgeView::setBadgeInfo(const QString& text) {
    badgeInfo_ = text;
    update();
}

void BadgeView::setIsTinted(bool tinted) {
    tinted_ = tinted;
    update();
}

void BadgeView::paintEvent(QPaintEvent*) {
    if (badgeInfo_.isEmpty()) return;
    const BadgeAttributes& attributes = tinted_ ? badgeTintedAttributes : badgeAttributes;
    const QSizeF text = textSize(badgeInfo_, attributes.font);
    const double h = height();
    // At least as wide as high: at height 20, text 7 wide gives 20 and text 30 wide gives 38.
    const double w = std::max(text.width() + kBadgeViewMargin, h);
    drawnRect_ = QRectF(leftJustified_ ? 0 : width() - w, 0, w, h);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, drawnRect_, h / 2, tinted_ ? badgeTintedColor : badgeColor);
    painter.setFont(attributes.font);
    painter.setPen(attributes.color);
    const QFontMetricsF metrics(attributes.font);
    // The baseline sits one pixel above exact centring.
    painter.drawText(QPointF(drawnRect_.x() + (w - text.width()) / 2,
                             (h - text.height()) / 2 + metrics.ascent() - 1),
                     badgeInfo_);
}

}  // namespace kit
