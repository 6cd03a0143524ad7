// The engine's exact behaviour on fixed, seeded packet patterns, as one 64-bit
// fingerprint per case: random loss, jitter that reorders, a skewed sender
// clock, silence descriptors (late copies among them), tone events, redundant
// copies, decoder noise and decoder errors, the alternative concealment and
// repeat modes, pulls without decoding, sync packets, a decoder change to
// another rate, a long outage and timestamps that wrap, at 8, 16, 32 and
// 48 kHz. Each case runs once through the plain pull and once as a master and
// slave pair. The fingerprint (FNV-1a) takes in every output sample, every
// result code, the last mode, the timestamps and levels after every pull,
// every call of the decoder functions and, for the master, the instruction
// code and note the control step handed to the playout loop.
//
// How the expected values were obtained: printed by this test
// (UNI_PLAYOUT_FINGERPRINT_PRINT=1) on the engine as it stood before the
// playout loop and the control step were cut into one function per step, and
// found the same in the sanitizer build (-O1), an unoptimised build and a
// release build. They are the engine's behaviour to the sample: change one
// only for an intended change of behaviour, and name that change in the
// commit that makes it.
//
// Everything that feeds the engine is integer arithmetic, so the values do not
// depend on the compiler's floating-point choices.

#include <gtest/gtest.h>

#include "jitterbuffer/WebRtcNetEQ.h"
#include "jitterbuffer/cng/Cng.h"
#include "jitterbuffer/records/EngineRecords.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Fingerprint {
    uint64_t hash = 1469598103934665603ull;
    void bytes(const void* data, size_t count) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < count; ++i) {
            hash = (hash ^ p[i]) * 1099511628211ull;
        }
    }
    void value(int64_t v) { bytes(&v, sizeof(v)); }
};

// Deterministic integer randomness (a 32-bit linear congruential generator).
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// Voiced sound in integers: a pulse train whose period drifts, through a
// two-pole resonator, under a syllable envelope, with some noise; every third
// second is quiet (where a sender with silence suppression sends descriptors).
std::vector<int16_t> voicedSignal(int rate, int seconds, uint32_t seed) {
    std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
    Lcg random{seed};
    int32_t y1 = 0, y2 = 0;
    int phase = 0;
    const int fsMult = rate / 8000;
    for (size_t i = 0; i < out.size(); ++i) {
        const int t = static_cast<int>(i);
        const int period = (50 + (t / (rate / 10)) % 30) * fsMult;
        int32_t x = 0;
        if (++phase >= period) {
            phase = 0;
            x = 12000;
        }
        x += random.below(801) - 400;
        // y = x + 1.6 y1 - 0.8 y2 (Q10 coefficients at 8 kHz, flatter above).
        const int32_t a1 = fsMult == 1 ? 1638 : 1843;
        const int32_t a2 = fsMult == 1 ? -819 : -870;
        int32_t y = x + ((a1 * y1 + a2 * y2) >> 10);
        y = std::clamp(y, -60000, 60000);
        y2 = y1;
        y1 = y;
        const int inSecond = t % rate;
        const bool quiet = (t / rate) % 3 == 2;
        const int envelope = quiet ? 8 : 64 + (inSecond % (rate / 4)) * 192 / (rate / 4);
        out[i] = static_cast<int16_t>(std::clamp((y * envelope) >> 9, -32767, 32767));
    }
    return out;
}

// The decoder: 16-bit linear samples, every call taken into the fingerprint.
struct Recorder {
    Fingerprint* print = nullptr;
    bool noiseFrames = false;  // quiet frames are reported as the decoder's own noise
    int failEvery = 0;         // every failEvery-th decode fails
    int decodes = 0;
    int callSamples = 80;
    int16_t last[960] = {};
    int lastCount = 0;
    Lcg random{99};
};

int recordedDecode(void* state, const uint8_t* encoded, int16_t lengthBytes, int16_t* output,
                   int16_t* speechType) {
    auto* r = static_cast<Recorder*>(state);
    *speechType = 1;
    int n = 0;
    if (r->failEvery > 0 && ++r->decodes % r->failEvery == 0) {
        n = -1;
    } else if (encoded != nullptr && lengthBytes > 0) {
        n = lengthBytes / 2;
        std::memcpy(output, encoded, static_cast<size_t>(n) * 2);
        int peak = 0;
        for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(output[i])));
        if (r->noiseFrames && peak < 600) *speechType = 2;
        r->lastCount = std::min(n, 960);
        std::memcpy(r->last, output, static_cast<size_t>(r->lastCount) * 2);
    } else if (r->noiseFrames) {
        // No payload: the decoder continues from what it last had, quieter.
        n = r->callSamples;
        for (int i = 0; i < n; ++i) {
            output[i] = static_cast<int16_t>(r->lastCount > 0 ? r->last[i % r->lastCount] / 4 : 0);
        }
        *speechType = 2;
    }
    r->print->value(0xDEC0);
    r->print->value(lengthBytes);
    r->print->value(n);
    r->print->value(*speechType);
    return n;
}

int recordedConceal(void* state, int16_t* output, int16_t frames) {
    auto* r = static_cast<Recorder*>(state);
    const int n = r->callSamples * frames;
    for (int i = 0; i < n; ++i) {
        output[i] = static_cast<int16_t>(r->lastCount > 0 ? r->last[i % r->lastCount] / 2 : 0);
    }
    r->print->value(0xC0CE);
    r->print->value(frames);
    return n;
}

int recordedInit(void* state) {
    static_cast<Recorder*>(state)->print->value(0x1417);
    return 0;
}

int recordedErrorCode(void*) {
    return 77;
}

int recordedDuration(void*, const uint8_t*, int16_t lengthBytes) {
    return lengthBytes / 2;
}

int recordedMediaInfo(void* state) {
    auto* r = static_cast<Recorder*>(state);
    return r->noiseFrames && r->lastCount > 0 && r->last[0] > 0 ? 1 : 0;
}

int vadInit(void*) {
    return 0;
}
int vadSetMode(void*, int) {
    return 0;
}
int vadDetect(void* state, int, const int16_t* samples, int count) {
    int64_t energy = 0;
    for (int i = 0; i < count; ++i) energy += int64_t{samples[i]} * samples[i];
    static_cast<Fingerprint*>(state)->value(energy);
    return energy / count > 250000 ? 1 : 0;
}

enum class Extra {
    kNone,
    kSilenceDescriptors,
    kToneEvents,
    kRedundantCopies,
    kDecoderNoise,
    kAltConceal,
    kRepeat,
    kPullsWithoutDecoding,
    kSyncPackets,
    kRateChange,
    kLongOutage,
    kDecodeErrors,
};

struct Case {
    const char* name;
    int rate;
    int packetMs;
    int seconds;
    int lossPercent;
    int jitterMs;         // each packet delayed 0..jitterMs
    int skewPerThousand;  // the sender's clock this much fast (negative: slow)
    Extra extra;
    uint64_t plain;
    uint64_t shared;
};

constexpr int kPayloadSpeech = 1;
constexpr int kPayloadOtherRate = 2;
constexpr int kPayloadRed = 99;
constexpr int kPayloadTone = 101;
constexpr int kPayloadNoise = 13;

// One engine of a case: its memory, decoder and descriptor state.
struct Player {
    std::vector<uint64_t> instanceMemory;
    std::vector<uint64_t> packetMemory;
    void* inst = nullptr;
    Recorder recorder;
    JbCngDecoder* cng = nullptr;

    Player(const Case& c, Fingerprint* print) {
        recorder.print = print;
        recorder.callSamples = c.rate / 100;
        recorder.noiseFrames = c.extra == Extra::kDecoderNoise;
        recorder.failEvery = c.extra == Extra::kDecodeErrors ? 23 : 0;
        int bytes = 0;
        WebRtcNetEQ_InstanceBytes(&bytes);
        instanceMemory.assign(static_cast<size_t>(bytes + 7) / 8, 0);
        WebRtcNetEQ_BindInstance(&inst, instanceMemory.data());
        const int ids[] = {pcmId(c.rate), kDecoderPcm16B16k, kDecoderComfortNoise};
        int maxPackets = 0, packetBytes = 0, overhead = 0;
        WebRtcNetEQ_PacketBufferNeeds(inst, ids, 3, 2, &maxPackets, &packetBytes, &overhead);
        packetMemory.assign(static_cast<size_t>(packetBytes + 7) / 8, 0);
        WebRtcNetEQ_BindPacketBuffer(inst, maxPackets, packetMemory.data(), packetBytes);
        WebRtcNetEQ_Setup(inst, static_cast<uint32_t>(c.rate));
        addPcm(pcmId(c.rate), kPayloadSpeech, c.rate);
        if (c.extra == Extra::kRateChange) addPcm(kDecoderPcm16B16k, kPayloadOtherRate, 16000);
        if (c.extra == Extra::kSilenceDescriptors || c.extra == Extra::kLongOutage ||
            c.extra == Extra::kPullsWithoutDecoding) {
            JbCngDecoderCreate(&cng);
            DecoderDefinition def;
            def.id = kDecoderComfortNoise;
            def.payloadType = kPayloadNoise;
            def.sampleRate = static_cast<uint16_t>(c.rate);
            def.state = cng;
            EXPECT_EQ(0, WebRtcNetEQ_AddCodec(inst, &def));
        }
        if (c.extra == Extra::kToneEvents) {
            DecoderDefinition def;
            def.id = kDecoderToneEvent;
            def.payloadType = kPayloadTone;
            def.sampleRate = static_cast<uint16_t>(c.rate);
            EXPECT_EQ(0, WebRtcNetEQ_AddCodec(inst, &def));
            EXPECT_EQ(0, WebRtcNetEQ_EnableTonePlayout(inst, 1));
        }
        if (c.extra == Extra::kRedundantCopies) {
            DecoderDefinition def;
            def.id = kDecoderRed;
            def.payloadType = kPayloadRed;
            def.sampleRate = static_cast<uint16_t>(c.rate);
            EXPECT_EQ(0, WebRtcNetEQ_AddCodec(inst, &def));
        }
        if (c.extra == Extra::kAltConceal) {
            EXPECT_EQ(0, WebRtcNetEQ_SetPlayMode(inst, 1));
        }
        if (c.extra == Extra::kRepeat) {
            EXPECT_EQ(0, WebRtcNetEQ_SetPlayMode(inst, 2));
        }
        if (c.extra == Extra::kSyncPackets) WebRtcNetEQ_EnableSyncPackets(inst, 1);
        if (c.extra == Extra::kLongOutage) {
            EXPECT_EQ(0, WebRtcNetEQ_SetNoiseMode(inst, 1));
        }
        if (c.extra == Extra::kNone) {
            EXPECT_EQ(0, WebRtcNetEQ_SetAddedDelay(inst, 40));
            EXPECT_EQ(0,
                      WebRtcNetEQ_AttachVoiceDetector(inst, print, vadInit, vadSetMode, vadDetect));
        }
    }
    ~Player() {
        if (cng != nullptr) JbCngDecoderFree(cng);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    static int pcmId(int rate) {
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

    void addPcm(int id, int payloadType, int rate) {
        DecoderDefinition def;
        def.id = id;
        def.payloadType = static_cast<int16_t>(payloadType);
        def.decode = recordedDecode;
        def.decodeRedundant = recordedDecode;
        def.decodeConceal = recordedConceal;
        def.decoderInit = recordedInit;
        def.duration = recordedDuration;
        def.mediaInfo = recordedMediaInfo;
        def.errorCode = recordedErrorCode;
        def.state = &recorder;
        def.sampleRate = static_cast<uint16_t>(rate);
        EXPECT_EQ(0, WebRtcNetEQ_AddCodec(inst, &def));
    }

    EngineInst* records() const { return static_cast<EngineInst*>(inst); }
};

// One packet as it reaches the receiver.
struct Arrival {
    int index;
    int atMs;
};

std::vector<Arrival> arrivalsOf(const Case& c, uint32_t seed) {
    Lcg random{seed};
    std::vector<Arrival> out;
    const int packets = c.seconds * 1000 / c.packetMs;
    for (int k = 0; k < packets; ++k) {
        const int delay = c.jitterMs > 0 ? random.below(c.jitterMs + 1) : 0;
        const bool lost = k * c.packetMs >= 500 && random.below(100) < c.lossPercent;
        const bool outage =
            c.extra == Extra::kLongOutage && k * c.packetMs >= 1000 && k * c.packetMs < 3300;
        if (lost || outage) continue;
        out.push_back({k, k * c.packetMs * (1000 - c.skewPerThousand) / 1000 + delay});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
    return out;
}

// The 16 kHz streams' timestamps wrap after two seconds.
uint32_t timestampBase(const Case& c) {
    return c.rate == 16000 ? 0u - 2u * 16000u : 0u;
}

// Sends packet k of the case's stream (or what the case sends in its place).
void send(Player& p, const Case& c, const std::vector<int16_t>& signal,
          const std::vector<int16_t>& otherRate, int k, uint32_t arrival) {
    const int n = c.rate * c.packetMs / 1000;
    RtpHeaderInfo header;
    header.ssrc = 0x5eed;
    header.sequenceNumber = static_cast<uint16_t>(k);
    header.timestamp = timestampBase(c) + static_cast<uint32_t>(k * n);
    header.payloadType = kPayloadSpeech;
    const int ms = k * c.packetMs;
    // At 16 kHz the descriptors come first, before any speech.
    const int quietPhase = c.rate == 16000 ? 2 : 0;
    const bool quiet = (ms / 1000 + quietPhase) % 3 == 2;
    const int16_t* samples = signal.data() + k * n;
    auto speech = [&] {
        WebRtcNetEQ_InsertPayload(p.inst, &header, reinterpret_cast<const uint8_t*>(samples), n * 2,
                                  arrival);
    };
    switch (c.extra) {
        case Extra::kSilenceDescriptors:
        case Extra::kLongOutage:
        case Extra::kPullsWithoutDecoding:
            if (quiet) {
                // A descriptor when the silence starts and every 100 ms after,
                // each with a late copy of the one before.
                if (ms % 100 < c.packetMs) {
                    header.payloadType = kPayloadNoise;
                    const uint8_t sid[] = {static_cast<uint8_t>(60 + (ms / 100) % 10), 120, 130,
                                           110, 140};
                    WebRtcNetEQ_InsertPayload(p.inst, &header, sid, sizeof(sid), arrival);
                    const int before = 100 / c.packetMs;
                    if (k >= before) {
                        RtpHeaderInfo stale = header;
                        stale.sequenceNumber = static_cast<uint16_t>(k - before);
                        stale.timestamp =
                            timestampBase(c) + static_cast<uint32_t>((k - before) * n);
                        WebRtcNetEQ_InsertPayload(p.inst, &stale, sid, sizeof(sid), arrival);
                    }
                }
                return;
            }
            speech();
            return;
        case Extra::kToneEvents: {
            // A 500 ms key press from 1.2 s with speech under it, another from
            // 2.5 s in place of the speech.
            const int start = ms >= 2500 ? 2500 : 1200;
            if ((ms >= 1200 && ms < 1700) || (ms >= 2500 && ms < 3000)) {
                const int length = (ms - start + c.packetMs) * c.rate / 1000;
                const bool end = ms + c.packetMs >= start + 500;
                RtpHeaderInfo tone = header;
                tone.payloadType = kPayloadTone;
                tone.sequenceNumber = static_cast<uint16_t>(30000 + k);
                tone.timestamp = timestampBase(c) + static_cast<uint32_t>(start * c.rate / 1000);
                const uint8_t event[4] = {static_cast<uint8_t>(start == 1200 ? 5 : 11),
                                          static_cast<uint8_t>(10 | (end ? 0x80 : 0)),
                                          static_cast<uint8_t>(length >> 8),
                                          static_cast<uint8_t>(length & 0xFF)};
                WebRtcNetEQ_InsertPayload(p.inst, &tone, event, 4, arrival);
                if (start == 2500) return;
            }
            speech();
            return;
        }
        case Extra::kRedundantCopies: {
            // Every packet carries the one before it again.
            const int bytes = n * 2;
            const uint32_t ts = header.timestamp;
            std::vector<uint8_t> packet = {0x80,
                                           kPayloadRed,
                                           static_cast<uint8_t>(k >> 8),
                                           static_cast<uint8_t>(k),
                                           static_cast<uint8_t>(ts >> 24),
                                           static_cast<uint8_t>(ts >> 16),
                                           static_cast<uint8_t>(ts >> 8),
                                           static_cast<uint8_t>(ts),
                                           0,
                                           0,
                                           0x5e,
                                           0xed};
            const auto offset = static_cast<uint16_t>(n);
            packet.insert(packet.end(),
                          {0x80 | kPayloadSpeech, static_cast<uint8_t>(offset >> 6),
                           static_cast<uint8_t>(((offset & 0x3F) << 2) | (bytes >> 8)),
                           static_cast<uint8_t>(bytes & 0xFF), kPayloadSpeech});
            const auto* previous =
                reinterpret_cast<const uint8_t*>(signal.data() + std::max(k - 1, 0) * n);
            packet.insert(packet.end(), previous, previous + bytes);
            const auto* current = reinterpret_cast<const uint8_t*>(samples);
            packet.insert(packet.end(), current, current + bytes);
            WebRtcNetEQ_InsertPacket(p.inst, packet.data(), static_cast<int>(packet.size()),
                                     arrival);
            return;
        }
        case Extra::kSyncPackets:
            if (k % 17 == 9) {
                WebRtcNetEQ_InsertSyncPacket(p.inst, &header, arrival);
                return;
            }
            speech();
            return;
        case Extra::kRateChange: {
            // From the middle on the sender switches to a 16 kHz payload type.
            const int switchAt = c.seconds * 1000 / c.packetMs / 2;
            if (k >= switchAt) {
                const int n16 = 16000 * c.packetMs / 1000;
                header.payloadType = kPayloadOtherRate;
                header.timestamp = timestampBase(c) +
                                   static_cast<uint32_t>(switchAt * n * 2 + (k - switchAt) * n16);
                WebRtcNetEQ_InsertPayload(
                    p.inst, &header, reinterpret_cast<const uint8_t*>(otherRate.data() + k * n16),
                    n16 * 2, arrival);
                return;
            }
            speech();
            return;
        }
        default:
            speech();
            return;
    }
}

// What each pull leaves behind besides its samples.
void recordState(Fingerprint& print, const Player& p, int result, int16_t count,
                 const int16_t* out) {
    const EngineInst* e = p.records();
    print.value(result);
    if (result != 0) print.value(WebRtcNetEQ_LastErrorCode(p.inst));
    print.value(count);
    print.bytes(out, static_cast<size_t>(std::max<int16_t>(count, 0)) * 2);
    print.value(e->signal.lastMode);
    print.value(e->signal.playedTs);
    print.value(e->signal.bufEndTs);
    print.value(e->signal.playPos);
    print.value(e->signal.addedSamples);
    print.value(e->control.expectedTs);
    print.value(e->control.consecutiveConcealments);
    print.value(e->control.level.noiseKind);
    print.value(e->control.level.noisePlayedTs);
    print.value(e->control.level.delay.sampleMemory);
    print.value(e->control.level.delay.timeScaleHold);
    print.value(e->control.level.delay.filteredLevel);
    print.value(e->control.store.count);
    print.value(e->control.store.packetSizeSamples);
}

// Runs the case; shared: as a master and slave pair instead of one plain engine.
uint64_t run(const Case& c, bool shared) {
    Fingerprint print;
    const std::vector<int16_t> signal = voicedSignal(c.rate, c.seconds, 7);
    const std::vector<int16_t> otherRate = voicedSignal(16000, c.seconds, 8);
    const std::vector<int16_t> slaveSignal = voicedSignal(c.rate, c.seconds, 9);
    const std::vector<Arrival> arrivals = arrivalsOf(c, static_cast<uint32_t>(c.rate + c.packetMs));
    Player master(c, &print);
    Player slave(c, &print);
    StereoSyncInfo sync{};
    size_t next = 0;
    const int pulls = c.seconds * 100;
    for (int t = 0; t < pulls; ++t) {
        const int now = t * 10;
        while (next < arrivals.size() && arrivals[next].atMs <= now) {
            const uint32_t arrival = static_cast<uint32_t>(now * (c.rate / 1000));
            send(master, c, signal, otherRate, arrivals[next].index, arrival);
            if (shared) send(slave, c, slaveSignal, otherRate, arrivals[next].index, arrival);
            ++next;
        }
        int16_t out[960];
        int16_t count = 0;
        if (!shared) {
            const bool withoutDecoding = c.extra == Extra::kPullsWithoutDecoding && t % 50 >= 44;
            const int r = withoutDecoding
                              ? WebRtcNetEQ_PlayOutWithoutDecoding(master.inst, out, &count)
                              : WebRtcNetEQ_PlayOut(master.inst, out, &count);
            recordState(print, master, r, count, out);
            continue;
        }
        int r = WebRtcNetEQ_PlayOutShared(master.inst, out, &count, &sync, 1);
        recordState(print, master, r, count, out);
        print.value(sync.masterInstr);
        print.value(sync.masterNote);
        print.value(sync.masterEndTs);
        print.value(sync.masterLeft);
        r = WebRtcNetEQ_PlayOutShared(slave.inst, out, &count, &sync, 0);
        recordState(print, slave, r, count, out);
    }
    NetworkStatsRecord stats;
    WebRtcNetEQ_ReadNetworkStats(master.inst, &stats);
    print.bytes(&stats, sizeof(stats));
    return print.hash;
}

const Case kCases[] = {
    // name, rate, packet ms, seconds, loss %, jitter ms, skew per thousand, extra, fingerprints
    {"loss8k", 8000, 20, 4, 8, 0, 0, Extra::kNone, 0x73e4dc79c3d79a9bull, 0xebd13af2d36fdfeeull},
    {"jitter16k", 16000, 20, 4, 3, 80, 0, Extra::kNone, 0xe30efca7af02886eull,
     0x34fa8c2e05b59e2bull},
    {"fastSender32k", 32000, 10, 4, 0, 30, 20, Extra::kNone, 0xb94c7d2e731939a5ull,
     0x9fa7fb04dcf71247ull},
    {"slowSender48k", 48000, 20, 4, 2, 30, -20, Extra::kNone, 0x90e606436e2ac54cull,
     0xddec993545094519ull},
    {"descriptors8k", 8000, 20, 4, 5, 20, 0, Extra::kSilenceDescriptors, 0x8f551f5866d437c1ull,
     0x1a4e4619c411aa03ull},
    {"descriptors16k", 16000, 30, 4, 5, 40, 0, Extra::kSilenceDescriptors, 0x74547ebf17c299adull,
     0xde2f42ff993c71aaull},
    {"fastSender16k", 16000, 30, 4, 0, 20, 30, Extra::kNone, 0x4e20c8da191196d1ull,
     0x181deb29e7c0b66bull},
    {"decodeErrors16k", 16000, 20, 3, 5, 20, 0, Extra::kDecodeErrors, 0xb5239511483b5748ull,
     0x8b51a6f7410766dbull},
    {"tones8k", 8000, 20, 4, 3, 20, 0, Extra::kToneEvents, 0x455691a2c52e821eull,
     0xa420c0d6959ac3a1ull},
    {"tones16k", 16000, 20, 4, 0, 0, 0, Extra::kToneEvents, 0xb96b97f67374d8a5ull,
     0xced0caa5bea0f777ull},
    {"redundant8k", 8000, 20, 4, 15, 30, 0, Extra::kRedundantCopies, 0x89c31cfbd14928ddull,
     0x563cf30d40536473ull},
    {"decoderNoise16k", 16000, 20, 4, 10, 30, 0, Extra::kDecoderNoise, 0xac9e314e76232a50ull,
     0x6d462ad161e1ff41ull},
    {"altConceal8k", 8000, 20, 3, 10, 20, 0, Extra::kAltConceal, 0x21732b7c3e26f7c4ull,
     0x44384967dc6fc817ull},
    {"repeat16k", 16000, 20, 3, 10, 20, 0, Extra::kRepeat, 0xa7c249ba91cabf56ull,
     0xd1cac88febbd6931ull},
    {"withoutDecoding8k", 8000, 20, 3, 5, 20, 0, Extra::kPullsWithoutDecoding,
     0xb92f9621e18f6ba3ull, 0xbcbe3cd2b436dce8ull},
    {"sync16k", 16000, 20, 3, 5, 20, 0, Extra::kSyncPackets, 0x23e4ee764a2f5ed4ull,
     0x857af6447446c2abull},
    {"rateChange8k", 8000, 20, 4, 5, 20, 0, Extra::kRateChange, 0x8ba34f6e371d1559ull,
     0x86325fcf8162a1a3ull},
    {"outage48k", 48000, 20, 5, 0, 0, 0, Extra::kLongOutage, 0x769050aa9ca53d92ull,
     0x08d73744875632f8ull},
};

class PlayoutFingerprint : public ::testing::TestWithParam<Case> {};

TEST_P(PlayoutFingerprint, EveryPullAsBefore) {
    const Case& c = GetParam();
    const uint64_t plain = run(c, false);
    const uint64_t shared = run(c, true);
    if (std::getenv("UNI_PLAYOUT_FINGERPRINT_PRINT") != nullptr) {
        std::printf("%s 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull\n", c.name, plain, shared);
    }
    EXPECT_EQ(c.plain, plain) << "plain pull";
    EXPECT_EQ(c.shared, shared) << "master and slave";
}

INSTANTIATE_TEST_SUITE_P(Patterns, PlayoutFingerprint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
