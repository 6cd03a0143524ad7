#pragma once

#include "base/font/UniFont.h"

// A stroke font. A glyph is a list of line segments, four doubles x1, y1, x2,
// y2 each (x to the right, y downward from the top of the cell), ended by the
// single value -1.0; an empty glyph is just -1.0.
class UniFontVector : public UniFont {
public:
    static constexpr double END_OF_GLYPH = -1.0;

    // A font over read-only tables that outlive it: one advance width and one
    // stroke list per code from firstChar to lastChar.
    UniFontVector(const char* name, int firstChar, int lastChar, double height,
                  const double* charWidths, const double* const* glyphs);

    bool isFixedPitch() const override { return fixedPitch_; }
    // The advance width, 0.0 outside the font's codes.
    virtual double getCharWidth(int code) const;
    // getCharWidth / getMaxWidth.
    virtual double getCharWidthNormalized(int code) const;
    virtual double getMaxWidth() const { return maxWidth_; }
    virtual double getHeight() const { return height_; }
    // The sum of the advance widths of the text's bytes (0x80..0xFE count as
    // 128..254; 0xFF is outside every font).
    virtual double getTextWidth(const UniStrAbstract& text) const;
    virtual double getTextWidthNormalized(const UniStrAbstract& text) const;
    // The stroke list, null outside the font's codes.
    virtual const double* getGlyph(int code) const;
    // Recomputes the widest advance and whether all advances are equal.
    virtual void updateMetrics();

private:
    const double* charWidths_;
    const double* const* glyphs_;
    double maxWidth_ = 1.0;
    double height_;
    bool fixedPitch_ = true;
};
