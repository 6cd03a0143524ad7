#pragma once

#include <cstdint>
#include <string>

class CallStatsSlotData;
class DSocketAddr;

// What the call statistics window shows apart from OpenGL: where each of its
// eight slots lies, the colours of the packet queue's codes, the heights of
// a graph column and the text line of a slot.
//
// Slots: s = direction x 4 + medium (medium 0 audio, 1 video, 2 content,
// 3 H.224; direction 0 receive, 1 transmit), 92 pixels apart from the top.

struct GuiStatsRect {
    int x, y, width, height;
    friend bool operator==(const GuiStatsRect&, const GuiStatsRect&) = default;
};

inline constexpr int kGuiStatsWindowWidth = 964;
inline constexpr int kGuiStatsWindowHeight = 748;
inline constexpr int kGuiStatsSlotPitch = 92;
inline constexpr int kGuiStatsGraphX = 12;
inline constexpr int kGuiStatsGraphWidth = 800;
inline constexpr int kGuiStatsGraphHeight = 80;
inline constexpr int kGuiStatsQueueX = 824;
inline constexpr int kGuiStatsQueueWidth = 128;

int guiStatsSlotY(int medium, int direction);
GuiStatsRect guiStatsBitrateRect(int medium, int direction);
// All -1 for a slot outside 0 to 7.
GuiStatsRect guiStatsQueueRect(int slot);
// The ten-character title of a medium and direction ("Audio RX  ",
// "Audio TX  ", "Video RX  " ...); empty outside the four media and two
// directions.
const char* guiStatsSlotTitle(int medium, int direction);

// ARGB of a packet queue code; the first matching test wins: 0x40 orange,
// 0x20 white, 0x10 light red, 0x08 red, 0x02 green, exactly 1 yellow, 0x80
// blue, else grey.
uint32_t guiStatsPacketColor(int status);

// The codec text with the annex letters (bit n is 'A' + n) put in before its
// first "@", else before its first blank; unchanged with neither or with no
// annex.
std::string guiStatsWithAnnexes(const std::string& codec, uint32_t annexes);

// " host:port" of the RTP address, then the RTCP address: nothing when it is
// the next port of the same host, ",?" for a missing port, ",port" for
// another one, " RTCP: host:port" (or " RTCP: none") for another host.
std::string guiStatsAddresses(const DSocketAddr& rtp, const DSocketAddr& rtcp);

// The text after a slot's title: codec and annexes, addresses, picture size
// and rate, bit rates, FEC share, loss before and after retransmission,
// repairs, jitter and round trip. hasSamples: the statistics have taken a
// sample yet; refreshIntervalMs 0 prints the frame rate as "?".
std::string guiStatsLine(const CallStatsSlotData& slot, bool receive, bool hasSamples,
                         uint32_t refreshIntervalMs);

// The heights (pixels up from the graph's bottom) of one column for a sample
// of FEC rate f, media rate b and total rate t against the full scale.
struct GuiStatsColumn {
    int fec;    // h0
    int media;  // h1
    int total;  // h2
};
GuiStatsColumn guiStatsColumn(int64_t fec, int64_t media, int64_t total, int64_t fullScale);
// The loss row (from the graph's top): 10 percent reaches the top.
int guiStatsLossRow(double lostPercentage);
