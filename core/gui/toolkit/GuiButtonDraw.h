#pragma once

#include <cstdint>
#include <vector>

// The decisions of drawing a button, apart from the OpenGL calls that carry
// them out: whether it is drawn in this pass, the unit square it is drawn
// in, the projection of its anchor, the opacities of icon, border,
// background and text, and the pieces of a rounded background.

struct GuiButtonPassState {
    bool hasContext;  // an OpenGL context was shared from the parent
    int32_t flags;    // GuiComponent flags
    bool topPass;
    double alpha;  // before this drawing advances the fade
    double targetAlpha;
    bool toggleImage;
    bool pressed;
};

// True when this drawing leaves the button out (its children are still
// drawn): no context, GUI_FLAG_NO_DRAW, the other pass, or hidden and
// staying so, unless a pressed toggle icon keeps it.
bool guiButtonSkipsDrawing(const GuiButtonPassState& state);

// The button's rectangle in surface fractions. The pixel rectangle wins
// where it is set (position when both pixelX and pixelY are 0 or more, a
// size above 0); a button with a pixel value or a text needs a surface.
struct GuiButtonFrame {
    bool drawable = true;  // false: neither the button nor its children
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    double surfaceWidth = 1.0;  // W, the pixels of one unit across (1 without pixels)
};

struct GuiButtonGeometry {
    double x, y, width, height;                      // fractions, relative to the parent
    double pixelX, pixelY, pixelWidth, pixelHeight;  // negative: not set
    bool hasText;
    double surfaceWidth, surfaceHeight;
};

GuiButtonFrame guiButtonFrame(const GuiButtonGeometry& geometry);

// The model-view set-up for an anchor: anchor 0 projects left 0 to right 1,
// anchor 1 left -1 to right 0 and mirrors the translation; any other anchor
// only translates. Bottom 1, top 0, near 0, far 1 in both projections.
struct GuiButtonTransform {
    bool ortho;
    double left, right;
    double translateX, translateY;
};

GuiButtonTransform guiButtonTransform(int anchor, double absoluteX, double absoluteY);

enum class GuiButtonBackground { NONE, PLAIN, ROUNDED };

// Opacities (multipliers of the colour's own alpha); 0 means not drawn.
struct GuiButtonOpacities {
    bool iconDrawn = false;  // the icon replaces border, background and text
    double iconOpacity = 0.0;
    double borderOpacity = 0.0;
    GuiButtonBackground background = GuiButtonBackground::NONE;
    double backgroundOpacity = 0.0;
    double textOpacity = 0.0;
};

struct GuiButtonLookState {
    double alpha;  // a: the opacity with every ancestor's
    int32_t flags;
    bool hasImage;
    bool hasText;
    bool enabled;
    bool pressed;
    bool hovered;
    bool toggleImage;
};

GuiButtonOpacities guiButtonOpacities(const GuiButtonLookState& state);

// A rounded background in the unit square: a centre and four edge
// rectangles, and four fans around the inner corners through arc points at
// 0, 2, 22, 42, 62, 82 and 90 degrees, corner radius 5 pixels.
struct GuiUnitRect {
    double x0, y0, x1, y1;
};
struct GuiUnitPoint {
    double x, y;
};
struct GuiRoundedShape {
    std::vector<GuiUnitRect> rects;               // centre, top, right, bottom, left
    std::vector<std::vector<GuiUnitPoint>> fans;  // centre first, then the arc
};

inline constexpr double kGuiRoundedRadiusPx = 5.0;
inline constexpr double kGuiRoundedOpacity = 0.75;

// Empty for a button without a positive pixel size.
GuiRoundedShape guiRoundedBackground(double pixelWidth, double pixelHeight);
