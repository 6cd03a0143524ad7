#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/engine/AVSyncDigits.h"
#include "media/engine/AVSyncTestGenerator.h"
#include "testsupport/ManualClock.h"

namespace {

using Frame = std::vector<uint8_t>;

Frame greyFrame(int w, int h, uint8_t luma) {
    Frame f(static_cast<size_t>(w) * h * 3 / 2, 90);
    std::fill(f.begin(), f.begin() + static_cast<ptrdiff_t>(w) * h, luma);
    return f;
}

bool isWhite(const Frame& f, int w, int h) {
    for (int i = 0; i < w * h; ++i) {
        if (f[static_cast<size_t>(i)] != 235) return false;
    }
    return true;
}

// The ten glyph places of the box, read back ("-" for a blank place).
std::string readBox(const AVSyncTestGenerator& g, const Frame& f, int w, int h) {
    const AVSyncTestGenerator::Box box = g.boxFor(w, h);
    const int u = box.unit;
    const int glyphH = u == 16 ? 20 : 10;
    const int start = (box.x + w * box.y) & ~15;
    std::string text;
    for (int place = 0; place < 10; ++place) {
        const uint8_t* at = f.data() + start + (2 * u / 4 - 1) * w + u + place * u;
        const int digit = AVSyncDigits::read(at, w, u, glyphH);
        text += digit < 0 ? '-' : static_cast<char>('0' + digit);
    }
    return text;
}

TEST(AVSyncTestGenerator, TheBeepSpansTwoBlocksAtEveryFiveSecondBoundary) {
    ManualClock clock;
    AVSyncTestGenerator g(&clock);
    std::vector<int16_t> block(80, 1000);
    g.processAudio(block.data(), 80, 8000);  // off: untouched
    EXPECT_EQ(block[5], 1000);
    g.setEnabled(true);
    // The test clock starts with the first block: a 20 ms burst of the
    // full-scale tone from every 5 s boundary (sample 40000 n), silence between.
    for (int b = 0; b < 1010; ++b) {  // 10.1 s of 10 ms blocks
        std::fill(block.begin(), block.end(), 1000);
        g.processAudio(block.data(), 80, 8000);
        for (int k = 0; k < 80; ++k) {
            const int phase = (b * 80 + k) % 40000;
            const auto expected = phase < 160 ? static_cast<int16_t>(std::trunc(
                                                    std::sin(phase * 18849.555924 / 8000) * 32767))
                                              : 0;
            ASSERT_EQ(block[static_cast<size_t>(k)], expected) << "block " << b << " sample " << k;
        }
        clock.advance(10);
    }
}

TEST(AVSyncTestGenerator, OneWhiteFrameEveryFiveSecondsAndABoxBetween) {
    ManualClock clock;
    AVSyncTestGenerator g(&clock);
    Frame f = greyFrame(192, 108, 120);
    g.processVideo(f.data(), 192, 108);
    EXPECT_EQ(f[1000], 120);  // off: untouched
    g.setEnabled(true);
    int white = 0;
    for (int frame = 0; frame < 330; ++frame) {  // 11 s at 30 frames a second
        f = greyFrame(192, 108, 120);
        g.processVideo(f.data(), 192, 108);
        if (isWhite(f, 192, 108)) {
            ++white;
            EXPECT_EQ(frame % 150, 0) << frame;  // the first frame of seconds 0, 5, 10
        } else {
            EXPECT_EQ(f[192 * 108 + 5], 128);  // colour removed
        }
        clock.advance(frame % 3 == 2 ? 34 : 33);
    }
    EXPECT_EQ(white, 3);
}

TEST(AVSyncTestGenerator, TheBoxShowsTheClockAndTheFrameCounter) {
    for (const auto& [w, h, unit] :
         std::vector<std::tuple<int, int, int>>{{640, 480, 8}, {1280, 720, 16}}) {
        SCOPED_TRACE(w);
        ManualClock clock;
        AVSyncTestGenerator g(&clock);
        g.setEnabled(true);
        Frame f = greyFrame(w, h, 120);
        g.processVideo(f.data(), w, h);  // the flash at 0
        EXPECT_TRUE(isWhite(f, w, h));
        clock.advance(7040);
        f = greyFrame(w, h, 120);
        g.processVideo(f.data(), w, h);
        EXPECT_EQ(readBox(g, f, w, h), "07-040-000");
        clock.advance(100);
        f = greyFrame(w, h, 120);
        g.processVideo(f.data(), w, h);
        EXPECT_EQ(readBox(g, f, w, h), "07-140-000");
        clock.advance(733);
        f = greyFrame(w, h, 120);
        g.processVideo(f.data(), w, h);
        EXPECT_EQ(readBox(g, f, w, h), "07-873-001");
        // The box: 12 units wide, 2 tall, black where no glyph is drawn.
        const AVSyncTestGenerator::Box box = g.boxFor(w, h);
        EXPECT_EQ(box.unit, unit);
        const int start = (box.x + w * box.y) & ~15;
        EXPECT_EQ(f[static_cast<size_t>(start)], 16);
        EXPECT_EQ(f[static_cast<size_t>(start + 12 * unit - 1 + (2 * unit - 1) * w)], 16);
        EXPECT_EQ(f[static_cast<size_t>(start + 12 * unit + w)], 120);
        EXPECT_EQ(f[static_cast<size_t>(start - 1)], 120);
    }
}

TEST(AVSyncTestGenerator, PositionsNarrowFramesAndRestarts) {
    ManualClock clock;
    AVSyncTestGenerator g(&clock);
    for (int expected : {0, 1, 2, 3, 4, 0}) EXPECT_EQ(g.nextPosition(), expected);
    g.setEnabled(true);
    Frame narrow = greyFrame(95, 64, 120);
    g.processVideo(narrow.data(), 95, 64);
    EXPECT_EQ(narrow[0], 120);
    // Every place of the box stays inside small frames.
    Frame small = greyFrame(96, 8, 120);
    g.processVideo(small.data(), 96, 8);
    // Off and on: the clock restarts with the next audio block.
    std::vector<int16_t> block(480, 0);
    g.processAudio(block.data(), 480, 48000);
    EXPECT_TRUE(g.isStarted());
    clock.advance(2500);
    g.setEnabled(false);
    EXPECT_FALSE(g.isStarted());
    g.setEnabled(true);
    clock.advance(1234);
    g.processAudio(block.data(), 480, 48000);
    EXPECT_NE(block[1], 0);  // a beep: the new start is now
}

TEST(AVSyncDigits, GlyphsFromTheRasterFontsReadBack) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{8, 10}, {16, 20}}) {
        for (int d = 0; d < 10; ++d) {
            const uint8_t* glyph = AVSyncDigits::glyph(d, w, h);
            ASSERT_NE(glyph, nullptr);
            int ink = 0;
            for (int i = 0; i < w * h; ++i) ink += glyph[i] == AVSyncDigits::kInk;
            EXPECT_GE(ink, 6) << d;
            EXPECT_EQ(AVSyncDigits::read(glyph, w, w, h), d);
        }
    }
    EXPECT_EQ(AVSyncDigits::glyph(10, 8, 10), nullptr);
    EXPECT_EQ(AVSyncDigits::glyph(1, 8, 8), nullptr);
    const std::vector<uint8_t> blank(160, 16);
    EXPECT_EQ(AVSyncDigits::read(blank.data(), 8, 8, 10), -1);
}

}  // namespace
