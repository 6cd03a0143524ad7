#pragma once

#include <cstdint>

// The digit pictures of the AV sync test's clock box, made from the core's
// raster fonts: ten digits of 8 x 10 luma samples ("ddt_8x8" with a blank
// row above and below) and ten of 16 x 20 ("ddt_8x16" doubled in width, two
// blank rows above and below). Set samples are white (235), others black
// (16). Built once; shared by every thread.
class AVSyncDigits {
public:
    static constexpr uint8_t kInk = 235;
    static constexpr uint8_t kPaper = 16;

    // The digit's rows (width x height samples, row after row), or null for
    // a value outside 0..9 or a size other than 8 x 10 and 16 x 20.
    static const uint8_t* glyph(int digit, int width, int height);

    // Reads a glyph-sized area of a luma plane back to the digit whose
    // picture it matches best; -1 when no digit matches with at most a
    // quarter of its ink off (the area is blank or something else).
    static int read(const uint8_t* luma, int stride, int width, int height);
};
