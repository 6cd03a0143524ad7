/*
 * Adapts a borrowed texture font to the glyph source that the text layout queries. A missing font
 * acts like one without glyphs and with zero kerning.
 */
#include "gui/window/GuiTextKitGlyphs.h"

#include "platform/freetypegl/TextureFont.h"

bool GuiTextKitGlyphs::getGlyph(uint32_t code, GuiGlyphMetrics& glyph) {
    const TextureGlyph* found = font_ != nullptr ? font_->getGlyph(code) : nullptr;
    // The output is left untouched on failure, so callers must test the result before using it.
    if (found == nullptr) return false;
    glyph.offsetX = found->offsetX;
    glyph.offsetY = found->offsetY;
    glyph.width = found->width;
    glyph.height = found->height;
    glyph.advanceX = found->advanceX;
    glyph.s0 = found->s0;
    glyph.t0 = found->t0;
    glyph.s1 = found->s1;
    glyph.t1 = found->t1;
    return true;
}

double GuiTextKitGlyphs::getKerning(uint32_t previousCode, uint32_t code) {
    return font_ != nullptr ? font_->getKerning(previousCode, code) : 0.0;
}
