// RTP header parse (decode) and build (encode) of a 1200-byte packet through
// PacketRtp, against a hand-written minimal parse and build of the same header
// with the same length checks, as the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rtp/packet/PacketRtp.h"

namespace {

constexpr int kPacketSize = 1200;
constexpr int kHeader = 12;

std::vector<unsigned char> samplePacket() {
    std::vector<unsigned char> bytes(kPacketSize, 0x5A);
    const unsigned char header[kHeader] = {0x80, 0x80 | 96, 0x12, 0x34, 0,    1,
                                           0x5F, 0x90,      0xCA, 0xFE, 0xBA, 0xBE};
    std::memcpy(bytes.data(), header, kHeader);
    return bytes;
}

// The baseline: the fields and the payload bounds, nothing more.
struct MinimalHeader {
    bool marker;
    uint8_t payloadType;
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
    const unsigned char* payload;
    int payloadLength;
};

inline uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline bool minimalParse(const unsigned char* p, int length, MinimalHeader& h) {
    if (length < kHeader || (p[0] >> 6) != 2) return false;
    const int csrcCount = p[0] & 0x0F;
    int offset = kHeader + 4 * csrcCount;
    if (length < offset) return false;
    if (p[0] & 0x10) {
        if (length < offset + 4) return false;
        offset += 4 + 4 * ((p[offset + 2] << 8) | p[offset + 3]);
        if (length < offset) return false;
    }
    h.marker = (p[1] & 0x80) != 0;
    h.payloadType = p[1] & 0x7F;
    h.sequence = static_cast<uint16_t>((p[2] << 8) | p[3]);
    h.timestamp = be32(p + 4);
    h.ssrc = be32(p + 8);
    h.payload = p + offset;
    h.payloadLength = length - offset;
    return true;
}

inline int minimalBuild(unsigned char* p, int capacity, uint8_t payloadType, bool marker,
                        uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
    if (capacity < kHeader) return -3;
    p[0] = 0x80;
    p[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    p[2] = static_cast<unsigned char>(sequence >> 8);
    p[3] = static_cast<unsigned char>(sequence);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<unsigned char>(ssrc >> (24 - 8 * i));
    return kHeader;
}

void BM_RtpParse_PacketRtp(benchmark::State& state) {
    std::vector<unsigned char> bytes = samplePacket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        PacketRtp packet(bytes.data(), kPacketSize);
        const int header = packet.decode();
        benchmark::DoNotOptimize(header);
        benchmark::DoNotOptimize(packet.getSequenceNumber());
        benchmark::DoNotOptimize(packet.getTimestamp());
        benchmark::DoNotOptimize(packet.getSsrc());
        benchmark::DoNotOptimize(packet.getPayload());
        benchmark::DoNotOptimize(packet.getPayloadLength());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketSize);
}
BENCHMARK(BM_RtpParse_PacketRtp);

void BM_RtpParse_Minimal(benchmark::State& state) {
    std::vector<unsigned char> bytes = samplePacket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        MinimalHeader h;
        const bool ok = minimalParse(bytes.data(), kPacketSize, h);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(h.sequence);
        benchmark::DoNotOptimize(h.timestamp);
        benchmark::DoNotOptimize(h.ssrc);
        benchmark::DoNotOptimize(h.payload);
        benchmark::DoNotOptimize(h.payloadLength);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketSize);
}
BENCHMARK(BM_RtpParse_Minimal);

void BM_RtpBuild_PacketRtp(benchmark::State& state) {
    std::vector<unsigned char> bytes = samplePacket();
    uint16_t sequence = 0;
    for (auto _ : state) {
        PacketRtp packet(bytes.data(), kPacketSize);
        packet.setPayloadType(96);
        packet.setMarker(true);
        packet.setSequenceNumber(sequence++);
        packet.setTimestamp(90000u * sequence);
        packet.setSsrc(0xCAFEBABE);
        const int header = packet.encode();
        benchmark::DoNotOptimize(header);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketSize);
}
BENCHMARK(BM_RtpBuild_PacketRtp);

void BM_RtpBuild_Minimal(benchmark::State& state) {
    std::vector<unsigned char> bytes = samplePacket();
    uint16_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        const int header = minimalBuild(bytes.data(), kPacketSize, 96, true, sequence,
                                        90000u * sequence, 0xCAFEBABE);
        benchmark::DoNotOptimize(header);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketSize);
}
BENCHMARK(BM_RtpBuild_Minimal);

}  // namespace
