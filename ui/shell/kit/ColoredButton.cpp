/*
 * Draws buttons whose fill lives in the widget's layer and whose title is painted on top. Presses,
 * releases and colour changes all lead to updateLayer(), which picks the colour for the current
 * state. The subclasses restyle the title whenever it is set and apply their look in
 * awakeFromNib(), which relies on the button font being set before it.
 */
#include "ColoredButton.h"

#include <QtGui/QPainter>

#include "ColorHolder.h"
#include "platform/appkitqt/Layer.h"

namespace kit {

ColoredButton::ColoredButton(QWidget* parent) : QAbstractButton(parent) {
    // Comes first because the viewlayer setters do nothing on a view without a layer.
    ak::Layer::ensure(this);
    // A press and a release repaint the layer, as the view system asks a
    // layer-backed button to.
    connect(this, &QAbstractButton::pressed, this, [this] { updateLayer(); });
    connect(this, &QAbstractButton::released, this, [this] { updateLayer(); });
}

// A colour change marks the button for display, which repaints its layer.
void ColoredButton::setNormalColor(std::optional<QColor> color) {
    normal_ = color;
    updateLayer();
    update();
}

void ColoredButton::setHighlightedColor(std::optional<QColor> color) {
    highlighted_ = color;
    updateLayer();
    update();
}

void ColoredButton::updateLayer() {
    const std::optional<QColor> colour = isDown() ? highlightedColor() : normalColor();
    // With only a normal colour set, a press leaves the normal fill showing.
    if (!colour) return;
    viewlayer::setBackgroundColor(this, colour);
}

void ColoredButton::awakeFromNib() {
    viewlayer::setCornerRadius(this, 5);
}

void ColoredButton::styleTitleWithColor(const QColor& color) {
    if (!buttonFont_) return;
    // A copy of the title, font and alignment as they are now; a later change to any of them shows
    // only after styling again.
    styled_ = StyledTitle{title(), *buttonFont_, color, alignment_};
    update();
}

void ColoredButton::paintEvent(QPaintEvent*) {
    // The layer is painted under this by its event filter.
    QPainter painter(this);
    if (styled_) {
        painter.setFont(styled_->font);
        painter.setPen(styled_->color);
        painter.drawText(rect(), static_cast<int>(styled_->alignment | Qt::AlignVCenter),
                         styled_->text);
    } else {
        painter.drawText(rect(), static_cast<int>(alignment_ | Qt::AlignVCenter), text());
    }
}

void KorvantaButton::setTitle(const QString& title) {
    ColoredButton::setTitle(title);
    styleTitleWithColor(Qt::white);
}

// Replaces the base version without calling it, so the radius is 3 and not 5.
void KorvantaButton::awakeFromNib() {
    styleTitleWithColor(Qt::white);
    if (!highlightedColor()) setHighlightedColor(defaultHighlightColor());
    if (!normalColor()) setNormalColor(defaultNormalColor());
    viewlayer::setCornerRadius(this, 3);
}

ClearKorvantaButton::ClearKorvantaButton(QWidget* parent)
    : KorvantaButton(parent),
      buttonColor_(QColor::fromRgbF(120.0f / 255, 129.0f / 255, 134.0f / 255, 1.0f)) {}

void ClearKorvantaButton::setTitle(const QString& title) {
    KorvantaButton::setTitle(title);
    // Must follow the base call, which has just styled the title white.
    styleTitleWithColor(buttonColor_);
}

void ClearKorvantaButton::awakeFromNib() {
    styleTitleWithColor(buttonColor_);
    setHighlightedColor(defaultHighlightColor());
    // Transparent is a colour, unlike an empty optional, so a release clears the highlight instead
    // of leaving it in the layer.
    setNormalColor(QColor(Qt::transparent));
    viewlayer::setBorderColor(this, buttonColor_);
    viewlayer::setBorderWidth(this, 1);
    viewlayer::setCornerRadius(this, 3);
}

}  // namespace kit
