/*
 * Turns a font held in memory into glyph bitmaps in a shared atlas, with the metrics and texture
 * coordinates to draw them. fromMemory() opens the face and fixes its size; getGlyph() renders a
 * codepoint on first request, stores it in the atlas and answers later requests from its cache.
 * loadGlyphs() does this ahead of time for a whole text. Texels go to the atlas memory only, so
 * its upload() has to follow before new glyphs show.
 */
#include "TextureFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

#include "base/text/UniUtf8.h"

// Makes FT_Load_Char render as well as load, so getGlyph() finds a finished bitmap in the slot.
const int TextureFont::kLoadFlags = FT_LOAD_RENDER;

std::vector<uint32_t> textureFontCodepoints(const char* utf8) {
    std::vector<uint32_t> codepoints;
    if (utf8 == nullptr) return codepoints;
    for (const char* at = utf8; *at != 0;) {
        int codepoint = 0;
        const int length = uniUtf8Decode(&codepoint, at);
        // A byte the decoder refuses stands as its own codepoint and the scan moves on by one, so
        // the loop always advances. The unsigned cast keeps 0xE9 at 233 instead of a negative
        // number.
        if (length <= 0) {
            codepoints.push_back(static_cast<unsigned char>(*at));
            ++at;
            continue;
        }
        codepoints.push_back(static_cast<uint32_t>(codepoint));
        at += length;
    }
    return codepoints;
}

TextureFont::TextureFont(TextureAtlas* atlas, float size) : atlas_(atlas), size_(size) {}

// The face goes before its library, because FT_Done_FreeType also destroys faces still open. file_
// is a member and so outlives this body, which the face needs until it is closed.
TextureFont::~TextureFont() {
    if (face_ != nullptr) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_ != nullptr) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

std::unique_ptr<TextureFont> TextureFont::fromMemory(TextureAtlas* atlas, float pointSize,
                                                     const void* data, size_t size,
                                                     std::string* error) {
    // Returning null from any step drops the half-built font, and its destructor closes whatever
    // was stored by then.
    auto fail = [error](const std::string& text) {
        if (error != nullptr) *error = text;
        return std::unique_ptr<TextureFont>();
    };
    if (atlas == nullptr) return fail("no atlas");
    // Written as a negated comparison so that NaN is refused too.
    if (!(pointSize > 0) || pointSize > 1000) return fail("font size out of range");
    if (data == nullptr || size == 0) return fail("no font data");
    std::unique_ptr<TextureFont> font(new TextureFont(atlas, pointSize));
    // FT_New_Memory_Face reads from the caller's buffer without copying it, so the font keeps its
    // own bytes.
    font->file_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return fail("FreeType cannot start");
    font->library_ = library;
    FT_Face face = nullptr;
    const FT_Error opened = FT_New_Memory_Face(library, font->file_.data(),
                                               static_cast<FT_Long>(font->file_.size()), 0, &face);
    if (opened != 0)
        return fail("FreeType cannot read the font (error " + std::to_string(opened) + ")");
    font->face_ = face;
    // FreeType takes sizes in 1/64 point: 12.5 becomes 800. At 72 dpi a point is one pixel, and a
    // width of 0 means the same as the height.
    if (FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(pointSize * 64.0f), 0, 72, 72) != 0) {
        return fail("the font has no size " + std::to_string(pointSize));
    }
    const FT_Size_Metrics& metrics = face->size->metrics;
    font->ascender_ = static_cast<float>(metrics.ascender) / 64.0f;
    font->descender_ = static_cast<float>(metrics.descender) / 64.0f;
    font->height_ = static_cast<float>(metrics.height) / 64.0f;
    return font;
}

const TextureGlyph* TextureFont::getGlyph(uint32_t codepoint) {
    const auto found = glyphs_.find(codepoint);
    if (found != glyphs_.end()) return &found->second;
    if (missing_.count(codepoint) != 0) return nullptr;
    FT_Face face = static_cast<FT_Face>(face_);
    // Index 0 is the font's missing-glyph box, which is not drawn here. The failure is remembered,
    // so it is not looked up again.
    if (FT_Get_Char_Index(face, codepoint) == 0 || FT_Load_Char(face, codepoint, kLoadFlags) != 0) {
        missing_[codepoint] = true;
        return nullptr;
    }
    // The face has one slot, overwritten by the next load, so its metrics and bitmap are copied
    // out during this call.
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int width = static_cast<int>(bitmap.width);
    const int height = static_cast<int>(bitmap.rows);
    TextureGlyph glyph;
    glyph.codepoint = codepoint;
    glyph.width = width;
    glyph.height = height;
    glyph.offsetX = slot->bitmap_left;
    // Distance from the baseline up to the bitmap's top row, positive upward.
    glyph.offsetY = slot->bitmap_top;
    glyph.advanceX = static_cast<float>(slot->advance.x) / 64.0f;
    glyph.advanceY = static_cast<float>(slot->advance.y) / 64.0f;
    // A blank glyph (a space) needs no texels; it still points at a valid
    // texel so that a quad drawn for it samples nothing visible.
    int x = 0;
    // The origin lies in the atlas's border, where allocate() never places a region.
    int y = 0;
    if (width > 0 && height > 0) {
        // One texel of spacing to the right and below keeps filtering from
        // mixing neighbours.
        const TextureAtlas::Region region = atlas_->allocate(width + 1, height + 1);
        if (!region.valid()) return nullptr;  // full now; a later clear may make room
        // setRegion() copies one byte per texel from the top row down, so one-bit bitmaps and
        // those stored bottom-up, with a negative pitch, are refused. Another try would give the
        // same bitmap, hence the entry in missing_.
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch < width) {
            missing_[codepoint] = true;
            return nullptr;
        }
        atlas_->setRegion(region.x, region.y, width, height, bitmap.buffer, bitmap.pitch);
        x = region.x;
        y = region.y;
    }
    const float atlasWidth = static_cast<float>(atlas_->getWidth());
    const float atlasHeight = static_cast<float>(atlas_->getHeight());
    // Coordinates are fractions of the atlas and leave out the spacing texel: a 10 wide glyph at x
    // = 1 in a 512 atlas spans 1/512 to 11/512.
    glyph.s0 = static_cast<float>(x) / atlasWidth;
    glyph.t0 = static_cast<float>(y) / atlasHeight;
    glyph.s1 = static_cast<float>(x + width) / atlasWidth;
    glyph.t1 = static_cast<float>(y + height) / atlasHeight;
    return &glyphs_.emplace(codepoint, glyph).first->second;
}

int TextureFont::loadGlyphs(const char* utf8) {
    int missed = 0;
    for (const uint32_t codepoint : textureFontCodepoints(utf8)) {
        // Counts occurrences, not distinct codepoints, and includes glyphs that found the atlas
        // full.
        if (getGlyph(codepoint) == nullptr) ++missed;
    }
    return missed;
}

float TextureFont::getKerning(uint32_t previous, uint32_t codepoint) const {
    FT_Face face = static_cast<FT_Face>(face_);
    // A previous of 0 marks the start of a line of text, where there is no pair to kern.
    if (previous == 0 || !FT_HAS_KERNING(face)) return 0;
    FT_Vector kerning{};
    if (FT_Get_Kerning(face, FT_Get_Char_Index(face, previous), FT_Get_Char_Index(face, codepoint),
                       FT_KERNING_UNFITTED, &kerning) != 0) {
        return 0;
    }
    // Unfitted kerning is scaled to the font size but not rounded to whole pixels: -96 gives -1.5.
    return static_cast<float>(kerning.x) / 64.0f;
}
