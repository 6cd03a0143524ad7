#pragma once

#include <cstdint>

#include "calls/stats/CallStatsDisplayFactory.h"
#include "calls/stats/CallStatsMonitor.h"
#include "gui/stats/GuiRasterGlyphs.h"

class CallStats;
class GLInfo;
class GLRenderCtx;
class MillisecondClock;
class UniFontRaster;
class UniWin;

// The call statistics window: for each medium and direction of one call a
// bit-rate history graph with loss, requests and events, and a text line
// with codec, addresses, rates, loss, repairs, jitter and round trip, drawn
// with OpenGL into a 964 x 748 native window of its own with the built-in
// 5 x 7 raster font.
//
// The owner calls startListening, then onCallStats with every fresh
// snapshot, then stopListening, all on one thread; every OpenGL call happens
// between the window context's acquire and release.
class GuiCallStats : public CallStatsMonitorListener {
public:
    static constexpr int kHistoryLength = 800;
    static constexpr uint32_t kClearColor = 0xFFA4B5F1;
    static constexpr uint32_t kSlotBackgroundColor = 0xFF010101;

    // The window is titled "Stats " and the line's letter (0 "Stats A").
    explicit GuiCallStats(int lineIndex, MillisecondClock* clock = nullptr);

    // Makes the context and the glyph textures; nothing when it has them.
    void startListening() override;
    // Redraws every slot from the newest samples and shows them.
    void onCallStats(CallStats& stats);
    // The statistics monitor's delivery.
    void onCallStats(CallStats* stats) override {
        if (stats != nullptr) onCallStats(*stats);
    }
    // Deletes the glyph textures and drops the context.
    void stopListening() override;

    // The native window with a new reference.
    UniWin* getNativeWindow();
    // The context with a new reference, or null before startListening.
    GLRenderCtx* getGLRenderCtx();
    uint32_t getRefreshIntervalMs() const { return refreshIntervalMs_; }

    static void setGLColor(uint32_t argb);
    // One 5-pixel cell per byte at (x, y), y the top of the cell; bytes
    // without a glyph print nothing and still advance.
    void printMessage(const char* text, int x, int y, uint32_t argb);

protected:
    ~GuiCallStats() override;

private:
    void renderSlot(CallStats& stats, int medium, int direction, const char* title);

    UniWin* nativeWindow_;  // one reference
    GLRenderCtx* glContext_ = nullptr;
    GLInfo* glInfo_ = nullptr;
    UniFontRaster* font_;  // one reference
    MillisecondClock* clock_;
    int lastPixReqBitrate_[4][2] = {};
    uint32_t lastRefreshMs_;
    uint32_t refreshIntervalMs_ = 0;
    GuiRasterGlyphs glyphs_;
};

// The calls' statistics displays are these windows while registered: the
// application registers them once the desktop can show windows and
// unregisters them before it goes.
class GuiCallStatsDisplays : public CallStatsDisplayFactory {
public:
    static void registerDisplays();
    static void unregisterDisplays();
    // A new window for the call on the line, with one reference.
    CallStatsMonitorListener* createDisplay(int lineIndex) override;
};
