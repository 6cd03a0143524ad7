#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/container/FifoPacketsQ.h"

// Builders for the H.264 payload tests: RTP packets around NAL units, and the
// packets a FifoPacketsQ holds.
namespace h264_test {

using Bytes = std::vector<uint8_t>;

// A 12-byte RTP header (version 2, payload type 96 unless given) followed by `body`.
inline Bytes rtpPacket(uint16_t sequence, uint32_t timestamp, bool marker, const Bytes& body,
                       uint8_t payloadType = 96, uint32_t ssrc = 0x11223344) {
    Bytes packet = {0x80,
                    static_cast<uint8_t>(payloadType | (marker ? 0x80 : 0)),
                    static_cast<uint8_t>(sequence >> 8),
                    static_cast<uint8_t>(sequence),
                    static_cast<uint8_t>(timestamp >> 24),
                    static_cast<uint8_t>(timestamp >> 16),
                    static_cast<uint8_t>(timestamp >> 8),
                    static_cast<uint8_t>(timestamp),
                    static_cast<uint8_t>(ssrc >> 24),
                    static_cast<uint8_t>(ssrc >> 16),
                    static_cast<uint8_t>(ssrc >> 8),
                    static_cast<uint8_t>(ssrc)};
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// A NAL unit of `size` bytes: header byte, then a counting pattern.
inline Bytes nalUnit(uint8_t header, int size) {
    Bytes unit(static_cast<size_t>(size));
    if (size > 0) unit[0] = header;
    for (int i = 1; i < size; ++i) unit[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
    return unit;
}

// Pops every packet of the queue, in order.
inline std::vector<Bytes> drain(FifoPacketsQ& queue) {
    std::vector<Bytes> packets;
    for (int length; (length = queue.peekNextLength()) > 0;) {
        Bytes packet(static_cast<size_t>(length));
        if (queue.pop(packet.data(), length) != length) break;
        packets.push_back(std::move(packet));
    }
    return packets;
}

// A STAP-A payload (header byte 24 with the highest NRI of its units) holding `units`.
inline Bytes stapA(const std::vector<Bytes>& units) {
    uint8_t nri = 0;
    for (const Bytes& unit : units) nri = std::max<uint8_t>(nri, unit.empty() ? 0 : unit[0] & 0x60);
    Bytes payload = {static_cast<uint8_t>(nri | 24)};
    for (const Bytes& unit : units) {
        payload.push_back(static_cast<uint8_t>(unit.size() >> 8));
        payload.push_back(static_cast<uint8_t>(unit.size()));
        payload.insert(payload.end(), unit.begin(), unit.end());
    }
    return payload;
}

}  // namespace h264_test
