#include "gui/toolkit/GuiButtonLook.h"

#include "gui/toolkit/GuiEvent.h"

namespace {

constexpr GuiRGBA kButtonTextColor{0.0, 0.0, static_cast<double>(0.3f), 1.0};
constexpr GuiRGBA kButtonPressedTextColor{1.0, 1.0, 1.0, 1.0};
constexpr GuiRGBA kButtonBorderColor{static_cast<double>(0.2f), static_cast<double>(0.3f),
                                     static_cast<double>(0.3f), 1.0};
constexpr GuiRGBA kButtonBackgroundColor{static_cast<double>(0.054f), static_cast<double>(0.1913f),
                                         static_cast<double>(0.27734f), 0.5};

bool isSingleInputType(int type) {
    return type != 0 && (type & (type - 1)) == 0 && (type & GuiEvent::kInputTypes) != 0;
}

}  // namespace

GuiButtonColors::GuiButtonColors() {
    for (int state = 0; state < kStates; ++state) {
        text[state] =
            state == (STATE_ENABLED | STATE_PRESSED) ? kButtonPressedTextColor : kButtonTextColor;
        border[state] = kButtonBorderColor;
        background[state] = kButtonBackgroundColor;
    }
}

bool guiButtonAcceptsEvent(int eventType, bool enabled, bool visible, int32_t ignoredEvents) {
    if (!enabled) return false;
    if (!isSingleInputType(eventType)) return true;
    if (!visible) return false;
    return ignoredEvents == 0 || (ignoredEvents & eventType) != eventType;
}

GuiTexRect GuiTexRect::inAtlas(int x, int y, int w, int h, double atlasSize) {
    GuiTexRect rect;
    if (!(atlasSize > 0.0)) return rect;  // no atlas: no icon
    rect.u0 = x / atlasSize;
    rect.u1 = (x + w) / atlasSize;
    rect.v0 = y / atlasSize;
    rect.v1 = (y + h) / atlasSize;
    return rect;
}
