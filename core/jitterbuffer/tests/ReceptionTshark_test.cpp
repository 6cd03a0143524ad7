// The engine's RTCP reception statistics against tshark's RTP stream
// analysis of the same packets: each case is a 20 ms PCMU stream with
// arrival jitter and some of a sequence-number wrap, losses, repeated and
// reordered packets. The test writes the arrivals as a pcap file (capture
// times on whole samples of the 8 kHz clock, so both see the same arrival
// times), inserts the same packets in the same order into the engine, and
// reads `tshark -z rtp,streams`: the jitter after every packet, as its mean
// and maximum, within one timestamp unit of tshark's; cumulative and
// fraction lost exactly what tshark's lost and expected counts give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jitterbuffer/WebRtcNetEQ.h"
#include "jitterbuffer/tests/support/NetEqFixture.h"
#include "testbed/PcapWriter.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kRtpRate = 8000;
constexpr int kPacketSamples = 160;  // 20 ms
constexpr int kRtpHeader = 12;
constexpr uint8_t kPcmuType = 0;
constexpr uint16_t kSrcPort = 40000;
constexpr uint16_t kDstPort = 40002;

// Statistics do not depend on the audio: every payload decodes to a
// 500 Hz sine, one sample per byte as PCMU.
int toneDecode(void*, const uint8_t*, int16_t lengthBytes, int16_t* output, int16_t* speechType) {
    *speechType = 1;
    for (int i = 0; i < lengthBytes; ++i) {
        output[i] =
            static_cast<int16_t>(4000 * std::sin(2 * 3.14159265358979 * 500 * i / kRtpRate));
    }
    return std::max<int16_t>(lengthBytes, 0);
}

struct Arrival {
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t arrivalSamples;  // 8 kHz units since the start
};

struct StreamCase {
    const char* name;
    uint16_t firstSequence;
    int packets;
    double jitterMs;             // arrival delay spread (uniform 0..jitterMs)
    std::vector<int> lost;       // packet indices never sent
    std::vector<int> repeated;   // sent twice (the copy right after)
    std::vector<int> reordered;  // swapped with the next packet in arrival order
};

std::vector<Arrival> arrivals(const StreamCase& c, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> delay(0.0, c.jitterMs);
    std::vector<Arrival> out;
    for (int i = 0; i < c.packets; ++i) {
        if (std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end()) continue;
        const uint32_t sent = static_cast<uint32_t>(i * kPacketSamples);
        const uint32_t at = sent + static_cast<uint32_t>(delay(random) * kRtpRate / 1000);
        const Arrival a{static_cast<uint16_t>(c.firstSequence + i),
                        static_cast<uint32_t>(1000 + sent), at};
        out.push_back(a);
        if (std::find(c.repeated.begin(), c.repeated.end(), i) != c.repeated.end()) {
            out.push_back(Arrival{a.sequence, a.timestamp, at + 8});
        }
    }
    // Arrival order; then the reordered ones swap places with their
    // successor (and arrival times), as a path that overtakes would do.
    std::stable_sort(out.begin(), out.end(), [](const Arrival& x, const Arrival& y) {
        return x.arrivalSamples < y.arrivalSamples;
    });
    for (int index : c.reordered) {
        const uint16_t sequence = static_cast<uint16_t>(c.firstSequence + index);
        for (size_t k = 0; k + 1 < out.size(); ++k) {
            if (out[k].sequence == sequence) {
                std::swap(out[k].sequence, out[k + 1].sequence);
                std::swap(out[k].timestamp, out[k + 1].timestamp);
                break;
            }
        }
    }
    return out;
}

std::vector<uint8_t> rtpPacket(const Arrival& a) {
    std::vector<uint8_t> bytes(kRtpHeader + kPacketSamples, 0xFF);
    bytes[0] = 0x80;
    bytes[1] = kPcmuType;
    bytes[2] = static_cast<uint8_t>(a.sequence >> 8);
    bytes[3] = static_cast<uint8_t>(a.sequence);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(a.timestamp >> (24 - 8 * i));
    const uint32_t ssrc = 0x51A7E000;
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    return bytes;
}

struct TsharkStream {
    bool found = false;
    int packets = 0;
    int lost = 0;
    double meanJitterMs = 0;
    double maxJitterMs = 0;
};

// The one stream line of "tshark -z rtp,streams": ... SSRC Payload Pkts
// Lost (pct) MinDelta MeanDelta MaxDelta MinJitter MeanJitter MaxJitter ...
TsharkStream readTshark(const std::string& pcap) {
    TsharkStream stream;
    const std::string output = tshark::run(
        "-r " + pcap + " -q -d udp.port==" + std::to_string(kDstPort) + ",rtp -z rtp,streams");
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("0x51a7e000") == std::string::npos &&
            line.find("0x51A7E000") == std::string::npos) {
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;) f.push_back(word);
        if (f.size() < 17) continue;
        // 0 start, 1 end, 2 src, 3 port, 4 dst, 5 port, 6 SSRC, 7 payload,
        // 8 packets, 9 lost, 10 (percent), 11..13 deltas, 14..16 jitter.
        stream.found = true;
        stream.packets = std::stoi(f[8]);
        stream.lost = std::stoi(f[9]);
        stream.meanJitterMs = std::stod(f[15]);
        stream.maxJitterMs = std::stod(f[16]);
    }
    return stream;
}

TEST(ReceptionTshark, JitterAndLossMatchTsharksAnalysis) {
    if (!tshark::available()) GTEST_SKIP() << "tshark is not installed";
    const StreamCase cases[] = {
        {"steady", 1000, 100, 0.0, {}, {}, {}},
        {"jitter and wrap", 65500, 120, 30.0, {}, {}, {}},
        {"loss across the wrap", 65520, 150, 15.0, {3, 10, 11, 12, 16, 40, 41, 99}, {}, {}},
        {"repeats", 200, 100, 10.0, {50}, {5, 6, 30}, {}},
        {"reordering", 65530, 100, 5.0, {20}, {}, {10, 30, 60}},
        {"everything", 65480, 200, 40.0, {1, 2, 70, 71, 72, 150}, {15, 90}, {40, 120}},
    };
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    unsigned seed = 1;
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Arrival> stream = arrivals(c, seed++);
        const std::string pcap = folder / (std::string("stream") + std::to_string(seed) + ".pcap");
        {
            PcapWriter writer(pcap);
            ASSERT_TRUE(writer.isOpen());
            for (const Arrival& a : stream) {
                const std::vector<uint8_t> bytes = rtpPacket(a);
                writer.setNextTime(static_cast<uint64_t>(a.arrivalSamples) * 1000000u / kRtpRate);
                ASSERT_TRUE(writer.addUdp(kSrcPort, kDstPort, bytes.data(),
                                          static_cast<int>(bytes.size())));
            }
            ASSERT_TRUE(writer.close());
        }

        netEqTest::Engine engine(kRtpRate, false);
        DecoderDefinition pcmu;
        pcmu.id = kDecoderPcmu;
        pcmu.payloadType = kPcmuType;
        pcmu.decode = toneDecode;
        pcmu.sampleRate = kRtpRate;
        ASSERT_EQ(WebRtcNetEQ_AddCodec(engine.inst, &pcmu), 0);
        std::vector<int16_t> played;
        uint32_t clock = stream.front().arrivalSamples;
        double jitterSum = 0;
        uint32_t jitterMax = 0;
        for (const Arrival& a : stream) {
            // The player pulls every 10 ms from the first arrival on.
            while (clock + 80 <= a.arrivalSamples) {
                engine.pull(played);
                clock += 80;
            }
            const std::vector<uint8_t> bytes = rtpPacket(a);
            WebRtcNetEQ_InsertPacket(engine.inst, bytes.data(), static_cast<int>(bytes.size()),
                                     a.arrivalSamples);
            ReceptionReport report;
            ASSERT_EQ(WebRtcNetEQ_PeekReceptionStats(engine.inst, &report), 0);
            jitterSum += report.jitter;
            jitterMax = std::max(jitterMax, report.jitter);
        }
        ReceptionReport report;
        ASSERT_EQ(WebRtcNetEQ_ReadReceptionStats(engine.inst, &report), 0);

        const TsharkStream theirs = readTshark(pcap);
        ASSERT_TRUE(theirs.found) << "no stream in tshark's analysis";
        ASSERT_EQ(theirs.packets, static_cast<int>(stream.size()));
        const int expected = theirs.packets + theirs.lost;
        const double ourMean = jitterSum / static_cast<double>(stream.size());
        std::printf(
            "%-22s jitter mean %.2f / tshark %.2f, max %u / tshark %.2f units; lost %u / %d, "
            "fraction %u\n",
            c.name, ourMean, theirs.meanJitterMs * 8, jitterMax, theirs.maxJitterMs * 8,
            report.cumulativeLost, theirs.lost, report.fractionLost);
        EXPECT_NEAR(ourMean, theirs.meanJitterMs * kRtpRate / 1000, 1.0);
        EXPECT_NEAR(jitterMax, theirs.maxJitterMs * kRtpRate / 1000, 1.0);
        EXPECT_EQ(report.cumulativeLost, static_cast<uint32_t>(std::max(0, theirs.lost)));
        const uint32_t fraction =
            theirs.lost > 0 ? std::min(255u, static_cast<uint32_t>((theirs.lost << 8) / expected))
                            : 0u;
        EXPECT_EQ(report.fractionLost, fraction);
        EXPECT_EQ(report.extendedHighestSeq & 0xFFFF,
                  static_cast<uint32_t>(static_cast<uint16_t>(c.firstSequence + c.packets - 1)));
    }
}

}  // namespace
