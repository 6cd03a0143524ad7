#pragma once

// A jitter-buffer engine for tests: its instance and packet memory, set up
// at one rate with one 16-bit linear PCM decoder (little-endian payloads of
// host samples, as the audio codec layer hands them over).

#include "jitterbuffer/WebRtcNetEQ.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace netEqTest {

inline int pcmDecode(void*, const uint8_t* encoded, int16_t lengthBytes, int16_t* output,
                     int16_t* speechType) {
    *speechType = 1;
    if (encoded == nullptr || lengthBytes <= 0) {
        return 0;
    }
    std::memcpy(output, encoded, static_cast<size_t>(lengthBytes / 2) * 2);
    return lengthBytes / 2;
}

inline int pcmDuration(void*, const uint8_t*, int16_t lengthBytes) {
    return lengthBytes / 2;
}

inline int pcmDecoderId(int rate) {
    switch (rate) {
        case 8000:
            return 9;
        case 16000:
            return 10;
        case 32000:
            return 11;
        case 48000:
            return 12;
        default:
            return 21;
    }
}

struct Engine {
    std::vector<uint64_t> instanceMemory;
    std::vector<uint64_t> packetMemory;
    void* inst = nullptr;
    int rate = 0;
    int maxPackets = 0;
    int packetBytes = 0;

    // Binds and sets up; registerDecoder = false leaves the decoder table empty.
    explicit Engine(int sampleRate, bool registerDecoder = true, int networkType = 1)
        : rate(sampleRate) {
        int bytes = 0;
        WebRtcNetEQ_InstanceBytes(&bytes);
        instanceMemory.assign(static_cast<size_t>(bytes + 7) / 8, 0);
        WebRtcNetEQ_BindInstance(&inst, instanceMemory.data());
        const int id = pcmDecoderId(sampleRate);
        int overhead = 0;
        WebRtcNetEQ_PacketBufferNeeds(inst, &id, 1, networkType, &maxPackets, &packetBytes,
                                      &overhead);
        packetMemory.assign(static_cast<size_t>(packetBytes + 7) / 8, 0);
        WebRtcNetEQ_BindPacketBuffer(inst, maxPackets, packetMemory.data(), packetBytes);
        WebRtcNetEQ_Setup(inst, static_cast<uint32_t>(sampleRate));
        if (registerDecoder) {
            DecoderDefinition def;
            def.id = id;
            def.payloadType = 1;
            def.decode = pcmDecode;
            def.duration = pcmDuration;
            def.sampleRate = static_cast<uint16_t>(sampleRate);
            WebRtcNetEQ_AddCodec(inst, &def);
        }
    }

    int insert(uint16_t seq, uint32_t timestamp, const int16_t* samples, int count,
               uint32_t arrival, uint32_t ssrc = 0x1234) {
        RtpHeaderInfo header;
        header.payloadType = 1;
        header.sequenceNumber = seq;
        header.timestamp = timestamp;
        header.ssrc = ssrc;
        return WebRtcNetEQ_InsertPayload(inst, &header, reinterpret_cast<const uint8_t*>(samples),
                                         count * 2, arrival);
    }

    // One 10 ms pull; returns the engine's result, appends what it wrote.
    int pull(std::vector<int16_t>& out) {
        int16_t buffer[480 * 2] = {};
        int16_t count = 0;
        const int r = WebRtcNetEQ_PlayOut(inst, buffer, &count);
        out.insert(out.end(), buffer, buffer + count);
        return r;
    }
};

}  // namespace netEqTest
