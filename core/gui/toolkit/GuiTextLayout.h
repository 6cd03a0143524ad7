#pragma once

#include <cstdint>
#include <vector>

#include "gui/toolkit/GuiButtonLook.h"

// Places a button's text as glyph quads in the button's unit square, for the
// vertex format "v3f:t2f:c4f" (position, texture coordinates, colour, all
// float) drawn as triangles. The glyph metrics are pixels of the font, so
// the text keeps its point size whatever the button's size.

// One glyph of a texture font: its bitmap's offset from the pen (x right,
// y up from the baseline), size, advance and place in the glyph atlas.
struct GuiGlyphMetrics {
    double offsetX = 0.0, offsetY = 0.0;
    double width = 0.0, height = 0.0;
    double advanceX = 0.0;
    float s0 = 0.0f, t0 = 0.0f, s1 = 0.0f, t1 = 0.0f;
};

// The texture font as the layout asks it.
class GuiGlyphSource {
public:
    virtual ~GuiGlyphSource() = default;
    // The glyph of a character, loaded on demand; false when the font has
    // none (or the atlas has no room for it).
    virtual bool getGlyph(uint32_t code, GuiGlyphMetrics& glyph) = 0;
    // The kerning between the previous character and this one, in pixels.
    virtual double getKerning(uint32_t previousCode, uint32_t code) = 0;
};

struct GuiTextVertex {
    float x, y, z;
    float s, t;
    float r, g, b, a;
};

struct GuiTextQuads {
    std::vector<GuiTextVertex> vertices;
    // Six a glyph (two triangles: 0 1 2, 0 2 3 of its four vertices).
    std::vector<uint32_t> indices;
};

struct GuiTextPlacement {
    double buttonWidthPx;  // Q: the surface width times the button's width
    double pixelHeight;    // the button's pixelHeight; 20 is used when not above 0
    double fontSize;       // points: the baseline lies this many pixels below the top
    bool centered;         // textCentered 1
};

// The line height used when the button has no pixel height.
inline constexpr double kGuiTextDefaultLineHeight = 20.0;

// The pen start of a centred text: (Q - T) / 2 with T the text's advance
// including kerning; negative for a text wider than the button.
double guiTextCenteredStart(GuiGlyphSource& font, const std::vector<uint32_t>& text,
                            double buttonWidthPx);

// The quads of a UTF-8 text; none for a button without width. Characters
// without a glyph are skipped; kerning and positions are cut to integers.
GuiTextQuads guiLayoutText(GuiGlyphSource& font, const char* utf8,
                           const GuiTextPlacement& placement, const GuiRGBA& color);

// The UTF-8 text as 32-bit characters.
std::vector<uint32_t> guiDecodeUtf8(const char* utf8);
