/*
 * Shows the statistics of one call line in a window of its own, as text and bar graphs for four
 * media in two directions. The constructor already shows the window, but drawing needs the context
 * that startListening makes and stopListening drops; onCallStats does nothing outside that span.
 * Each update measures the time since the last one, clears the back buffer, has renderSlot draw
 * the eight slots from the history in CallStats, and swaps. Apart from the last bitrate request
 * marker, the graphs are rebuilt from that history every time. The display factory at the end
 * creates these windows.
 */
#include "gui/stats/GuiCallStats.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/font/UniFontRaster.h"
#include "base/time/MillisecondClock.h"
#include "calls/stats/CallStats.h"
#include "gui/gl/GLInfo.h"
#include "gui/gl/GLRenderCtx.h"
#include "gui/stats/GuiCallStatsText.h"
#include "gui/stats/GuiRasterGlyphs.h"
#include "gui/window/UniWinOSX.h"

namespace {

constexpr int kGlyphWidth = GuiRasterGlyphs::kGlyphWidth;
constexpr int kGlyphHeight = GuiRasterGlyphs::kGlyphHeight;

void fillRect(double x0, double y0, double x1, double y1) {
    glBegin(GL_QUADS);
    glVertex2d(x0, y0);
    glVertex2d(x1, y0);
    glVertex2d(x1, y1);
    glVertex2d(x0, y1);
    glEnd();
}

// The top and bottom arguments are swapped so that y grows downwards from the window's top edge.
// Bars in renderSlot therefore rise by subtracting their height from bottom.
void loadWindowProjection() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glOrtho(0, kGuiStatsWindowWidth, kGuiStatsWindowHeight, 0, 0, 1);
    glViewport(0, 0, kGuiStatsWindowWidth, kGuiStatsWindowHeight);
}

}  // namespace

GuiCallStats::GuiCallStats(int lineIndex, MillisecondClock* clock)
    : font_(guiRasterFont5x7()),
      clock_(MillisecondClock::orMonotonic(clock)),
      lastRefreshMs_(clock_->nowMs()) {
    const std::string title = std::string("Stats ") + static_cast<char>('A' + lineIndex);
    nativeWindow_ =
        new UniWinOSX(UniStr(title.c_str()), kGuiStatsWindowWidth, kGuiStatsWindowHeight);
    double x = 0;
    double y = 0;
    if (nativeWindow_->getNativePlacement(kGuiStatsWindowWidth, kGuiStatsWindowHeight, x, y)) {
        nativeWindow_->showNative(true, x, y);
    } else {
        nativeWindow_->showNative(true);
    }
}

GuiCallStats::~GuiCallStats() {
    if (glContext_ != nullptr) {
        glContext_->acquire();
        glContext_->releaseCtx();
        uniReleaseAndClear(glContext_);
    }
    delete glInfo_;
    uniReleaseAndClear(font_);
    uniReleaseAndClear(nativeWindow_);
}

UniWin* GuiCallStats::getNativeWindow() {
    nativeWindow_->addRef();
    return nativeWindow_;
}

GLRenderCtx* GuiCallStats::getGLRenderCtx() {
    if (glContext_ != nullptr) glContext_->addRef();
    return glContext_;
}

void GuiCallStats::startListening() {
    // A repeated call keeps the existing context; a second one would leak the first along with its
    // record.
    if (glContext_ != nullptr) return;
    glContext_ = new GLRenderCtx(nativeWindow_);
    glContext_->acquire();
    glInfo_ = new GLInfo(glContext_);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_DITHER);
    glDisable(GL_NORMALIZE);
    glDrawBuffer(GL_BACK);
    glShadeModel(GL_FLAT);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_TEXTURE_2D);
    glClearColor(((kClearColor >> 16) & 0xFF) / 255.0f, ((kClearColor >> 8) & 0xFF) / 255.0f,
                 (kClearColor & 0xFF) / 255.0f, ((kClearColor >> 24) & 0xFF) / 255.0f);
    glClearDepth(1.0);
    loadWindowProjection();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    glyphs_.create(font_);
    glContext_->releaseCtx();
}

// The glyphs are destroyed while the context is still held. Clearing both pointers lets a later
// startListening build everything afresh, and makes a second stop harmless.
void GuiCallStats::stopListening() {
    if (glContext_ == nullptr) return;
    glContext_->acquire();
    glyphs_.destroy();
    glContext_->releaseCtx();
    delete glInfo_;
    glInfo_ = nullptr;
    uniReleaseAndClear(glContext_);
}

void GuiCallStats::setGLColor(uint32_t argb) {
    guiSetGLColor(argb);
}

// Leaves blending and texturing to the caller; renderSlot switches both on around its text.
void GuiCallStats::printMessage(const char* text, int x, int y, uint32_t argb) {
    if (text == nullptr) return;
    setGLColor(argb);
    glyphs_.print(text, x, y, false);
}

void GuiCallStats::onCallStats(CallStats& stats) {
    if (glContext_ == nullptr) return;
    const uint32_t now = clock_->nowMs();
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 5 is 21 ms. A clock
    // that stepped back from 100 to 90 gives a huge difference instead, which the next line turns
    // into 0.
    const uint32_t elapsed = now - lastRefreshMs_;
    refreshIntervalMs_ = elapsed <= 0x7FFFFFFFu ? elapsed : 0;
    lastRefreshMs_ = now;
    // The statistics stay locked for the whole picture, so all slots show the same state. The lock
    // is taken before the context and given back after it; code that needs both must keep this
    // order or risk a deadlock.
    stats.lock();
    glContext_->acquire();
    glContext_->update();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int medium = 0; medium < 4; ++medium) {
        for (int direction = 0; direction < 2; ++direction) {
            renderSlot(stats, medium, direction, guiStatsSlotTitle(medium, direction));
        }
    }
    glFlush();
    // Takes the context a second time inside the acquire above, which nesting within one thread
    // allows.
    glContext_->swapBuffers();
    glContext_->releaseCtx();
    stats.unlock();
}

void GuiCallStats::renderSlot(CallStats& stats, int medium, int direction, const char* title) {
    const int y0 = guiStatsSlotY(medium, direction);
    const int bottom = y0 + kGuiStatsSlotPitch;
    loadWindowProjection();
    const CallStatsSlotData* slot = stats.getSlotData(medium, direction, 0);
    const Capability* cap = slot != nullptr ? slot->getCapability() : nullptr;
    setGLColor(kSlotBackgroundColor);
    fillRect(kGuiStatsGraphX, y0 + 12, kGuiStatsGraphX + kGuiStatsGraphWidth, bottom);
    if (slot == nullptr) return;

    // The graph's full height is the smaller of the two limits that are known. The capability
    // counts in hundreds: maxBitrate 2000000 and capMax 10000 give 1000000. The product is 64-bit
    // because a large capMax times 100 would overflow an int. With neither limit positive the
    // scale stays below 1 and the history is skipped, which also avoids dividing by zero.
    int64_t fullScale = slot->maxBitrate;
    const int capMax = cap != nullptr ? cap->getMaxBitRate() : -1;
    if (capMax > 0) {
        const int64_t capScale = int64_t{capMax} * 100;
        fullScale = fullScale > 0 ? std::min(fullScale, capScale) : capScale;
    }
    const bool hasSamples = stats.getFilled() > 0;
    if (cap != nullptr) {
        glEnable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        const std::string heading = std::string(title) + ":";
        uint32_t titleColor = 0xFF000000;
        // Black means unencrypted and red encrypted with a secure key. Encrypted without one is
        // yellow over a dark red copy one pixel down and right, which has to be drawn first to lie
        // underneath.
        if (slot->isEncrypted) {
            if (slot->isEncryptionKeySecure) {
                titleColor = 0xFFFF0000;
            } else {
                printMessage(heading.c_str(), 13, y0 + 3, 0xFFAF0000);
                titleColor = 0xFFFFFF00;
            }
        }
        printMessage(heading.c_str(), 12, y0 + 2, titleColor);
        const std::string line =
            guiStatsLine(*slot, direction == 0, hasSamples, refreshIntervalMs_);
        // The line starts after the heading by counting characters times the width of a blank,
        // which fits only while the font's characters are equally wide.
        const int blank = font_ != nullptr ? font_->getCharWidth(' ') : kGlyphWidth;
        printMessage(line.c_str(), 12 + static_cast<int>(heading.size()) * blank, y0 + 2,
                     0xFF000000);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
    }
    if (fullScale >= 1) {
        // Age 0 is the newest entry and takes the rightmost column; each older one goes a pixel
        // further left until the history runs out.
        for (int age = 0; age < kHistoryLength; ++age) {
            const CallStatsSlotData* s = stats.getSlotData(medium, direction, age);
            if (s == nullptr) break;
            const int x = kGuiStatsGraphX + kGuiStatsGraphWidth - 1 - age;
            const int64_t fec = s->curFecBitrateOvh;
            const GuiStatsColumn c =
                guiStatsColumn(fec, s->curBitrate, s->curBitrateOvh, fullScale);
            if (fec >= 1) {
                glColor3d(0, 0.50196, 1);
                fillRect(x, bottom - c.fec, x + 1, bottom);
            }
            if (s->videoNumIntraFramesDelta > 0) {
                glColor3d(0, 0.667, 0);
            } else {
                glColor3d(0, 0, 1);
            }
            // The heights in c are measured from the bottom and build on each other: error
            // correction up to c.fec, media from there to c.media, the remaining overhead up to
            // c.total. Media turns green where intra frames arrived.
            fillRect(x, bottom - c.media, x + 1, bottom - c.fec);
            glColor3d(0, 1, 1);
            fillRect(x, bottom - c.total, x + 1, bottom - c.media);
            // A loss percentage is plotted only when packets were counted in the interval.
            if (hasSamples && s->rtpNumPacketsLostDelta >= 0 && s->rtpNumPacketsDelta > 0) {
                const int row = y0 + 12 + guiStatsLossRow(s->rtpLostPercentage);
                glColor3d(1, 1, 1);
                fillRect(x, row, x + 1, row + 1);
            }
            if (s->numBitrateReqDelta >= 1) {
                // Scales the request to at most 80 rows: 500000 against a full scale of 1000000
                // gives 40.
                const int r = static_cast<int>(
                    std::min<int64_t>(int64_t{s->lastBitrateReq} * 80 / fullScale, 80));
                // Only the newest entry updates the marker, so it outlasts the request's own
                // column as that moves left.
                if (age == 0) lastPixReqBitrate_[medium][direction] = r;
                glColor3d(1, 0, 1);
                fillRect(x, bottom - r, x + 1, bottom - r + 1);
            }
            // Fast update requests and codec errors have neighbouring rows of their own, so one
            // never hides the other.
            if (s->videoNumFastupdateReqDelta > 0) {
                glColor3d(1, 1, 0);
                fillRect(x, y0 + 93, x + 1, y0 + 94);
            }
            if (direction == 1 && s->videoCodecErrors > 0) {
                glColor3d(1, 0, 0);
                fillRect(x, y0 + 94, x + 1, y0 + 95);
            }
        }
    }
    // The stored value is a height, not a bitrate, so a later change of scale does not move the
    // marker. A negative value draws none.
    const int p = lastPixReqBitrate_[medium][direction];
    if (p >= 0) {
        glColor3d(1, 0, 1);
        fillRect(812, bottom - p, 814, y0 + 93 - p);
    }
    glEnable(GL_TEXTURE_2D);
}

void GuiCallStatsDisplays::registerDisplays() {
    // Never destroyed: a call may ask for a display while the process ends.
    static GuiCallStatsDisplays* const displays = new GuiCallStatsDisplays();
    // Repeated calls register the same object, since the static is initialised only once.
    // Unregistering merely withdraws it, so it can be registered again.
    CallStatsDisplayFactory::registerFactory(displays);
}

void GuiCallStatsDisplays::unregisterDisplays() {
    CallStatsDisplayFactory::registerFactory(nullptr);
}

// The window appears as soon as the object is constructed, but stays undrawn until startListening
// has run and statistics arrive.
CallStatsMonitorListener* GuiCallStatsDisplays::createDisplay(int lineIndex) {
    return new GuiCallStats(lineIndex);
}
