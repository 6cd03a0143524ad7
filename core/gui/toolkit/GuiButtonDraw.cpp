#include "gui/toolkit/GuiButtonDraw.h"

#include <cmath>
#include <numbers>

#include "gui/toolkit/GuiComponent.h"

namespace {

// The opacity shares of an icon's pieces.
constexpr double kIconBackgroundShare = 0.7;
constexpr double kIconShare = 0.6;
constexpr double kIconDisabledShare = 0.3;

constexpr double kRoundedArcDegrees[] = {0, 2, 22, 42, 62, 82, 90};

}  // namespace

bool guiButtonSkipsDrawing(const GuiButtonPassState& state) {
    if (!state.hasContext) return true;
    if (state.flags & GuiComponent::GUI_FLAG_NO_DRAW) return true;
    const bool topComponent = (state.flags & GuiComponent::GUI_FLAG_TOP_PASS) != 0;
    if (topComponent != state.topPass) return true;
    const bool gone = state.alpha <= 0.0 && state.targetAlpha <= 0.0;
    return gone && !(state.toggleImage && state.pressed);
}

GuiButtonFrame guiButtonFrame(const GuiButtonGeometry& g) {
    GuiButtonFrame frame;
    frame.x = g.x;
    frame.y = g.y;
    frame.width = g.width;
    frame.height = g.height;
    const bool positionSet = g.pixelX >= 0.0 && g.pixelY >= 0.0;
    if (!positionSet && !(g.pixelWidth > 0.0) && !(g.pixelHeight > 0.0) && !g.hasText) return frame;
    if (g.surfaceWidth == 0.0 || g.surfaceHeight == 0.0) {
        frame.drawable = false;
        return frame;
    }
    frame.surfaceWidth = g.surfaceWidth;
    if (positionSet) {
        frame.x = g.pixelX / g.surfaceWidth;
        frame.y = g.pixelY / g.surfaceHeight;
    }
    if (g.pixelWidth > 0.0) frame.width = g.pixelWidth / g.surfaceWidth;
    if (g.pixelHeight > 0.0) frame.height = g.pixelHeight / g.surfaceHeight;
    return frame;
}

GuiButtonTransform guiButtonTransform(int anchor, double absoluteX, double absoluteY) {
    switch (anchor) {
        case 0:
            return {true, 0.0, 1.0, absoluteX, absoluteY};
        case 1:
            return {true, -1.0, 0.0, -absoluteX, absoluteY};
        default:
            return {false, 0.0, 0.0, absoluteX, absoluteY};
    }
}

GuiButtonOpacities guiButtonOpacities(const GuiButtonLookState& s) {
    GuiButtonOpacities out;
    const bool border = (s.flags & GuiComponent::GUI_FLAG_BORDER) != 0;
    if (s.flags & GuiComponent::GUI_FLAG_NO_IMAGE) {
        out.iconDrawn = true;  // counts as drawn: nothing else either
        return out;
    }
    if (s.hasImage) {
        const double m = (s.toggleImage && s.pressed) ? 1.0 : s.alpha;
        out.iconDrawn = true;
        if (s.enabled) {
            if (border) out.borderOpacity = m;
            if (s.flags & GuiComponent::GUI_FLAG_BACKGROUND) {
                out.background = GuiButtonBackground::PLAIN;
                out.backgroundOpacity = kIconBackgroundShare * m;
            }
            out.iconOpacity = s.hovered ? m : kIconShare * m;
        } else {
            out.iconOpacity = kIconDisabledShare * m;
        }
        return out;
    }
    if (border) out.borderOpacity = s.alpha;
    if (s.enabled) {
        if (s.flags & GuiComponent::GUI_FLAG_ROUNDED) {
            out.background = GuiButtonBackground::ROUNDED;
            out.backgroundOpacity = kGuiRoundedOpacity * s.alpha;
        } else if (s.flags & GuiComponent::GUI_FLAG_BACKGROUND) {
            out.background = GuiButtonBackground::PLAIN;
            out.backgroundOpacity = s.alpha;
        }
    }
    if (s.hasText) out.textOpacity = s.alpha;
    return out;
}

GuiRoundedShape guiRoundedBackground(double pixelWidth, double pixelHeight) {
    GuiRoundedShape shape;
    if (!(pixelWidth > 0.0) || !(pixelHeight > 0.0)) return shape;
    const double rx = kGuiRoundedRadiusPx / pixelWidth;
    const double ry = kGuiRoundedRadiusPx / pixelHeight;
    shape.rects = {
        {rx, ry, 1 - rx, 1 - ry},  // centre
        {rx, 0, 1 - rx, ry},       // top
        {1 - rx, ry, 1, 1 - ry},   // right
        {rx, 1 - ry, 1 - rx, 1},   // bottom
        {0, ry, rx, 1 - ry},       // left
    };
    // Inner corners and the quadrant each arc sweeps, from the horizontal
    // edge's direction to the vertical one's.
    struct Corner {
        double cx, cy, dx, dy;
    };
    const Corner corners[] = {
        {rx, ry, -1, -1}, {1 - rx, ry, 1, -1}, {1 - rx, 1 - ry, 1, 1}, {rx, 1 - ry, -1, 1}};
    for (const Corner& corner : corners) {
        std::vector<GuiUnitPoint> fan{{corner.cx, corner.cy}};
        for (double degrees : kRoundedArcDegrees) {
            const double radians = degrees * std::numbers::pi / 180.0;
            fan.push_back({corner.cx + corner.dx * rx * std::sin(radians),
                           corner.cy + corner.dy * ry * std::cos(radians)});
        }
        shape.fans.push_back(fan);
    }
    return shape;
}
