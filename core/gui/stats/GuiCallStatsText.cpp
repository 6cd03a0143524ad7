/*
 * Works out the positions, colours, column heights and text of the statistics slots as plain
 * values, with no drawing and no state kept between calls. Positions come from a slot number times
 * a fixed pitch, so the graph and the packet queue of one slot share a row. guiStatsLine assembles
 * its text in print order: codec with annexes, then addresses, then the rates, loss, repairs and
 * timings appended piece by piece.
 */
#include "gui/stats/GuiCallStatsText.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "calls/stats/CallStats.h"
#include "media/handler/CallStatsSlotData.h"
#include "net/socket/DSocketAddr.h"

namespace {

// By medium, then direction.
const char* const kSlotTitles[] = {"Audio RX  ", "Audio TX  ", "Video RX  ", "Video TX  ",
                                   "Content RX", "Content TX", "H224 RX   ", "H224 TX   "};

// The attribute has the compiler check the values, from parameter 3 on, against the format in
// parameter 2.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a 600-character result is cut
    // to the 511 characters the buffer holds. A negative result, an error, appends nothing.
    if (n > 0) out.append(text, static_cast<size_t>(std::min<int>(n, sizeof text - 1)));
}

std::string hostAndPort(const DSocketAddr& address) {
    std::string out = address.getHostString().c_str();
    const int port = address.getPort();
    if (port == 0) return out + ":?";
    return out + ":" + std::to_string(port);
}

}  // namespace

// Medium 1 in direction 1 is slot 5 and starts at 5 x 92 = 460; its graph and its queue both start
// 12 lower, at 472.
int guiStatsSlotY(int medium, int direction) {
    return (direction * 4 + medium) * kGuiStatsSlotPitch;
}

GuiStatsRect guiStatsBitrateRect(int medium, int direction) {
    return {kGuiStatsGraphX, guiStatsSlotY(medium, direction) + 12, kGuiStatsGraphWidth,
            kGuiStatsGraphHeight};
}

GuiStatsRect guiStatsQueueRect(int slot) {
    if (slot < 0 || slot > 7) return {-1, -1, -1, -1};
    return {kGuiStatsQueueX, slot * kGuiStatsSlotPitch + 12, kGuiStatsQueueWidth,
            kGuiStatsGraphHeight};
}

const char* guiStatsSlotTitle(int medium, int direction) {
    if (medium < 0 || medium > 3 || direction < 0 || direction > 1) return "";
    // Titles are ordered by medium first, unlike slots: video transmit is title 1 x 2 + 1 = 3 but
    // slot 5.
    return kSlotTitles[medium * 2 + direction];
}

// Several bits may be set together, so the order of the tests matters: 0x42 is orange, 0x03 is
// green, and 0x81 is blue because it is not exactly 1.
uint32_t guiStatsPacketColor(int status) {
    if (status & 0x40) return 0xFFFFA500;
    if (status & 0x20) return 0xFFFFFFFF;
    if (status & 0x10) return 0xFFFF3030;
    if (status & 0x08) return 0xFFFF0000;
    if (status & 0x02) return 0xFF00FF00;
    if (status == 1) return 0xFFFFFF00;
    if (status & 0x80) return 0xFF0080FF;
    return 0xFF808080;
}

std::string guiStatsWithAnnexes(const std::string& codec, uint32_t annexes) {
    if (annexes == 0) return codec;
    size_t at = codec.find('@');
    if (at == std::string::npos) at = codec.find(' ');
    if (at == std::string::npos) return codec;
    std::string letters = "(";
    // Annexes 0x9 have bits 0 and 3 set, which turns "H263 CIF" into "H263(AD) CIF".
    for (int bit = 0; bit < 32; ++bit) {
        if (annexes & (1u << bit)) letters += static_cast<char>('A' + bit);
    }
    letters += ")";
    return codec.substr(0, at) + letters + codec.substr(at);
}

std::string guiStatsAddresses(const DSocketAddr& rtp, const DSocketAddr& rtcp) {
    std::string out = " " + hostAndPort(rtp);
    const int rtpPort = rtp.getPort();
    const int rtcpPort = rtcp.getPort();
    // With RTP on port 5004, RTCP port 5005 adds nothing, 5010 adds ",5010" and 0 adds ",?".
    if (rtcp.equalsHost(rtp)) {
        if (rtcpPort == rtpPort + 1) return out;
        if (rtcpPort == 0 && rtpPort != 0) return out + ",?";
        return out + "," + std::to_string(rtcpPort);
    }
    out += " RTCP: ";
    if (rtcpPort != 0 || !rtcp.isNull()) return out + hostAndPort(rtcp);
    return out + "none";
}

std::string guiStatsLine(const CallStatsSlotData& s, bool receive, bool hasSamples,
                         uint32_t refreshIntervalMs) {
    std::string detail = guiStatsWithAnnexes(
        CallStats::describeCapability(s.getCapability(), true).c_str(), s.codecAnnexes);
    detail += guiStatsAddresses(s.rtpAddress, s.rtcpAddress);
    std::string line;
    const int overhead = s.curBitrateOvh - s.curBitrate;
    if (s.videoWidth < 0 || s.videoHeight < 0) {
        appendf(line, " %s BR=%d OvBR=%d", detail.c_str(), s.curBitrate, overhead);
    } else if (refreshIntervalMs == 0 || !(s.videoFps > 0.0)) {
        // The negated comparison brings a NaN frame rate here too.
        appendf(line, " %s %dx%d fps=? BR=%d OvBR=%d", detail.c_str(), s.videoWidth, s.videoHeight,
                s.curBitrate, overhead);
    } else {
        appendf(line, " %s %dx%d fps=%.1f BR=%d OvBR=%d", detail.c_str(), s.videoWidth,
                s.videoHeight, s.videoFps, s.curBitrate, overhead);
    }
    const int fec = s.curFecBitrateOvh;
    if (fec > 0) {
        const int64_t total = static_cast<int64_t>(s.curBitrateOvh) + fec;
        // FEC 50 beside a rate of 350 gives (5000 + 201) / 400 = 13 percent. The product is taken
        // in 64 bits because fec * 100 would overflow an int from about 21.5 million up.
        appendf(line, " FEC=%d(%lld%%)", fec,
                static_cast<long long>((int64_t{fec} * 100 + total / 2 + 1) / total));
    }
    // The loss follows the rates without a blank, as the line has always
    // read.
    if (!hasSamples || s.rtpNumPacketsLost < 0) {
        line += "?%";
    } else {
        appendf(line, "%.2f%%(%d)", s.rtpLostPercentage, s.rtpNumPacketsLost);
        // The second loss figure appears only when a repair mechanism is in use and the counts
        // before and after retransmission differ.
        if (receive && (fec > 0 || s.isEnabled_RTP_NACK_TX) &&
            (s.rtpNumPackets != s.rtpNumPacketsNACK ||
             s.rtpNumPacketsLost != s.rtpNumPacketsLostNACK)) {
            appendf(line, "->%.2f%%(%d)", s.rtpLostPercentageNACK, s.rtpNumPacketsLostNACK);
        }
    }
    if (receive && s.rtpNumPacketsLost != s.rtpNumPacketsLostNACK) {
        // With 30 lost, 10 still lost after retransmission and 5 recovered by FEC, 15 are credited
        // to retransmission.
        const int64_t repaired =
            int64_t{s.rtpNumPacketsLost} - s.rtpNumPacketsLostNACK - s.fecNumPacketsRecovered;
        if (repaired > 0) {
            // The same difference over the latest deltas, held at 0 when it comes out negative.
            const int64_t recent = std::max<int64_t>(0, int64_t{s.rtpNumPacketsLostDelta} -
                                                            s.rtpNumPacketsLostDeltaNACK -
                                                            s.fecNumPacketsRecoveredDelta);
            appendf(line, " RN=%lld(%lld)", static_cast<long long>(recent),
                    static_cast<long long>(repaired));
        }
        if (s.fecNumPacketsRecovered > 0) {
            appendf(line, " RF=%d(%d)", s.fecNumPacketsRecoveredDelta, s.fecNumPacketsRecovered);
        }
    }
    if (s.rtpJitterMs >= 0) appendf(line, " j=%dms", s.rtpJitterMs);
    if (s.rtpRoundtripMs >= 0) appendf(line, " RT=%dms", s.rtpRoundtripMs);
    return line;
}

GuiStatsColumn guiStatsColumn(int64_t fec, int64_t media, int64_t total, int64_t fullScale) {
    GuiStatsColumn column{0, 0, 0};
    if (fullScale < 1) return column;
    // FEC rounds up, so a small non-zero rate still gets one row, while media and total round down
    // and stand on top of it. FEC 100, media 500 and total 600 on a scale of 1000 give 8, 8 + 40 =
    // 48 and 8 + 48 = 56.
    const int64_t h0 = std::max<int64_t>(0, (fec * 80 + fullScale - 1) / fullScale);
    const int64_t h1 = std::min<int64_t>(79, h0 + media * 80 / fullScale);
    const int64_t h2 = std::min<int64_t>(80, h0 + total * 80 / fullScale);
    column.fec = static_cast<int>(std::min<int64_t>(79, h0));
    column.media = static_cast<int>(h1);
    column.total = static_cast<int>(h2);
    return column;
}

int guiStatsLossRow(double lostPercentage) {
    // Rounding up makes the slightest loss visible: 0.1 percent gives row 79, 2.5 percent row 60,
    // and anything above 10 percent stays at row 0.
    const double rows = std::ceil(lostPercentage * 80.0 / 10.0);
    return static_cast<int>(std::max(0.0, 80.0 - rows));
}
