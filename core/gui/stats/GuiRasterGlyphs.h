#pragma once

class UniFontRaster;

// The diagnostic windows' text: one 8 x 8 alpha texture per character code
// of a raster font (its non-zero pixels fully opaque, linear filtering,
// clamped), name 0 for a code without a glyph. Made and deleted in the
// calling thread's current context.
class GuiRasterGlyphs {
public:
    static constexpr int kCodes = 256;
    static constexpr int kCell = 8;

    void create(const UniFontRaster* font);
    void destroy();
    unsigned get(unsigned char code) const { return textures_[code]; }

private:
    unsigned textures_[kCodes] = {};
};

// The raster font "ddt_5x7" with one reference, or null.
UniFontRaster* guiRasterFont5x7();
