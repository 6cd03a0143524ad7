// The calls overlay's rows: alarm rows first (the icon steady while the
// alarm is fresh, blinking afterwards, never in a call's first alarm delay),
// then media rows for a while after the media set changed; letters "A" to
// "P"; lines from 16 on never shown. And the rows painted into a video
// engine's head-up display canvas.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/CallsOverlay.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MediaManager.h"
#include "support/StartedCore.h"
#include "video/frame/UniImgBuffer.h"

namespace {

std::string rowText(const CallsOverlayRow& row) {
    std::string text = std::to_string(row.icon) + " ";
    text += row.letter != 0 ? std::string(1, row.letter) : std::string("-");
    text += " '" + std::string(row.text.c_str()) + "'";
    char colour[16];
    snprintf(colour, sizeof colour, " %08x", row.color);
    return text + colour;
}

std::vector<std::string> rowsOf(const std::vector<CallOverlayLine>& lines,
                                const CallsOverlayParams& params, bool letters) {
    std::vector<std::string> texts;
    for (const CallsOverlayRow& row : CallsOverlay::layout(lines, params, letters))
        texts.push_back(rowText(row));
    return texts;
}

CallOverlayLine call(int64_t durationMs) {
    CallOverlayLine line;
    line.present = true;
    line.durationMs = durationMs;
    return line;
}

CallsOverlayParams params(int periodMs) {
    CallsOverlayParams p;
    p.periodMs = periodMs;
    p.alarmText = UniStr("NET");
    p.alarmColor = 0xFF0000FFu;
    p.mediaColor = 0xFF00FFFFu;
    return p;
}

using Rows = std::vector<std::string>;

TEST(CallsOverlay, AlarmIconFollowsTheDelayTheSamplesAndTheBlink) {
    struct Row {
        const char* name;
        int periodMs;
        int64_t durationMs;
        int samples;
        int blink;
        Rows expected;
    };
    const Row rows[] = {
        {"the first 5000 ms show nothing", 1000, 5000, 0, 1, {}},
        {"odd blink after the delay", 1000, 5001, 0, 1, {"21 - '' ff0000ff"}},
        {"even blink after the delay", 1000, 5001, 0, 2, {}},
        // K = 1: no sample count is below it, so the blink decides.
        {"K of 1000 ms is 1", 1000, 9000, 1, 2, {}},
        // K = (2001 + 999) / 1000 = 3: samples 1 and 2 are fresh.
        {"K of 2001 ms is 3, fresh", 2001, 9000, 2, 2, {"21 - 'NET' ff0000ff"}},
        {"K of 2001 ms is 3, stale", 2001, 9000, 3, 2, {}},
        {"a fresh alarm within the delay", 3000, 4000, 1, 1, {}},
        {"no alarm rows with a negative period", -1, 9000, 0, 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallOverlayLine line = call(row.durationMs);
        line.alarmSamples = row.samples;
        line.blinkCounter = row.blink;
        EXPECT_EQ(rowsOf({line}, params(row.periodMs), false), row.expected);
    }
}

TEST(CallsOverlay, MediaTextNamesTheMediaForAWhileAfterTheirChange) {
    struct Row {
        const char* name;
        int64_t durationMs;
        int64_t changeMs;
        bool media[4];
        bool copy[4];
        bool all;
        const char* prefix;
        const char* expected;
    };
    const Row rows[] = {
        {"audio, video, data", 3000, 1000, {true, true, false, true}, {}, false, "", " A+V1+D"},
        {"the copies count too", 3000, 1000, {}, {false, false, true, false}, false, "", " V2"},
        {"all four: one blank", 3000, 1000, {}, {}, true, "", " "},
        {"the prefix in front", 3000, 1000, {true}, {}, false, "M:", "M: A"},
        {"nothing flagged: the no-media text", 3000, 1000, {}, {}, false, "M:", "none"},
        {"last moment", 5999, 1000, {true}, {}, false, "", " A"},
        {"time passed", 6000, 1000, {true}, {}, false, "", ""},
        {"no change seen", 3000, 0, {true}, {}, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallOverlayLine line = call(row.durationMs);
        line.mediaChangeMs = row.changeMs;
        for (int i = 0; i < CallOverlayLine::MEDIA_COUNT; ++i) {
            line.media[i] = row.media[i];
            line.mediaCopy[i] = row.copy[i];
        }
        line.allMedia = row.all;
        CallsOverlayParams p = params(1000);
        p.mediaPrefix = UniStr(row.prefix);
        p.noMediaText = UniStr("none");
        EXPECT_EQ(std::string(CallsOverlay::mediaText(line, p).c_str()), row.expected);
    }
}

TEST(CallsOverlay, AlarmRowsComeFirstWithTheLinesLetters) {
    std::vector<CallOverlayLine> lines(17);
    lines[0] = call(3000);
    lines[0].mediaChangeMs = 1000;
    lines[0].media[0] = true;
    lines[1] = call(9000);
    lines[1].blinkCounter = 1;
    lines[2] = call(9000);
    lines[2].blinkCounter = 1;
    lines[2].suppressed = true;
    lines[15] = call(9000);
    lines[15].blinkCounter = 3;
    lines[15].mediaChangeMs = 8000;
    lines[15].allMedia = true;
    // Line 16 would show both; it is past the last letter.
    lines[16] = lines[15];
    EXPECT_EQ(rowsOf(lines, params(1000), true), (Rows{"21 B '' ff0000ff", "21 P '' ff0000ff",
                                                       "22 A ' A' ff00ffff", "22 P ' ' ff00ffff"}));
    EXPECT_EQ(
        rowsOf(lines, params(1000), false),
        (Rows{"21 - '' ff0000ff", "21 - '' ff0000ff", "22 - ' A' ff00ffff", "22 - ' ' ff00ffff"}));
    EXPECT_EQ(rowsOf(lines, params(-5), true), (Rows{"22 A ' A' ff00ffff", "22 P ' ' ff00ffff"}));
}

// Pixels of the canvas in a colour (blue, green, red bytes), per row band.
std::vector<int> inkPerRow(UniImgBuffer& canvas, uint8_t r, uint8_t g, uint8_t b, int rows) {
    std::vector<int> counts(static_cast<size_t>(rows), 0);
    const uint8_t* data = canvas.getData();
    for (int y = 0; y < canvas.height && y < rows * CallsOverlay::ROW_HEIGHT; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            const uint8_t* p = data + (static_cast<size_t>(y) * canvas.width + x) * 4;
            if (p[0] == b && p[1] == g && p[2] == r) ++counts[static_cast<size_t>(y / 72)];
        }
    }
    return counts;
}

TEST(CallsOverlay, RowsArePaintedIntoTheHeadUpDisplay) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    const UniRef<MediaManager> media = started.core().getMediaManager();
    ASSERT_TRUE(media && media->getEngineVideo() != nullptr);
    EngineVideo& engine = *media->getEngineVideo();

    std::vector<CallsOverlayRow> rows(3);
    rows[0] = {CallsOverlay::ALARM_ICON, 'B', UniStr("NET"), 0xFF0000FFu};
    rows[1] = {CallsOverlay::MEDIA_ICON, 'A', UniStr(" A+V1"), 0xFF00FFFFu};
    rows[2] = {CallsOverlay::MEDIA_ICON, 0, UniStr(), 0xFF00FFFFu};
    ASSERT_TRUE(CallsOverlay::draw(engine, rows));
    UniRef<UniImgBuffer> canvas = engine.getHudCanvas();
    ASSERT_NE(canvas, nullptr);
    // Row 0 in red, row 1 in magenta, row 2 (no letter, no text) bare.
    const std::vector<int> red = inkPerRow(*canvas, 255, 0, 0, 4);
    const std::vector<int> magenta = inkPerRow(*canvas, 255, 0, 255, 4);
    EXPECT_GT(red[0], 0);
    EXPECT_EQ(red[1] + red[2] + red[3], 0);
    EXPECT_GT(magenta[1], 0);
    EXPECT_EQ(magenta[0] + magenta[2] + magenta[3], 0);
    // The letter of row 1 sits left of its text: ink between x 20 and 31.
    int letterInk = 0;
    for (int y = 72; y < 144; ++y)
        for (int x = CallsOverlay::LETTER_X; x < CallsOverlay::TEXT_X; ++x) {
            const uint8_t* p = canvas->getData() + (static_cast<size_t>(y) * canvas->width + x) * 4;
            letterInk += p[0] == 255 && p[1] == 0 && p[2] == 255;
        }
    EXPECT_GT(letterInk, 0);
    canvas.reset();

    // A new picture without rows leaves no opaque pixel.
    ASSERT_TRUE(CallsOverlay::draw(engine, {}));
    canvas = engine.getHudCanvas();
    ASSERT_NE(canvas, nullptr);
    int opaque = 0;
    for (int i = 0; i < canvas->width * canvas->height; ++i)
        opaque += canvas->getData()[4 * i + 3] != 0;
    EXPECT_EQ(opaque, 0);
    canvas.reset();
}

}  // namespace
