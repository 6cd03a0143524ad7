#include "base/font/UniFont.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "base/font/UniFontRaster.h"
#include "base/font/UniFontVector.h"
#include "base/font/detail/UniFontBitmaps.h"
#include "base/font/detail/UniFontStrokes.h"

namespace {

constexpr int kCellWidth = 8;

// The packed rows (one byte per 8-pixel row, bit 7 leftmost) expanded at
// compile time into the one-byte-per-pixel glyphs that raster fonts hand out.
template <size_t Rows>
constexpr std::array<unsigned char, Rows * kCellWidth> expandRows(
    const unsigned char (&rows)[Rows]) {
    std::array<unsigned char, Rows * kCellWidth> pixels{};
    for (size_t row = 0; row < Rows; ++row) {
        for (int x = 0; x < kCellWidth; ++x) {
            pixels[row * kCellWidth + static_cast<size_t>(x)] = (rows[row] >> (7 - x)) & 1;
        }
    }
    return pixels;
}

template <int Count>
constexpr std::array<int, Count> sameWidths(int width) {
    std::array<int, Count> widths{};
    widths.fill(width);
    return widths;
}

constexpr auto kGlyphs5x7 = expandRows(uni_font_data::kRows5x7);
constexpr auto kGlyphs8x8 = expandRows(uni_font_data::kRows8x8);
constexpr auto kGlyphs8x16 = expandRows(uni_font_data::kRows8x16);
constexpr auto kWidths5x7 = sameWidths<128>(5);
constexpr auto kWidths8x8 = sameWidths<144>(8);
constexpr auto kWidths8x16 = sameWidths<128>(8);

struct RasterEntry {
    const char* name;
    int firstChar;
    int lastChar;
    int cellWidth;
    int cellHeight;
    const unsigned char* glyphs;
    const int* widths;
    size_t glyphBytes;
};

constexpr RasterEntry kRasterFonts[] = {
    {"ddt_5x7", 0, 127, 8, 8, kGlyphs5x7.data(), kWidths5x7.data(), kGlyphs5x7.size()},
    {"ddt_8x8", 0, 143, 8, 8, kGlyphs8x8.data(), kWidths8x8.data(), kGlyphs8x8.size()},
    {"ddt_8x16", 0, 127, 8, 16, kGlyphs8x16.data(), kWidths8x16.data(), kGlyphs8x16.size()},
};

// Every table holds exactly one cell per code.
constexpr bool tablesFit() {
    for (const RasterEntry& font : kRasterFonts) {
        const size_t codes = static_cast<size_t>(font.lastChar - font.firstChar + 1);
        if (font.glyphBytes != codes * static_cast<size_t>(font.cellWidth * font.cellHeight)) {
            return false;
        }
    }
    return true;
}
static_assert(tablesFit());
static_assert(kWidths5x7.size() == 128 && kWidths8x8.size() == 144);

constexpr const char* kChartsName = "ddt_charts";

}  // namespace

UniFont* UniFont::create(const UniStrAbstract& name) {
    for (const RasterEntry& font : kRasterFonts) {
        if (!name.equals(font.name)) continue;
        return new UniFontRaster(font.name, font.firstChar, font.lastChar, font.cellWidth,
                                 font.cellHeight, font.glyphs, font.widths);
    }
    if (name.equals(kChartsName)) {
        return new UniFontVector(kChartsName, uni_font_data::kChartsFirstChar,
                                 uni_font_data::kChartsLastChar, uni_font_data::kChartsHeight,
                                 uni_font_data::chartsWidths(), uni_font_data::chartsGlyphs());
    }
    return nullptr;
}
