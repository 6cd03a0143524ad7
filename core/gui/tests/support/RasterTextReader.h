#pragma once

#include <functional>
#include <string>

#include "base/font/UniFontRaster.h"

// Reads back text that the diagnostic windows printed with a 5 x 7 raster
// font: each 5-pixel cell becomes the printable character whose glyph
// matches its ink best. isInk(x, y) tells a pixel of the cell's row y
// (row 0 the glyph's top) and column x apart from the background.
inline std::string readRasterText(const UniFontRaster& font, int cells,
                                  const std::function<bool(int x, int row)>& isInk) {
    std::string text;
    for (int cell = 0; cell < cells; ++cell) {
        int best = ' ';
        int bestMiss = 1 << 30;
        for (int code = 32; code < 127; ++code) {
            const unsigned char* glyph = font.getGlyph(code);
            int miss = 0;
            for (int row = 0; row < 7; ++row) {
                for (int column = 0; column < 5; ++column)
                    miss += isInk(cell * 5 + column, row) != (glyph[row * 8 + column] != 0);
            }
            if (miss < bestMiss) {
                bestMiss = miss;
                best = code;
            }
        }
        text += static_cast<char>(best);
    }
    return text;
}
