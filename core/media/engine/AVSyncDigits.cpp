#include "media/engine/AVSyncDigits.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/font/UniFontRaster.h"
#include "base/object/UniRef.h"

namespace {

struct DigitSet {
    int width;
    int height;
    std::vector<uint8_t> samples;  // ten digits of width x height
};

// Renders '0'..'9' of a raster font, each cell sample widened `widen` times,
// with `pad` blank rows above and below.
DigitSet makeDigits(const char* fontName, int widen, int pad) {
    DigitSet set{0, 0, {}};
    const auto font = UniRef<UniFont>::adopt(UniFont::create(UniStr(fontName)));
    auto* raster = dynamic_cast<UniFontRaster*>(font.get());
    if (raster == nullptr) return set;
    const int cw = raster->getCellWidth();
    const int ch = raster->getCellHeight();
    set.width = cw * widen;
    set.height = ch + 2 * pad;
    const size_t glyphSize = static_cast<size_t>(set.width) * set.height;
    set.samples.assign(glyphSize * 10, AVSyncDigits::kPaper);
    for (int d = 0; d < 10; ++d) {
        const unsigned char* cell = raster->getGlyph('0' + d);
        if (cell == nullptr) continue;
        uint8_t* out = set.samples.data() + glyphSize * static_cast<size_t>(d);
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                if (cell[y * cw + x] == 0) continue;
                for (int k = 0; k < widen; ++k)
                    out[(y + pad) * set.width + x * widen + k] = AVSyncDigits::kInk;
            }
        }
    }
    return set;
}

const DigitSet& smallDigits() {
    static const DigitSet set = makeDigits("ddt_8x8", 1, 1);
    return set;
}

const DigitSet& largeDigits() {
    static const DigitSet set = makeDigits("ddt_8x16", 2, 2);
    return set;
}

const DigitSet* digitSetOf(int width, int height) {
    if (width == 8 && height == 10) return &smallDigits();
    if (width == 16 && height == 20) return &largeDigits();
    return nullptr;
}

}  // namespace

const uint8_t* AVSyncDigits::glyph(int digit, int width, int height) {
    const DigitSet* set = digitSetOf(width, height);
    if (set == nullptr || digit < 0 || digit > 9 || set->width != width || set->height != height)
        return nullptr;
    return set->samples.data() + static_cast<size_t>(width) * height * static_cast<size_t>(digit);
}

int AVSyncDigits::read(const uint8_t* luma, int stride, int width, int height) {
    const DigitSet* set = digitSetOf(width, height);
    if (luma == nullptr || set == nullptr || set->width != width) return -1;
    int best = -1;
    int bestMismatch = width * height + 1;
    for (int d = 0; d < 10; ++d) {
        const uint8_t* g = glyph(d, width, height);
        int mismatch = 0;
        int ink = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool glyphInk = g[y * width + x] == kInk;
                ink += glyphInk;
                mismatch += (luma[y * stride + x] > 128) != glyphInk;
            }
        }
        // A digit matches when at most a quarter of its ink is off: a blank
        // area never matches a thin digit.
        if (mismatch <= ink / 4 && mismatch < bestMismatch) {
            bestMismatch = mismatch;
            best = d;
        }
    }
    return best;
}
