#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/freetypegl/TextureAtlas.h"

// One glyph of a texture font, in pixels of the font: its bitmap lies at
// (offsetX, offsetY) from the pen, offsetY counting up from the baseline to
// the bitmap's top row, and (s0, t0)-(s1, t1) is where the atlas holds it
// (t0 the top row).
struct TextureGlyph {
    uint32_t codepoint = 0;
    int width = 0;
    int height = 0;
    int offsetX = 0;
    int offsetY = 0;
    float advanceX = 0;
    float advanceY = 0;
    float s0 = 0;
    float t0 = 0;
    float s1 = 0;
    float t1 = 0;
};

// A font at one size whose glyphs are rendered by FreeType into an atlas on
// first use. The font file is copied, so the caller's bytes may go.
//
// Sizes are in points at 72 dots per inch, so one point is one pixel; glyphs
// are loaded with kLoadFlags (FreeType's hinting and its anti-aliased
// rendering), advances and kerning kept in fractions of a pixel.
class TextureFont {
public:
    static const int kLoadFlags;

    // A font, or null with the reason in *error (when given): FreeType cannot
    // read the bytes or the size is not positive.
    static std::unique_ptr<TextureFont> fromMemory(TextureAtlas* atlas, float pointSize,
                                                   const void* data, size_t size,
                                                   std::string* error);
    ~TextureFont();
    TextureFont(const TextureFont&) = delete;
    TextureFont& operator=(const TextureFont&) = delete;

    float getSize() const { return size_; }
    // From the face's size metrics: ascender above the baseline (positive),
    // descender below it (negative), baseline to baseline height, and the gap
    // the height leaves beyond ascender and descender.
    float getAscender() const { return ascender_; }
    float getDescender() const { return descender_; }
    float getHeight() const { return height_; }
    float getLineGap() const { return height_ - ascender_ + descender_; }
    TextureAtlas* getAtlas() const { return atlas_; }

    // The glyph of a character, loaded into the atlas on first use; null when
    // the face cannot render it or the atlas has no room left for it.
    const TextureGlyph* getGlyph(uint32_t codepoint);
    // Loads the glyphs of a UTF-8 text; the number of characters left without one.
    int loadGlyphs(const char* utf8);
    // Horizontal kerning in pixels from the previous character to this one
    // (0 for a face without kerning or a first character, previous == 0).
    float getKerning(uint32_t previous, uint32_t codepoint) const;

private:
    TextureFont(TextureAtlas* atlas, float size);

    TextureAtlas* atlas_;
    float size_;
    float ascender_ = 0;
    float descender_ = 0;
    float height_ = 0;
    std::vector<uint8_t> file_;
    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
    std::map<uint32_t, TextureGlyph> glyphs_;
    // Characters already found unloadable, so that they are not tried again
    // at every drawing.
    std::map<uint32_t, bool> missing_;
};

// The characters of a UTF-8 text as code points; a byte that starts no valid
// sequence stands for itself.
std::vector<uint32_t> textureFontCodepoints(const char* utf8);
