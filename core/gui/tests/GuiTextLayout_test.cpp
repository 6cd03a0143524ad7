/*
 * Lays out short texts with a made-up font whose metrics are small enough to follow by hand.
 * guiLayoutText() decodes the text, asks the font for glyphs and kerning, and returns four
 * vertices and six indices for each glyph drawn, with positions as fractions of the width and line
 * height. The tests turn those fractions back into pixel boxes, then check the raw vertices, and
 * finally the UTF-8 decoding on its own.
 */
#include "gui/toolkit/GuiTextLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace {

// A font of a few glyphs with a kerning table.
class TableFont : public GuiGlyphSource {
public:
    TableFont() {
        // The values are left bearing, height above the baseline, width, height and advance in
        // pixels, then the atlas corners: left, top, right, bottom.
        glyphs['A'] = {1.0, 11.0, 9.0, 11.0, 10.0, 0.1f, 0.2f, 0.3f, 0.4f};
        glyphs['V'] = {0.5, 11.0, 10.0, 11.0, 9.6, 0.5f, 0.6f, 0.7f, 0.8f};
        glyphs[0xE9] = {0.0, 12.0, 8.0, 12.0, 8.0, 0.0f, 0.0f, 0.1f, 0.1f};
        // The key is ordered, previous character first, so AV and VA kern differently. Both values
        // have a fraction, to show that it is cut off: -1.7 counts as -1 and -0.4 as 0.
        kerning[{'A', 'V'}] = -1.7;
        kerning[{'V', 'A'}] = -0.4;
    }
    bool getGlyph(uint32_t code, GuiGlyphMetrics& glyph) override {
        auto found = glyphs.find(code);
        // A missing glyph is reported by the return value alone; the caller's metrics are left as
        // they were.
        if (found == glyphs.end()) return false;
        glyph = found->second;
        return true;
    }
    double getKerning(uint32_t previous, uint32_t code) override {
        auto found = kerning.find({previous, code});
        return found == kerning.end() ? 0.0 : found->second;
    }
    std::map<uint32_t, GuiGlyphMetrics> glyphs;
    std::map<std::pair<uint32_t, uint32_t>, double> kerning;
};

// Each glyph's pixel box (x0, y0, x1, y1) as the layout placed it.
struct Box {
    int x0, y0, x1, y1;
};

std::vector<Box> boxes(const GuiTextQuads& quads, double q, double lineHeight) {
    std::vector<Box> result;
    // Corner 0 of each group of four is the top left and corner 2 the bottom right. The bound i +
    // 3 also makes an empty layout give no boxes.
    for (size_t i = 0; i + 3 < quads.vertices.size(); i += 4) {
        const GuiTextVertex& topLeft = quads.vertices[i];
        const GuiTextVertex& bottomRight = quads.vertices[i + 2];
        // Rounds because the vertices are floats: 0.09 x 100 may come out just under 9, and a
        // plain cast would then give 8.
        result.push_back({static_cast<int>(std::lround(topLeft.x * q)),
                          static_cast<int>(std::lround(topLeft.y * lineHeight)),
                          static_cast<int>(std::lround(bottomRight.x * q)),
                          static_cast<int>(std::lround(bottomRight.y * lineHeight))});
    }
    return result;
}

TEST(GuiTextLayout, GlyphBoxes) {
    // A: pen 0, box (1, 15 - 11) to (1 + 9, 4 + 11); V after kerning -1.7,
    // cut to -1: pen 9, box from int(9.5) = 9. Centred "AV" in 100 px:
    // T = 10 - 1 + 9.6 = 18.6, start 40.7.
    struct Row {
        const char* what;
        const char* text;
        double q, pixelHeight;
        bool centered;
        std::vector<Box> expected;
    };
    // In VA the second pen is 9.6 + 0, so A starts at int(10.6) = 10. The cut goes towards zero:
    // in the row that is too wide, A starts at -4.3 + 1 = -3.3 and lands on -3, not -4. Without
    // the '?', A and V are 10 + 9.6 = 19.6 wide, as no kerning joins them, so centring starts at
    // 40.2.
    const Row rows[] = {
        {"left", "AV", 100, 0, false, {{1, 4, 10, 15}, {9, 4, 19, 15}}},
        {"reverse kerning cut to 0", "VA", 100, 0, false, {{0, 4, 10, 15}, {10, 4, 19, 15}}},
        {"centred", "AV", 100, 0, true, {{41, 4, 50, 15}, {50, 4, 60, 15}}},
        // Wider than the button: the pen starts left of its edge, (10 - 18.6) / 2 = -4.3.
        {"centred, too wide", "AV", 10, 0, true, {{-3, 4, 6, 15}, {5, 4, 15, 15}}},
        // '?' has no glyph: skipped, and its kerning to V is none.
        {"missing glyph", "A?V", 100, 0, false, {{1, 4, 10, 15}, {10, 4, 20, 15}}},
        {"missing glyph centred", "A?V", 100, 0, true, {{41, 4, 50, 15}, {50, 4, 60, 15}}},
        {"pixel height", "A", 100, 40, false, {{1, 4, 10, 15}}},
        {"two-byte character", "\xC3\xA9", 100, 0, false, {{0, 3, 8, 15}}},
        {"empty", "", 100, 0, true, {}},
        {"no width", "AV", 0, 0, false, {}},
    };
    TableFont font;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const GuiTextPlacement placement{row.q, row.pixelHeight, 15.0, row.centered};
        const GuiTextQuads quads = guiLayoutText(font, row.text, placement, {0.25, 0.5, 0.75, 0.8});
        // Has to stop the test on a mismatch, since the loop below indexes the expected boxes by
        // the count of the boxes found.
        ASSERT_EQ(quads.vertices.size(), 4 * row.expected.size());
        ASSERT_EQ(quads.indices.size(), 6 * row.expected.size());
        // A pixel height of 0 selects the line height of 20 that the vertical fractions are then
        // relative to.
        const double lineHeight = row.pixelHeight > 0 ? row.pixelHeight : 20.0;
        const std::vector<Box> got = boxes(quads, row.q, lineHeight);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x0, row.expected[i].x0) << i;
            EXPECT_EQ(got[i].y0, row.expected[i].y0) << i;
            EXPECT_EQ(got[i].x1, row.expected[i].x1) << i;
            EXPECT_EQ(got[i].y1, row.expected[i].y1) << i;
        }
    }
}

TEST(GuiTextLayout, VerticesCarryAtlasCoordinatesColourAndIndices) {
    TableFont font;
    const GuiTextPlacement placement{100, 0, 15.0, false};
    const GuiTextQuads quads = guiLayoutText(font, "AV", placement, {0.25, 0.5, 0.75, 0.8});
    // The boxes are those of the first row above: A's (1, 4, 10, 15) over 100 x 20 becomes 0.01,
    // 0.2, 0.1 and 0.75.
    ASSERT_EQ(quads.vertices.size(), 8u);
    // Corners in the order top left, bottom left, bottom right, top right.
    const float expected[8][5] = {
        {0.01f, 0.2f, 0.1f, 0.2f},  {0.01f, 0.75f, 0.1f, 0.4f}, {0.1f, 0.75f, 0.3f, 0.4f},
        {0.1f, 0.2f, 0.3f, 0.2f},   {0.09f, 0.2f, 0.5f, 0.6f},  {0.09f, 0.75f, 0.5f, 0.8f},
        {0.19f, 0.75f, 0.7f, 0.8f}, {0.19f, 0.2f, 0.7f, 0.6f},
    };
    for (size_t i = 0; i < 8; ++i) {
        const GuiTextVertex& v = quads.vertices[i];
        EXPECT_FLOAT_EQ(v.x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(v.y, expected[i][1]) << i;
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_FLOAT_EQ(v.s, expected[i][2]) << i;
        EXPECT_FLOAT_EQ(v.t, expected[i][3]) << i;
        EXPECT_EQ(v.r, 0.25f);
        EXPECT_EQ(v.g, 0.5f);
        EXPECT_EQ(v.b, 0.75f);
        EXPECT_EQ(v.a, 0.8f);
    }
    // Two triangles for each glyph, sharing the edge from top left to bottom right. The second
    // glyph's indices are the first's plus 4.
    EXPECT_EQ(quads.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
}

TEST(GuiTextLayout, Utf8Decoding) {
    struct Row {
        const char* text;
        std::vector<uint32_t> expected;
    };
    // The mixed text has characters of one, two, three and four bytes; for example C3 A9 gives 3 x
    // 64 + 0x29 = 0xE9. A null pointer reads as an empty text.
    const Row rows[] = {
        {"", {}},
        {"AV", {'A', 'V'}},
        {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0x41, 0xE9, 0x20AC, 0x1F600}},
        {nullptr, {}},
    };
    for (const Row& row : rows) EXPECT_EQ(guiDecodeUtf8(row.text), row.expected);
}

}  // namespace
