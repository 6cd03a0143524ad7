#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "codec/video/FrameProducer.h"

class UniColor;
class UniFont;

// A frame in memory that its owner clears to a colour, fills with an alpha
// value and writes text into with a raster font; every getFrame delivers a
// copy of it. The text routines also exist as static functions that draw
// into any RGB32 buffer or any 8-bit plane: the video engine draws its
// on-video labels with drawTextBGRA and the font "ddt_8x8".
//
// Text layout (every text function): the pen starts at x; each byte of the
// text takes its glyph (a byte without one is skipped, the pen stays), the
// glyph is drawn with its top-left pixel at (pen, y), and the pen moves on by
// the character's advance; the text stops at the first glyph whose end, or
// whose end plus advance, passes the right edge. Nothing at all is drawn when
// the glyphs' bottom row lies below the canvas.
//
// Whatever the position, nothing is written outside the buffer: a glyph
// partly left of or above the canvas is clipped there, row by row and column
// by column (labels come from the caller, positions from layouts).
//
// No lock: drawing and getFrame must not run at once on one canvas.
class FrameProducerCanvas : public FrameProducer {
public:
    // Drawing results.
    static constexpr int kDone = 0;
    static constexpr int kUnsupportedFormat = 2;
    static constexpr int kNotRaster = 3;
    static constexpr int kNoAlpha = 4;

    // RGB32, I420 or I420A. When the pixels cannot be allocated the canvas
    // is 0 x 0 of format 0 (drawing answers kUnsupportedFormat).
    FrameProducerCanvas(int pixelFormat, int width, int height);

    bool resize(int pixelFormat, int width, int height);

    bool hasTimestamp() override { return true; }
    uint32_t getTimestamp() override { return 0; }
    int getSupportedPixelFormats() override { return pixelFormat_; }
    // The canvas, or I420 from an I420A canvas (its alpha planes left out);
    // NF_UNSUPPORTED_FORMAT for any other format. A null buffer copies
    // nothing. NF_SUCCESS.
    int getFrame(uint8_t* buffer, int pixelFormat) override;
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }
    int getPixelFormat() const { return pixelFormat_; }
    const uint8_t* getPixels() const { return pixels_; }
    uint8_t* getPixels() { return pixels_; }

    // Null colour or font: the canvas's own (black, alpha 0; "ddt_8x8").
    int drawText(int x, int y, const char* text, UniColor* color, UniFont* font);
    // RGB32: blue, green, red of the colour, alpha unless keepAlpha; I420 and
    // I420A: Y, U, V, and for I420A the colour's alpha whatever keepAlpha says.
    int clear(UniColor* color, bool keepAlpha);
    // I420A: both alpha planes; RGB32: byte 3 of every pixel; RGB15 is left
    // as it is; formats without alpha bits answer kNoAlpha.
    int setAlpha(int value);

    // Into a packed buffer of width x height pixels of 4 bytes: blue, green,
    // red, alpha of the colour per ink pixel. False without text, font or a
    // raster font.
    static bool drawTextBGRA(uint8_t* pixels, int width, int height, int x, int y, const char* text,
                             UniColor* color, UniFont* font);
    // Into a full-resolution plane of width x height bytes: value per ink pixel.
    static bool plotTextPlane(int width, int height, int x, int y, const char* text, uint8_t value,
                              UniFont* font, uint8_t* plane);
    // Into a half-resolution plane ((width / 2) x (height / 2)) of a width x
    // height canvas: each sample under a 2 x 2 block of glyph pixels becomes
    // the mean of value (for ink) and its own value (for the rest).
    static bool blendTextChroma(int width, int height, int x, int y, const char* text,
                                uint8_t value, UniFont* font, uint8_t* plane);

protected:
    ~FrameProducerCanvas() override;

private:
    bool allocate(int pixelFormat, int width, int height);

    int pixelFormat_ = 0;
    int width_ = 0;
    int height_ = 0;
    uint8_t* pixels_ = nullptr;
    UniColor* color_;
    UniRef<UniFont> font_;
};
