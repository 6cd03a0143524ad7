/*
 * Holds the kit's fixed colours and gives access to layer properties through a plain widget
 * pointer. The colours are function-local statics, so callers may keep the returned references for
 * the life of the program. The viewlayer functions look the layer up on each call and keep no
 * state; they do not create a layer, so a view needs one before a write can take effect.
 */
#include "ColorHolder.h"

#include "platform/appkitqt/Layer.h"

namespace kit {

namespace {

// Components run from 0 to 1, so 8-bit values are divided by 255 first: 250 becomes about 0.98.
QColor rgb(double r, double g, double b, double a) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
QColor white(double w, double a) {
    return rgb(w, w, w, a);
}

}  // namespace

// The commas inside rgb(...) and white(...) do not split the macro's arguments because parentheses
// enclose them.
#define KIT_COLOUR(name, value)             \
    const QColor& ColorHolder::name() {     \
        static const QColor colour = value; \
        return colour;                      \
    }

// The second argument is the opacity: this is white at 40 percent.
KIT_COLOUR(modeButtonNormalColor, white(1.0, 0.4))
KIT_COLOUR(modeButtonSelectedColor, white(1.0, 1.0))
KIT_COLOUR(activeMeetingColor, rgb(1.0, 0.53, 0.0, 0.2))
KIT_COLOUR(normalColor, rgb(0.1, 0.1, 0.1, 0.0))
KIT_COLOUR(participatingColor, rgb(0.0, 0.5, 0.0, 0.2))
KIT_COLOUR(selectedColor, rgb(0.75, 0.75, 0.75, 0.75))
KIT_COLOUR(korvantaButtonColor, rgb(0.31, 0.27, 0.855, 1.0))
KIT_COLOUR(korvantaButtonHighlightColor, white(0.125, 1.0))
KIT_COLOUR(chatMessageTextColor, rgb(0.0, 0.0, 0.0, 0.78))
KIT_COLOUR(detectedLinkTextColor, rgb(0.294, 0.271, 0.855, 1.0))
KIT_COLOUR(receiveChatCellBackgroundColor, rgb(250.0 / 255, 250.0 / 255, 250.0 / 255, 1.0))
KIT_COLOUR(sendChatCellBackgroundColor, rgb(0.0, 0.0, 0.0, 0.03))

#undef KIT_COLOUR

const QColor& sharedNormalColor() {
    return ColorHolder::normalColor();
}

const QColor& sharedSeparatorGrayColor() {
    static const QColor colour = rgb(225.0 / 255, 225.0 / 255, 225.0 / 255, 1.0);
    return colour;
}

// ClearKorvantaButton builds the same 120, 129, 134 colour itself, so a change here does not reach
// that button.
const QColor& sharedSlateGrayColor() {
    static const QColor colour = rgb(120.0 / 255, 129.0 / 255, 134.0 / 255, 1.0);
    return colour;
}

namespace viewlayer {

// An empty result can mean no layer or a layer without a colour; the caller cannot tell which.
std::optional<QColor> backgroundColor(const QWidget* view) {
    const ak::Layer* layer = ak::Layer::of(view);
    return layer != nullptr ? layer->backgroundColor() : std::nullopt;
}
void setBackgroundColor(QWidget* view, std::optional<QColor> color) {
    if (ak::Layer* layer = ak::Layer::of(view)) layer->setBackgroundColor(color);
}
std::optional<QColor> borderColor(const QWidget* view) {
    const ak::Layer* layer = ak::Layer::of(view);
    return layer != nullptr ? layer->borderColor() : std::nullopt;
}
void setBorderColor(QWidget* view, std::optional<QColor> color) {
    if (ak::Layer* layer = ak::Layer::of(view)) layer->setBorderColor(color);
}
double borderWidth(const QWidget* view) {
    const ak::Layer* layer = ak::Layer::of(view);
    return layer != nullptr ? layer->borderWidth() : 0.0;
}
void setBorderWidth(QWidget* view, double width) {
    if (ak::Layer* layer = ak::Layer::of(view)) layer->setBorderWidth(width);
}
double cornerRadius(const QWidget* view) {
    const ak::Layer* layer = ak::Layer::of(view);
    return layer != nullptr ? layer->cornerRadius() : 0.0;
}
void setCornerRadius(QWidget* view, double radius) {
    if (ak::Layer* layer = ak::Layer::of(view)) layer->setCornerRadius(radius);
}
// The null test must stay first, since it stops the call on a missing layer.
bool maskToBounds(const QWidget* view) {
    const ak::Layer* layer = ak::Layer::of(view);
    return layer != nullptr && layer->masksToBounds();
}
void setMaskToBounds(QWidget* view, bool masks) {
    if (ak::Layer* layer = ak::Layer::of(view)) layer->setMasksToBounds(masks);
}

}  // namespace viewlayer

}  // namespace kit
