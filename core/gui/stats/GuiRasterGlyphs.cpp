#include "gui/stats/GuiRasterGlyphs.h"

#include <GL/glew.h>

#include "base/font/UniFont.h"
#include "base/font/UniFontRaster.h"

void GuiRasterGlyphs::create(const UniFontRaster* font) {
    glGenTextures(kCodes, textures_);
    for (int code = 0; code < kCodes; ++code) {
        const unsigned char* glyph = font != nullptr ? font->getGlyph(code) : nullptr;
        if (glyph == nullptr) {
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
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, kCell, kCell, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                     texels);
    }
}

void GuiRasterGlyphs::destroy() {
    for (unsigned& texture : textures_) {
        if (texture > 0) glDeleteTextures(1, &texture);
        texture = 0;
    }
}

UniFontRaster* guiRasterFont5x7() {
    UniFont* font = UniFont::create(UniStr("ddt_5x7"));
    auto* raster = dynamic_cast<UniFontRaster*>(font);
    if (raster == nullptr && font != nullptr) font->release();
    return raster;
}
