/*
 * Checks how slides are loaded from an archive into an engine and how text and icons are drawn on
 * its head-up display canvas. The helpers build BMP and raw RGBA files in memory; the fixture
 * writes them to a scratch folder with put() and loads them through an archive on that folder with
 * load(). Results are read back as source pictures, as picture widths in a composer's renderers,
 * as captured log lines, or as canvas bytes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file/ArcHandlerFileSys.h"
#include "base/font/UniFont.h"
#include "log/json/UniColor.h"
#include "media/tests/support/EngineFakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "video/canvas/FrameProducerCanvas.h"

namespace {

using namespace engine_fakes;

std::string le32(uint32_t v) {
    // Lowest byte first: 54 becomes 54, 0, 0, 0. The casts to char keep just the low eight bits of
    // each shifted value.
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// A 24-bit bottom-up BMP of one colour (blue, green, red).
std::string bmp(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 2 needs 6 bytes and takes 8, a
    // width of 16 takes exactly 48. The padding stays zero.
    const int row = (width * 3 + 3) & ~3;
    std::string pixels(static_cast<size_t>(row) * height, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3;
            pixels[at] = static_cast<char>(b);
            pixels[at + 1] = static_cast<char>(g);
            pixels[at + 2] = static_cast<char>(r);
        }
    }
    // The 40-byte info header. The four bytes in braces are two 16-bit fields, 1 plane and 24 bits
    // per pixel; they are written as a character list because a string literal would end at its
    // first zero.
    std::string info = le32(40) + le32(static_cast<uint32_t>(width)) +
                       le32(static_cast<uint32_t>(height)) + std::string{1, 0, 24, 0} + le32(0) +
                       le32(static_cast<uint32_t>(pixels.size())) + le32(2835) + le32(2835) +
                       le32(0) + le32(0);
    // The pixels start at 54, the 14 bytes of file header plus the 40 of the info header. A
    // positive height means that rows are stored bottom-up, which makes no difference to a picture
    // of one colour.
    return "BM" + le32(static_cast<uint32_t>(54 + pixels.size())) + le32(0) + le32(54) + info +
           pixels;
}

// A raw slide of one colour given as red, green, blue, alpha.
std::string rgba(size_t bytes, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // The size need not be a multiple of 4: for 405503 bytes the loop stops after the last whole
    // pixel and leaves 3 zero bytes, which lets the tests miss the right size by a single byte.
    std::string out(bytes, '\0');
    for (size_t i = 0; i + 3 < bytes; i += 4) {
        out[i] = static_cast<char>(r);
        out[i + 1] = static_cast<char>(g);
        out[i + 2] = static_cast<char>(b);
        out[i + 3] = static_cast<char>(a);
    }
    return out;
}

// An engine with one line and no camera attached, plus an archive that reads from a scratch
// folder.
class EngineSlides : public ::testing::Test {
protected:
    EngineSlides()
        : owner(MainKind::PassThrough),
          engine(owner, 1),
          archive(new ArcHandlerFileSys(folder.path().c_str())) {}
    // Gives up the fixture's reference while the folder and the engine still exist, since members
    // are destroyed after this body.
    ~EngineSlides() override { archive->release(); }

    // Creates at most one folder level, as mkdir() does not make missing parents. Its result is
    // ignored, so a second file can go into a folder that is already there.
    void put(const std::string& name, const std::string& bytes) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) mkdir((folder / name.substr(0, slash)).c_str(), 0700);
        folder.write(name, bytes);
    }
    bool load(int source, const char* name) {
        return engine->loadSourceImage(source, name, archive);
    }
    UniRef<UniImgBuffer> picture(int source) { return engine->getSourceImage(source); }

    // The folder must be declared before the archive, whose constructor argument is the folder's
    // path.
    ScratchFolder folder;
    TestOwner owner;
    EngineRef engine;
    ArcHandler* archive;
};

// Raw slides are exactly 352 x 288 x 4 bytes: shorter ones cannot be read
// and longer ones are refused unread.
TEST_F(EngineSlides, RawRgbaSlidesMustHaveExactlyTheirSize) {
    LogCapture log("EngineVideo", UniLogger::LEVEL_DEBUG);
    // One byte short, exact and one byte over. The differing letter case of the extensions also
    // shows that raw slides are recognised regardless of it.
    struct Case {
        const char* name;
        size_t bytes;
        bool loads;
        const char* logged;
    } cases[] = {
        {"short.RGBA", 405503, false,
         "Failed to read raw RGBA bitmap from resource \"short.RGBA\"."},
        {"exact.rgba", 405504, true, nullptr},
        {"long.RgBa", 405505, false,
         "Raw RGBA bitmap resource \"long.RgBa\" has 405505 bytes instead of 405504."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, rgba(c.bytes, 255, 0, 0, 255));
        EXPECT_EQ(load(VIDEO_SRC_SLIDE_AUDIO_ONLY, c.name), c.loads);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged));
        }
    }
    // The pixels are red, green, blue, alpha: a red slide stays red (luma of
    // red 76, of blue 29; V far above the middle).
    UniRef<UniImgBuffer> slide = picture(VIDEO_SRC_SLIDE_AUDIO_ONLY);
    // The refused long slide came last, yet the picture of the exact one is still there: a failed
    // load does not remove an earlier picture.
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->pixelFormat, PIXEL_FORMAT_I420A);
    EXPECT_EQ(slide->width, 352);
    EXPECT_EQ(slide->height, 288);
    // The luma plane has n = 101376 bytes, and n / 2 is the start of row 144. U follows with n / 4
    // bytes, so n + n / 4 + 100 lies in the first row of V.
    const int n = 352 * 288;
    EXPECT_NEAR(slide->getData()[n / 2], 76, 3);
    EXPECT_GT(slide->getData()[n + n / 4 + 100], 220);
    slide.reset();
}

TEST_F(EngineSlides, SlidesAreDeliveredToTheirRoutesRightAfterLoading) {
    engine->setSharedRecordingOverlay(true);
    put("slides/Rec.RGBA", rgba(405504, 0, 0, 0, 255));
    UniRef<VideoComposer> out = engine->getComposer(VCOMP_LINE_0_OUT);
    // The renderer is empty before the load, so the width of 352 afterwards must come from
    // loadSourceImage() itself; the test never calls applySource().
    EXPECT_EQ(pictureWidthOf(out, "VIDEO_DST_RECORDING_OVERLAY"), -1);
    ASSERT_TRUE(load(VIDEO_SRC_RECORDING_OVERLAY, "slides/Rec.RGBA"));
    EXPECT_EQ(pictureWidthOf(out, "VIDEO_DST_RECORDING_OVERLAY"), 352);
    // No camera: the line's own picture is the no-webcam slide, a BMP.
    put("slides/NoWebcam.bmp", bmp(16, 8, 0, 255, 0));
    ASSERT_TRUE(load(VIDEO_SRC_SLIDE_NO_WEBCAM, "slides/NoWebcam.bmp"));
    EXPECT_EQ(pictureWidthOf(out, "VIDEO_DST_LOCAL"), 16);
    UniRef<UniImgBuffer> slide = picture(VIDEO_SRC_SLIDE_NO_WEBCAM);
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->width, 16);
    EXPECT_NEAR(slide->getData()[0], 145, 2);  // green's luma
    slide.reset();
    out.reset();
}

TEST_F(EngineSlides, BitmapsAreCheckedBeforeTheyAreDecoded) {
    LogCapture log("EngineVideo", UniLogger::LEVEL_DEBUG);
    // The wide and tall pictures each break one limit only, so both dimensions are checked on
    // their own. The cut file keeps a whole header announcing 64 rows of 192 bytes but has just
    // 346 bytes of pixels.
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        const char* logged;
    } cases[] = {
        {"ok.bmp", bmp(8, 4, 1, 2, 3), true, nullptr},
        {"wide.bmp", bmp(4000, 2, 1, 2, 3), false, "is larger than a slide may be (3840x2176)"},
        {"tall.bmp", bmp(2, 2200, 1, 2, 3), false, "is larger than a slide may be (3840x2176)"},
        {"text.bmp", "not a bitmap at all", false,
         "Failed to read bitmap from resource \"text.bmp\"."},
        {"cut.bmp", bmp(64, 64, 1, 2, 3).substr(0, 400), false,
         "Failed to read bitmap from resource \"cut.bmp\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.bytes);
        EXPECT_EQ(load(VIDEO_SRC_SLIDE_CALL_ON_HOLD, c.name), c.loads);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged));
        }
    }
    EXPECT_FALSE(load(VIDEO_SRC_SLIDE_CALL_ON_HOLD, "missing.bmp"));
    EXPECT_TRUE(log.has("Failed to get reader for res: missing.bmp."));
    // ok.bmp was written and loaded above, so the null archive is the only reason left for this
    // failure.
    EXPECT_FALSE(engine->loadSourceImage(VIDEO_SRC_SLIDE_CALL_ON_HOLD, "ok.bmp", nullptr));
    EXPECT_TRUE(log.has("ArcHanddler is missing, failed to load res: ok.bmp."));
}

// The head-up display: nothing without a canvas, labels with their shadow,
// icons clipped to the canvas.
TEST_F(EngineSlides, HeadUpDisplayTextAndIcons) {
    UniColor red;
    red.setRGBA(128, 0, 0, 255);
    EXPECT_FALSE(engine->drawHudText(0, 0, "W", &red, false));
    put("icon.RGBA", rgba(405504, 0, 0, 255, 255));
    ASSERT_TRUE(load(VIDEO_SRC_ICON_ENCRYPTED_MEDIA, "icon.RGBA"));
    // The icon itself is loaded by now; what is lacking is the canvas, created on the next line.
    EXPECT_FALSE(engine->drawHudIcon(0, 0, VIDEO_SRC_ICON_ENCRYPTED_MEDIA, false));
    ASSERT_TRUE(engine->createHudCanvas(400, 40));

    // Has to be the font the engine draws with, because the canvas is compared byte for byte with
    // a drawing made here.
    UniFont* font = UniFont::create(UniStr("ddt_8x8"));
    // Dark red ink expects a white shadow and bright yellow a black one.
    struct Case {
        int r, g, b;
        int shadow;  // the shadow's grey
    } cases[] = {{128, 0, 0, 255}, {255, 255, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        UniColor background;
        background.setRGBA(0, 0, 255, 255);
        // Wipes the drawing of the previous turn, which would otherwise remain under the new one.
        engine->clearHud(&background, false);
        UniColor ink;
        ink.setRGBA(c.r, c.g, c.b, 255);
        ASSERT_TRUE(engine->drawHudText(10, 5, "Wg", &ink, false));
        // The same drawing made by hand: the shadow one pixel right and down.
        std::vector<uint8_t> expected(400 * 40 * 4);
        // The canvas is in BGRA order, so the opaque blue background has 255 in byte 0 and byte 3
        // of each pixel.
        for (size_t i = 0; i < expected.size(); i += 4) {
            expected[i] = 255;
            expected[i + 3] = 255;
        }
        UniColor shadow;
        shadow.setRGBA(c.shadow, c.shadow, c.shadow, 255);
        // The shadow goes first, so that the ink drawn at (10, 5) covers it where the two overlap.
        FrameProducerCanvas::drawTextBGRA(expected.data(), 400, 40, 11, 6, "Wg", &shadow, font);
        FrameProducerCanvas::drawTextBGRA(expected.data(), 400, 40, 10, 5, "Wg", &ink, font);
        UniRef<UniImgBuffer> canvas = engine->getHudCanvas();
        ASSERT_NE(canvas, nullptr);
        EXPECT_EQ(std::memcmp(canvas->getData(), expected.data(), expected.size()), 0);
        canvas.reset();
    }
    font->release();
    // Columns run from 0 to 399, so x = 400 is the first position off the canvas, and y = -1 is
    // just above it. Both are refused.
    EXPECT_FALSE(engine->drawHudText(400, 0, "W", &red, false));
    EXPECT_FALSE(engine->drawHudText(0, -1, "W", &red, false));

    // An icon loaded from a raw slide stays a stamp after its load returned;
    // at x = -300 only its last 52 columns fall on the canvas.
    UniColor black;
    // Black leaves the blue byte at 0, so the count below finds the icon's pixels alone.
    black.setRGBA(0, 0, 0, 255);
    engine->clearHud(&black, false);
    ASSERT_TRUE(engine->drawHudIcon(-300, 0, VIDEO_SRC_ICON_ENCRYPTED_MEDIA, false));
    UniRef<UniImgBuffer> canvas = engine->getHudCanvas();
    int blue = 0;
    // The icon spans columns -300 to 51, which leaves 0 to 51 visible. Byte 4 * x is the blue
    // value of column x in the top row.
    for (int x = 0; x < 400; ++x) blue += canvas->getData()[4 * x] == 255;
    canvas.reset();
    EXPECT_EQ(blue, 52);
    // At x = 400 no column of the icon is visible, which counts as a failure, unlike partial
    // clipping. The slide in the next call was never loaded in this test.
    EXPECT_FALSE(engine->drawHudIcon(400, 0, VIDEO_SRC_ICON_ENCRYPTED_MEDIA, false));
    EXPECT_FALSE(engine->drawHudIcon(0, 0, VIDEO_SRC_SLIDE_NO_WEBCAM, false));
}

}  // namespace
