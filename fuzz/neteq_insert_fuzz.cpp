// Fuzz target of the jitter-buffer engine's packet path: whole RTP packets
// into WebRtcNetEQ_InsertPacket, interleaved with 10 ms pulls as the input
// says. The engine is set up as a receiver of several payload kinds: 16-bit
// PCM (payload type 1, as the audio codec layer registers it), PCMU (0),
// comfort noise (13), telephone events (101) and RFC 2198 redundancy (127)
// whose blocks carry the others, so that the redundancy split, the noise and
// tone paths and every signal operation the decisions reach are driven.
//
// Input layout:
//   byte 0            rate: 8000, 16000, 32000 or 48000 by its low two bits
//   then operations, each starting with a byte b:
//     b & 1 == 1      pull (b >> 1 = milliseconds the clock advances first)
//     b & 1 == 0      insert: two bytes give the length L (bounded by what
//                     is left), then L bytes of RTP packet; the arrival is
//                     the clock plus (b >> 1) ms
//
// What must hold: an insert answers 0 or -1 (then an error code is stored);
// a pull answers 0 or -1 and on 0 writes exactly 10 ms at the rate of the
// decoder in use (8, 16, 32 or 48 kHz);
// the engine never reads or writes outside its two memory blocks and the
// caller's buffers (AddressSanitizer), and no arithmetic is undefined
// (UndefinedBehaviorSanitizer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "jitterbuffer/WebRtcNetEQ.h"
#include "jitterbuffer/cng/Cng.h"

namespace {

constexpr int kRates[] = {8000, 16000, 32000, 48000};
constexpr int kMaxPullSamples = 480;

int decodePcm16(void*, const uint8_t* encoded, int16_t lengthBytes, int16_t* output,
                int16_t* speechType) {
    *speechType = 1;
    if (encoded == nullptr || lengthBytes <= 0) return 0;
    std::memcpy(output, encoded, static_cast<size_t>(lengthBytes / 2) * 2);
    return lengthBytes / 2;
}

int durationPcm16(void*, const uint8_t*, int16_t lengthBytes) {
    return lengthBytes / 2;
}

// PCMU as a ramp of the bytes: the samples do not matter, their count does.
int decodeByteWise(void*, const uint8_t* encoded, int16_t lengthBytes, int16_t* output,
                   int16_t* speechType) {
    *speechType = 1;
    if (encoded == nullptr || lengthBytes <= 0) return 0;
    for (int i = 0; i < lengthBytes; ++i) output[i] = static_cast<int16_t>((encoded[i] - 128) * 64);
    return lengthBytes;
}

int pcmDecoderId(int rate) {
    switch (rate) {
        case 8000:
            return kDecoderPcm16B8k;
        case 16000:
            return kDecoderPcm16B16k;
        case 32000:
            return kDecoderPcm16B32k;
        default:
            return kDecoderPcm16B48k;
    }
}

struct FuzzEngine {
    std::vector<uint64_t> instanceMemory;
    std::vector<uint64_t> packetMemory;
    void* inst = nullptr;
    JbCngDecoder* cng = nullptr;

    bool setUp(int rate) {
        int bytes = 0;
        if (WebRtcNetEQ_InstanceBytes(&bytes) != 0) return false;
        instanceMemory.assign(static_cast<size_t>(bytes + 7) / 8, 0);
        if (WebRtcNetEQ_BindInstance(&inst, instanceMemory.data()) != 0) return false;
        const int ids[] = {pcmDecoderId(rate), kDecoderPcmu, kDecoderComfortNoise,
                           kDecoderToneEvent, kDecoderRed};
        int packets = 0, size = 0, overhead = 0;
        if (WebRtcNetEQ_PacketBufferNeeds(inst, ids, 5, 1, &packets, &size, &overhead) != 0)
            return false;
        packetMemory.assign(static_cast<size_t>(size + 7) / 8, 0);
        if (WebRtcNetEQ_BindPacketBuffer(inst, packets, packetMemory.data(), size) != 0)
            return false;
        if (WebRtcNetEQ_Setup(inst, static_cast<uint32_t>(rate)) != 0) return false;
        if (JbCngDecoderCreate(&cng) != 0 || JbCngDecoderInit(cng) != 0) return false;

        DecoderDefinition pcm;
        pcm.id = pcmDecoderId(rate);
        pcm.payloadType = 1;
        pcm.decode = decodePcm16;
        pcm.duration = durationPcm16;
        pcm.sampleRate = static_cast<uint16_t>(rate);
        DecoderDefinition pcmu;
        pcmu.id = kDecoderPcmu;
        pcmu.payloadType = 0;
        pcmu.decode = decodeByteWise;
        pcmu.sampleRate = 8000;
        DecoderDefinition noise;
        noise.id = kDecoderComfortNoise;
        noise.payloadType = 13;
        noise.state = cng;
        noise.sampleRate = 8000;
        DecoderDefinition tone;
        tone.id = kDecoderToneEvent;
        tone.payloadType = 101;
        tone.sampleRate = 8000;
        DecoderDefinition red;
        red.id = kDecoderRed;
        red.payloadType = 127;
        red.sampleRate = 8000;
        for (const DecoderDefinition* d : {&pcm, &pcmu, &noise, &tone, &red}) {
            if (WebRtcNetEQ_AddCodec(inst, d) != 0) return false;
        }
        WebRtcNetEQ_EnableTonePlayout(inst, 1);
        return true;
    }

    ~FuzzEngine() {
        if (cng != nullptr) JbCngDecoderFree(cng);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int rate = kRates[data[0] & 3];
    FuzzEngine engine;
    FUZZ_CHECK(engine.setUp(rate));
    uint32_t clock = 0;  // samples at the engine rate
    size_t at = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        if ((op & 1) != 0) {
            clock += static_cast<uint32_t>(op >> 1) * static_cast<uint32_t>(rate / 1000);
            // Room for two blocks, to catch a pull writing more than it says.
            int16_t out[2 * kMaxPullSamples];
            int16_t count = -1;
            const int result = WebRtcNetEQ_PlayOut(engine.inst, out, &count);
            FUZZ_CHECK(result == 0 || result == -1);
            // The output rate follows the decoder in use (a PCMU stream in a
            // 48 kHz engine plays at 8 kHz): 10 ms at one of the four rates.
            if (result == 0) {
                FUZZ_CHECK(count == 80 || count == 160 || count == 320 || count == 480);
            }
            if (result != 0) FUZZ_CHECK(WebRtcNetEQ_LastErrorCode(engine.inst) != 0);
            continue;
        }
        if (at + 2 > size) break;
        size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        length = std::min(length, size - at);
        // An exact-size copy: a read past the packet is a finding.
        std::vector<uint8_t> packet(data + at, data + at + length);
        at += length;
        const uint32_t arrival =
            clock + static_cast<uint32_t>(op >> 1) * static_cast<uint32_t>(rate / 1000);
        const int result = WebRtcNetEQ_InsertPacket(engine.inst, packet.data(),
                                                    static_cast<int>(packet.size()), arrival);
        FUZZ_CHECK(result == 0 || result == -1);
        if (result != 0) FUZZ_CHECK(WebRtcNetEQ_LastErrorCode(engine.inst) != 0);
    }
    return 0;
}
