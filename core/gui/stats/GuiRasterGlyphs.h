#pragma once

#include <cstdint>

class UniFontRaster;

// Sets the current OpenGL colour from an ARGB word.
void guiSetGLColor(uint32_t argb);

// The diagnostic windows' text: one 8 x 8 alpha texture per character code
// of a raster font (its non-zero pixels fully opaque, linear filtering,
// clamped), name 0 for a code without a glyph. Made and deleted in the
// calling thread's current context.
class GuiRasterGlyphs {
public:
    static constexpr int kCodes = 256;
    static constexpr int kCell = 8;
    // The printed cell of a 5 x 7 character.
    static constexpr int kGlyphWidth = 5;
    static constexpr int kGlyphHeight = 7;

    void create(const UniFontRaster* font);
    void destroy();
    unsigned get(unsigned char code) const { return textures_[code]; }
    // Prints text one cell a character from (x, y), in the current colour and
    // with texturing on; a code without a glyph leaves its cell empty. upwardY:
    // the projection's y grows upwards, so the glyph's top row is at y + 7.
    void print(const char* text, int x, int y, bool upwardY) const;

private:
    unsigned textures_[kCodes] = {};
};

// The raster font "ddt_5x7" with one reference, or null.
UniFontRaster* guiRasterFont5x7();
