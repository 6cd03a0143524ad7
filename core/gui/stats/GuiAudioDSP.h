#pragma once

#include <cstdint>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "gui/stats/GuiRasterGlyphs.h"

class FFTReal;
class GLRenderCtx;
class UniFontRaster;
class UniWin;

// The audio DSP window: an oscilloscope of the current frame, a scrolling
// history of the frame peaks and a scrolling frequency history with a kHz scale,
// drawn with OpenGL straight into the front buffer of a 500 x 689 native
// window of its own ("Audio DSP"). Coordinates are OpenGL's: origin at the
// bottom left, y upwards.
//
// The feeding thread calls, per audio frame: drawFrequencyScale, scroll,
// drawOscilloscope, drawSampleLevel, drawFrequencies.
class GuiAudioDSP : public ReferencedObject {
public:
    static constexpr int kWindowWidth = 500;
    static constexpr int kWindowHeight = 689;
    static constexpr int kPanelCount = 3;
    // Beyond this magnitude a sample counts as clipping.
    static constexpr int kClipLimit = 32123;
    static constexpr uint32_t kBackgroundColor = 0xFFA4B5F1;
    static constexpr uint32_t kTraceColor = 0xFFFFFFFF;
    static constexpr uint32_t kClipColor = 0xFFFF0000;
    static constexpr uint32_t kPanelColor = 0xFF010101;

    struct Rect {
        int x, y, width, height;
        friend bool operator==(const Rect&, const Rect&) = default;
    };

    GuiAudioDSP();

    // Shows or hides the native window; the first showing makes the context
    // and draws the empty panels.
    void setVisible(bool show);
    bool isVisible();
    UniWin* getNativeWindow();      // a new reference
    GLRenderCtx* getGLRenderCtx();  // a new reference, or null
    uint32_t getGLCaps() const { return glCaps_; }

    void drawFrequencyScale(int sampleRateKHz);
    void scroll();
    void drawOscilloscope(const int16_t* samples, int count);
    void drawSampleLevel(int16_t peak);
    // size: the transform's size; its size / 2 bins' magnitudes are drawn.
    void drawFrequencies(FFTReal& fft, const int32_t* bins, int size);

    // Panels 0 "oscilloscope", 1 "samples", 2 "frequencies"; -1 (and "?") for
    // other indices.
    static Rect getPanelRect(int index);
    static const char* getPanelName(int index);
    // Blue for quiet bins, green for middle levels, red for loud ones; level
    // 0 is black.
    static uint32_t levelColor(int level);
    // The colour level of a magnitude: 0 (black) to 512.
    static int magnitudeLevel(uint32_t magnitude);
    static void setGLColor(uint32_t argb);
    void printText(const char* text, int x, int y, uint32_t argb);

protected:
    ~GuiAudioDSP() override;

private:
    void initGL();
    void drawFrame();

    UniWin* nativeWindow_;  // one reference
    GLRenderCtx* glContext_ = nullptr;
    uint32_t glCaps_ = 0;
    UniFontRaster* font_;  // one reference
    GuiRasterGlyphs glyphs_;
    std::vector<int32_t> magnitudes_;  // grows to the largest transform seen
};
