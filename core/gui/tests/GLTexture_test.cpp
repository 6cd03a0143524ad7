/*
 * Uploads pictures to textures and compares the texels read back with the source bytes, along with
 * the reported sizes, the shrink factor and the log. Seeded random pictures go through upload,
 * come back as RGBA through readTexture and are matched by decodePixel or directly. The tests for
 * oversized pictures take their widths from the driver's own limit, so they force a given factor
 * whatever that limit is. GL state such as the bound texture persists on the suite's one context
 * between tests.
 */
#include "gui/gl/GLTexture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/GLTestDisplay.h"
#include "testsupport/LogCapture.h"
#include "video/frame/PixelFormat.h"

namespace {

// A picture's pixel as 8-bit red, green, blue and alpha, decoded by the
// layouts of video/frame/PixelFormat.h (RGB24 blue, green, red; RGB32 blue,
// green, red, alpha; RGB15 blue in the low bits, alpha on top; RGB16 red in
// the high bits).
void decodePixel(int format, const uint8_t* picture, int index, int rgba[4]) {
    // Scales to 0..255 with rounding: five-bit 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives
    // 255.
    auto expand = [](int value, int bits) {
        return (value * 255 + ((1 << bits) - 1) / 2) / ((1 << bits) - 1);
    };
    switch (format) {
        case PIXEL_FORMAT_RGB24:
            rgba[0] = picture[index * 3 + 2];
            rgba[1] = picture[index * 3 + 1];
            rgba[2] = picture[index * 3];
            rgba[3] = 255;
            return;
        case PIXEL_FORMAT_RGB32:
            rgba[0] = picture[index * 4 + 2];
            rgba[1] = picture[index * 4 + 1];
            rgba[2] = picture[index * 4];
            rgba[3] = picture[index * 4 + 3];
            return;
        case PIXEL_FORMAT_MONO:
            // glGetTexImage gives a luminance texel as red alone.
            rgba[0] = picture[index];
            rgba[1] = rgba[2] = 0;
            rgba[3] = 255;
            return;
        case PIXEL_FORMAT_RGB15: {
            // The low byte comes first, and the shift binds tighter than the or: bytes 34 12 (hex)
            // make 1234.
            const int v = picture[index * 2] | picture[index * 2 + 1] << 8;
            rgba[0] = expand((v >> 10) & 31, 5);
            rgba[1] = expand((v >> 5) & 31, 5);
            rgba[2] = expand(v & 31, 5);
            rgba[3] = (v & 0x8000) ? 255 : 0;
            return;
        }
        // RGB16 ends here, and so would a format not listed above, so callers have to keep to the
        // five that decode properly.
        default: {
            const int v = picture[index * 2] | picture[index * 2 + 1] << 8;
            rgba[0] = expand((v >> 11) & 31, 5);
            rgba[1] = expand((v >> 5) & 63, 6);
            rgba[2] = expand(v & 31, 5);
            rgba[3] = 255;
            return;
        }
    }
}

std::vector<uint8_t> randomPicture(int format, int width, int height, unsigned seed) {
    std::vector<uint8_t> picture(static_cast<size_t>(computeFrameSize(format, width, height)));
    srand(seed);
    // Dropping seven bits still leaves a full byte, since RAND_MAX is at least 32767 and 32767 >>
    // 7 is 255.
    for (uint8_t& byte : picture) byte = static_cast<uint8_t>(rand() >> 7);
    return picture;
}

// The texture's texels of its top-left width x height as RGBA bytes.
std::vector<uint8_t> readTexture(GLTexture* texture, int width, int height) {
    std::vector<uint8_t> all(static_cast<size_t>(texture->getTextureWidth()) *
                             texture->getTextureHeight() * 4);
    glBindTexture(GL_TEXTURE_2D, texture->getTextureId());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
    std::vector<uint8_t> corner(static_cast<size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        // Source rows are as long as the texture, copied rows as long as the picture: for 37
        // pixels in a texture of 64, row 1 starts at byte 256 and goes to byte 148.
        std::copy_n(&all[static_cast<size_t>(row) * texture->getTextureWidth() * 4],
                    static_cast<size_t>(width) * 4, &corner[static_cast<size_t>(row) * width * 4]);
    }
    return corner;
}

class GLTextureTest : public GLTestDisplay {
public:
    static void SetUpTestSuite() { startDisplay(256, 64); }
    static void TearDownTestSuite() { stopDisplay(); }
    void SetUp() override { ctx_->acquire(); }
    void TearDown() override { ctx_->releaseCtx(); }
};

// The odd widths matter for the formats below four bytes a pixel: an RGB24 row is 33 * 3 = 99
// bytes, and GL's default unpack alignment of 4 would expect the next row at 100, skewing the
// picture.
TEST_F(GLTextureTest, EveryFormatOfOddSizeReadsBackAsItsSource) {
    const struct {
        int format;
        int width;
        int height;
        // A six-bit green of 1 expands to 4 but may read back as 0 once its lowest bit is gone,
        // hence the wider limit for that channel.
        int tolerance[4];  // per channel, after the texture's internal format
    } cases[] = {
        {PIXEL_FORMAT_RGB32, 37, 13, {0, 0, 0, 0}},
        {PIXEL_FORMAT_RGB24, 33, 7, {0, 0, 0, 0}},
        {PIXEL_FORMAT_MONO, 101, 3, {0, 0, 0, 0}},
        {PIXEL_FORMAT_RGB15, 19, 11, {1, 1, 1, 0}},
        // GL_RGB5_A1 keeps five of the six green bits.
        {PIXEL_FORMAT_RGB16, 23, 5, {1, 5, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(pixelFormatName(c.format));
        GLTexture* texture = new GLTexture(ctx_, "formats");
        const std::vector<uint8_t> picture = randomPicture(c.format, c.width, c.height, 11);
        ASSERT_TRUE(texture->upload(c.format, picture.data(), c.width, c.height));
        EXPECT_EQ(texture->getShrink(), 1);
        EXPECT_EQ(texture->getContentWidth(), c.width);
        EXPECT_EQ(texture->getContentHeight(), c.height);
        EXPECT_GE(texture->getTextureWidth(), c.width);
        const std::vector<uint8_t> texels = readTexture(texture, c.width, c.height);
        int worst[4] = {};
        for (int i = 0; i < c.width * c.height; ++i) {
            int expected[4];
            decodePixel(c.format, picture.data(), i, expected);
            for (int k = 0; k < 4; ++k)
                worst[k] = std::max(worst[k], std::abs(texels[i * 4 + k] - expected[k]));
        }
        for (int k = 0; k < 4; ++k) EXPECT_LE(worst[k], c.tolerance[k]) << "channel " << k;
        texture->release();
    }
}

TEST_F(GLTextureTest, OtherFormatsAreRefusedWithoutTouchingGLState) {
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    GLTexture* texture = new GLTexture(ctx_, "refused");
    // Bound again after the constructor, so that the binding checked below can be changed by
    // upload alone.
    glBindTexture(GL_TEXTURE_2D, other);
    const std::vector<uint8_t> picture(64 * 64 * 2);
    for (const int format :
         {int(PIXEL_FORMAT_I420), int(PIXEL_FORMAT_YUY2), int(PIXEL_FORMAT_NV12), 0, 3}) {
        SCOPED_TRACE(format);
        EXPECT_FALSE(texture->upload(format, picture.data(), 64, 64));
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), other);
        // Width still 0: a refusal leaves no allocation behind.
        EXPECT_EQ(texture->getTextureWidth(), 0);
    }
    texture->release();
    glDeleteTextures(1, &other);
}

// A picture wider than the driver's largest texture: allocated at half size
// and rescaled; a later picture that fits the allocation unshrunk drops the
// factor back to 1 and is transferred as it is.
TEST_F(GLTextureTest, AWiderPictureThanTheDriverTakesShrinksAndDrawsScaled) {
    LogCapture log("libquenbitogl.GLTexture", UniLogger::LEVEL_DEBUG);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Just past the limit, yet fitting at half: a limit of 16384 gives 16400, halved to 8200.
    const int width = maxSize + 16;
    const int height = 8;
    // Four vertical bands of colour, uniform over each 2 x 2 block, so that
    // any halving gives the band colours exactly.
    const uint8_t bands[4][4] = {
        {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {40, 80, 120, 255}};
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For 16400 pixels the bands change at 4100, 8200 and 12300, all even, so no 2 x 2
            // block straddles two colours.
            std::copy_n(bands[std::min(3, x * 4 / width)], 4,
                        &picture[(static_cast<size_t>(y) * width + x) * 4]);
        }
    }
    GLTexture* texture = new GLTexture(ctx_, "wide");
    ASSERT_TRUE(texture->upload(PIXEL_FORMAT_RGB32, picture.data(), width, height));
    EXPECT_EQ(texture->getShrink(), 2);
    EXPECT_EQ(texture->getTextureWidth(), width / 2);
    EXPECT_EQ(texture->getTextureHeight(), height / 2);
    EXPECT_EQ(texture->getContentWidth(), width / 2);
    EXPECT_EQ(
        log.count("\"wide\": Failed to allocate texture (size=" + std::to_string(width) + "x8)."),
        1);
    EXPECT_EQ(log.count("\"wide\": Setting shrink factor to 2."), 1);
    const std::vector<uint8_t> texels = readTexture(texture, width / 2, height / 2);
    // Texel x was made from source pixels 2x and 2x + 1, so the band is looked up at 2x. The step
    // of 97 samples the row and still visits all four bands.
    for (int x = 0; x < width / 2; x += 97) {
        const uint8_t* band = bands[std::min(3, (2 * x) * 4 / width)];
        ASSERT_EQ(texels[x * 4], band[2]) << x;  // texels are RGBA, the picture BGRA
        ASSERT_EQ(texels[x * 4 + 1], band[1]) << x;
        ASSERT_EQ(texels[x * 4 + 2], band[0]) << x;
    }
    // Drawn over the whole window, the shrunk picture shows its four bands.
    glViewport(0, 0, 256, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture->getTextureId());
    glColor4d(1, 1, 1, 1);
    // The drawn part is content over allocation, since a texture may be larger than its picture;
    // at this point the widths are equal and s is 1.
    const double s = static_cast<double>(texture->getContentWidth()) / texture->getTextureWidth();
    const double t = static_cast<double>(texture->getContentHeight()) / texture->getTextureHeight();
    glBegin(GL_QUADS);
    // Texture row 0 is the picture's top, so t goes to the bottom edge and 0 to the top, which
    // keeps the picture upright.
    glTexCoord2d(0, t);
    glVertex2d(0, 0);
    glTexCoord2d(s, t);
    glVertex2d(1, 0);
    glTexCoord2d(s, 0);
    glVertex2d(1, 1);
    glTexCoord2d(0, 0);
    glVertex2d(0, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    for (int band = 0; band < 4; ++band) {
        SCOPED_TRACE(band);
        uint8_t pixel[4] = {};
        // Samples the middle of each 64-pixel band, at x = 32, 96, 160 and 224, away from edges
        // where filtering could mix colours. BGRA matches the order of the bands table.
        glReadPixels(band * 64 + 32, 32, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(pixel[k], bands[band][k]) << k;
    }
    // Fits unshrunk now: the factor drops and nothing is rescaled.
    const std::vector<uint8_t> small = randomPicture(PIXEL_FORMAT_RGB32, width / 2 - 100, 4, 5);
    ASSERT_TRUE(texture->upload(PIXEL_FORMAT_RGB32, small.data(), width / 2 - 100, 4));
    EXPECT_EQ(texture->getShrink(), 1);
    EXPECT_EQ(texture->getContentWidth(), width / 2 - 100);
    EXPECT_EQ(texture->getTextureWidth(), width / 2) << "the allocation never shrinks";
    EXPECT_EQ(log.count("\"wide\": Changing shrink factor: old = 2, new = 1."), 1);
    const std::vector<uint8_t> back = readTexture(texture, width / 2 - 100, 4);
    for (size_t i = 0; i < back.size(); i += 4 * 131) {
        ASSERT_EQ(back[i], small[i + 2]);
        ASSERT_EQ(back[i + 2], small[i]);
    }
    texture->release();
}

TEST_F(GLTextureTest, APictureRefusedAtEveryFactorFailsWithAnErrorAndTheTextureRecovers) {
    LogCapture log("libquenbitogl.GLTexture", UniLogger::LEVEL_DEBUG);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Too wide even at the last factor: with a limit of 16384 and a factor of 16 the width is
    // 262208, and a sixteenth of it is 16388.
    const int width = maxSize * GLTexture::kMaxShrink + 64;
    const std::vector<uint8_t> picture(static_cast<size_t>(width) * 8);
    GLTexture* texture = new GLTexture(ctx_, "huge");
    EXPECT_FALSE(texture->upload(PIXEL_FORMAT_MONO, picture.data(), width, 8));
    EXPECT_EQ(texture->getTextureWidth(), 0);
    EXPECT_EQ(texture->getShrink(), 16);
    // A failed upload keeps the full width here, undivided by the factor.
    EXPECT_EQ(texture->getContentWidth(), width);
    // One for each step up to 2, 4, 8 and 16; the refusal at 16 is logged by the error line
    // instead.
    EXPECT_EQ(log.count("Failed to allocate texture"), 4);
    for (const int factor : {2, 4, 8, 16}) {
        EXPECT_EQ(log.count("\"huge\": Setting shrink factor to " + std::to_string(factor) + "."),
                  1);
    }
    EXPECT_EQ(log.count("\"huge\": No texture of", UniLogger::LEVEL_ERROR), 1);
    // A picture the driver takes is uploaded unshrunk afterwards.
    const std::vector<uint8_t> small = randomPicture(PIXEL_FORMAT_MONO, 40, 30, 3);
    ASSERT_TRUE(texture->upload(PIXEL_FORMAT_MONO, small.data(), 40, 30));
    EXPECT_EQ(texture->getShrink(), 1);
    const std::vector<uint8_t> back = readTexture(texture, 40, 30);
    for (int i = 0; i < 40 * 30; ++i) ASSERT_EQ(back[i * 4], small[i]) << i;
    texture->release();
}

// A shrink that the software rescaler cannot do (RGB15 at a factor above 2)
// transfers nothing, and the upload says so.
TEST_F(GLTextureTest, AFailedRescaleAnswersFalse) {
    LogCapture log("libquenbitogl.GLTexture", UniLogger::LEVEL_DEBUG);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // A quarter is still too wide and an eighth fits: for 16384 the width is 65544, giving 16386
    // and then 8193. The height of 8 becomes the 1 in the logged size.
    const int width = maxSize * 4 + 8;
    const std::vector<uint8_t> picture(static_cast<size_t>(width) * 8 * 2, 0x7f);
    GLTexture* texture = new GLTexture(ctx_, "rgb15");
    EXPECT_FALSE(texture->upload(PIXEL_FORMAT_RGB15, picture.data(), width, 8));
    EXPECT_EQ(texture->getShrink(), 8);
    // The allocation succeeded before the rescale failed, so a nonzero texture width doesn't mean
    // a picture was transferred; the return value tells.
    EXPECT_GT(texture->getTextureWidth(), 0);
    EXPECT_EQ(texture->getContentWidth(), width);
    EXPECT_EQ(
        log.count("\"rgb15\": Failed software rescaling srcSize=" + std::to_string(width) +
                  "x8, dstSize=" + std::to_string(texture->getTextureWidth()) + "x1 format=RGB15."),
        1);
    texture->release();
}

// Drivers without ARB_texture_non_power_of_two (GLEW's flag cleared for the
// test) get allocations of the next powers of two; the picture still goes
// to the corner unscaled.
TEST_F(GLTextureTest, WithoutNonPowerOfTwoTexturesTheAllocationRoundsUp) {
    const GLboolean saved = __GLEW_ARB_texture_non_power_of_two;
    // GLEW keeps the extension as a plain variable, so clearing it changes what code asking GLEW
    // is told and not what the driver can do.
    __GLEW_ARB_texture_non_power_of_two = GL_FALSE;
    // Each side rounds up on its own and an exact power stays: 65 becomes 128, 64 stays 64, 1
    // stays 1.
    const struct {
        int width;
        int height;
        int textureWidth;
        int textureHeight;
    } cases[] = {{37, 13, 64, 16}, {64, 64, 64, 64}, {65, 1, 128, 1}, {3, 200, 4, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        GLTexture* texture = new GLTexture(ctx_, "pot");
        const std::vector<uint8_t> picture = randomPicture(PIXEL_FORMAT_MONO, c.width, c.height, 9);
        EXPECT_TRUE(texture->upload(PIXEL_FORMAT_MONO, picture.data(), c.width, c.height));
        EXPECT_EQ(texture->getTextureWidth(), c.textureWidth);
        EXPECT_EQ(texture->getTextureHeight(), c.textureHeight);
        // The content keeps the picture's width, so 37 in 64 must be drawn with s up to 37 / 64.
        EXPECT_EQ(texture->getContentWidth(), c.width);
        const std::vector<uint8_t> back = readTexture(texture, c.width, c.height);
        for (int i = 0; i < c.width * c.height; ++i) ASSERT_EQ(back[i * 4], picture[i]) << i;
        texture->release();
    }
    __GLEW_ARB_texture_non_power_of_two = saved;
}

}  // namespace
