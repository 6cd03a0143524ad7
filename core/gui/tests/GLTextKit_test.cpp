/*
 * Builds textured quads for a short text from a TrueType font, draws them in a 256 x 64 window and
 * compares the framebuffer with the atlas bytes. Glyph metrics give each quad its place and
 * texture corners, the vertex buffer collects the quads, and the atlas is uploaded once they are
 * complete. The placed list carries glyphs and corners over to the checks, which look first inside
 * the glyph boxes and then outside them.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/freetypegl/TextureFont.h"
#include "platform/freetypegl/VertexBuffer.h"
#include "support/GLTestDisplay.h"

namespace {

class GLTextKitTest : public GLTestDisplay {
public:
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 64;
    static void SetUpTestSuite() { startDisplay(kWidth, kHeight); }
    static void TearDownTestSuite() { stopDisplay(); }
    // The test body makes GL calls of its own, so the context is taken first; TearDown gives it
    // back even when an ASSERT ends the body early.
    void SetUp() override { ctx_->acquire(); }
    void TearDown() override { ctx_->releaseCtx(); }
};

// Glyph quads built the way the GUI buttons build them, drawn from the
// uploaded atlas through the vertex buffer: each glyph's pixels on screen
// are its FreeType bitmap, one texel to a pixel, where the pen and the
// kerning put it.
TEST_F(GLTextKitTest, GlyphQuadsFromTheAtlasDrawTheBitmapsWhereThePenPutsThem) {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(file.empty());
    TextureAtlas atlas;
    auto font = TextureFont::fromMemory(&atlas, 40, file.data(), file.size(), nullptr);
    ASSERT_TRUE(font);
    // C3 A9 is one character in UTF-8, U+00E9, so five bytes make four quads.
    const char* text = "AVe\xc3\xa9";
    VertexBuffer buffer("v3f:t2f:c4f");
    const int baseline = 48;
    float pen = 4;
    uint32_t previous = 0;
    struct Placed {
        const TextureGlyph* glyph;
        int x0;
        int y0;
    };
    std::vector<Placed> placed;
    for (const uint32_t codepoint : textureFontCodepoints(text)) {
        const TextureGlyph* glyph = font->getGlyph(codepoint);
        ASSERT_NE(glyph, nullptr);
        // The cast drops the fraction towards zero: a kerning of -2.7 moves the pen by -2.
        pen += static_cast<int>(font->getKerning(previous, codepoint));
        const int x0 = static_cast<int>(pen) + glyph->offsetX;
        const int y0 = baseline - glyph->offsetY;
        const float x1 = static_cast<float>(x0 + glyph->width);
        const float y1 = static_cast<float>(y0 + glyph->height);
        const float vertices[] = {
            float(x0), float(y0), 0, glyph->s0, glyph->t0, 1, 1, 1, 1,  //
            float(x0), y1,        0, glyph->s0, glyph->t1, 1, 1, 1, 1,  //
            x1,        y1,        0, glyph->s1, glyph->t1, 1, 1, 1, 1,  //
            x1,        float(y0), 0, glyph->s1, glyph->t0, 1, 1, 1, 1,
        };
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        ASSERT_TRUE(buffer.pushBack(vertices, 4, indices, 6));
        placed.push_back({glyph, x0, y0});
        pen += glyph->advanceX;
        previous = codepoint;
    }
    // A pixel past the right edge would be looked up in the next row of the screen buffer, so the
    // text has to fit.
    ASSERT_LT(placed.back().x0 + placed.back().glyph->width, kWidth);
    EXPECT_LT(font->getKerning('A', 'V'), -0.5f) << "the pair is kerned";

    ASSERT_NE(atlas.upload(), 0u);
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kWidth, kHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    // Coverage c as source alpha turns white over black into c, which is why red can be compared
    // with the atlas byte. Where boxes overlap, 100 over 100 gives about 161.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, atlas.getTextureId());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    buffer.render(GL_TRIANGLES, "vtc");
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    std::vector<uint8_t> screen(kWidth * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, screen.data());
    // glReadPixels returns the bottom row first, so y = 0 at the top is row 63 of the buffer.
    auto red = [&](int x, int y) { return screen[((kHeight - 1 - y) * kWidth + x) * 4]; };

    // Each glyph's texels appear one to one; overlapping neighbours (the
    // kerned pair) may add ink, never take it away.
    long ink = 0;
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.glyph->codepoint);
        // Texture coordinates are fractions of the atlas side of 512; adding a half before the
        // cast turns 1.9999 back into texel 2.
        const int ax = static_cast<int>(p.glyph->s0 * 512 + 0.5f);
        const int ay = static_cast<int>(p.glyph->t0 * 512 + 0.5f);
        int worst = 0;
        for (int row = 0; row < p.glyph->height; ++row) {
            for (int column = 0; column < p.glyph->width; ++column) {
                const int texel = atlas.getData()[(ay + row) * 512 + ax + column];
                const int pixel = red(p.x0 + column, p.y0 + row);
                // One level of rounding is allowed: for texel 200 a pixel of 199 passes, while 198
                // records 2.
                if (pixel + 1 < texel) worst = std::max(worst, texel - pixel);
                ink += texel;
            }
        }
        EXPECT_EQ(worst, 0);
    }
    // Blank bitmaps would satisfy the loop above, so some ink is required.
    EXPECT_GT(ink, 0);
    // Nothing is drawn outside the glyphs' boxes.
    long outside = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            bool inBox = false;
            for (const Placed& p : placed) {
                inBox = inBox || (x >= p.x0 && x < p.x0 + p.glyph->width && y >= p.y0 &&
                                  y < p.y0 + p.glyph->height);
            }
            if (!inBox) outside += red(x, y);
        }
    }
    EXPECT_EQ(outside, 0);
    const GLuint id = atlas.getTextureId();
    EXPECT_TRUE(glIsTexture(id));
    atlas.deleteTexture();
    EXPECT_FALSE(glIsTexture(id));
    EXPECT_EQ(atlas.getTextureId(), 0u);
}

}  // namespace
