#include "gui/stats/GuiAudioDSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/dsp/FFTReal.h"
#include "base/font/UniFont.h"
#include "gui/toolkit/UniWin.h"
#include "support/GLTestDisplay.h"
#include "support/RasterTextReader.h"
#include "support/XvfbWindowReadback.h"

namespace {

constexpr int kW = GuiAudioDSP::kWindowWidth;
constexpr int kH = GuiAudioDSP::kWindowHeight;

class GuiAudioDSPTest : public XvfbSuite {
protected:
    // The window as the X server shows it.
    void readBack(GuiAudioDSP& window) {
        UniWin* native = window.getNativeWindow();
        screen_.read(native);
        native->release();
    }
    // x from the left, y from the bottom, as the window draws.
    Rgb at(int x, int y) const { return screen_.fromBottom(x, y); }

    WindowPixels screen_{kW, kH};
};

TEST(GuiAudioDSPLook, PanelsColoursAndLevels) {
    EXPECT_EQ(GuiAudioDSP::getPanelRect(0), (GuiAudioDSP::Rect{12, 613, 462, 64}));
    EXPECT_EQ(GuiAudioDSP::getPanelRect(2), (GuiAudioDSP::Rect{12, 12, 462, 513}));
    EXPECT_EQ(GuiAudioDSP::getPanelRect(3), (GuiAudioDSP::Rect{-1, -1, -1, -1}));
    EXPECT_STREQ(GuiAudioDSP::getPanelName(1), "samples");
    EXPECT_STREQ(GuiAudioDSP::getPanelName(-1), "?");
    const struct {
        int level;
        uint32_t argb;
    } colours[] = {{0, 0xFF000000},   {1, 0xFF0001FF},   {255, 0xFF7FFF80},
                   {256, 0xFF7F0080}, {384, 0xFFBF8040}, {512, 0xFFFF0000}};
    for (const auto& c : colours) EXPECT_EQ(GuiAudioDSP::levelColor(c.level), c.argb) << c.level;
    EXPECT_EQ(GuiAudioDSP::magnitudeLevel(0), 0);
    EXPECT_EQ(GuiAudioDSP::magnitudeLevel(1), 0);
    EXPECT_EQ(GuiAudioDSP::magnitudeLevel(1000), 255);
    EXPECT_EQ(GuiAudioDSP::magnitudeLevel(2000000), 512);
}

TEST_F(GuiAudioDSPTest, AToneDrawsItsTraceItsPeaksAndItsFrequencyRow) {
    auto window = UniRef<GuiAudioDSP>::adopt(new GuiAudioDSP());
    GLTestDisplay::pinDriverLibraries();
    UniWin* native = window->getNativeWindow();
    EXPECT_STREQ(native->getName().c_str(), "Audio DSP");
    native->release();
    EXPECT_EQ(window->getGLRenderCtx(), nullptr) << "hidden: no context yet";
    window->setVisible(true);

    // 1 kHz at 16 kHz: bin 64 of a 1024-point transform.
    constexpr int kSize = 1024;
    std::vector<int16_t> tone(kSize);
    for (int i = 0; i < kSize; ++i)
        tone[i] = static_cast<int16_t>(
            std::lround(10000 * std::sin(2 * std::numbers::pi * 1000 * i / 16000.0)));
    FFTReal fft(10);
    std::vector<int32_t> bins(kSize + 2);
    ASSERT_TRUE(fft.forward(tone.data(), bins.data()));

    const int16_t peaks[] = {10000, 20000};
    for (int16_t peak : peaks) {
        window->drawFrequencyScale(16);
        window->scroll();
        window->drawOscilloscope(tone.data(), kSize);
        window->drawSampleLevel(peak);
        window->drawFrequencies(fft, bins.data(), kSize);
    }
    readBack(*window);
    const Rgb white{255, 255, 255};
    const Rgb panel{1, 1, 1};
    const int column = 12 + 461;
    // Peak history (panel 1, zero at row 537 + 32): the newest 20000 at the
    // right, the older 10000 scrolled one column left.
    EXPECT_EQ(at(column, 537 + 32 + 15), white);
    EXPECT_EQ(at(column, 537 + 32 + 25), panel);
    EXPECT_EQ(at(column - 1, 537 + 32 + 8), white) << "the older peak scrolled left";
    EXPECT_EQ(at(column - 1, 537 + 32 + 15), panel);
    // Oscilloscope (panel 0): a white trace, nothing red.
    int whitePixels = 0;
    int redPixels = 0;
    for (int y = 613; y < 613 + 64; ++y) {
        for (int x = 12; x < 12 + 462; ++x) {
            const Rgb p = at(x, y);
            whitePixels += p.r > 200 && p.g > 200 && p.b > 200;
            redPixels += p.r > 200 && p.g < 60;
        }
    }
    EXPECT_GT(whitePixels, 462);
    EXPECT_EQ(redPixels, 0);
    // Frequency history (panel 2): the loudest point of the newest column lies on
    // the 1 kHz row, and its neighbour column holds the previous frame's.
    auto level = [&](int x, int y) { return at(x, y).r; };
    int loudestRow = -1;
    int loudest = -1;
    for (int y = 12; y < 12 + 513; ++y) {
        if (level(column, y) > loudest) {
            loudest = level(column, y);
            loudestRow = y;
        }
    }
    const int expectedRow = 12 + static_cast<int>((64 + 0.5) * 513 / 512);
    EXPECT_NEAR(loudestRow, expectedRow, 1);
    EXPECT_GT(loudest, 200);
    EXPECT_GT(level(column - 1, loudestRow), 200);
    EXPECT_LT(level(column, 12 + 400), 100) << "far from the tone";

    // The scale's labels, 0kHz to 8kHz up the right edge, and the panels'.
    UniFont* font = UniFont::create(UniStr("ddt_5x7"));
    const auto* raster = dynamic_cast<UniFontRaster*>(font);
    ASSERT_NE(raster, nullptr);
    // A label printed at y (its bottom row, y upwards) in a window x offset.
    auto label = [&](int x, int y, int cells) {
        return readRasterText(*raster, cells, [&](int dx, int row) {
            const Rgb p = at(x + dx, y + 6 - row);
            return p.r + p.g + p.b < (0xA4 + 0xB5 + 0xF1) / 2;
        });
    };
    const int scaleX = kW - 26 + 1;
    const int scaleY = 12 - 7 / 2;  // the scale's viewport bottom
    for (int k = 0; k <= 8; k += 4) {
        const std::string text = std::to_string(k) + "kHz";
        EXPECT_EQ(label(scaleX, scaleY + k * (513 / 8), static_cast<int>(text.size())), text);
    }
    EXPECT_EQ(label(12, 613 + 64 + 2, 12), "oscilloscope");
    EXPECT_EQ(label(12, 12 + 513 + 2, 11), "frequencies");
    font->release();

    // A clipping sample turns the trace red.
    tone[100] = 32124;
    window->drawOscilloscope(tone.data(), kSize);
    readBack(*window);
    redPixels = 0;
    for (int y = 613; y < 613 + 64; ++y)
        for (int x = 12; x < 12 + 462; ++x) redPixels += at(x, y).r > 200 && at(x, y).g < 60;
    EXPECT_GT(redPixels, 462);
}

}  // namespace
