/*
 * Draws the statistics window on a virtual X display and checks what arrives there by reading
 * pixels back. A test fills slots of a CallStats, hands it to onCallStats between startListening
 * and stopListening, then copies the window into the fixture's screen_ and compares colours or
 * decodes text. The last test goes through the display factory instead, where a monitor's own
 * thread drives those same calls. Pixel positions follow the layout that GuiCallStatsText
 * computes, so a layout change has to be carried over here.
 */
#include "gui/stats/GuiCallStats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/font/UniFont.h"
#include "base/font/UniFontRaster.h"
#include "calls/stats/CallStats.h"
#include "calls/stats/CallStatsMonitor.h"
#include "capability/CapabilityAudioG711.h"
#include "gui/gl/GLRenderCtx.h"
#include "gui/stats/GuiCallStatsText.h"
#include "gui/toolkit/UniWin.h"
#include "support/GLTestDisplay.h"
#include "support/RasterTextReader.h"
#include "support/XvfbWindowReadback.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kW = kGuiStatsWindowWidth;
constexpr int kH = kGuiStatsWindowHeight;

// Holds the last picture read from the window. The at and readText helpers look only at that copy,
// so readBack must run after each onCallStats whose result is to be checked.
class GuiCallStatsTest : public XvfbSuite {
protected:
    // The picture just shown, as the X server has it in the window.
    void readBack(GuiCallStats& window) {
        // getNativeWindow hands out a reference that the caller has to release, here and in the
        // tests.
        UniWin* native = window.getNativeWindow();
        screen_.read(native);
        native->release();
    }
    Rgb at(int x, int y) const { return screen_.at(x, y); }
    // A pixel counts as ink when it is darker than halfway between the
    // window's background and black.
    std::string readText(const UniFontRaster& font, int x, int y, int cells) const {
        return readRasterText(font, cells, [&](int dx, int row) {
            const Rgb p = at(x + dx, y + row);
            // Compares channel sums, which saves dividing by three: the background adds up to 586,
            // so ink is anything below 293.
            return p.r + p.g + p.b < (0xA4 + 0xB5 + 0xF1) / 2;
        });
    }

    // Sized like the window, so window coordinates can be used as they are.
    WindowPixels screen_{kW, kH};
};

TEST_F(GuiCallStatsTest, GraphsAndTextOfAFakeCall) {
    ManualClock clock;
    auto window = UniRef<GuiCallStats>::adopt(new GuiCallStats(1, &clock));
    GLTestDisplay::pinDriverLibraries();
    UniWin* native = window->getNativeWindow();
    EXPECT_STREQ(native->getName().c_str(), "Stats B");
    EXPECT_EQ(native->getSurfaceWidth(), 964);
    EXPECT_EQ(native->getSurfaceHeight(), 748);
    native->release();
    window->startListening();

    auto stats = UniRef<CallStats>::adopt(new CallStats(800));
    const CallStatsMediumInput* const noMedia[CallStats::MEDIUM_COUNT] = {};
    const CallStats::Media none(noMedia);
    // Ten samples without media make ages 0 to 9 available; the loop below then writes its numbers
    // straight into those slots.
    for (int i = 0; i < 10; ++i) stats->sample(none);
    // Video RX (y0 92): half the full scale of media, 10 percent overhead,
    // 2.5 percent loss, a request at three eighths.
    for (int age = 0; age < 10; ++age) {
        // Age 0 is the newest sample and is drawn in the rightmost column, x = 811; age 9 lands at
        // x = 802.
        CallStatsSlotData* s = stats->getSlotData(CallStats::MEDIUM_VIDEO, CallStats::DIR_RX, age);
        ASSERT_NE(s, nullptr);
        s->maxBitrate = 800000;
        s->curBitrate = 400000;
        s->curBitrateOvh = 480000;
        s->rtpNumPacketsDelta = 100;
        s->rtpNumPacketsLostDelta = 2;
        s->rtpLostPercentage = 2.5;
        // Only the newest sample counts a request, while lastBitrateReq is set in all ten. The
        // magenta row must therefore depend on the count and not on the remembered rate.
        s->numBitrateReqDelta = age == 0 ? 1 : 0;
        s->lastBitrateReq = 300000;
    }
    // Audio RX (y0 0) is in the call: it has a capability and a text line.
    CallStatsSlotData* audio = stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0);
    audio->setCapability(UniRef<Capability>::adopt(new CapabilityAudioG711U()).get());
    audio->rtpAddress.setFromIPString("10.1.2.3:4000");
    audio->rtcpAddress.setFromIPString("10.1.2.3:4001");
    audio->curBitrate = 64000;
    audio->curBitrateOvh = 80000;
    audio->rtpNumPacketsLost = 3;
    // Equal to the loss before repair, so the text line gets no -> part.
    audio->rtpNumPacketsLostNACK = 3;
    audio->rtpLostPercentage = 1.5;
    audio->rtpJitterMs = 7;

    // The clock is moved by hand, which makes the refresh interval exactly 1000 ms rather than
    // dependent on the machine's speed.
    clock.advance(1000);
    window->onCallStats(*stats);
    EXPECT_EQ(window->getRefreshIntervalMs(), 1000u);
    readBack(*window);
    const Rgb background{0xA4, 0xB5, 0xF1};
    const Rgb slot{1, 1, 1};
    const Rgb blue{0, 0, 255};
    const Rgb cyan{0, 255, 255};
    const Rgb white{255, 255, 255};
    const Rgb magenta{255, 0, 255};
    EXPECT_EQ(at(5, 50), background);
    EXPECT_EQ(at(900, 740), background) << "no queue strip without an RTP session";
    // One past the last graph row: the slot top at 92, plus 12 for the text, plus 80 for the
    // graph. With a scale of 800000, media reaches 400000 / 800000 * 80 = 40 rows up, overhead 48
    // and the request 30. The loss row lies at 80 - 2.5 * 8 = 60 from the graph's top.
    const int bottom = 92 + 92;
    struct Row {
        const char* what;
        int x, y;
        Rgb colour;
    };
    const Row rows[] = {
        {"media bar", 811, bottom - 1, blue},
        {"media bar top", 811, bottom - 40, blue},
        {"overhead", 811, bottom - 41, cyan},
        {"overhead top", 811, bottom - 48, cyan},
        {"above the bars", 811, bottom - 49, slot},
        {"the oldest sample's column", 802, bottom - 1, blue},
        {"before the oldest sample", 801, bottom - 1, slot},
        {"loss row (2.5 percent)", 805, 92 + 12 + 60, white},
        {"request row of the newest", 811, bottom - 30, magenta},
        {"no request before", 805, bottom - 30, blue},
        {"request marker", 812, bottom - 30, magenta},
        {"audio at the codec's full scale", 811, 91, blue},
        {"audio overhead to the top", 811, 12, cyan},
        {"older audio samples without rates", 810, 91, slot},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(at(row.x, row.y), row.colour);
    }

    // The title and the text line, read back through the font's cells.
    UniFont* font = UniFont::create(UniStr("ddt_5x7"));
    // Points into the same object as font, so font may be released only after the last readText.
    const auto* raster = dynamic_cast<UniFontRaster*>(font);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(readText(*raster, 12, 2, 11), "Audio RX  :");
    // Builds the expected text from the same slot and interval the window was given; the literal
    // below keeps the two from being wrong in the same way.
    const std::string line = guiStatsLine(*audio, true, true, 1000);
    EXPECT_EQ(line, " PCMU@64k PT=0 8kHz 10.1.2.3:4000 BR=64000 OvBR=160001.50%(3) j=7ms");
    // The title takes 11 cells of 5 pixels from x = 12, so the line starts at 12 + 55 = 67.
    EXPECT_EQ(readText(*raster, 67, 2, static_cast<int>(line.size())), line);
    // A slot without capability shows no text.
    EXPECT_EQ(readText(*raster, 12, 94, 11), std::string(11, ' '));
    // Video RX has bars but no capability, so its title cells at 92 + 2 must hold no ink.
    font->release();

    // Stopping also drops the rendering context, which the next check confirms.
    window->stopListening();
    EXPECT_EQ(window->getGLRenderCtx(), nullptr);
}

}  // namespace

namespace {

// Draws the same slot with three encryption states and counts pixels by rough colour class. Only
// presence matters, so the counts are compared with zero.
TEST_F(GuiCallStatsTest, TheTitleColourTellsTheEncryption) {
    struct Row {
        const char* what;
        bool encrypted;
        bool secure;
        bool black, red, yellow;
    };
    const Row rows[] = {
        {"clear", false, false, true, false, false},
        {"encrypted, secure key", true, true, false, true, false},
        {"encrypted, insecure key: yellow over dark red", true, false, false, true, true},
    };
    ManualClock clock;
    auto window = UniRef<GuiCallStats>::adopt(new GuiCallStats(0, &clock));
    GLTestDisplay::pinDriverLibraries();
    window->startListening();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh statistics for each row, so no state of an earlier row can colour the title.
        auto stats = UniRef<CallStats>::adopt(new CallStats(800));
        CallStatsSlotData* s = stats->getSlotData(CallStats::MEDIUM_VIDEO, CallStats::DIR_TX, 0);
        // An audio codec in a video slot will do, because only the title's colour is examined;
        // without a capability there would be no title at all.
        s->setCapability(UniRef<Capability>::adopt(new CapabilityAudioG711U()).get());
        s->isEncrypted = row.encrypted;
        s->isEncryptionKeySecure = row.secure;
        window->onCallStats(*stats);
        readBack(*window);
        const int y0 = guiStatsSlotY(CallStats::MEDIUM_VIDEO, CallStats::DIR_TX);
        int black = 0;
        int red = 0;
        int yellow = 0;
        for (int y = y0 + 1; y < y0 + 11; ++y) {
            // Covers the 55 pixels of title cells plus one pixel on either side, so an outline or
            // shadow around the letters is counted too.
            for (int x = 11; x < 12 + 11 * 5 + 1; ++x) {
                const Rgb p = at(x, y);
                // The window background (164, 181, 241) falls into none of the three classes.
                // Yellow does not count as red either, because its green is close to its red.
                black += p.r < 90 && p.g < 90 && p.b < 120;
                red += p.r > p.g + 80 && p.r > p.b + 60;
                yellow += p.r > 200 && p.g > 200 && p.b < 150;
            }
        }
        EXPECT_EQ(black > 0, row.black) << black;
        EXPECT_EQ(red > 0, row.red) << red;
        EXPECT_EQ(yellow > 0, row.yellow) << yellow;
    }
    window->stopListening();
}

// Registered, the windows are what a call's monitor gets for its display:
// the monitor's thread makes the window's context, draws the call's rings
// into it every 33 ms and lets go at the end; unregistered, a call gets none.
TEST_F(GuiCallStatsTest, TheRegisteredDisplaysAreTheseWindowsFedByTheCallsMonitor) {
    GuiCallStatsDisplays::registerDisplays();
    // Starts as the opposite of the expected answer, so the check also proves that
    // createRegistered wrote it.
    bool noFactory = true;
    UniRef<CallStatsMonitorListener> display =
        CallStatsDisplayFactory::createRegistered(1, &noFactory);
    EXPECT_FALSE(noFactory);
    auto* window = dynamic_cast<GuiCallStats*>(display.get());
    ASSERT_NE(window, nullptr);
    GLTestDisplay::pinDriverLibraries();

    auto monitor = UniRef<CallStatsMonitor>::adopt(new CallStatsMonitor(1, 800));
    // The slot is filled before start, while the monitor's thread is not yet running and cannot
    // read it half written.
    CallStatsSlotData* slot =
        monitor->getStats()->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0);
    slot->setCapability(UniRef<Capability>::adopt(new CapabilityAudioG711U()).get());
    monitor->setListener(display.get());
    ASSERT_TRUE(monitor->start());
    // Waits for a number of deliveries rather than a fixed time, so a slow machine only makes the
    // test take longer.
    ASSERT_TRUE(test_wait::waitFor([&] { return monitor->getDeliveries() >= 5; }));
    monitor.reset();  // stops the thread; its stopListening drops the context
    // The window can still be asked after the monitor is gone, because display holds its own
    // reference.
    EXPECT_EQ(window->getGLRenderCtx(), nullptr);
    EXPECT_GT(window->getRefreshIntervalMs(), 0u);

    // The registration outlives a single call, so it is taken back here; otherwise later tests in
    // the same program would still get these windows.
    GuiCallStatsDisplays::unregisterDisplays();
    EXPECT_EQ(CallStatsDisplayFactory::createRegistered(1, &noFactory).get(), nullptr);
    EXPECT_TRUE(noFactory);
}

}  // namespace
