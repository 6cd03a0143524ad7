// Packets this library builds, dissected by tshark: what a standard RTCP/RTP
// stack reads from our bytes must be what we set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "rtp/packet/PacketRtcpAPP.h"
#include "rtp/packet/PacketRtcpBYE.h"
#include "rtp/packet/PacketRtcpRR.h"
#include "rtp/packet/PacketRtcpSDES.h"
#include "rtp/packet/PacketRtcpSR.h"
#include "rtp/packet/PacketRtp.h"
#include "testbed/PcapWriter.h"

namespace {

constexpr uint16_t kRtcpPort = 5005;
constexpr uint16_t kRtpPort = 5004;

using Bytes = std::vector<unsigned char>;

RtcpReportBlock makeBlock(uint32_t ssrc, uint8_t fraction, int32_t lost, uint32_t highest) {
    RtcpReportBlock b;
    b.setSsrc(ssrc);
    b.setFractionLost(fraction);
    b.setCumulativeLost(lost);
    b.setExtHighestSeqNum(highest);
    b.setJitter(321);
    b.setLastSr(0x12345678);
    b.setDelaySinceLastSr(65536);
    return b;
}

// Encodes a packet into its own datagram; the encoded length must match the
// declared one, as a compound walk relies on it.
template <class P, class Fill>
Bytes build(Fill fill) {
    Bytes buffer(1500, 0);
    P packet(buffer.data(), static_cast<int>(buffer.size()));
    fill(packet);
    const int n = packet.encode();
    EXPECT_GT(n, 0);
    EXPECT_EQ(n, packet.getDeclaredSize());
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

class RtcpTshark : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tshark::available()) GTEST_SKIP() << "tshark is not installed";
        char pattern[] = "/tmp/rtcp_tshark_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = pattern;
    }
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
    }

    // One line per frame: the fields joined by '|', repeated values by ','.
    // Every line starts with tshark's malformed-packet marker (empty when the
    // frame dissected cleanly).
    std::vector<std::string> fields(const std::string& decodeAs,
                                    const std::vector<std::string>& names) {
        std::string args =
            "-r " + path_ + " -d " + decodeAs + " -T fields -E separator='|' -e _ws.malformed";
        for (const std::string& name : names) args += " -e " + name;
        std::vector<std::string> lines;
        std::istringstream stream(tshark::run(args));
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    std::string path_;
};

TEST_F(RtcpTshark, ReportsDescriptionGoodbyeAndApp) {
    const Bytes sr = build<PacketRtcpSR>([](PacketRtcpSR& p) {
        p.setSsrc(0x11111111);
        p.setNtpTimestamp(0xE1234567'80000000ull);
        p.setRtpTimestamp(90000);
        p.setSenderPacketCount(77);
        p.setSenderOctetCount(88888);
        p.addReportBlock(makeBlock(0xAAAA0001, 64, 1000, 0x0001FFFF));
        p.addReportBlock(makeBlock(0xAAAA0002, 255, 3, 42));
    });
    const Bytes rr = build<PacketRtcpRR>([](PacketRtcpRR& p) {
        p.setSsrc(0x22222222);
        p.addReportBlock(makeBlock(0xBBBB0001, 1, 8388607, 7));
    });
    const Bytes sdes = build<PacketRtcpSDES>([](PacketRtcpSDES& p) {
        SdesChunk chunk;
        chunk.setSsrc(0x33333333);
        chunk.addItem(SdesChunk::CNAME, "user@host.example");
        chunk.addItem(SdesChunk::END, "");
        p.addChunk(chunk);
    });
    const Bytes bye = build<PacketRtcpBYE>([](PacketRtcpBYE& p) {
        p.addSsrc(0x44444444);
        p.addSsrc(0x44444445);
        p.setReason("call ended");
    });
    const Bytes app = build<PacketRtcpAPP>([](PacketRtcpAPP& p) {
        p.setSubtype(3);
        p.setSsrc(0x55555555);
        p.setName("TEST");
    });
    // RR, SDES and BYE again as one compound, the way a session ends.
    Bytes compound = rr;
    compound.insert(compound.end(), sdes.begin(), sdes.end());
    compound.insert(compound.end(), bye.begin(), bye.end());

    {
        PcapWriter pcap(path_);
        ASSERT_TRUE(pcap.isOpen());
        const Bytes* datagrams[] = {&sr, &rr, &sdes, &bye, &app, &compound};
        for (const Bytes* datagram : datagrams) {
            ASSERT_TRUE(pcap.addUdp(kRtcpPort, kRtcpPort, datagram->data(),
                                    static_cast<int>(datagram->size())));
        }
        ASSERT_TRUE(pcap.close());
    }
    const std::string decodeAs = "udp.port==" + std::to_string(kRtcpPort) + ",rtcp";
    const std::vector<std::string> lines = fields(decodeAs, {"rtcp.pt",
                                                             "rtcp.senderssrc",
                                                             "rtcp.timestamp.ntp.msw",
                                                             "rtcp.timestamp.ntp.lsw",
                                                             "rtcp.timestamp.rtp",
                                                             "rtcp.sender.packetcount",
                                                             "rtcp.sender.octetcount",
                                                             "rtcp.ssrc.identifier",
                                                             "rtcp.ssrc.fraction",
                                                             "rtcp.ssrc.cum_nr",
                                                             "rtcp.ssrc.ext_high",
                                                             "rtcp.ssrc.jitter",
                                                             "rtcp.ssrc.lsr",
                                                             "rtcp.ssrc.dlsr",
                                                             "rtcp.sdes.type",
                                                             "rtcp.sdes.text",
                                                             "rtcp.sc",
                                                             "rtcp.app.subtype",
                                                             "rtcp.app.name",
                                                             "rtcp.length_check"});
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              "|200|0x11111111|3777185127|2147483648|90000|77|88888|0xaaaa0001,0xaaaa0002|"
              "64,255|1000,3|131071,42|321,321|305419896,305419896|65536,65536||||||1");
    EXPECT_EQ(lines[1], "|201|0x22222222||||||0xbbbb0001|1|8388607|7|321|305419896|65536||||||1");
    // SDES: the chunk's SSRC, its item types (CNAME, END) and the chunk count.
    EXPECT_EQ(lines[2], "|202|||||||0x33333333|||||||1,0|user@host.example|1|||1");
    // tshark shows the BYE reason in the SDES text field.
    EXPECT_EQ(lines[3], "|203|||||||0x44444444,0x44444445||||||||call ended|2|||1");
    EXPECT_EQ(lines[4], "|204|||||||0x55555555||||||||||3|TEST|1");
    // The compound: three packets, each length word checked by tshark.
    EXPECT_EQ(lines[5],
              "|201,202,203|0x22222222||||||0xbbbb0001,0x33333333,0x44444444,0x44444445|1|"
              "8388607|7|321|305419896|65536|1,0|user@host.example,call ended|1,2|||1");
}

// An RTP packet with CSRCs and a header extension: the extension and payload
// are laid into the buffer by the caller, encode() writes the header.
TEST_F(RtcpTshark, RtpWithCsrcsAndExtension) {
    Bytes buffer(12 + 8 + 8 + 20, 0);
    const int extensionAt = 12 + 8;
    const unsigned char extension[8] = {0xAB, 0xCD, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF};
    std::memcpy(buffer.data() + extensionAt, extension, sizeof extension);
    for (int i = 28; i < 48; ++i) buffer[static_cast<size_t>(i)] = static_cast<unsigned char>(i);

    PacketRtp packet(buffer.data(), static_cast<int>(buffer.size()));
    packet.setPayloadType(96);
    packet.setMarker(true);
    packet.setSequenceNumber(4321);
    packet.setTimestamp(123456789);
    packet.setSsrc(0x66666666);
    packet.setCsrcCount(2);
    packet.setCsrc(0, 0x01010101);
    packet.setCsrc(1, 0x02020202);
    packet.setExtension(true);
    packet.setExtensionLength(8);
    ASSERT_EQ(packet.encode(), 20);
    ASSERT_EQ(packet.getPayloadLength(), 20);

    {
        PcapWriter pcap(path_);
        ASSERT_TRUE(
            pcap.addUdp(kRtpPort, kRtpPort, buffer.data(), static_cast<int>(buffer.size())));
    }
    const std::string decodeAs = "udp.port==" + std::to_string(kRtpPort) + ",rtp";
    const std::vector<std::string> lines =
        fields(decodeAs, {"rtp.version", "rtp.marker", "rtp.p_type", "rtp.seq", "rtp.timestamp",
                          "rtp.ssrc", "rtp.cc", "rtp.csrc.item", "rtp.ext", "rtp.ext.profile",
                          "rtp.ext.len", "rtp.payload"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "|2|1|96|4321|123456789|0x66666666|2|0x01010101,0x02020202|1|0xabcd|1|"
              "1c1d1e1f202122232425262728292a2b2c2d2e2f");
}

}  // namespace
