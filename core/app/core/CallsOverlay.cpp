/*
 * Works out which alarm and media rows the calls overlay shows and paints them on the video
 * engine's HUD canvas. layout first reduces each visible line to its marks through marksOf and
 * mediaText, then walks the marks twice, so that alarm rows come before media rows. draw takes the
 * finished rows and knows nothing of lines. No state is kept here: blinking and ageing come from
 * the counters and times in CallOverlayLine.
 */
#include "app/core/CallsOverlay.h"

#include "log/json/UniColor.h"
#include "media/engine/EngineVideo.h"
#include "video/frame/UniImgBuffer.h"

namespace {

constexpr const char* kMediaWords[CallOverlayLine::MEDIA_COUNT] = {"A", "V1", "V2", "D"};

struct LineMarks {
    bool icon = false;
    bool alarmText = false;
    UniStr media;
};

LineMarks marksOf(const CallOverlayLine& line, const CallsOverlayParams& params) {
    LineMarks marks;
    if (line.durationMs > params.alarmDelayMs) {
        const int limit = params.alarmSampleLimit();
        // With a period of 2500 ms the limit is (2500 + 999) / 1000 = 3, so samples 1 and 2 give a
        // steady icon with the text. From 3 on, and also at 0, the icon alone shows while
        // blinkCounter is odd.
        if (line.alarmSamples >= 1 && line.alarmSamples < limit) {
            marks.icon = true;
            marks.alarmText = !params.alarmText.isEmpty();
        } else {
            marks.icon = (line.blinkCounter % 2) != 0;
        }
    }
    marks.media = CallsOverlay::mediaText(line, params);
    return marks;
}

}  // namespace

UniStr CallsOverlay::mediaText(const CallOverlayLine& line, const CallsOverlayParams& params) {
    // A change at 12000 ms with a duration of 5000 ms is shown until the call reaches 17000 ms,
    // that moment excluded.
    if (line.mediaChangeMs == 0 || line.durationMs >= params.mediaDurationMs + line.mediaChangeMs)
        return UniStr();
    // A blank rather than an empty text: layout drops a line whose media text is empty, so the
    // blank keeps the row and its icon.
    if (line.allMedia) return UniStr(" ");
    UniStr words;
    for (int i = 0; i < CallOverlayLine::MEDIA_COUNT; ++i) {
        if (!line.media[i] && !line.mediaCopy[i]) continue;
        words += words.isEmpty() ? " " : "+";
        words += kMediaWords[i];
    }
    if (words.isEmpty()) return params.noMediaText;
    UniStr text(params.mediaPrefix);
    text += words;
    return text;
}

std::vector<CallsOverlayRow> CallsOverlay::layout(const std::vector<CallOverlayLine>& lines,
                                                  const CallsOverlayParams& params, bool letters) {
    const int count =
        static_cast<int>(lines.size()) < MAX_LINES ? static_cast<int>(lines.size()) : MAX_LINES;
    std::vector<LineMarks> marks(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const CallOverlayLine& line = lines[static_cast<size_t>(i)];
        if (line.present && !line.suppressed) marks[static_cast<size_t>(i)] = marksOf(line, params);
    }
    std::vector<CallsOverlayRow> rows;
    // A negative period turns the alarm rows off.
    if (params.periodMs >= 0) {
        for (int i = 0; i < count; ++i) {
            const LineMarks& mark = marks[static_cast<size_t>(i)];
            if (!mark.icon && !mark.alarmText) continue;
            CallsOverlayRow row;
            row.icon = mark.icon ? ALARM_ICON : 0;
            row.letter = letters ? static_cast<char>('A' + i) : 0;
            if (mark.alarmText) row.text = params.alarmText;
            row.color = params.alarmColor;
            rows.push_back(row);
        }
    }
    for (int i = 0; i < count; ++i) {
        const LineMarks& mark = marks[static_cast<size_t>(i)];
        if (mark.media.isEmpty()) continue;
        CallsOverlayRow row;
        row.icon = MEDIA_ICON;
        row.letter = letters ? static_cast<char>('A' + i) : 0;
        row.text = mark.media;
        row.color = params.mediaColor;
        rows.push_back(row);
    }
    return rows;
}

bool CallsOverlay::draw(EngineVideo& engine, const std::vector<CallsOverlayRow>& rows) {
    if (!engine.getHudCanvas() && !engine.createHudCanvas(CANVAS_WIDTH, CANVAS_HEIGHT))
        return false;
    // Fully transparent: the overlay has no background of its own.
    UniColor clear;
    clear.setRGBA(0, 0, 0, 0);
    // Cleared even when rows is empty, which takes the previous picture's rows away.
    engine.clearHud(&clear, false);
    for (size_t r = 0; r < rows.size(); ++r) {
        const CallsOverlayRow& row = rows[r];
        // Position follows the row's place in the vector, not its line: row 2 starts at 144, its
        // icon at 148 and its text at 152.
        const int top = static_cast<int>(r) * ROW_HEIGHT;
        UniColor ink;
        ink.setRGBA32(row.color);
        if (row.icon != 0) engine.drawHudIcon(ICON_X, top + ICON_Y, row.icon, false);
        if (row.letter != 0) {
            const char letter[2] = {row.letter, 0};
            engine.drawHudText(LETTER_X, top + ICON_Y, letter, &ink, false);
        }
        if (!row.text.isEmpty())
            engine.drawHudText(TEXT_X, top + TEXT_Y, row.text.c_str(), &ink, false);
    }
    engine.refreshHud();
    return true;
}
