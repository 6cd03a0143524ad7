#pragma once

#include <cstdint>
#include <vector>

#include "base/text/UniStr.h"

class EngineVideo;

// What the calls overlay shows of one line's primary call: its length, its
// network monitor's alarm (its sample count and a blink counter)
// and the media set it learnt last (the call time of the change, four media
// flags kept twice, and the flag of all four).
struct CallOverlayLine {
    // Audio, people video, presentation video, data.
    static constexpr int MEDIA_COUNT = 4;

    bool present = false;
    bool suppressed = false;
    int64_t durationMs = 0;
    int alarmSamples = 0;
    int blinkCounter = 0;
    // 0: no change of the media set seen yet.
    int64_t mediaChangeMs = 0;
    bool media[MEDIA_COUNT] = {false, false, false, false};
    bool mediaCopy[MEDIA_COUNT] = {false, false, false, false};
    bool allMedia = false;
};

// The facade's overlay parameters (CoreApplication::getStatusOverlay*).
struct CallsOverlayParams {
    int periodMs = 1000;
    int alarmDelayMs = 5000;
    int mediaDurationMs = 5000;
    UniStr alarmText;
    UniStr mediaPrefix;
    UniStr noMediaText;
    // RGBA, red in the top byte.
    uint32_t alarmColor = 0xFF00FFFFu;
    uint32_t mediaColor = 0xFF00FFFFu;

    // The sample count below which an alarm still shows its text: the period
    // in whole seconds, rounded up.
    int alarmSampleLimit() const { return (periodMs + 999) / 1000; }
};

// One drawn row: an icon (0 for none), the line's letter (0 for none) and a
// text (empty for none), in the row's colour.
struct CallsOverlayRow {
    int icon = 0;
    char letter = 0;
    UniStr text;
    uint32_t color = 0;
};

// The in-video calls overlay: per line an alarm row (the network alarm of a
// call older than the alarm delay: its icon, steady while the alarm is
// fresh, blinking afterwards) and a media row (for a while after the media
// set changed: which media flow, " A+V1+V2+D"), alarm rows first; each row
// with the line's letter "A" to "P" when letters are shown. Pure layout
// (rows) apart from draw, which paints the rows into the video engine's
// head-up display canvas.
class CallsOverlay {
public:
    static constexpr int MAX_LINES = 16;
    static constexpr int ALARM_ICON = 21;
    static constexpr int MEDIA_ICON = 22;
    static constexpr int ROW_HEIGHT = 72;
    static constexpr int ICON_X = 4;
    static constexpr int LETTER_X = 20;
    static constexpr int TEXT_X = 32;
    static constexpr int ICON_Y = 4;
    static constexpr int TEXT_Y = 8;
    // The canvas made when the engine has none yet.
    static constexpr int CANVAS_WIDTH = 1280;
    static constexpr int CANVAS_HEIGHT = 720;

    // The media words of a line ("" when none is due): a single blank when
    // all four media flow, else " A", "+V1", "+V2", "+D" for each medium
    // flagged in either copy, with the prefix in front, or the no-media text
    // when none is.
    static UniStr mediaText(const CallOverlayLine& line, const CallsOverlayParams& params);
    // The rows for lines 0 to 15 (lines beyond are never shown).
    static std::vector<CallsOverlayRow> layout(const std::vector<CallOverlayLine>& lines,
                                               const CallsOverlayParams& params, bool letters);
    // A new picture without background, the rows, then the picture shown.
    // False without a canvas.
    static bool draw(EngineVideo& engine, const std::vector<CallsOverlayRow>& rows);
};
