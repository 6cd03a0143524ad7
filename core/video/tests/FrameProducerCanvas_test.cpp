#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/font/UniFont.h"
#include "base/font/UniFontRaster.h"
#include "log/json/UniColor.h"
#include "video/canvas/FrameProducerCanvas.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"

namespace canvas_test {

// A 4 x 4 font of three codes: 'F' all ink, 'D' one ink pixel per 2 x 2 block
// (its top-left one), 'E' empty; each advances 4 pixels.
const unsigned char kGlyphs[3][16] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};
const unsigned char kDotted[16] = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
const int kAdvances[3] = {4, 4, 4};

struct TestFont {
    TestFont() {
        std::memcpy(table, kGlyphs, sizeof table);
        std::memcpy(table[0], kDotted, sizeof kDotted);  // 'D'
        held = UniRef<UniFontRaster>::adopt(
            new UniFontRaster("test_4x4", 'D', 'F', 4, 4, &table[0][0], kAdvances));
        font = held.get();
    }
    unsigned char table[3][16];
    UniRef<UniFontRaster> held;
    UniFontRaster* font = nullptr;
};

UniColor rgba(int r, int g, int b, int a) {
    UniColor c;
    c.setRGBA(r, g, b, a);
    return c;
}

struct CanvasRef {
    CanvasRef(int format, int w, int h)
        : canvas(UniRef<FrameProducerCanvas>::adopt(new FrameProducerCanvas(format, w, h))) {}
    FrameProducerCanvas* operator->() const { return canvas.get(); }
    UniRef<FrameProducerCanvas> canvas;
};

TEST(FrameProducerCanvas, Rgb32ClearAndTextWriteBlueGreenRedAlpha) {
    TestFont f;
    CanvasRef canvas(PIXEL_FORMAT_RGB32, 8, 4);
    UniColor red = rgba(255, 0, 0, 255);
    EXPECT_EQ(canvas->clear(&red, false), FrameProducerCanvas::kDone);
    const uint8_t* p = canvas->getPixels();
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(std::vector<uint8_t>(p + 4 * i, p + 4 * i + 4),
                  (std::vector<uint8_t>{0, 0, 255, 255}));
    UniColor blue = rgba(0, 0, 255, 7);
    EXPECT_EQ(canvas->drawText(4, 0, "F", &blue, f.font), FrameProducerCanvas::kDone);
    EXPECT_EQ(std::vector<uint8_t>(p + 16, p + 20), (std::vector<uint8_t>{255, 0, 0, 7}));
    EXPECT_EQ(std::vector<uint8_t>(p + 12, p + 16), (std::vector<uint8_t>{0, 0, 255, 255}));
    // keepAlpha leaves byte 3; setAlpha then sets every one.
    UniColor green = rgba(0, 255, 0, 9);
    canvas->clear(&green, true);
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(p[19], 7);
    EXPECT_EQ(canvas->setAlpha(128), FrameProducerCanvas::kDone);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(p[4 * i + 3], 128);
}

TEST(FrameProducerCanvas, I420TextSetsLumaAndMovesChromaByInkPerBlock) {
    TestFont f;
    CanvasRef canvas(PIXEL_FORMAT_I420, 8, 4);
    UniColor black = rgba(0, 0, 0, 255);
    canvas->clear(&black, false);
    UniColor colour;
    colour.setYUVA(200, 40, 240, 255);
    ASSERT_EQ(canvas->drawText(0, 0, "FD", &colour, f.font), FrameProducerCanvas::kDone);
    const uint8_t* y = canvas->getPixels();
    const uint8_t* u = y + 32;
    const uint8_t* v = u + 8;
    // The full glyph: 16 luma samples and its 4 chroma samples of each plane.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) ASSERT_EQ(y[row * 8 + col], 200);
    }
    EXPECT_EQ(u[0], 40);
    EXPECT_EQ(v[5], 240);
    // One ink pixel per block: a quarter of the way from 128 to the colour.
    EXPECT_EQ(y[4], 200);
    EXPECT_EQ(y[5], 16);
    EXPECT_EQ(u[2], (40 + 3 * 128) >> 2);
    EXPECT_EQ(v[7], (240 + 3 * 128) >> 2);
    EXPECT_EQ(canvas->setAlpha(1), FrameProducerCanvas::kNoAlpha);
}

TEST(FrameProducerCanvas, LayoutRulesAtTheEdges) {
    TestFont f;
    UniColor white = rgba(255, 255, 255, 255);
    struct Case {
        int x, y;
        const char* text;
        int inkedColumns;  // luma columns of row y (or 0) set to white
    } cases[] = {
        {0, 0, "FFF", 12},   // 12 columns: all three glyphs fit
        {0, 0, "FFFF", 12},  // the fourth would pass the edge: it stops
        {2, 0, "FFF", 8},    // the third would reach past the edge
        {0, 1, "F", 0},      // the glyphs' bottom row below the canvas: nothing
        {0, 0, "xF", 4},     // a byte without a glyph is skipped, the pen stays
        {12, 0, "F", 0},     // starts at the right edge
        {-2, 0, "F", 2},     // clipped at the left edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.text);
        CanvasRef canvas(PIXEL_FORMAT_I420, 12, 4);
        UniColor black = rgba(0, 0, 0, 255);
        canvas->clear(&black, false);
        EXPECT_EQ(canvas->drawText(c.x, c.y, c.text, &white, f.font), FrameProducerCanvas::kDone);
        int inked = 0;
        const int row = c.y < 0 ? 0 : c.y;
        for (int col = 0; col < 12; ++col) inked += canvas->getPixels()[row * 12 + col] == 235;
        EXPECT_EQ(inked, c.inkedColumns);
    }
}

// Labels anywhere, however long, never write outside the buffer they are
// drawn into: guard bytes on both sides of a packed RGB32 picture stay.
TEST(FrameProducerCanvas, TextOutsideOrLongerThanTheCanvasIsClipped) {
    const UniRef<UniFont> held = UniRef<UniFont>::adopt(UniFont::create(UniStr("ddt_8x8")));
    UniFont* font = held.get();
    ASSERT_NE(font, nullptr);
    constexpr int kW = 20, kH = 10, kGuard = 256;
    UniColor white = rgba(255, 255, 255, 255);
    const struct {
        int x, y;
        bool inks;
    } cases[] = {{-5, -3, true},     {-100, 0, true}, {0, -4, true},    {kW - 3, 0, false},
                 {0, kH - 2, false}, {-4, 2, true},   {3, -100, false}, {15, 2, false}};
    const std::string label(300, 'W');
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        std::vector<uint8_t> memory(kGuard + kW * kH * 4 + kGuard, 0xA5);
        uint8_t* pixels = memory.data() + kGuard;
        std::memset(pixels, 0, kW * kH * 4);
        ASSERT_TRUE(FrameProducerCanvas::drawTextBGRA(pixels, kW, kH, c.x, c.y, label.c_str(),
                                                      &white, font));
        for (int i = 0; i < kGuard; ++i) {
            ASSERT_EQ(memory[static_cast<size_t>(i)], 0xA5) << "before " << i;
            ASSERT_EQ(memory[memory.size() - 1 - static_cast<size_t>(i)], 0xA5) << "after " << i;
        }
        int inked = 0;
        for (int i = 0; i < kW * kH; ++i) inked += pixels[4 * i] == 255;
        EXPECT_EQ(inked > 0, c.inks);
    }
}

TEST(FrameProducerCanvas, FramesAndFormats) {
    CanvasRef canvas(PIXEL_FORMAT_I420A, 8, 4);
    UniColor grey = rgba(128, 128, 128, 77);
    canvas->clear(&grey, true);
    EXPECT_EQ(canvas->getPixels()[32 + 16],
              77);  // I420A takes the colour's alpha whatever keepAlpha says
    std::vector<uint8_t> out(8 * 4 * 3, 0xEE);
    EXPECT_EQ(canvas->getFrame(out.data(), PIXEL_FORMAT_I420), NF_SUCCESS);
    EXPECT_EQ(out[47], canvas->getPixels()[47]);
    EXPECT_EQ(out[48], 0xEE);  // 1.5 x width x height bytes only
    EXPECT_EQ(canvas->getFrame(out.data(), PIXEL_FORMAT_RGB32), NF_UNSUPPORTED_FORMAT);
    EXPECT_EQ(canvas->getFrame(nullptr, PIXEL_FORMAT_I420A), NF_SUCCESS);
    CanvasRef yuy2(PIXEL_FORMAT_YUY2, 8, 4);
    EXPECT_EQ(yuy2->drawText(0, 0, "A", nullptr, nullptr), FrameProducerCanvas::kUnsupportedFormat);
    EXPECT_EQ(yuy2->clear(nullptr, false), FrameProducerCanvas::kUnsupportedFormat);
    const UniRef<UniFont> vector = UniRef<UniFont>::adopt(UniFont::create(UniStr("ddt_charts")));
    EXPECT_EQ(canvas->drawText(0, 0, "A", nullptr, vector.get()), FrameProducerCanvas::kNotRaster);
    EXPECT_TRUE(canvas->resize(PIXEL_FORMAT_RGB32, 2, 2));
    EXPECT_EQ(canvas->getPixelFormat(), PIXEL_FORMAT_RGB32);
}

}  // namespace canvas_test
