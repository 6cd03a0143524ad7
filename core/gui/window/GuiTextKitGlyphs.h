#pragma once

#include "gui/toolkit/GuiTextLayout.h"

class TextureFont;

// Our FreeType text kit's texture font as the button text layout asks it:
// glyphs loaded into the font's atlas on demand, kerning in pixels.
class GuiTextKitGlyphs : public GuiGlyphSource {
public:
    explicit GuiTextKitGlyphs(TextureFont* font) : font_(font) {}
    bool getGlyph(uint32_t code, GuiGlyphMetrics& glyph) override;
    double getKerning(uint32_t previousCode, uint32_t code) override;

private:
    TextureFont* font_;  // not owned
};
