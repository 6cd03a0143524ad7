#include "base/font/UniFont.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/font/UniFontRaster.h"
#include "base/font/UniFontVector.h"

namespace {

// Releases a font at the end of a test.
struct FontRef {
    explicit FontRef(UniFont* f) : font(f) {}
    ~FontRef() {
        if (font != nullptr) font->release();
    }
    UniFont* font;
};

// A glyph row as text, '#' for a set pixel and '.' for an empty one.
std::string rowText(const UniFontRaster& font, int code, int row) {
    const unsigned char* glyph = font.getGlyph(code);
    std::string text;
    for (int x = 0; x < font.getCellWidth(); ++x) {
        text += glyph[row * font.getCellWidth() + x] != 0 ? '#' : '.';
    }
    return text;
}

using Segment = std::tuple<double, double, double, double>;

std::vector<Segment> segmentsOf(const double* strokes) {
    std::vector<Segment> segments;
    while (strokes[0] != -1.0) {
        segments.emplace_back(strokes[0], strokes[1], strokes[2], strokes[3]);
        strokes += 4;
    }
    return segments;
}

// A segment without its direction, to compare outlines.
Segment undirected(const Segment& s) {
    const auto [x1, y1, x2, y2] = s;
    return std::make_pair(x1, y1) <= std::make_pair(x2, y2) ? s : Segment(x2, y2, x1, y1);
}

std::set<Segment> outlineOf(const double* strokes) {
    std::set<Segment> out;
    for (const Segment& s : segmentsOf(strokes)) out.insert(undirected(s));
    return out;
}

TEST(UniFont, CreatesTheBuiltInFontsByExactName) {
    struct Case {
        const char* name;
        int cellHeight;
        int lastChar;
        int advance;
    };
    const Case cases[] = {{"ddt_5x7", 8, 127, 5}, {"ddt_8x8", 8, 143, 8}, {"ddt_8x16", 16, 127, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontRef ref(UniFont::create(UniStr(c.name)));
        auto* font = dynamic_cast<UniFontRaster*>(ref.font);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->getRefCount(), 1);
        EXPECT_EQ(font->getType(), UniFont::TYPE_RASTER);
        EXPECT_STREQ(font->getName().c_str(), c.name);
        EXPECT_EQ(font->getFirstChar(), 0);
        EXPECT_EQ(font->getLastChar(), c.lastChar);
        EXPECT_EQ(font->getCellWidth(), 8);
        EXPECT_EQ(font->getCellHeight(), c.cellHeight);
        EXPECT_EQ(font->getGlyphSize(), 8 * c.cellHeight);
        EXPECT_TRUE(font->isFixedPitch());
        EXPECT_EQ(font->getCharWidth('W'), c.advance);
        EXPECT_EQ(font->getCharWidth(c.lastChar + 1), 0);
        EXPECT_EQ(font->getCharWidth(-1), 0);
        EXPECT_EQ(font->getGlyph(c.lastChar + 1), nullptr);
        EXPECT_EQ(font->getGlyph(-1), nullptr);
        EXPECT_EQ(font->getGlyph(1) - font->getGlyph(0), font->getGlyphSize());
    }
    for (const char* name : {"DDT_5X7", "ddt_5x7 ", "", "ddt_9x9", "DDT_CHARTS"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(UniFont::create(UniStr(name)), nullptr);
    }
}

TEST(UniFont, RasterGlyphsHoldTheirKnownRows) {
    FontRef small(UniFont::create(UniStr("ddt_5x7")));
    FontRef medium(UniFont::create(UniStr("ddt_8x8")));
    FontRef tall(UniFont::create(UniStr("ddt_8x16")));
    const auto& f5 = *static_cast<UniFontRaster*>(small.font);
    const auto& f8 = *static_cast<UniFontRaster*>(medium.font);
    const auto& f16 = *static_cast<UniFontRaster*>(tall.font);
    EXPECT_EQ(rowText(f5, 'A', 0), ".##.....");
    EXPECT_EQ(rowText(f5, 'A', 3), "####....");
    EXPECT_EQ(rowText(f5, 'A', 6), "........");
    EXPECT_EQ(rowText(f5, 'g', 5), "#.......");
    EXPECT_EQ(rowText(f8, '!', 0), "....#...");
    EXPECT_EQ(rowText(f8, '!', 5), "........");
    EXPECT_EQ(rowText(f8, '!', 6), "....#...");
    EXPECT_EQ(rowText(f8, 'H', 3), ".#######");
    EXPECT_EQ(rowText(f16, 'A', 1), "...#....");
    EXPECT_EQ(rowText(f16, 'A', 9), ".#####..");
    EXPECT_EQ(rowText(f16, 'g', 15), ".#####..");
}

TEST(UniFont, RasterGlyphsArePixelBytesInsideTheirAdvance) {
    for (const char* name : {"ddt_5x7", "ddt_8x8", "ddt_8x16"}) {
        SCOPED_TRACE(name);
        FontRef ref(UniFont::create(UniStr(name)));
        const auto& font = *static_cast<UniFontRaster*>(ref.font);
        for (int code = font.getFirstChar(); code <= font.getLastChar(); ++code) {
            const unsigned char* glyph = font.getGlyph(code);
            int set = 0;
            for (int i = 0; i < font.getGlyphSize(); ++i) {
                ASSERT_LE(glyph[i], 1) << code;
                set += glyph[i];
                if (glyph[i] != 0) {
                    EXPECT_LT(i % font.getCellWidth(), font.getCharWidth(code)) << code;
                }
            }
            if (code == ' ') {
                EXPECT_EQ(set, 0);
            } else if (code > ' ' && code < 127) {
                EXPECT_GT(set, 0) << code;
            }
        }
    }
}

TEST(UniFont, ChartsFontIsAFixedPitchStrokeFont) {
    FontRef ref(UniFont::create(UniStr("ddt_charts")));
    auto* font = dynamic_cast<UniFontVector*>(ref.font);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->getType(), UniFont::TYPE_VECTOR);
    EXPECT_EQ(font->getFirstChar(), 32);
    EXPECT_EQ(font->getLastChar(), 137);
    EXPECT_TRUE(font->isFixedPitch());
    EXPECT_EQ(font->getMaxWidth(), 8.0);
    EXPECT_EQ(font->getHeight(), 6.0);
    EXPECT_EQ(font->getCharWidth('A'), 8.0);
    EXPECT_EQ(font->getCharWidth(31), 0.0);
    EXPECT_EQ(font->getCharWidth(138), 0.0);
    EXPECT_EQ(font->getCharWidthNormalized('x'), 1.0);
    EXPECT_EQ(font->getTextWidth(UniStr("AB")), 16.0);
    EXPECT_EQ(font->getTextWidthNormalized(UniStr("AB")), 2.0);
    // 0x80..0x89 are the codes 128..137; 0x8a and 0xff lie outside the font.
    EXPECT_EQ(font->getTextWidth(UniStr("\x80\x89\x8a\xff\x1f")), 16.0);
    EXPECT_EQ(font->getGlyph(31), nullptr);
    EXPECT_EQ(font->getGlyph(138), nullptr);
}

TEST(UniFont, ChartsGlyphsHoldTheirStrokes) {
    FontRef ref(UniFont::create(UniStr("ddt_charts")));
    const auto& font = *static_cast<UniFontVector*>(ref.font);
    EXPECT_EQ(segmentsOf(font.getGlyph('#')),
              (std::vector<Segment>{{2, 0, 2, 6}, {4, 0, 4, 6}, {0, 2, 6, 2}, {0, 4, 6, 4}}));
    const std::set<Segment> bang{{3, 0, 4, 0}, {4, 0, 4, 3}, {3, 3, 4, 3}, {3, 0, 3, 3},
                                 {3, 5, 4, 5}, {4, 5, 4, 6}, {3, 6, 4, 6}, {3, 5, 3, 6}};
    EXPECT_EQ(outlineOf(font.getGlyph('!')), bang);
    EXPECT_EQ(font.getGlyph(' ')[0], -1.0);
    EXPECT_EQ(font.getGlyph(137)[0], -1.0);
    EXPECT_EQ(outlineOf(font.getGlyph('q')), outlineOf(font.getGlyph('Q')));
    for (int code = '!'; code <= '~'; ++code) {
        SCOPED_TRACE(code);
        const std::vector<Segment> segments = segmentsOf(font.getGlyph(code));
        EXPECT_FALSE(segments.empty());
        for (const auto& [x1, y1, x2, y2] : segments) {
            for (double x : {x1, x2}) EXPECT_TRUE(x >= 0 && x <= font.getCharWidth(code));
            for (double y : {y1, y2}) EXPECT_TRUE(y >= 0 && y <= font.getHeight());
        }
    }
}

TEST(UniFont, MetricsFollowTheWidthTables) {
    static const unsigned char glyphs[3 * 4] = {};
    static const int mixedWidths[3] = {4, 4, 3};
    UniFontRaster raster("mixed", 65, 67, 2, 2, glyphs, mixedWidths);
    EXPECT_FALSE(raster.isFixedPitch());
    EXPECT_EQ(raster.getCharWidth(67), 3);
    EXPECT_EQ(raster.getGlyph(66), glyphs + 4);

    static const double widths[3] = {6.0, 9.0, 6.0};
    static const double empty[] = {-1.0};
    static const double* const strokes[3] = {empty, empty, empty};
    UniFontVector vector("mixed", 65, 67, 5.0, widths, strokes);
    EXPECT_FALSE(vector.isFixedPitch());
    EXPECT_EQ(vector.getMaxWidth(), 9.0);
    EXPECT_EQ(vector.getCharWidthNormalized(65), 6.0 / 9.0);
    EXPECT_EQ(vector.getTextWidth(UniStr("ABC")), 21.0);

    static const double nanWidth[2] = {5.0, std::nan("")};
    UniFontVector unordered("nan", 65, 66, 5.0, nanWidth, strokes);
    EXPECT_FALSE(unordered.isFixedPitch());

    UniFontVector single("one", 65, 65, 5.0, widths, strokes);
    EXPECT_TRUE(single.isFixedPitch());
    EXPECT_EQ(single.getMaxWidth(), 1.0);  // one code: the width is not taken
    EXPECT_EQ(single.getCharWidthNormalized(65), 6.0);
}

TEST(UniFontThreads, FontsAreBuiltAndReadFromManyThreads) {
    std::vector<std::thread> threads;
    std::array<double, 4> widths{};
    for (size_t t = 0; t < widths.size(); ++t) {
        threads.emplace_back([t, &widths] {
            FontRef ref(UniFont::create(UniStr("ddt_charts")));
            const auto* font = static_cast<UniFontVector*>(ref.font);
            widths[t] = font->getTextWidth(UniStr("chart")) + font->getGlyph('#')[0];
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (double width : widths) EXPECT_EQ(width, 42.0);
}

}  // namespace
