/*
 * Keeps one zero-filled pixel block and paints flat colours and text into it, with plane offsets
 * worked out from the stored format, width and height. allocate sets the block and those three
 * values together, so a failed allocation leaves a format that drawing refuses instead of a size
 * without pixels. Text takes one path: drawText picks the planes for the format, a static function
 * for each kind of plane turns positions into offsets, and layoutText walks the glyphs and hands
 * over the ink. Clipping against the canvas happens in layoutText; only the chroma function adds a
 * bound, for its smaller plane.
 */
#include "video/canvas/FrameProducerCanvas.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/font/UniFont.h"
#include "base/font/UniFontRaster.h"
#include "log/json/UniColor.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"

namespace {

// The glyph layout of the text functions: calls ink(px, py) for every ink
// pixel of every glyph drawn, in canvas coordinates, already clipped to the
// width x height canvas. `step` 2 visits the top-left pixel of each 2 x 2
// block only, with the block's four ink bits in `mask` (1 top-left, 2
// top-right, 4 bottom-left, 8 bottom-right).
template <typename Ink>
bool layoutText(int width, int height, int x, int y, const char* text, UniFont* font, int step,
                Ink ink) {
    // False means there was nothing to draw with: no text, no font or not a raster font. Text that
    // lies outside the canvas still counts as drawn and returns true.
    if (text == nullptr || font == nullptr || font->getType() != UniFont::TYPE_RASTER) return false;
    auto* raster = dynamic_cast<UniFontRaster*>(font);
    if (raster == nullptr) return false;
    const int glyphW = raster->getCellWidth();
    const int glyphH = raster->getCellHeight();
    if (width <= 0 || height <= 0 || glyphW <= 0 || glyphH <= 0) return true;
    // Only the bottom edge rejects the whole text. A negative y passes here and is clipped pixel
    // by pixel below.
    if (height < y + glyphH) return true;
    int pen = x;
    for (const char* c = text; *c != '\0'; ++c) {
        const int code = static_cast<unsigned char>(*c);
        const unsigned char* glyph = raster->getGlyph(code);
        if (glyph == nullptr) continue;
        // With a width of 32, cells of 8 and an advance of 8, glyphs are drawn at 0, 8, 16 and 24.
        // After the one at 24 the check further down finds 32 < 8 + 24 + 8 and stops.
        if (pen + glyphW > width) break;
        for (int row = 0; row < glyphH; row += step) {
            for (int col = 0; col < glyphW; col += step) {
                int mask = 0;
                for (int dy = 0; dy < step; ++dy) {
                    for (int dx = 0; dx < step; ++dx) {
                        const int r = row + dy;
                        const int k = col + dx;
                        // A cell of odd size leaves the last block hanging over the glyph's edge;
                        // the bits outside it stay 0 and count as no ink.
                        if (r < glyphH && k < glyphW && glyph[r * glyphW + k] != 0)
                            mask |= 1 << (dy * 2 + dx);
                    }
                }
                const int px = pen + col;
                const int py = y + row;
                // The pen may be negative, so the left and top edges are tested for each pixel. In
                // step 2 the test covers the block's top-left pixel only.
                if (mask == 0 || px < 0 || py < 0 || px >= width || py >= height) continue;
                ink(px, py, mask);
            }
        }
        const int advance = raster->getCharWidth(code);
        if (width < glyphW + pen + advance) break;
        pen += advance;
    }
    return true;
}

// Clamps instead of wrapping: 300 becomes 255 and -5 becomes 0, where a plain cast would give 44
// and 251.
uint8_t colourByte(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

}  // namespace

// pixels_ is null by its initializer, so the free inside allocate is harmless here. After a failed
// allocation clear finds format 0 and touches nothing.
FrameProducerCanvas::FrameProducerCanvas(int pixelFormat, int width, int height)
    : color_(new UniColor()), font_(UniRef<UniFont>::adopt(UniFont::create(UniStr("ddt_8x8")))) {
    allocate(pixelFormat, width, height);
    clear(color_, false);
}

FrameProducerCanvas::~FrameProducerCanvas() {
    std::free(pixels_);
    delete color_;
}

// The old block is freed before the new one is requested, so the old picture is gone even when
// this returns false. Pointers from getPixels are stale after any call.
bool FrameProducerCanvas::allocate(int pixelFormat, int width, int height) {
    std::free(pixels_);
    pixels_ = nullptr;
    const int bytes = width > 0 && height > 0 ? computeFrameSize(pixelFormat, width, height) : 0;
    if (bytes > 0) pixels_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
    if (pixels_ == nullptr) {
        pixelFormat_ = width_ = height_ = 0;
        return false;
    }
    pixelFormat_ = pixelFormat;
    width_ = width;
    height_ = height;
    return true;
}

// The new canvas holds zero bytes, not the canvas colour: unlike the constructor, this does not
// call clear.
bool FrameProducerCanvas::resize(int pixelFormat, int width, int height) {
    return allocate(pixelFormat, width, height);
}

int FrameProducerCanvas::getFrame(uint8_t* buffer, int pixelFormat) {
    if (pixels_ == nullptr ||
        (pixelFormat != pixelFormat_ &&
         !(pixelFormat == PIXEL_FORMAT_I420 && pixelFormat_ == PIXEL_FORMAT_I420A))) {
        return NF_UNSUPPORTED_FORMAT;
    }
    if (buffer != nullptr) {
        // The size is that of the requested format. I420A starts with the same Y, U and V planes
        // as I420, so copying the shorter length is all it takes to leave the alpha out.
        std::memcpy(buffer, pixels_,
                    static_cast<size_t>(computeFrameSize(pixelFormat, width_, height_)));
    }
    return NF_SUCCESS;
}

bool FrameProducerCanvas::drawTextBGRA(uint8_t* pixels, int width, int height, int x, int y,
                                       const char* text, UniColor* color, UniFont* font) {
    if (pixels == nullptr || color == nullptr) return false;
    int r = 0, g = 0, b = 0;
    unsigned alpha = 0;
    color->getRGBA(&r, &g, &b, &alpha);
    const uint8_t bgra[4] = {colourByte(b), colourByte(g), colourByte(r),
                             colourByte(static_cast<int>(alpha))};
    return layoutText(width, height, x, y, text, font, 1, [&](int px, int py, int) {
        // Ink replaces the pixel, alpha included; nothing is blended with what was there.
        std::memcpy(pixels + 4 * (static_cast<size_t>(py) * width + px), bgra, 4);
    });
}

bool FrameProducerCanvas::plotTextPlane(int width, int height, int x, int y, const char* text,
                                        uint8_t value, UniFont* font, uint8_t* plane) {
    if (plane == nullptr) return false;
    return layoutText(width, height, x, y, text, font, 1, [&](int px, int py, int) {
        plane[static_cast<size_t>(py) * width + px] = value;
    });
}

bool FrameProducerCanvas::blendTextChroma(int width, int height, int x, int y, const char* text,
                                          uint8_t value, UniFont* font, uint8_t* plane) {
    if (plane == nullptr) return false;
    const int chromaW = width / 2;
    const int chromaH = height / 2;
    return layoutText(width, height, x, y, text, font, 2, [&](int px, int py, int mask) {
        const int cx = px / 2;
        const int cy = py / 2;
        // An odd canvas has one luma column or row more than its chroma covers: at width 5 the
        // plane is 2 wide, and px 4 gives cx 2, which is dropped.
        if (cx >= chromaW || cy >= chromaH) return;
        uint8_t& sample = plane[static_cast<size_t>(cy) * chromaW + cx];
        int sum = 0;
        // With value 200, a sample of 100 and mask 3 (top two pixels inked) the sum is 200 + 200 +
        // 100 + 100 = 600, and the sample becomes 150.
        for (int bit = 0; bit < 4; ++bit) sum += (mask & (1 << bit)) != 0 ? value : sample;
        sample = static_cast<uint8_t>(sum >> 2);
    });
}

// The results of the static functions are not passed on, so a null text draws nothing and still
// answers kDone.
int FrameProducerCanvas::drawText(int x, int y, const char* text, UniColor* color, UniFont* font) {
    if (color == nullptr) color = color_;
    if (font == nullptr) font = font_.get();
    if (font != nullptr && font->getType() != UniFont::TYPE_RASTER) return kNotRaster;
    const int n = width_ * height_;
    switch (pixelFormat_) {
        case PIXEL_FORMAT_RGB32:
            drawTextBGRA(pixels_, width_, height_, x, y, text, color, font);
            return kDone;
        case PIXEL_FORMAT_I420:
        case PIXEL_FORMAT_I420A: {
            int luma = 0, u = 0, v = 0, alpha = 0;
            color->getYUVA(&luma, &u, &v, &alpha);
            // For 16 x 8 pixels n is 128: Y starts at 0, U at 128, V at 160, the full-size alpha
            // at 192 and the quarter-size alpha at 320, ending at 352.
            plotTextPlane(width_, height_, x, y, text, colourByte(luma), font, pixels_);
            blendTextChroma(width_, height_, x, y, text, colourByte(u), font, pixels_ + n);
            blendTextChroma(width_, height_, x, y, text, colourByte(v), font, pixels_ + n + n / 4);
            if (pixelFormat_ == PIXEL_FORMAT_I420A) {
                plotTextPlane(width_, height_, x, y, text, colourByte(alpha), font,
                              pixels_ + n + n / 2);
                blendTextChroma(width_, height_, x, y, text, colourByte(alpha), font,
                                pixels_ + 2 * n + n / 2);
            }
            return kDone;
        }
        default:
            return kUnsupportedFormat;
    }
}

int FrameProducerCanvas::clear(UniColor* color, bool keepAlpha) {
    if (color == nullptr) color = color_;
    const int n = width_ * height_;
    switch (pixelFormat_) {
        case PIXEL_FORMAT_RGB32: {
            int r = 0, g = 0, b = 0;
            unsigned alpha = 0;
            color->getRGBA(&r, &g, &b, &alpha);
            for (int i = 0; i < n; ++i) {
                uint8_t* p = pixels_ + 4 * static_cast<size_t>(i);
                p[0] = colourByte(b);
                p[1] = colourByte(g);
                p[2] = colourByte(r);
                if (!keepAlpha) p[3] = colourByte(static_cast<int>(alpha));
            }
            return kDone;
        }
        case PIXEL_FORMAT_I420:
        case PIXEL_FORMAT_I420A: {
            int luma = 0, u = 0, v = 0, alpha = 0;
            color->getYUVA(&luma, &u, &v, &alpha);
            std::memset(pixels_, colourByte(luma), static_cast<size_t>(n));
            std::memset(pixels_ + n, colourByte(u), static_cast<size_t>(n / 4));
            std::memset(pixels_ + n + n / 4, colourByte(v), static_cast<size_t>(n / 4));
            // setAlpha fills both alpha planes in one go, which is why keepAlpha has no say for
            // this format.
            if (pixelFormat_ == PIXEL_FORMAT_I420A) setAlpha(alpha);
            return kDone;
        }
        default:
            return kUnsupportedFormat;
    }
}

int FrameProducerCanvas::setAlpha(int value) {
    if (pixelFormatAlphaBits(pixelFormat_) == 0) return kNoAlpha;
    const int n = width_ * height_;
    if (pixelFormat_ == PIXEL_FORMAT_I420A) {
        // The two alpha planes lie next to each other, so one fill of n + n / 4 bytes covers both;
        // for 16 x 8 that is 160 bytes from offset 192.
        std::memset(pixels_ + n + n / 2, colourByte(value), static_cast<size_t>(n + n / 4));
    } else if (pixelFormat_ == PIXEL_FORMAT_RGB32) {
        for (int i = 0; i < n; ++i) pixels_[4 * static_cast<size_t>(i) + 3] = colourByte(value);
    }
    return kDone;
}
