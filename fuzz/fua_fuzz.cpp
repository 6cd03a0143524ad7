// Fuzz target of the H.264 payload code. The input is a series of RTP packets,
// each behind a 2-byte big-endian length (the last one takes the rest). Every
// packet goes through FU-A reassembly on one long-lived depacketizer and
// through the STAP-A splitters; the bytes after the first packet are also
// packetized as a NAL unit and must come back unchanged from reassembly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/container/FifoPacketsQ.h"
#include "rtp/h264/H264RtpDepacketizer.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr int kStapScratchSize = 8192;
// stapNal walks from the first unit on every call: a few units are enough.
constexpr int kMaxStapIndex = 64;

void check(bool condition) {
    if (!condition) std::abort();
}

struct State {
    H264RtpDepacketizer receiver;
    H264RtpDepacketizer sender;
    H264RtpDepacketizer roundTrip;
    // Room for the fragments of the largest input at the smallest maximum packet.
    FifoPacketsQ queue{0, 4 * 1024 * 1024, false};
    std::vector<uint8_t> out = std::vector<uint8_t>(H264RtpDepacketizer::kOutputBufferSize);
};

State& state() {
    static State* s = new State();
    return *s;
}

// A packet exactly as long as the input says, so that ASan sees any overread.
void reassemble(State& s, const uint8_t* data, int length) {
    std::unique_ptr<uint8_t[]> packet(new uint8_t[static_cast<size_t>(length > 0 ? length : 1)]);
    if (length > 0) std::memcpy(packet.get(), data, static_cast<size_t>(length));
    const int result = s.receiver.reassembleFuA(s.out.data(), static_cast<int>(s.out.size()),
                                                packet.get(), length);
    check(result == H264RtpDepacketizer::RESULT_NEED_MORE ||
          result == H264RtpDepacketizer::RESULT_ERROR ||
          (result >= H264RtpDepacketizer::kRtpHeaderSize &&
           result <= H264RtpDepacketizer::kMaxReassembledLength));
    check(s.receiver.getLength() >= 0 &&
          s.receiver.getLength() <= H264RtpDepacketizer::kMaxReassembledLength);
}

// The payload after a 12-byte header as a STAP-A aggregate.
void splitStap(const uint8_t* data, int length) {
    if (length <= H264RtpDepacketizer::kRtpHeaderSize) return;
    const int payloadLength = length - H264RtpDepacketizer::kRtpHeaderSize;
    std::unique_ptr<uint8_t[]> payload(new uint8_t[static_cast<size_t>(payloadLength)]);
    std::memcpy(payload.get(), data + H264RtpDepacketizer::kRtpHeaderSize,
                static_cast<size_t>(payloadLength));
    const int capacity = payloadLength + 4;
    std::unique_ptr<uint8_t[]> unit(new uint8_t[static_cast<size_t>(capacity)]);
    int total = 0;
    for (int index = 0; index < kMaxStapIndex; ++index) {
        const int result = H264RtpDepacketizer::stapNal(payloadLength, payload.get(), index,
                                                        unit.get(), capacity, index % 2 == 0);
        if (result < 0) {
            check(result == H264RtpDepacketizer::RESULT_STAP_NO_UNIT);
            break;
        }
        total += result - (index % 2 == 0 ? 4 : 0) + 2;
        check(total < payloadLength);  // every unit lies inside the aggregate
    }
    std::vector<uint8_t> scratch(kStapScratchSize);
    std::vector<uint8_t> buf(payload.get(), payload.get() + payloadLength);
    int copied = 0;
    const int first =
        H264RtpDepacketizer::firstStapNal(&copied, scratch.data(), kStapScratchSize, payloadLength,
                                          buf.data(), static_cast<int>(buf.size()), true);
    check(first <= static_cast<int>(buf.size()));
    if (first >= 0) check(copied == payloadLength);
}

// Packetizes `unit` as one NAL unit and reassembles it again.
void roundTrip(State& s, const uint8_t* unit, int unitLength, int maxPacket) {
    std::vector<uint8_t> packet(12, 0);
    packet[1] = 96;
    packet.insert(packet.end(), unit, unit + unitLength);
    uint16_t sequence = static_cast<uint16_t>(unitLength * 31);
    const int pushed = s.sender.fragmentFuA(s.queue, packet.data(), static_cast<int>(packet.size()),
                                            &sequence, maxPacket);
    check(pushed > 0 && pushed == s.queue.getCount());
    std::vector<uint8_t> fragment(static_cast<size_t>(maxPacket));
    int rebuilt = 0;
    for (int length; (length = s.queue.pop(fragment.data(), maxPacket)) > 0;) {
        check(length <= maxPacket);
        if (pushed == 1) {
            check(length == static_cast<int>(packet.size()));
            check(std::memcmp(fragment.data() + 12, unit, static_cast<size_t>(unitLength)) == 0);
            continue;
        }
        rebuilt = s.roundTrip.reassembleFuA(s.out.data(), static_cast<int>(s.out.size()),
                                            fragment.data(), length);
        check(rebuilt != H264RtpDepacketizer::RESULT_ERROR);
    }
    if (pushed > 1) {
        check(rebuilt == 12 + unitLength);
        check(std::memcmp(s.out.data() + 12, unit, static_cast<size_t>(unitLength)) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    State& s = state();
    s.receiver.resetFrame();
    size_t offset = 0;
    bool firstPacket = true;
    while (offset < size) {
        size_t length = size - offset;
        if (length >= 2) {
            const size_t declared = (size_t{input[offset]} << 8) | input[offset + 1];
            offset += 2;
            length = declared < size - offset ? declared : size - offset;
        } else {
            offset = size;
            length = 0;
        }
        const uint8_t* packet = input + offset;
        reassemble(s, packet, static_cast<int>(length));
        splitStap(packet, static_cast<int>(length));
        if (firstPacket && size - offset - length > 0) {
            // The rest of the input as a NAL unit, with a maximum packet picked by the packet.
            const int maxPacket = 15 + (length > 0 ? packet[0] * 8 : 0);
            roundTrip(s, input + offset + length, static_cast<int>(size - offset - length),
                      maxPacket);
        }
        firstPacket = false;
        offset += length;
    }
    return 0;
}
