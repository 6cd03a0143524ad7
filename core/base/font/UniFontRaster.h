#pragma once

#include "base/font/UniFont.h"

// A bitmap font. A glyph is cellHeight rows of cellWidth bytes, top row first,
// one byte per pixel: 0 empty, 1 set. The glyph of code c starts at
// glyphData + glyphSize * (c - firstChar).
class UniFontRaster : public UniFont {
public:
    // A font over read-only tables that outlive it: glyphs of every code from
    // firstChar to lastChar and one advance width per code.
    UniFontRaster(const char* name, int firstChar, int lastChar, int cellWidth, int cellHeight,
                  const unsigned char* glyphData, const int* charWidths);

    bool isFixedPitch() const override { return fixedPitch_; }
    virtual int getCellWidth() const { return cellWidth_; }
    virtual int getCellHeight() const { return cellHeight_; }
    // The advance width, 0 outside the font's codes.
    virtual int getCharWidth(int code) const;
    // The glyph's glyphSize bytes, null outside the font's codes.
    virtual const unsigned char* getGlyph(int code) const;
    // Fixed pitch: every advance width equals the first one.
    virtual void updateFixedPitch();

    int getGlyphSize() const { return glyphSize_; }

private:
    const unsigned char* glyphData_;
    const int* charWidths_;
    int cellWidth_;
    int cellHeight_;
    int glyphSize_;
    bool fixedPitch_ = true;
};
