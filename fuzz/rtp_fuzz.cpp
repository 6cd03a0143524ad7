// Fuzz target of the RTP and RTCP packet classes and the in-process notices:
// decodes the input as each of them over an exact-size copy (so any read past
// the data is caught), touches the payload the packet reports, re-encodes in
// place and checks what must hold: no answer beyond the data or the buffer,
// a payload inside the buffer, and RTP, report and goodbye fields that survive
// a re-encode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rtp/packet/PacketAppRTPs.h"
#include "rtp/packet/PacketRtcpAPP.h"
#include "rtp/packet/PacketRtcpBYE.h"
#include "rtp/packet/PacketRtcpRR.h"
#include "rtp/packet/PacketRtcpSDES.h"
#include "rtp/packet/PacketRtcpSR.h"
#include "rtp/packet/PacketRtp.h"

namespace {

constexpr size_t kMaxDatagram = 65535;

void check(bool condition) {
    if (!condition) std::abort();
}

// Reads every payload byte the packet reports, so ASan sees a payload that
// leaves the buffer.
unsigned touchPayload(Packet& packet) {
    unsigned char* payload = packet.getPayload();
    const int length = packet.getPayloadLength();
    if (payload == nullptr || length <= 0) return 0;
    check(payload >= packet.getData());
    check(payload + length <= packet.getData() + packet.getSize());
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) sum += payload[i];
    return sum;
}

// Decode, touch, encode in place; answers the decode result.
int exercise(Packet& packet) {
    const int decoded = packet.decode();
    check(decoded <= packet.getLength());
    if (decoded >= 0) touchPayload(packet);
    const int encoded = packet.encode();
    check(encoded <= packet.getSize());
    return decoded >= 0 && encoded >= 0 ? decoded : -1;
}

void fuzzRtp(const std::vector<unsigned char>& input) {
    std::vector<unsigned char> bytes = input;
    PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
    if (exercise(packet) < 0) return;
    // The header written back reads as it was decoded.
    PacketRtp again(bytes.data(), static_cast<int>(bytes.size()));
    check(again.decode() == packet.getHeaderLength());
    check(again.getPayloadType() == packet.getPayloadType());
    check(again.getSequenceNumber() == packet.getSequenceNumber());
    check(again.getTimestamp() == packet.getTimestamp());
    check(again.getSsrc() == packet.getSsrc());
    check(again.getMarker() == packet.getMarker());
    check(again.getExtensionLength() == packet.getExtensionLength());
    for (int i = 0; i < packet.getCsrcCount(); ++i) check(again.getCsrc(i) == packet.getCsrc(i));
    check(again.getPayloadLength() == packet.getPayloadLength());
}

template <class Report>
void fuzzReport(const std::vector<unsigned char>& input) {
    std::vector<unsigned char> bytes = input;
    Report packet(bytes.data(), static_cast<int>(bytes.size()));
    const int decoded = exercise(packet);
    if (decoded < 0) return;
    Report again(bytes.data(), static_cast<int>(bytes.size()));
    check(again.decode() == decoded);
    check(again.getSsrc() == packet.getSsrc());
    check(again.getReportCount() == packet.getReportCount());
    check(again.getProfileExtensionLength() == packet.getProfileExtensionLength());
    for (int i = 0; i < packet.getReportCount(); ++i) {
        check(again.getReportBlock(i).getJitter() == packet.getReportBlock(i).getJitter());
    }
}

void fuzzSdes(const std::vector<unsigned char>& input) {
    std::vector<unsigned char> bytes = input;
    PacketRtcpSDES packet(bytes.data(), static_cast<int>(bytes.size()));
    exercise(packet);
    for (int i = 0; i < packet.getChunkCount(); ++i) {
        const SdesChunk& chunk = packet.getChunk(i);
        check(chunk.getItemCount() <= SdesChunk::MAX_ITEMS);
        for (int j = 0; j < chunk.getItemCount(); ++j) {
            check(chunk.getItemText(j).length() <= SdesChunk::MAX_TEXT_LENGTH);
        }
    }
}

void fuzzBye(const std::vector<unsigned char>& input) {
    std::vector<unsigned char> bytes = input;
    PacketRtcpBYE packet(bytes.data(), static_cast<int>(bytes.size()));
    const int decoded = exercise(packet);
    check(packet.getReason().length() <= PacketRtcpBYE::MAX_REASON_LENGTH);
    if (decoded < 0) return;
    PacketRtcpBYE again(bytes.data(), static_cast<int>(bytes.size()));
    check(again.decode() >= 0);
    check(again.getSourceCount() == packet.getSourceCount());
    for (int i = 0; i < packet.getSourceCount(); ++i) check(again.getSsrc(i) == packet.getSsrc(i));
}

void fuzzApp(const std::vector<unsigned char>& input) {
    std::vector<unsigned char> bytes = input;
    PacketRtcpAPP packet(bytes.data(), static_cast<int>(bytes.size()));
    exercise(packet);
    check(std::strlen(packet.getName()) <= PacketRtcpAPP::NAME_SIZE);
}

void fuzzNotice(const std::vector<unsigned char>& input) {
    std::vector<unsigned char> bytes = input;
    PacketAppRTPs notice(bytes.data(), static_cast<int>(bytes.size()));
    exercise(notice);

    bytes = input;
    PacketAppRTPs_ReflectiveChanged change(bytes.data(), static_cast<int>(bytes.size()));
    if (exercise(change) < 0) return;
    PacketAppRTPs_ReflectiveChanged again(bytes.data(), static_cast<int>(bytes.size()));
    check(again.decode() == PacketAppRTPs_ReflectiveChanged::SIZE);
    check(again.getWhichAddress() == change.getWhichAddress());
    check(again.getAddress().equals(change.getAddress()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxDatagram) return 0;
    // An exact-size heap copy: one byte read past it is an ASan finding.
    const std::vector<unsigned char> input(data, data + size);
    fuzzRtp(input);
    fuzzReport<PacketRtcpRR>(input);
    fuzzReport<PacketRtcpSR>(input);
    fuzzSdes(input);
    fuzzBye(input);
    fuzzApp(input);
    fuzzNotice(input);
    return 0;
}
