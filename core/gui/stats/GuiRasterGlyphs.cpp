/*
 * Turns a raster font into one alpha texture per character code and prints text as textured quads
 * in the current colour. create fills the name table that print reads and destroy empties; name 0
 * marks a code to skip.
 */
#include "gui/stats/GuiRasterGlyphs.h"

#include <GL/glew.h>

#include "base/font/UniFont.h"
#include "base/font/UniFontRaster.h"

void GuiRasterGlyphs::create(const UniFontRaster* font) {
    // This overwrites the whole name table, so destroy has to run before a second create.
    glGenTextures(kCodes, textures_);
    for (int code = 0; code < kCodes; ++code) {
        const unsigned char* glyph = font != nullptr ? font->getGlyph(code) : nullptr;
        if (glyph == nullptr) {
            // The name is given back at once and zeroed; with a null font this happens for every
            // code.
            glDeleteTextures(1, &textures_[code]);
            textures_[code] = 0;
            continue;
        }
        unsigned char texels[kCell * kCell];
        for (int i = 0; i < kCell * kCell; ++i) texels[i] = glyph[i] != 0 ? 255 : 0;
        glBindTexture(GL_TEXTURE_2D, textures_[code]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        // Pixel store settings belong to the context and stay in force after create returns.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, kCell, kCell, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                     texels);
    }
}

void GuiRasterGlyphs::destroy() {
    for (unsigned& texture : textures_) {
        if (texture > 0) glDeleteTextures(1, &texture);
        // Zeroing the name makes a repeated destroy harmless.
        texture = 0;
    }
}

UniFontRaster* guiRasterFont5x7() {
    UniFont* font = UniFont::create(UniStr("ddt_5x7"));
    auto* raster = dynamic_cast<UniFontRaster*>(font);
    // A font of another kind is released here, since the caller gets null and could not do it.
    if (raster == nullptr && font != nullptr) font->release();
    return raster;
}

void guiSetGLColor(uint32_t argb) {
    glColor4f(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
              ((argb >> 24) & 0xFF) / 255.0f);
}

void GuiRasterGlyphs::print(const char* text, int x, int y, bool upwardY) const {
    if (text == nullptr) return;
    // The glyph fills 5 x 7 of its 8 x 8 texture from texel row 0 down.
    constexpr double kRight = 5.0 / kCell;
    constexpr double kBottom = 7.0 / kCell;
    // y - 0.25 takes texture coordinate 0.875 when y grows upwards and 0 when it grows downwards,
    // which keeps the letters upright.
    const double nearRow = upwardY ? kBottom : 0.0;  // the texture row at y
    const double farRow = upwardY ? 0.0 : kBottom;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        if (get(*c) != 0) {
            // OpenGL allows no texture binding between glBegin and glEnd, so each glyph has its
            // own pair.
            glBindTexture(GL_TEXTURE_2D, get(*c));
            glBegin(GL_QUADS);
            glTexCoord2d(0, nearRow);
            glVertex2d(x - 0.25, y - 0.25);
            glTexCoord2d(kRight, nearRow);
            glVertex2d(x + kGlyphWidth - 0.25, y - 0.25);
            glTexCoord2d(kRight, farRow);
            glVertex2d(x + kGlyphWidth - 0.25, y + kGlyphHeight + 0.25);
            glTexCoord2d(0, farRow);
            glVertex2d(x - 0.25, y + kGlyphHeight + 0.25);
            glEnd();
        }
        x += kGlyphWidth;
    }
}
