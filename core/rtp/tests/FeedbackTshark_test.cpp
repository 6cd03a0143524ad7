// The feedback and KV/LEGR packets we build, each sent as a compound behind a
// receiver report, written into a pcap and dissected by tshark: no packet may be
// malformed, and the values we set must be the values tshark reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rtp/packet/PacketRtcpAPP_KV.h"
#include "rtp/packet/PacketRtcpAPP_KV_FEC.h"
#include "rtp/packet/PacketRtcpAPP_KV_LPRTX.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"
#include "rtp/packet/PacketRtcpFB_FIR.h"
#include "rtp/packet/PacketRtcpFB_NACK.h"
#include "rtp/packet/PacketRtcpFB_PLI.h"
#include "rtp/packet/PacketRtcpFB_TMMBR.h"
#include "rtp/packet/PacketRtcpFB_VRFO.h"
#include "rtp/packet/PacketRtcpRR.h"
#include "testbed/PcapWriter.h"

namespace {

constexpr uint16_t kSrcPort = 5005;
// The datagrams are sent to this port and the -d option built in SetUpTestSuite names it too, so
// tshark treats every frame as RTCP. Both must keep using this one constant.
constexpr uint16_t kRtcpPort = 5007;
// The two SSRCs differ in every byte, so a swapped sender and media field or a wrong byte order
// shows up in the comparison.
constexpr uint32_t kLocalSsrc = 0x11223344;
constexpr uint32_t kRemoteSsrc = 0x55667788;

// One datagram: an RR with the local SSRC, then the packet that fill() encodes
// at the given offset (it returns the bytes written or a negative result).
template <typename Fill>
std::vector<unsigned char> compound(Fill fill) {
    std::vector<unsigned char> bytes(512, 0);
    PacketRtcpRR rr(bytes.data(), static_cast<int>(bytes.size()));
    rr.setSsrc(kLocalSsrc);
    const int head = rr.encode();
    EXPECT_EQ(head, 8);
    // The filler gets the space behind the 8-byte receiver report, 504 of the 512 bytes, and must
    // not write past the room it is given.
    const int body = fill(bytes.data() + head, static_cast<int>(bytes.size()) - head);
    // ASSERT_GT cannot be used here, because it returns without a value. Execution therefore goes
    // on after a failed encode, and the resize below counts a negative result as 0, which leaves
    // the receiver report alone in the datagram.
    EXPECT_GT(body, 0);
    bytes.resize(static_cast<size_t>(head + (body > 0 ? body : 0)));
    return bytes;
}

using Fields = std::map<std::string, std::string>;

// The order here is the column order of tshark's output. The argument list and the parser both
// walk this array, so a field can be added or moved without touching either loop.
const char* const kFieldNames[] = {
    "rtcp.pt",
    "rtcp.rtpfb.fmt",
    "rtcp.psfb.fmt",
    "rtcp.senderssrc",
    "rtcp.mediassrc",
    "rtcp.rtpfb.nack_pid",
    "rtcp.rtpfb.nack_blp",
    "rtcp.rtpfb.tmmbr.fci.ssrc",
    "rtcp.rtpfb.tmmbr.fci.exp",
    "rtcp.rtpfb.tmmbr.fci.mantissa",
    "rtcp.rtpfb.tmmbr.fci.measuredoverhead",
    "rtcp.psfb.fir.fci.ssrc",
    "rtcp.psfb.fir.fci.csn",
    "rtcp.app.name",
    "rtcp.app.subtype",
    "rtcp.app.data",
    "udp.payload",
};

// The capture is written and dissected once for the whole suite, and the tests only read the
// static results. A test that changed them would affect the ones after it.
class FeedbackTshark : public testing::Test {
protected:
    // A failed ASSERT leaves this function early with frames_ still empty, which the count check
    // in SetUp does not accept.
    static void SetUpTestSuite() {
        haveTshark_ = tshark::available();
        if (!haveTshark_) return;
        // The process id keeps test processes that run at the same time from overwriting each
        // other's capture.
        path_ = testing::TempDir() + "feedback_tshark_" + std::to_string(::getpid()) + ".pcap";
        PcapWriter pcap(path_);
        ASSERT_TRUE(pcap.isOpen());
        for (const auto& datagram : datagrams()) {
            ASSERT_TRUE(pcap.addUdp(kSrcPort, kRtcpPort, datagram.data(),
                                    static_cast<int>(datagram.size())));
        }
        // The capture has to be closed before tshark opens it, so that it reads complete records.
        ASSERT_TRUE(pcap.close());
        const std::string decodeAs = " -d udp.port==" + std::to_string(kRtcpPort) + ",rtcp";
        verbose_ = tshark::run("-r " + path_ + decodeAs + " -V");
        // One line per frame with tab-separated columns. occurrence=a prints every value of a
        // repeated field and the aggregator joins them with commas, so a receiver report followed
        // by a NACK gives "201,205" for rtcp.pt.
        std::string arguments =
            "-r " + path_ + decodeAs + " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
        for (const char* name : kFieldNames) arguments += std::string(" -e ") + name;
        std::istringstream lines(tshark::run(arguments));
        std::string line;
        while (std::getline(lines, line)) {
            Fields fields;
            std::istringstream columns(line);
            std::string value;
            for (const char* name : kFieldNames) {
                // Once the line is used up, getline fails and can leave the previous column's text
                // in value. Clearing it stores an empty string instead, so every name has an entry
                // and at() in the tests does not throw.
                if (!std::getline(columns, value, '\t')) value.clear();
                fields[name] = value;
            }
            frames_.push_back(fields);
        }
    }

    static void TearDownTestSuite() {
        // The path stays empty when tshark was not found, and then there is no file to remove.
        if (!path_.empty()) std::remove(path_.c_str());
    }

    void SetUp() override {
        if (!haveTshark_) GTEST_SKIP() << "tshark is not installed";
        // The datagrams are built again just for their number. Equal counts mean that tshark
        // printed one line per datagram, which also keeps the indexes passed to frame() in range.
        ASSERT_EQ(frames_.size(), datagrams().size()) << verbose_;
    }

    // Frame order: NACK, TMMBR, PLI, FIR, VRFO, KV FEC, KV LPRTX, KV PING, LEGR.
    static std::vector<std::vector<unsigned char>> datagrams() {
        std::vector<std::vector<unsigned char>> all;
        all.push_back(compound([](unsigned char* at, int room) {
            PacketRtcpFB_NACK nack(at, room);
            nack.setPacketSenderSsrc(kLocalSsrc);
            nack.setMediaSourceSsrc(kRemoteSsrc);
            // A PID covers itself and the 16 numbers after it, so 1000 reaches 1016. The next PID
            // is 1017, and its three low bits stand for 1018 to 1020.
            nack.addRange(1000, 1020);  // PID 1000 BLP 0xffff, PID 1017 BLP 0x0007
            return nack.encode();
        }));
        all.push_back(compound([](unsigned char* at, int room) {
            PacketRtcpFB_TMMBR tmmbr(at, room);
            tmmbr.setPacketSenderSsrc(kLocalSsrc);
            tmmbr.setMediaSourceSsrc(kRemoteSsrc);
            // The mantissa has 17 bits, at most 131071. 1500000 / 8 = 187500 is still too large,
            // while 1500000 / 16 = 93750 fits without a remainder, so the test can expect exact
            // values.
            tmmbr.addEntry(kRemoteSsrc, 1500000, 40);  // 93750 x 2^4
            return tmmbr.encode();
        }));
        all.push_back(compound([](unsigned char* at, int room) {
            PacketRtcpFB_PLI pli(at, room);
            pli.setPacketSenderSsrc(kLocalSsrc);
            pli.setMediaSourceSsrc(kRemoteSsrc);
            return pli.encode();
        }));
        all.push_back(compound([](unsigned char* at, int room) {
            PacketRtcpFB_FIR fir(at, room);
            fir.setPacketSenderSsrc(kLocalSsrc);
            fir.setMediaSourceSsrc(0);  // RFC 5104: the media SSRC of a FIR is unused
            fir.addEntry(kRemoteSsrc, 7);
            return fir.encode();
        }));
        all.push_back(compound([](unsigned char* at, int room) {
            PacketRtcpFB_VRFO vrfo(at, room);
            vrfo.setPacketSenderSsrc(kLocalSsrc);
            vrfo.setMediaSourceSsrc(kRemoteSsrc);
            vrfo.setKind(PacketRtcpFB_VRFO::KIND_REQUEST);
            vrfo.setCodecPayloadType(96);
            vrfo.setTFlag(PacketRtcpFB_VRFO::T_FLAG_TEMPORAL);
            vrfo.setWidth(1280);
            vrfo.setHeight(720);
            vrfo.setFrameRateNumerator(30);
            vrfo.setFrameRateDenominator(1);
            return vrfo.encode();
        }));
        all.push_back(compound([](unsigned char* at, int room) {
            PacketRtcpAPP_KV_FEC fec(at, room);
            fec.setSsrc(kLocalSsrc);
            fec.setCommand(PacketRtcpAPP_KV_FEC::FEC_HELLO);
            fec.setResponseRequested(true);
            fec.setTransactionId(0x0102);
            return fec.encode();
        }));
        all.push_back(compound([](unsigned char* at, int room) {
            PacketRtcpAPP_KV_LPRTX lprtx(at, room);
            lprtx.setSsrc(kLocalSsrc);
            // 4660 is 0x1234, so the expected bytes 00001234 also show the byte order.
            lprtx.setFirstSequenceNumber(4660);
            lprtx.setCount(3);
            return lprtx.encode();
        }));
        all.push_back(compound([](unsigned char* at, int room) {
            PacketRtcpAPP_KV ping(at, room);
            ping.setSsrc(kLocalSsrc);
            ping.setMessageType(PacketRtcpAPP_KV::MSG_PING);
            return ping.encode();
        }));
        all.push_back(compound([](unsigned char* at, int room) {
            PacketRtcpAPP_LEGR legr(at, room);
            legr.setSsrc(kLocalSsrc);
            // 70000 does not fit into 16 bits and is expected as ffff, the largest value, not as
            // the wrapped 1170.
            legr.addItem({1, 9, 70000, {}});
            // The two fractions are expected as one byte each, scaled to 255 and rounded down: 0.5
            // gives 127 (7f) and 1.0 gives 255 (ff).
            legr.addItem({2, 3, 0, {0.5, 1.0}});
            return legr.encode();
        }));
        return all;
    }

    // The index is the position in datagrams(), counted from 0, whereas tshark numbers frames from
    // 1. A packet inserted in the middle there shifts the indexes used by the tests.
    static const Fields& frame(int index) { return frames_[static_cast<size_t>(index)]; }

    static bool haveTshark_;
    static std::string path_;
    static std::string verbose_;
    static std::vector<Fields> frames_;
};

bool FeedbackTshark::haveTshark_ = false;
std::string FeedbackTshark::path_;
std::string FeedbackTshark::verbose_;
std::vector<Fields> FeedbackTshark::frames_;

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping matches would count as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The KV name bytes are 'K' 'V' 0 0, which tshark reports as an expert error
// ("not a string") on each of the three KV frames; nothing else may be an error.
TEST_F(FeedbackTshark, NothingIsMalformed) {
    EXPECT_EQ(verbose_.find("Malformed"), std::string::npos) << verbose_;
    // One passed check per frame means that the lengths in the RTCP headers of each compound add
    // up to its UDP payload.
    EXPECT_EQ(countOf(verbose_, "[RTCP frame length check: OK"), frames_.size()) << verbose_;
    // The two counts work together: this one limits all errors to three, and the next shows that
    // those three are the name errors.
    EXPECT_EQ(countOf(verbose_, "Expert Info (Error"), 3u) << verbose_;
    EXPECT_EQ(countOf(verbose_, "Expert Info (Error/Protocol): Application name is not a string"),
              3u);
    for (size_t i = 0; i < frames_.size(); ++i) {
        // The comma matters: it is there only if tshark found another packet behind the receiver
        // report (201).
        EXPECT_EQ(frames_[i].at("rtcp.pt").substr(0, 4), "201,") << "frame " << i + 1;
    }
}

TEST_F(FeedbackTshark, NackCarriesItsPidsAndBitmasks) {
    const Fields& f = frame(0);
    EXPECT_EQ(f.at("rtcp.pt"), "201,205");
    EXPECT_EQ(f.at("rtcp.rtpfb.fmt"), "1");
    EXPECT_EQ(f.at("rtcp.senderssrc"), "0x11223344,0x11223344");  // RR and NACK
    EXPECT_EQ(f.at("rtcp.mediassrc"), "0x55667788");
    // tshark lists every sequence number that a PID and its BLP mark as lost.
    std::string lost;
    // Builds "1000,1001,...,1020", joined by commas as the aggregator option does it.
    for (int sn = 1000; sn <= 1020; ++sn) lost += (lost.empty() ? "" : ",") + std::to_string(sn);
    EXPECT_EQ(f.at("rtcp.rtpfb.nack_pid"), lost);
    EXPECT_EQ(f.at("rtcp.rtpfb.nack_blp"), "0xffff,0x0007");
}

TEST_F(FeedbackTshark, TmmbrCarriesSsrcExponentAndMantissa) {
    const Fields& f = frame(1);
    EXPECT_EQ(f.at("rtcp.pt"), "201,205");
    EXPECT_EQ(f.at("rtcp.rtpfb.fmt"), "3");
    EXPECT_EQ(f.at("rtcp.rtpfb.tmmbr.fci.ssrc"), "0x55667788");
    EXPECT_EQ(f.at("rtcp.rtpfb.tmmbr.fci.exp"), "4");
    EXPECT_EQ(f.at("rtcp.rtpfb.tmmbr.fci.mantissa"), "93750");  // 93750 x 2^4 = 1500000
    EXPECT_EQ(f.at("rtcp.rtpfb.tmmbr.fci.measuredoverhead"), "40");
}

TEST_F(FeedbackTshark, PliFirAndVrfoArePayloadSpecific) {
    EXPECT_EQ(frame(2).at("rtcp.pt"), "201,206");
    EXPECT_EQ(frame(2).at("rtcp.psfb.fmt"), "1");
    EXPECT_EQ(frame(3).at("rtcp.psfb.fmt"), "4");
    EXPECT_EQ(frame(3).at("rtcp.psfb.fir.fci.ssrc"), "0x55667788");
    EXPECT_EQ(frame(3).at("rtcp.psfb.fir.fci.csn"), "7");
    // Format 15 is the application layer feedback message of RFC 4585.
    EXPECT_EQ(frame(4).at("rtcp.psfb.fmt"), "15");
}

// tshark shows a name only when all four bytes are text, so the KV name is
// checked in the datagram (after the 8-byte RR and the APP head's SSRC).
TEST_F(FeedbackTshark, KvAndLegrAreNamedApplicationPackets) {
    const struct {
        int frame;
        const char* shownName;
        const char* nameHex;
        const char* data;  // the bytes after the APP name
    } cases[] = {
        {5, "", "4b560000", "280000040102000000000003011d0a00"},  // FEC_HELLO, response requested
        {6, "", "4b560000", "20000008000000000000123400000003"},  // LPRTX 4660, 3
        {7, "", "4b560000", "2000000700000000"},                  // PING
        {8, "LEGR", "4c454752", "0109ffff02037fff"},              // two items
    };
    for (const auto& c : cases) {
        const Fields& f = frame(c.frame);
        EXPECT_EQ(f.at("rtcp.pt"), "201,204") << c.frame;
        EXPECT_EQ(f.at("rtcp.app.name"), c.shownName) << c.frame;
        EXPECT_EQ(f.at("rtcp.app.subtype"), "0") << c.frame;
        // The payload is hex text with two characters per byte. The name follows 8 bytes of
        // receiver report, 4 of APP header and 4 of SSRC, so it starts at character 32 and its 4
        // bytes take 8 characters.
        EXPECT_EQ(f.at("udp.payload").substr(32, 8), c.nameHex) << c.frame;
        std::string data = f.at("rtcp.app.data");
        // With any colons between the bytes removed, the comparison holds whether or not tshark
        // prints them.
        data.erase(std::remove(data.begin(), data.end(), ':'), data.end());
        EXPECT_EQ(data, c.data) << c.frame;
    }
}

}  // namespace
