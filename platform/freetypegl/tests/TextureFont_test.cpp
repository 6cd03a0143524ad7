/*
 * Compares the texture font with FreeType called directly on the same file at the same size:
 * metrics, bitmaps and kerning must agree. The remaining tests cover UTF-8 decoding, glyph reuse,
 * an atlas too small for the text and refused input. They read an installed DejaVu Sans, so the
 * tests that need its glyphs first assert that the file was read.
 */
#include "platform/freetypegl/TextureFont.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/freetypegl/VertexBuffer.h"

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that cannot be opened yields an empty vector rather than an error, which is why callers
// assert that it is not empty.
std::vector<uint8_t> readFontFile() {
    std::ifstream in(kDejaVuSans, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// FreeType's own answers for one face at one size, the reference the kit's
// numbers must equal.
class FreeTypeReference {
public:
    // FT_New_Memory_Face does not copy the bytes, so the vector passed in must outlive this
    // object.
    FreeTypeReference(const std::vector<uint8_t>& file, float size) {
        FT_Init_FreeType(&library_);
        FT_New_Memory_Face(library_, file.data(), static_cast<FT_Long>(file.size()), 0, &face_);
        // FreeType takes sizes in 64ths of a point, so 9 becomes 576. The zero width means the
        // same as the height, and at 72 dots per inch a point is a pixel.
        FT_Set_Char_Size(face_, static_cast<FT_F26Dot6>(size * 64), 0, 72, 72);
    }
    ~FreeTypeReference() {
        // The face goes first, because FT_Done_FreeType destroys the library's remaining faces and
        // would leave this handle dangling.
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    FT_Face face() const { return face_; }
    // The slot returned belongs to the face and is overwritten by the next load, so a test must
    // finish comparing one glyph before it loads another.
    FT_GlyphSlot load(uint32_t codepoint) {
        EXPECT_EQ(FT_Load_Char(face_, codepoint, FT_LOAD_RENDER), 0);
        return face_->glyph;
    }
    float kerning(uint32_t left, uint32_t right) const {
        FT_Vector vector{};
        // Kerning is looked up by glyph index, not by character. The unfitted mode keeps fractions
        // of a pixel, in 64ths: a value of -96 is -1.5 pixels.
        FT_Get_Kerning(face_, FT_Get_Char_Index(face_, left), FT_Get_Char_Index(face_, right),
                       FT_KERNING_UNFITTED, &vector);
        return static_cast<float>(vector.x) / 64.0f;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

TEST(TextureFontTest, GlyphMetricsAndAtlasTexelsEqualFreeTypes) {
    const std::vector<uint8_t> file = readFontFile();
    ASSERT_FALSE(file.empty()) << kDejaVuSans;
    for (const float size : {9.0f, 15.0f, 32.0f}) {
        SCOPED_TRACE(size);
        TextureAtlas atlas;
        std::string error;
        auto font = TextureFont::fromMemory(&atlas, size, file.data(), file.size(), &error);
        ASSERT_TRUE(font) << error;
        FreeTypeReference reference(file, size);
        // The face's size metrics are in 64ths of a pixel too, hence the division on the reference
        // side only.
        EXPECT_FLOAT_EQ(font->getAscender(), reference.face()->size->metrics.ascender / 64.0f);
        EXPECT_FLOAT_EQ(font->getDescender(), reference.face()->size->metrics.descender / 64.0f);
        EXPECT_FLOAT_EQ(font->getHeight(), reference.face()->size->metrics.height / 64.0f);
        EXPECT_GT(font->getAscender(), 0);
        EXPECT_LT(font->getDescender(), 0);
        // Latin, a space, a two-byte and a three-byte character.
        for (const uint32_t codepoint :
             {uint32_t('A'), uint32_t('g'), uint32_t(' '), 0xE9u, 0x20ACu}) {
            SCOPED_TRACE(codepoint);
            const TextureGlyph* glyph = font->getGlyph(codepoint);
            ASSERT_NE(glyph, nullptr);
            const FT_GlyphSlot slot = reference.load(codepoint);
            EXPECT_EQ(glyph->width, static_cast<int>(slot->bitmap.width));
            EXPECT_EQ(glyph->height, static_cast<int>(slot->bitmap.rows));
            EXPECT_EQ(glyph->offsetX, slot->bitmap_left);
            EXPECT_EQ(glyph->offsetY, slot->bitmap_top);
            EXPECT_FLOAT_EQ(glyph->advanceX, slot->advance.x / 64.0f);
            EXPECT_GT(glyph->advanceX, 0);
            // The atlas holds the bitmap where the texture coordinates say.
            const int x0 = static_cast<int>(glyph->s0 * 512 + 0.5f);
            const int y0 = static_cast<int>(glyph->t0 * 512 + 0.5f);
            EXPECT_EQ(static_cast<int>(glyph->s1 * 512 + 0.5f) - x0, glyph->width);
            EXPECT_EQ(static_cast<int>(glyph->t1 * 512 + 0.5f) - y0, glyph->height);
            // Rows lie 512 bytes apart in the atlas but pitch bytes apart in FreeType's bitmap, so
            // each side steps by its own distance. A glyph with an empty bitmap skips the loops.
            for (int row = 0; row < glyph->height; ++row) {
                for (int column = 0; column < glyph->width; ++column) {
                    ASSERT_EQ(atlas.getData()[(y0 + row) * 512 + x0 + column],
                              slot->bitmap.buffer[row * slot->bitmap.pitch + column]);
                }
            }
            // A second request answers the same glyph without packing again.
            const int64_t used = atlas.getUsed();
            // Compares addresses, not contents: the font has to hand out the very same stored
            // glyph, so pointers kept by callers stay good across requests.
            EXPECT_EQ(font->getGlyph(codepoint), glyph);
            EXPECT_EQ(atlas.getUsed(), used);
        }
    }
}

TEST(TextureFontTest, KerningEqualsFreeTypesAndPairsDiffer) {
    const std::vector<uint8_t> file = readFontFile();
    ASSERT_FALSE(file.empty());
    TextureAtlas atlas;
    // The error pointer may be null when the reason is not wanted.
    auto font = TextureFont::fromMemory(&atlas, 24, file.data(), file.size(), nullptr);
    ASSERT_TRUE(font);
    FreeTypeReference reference(file, 24);
    const char* pairs[] = {"AV", "To", "LT", "Yo", "oo", "HH"};
    bool anyKerned = false;
    for (const char* pair : pairs) {
        SCOPED_TRACE(pair);
        const float kerning = font->getKerning(uint32_t(pair[0]), uint32_t(pair[1]));
        EXPECT_FLOAT_EQ(kerning, reference.kerning(uint32_t(pair[0]), uint32_t(pair[1])));
        // Without a pair pulled together by more than half a pixel, the comparison would also pass
        // if both sides reported 0 throughout.
        anyKerned = anyKerned || kerning < -0.5f;
    }
    EXPECT_TRUE(anyKerned) << "DejaVuSans kerns A and V";
    EXPECT_EQ(font->getKerning(0, 'V'), 0);
}

TEST(TextureFontTest, Utf8TextLoadsEachCharacterOnceAndCountsTheMissing) {
    const std::vector<uint8_t> file = readFontFile();
    ASSERT_FALSE(file.empty());
    // One character of each UTF-8 length, from one byte to four. For the second, C3 A9 gives 3 *
    // 64 + 0x29 = 0xE9.
    EXPECT_EQ(textureFontCodepoints("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
              (std::vector<uint32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
    // The literal is split because a hex escape takes every hex digit that follows, and the b
    // would become part of it.
    EXPECT_EQ(textureFontCodepoints("\xff"
                                    "b"),
              (std::vector<uint32_t>{0xFF, 'b'}));
    TextureAtlas atlas;
    auto font = TextureFont::fromMemory(&atlas, 15, file.data(), file.size(), nullptr);
    ASSERT_TRUE(font);
    // DejaVuSans has no CJK: one character without a glyph.
    EXPECT_EQ(font->loadGlyphs("Caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad"), 1);
    const int64_t used = atlas.getUsed();
    EXPECT_GT(used, 0);
    // The same characters in another order need no new room, so the used area must not change.
    // Here too the split keeps "fa" out of the escape.
    EXPECT_EQ(font->loadGlyphs("\xc3\xa9"
                               "faC"),
              0);
    EXPECT_EQ(atlas.getUsed(), used);
}

TEST(TextureFontTest, AFullAtlasLeavesCharactersWithoutGlyphs) {
    const std::vector<uint8_t> file = readFontFile();
    ASSERT_FALSE(file.empty());
    // At 40 pixels a 64 by 64 atlas has room for some capitals but not for all 26, so the count of
    // missing ones must fall strictly between the two extremes.
    TextureAtlas atlas(64, 64);
    auto font = TextureFont::fromMemory(&atlas, 40, file.data(), file.size(), nullptr);
    ASSERT_TRUE(font);
    const int missed = font->loadGlyphs("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_GT(missed, 0);
    EXPECT_LT(missed, 26);
}

TEST(TextureFontTest, RefusesBadInputWithAReason) {
    const std::vector<uint8_t> file = readFontFile();
    TextureAtlas atlas;
    const uint8_t junk[64] = {1, 2, 3};
    // The two size cases pass the real font, so that only the size is left to refuse.
    const struct {
        const char* name;
        const void* data;
        size_t size;
        float points;
    } cases[] = {{"not a font", junk, sizeof junk, 12},
                 {"no data", nullptr, 0, 12},
                 {"size zero", file.data(), file.size(), 0},
                 {"negative size", file.data(), file.size(), -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh string for each case, so a reason left by an earlier one cannot satisfy the
        // check.
        std::string error;
        EXPECT_FALSE(TextureFont::fromMemory(&atlas, c.points, c.data, c.size, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
