/*
 * Paints audio levels and spectra into the front buffer of a window of its own. The first
 * setVisible(true) runs initGL, which makes the context, reads its capabilities and builds the
 * glyphs; drawFrame then paints the empty panels. For each audio frame, scroll shifts the two
 * history panels one pixel left, drawSampleLevel and drawFrequencies add the newest column at the
 * right edge, and drawOscilloscope repaints its panel whole. These feeding methods return at once
 * until a context exists, and hold it with acquire and releaseCtx while they draw. No samples are
 * kept for redrawing: the history exists only as pixels on the screen.
 */
#include "gui/stats/GuiAudioDSP.h"

#include <GL/glew.h>

#include <cmath>
#include <string>

#include "audio/dsp/FFTReal.h"
#include "base/font/UniFontRaster.h"
#include "gui/gl/GLInfo.h"
#include "gui/gl/GLRenderCtx.h"
#include "gui/window/UniWinOSX.h"

namespace {

constexpr int kDspGlyphHeight = GuiRasterGlyphs::kGlyphHeight;
// The strip takes what the panels leave on the right: they end at x = 12 + 462 = 474, and 474 + 26
// = 500.
constexpr int kScaleWidth = 26;
// Has to equal the height of panel 2 in getPanelRect, or the kHz labels drift away from the rows
// they name.
constexpr int kFrequencyRows = 513;

const char* const kPanelNames[] = {"oscilloscope", "samples", "frequencies"};

void dspFillRect(double x0, double y0, double x1, double y1) {
    glBegin(GL_QUADS);
    glVertex2d(x0, y0);
    glVertex2d(x1, y0);
    glVertex2d(x1, y1);
    glVertex2d(x0, y1);
    glEnd();
}

// Puts the whole mapping into the modelview matrix and leaves the projection matrix alone. glOrtho
// multiplies the current matrix, so without glLoadIdentity the mappings would pile up from call to
// call.
void projectOnto(double left, double right, double bottom, double top) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glOrtho(left, right, bottom, top, 0, 1);
}

void viewPanel(const GuiAudioDSP::Rect& r) {
    glViewport(r.x, r.y, r.width, r.height);
}

// The limit itself still passes: 32123 is not clipping, 32124 and -32124 are.
bool clipping(int sample) {
    return sample < -GuiAudioDSP::kClipLimit || sample > GuiAudioDSP::kClipLimit;
}

}  // namespace

GuiAudioDSP::GuiAudioDSP()
    : nativeWindow_(new UniWinOSX(UniStr("Audio DSP"), kWindowWidth, kWindowHeight)),
      font_(guiRasterFont5x7()),
      magnitudes_(4104 / sizeof(int32_t)) {
    double x = 0;
    double y = 0;
    nativeWindow_->getNativePlacement(kWindowWidth, kWindowHeight, x, y);
}

GuiAudioDSP::~GuiAudioDSP() {
    // The glyphs must go while the context is held, and the context goes before the window it was
    // made for. Without a context initGL never ran, so there are no glyphs to destroy.
    if (glContext_ != nullptr) {
        glContext_->acquire();
        glyphs_.destroy();
        glContext_->releaseCtx();
        uniReleaseAndClear(glContext_);
    }
    uniReleaseAndClear(nativeWindow_);
    uniReleaseAndClear(font_);
}

UniWin* GuiAudioDSP::getNativeWindow() {
    nativeWindow_->addRef();
    return nativeWindow_;
}

GLRenderCtx* GuiAudioDSP::getGLRenderCtx() {
    if (glContext_ != nullptr) glContext_->addRef();
    return glContext_;
}

// The panels stack with 12-pixel gaps that also hold the names drawn above them: 12 + 513 = 525,
// 537 + 64 = 601, and 613 + 64 = 677, which leaves 12 below the top edge at 689.
GuiAudioDSP::Rect GuiAudioDSP::getPanelRect(int index) {
    switch (index) {
        case 0:
            return {12, 613, kWindowWidth - 38, 64};
        case 1:
            return {12, 537, kWindowWidth - 38, 64};
        case 2:
            return {12, 12, kWindowWidth - 38, 513};
        default:
            return {-1, -1, -1, -1};
    }
}

const char* GuiAudioDSP::getPanelName(int index) {
    return index >= 0 && index < kPanelCount ? kPanelNames[index] : "?";
}

uint32_t GuiAudioDSP::levelColor(int level) {
    if (level <= 0) return 0xFF000000;
    if (level > 512) level = 512;
    // Red rises with the level as blue falls, while green peaks around the middle. Level 128 gives
    // red 63, green 128 and blue 192, so 0xFF3F80C0; level 512 gives pure red.
    const uint32_t red = static_cast<uint32_t>(level * 255 / 512);
    const uint32_t green = static_cast<uint32_t>((level < 256 ? level : 512 - level) % 256);
    const uint32_t blue = 255 - red;
    return 0xFF000000 | (red << 16) | (green << 8) | blue;
}

int GuiAudioDSP::magnitudeLevel(uint32_t magnitude) {
    // Zero is handled apart because its logarithm is minus infinity, which has no int value. The
    // scale is logarithmic: 1 gives 0, 1000 gives 255, and anything from 1.05e6 up gives 512.
    if (magnitude == 0) return 0;
    const int level = static_cast<int>(512.0 / std::log10(1.05e6) * std::log10(double(magnitude)));
    return level > 512 ? 512 : level;
}

void GuiAudioDSP::setGLColor(uint32_t argb) {
    guiSetGLColor(argb);
}

// The caller must hold the context, and initGL must have built the glyphs. Blending and texturing
// are left off afterwards, because the panels, traces and points are drawn untextured.
void GuiAudioDSP::printText(const char* text, int x, int y, uint32_t argb) {
    if (text == nullptr) return;
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    setGLColor(argb);
    glyphs_.print(text, x, y, true);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

bool GuiAudioDSP::isVisible() {
    return nativeWindow_ != nullptr && nativeWindow_->isNativeVisible();
}

void GuiAudioDSP::setVisible(bool show) {
    nativeWindow_->showNative(show);
    // Only the first showing gets here: hiding keeps the context, and a later showing neither sets
    // it up again nor clears the panels.
    if (show && glContext_ == nullptr) {
        initGL();
        drawFrame();
    }
}

void GuiAudioDSP::initGL() {
    glContext_ = new GLRenderCtx(nativeWindow_);
    glContext_->acquire();
    {
        // The record is needed just long enough to copy its feature bits, which scroll tests
        // later.
        GLInfo info(glContext_);
        glCaps_ = info.getFeatures();
    }
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_DITHER);
    glDisable(GL_NORMALIZE);
    // Drawing and reading both use the front buffer: scroll copies pixels that are already on the
    // screen, and finished drawing needs glFlush rather than a buffer swap.
    glDrawBuffer(GL_FRONT);
    glReadBuffer(GL_FRONT);
    glShadeModel(GL_FLAT);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_TEXTURE_2D);
    glClearColor(0xA4 / 255.0f, 0xB5 / 255.0f, 0xF1 / 255.0f, 1.0f);
    glClearDepth(1.0);
    projectOnto(0, kWindowWidth, 0, kWindowHeight);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glyphs_.create(font_);
    glContext_->releaseCtx();
}

void GuiAudioDSP::drawFrame() {
    if (glContext_ == nullptr) initGL();
    glContext_->acquire();
    glContext_->update();
    glViewport(0, 0, kWindowWidth, kWindowHeight);
    projectOnto(0, kWindowWidth, 0, kWindowHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < kPanelCount; ++i) {
        const Rect r = getPanelRect(i);
        printText(getPanelName(i), 12, r.y + r.height + 2, 0xFF000000);
        setGLColor(kPanelColor);
        dspFillRect(r.x, r.y, r.x + r.width, r.y + r.height);
    }
    glFlush();
    glContext_->releaseCtx();
}

void GuiAudioDSP::scroll() {
    if (glContext_ == nullptr) return;
    glContext_->acquire();
    glContext_->update();
    glViewport(0, 0, kWindowWidth, kWindowHeight);
    projectOnto(0, kWindowWidth, 0, kWindowHeight);
    // Panel 0 is left out because drawOscilloscope repaints it completely.
    for (int i = 1; i < kPanelCount; ++i) {
        const Rect r = getPanelRect(i);
        // A blit inside one buffer between overlapping rectangles is left
        // undefined by OpenGL (Mesa's copies rows with memcpy), so copying
        // pixels, which is defined for overlaps, goes first.
        if ((glCaps_ & GLInfo::FEATURE_ARB_WINDOW_POS) && glWindowPos2iARB != nullptr) {
            // The window position ignores the matrices, so the copy lands on exact pixels. Columns
            // x + 1 onwards move to x; the rightmost column is not written and is where the newest
            // values are drawn.
            glWindowPos2iARB(r.x, r.y);
            glCopyPixels(r.x + 1, r.y, r.width - 1, r.height, GL_COLOR);
        } else if ((glCaps_ & GLInfo::FEATURE_WINDOW_POS) && glWindowPos2i != nullptr) {
            glWindowPos2i(r.x, r.y);
            glCopyPixels(r.x + 1, r.y, r.width - 1, r.height, GL_COLOR);
        } else if ((glCaps_ & GLInfo::FEATURE_FRAMEBUFFER_BLIT) &&
                   glBlitFramebufferEXT != nullptr) {
            glBlitFramebufferEXT(r.x + 1, r.y, r.x + r.width, r.y + r.height, r.x, r.y,
                                 r.x + r.width - 1, r.y + r.height, GL_COLOR_BUFFER_BIT,
                                 GL_NEAREST);
        }
    }
    glFlush();
    glContext_->releaseCtx();
}

void GuiAudioDSP::drawOscilloscope(const int16_t* samples, int count) {
    if (glContext_ == nullptr || samples == nullptr || count <= 0) return;
    glContext_->acquire();
    glContext_->update();
    viewPanel(getPanelRect(0));
    projectOnto(0, count, -32768, 32767);
    setGLColor(kPanelColor);
    dspFillRect(0, -32768, count, 32767);
    bool clipped = false;
    // One clipped sample colours the whole trace, so all samples are checked before the strip
    // begins.
    for (int i = 0; i < count; ++i) clipped = clipped || clipping(samples[i]);
    setGLColor(clipped ? kClipColor : kTraceColor);
    glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
    // Smoothed lines get their soft edges through alpha, which takes effect only with blending on.
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < count; ++i) glVertex2d(i, samples[i]);
    glEnd();
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_BLEND);
    glFlush();
    glContext_->releaseCtx();
}

void GuiAudioDSP::drawSampleLevel(int16_t peak) {
    if (glContext_ == nullptr) return;
    glContext_->acquire();
    glContext_->update();
    viewPanel(getPanelRect(1));
    projectOnto(0, kWindowWidth - 38, -32768, 32767);
    setGLColor(clipping(peak) ? kClipColor : kTraceColor);
    // The centre of the panel's last pixel column: the panel is 462 wide, so x = 461.5.
    const double x = kWindowWidth - 39 + 0.5;
    // A line from 0 to a peak of 0 has no length and draws nothing; the point keeps silence
    // visible.
    glBegin(GL_POINTS);
    glVertex2d(x, 0);
    glEnd();
    glBegin(GL_LINES);
    glVertex2d(x, peak);
    glVertex2d(x, 0);
    glEnd();
    glFlush();
    glContext_->releaseCtx();
}

void GuiAudioDSP::drawFrequencies(FFTReal& fft, const int32_t* bins, int size) {
    if (glContext_ == nullptr || size < 0) return;
    glContext_->acquire();
    glContext_->update();
    const int n = size / 2;
    // The buffer only grows, so a smaller transform uses its front part and keeps the rest. Added
    // entries start at 0, which is drawn black.
    if (static_cast<size_t>(n) > magnitudes_.size()) magnitudes_.resize(static_cast<size_t>(n));
    // Bins that cannot be measured leave the previous column's values.
    if (bins != nullptr && n > 0) fft.magnitude(bins, magnitudes_.data(), n);
    viewPanel(getPanelRect(2));
    // The bins are spread over the panel's full height: 513 of them, from a size of 1026, fall one
    // to a pixel row.
    projectOnto(0, kWindowWidth - 38, 0, n);
    if (size > 1) {
        glBegin(GL_POINTS);
        for (int i = 0; i < n; ++i) {
            const auto magnitude = static_cast<uint32_t>(magnitudes_[static_cast<size_t>(i)]);
            setGLColor(levelColor(magnitudeLevel(magnitude)));
            glVertex2d(kWindowWidth - 39 + 0.5, i + 0.5);
        }
        glEnd();
    }
    glFlush();
    glContext_->releaseCtx();
}

void GuiAudioDSP::drawFrequencyScale(int sampleRateKHz) {
    if (glContext_ == nullptr) return;
    glContext_->acquire();
    glContext_->update();
    // The strip reaches half a glyph beyond the frequency panel at both ends, which leaves room
    // for the lowest and highest labels.
    glViewport(kWindowWidth - kScaleWidth, 12 - kDspGlyphHeight / 2, kScaleWidth,
               kFrequencyRows + kDspGlyphHeight);
    projectOnto(0, kScaleWidth, 0, kFrequencyRows + kDspGlyphHeight);
    setGLColor(kBackgroundColor);
    dspFillRect(0, 0, kScaleWidth, kFrequencyRows + kDspGlyphHeight);
    const int top = sampleRateKHz / 2;
    if (top >= 1) {
        // Whole rows per kHz: a rate of 16 gives top = 8 and step = 64, which puts "8kHz" at 512.
        // A rate below 2 leaves the strip blank and avoids a division by zero.
        const int step = kFrequencyRows / top;
        for (int k = 0; k <= top; ++k) {
            printText((std::to_string(k) + "kHz").c_str(), 1, k * step, 0xFF000000);
        }
    }
    glFlush();
    glContext_->releaseCtx();
}
