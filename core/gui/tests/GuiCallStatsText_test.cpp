/*
 * Checks the functions that turn call statistics into positions, colours, bar heights and text,
 * without opening a window. The layout functions place eight slots, four media by two directions,
 * and the other functions fill a slot with a text line, stacked bars and a loss row. Tables pair
 * inputs with exact results, so a change of spacing, rounding or precedence shows up as a failing
 * row. The text line is checked from a common base slot that each row alters in one respect.
 */
#include "gui/stats/GuiCallStatsText.h"

#include <gtest/gtest.h>

#include <string>

#include "base/object/UniRef.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityVideoH264.h"
#include "media/handler/CallStatsSlotData.h"
#include "net/socket/DSocketAddr.h"

namespace {

// The slot number is the first argument plus four times the second, so (3, 1) is slot 7 and starts
// at 7 * 92 = 644. The second argument is 0 for RX and 1 for TX, as the titles below show.
TEST(GuiCallStatsText, SlotsLieNinetyTwoPixelsApart) {
    EXPECT_EQ(guiStatsSlotY(0, 0), 0);
    EXPECT_EQ(guiStatsSlotY(3, 0), 276);
    EXPECT_EQ(guiStatsSlotY(0, 1), 368);
    EXPECT_EQ(guiStatsSlotY(3, 1), 644);
    // A graph starts 12 pixels below its slot's top: slot 5 starts at 460, so its graph starts at
    // 472. The queue strip takes the slot number directly and begins 12 pixels right of the graph,
    // at 12 + 800 + 12 = 824.
    EXPECT_EQ(guiStatsBitrateRect(1, 1), (GuiStatsRect{12, 472, 800, 80}));
    EXPECT_EQ(guiStatsQueueRect(7), (GuiStatsRect{824, 656, 128, 80}));
    // Slot numbers run from 0 to 7; a number outside that range yields a rectangle of -1s.
    EXPECT_EQ(guiStatsQueueRect(8), (GuiStatsRect{-1, -1, -1, -1}));
    EXPECT_EQ(guiStatsQueueRect(-1), (GuiStatsRect{-1, -1, -1, -1}));
    // Titles are padded to ten characters, so whatever follows them starts at the same column in
    // each slot.
    EXPECT_STREQ(guiStatsSlotTitle(0, 1), "Audio TX  ");
    EXPECT_STREQ(guiStatsSlotTitle(2, 0), "Content RX");
    EXPECT_STREQ(guiStatsSlotTitle(3, 1), "H224 TX   ");
    EXPECT_STREQ(guiStatsSlotTitle(4, 0), "");
}

TEST(GuiCallStatsText, PacketCodesTakeTheFirstMatchingColour) {
    const struct {
        int status;
        // Combined codes pin the precedence: 0x40 beats 0x08, 0x10 beats 0x02, 0x02 beats 0x01,
        // and 0x80 beats 0x01. The code 0x04 has no colour of its own and gets the same grey as 0.
        uint32_t argb;
    } rows[] = {{0x40 | 0x08, 0xFFFFA500}, {0x20, 0xFFFFFFFF},
                {0x10 | 0x02, 0xFFFF3030}, {0x08, 0xFFFF0000},
                {0x02 | 0x01, 0xFF00FF00}, {0x01, 0xFFFFFF00},
                {0x81, 0xFF0080FF},        {0x80, 0xFF0080FF},
                {0x04, 0xFF808080},        {0, 0xFF808080}};
    for (const auto& row : rows) EXPECT_EQ(guiStatsPacketColor(row.status), row.argb) << row.status;
}

TEST(GuiCallStatsText, AnnexLettersAndAddresses) {
    // Bit 0 gives A, bit 1 gives B and bit 2 gives C. The group goes in before the '@', or before
    // the first space when there is no '@'.
    EXPECT_EQ(guiStatsWithAnnexes("H263@384k PT=34", 0x1 | 0x4), "H263(AC)@384k PT=34");
    EXPECT_EQ(guiStatsWithAnnexes("H263 PT=34", 0x2), "H263(B) PT=34");
    // With neither '@' nor a space there is no insertion point, so the text stays unchanged even
    // though a bit is set.
    EXPECT_EQ(guiStatsWithAnnexes("H263", 0x2), "H263");
    EXPECT_EQ(guiStatsWithAnnexes("H263@384k", 0), "H263@384k");

    auto addr = [](const char* text) {
        DSocketAddr a;
        a.setFromIPString(text);
        return a;
    };
    // An RTCP port one above the RTP port on the same host is left out. Other ports on that host
    // follow a comma, and a different host or an empty RTCP address gets its own "RTCP:" part. An
    // RTCP port of 0 prints as '?' when the RTP port is known, but as 0 when the RTP port is
    // itself unknown.
    const struct {
        const char* rtp;
        const char* rtcp;
        const char* text;
    } rows[] = {
        {"10.0.0.1:5000", "10.0.0.1:5001", " 10.0.0.1:5000"},
        {"10.0.0.1:5000", "10.0.0.1:0", " 10.0.0.1:5000,?"},
        {"10.0.0.1:5000", "10.0.0.1:7000", " 10.0.0.1:5000,7000"},
        {"10.0.0.1:0", "10.0.0.1:0", " 10.0.0.1:?,0"},
        {"10.0.0.1:5000", "10.0.0.2:7001", " 10.0.0.1:5000 RTCP: 10.0.0.2:7001"},
        {"10.0.0.1:5000", "", " 10.0.0.1:5000 RTCP: none"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(guiStatsAddresses(addr(row.rtp), addr(row.rtcp)), row.text)
            << row.rtp << " " << row.rtcp;
    }
}

TEST(GuiCallStatsText, TheTextLineOfASlot) {
    auto base = [] {
        CallStatsSlotData s;
        s.setCapability(UniRef<Capability>::adopt(new CapabilityAudioG711U()).get());
        s.rtpAddress.setFromIPString("192.168.1.2:4000");
        s.rtcpAddress.setFromIPString("192.168.1.2:4001");
        s.curBitrate = 64000;
        s.curBitrateOvh = 80000;
        s.rtpNumPackets = 1000;
        s.rtpNumPacketsLost = 20;
        s.rtpLostPercentage = 2.0;
        s.rtpNumPacketsNACK = 1000;
        s.rtpNumPacketsLostNACK = 20;
        return s;
    };
    const std::string head = " PCMU@64k PT=0 8kHz 192.168.1.2:4000";
    struct Row {
        const char* what;
        // A plain function pointer, so a row's lambda cannot capture anything; it changes only the
        // slot passed to it.
        void (*change)(CallStatsSlotData&);
        bool receive;
        bool hasSamples;
        uint32_t intervalMs;
        std::string text;
    };
    // OvBR is the overhead alone: 80000 - 64000 = 16000. The loss follows without a space, so
    // "160002.00%(20)" reads as 16000, then 2.00%(20).
    const Row rows[] = {
        {"no video size", [](CallStatsSlotData&) {}, true, true, 1000,
         head + " BR=64000 OvBR=160002.00%(20)"},
        {"no samples yet", [](CallStatsSlotData&) {}, true, false, 1000,
         head + " BR=64000 OvBR=16000?%"},
        {"unknown loss", [](CallStatsSlotData& s) { s.rtpNumPacketsLost = -1; }, false, true, 1000,
         head + " BR=64000 OvBR=16000?%"},
        {"video size and rate",
         [](CallStatsSlotData& s) {
             s.videoWidth = 1280;
             s.videoHeight = 720;
             s.videoFps = 29.97;
         },
         true, true, 1000, head + " 1280x720 fps=30.0 BR=64000 OvBR=160002.00%(20)"},
        {"no refresh interval: fps=?",
         [](CallStatsSlotData& s) {
             // The size still appears when the interval is 0, but the rate prints as '?' although
             // videoFps holds 25.
             s.videoWidth = 640;
             s.videoHeight = 360;
             s.videoFps = 25;
         },
         true, true, 0, head + " 640x360 fps=? BR=64000 OvBR=160002.00%(20)"},
        {"FEC share",
         [](CallStatsSlotData& s) {
             // The overhead still includes the FEC: 450000 - 64000 = 386000. The share is taken of
             // both rates together: 50000 / (450000 + 50000) = 10%.
             s.curFecBitrateOvh = 50000;
             s.curBitrateOvh = 450000;
         },
         false, true, 1000, head + " BR=64000 OvBR=386000 FEC=50000(10%)2.00%(20)"},
        {"retransmission repaired some",
         [](CallStatsSlotData& s) {
             // RN counts repairs by retransmission only, with FEC recoveries taken out: 20 - 5 - 3
             // = 12 in total and 4 - 1 - 1 = 2 for the latest sample. RF shows the FEC recoveries,
             // 1 and 3.
             s.isEnabled_RTP_NACK_TX = true;
             s.rtpNumPacketsNACK = 1005;
             s.rtpNumPacketsLostNACK = 5;
             s.rtpLostPercentageNACK = 0.5;
             s.rtpNumPacketsLostDelta = 4;
             s.rtpNumPacketsLostDeltaNACK = 1;
             s.fecNumPacketsRecovered = 3;
             s.fecNumPacketsRecoveredDelta = 1;
             s.rtpJitterMs = 12;
             s.rtpRoundtripMs = 80;
         },
         true, true, 1000,
         head + " BR=64000 OvBR=160002.00%(20)->0.50%(5) RN=2(12) RF=1(3) j=12ms RT=80ms"},
        {"retransmission repaired nothing: no -> part",
         [](CallStatsSlotData& s) { s.isEnabled_RTP_NACK_TX = true; }, true, true, 1000,
         head + " BR=64000 OvBR=160002.00%(20)"},
        {"transmit slots show no repairs",
         [](CallStatsSlotData& s) {
             // The counts differ by 15, which would add the -> part on a receive slot; the receive
             // flag of false suppresses it.
             s.isEnabled_RTP_NACK_TX = true;
             s.rtpNumPacketsLostNACK = 5;
         },
         false, true, 1000, head + " BR=64000 OvBR=160002.00%(20)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CallStatsSlotData s = base();
        row.change(s);
        EXPECT_EQ(guiStatsLine(s, row.receive, row.hasSamples, row.intervalMs), row.text);
    }
    // Annexes go in before the bit rate.
    CallStatsSlotData video = base();
    video.setCapability(UniRef<Capability>::adopt(new CapabilityVideoH264()).get());
    video.codecAnnexes = 0x3;
    EXPECT_NE(guiStatsLine(video, true, true, 1000).find("(AB)"), std::string::npos)
        << guiStatsLine(video, true, true, 1000);
}

TEST(GuiCallStatsText, ColumnHeightsAndTheLossRow) {
    const struct {
        // The heights are cumulative within 80 pixels: FEC, then media on top, then overhead.
        // 500000 of 1000000 gives 40. FEC and media stop at 79, so an overflowing column keeps a
        // row for the total, and a scale of 0 gives an empty column.
        int64_t fec, media, total, scale;
        GuiStatsColumn column;
    } rows[] = {
        {0, 500000, 600000, 1000000, {0, 40, 48}},
        {10000, 500000, 600000, 1000000, {1, 41, 49}},
        {0, 2000000, 3000000, 1000000, {0, 79, 80}},
        {2000000, 0, 0, 1000000, {79, 79, 80}},
        {0, 500, 600, 0, {0, 0, 0}},
    };
    for (const auto& row : rows) {
        const GuiStatsColumn c = guiStatsColumn(row.fec, row.media, row.total, row.scale);
        EXPECT_EQ(c.fec, row.column.fec);
        EXPECT_EQ(c.media, row.column.media);
        EXPECT_EQ(c.total, row.column.total);
    }
    EXPECT_EQ(guiStatsLossRow(0.0), 80);
    // Each percent of loss lifts the row by 8 pixels from 80, rounded down: 1.01 gives 71.92 and
    // so 71. From 10 percent upwards the row stays at 0.
    EXPECT_EQ(guiStatsLossRow(1.0), 72);
    EXPECT_EQ(guiStatsLossRow(1.01), 71);
    EXPECT_EQ(guiStatsLossRow(10.0), 0);
    EXPECT_EQ(guiStatsLossRow(25.0), 0);
}

}  // namespace
