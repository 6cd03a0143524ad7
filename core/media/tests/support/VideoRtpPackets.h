#pragma once

// RTP packets of received video for the stream reader's and the decoder
// thread's tests: a packet of any shape (CSRCs, header extension, padding),
// and an H.264 stream's units packetized as a sender does (single NAL units
// and FU-A, the parameter sets alone or aggregated in one STAP-A).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/container/FifoPacketsQ.h"
#include "rtp/h264/H264RtpDepacketizer.h"

namespace video_rtp_test {

using Bytes = std::vector<uint8_t>;

struct RtpShape {
    bool marker = false;
    int csrcs = 0;
    bool extension = false;
    int extensionWords = 0;
    int padding = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0x11223344;
};

// An RTP packet as it arrives: CSRCs, header extension and padding as asked.
inline Bytes rtpPacket(int payloadType, uint16_t sequence, const Bytes& payload,
                       RtpShape shape = {}) {
    Bytes p;
    p.push_back(static_cast<uint8_t>(0x80 | (shape.padding > 0 ? 0x20 : 0) |
                                     (shape.extension ? 0x10 : 0) | shape.csrcs));
    p.push_back(static_cast<uint8_t>((shape.marker ? 0x80 : 0) | payloadType));
    p.push_back(static_cast<uint8_t>(sequence >> 8));
    p.push_back(static_cast<uint8_t>(sequence));
    for (int shift = 24; shift >= 0; shift -= 8)
        p.push_back(static_cast<uint8_t>(shape.timestamp >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        p.push_back(static_cast<uint8_t>(shape.ssrc >> shift));
    for (int i = 0; i < shape.csrcs * 4; ++i) p.push_back(static_cast<uint8_t>(0xC0 + i));
    if (shape.extension) {
        p.insert(p.end(), {0xBE, 0xDE, 0x00, static_cast<uint8_t>(shape.extensionWords)});
        p.insert(p.end(), static_cast<size_t>(shape.extensionWords) * 4, 0xEE);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    if (shape.padding > 0) {
        p.insert(p.end(), static_cast<size_t>(shape.padding - 1), 0x00);
        p.push_back(static_cast<uint8_t>(shape.padding));
    }
    return p;
}

// H.264 units (without start codes) as RTP packets of the payload type from
// the sequence number given (advanced past the last packet): single NAL
// units, FU-A above 1200 bytes, and with aggregateSets the parameter sets in
// one STAP-A. A unit behind the last makes a decoder's parser see the last
// picture end.
inline std::vector<Bytes> h264RtpPackets(std::vector<std::string> units, bool aggregateSets,
                                         int payloadType, uint16_t& sequence) {
    std::vector<Bytes> packets;
    H264RtpDepacketizer packetizer;
    FifoPacketsQ fragments(1024, 1 << 20, false);
    Bytes sets = {0x78};
    units.push_back(std::string("\x09\xF0", 2));
    for (const std::string& nal : units) {
        const int type = nal[0] & 0x1F;
        if (aggregateSets && (type == 7 || type == 8)) {
            sets.insert(sets.end(),
                        {static_cast<uint8_t>(nal.size() >> 8), static_cast<uint8_t>(nal.size())});
            sets.insert(sets.end(), nal.begin(), nal.end());
            if (type == 8) {
                packets.push_back(rtpPacket(payloadType, sequence++, sets));
                sets.resize(1);
            }
            continue;
        }
        Bytes packet = rtpPacket(payloadType, 0, Bytes(nal.begin(), nal.end()), {.marker = true});
        packetizer.fragmentFuA(fragments, packet.data(), static_cast<int>(packet.size()), &sequence,
                               1200);
        Bytes one(1200);
        for (int n; (n = fragments.pop(one.data(), static_cast<int>(one.size()))) > 0;) {
            // The fragmenter leaves the SSRC to the session that sends.
            std::copy(packet.begin() + 8, packet.begin() + 12, one.begin() + 8);
            packets.emplace_back(one.begin(), one.begin() + n);
        }
    }
    return packets;
}

}  // namespace video_rtp_test
