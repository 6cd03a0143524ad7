/*
 * Checks OpenGL buttons by drawing them in a real window on a private X display and comparing the
 * pixels read back with values worked out by hand. The display, window and context are made once
 * and shared by the tests, while the clock and the pixel buffer belong to one test. A picture test
 * hangs a button in the window, sets it up, moves the manual clock if a fade is under way, calls
 * paint() and then samples points with at(). paint() has to come after the last change, because
 * at() only looks into the copy it took. Other tests ask the button directly which events, parents
 * and contexts it takes.
 */
#include "gui/window/GuiButtonGL.h"

#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/gl/GLRenderCtx.h"
#include "gui/gl/GLTexture.h"
#include "gui/window/GuiWinGL.h"
#include "support/GLTestDisplay.h"
#include "support/GuiTestComponents.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ManualClock.h"
#include "video/decoder/DecoderBMP.h"
#include "video/frame/PixelFormat.h"
#include "video/tests/support/VideoTestMedia.h"

namespace {

// Native window size in pixels. Fractional positions and sizes in the tests are turned into sample
// points with it: 0.25 of the width is pixel 176 and 0.25 of the height is row 144.
constexpr int kW = GuiWinGL::kNativeWidth;
constexpr int kH = GuiWinGL::kNativeHeight;
using G = GuiComponent;

// Colour of one pixel in bytes, 0 to 255. The alpha that paint() also reads back is dropped, as
// the picture is already blended over black.
struct Pixel {
    int r, g, b;
};

// Fixture with one window for the whole suite. Tests must leave nothing behind in that window,
// since the next test draws into the same one.
class GuiButtonGLTest : public ::testing::Test {
public:
    // The X server must run before the window is made, and the context comes from the window. The
    // context reference obtained here is kept until the suite ends, so tests can compare against
    // ctx_ without owning it.
    static void SetUpTestSuite() {
        xvfb_ = new XvfbServer();
        ASSERT_TRUE(xvfb_->start());
        window_ = new GuiWinGL(UniStr("gui"), false);
        ctx_ = window_->getGLRenderCtx();
        ASSERT_NE(ctx_, nullptr);
        ASSERT_TRUE(ctx_->hasContext());
        GLTestDisplay::pinDriverLibraries();
    }
    // Undoes the setup in reverse: the context reference first, then the window, and the X server
    // last, because the other two live on its display.
    static void TearDownTestSuite() {
        uniReleaseAndClear(ctx_);
        uniReleaseAndClear(window_);
        delete xvfb_;
        xvfb_ = nullptr;
    }

    // Empties the shared window while clock_ still exists. The buttons were given a pointer to
    // that clock, so none may stay in the tree and be painted after the fixture is gone.
    void TearDown() override { window_->removeAllChildren(); }

    // Adds a button that runs on the test's clock to the parent and hands back the caller's own
    // reference, so the button can still be used after it leaves the tree. EXPECT is used since an
    // ASSERT cannot return from a function with a result.
    UniRef<GuiButtonGL> makeButton(GuiComponent* parent) {
        auto button = UniRef<GuiButtonGL>::adopt(new GuiButtonGL(&clock_));
        EXPECT_TRUE(parent->addChild(button.get()));
        return button;
    }

    // Paints the tree over black with the composer's blending and reads the
    // picture back, top row first.
    void paint() {
        // The context has to be current on this thread for every GL call below, including the
        // read-back, so it is given back only at the end.
        ctx_->acquire();
        // Full viewport and identity matrices give each picture the same starting state, whatever
        // the previous one left behind.
        glViewport(0, 0, kW, kH);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        // Source alpha over what is there: on the black clear colour a quad of colour c and
        // opacity a leaves c * a, which is the value over() computes.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        window_->paint(clock_.nowMs(), false, true);
        glDisable(GL_BLEND);
        glFinish();
        // GL keeps an error until it is asked for, so this one check covers the calls since the
        // last query, those made inside the window's paint included.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Zeroed before reading, so a failed read shows as black and not as the previous picture.
        // Four bytes a pixel keep each row a multiple of four, so GL's default row alignment adds
        // no padding.
        screen_.assign(static_cast<size_t>(kW) * kH * 4, 0);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, screen_.data());
        ctx_->releaseCtx();
    }
    Pixel at(int x, int y) const {
        // GL delivers the bottom row first, so y is flipped: y = 0 reads the last row in the
        // buffer. Coordinates must lie inside kW x kH, as nothing is checked here.
        const uint8_t* p = &screen_[((kH - 1 - y) * kW + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Compares channel by channel. The tolerance absorbs rounding: 0.5 * 255 is 127.5 and may come
    // back as 127 or 128.
    static void expectNear(Pixel got, Pixel want, int tolerance = 2) {
        EXPECT_NEAR(got.r, want.r, tolerance);
        EXPECT_NEAR(got.g, want.g, tolerance);
        EXPECT_NEAR(got.b, want.b, tolerance);
    }
    // A colour of a table times alpha over black, in bytes.
    static Pixel over(const GuiRGBA& c, double opacity) {
        // The colour's own alpha and the drawn opacity multiply. The default background (0.054,
        // 0.1913, 0.27734, alpha 0.5) at 0.75 has a = 0.375 and gives the bytes 5, 18, 27.
        const double a = c.a * opacity;
        return {static_cast<int>(std::lround(c.r * a * 255)),
                static_cast<int>(std::lround(c.g * a * 255)),
                static_cast<int>(std::lround(c.b * a * 255))};
    }

protected:
    // Shared by all tests of the suite and set in SetUpTestSuite; the two below likewise.
    static inline XvfbServer* xvfb_ = nullptr;
    static inline GuiWinGL* window_ = nullptr;
    static inline GLRenderCtx* ctx_ = nullptr;
    // Time moves only when a test moves it, so a fade can be sampled at exact milliseconds. Each
    // test gets a fresh fixture and so starts at 50000 again.
    ManualClock clock_{50000};
    // RGBA bytes of the last paint(), bottom row first. It is empty until then, so at() needs a
    // paint() before it.
    std::vector<uint8_t> screen_;
};

// A colour table of distinct colours, so that a pixel tells the state.
GuiButtonColors stateColors() {
    GuiButtonColors colors;
    for (int state = 0; state < GuiButtonColors::kStates; ++state) {
        // State 3 gets (0.3, 0.7, 0.5), state 5 gets (0.5, 0.5, 0.5): neighbouring states differ
        // by about 25 bytes in red and green, far more than the tolerance. Alpha 1 keeps the
        // blending out of the comparison.
        colors.background[state] = {0.1 * state, 1.0 - 0.1 * state, 0.5, 1.0};
        colors.border[state] = {1.0, 1.0, 0.0, 1.0};
    }
    return colors;
}

// Each row gets a button of its own, so no pressed or hovered state carries over from the row
// before.
TEST_F(GuiButtonGLTest, TheBackgroundAndBorderFollowTheState) {
    struct Row {
        const char* what;
        bool enabled;
        bool pressed;
        bool hover;
        int state;  // -1: no background drawn
    };
    const Row rows[] = {
        {"enabled", true, false, false, 1},
        {"enabled and pressed", true, true, false, 3},
        {"enabled and hovered", true, false, true, 5},
        {"pressed and hovered", true, true, true, 7},
        {"disabled: border only", false, false, false, -1},
    };
    const GuiButtonColors colors = stateColors();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto button = makeButton(window_);
        button->setPosition(0, 0.25, 0.25);
        ASSERT_TRUE(button->setSize(0.5, 0.5));  // pixels 176..528 x 144..432
        button->setColors(colors);
        button->setEnabled(row.enabled);
        button->setPressed(row.pressed);
        // Hovering is set through a mouse move sent to the window, not directly on the button. The
        // button spans 0.25 to 0.75, so x = 0.5 hits it and x = 0.9 misses.
        GuiEvent move(GuiEvent::MOUSE_POS);
        move.x = row.hover ? 0.5 : 0.9;
        move.y = 0.5;
        window_->dispatchEvent(move);
        ASSERT_EQ(button->isHovered(), row.hover);
        paint();
        const Pixel inside = at(352, 288);
        if (row.state >= 0) {
            expectNear(inside, over(colors.background[row.state], 1.0));
        } else {
            expectNear(inside, {0, 0, 0});
        }
        // The border runs along the edges of the button.
        bool border = false;
        // The edge is at x = 176, but a line may be rasterised on either side of it, so one yellow
        // pixel within two of the edge is enough. No background passes for yellow: its blue is
        // about 128, well above 60.
        for (int x = 174; x <= 178; ++x) {
            const Pixel p = at(x, 300);
            border = border || (p.r > 200 && p.g > 200 && p.b < 60);
        }
        EXPECT_TRUE(border);
        // Points left and right of the button's 176..528 must stay black, so neither quad nor
        // border spills out.
        expectNear(at(100, 300), {0, 0, 0});
        expectNear(at(600, 300), {0, 0, 0});
        ASSERT_TRUE(window_->removeChild(button.get()));
    }
}

// The first half pins what a new button reports before anything is set; the second replaces the
// default flags, so that neither the border nor the plain background is drawn.
TEST_F(GuiButtonGLTest, TheDefaultsAndTheRoundedBackground) {
    auto button = makeButton(window_);
    EXPECT_EQ(button->getFlags(), G::GUI_FLAG_PAINT | G::GUI_FLAG_BORDER | G::GUI_FLAG_BACKGROUND);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->isPressed());
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->getColors().background[0], (GuiRGBA{0.054f, 0.1913f, 0.27734f, 0.5}));
    EXPECT_EQ(button->getSurfaceWidth(), kW);
    EXPECT_EQ(button->getSurfaceHeight(), kH);
    // The default half-transparent blue, rounded at 0.75 of its opacity:
    // the middle is covered, the very corner is not.
    button->setFlags(G::GUI_FLAG_PAINT | G::GUI_FLAG_ROUNDED);
    button->setPixelRect(100, 100, 200, 100);
    paint();
    // Opacity 0.5 * 0.75 = 0.375 over black, which is about (5, 18, 27).
    expectNear(at(200, 150), over(button->getColors().background[1], 0.75));
    expectNear(at(100, 100), {0, 0, 0});
    // Two pixels in from the left edge at half height: the rounding cuts the corners only, so the
    // straight part of the side is already fully covered.
    expectNear(at(102, 150), over(button->getColors().background[1], 0.75));
    expectNear(at(350, 150), {0, 0, 0});
}

// alpha(t) of a fade from start to goal over ms with the shape e.
double fadeAt(double start, double goal, double ms, double e, double t) {
    // The curve is d * (e * t * t + (1 - e) * t), where e shifts the weight from the linear to the
    // quadratic part. For 1 to 0 over 750 ms with e = 0.6, d is -1 / (300 + 168750) = -1 / 169050.
    const double d = (goal - start) / (ms * (1 - e) + 0.5 * e * ms * ms);
    // With e above 0 the curve passes its goal before ms is over, so the clamp ends it: the fade
    // above meets 0 at about 530 ms.
    return std::clamp(d * e * t * t + d * (1 - e) * t + start, 0.0, 1.0);
}

// White quads over black make a pixel's grey level equal to the opacity, so the fade can be read
// straight from the picture.
TEST_F(GuiButtonGLTest, AFadeOutDimsTheButtonAndItsChildrenOverTime) {
    const GuiRGBA white{1, 1, 1, 1};
    auto frame = makeButton(window_);
    frame->setPosition(0, 0.0, 0.0);
    ASSERT_TRUE(frame->setSize(0.25, 0.25));
    auto child = makeButton(frame.get());
    child->setPosition(0, 0.5, 0.5);  // half a frame further: pixels 264..
    ASSERT_TRUE(child->setSize(0.25, 0.25));
    for (GuiButtonGL* b : {frame.get(), child.get()}) {
        GuiButtonColors colors;
        // All states are white, so the level does not depend on which state the button is in.
        for (auto& c : colors.background) c = white;
        b->setColors(colors);
        b->setFlags(G::GUI_FLAG_PAINT | G::GUI_FLAG_BACKGROUND);
    }
    EXPECT_EQ(child->getSurfaceWidth(), kW) << "the surface is the window's";
    ASSERT_TRUE(frame->setVisible(false));
    EXPECT_EQ(frame->getTargetAlpha(), 0.0);
    // The clock has not moved since setVisible(), so this is the fade's own starting time.
    const uint32_t start = clock_.nowMs();
    for (uint32_t t : {0u, 150u, 300u, 450u, 600u}) {
        SCOPED_TRACE(t);
        clock_.set(start + t);
        paint();
        // At t = 150 the curve has covered (13500 + 60) / 169050 = 0.080, which leaves 0.920 or
        // level 235; at t = 300 it is level 173. By 600 the fade is over.
        double alpha = fadeAt(1, 0, 750, 0.6, t);
        if (t == 600) alpha = 0;
        const int level = static_cast<int>(std::lround(255 * alpha));
        expectNear(at(50, 50), {level, level, level});
        // The child's own opacity is 1: it shows the frame's.
        EXPECT_NEAR(child->getAlpha(), alpha, 1e-9);
        // This point lies outside the frame's 176 x 144 pixels, so only the child can have drawn
        // it.
        expectNear(at(400, 350), {level, level, level});
    }
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(frame->acceptsEvent(GuiEvent(GuiEvent::MOUSE_PRESS_L)));
    // Hidden and staying so: nothing is drawn, the children are.
    clock_.advance(1000);
    paint();
    expectNear(at(50, 50), {0, 0, 0});

    // Showing again: invisible at the call, visible one millisecond later.
    ASSERT_TRUE(frame->setVisible(true));
    paint();
    EXPECT_FALSE(frame->isVisible());
    clock_.advance(1);
    paint();
    // One millisecond in, the opacity is 1 / 25400: still black on the screen, yet the button
    // already counts as visible. The paint before this is what advances the fade.
    EXPECT_TRUE(frame->isVisible());
    clock_.advance(199);
    paint();
    // The 1 ms and 199 ms steps add up to t = 200: (8000 + 160) / 25400 = 0.321, level 82. Fading
    // in uses 500 ms and shape 0.2, unlike the 750 ms and 0.6 of fading out.
    const int level = static_cast<int>(std::lround(255 * fadeAt(0, 1, 500, 0.2, 200)));
    expectNear(at(50, 50), {level, level, level});
    // Without a fade time a change is immediate.
    frame->setFadeTimes(0, 0, 0.2, 0.6);
    ASSERT_TRUE(frame->setVisible(false));
    EXPECT_FALSE(frame->isVisible());
    ASSERT_TRUE(frame->setVisible(true));
    EXPECT_TRUE(frame->isVisible());
}

// One button serves all rows, so each row sets every property it depends on. With fade times of 0
// hiding takes effect at once and no paint is needed between rows.
TEST_F(GuiButtonGLTest, WhichEventsAButtonTakes) {
    auto button = makeButton(window_);
    struct Row {
        const char* what;
        bool enabled;
        bool hidden;
        int32_t ignored;
        int type;
        bool accepted;
    };
    const int caption = GuiEvent::MOUSE_PRESS_L | GuiEvent::MOUSE_RELEASE_L;
    const Row rows[] = {
        {"caption refuses left press", true, false, caption, GuiEvent::MOUSE_PRESS_L, false},
        {"caption takes right press", true, false, caption, GuiEvent::MOUSE_PRESS_R, true},
        {"disabled refuses moves", false, false, 0, GuiEvent::MOUSE_POS, false},
        {"hidden refuses keys", true, true, 0, GuiEvent::KEY_PRESS, false},
        {"hidden takes resizes", true, true, 0, GuiEvent::RESIZE, true},
        {"shown takes the wheel", true, false, 0, GuiEvent::MOUSE_WHEEL, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        button->setFadeTimes(0, 0, 0.2, 0.6);
        button->setEnabled(row.enabled);
        button->setVisible(!row.hidden);
        button->setIgnoredEvents(row.ignored);
        EXPECT_EQ(button->acceptsEvent(GuiEvent(row.type)), row.accepted);
    }
}

// Follows a button from having no parent through several parents. The context comes from the
// parent chain, and each getGLRenderCtx() that succeeds hands out a reference which has to be
// released.
TEST_F(GuiButtonGLTest, ParentsAButtonTakesAndTheContextItShares) {
    auto plainWin = makeGuiTest<GuiTestWin>(nullptr, "plain");
    auto plainButton = makeGuiTest<GuiTestButton>(nullptr, "leaf");
    auto native = makeGuiTest<GuiTestNativeWin>("native", 10, 10);
    auto button = UniRef<GuiButtonGL>::adopt(new GuiButtonGL(&clock_));
    EXPECT_EQ(button->getSurfaceWidth(), 1.0) << "no parent: its own width";
    ASSERT_TRUE(window_->addChild(button.get()));
    GLRenderCtx* shared = button->getGLRenderCtx();
    EXPECT_EQ(shared, ctx_);
    uniReleaseAndClear(shared);
    auto inner = UniRef<GuiButtonGL>::adopt(new GuiButtonGL(&clock_));
    ASSERT_TRUE(button->addChild(inner.get()));
    shared = inner->getGLRenderCtx();
    EXPECT_EQ(shared, ctx_);
    uniReleaseAndClear(shared);
    EXPECT_FALSE(inner->addChild(window_)) << "a button takes buttons only";

    // The inner button is still a child of the other button here; adding it elsewhere moves it,
    // and the context it had through the old parent is gone.
    ASSERT_TRUE(plainWin->addChild(inner.get()));
    EXPECT_EQ(inner->getGLRenderCtx(), nullptr) << "a parent without OpenGL";
    EXPECT_FALSE(native->addChild(inner.get()));
    // Succeeds only because the refused native window left the button where it was, under the
    // plain window.
    ASSERT_TRUE(plainWin->removeChild(inner.get()));
    EXPECT_FALSE(inner->getParent());
    EXPECT_EQ(plainButton->getAcceptedChildTypes(), 0);
}

// Builds a 32-bit BMP in memory: 14 bytes of file header, 40 of info header, then the pixels.
// Takes rows top down, with bytes in the order blue, green, red, alpha.
std::string bmp32(int width, int height, const std::vector<uint8_t>& bgraTopDown) {
    std::string file(54, '\0');
    // Copies the value in the host's byte order, which matches the format only on a little-endian
    // machine.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    // File size, then the offset of the pixels, the info header's size, width and height. Below
    // them come one plane and 32 bits a pixel; fields not written stay 0, which means no
    // compression.
    put32(2, static_cast<uint32_t>(54 + bgraTopDown.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    file[26] = 1;
    file[28] = 32;
    // A positive height means the bottom row is stored first, so the rows are appended in reverse.
    // At four bytes a pixel no row needs padding.
    for (int row = height - 1; row >= 0; --row) {
        file.append(
            reinterpret_cast<const char*>(&bgraTopDown[static_cast<size_t>(row) * width * 4]),
            static_cast<size_t>(width) * 4);
    }
    return file;
}

TEST_F(GuiButtonGLTest, AnIconIsCutFromTheAtlasAndTintedByTheState) {
    // An atlas BMP: grey everywhere, the play icon (32 x 16 at 64, 128) and
    // its pressed form (at 128, 128) in colours of their own.
    const int side = 512;
    // Sets all four bytes to 0x40, alpha too. The icons get alpha 255 and so stand out from the
    // surroundings if the wrong part of the atlas is drawn.
    std::vector<uint8_t> texels(static_cast<size_t>(side) * side * 4, 0x40);
    auto fill = [&](int x0, int y0, int w, int h, uint8_t b, uint8_t g, uint8_t r) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                uint8_t* p = &texels[(static_cast<size_t>(y) * side + x) * 4];
                p[0] = b;
                p[1] = g;
                p[2] = r;
                p[3] = 255;
            }
    };
    fill(64, 128, 32, 16, 0, 160, 0);
    fill(128, 128, 32, 16, 0, 0, 160);
    auto* reader = new video_test::ChunkReader(bmp32(side, side, texels));
    auto* bmp = new DecoderBMP(reader, 1);
    reader->release();
    ASSERT_EQ(bmp->errorFlags, 0u);
    std::vector<uint8_t> atlas(static_cast<size_t>(side) * side * 4);
    ASSERT_GT(bmp->getFrame(atlas.data(), PIXEL_FORMAT_RGB32), 0);
    bmp->release();

    // Creating and filling a texture needs the context current, just as painting does.
    ctx_->acquire();
    auto* texture = new GLTexture(ctx_, "icons");
    ASSERT_TRUE(texture->upload(PIXEL_FORMAT_RGB32, atlas.data(), side, side));
    ctx_->releaseCtx();
    // Taken from the decoded picture and not assumed to be 255, so the expected values hold
    // whatever alpha the decoder puts out.
    const double texAlpha = atlas[(128 * side + 64) * 4 + 3] / 255.0;

    auto button = makeButton(window_);
    button->setPixelRect(100, 100, 64, 32);  // twice the icon's size
    button->setImage(texture, 64, 128, 32, 16);
    button->setPressedImageRect(128, 128, 32, 16);
    // The test drops its reference before the first paint, so the button must keep the texture
    // alive by itself.
    texture->release();
    EXPECT_EQ(button->getImageRect(),
              (GuiTexRect{64 / 512.0, 96 / 512.0, 128 / 512.0, 144 / 512.0}));
    GuiButtonColors colors;
    for (auto& c : colors.background) c = {0.1, 0.1, 0.1, 1.0};
    // State 0, disabled, gets another grey than the rest, so its row also shows that the tint is
    // looked up by state.
    colors.background[0] = {0.2, 0.2, 0.2, 1.0};
    button->setColors(colors);
    button->setFlags(G::GUI_FLAG_PAINT | G::GUI_FLAG_BACKGROUND);

    struct Row {
        const char* what;
        bool enabled;
        bool pressed;
        double iconShare;  // of the opacity
        double backgroundShare;
        Pixel texel;
    };
    const Row rows[] = {
        {"enabled: the icon", true, false, 0.6, 0.7, {0, 160, 0}},
        {"pressed: the pressed icon", true, true, 0.6, 0.7, {160, 0, 0}},
        {"disabled: faint, no background", false, false, 0.3, 0.0, {0, 160, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        button->setEnabled(row.enabled);
        button->setPressed(row.pressed);
        paint();
        const GuiRGBA& bg =
            colors.background[GuiButtonColors::stateOf(row.enabled, row.pressed, false)];
        // GL_ADD: the tint plus the texel, at the tint's share of opacity,
        // over the background quad at its own share.
        const double under = bg.r * row.backgroundShare;
        const double sa = row.iconShare * texAlpha;
        auto channel = [&](int texel) {
            // The sum is capped at 1 as GL does. With texAlpha 1, the enabled icon's green is 0.1
            // + 160 / 255 = 0.727, and 0.727 * 0.6 + 0.07 * 0.4 = 0.464 gives 118.
            const double src = std::min(1.0, bg.r + texel / 255.0);
            return static_cast<int>(std::lround((src * sa + under * (1 - sa)) * 255));
        };
        // Near opposite corners of the 64 x 32 button, so an icon drawn at its own 32 x 16 size
        // would miss the second point.
        for (const auto& [x, y] : {std::pair{110, 110}, std::pair{160, 128}}) {
            expectNear(at(x, y),
                       {channel(row.texel.r), channel(row.texel.g), channel(row.texel.b)});
        }
        expectNear(at(170, 110), {0, 0, 0});
    }
    // A pressed toggle icon shows at full opacity while the button is hidden.
    button->setEnabled(true);
    button->setPressed(true);
    button->setToggleImage(true);
    button->setFadeTimes(0, 0, 0.2, 0.6);
    button->setVisible(false);
    paint();
    const double sa = 0.6 * texAlpha;
    // The same blend as in the rows above, with 0.07 = 0.1 * 0.7 for the background. Red carries
    // the pressed icon's 160, while green and blue get the tint alone.
    const int red = static_cast<int>(
        std::lround((std::min(1.0, 0.1 + 160 / 255.0) * sa + 0.07 * (1 - sa)) * 255));
    expectNear(at(110, 110),
               {red, static_cast<int>(std::lround((0.1 * sa + 0.07 * (1 - sa)) * 255)),
                static_cast<int>(std::lround((0.1 * sa + 0.07 * (1 - sa)) * 255))});
    // The button is still hidden and pressed; without the toggle flag nothing of it is drawn.
    button->setToggleImage(false);
    paint();
    expectNear(at(110, 110), {0, 0, 0});
}

std::vector<uint8_t> readFont() {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Lays the string out a second time with FreeType itself and demands that the button's ink falls
// into exactly those boxes.
TEST_F(GuiButtonGLTest, TextInkLiesWhereFreeTypePutsTheGlyphs) {
    const std::vector<uint8_t> font = readFont();
    ASSERT_FALSE(font.empty());
    const char* text = "AVWa";
    const double size = 24;
    // FreeType's own advances and kerning for the string at that size.
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    // FreeType reads from this memory without copying it, so the font bytes must outlive the face.
    ASSERT_EQ(FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0, &face),
              0);
    // Sizes are in 1/64 point, so 24 becomes 1536. At 72 dpi a point is a pixel, which makes the
    // font 24 pixels high.
    ASSERT_EQ(FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(size * 64), 0, 72, 72), 0);
    struct Box {
        int x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    const int left = 40;
    const int top = 100;
    double pen = 0;
    FT_UInt previous = 0;
    bool kerned = false;
    for (const char* c = text; *c; ++c) {
        const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(*c));
        if (previous != 0) {
            FT_Vector kerning{};
            FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kerning);
            // Kerning comes in 1/64 pixel and moves the pen before the glyph is placed. There is
            // none before the first glyph, which has no predecessor.
            pen += static_cast<int>(kerning.x / 64.0);
            kerned = kerned || kerning.x != 0;
        }
        ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_RENDER), 0);
        const FT_GlyphSlot slot = face->glyph;
        const int x0 = static_cast<int>(pen + slot->bitmap_left);
        // bitmap_top counts upwards from the baseline, which lies one font size below the button's
        // top. A glyph rising 18 rows would start 6 rows down, at row 106.
        const int y0 = static_cast<int>(size - slot->bitmap_top);
        boxes.push_back({left + x0, top + y0, left + x0 + static_cast<int>(slot->bitmap.width),
                         top + y0 + static_cast<int>(slot->bitmap.rows)});
        pen += slot->advance.x / 64.0;
        previous = index;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    ASSERT_TRUE(kerned) << "the string has kerned pairs";

    auto button = makeButton(window_);
    button->setPixelRect(left, top, 300, 40);
    // No background and no border, so any light on the screen is text.
    button->setFlags(G::GUI_FLAG_PAINT);
    button->setText(UniStr(text));
    button->setFontSize(size);
    button->setFontData(font.data(), font.size());
    GuiButtonColors colors;
    for (auto& c : colors.text) c = {1, 1, 1, 1};
    button->setColors(colors);
    paint();
    // Four glyphs with four corners each.
    EXPECT_EQ(button->getTextVertexCount(), 16u);
    long inside = 0;
    long outside = 0;
    std::vector<long> perGlyph(boxes.size(), 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const int ink = at(x, y).r;
            bool in = false;
            for (size_t i = 0; i < boxes.size(); ++i) {
                const Box& b = boxes[i];
                if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) {
                    in = true;
                    perGlyph[i] += ink;
                }
            }
            (in ? inside : outside) += ink;
        }
    }
    // One stray pixel fails this, be it a wrong advance, a missed kerning or a shifted baseline.
    EXPECT_EQ(outside, 0);
    // Asks for the ink of more than ten fully white pixels in each box, so a missing glyph cannot
    // hide behind its neighbours.
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_GT(perGlyph[i], 255 * 10) << i;

    // Centred, the same text moves right by half the room it leaves.
    button->setTextCentered(1);
    paint();
    // pen now holds the whole advance width of the string. The shift is cut to whole pixels, so
    // the glyphs keep their exact shape.
    const int shift = static_cast<int>((300 - pen) / 2);
    long moved = 0;
    for (int y = boxes[0].y0; y < boxes[0].y1; ++y)
        for (int x = boxes[0].x0; x < boxes[0].x1; ++x) moved += at(x + shift, y).r;
    // Equality holds even where a neighbour's ink reaches into the first box, since all glyphs
    // move by the same amount.
    EXPECT_EQ(moved, perGlyph[0]);

    // Without font data no text, the background still drawn.
    auto plain = makeButton(window_);
    plain->setPixelRect(400, 300, 100, 40);
    plain->setText(UniStr("AV"));
    paint();
    EXPECT_EQ(plain->getTextVertexCount(), 0u);
    // The middle of the button, away from its border: the default blue at alpha 0.5 gives about
    // (7, 24, 35).
    expectNear(at(450, 320), over(plain->getColors().background[1], 1.0));
}

}  // namespace
