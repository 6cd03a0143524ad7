// The jitter-buffer engine's cost per 10 ms pull at 48 kHz on each of its
// paths, and per insert, against what a call pays anyway in the same
// program: libopus decoding one 10 ms frame and concealing one 10 ms frame
// (opus_decode without data), and speexdsp's adaptive jitter buffer putting
// and getting one packet. Goals: normal playout at most 0.5x an Opus 10 ms
// decode; every other path at most 2x an Opus 10 ms concealment; an insert
// at most 2x speexdsp's put.
#include <benchmark/benchmark.h>

#include <opus.h>
#include <speex/speex_jitter.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "jitterbuffer/WebRtcNetEQ.h"
#include "jitterbuffer/cng/Cng.h"
#include "jitterbuffer/tests/support/NetEqFixture.h"
#include "testsupport/AudioTestSignal.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;  // 10 ms
constexpr int kOpusPackets = 100;

// One second of speech-like audio in 10 ms Opus packets (32 kbit/s, VoIP).
std::vector<std::vector<unsigned char>> opusPackets() {
    const std::vector<int16_t> speech = makeSpeechLikeSignal(kRate, 1.0);
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
    std::vector<std::vector<unsigned char>> packets;
    for (int i = 0; i < kOpusPackets; ++i) {
        unsigned char bytes[1500];
        const int n = opus_encode(encoder, speech.data() + i * kBlock, kBlock, bytes, sizeof bytes);
        if (n > 0) packets.emplace_back(bytes, bytes + n);
    }
    opus_encoder_destroy(encoder);
    return packets;
}

void BM_Opus_Decode10ms(benchmark::State& state) {
    const auto packets = opusPackets();
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    int16_t out[kBlock];
    size_t i = 0;
    for (auto _ : state) {
        const auto& p = packets[i++ % packets.size()];
        benchmark::DoNotOptimize(
            opus_decode(decoder, p.data(), static_cast<opus_int32>(p.size()), out, kBlock, 0));
        benchmark::ClobberMemory();
    }
    opus_decoder_destroy(decoder);
}
BENCHMARK(BM_Opus_Decode10ms);

// Concealment right after real frames: every fifth 10 ms is decoded from a
// packet (untimed), the other four are concealed (timed), as in a burst.
void BM_Opus_Conceal10ms(benchmark::State& state) {
    const auto packets = opusPackets();
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    int16_t out[kBlock];
    size_t i = 0;
    int concealed = 0;
    for (auto _ : state) {
        if (concealed == 4) {
            state.PauseTiming();
            const auto& p = packets[i++ % packets.size()];
            const int decoded =
                opus_decode(decoder, p.data(), static_cast<opus_int32>(p.size()), out, kBlock, 0);
            concealed = 0;
            state.ResumeTiming();
            if (decoded < 0) {
                state.SkipWithError("libopus did not decode a packet");
                break;
            }
        }
        benchmark::DoNotOptimize(opus_decode(decoder, nullptr, 0, out, kBlock, 0));
        benchmark::ClobberMemory();
        ++concealed;
    }
    opus_decoder_destroy(decoder);
}
BENCHMARK(BM_Opus_Conceal10ms);

// A speexdsp jitter buffer fed a steady stream of 20 ms packets (960 bytes
// of payload) and read 10 ms at a time.
class SpeexStream {
public:
    SpeexStream() : jitter_(jitter_buffer_init(kBlock)), payload_(960, 1), outBytes_(4096) {}
    ~SpeexStream() { jitter_buffer_destroy(jitter_); }
    SpeexStream(const SpeexStream&) = delete;
    SpeexStream& operator=(const SpeexStream&) = delete;

    void put() {
        JitterBufferPacket packet{payload_.data(), static_cast<spx_uint32_t>(payload_.size()),
                                  timestamp_,      2 * kBlock,
                                  sequence_,       0};
        jitter_buffer_put(jitter_, &packet);
        timestamp_ += 2 * kBlock;
        ++sequence_;
    }

    // One 10 ms get and its tick; the get's result.
    int get() {
        JitterBufferPacket out{
            outBytes_.data(), static_cast<spx_uint32_t>(outBytes_.size()), 0, 0, 0, 0};
        spx_int32_t offset = 0;
        const int result = jitter_buffer_get(jitter_, &out, kBlock, &offset);
        jitter_buffer_tick(jitter_);
        return result;
    }

private:
    JitterBuffer* jitter_;
    std::vector<char> payload_;
    std::vector<char> outBytes_;
    uint32_t timestamp_ = 0;
    uint16_t sequence_ = 0;
};

// speexdsp's put of one 20 ms packet; every 50 puts the buffer is emptied
// untimed, so the store stays the size of a call's.
void BM_Speex_JitterPut(benchmark::State& state) {
    SpeexStream stream;
    int puts = 0;
    for (auto _ : state) {
        stream.put();
        if (++puts == 50) {
            state.PauseTiming();
            for (int k = 0; k < 100; ++k) stream.get();
            puts = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_Speex_JitterPut);

// speexdsp's get of 10 ms (and its tick) from a steady stream: every 100
// gets, 50 packets of 20 ms are put untimed.
void BM_Speex_JitterGet(benchmark::State& state) {
    SpeexStream stream;
    int gets = 0;
    for (auto _ : state) {
        if (gets % 100 == 0) {
            state.PauseTiming();
            for (int k = 0; k < 50; ++k) stream.put();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(stream.get());
        ++gets;
    }
}
BENCHMARK(BM_Speex_JitterGet);

// ---- the engine ----------------------------------------------------------
//
// Each path is timed on a state the engine really reaches: a scenario of
// inserts and pulls runs until a pull takes the path (told by the engine's
// activity counters, network statistics or output kind); the two memory
// blocks as they were before that pull are kept, and every iteration puts
// them back (untimed; the engine's state is all in them, pointers included,
// so a copy back to the same addresses restores it) and times that one pull.

constexpr int kPacket = kBlock;  // 10 ms packets: every normal pull decodes one
constexpr uint8_t kCnType = 13;

enum class Path { Normal, Expand, Accelerate, Preemptive, Merge, ComfortNoise };

struct Snapshot {
    std::vector<uint64_t> instance;
    std::vector<uint64_t> packets;
};

class EngineScenario {
public:
    EngineScenario() : engine_(kRate), speech_(makeSpeechLikeSignal(kRate, 8.0)) {
        JbCngDecoderCreate(&cng_);
        JbCngDecoderInit(cng_);
        DecoderDefinition noise;
        noise.id = kDecoderComfortNoise;
        noise.payloadType = kCnType;
        noise.state = cng_;
        noise.sampleRate = 8000;
        WebRtcNetEQ_AddCodec(engine_.inst, &noise);
    }
    ~EngineScenario() { JbCngDecoderFree(cng_); }

    void insert(int index, uint32_t arrivalPulls) {
        const size_t at = static_cast<size_t>(index % 700) * kPacket;
        engine_.insert(static_cast<uint16_t>(index), static_cast<uint32_t>(index * kPacket),
                       speech_.data() + at, kPacket, arrivalPulls * kPacket);
    }
    void insertSid(int index, uint32_t arrivalPulls) {
        const uint8_t sid[] = {50, 127, 140, 120, 130, 127, 125, 128, 127, 127, 127};
        RtpHeaderInfo header;
        header.payloadType = kCnType;
        header.sequenceNumber = static_cast<uint16_t>(index);
        header.timestamp = static_cast<uint32_t>(index * kPacket);
        header.ssrc = 0x1234;
        WebRtcNetEQ_InsertPayload(engine_.inst, &header, sid, sizeof sid, arrivalPulls * kPacket);
    }
    int pull() {
        int16_t out[2 * kBlock];
        int16_t count = 0;
        return WebRtcNetEQ_PlayOut(engine_.inst, out, &count);
    }
    Snapshot save() const { return {engine_.instanceMemory, engine_.packetMemory}; }
    void restore(const Snapshot& s) {
        std::memcpy(engine_.instanceMemory.data(), s.instance.data(), s.instance.size() * 8);
        std::memcpy(engine_.packetMemory.data(), s.packets.data(), s.packets.size() * 8);
    }
    void* inst() { return engine_.inst; }

    // Runs the pull and says whether it took the path.
    bool pullTakes(Path path) {
        uint32_t before[8];
        WebRtcNetEQ_ReadActivityCounts(engine_.inst, before);
        NetworkStatsRecord stats;
        WebRtcNetEQ_ReadNetworkStats(engine_.inst, &stats);
        if (pull() != 0) return false;
        uint32_t counts[8];
        WebRtcNetEQ_ReadActivityCounts(engine_.inst, counts);
        WebRtcNetEQ_ReadNetworkStats(engine_.inst, &stats);
        int kind = -1;
        WebRtcNetEQ_OutputKind(engine_.inst, &kind);
        const bool accelerate = counts[0] + counts[1] > 0 || stats.compressRateQ14 > 0;
        const bool expand = counts[2] + counts[3] > 0 || stats.expandRateQ14 > 0;
        const bool preemptive = counts[4] + counts[5] > 0 || stats.stretchRateQ14 > 0;
        const bool merge = counts[6] + counts[7] > 0;
        switch (path) {
            case Path::Normal:
                return !accelerate && !expand && !preemptive && !merge && kind == 0;
            case Path::Expand:
                return expand && !merge;
            case Path::Accelerate:
                return accelerate;
            case Path::Preemptive:
                return preemptive;
            case Path::Merge:
                return merge;
            case Path::ComfortNoise:
                return kind == 2;
        }
        return false;
    }

private:
    netEqTest::Engine engine_;
    std::vector<int16_t> speech_;
    JbCngDecoder* cng_ = nullptr;
};

// Plays the scenario's steps; before every pull from pull `from` on, keeps
// the state and answers it once that pull takes the path.
bool findState(EngineScenario& scenario, Path path, int from,
               const std::function<void(EngineScenario&, int)>& feed, int pulls, Snapshot* found) {
    for (int t = 0; t < pulls; ++t) {
        feed(scenario, t);
        if (t < from) {
            scenario.pull();
            continue;
        }
        const Snapshot before = scenario.save();
        if (scenario.pullTakes(path)) {
            *found = before;
            return true;
        }
    }
    return false;
}

void timePull(benchmark::State& state, EngineScenario& scenario, const Snapshot& snapshot) {
    for (auto _ : state) {
        state.PauseTiming();
        scenario.restore(snapshot);
        state.ResumeTiming();
        benchmark::DoNotOptimize(scenario.pull());
    }
}

void benchPath(benchmark::State& state, Path path) {
    EngineScenario scenario;
    Snapshot snapshot;
    bool ok = false;
    switch (path) {
        case Path::Normal:
            // A steady stream, one packet before every pull.
            ok = findState(
                scenario, path, 200,
                [](EngineScenario& s, int t) { s.insert(t, static_cast<uint32_t>(t)); }, 400,
                &snapshot);
            break;
        case Path::Expand:
            // The stream stops after two seconds: the first concealment.
            ok = findState(
                scenario, path, 200,
                [](EngineScenario& s, int t) {
                    if (t < 200) s.insert(t, static_cast<uint32_t>(t));
                },
                400, &snapshot);
            break;
        case Path::Accelerate:
            // 300 ms arrive at once on top of a steady stream.
            ok = findState(
                scenario, path, 200,
                [](EngineScenario& s, int t) {
                    if (t < 200) s.insert(t, static_cast<uint32_t>(t));
                    if (t == 200) {
                        for (int k = 200; k < 230; ++k) s.insert(k, 200);
                    }
                },
                400, &snapshot);
            break;
        case Path::Preemptive:
            // The minimum delay rises to 200 ms under a steady stream.
            ok = findState(
                scenario, path, 200,
                [](EngineScenario& s, int t) {
                    s.insert(t, static_cast<uint32_t>(t));
                    if (t == 200) WebRtcNetEQ_SetLowestDelay(s.inst(), 200);
                },
                400, &snapshot);
            break;
        case Path::Merge:
            // Two packets lost: concealment, then the next packet is merged.
            ok = findState(
                scenario, path, 200,
                [](EngineScenario& s, int t) {
                    if (t < 200 || t >= 203) s.insert(t, static_cast<uint32_t>(t));
                },
                400, &snapshot);
            break;
        case Path::ComfortNoise:
            // The sender falls silent and sends one descriptor.
            ok = findState(
                scenario, path, 200,
                [](EngineScenario& s, int t) {
                    if (t < 200) s.insert(t, static_cast<uint32_t>(t));
                    if (t == 200) s.insertSid(200, 200);
                },
                400, &snapshot);
            break;
    }
    if (!ok) {
        state.SkipWithError("the scenario never took the path");
        return;
    }
    timePull(state, scenario, snapshot);
}

void BM_Engine_PlayOut_Normal(benchmark::State& state) {
    benchPath(state, Path::Normal);
}
void BM_Engine_PlayOut_Expand(benchmark::State& state) {
    benchPath(state, Path::Expand);
}
void BM_Engine_PlayOut_Accelerate(benchmark::State& state) {
    benchPath(state, Path::Accelerate);
}
void BM_Engine_PlayOut_Preemptive(benchmark::State& state) {
    benchPath(state, Path::Preemptive);
}
void BM_Engine_PlayOut_Merge(benchmark::State& state) {
    benchPath(state, Path::Merge);
}
void BM_Engine_PlayOut_ComfortNoise(benchmark::State& state) {
    benchPath(state, Path::ComfortNoise);
}
BENCHMARK(BM_Engine_PlayOut_Normal);
BENCHMARK(BM_Engine_PlayOut_Expand);
BENCHMARK(BM_Engine_PlayOut_Accelerate);
BENCHMARK(BM_Engine_PlayOut_Preemptive);
BENCHMARK(BM_Engine_PlayOut_Merge);
BENCHMARK(BM_Engine_PlayOut_ComfortNoise);

// One whole RTP packet (10 ms of 16-bit PCM at 48 kHz) into a store that
// holds a call's usual few packets; the state is put back every 50 inserts
// (untimed), as speexdsp's put is drained.
void BM_Engine_InsertPacket(benchmark::State& state) {
    EngineScenario scenario;
    for (int t = 0; t < 200; ++t) {
        scenario.insert(t, static_cast<uint32_t>(t));
        scenario.pull();
    }
    const Snapshot snapshot = scenario.save();
    const std::vector<int16_t> speech = makeSpeechLikeSignal(kRate, 0.01);
    std::vector<std::vector<uint8_t>> packets;
    for (int k = 0; k < 50; ++k) {
        std::vector<uint8_t> bytes(12 + 2 * kPacket);
        const uint16_t sequence = static_cast<uint16_t>(200 + k);
        const uint32_t timestamp = static_cast<uint32_t>((200 + k) * kPacket);
        bytes[0] = 0x80;
        bytes[1] = 1;
        bytes[2] = static_cast<uint8_t>(sequence >> 8);
        bytes[3] = static_cast<uint8_t>(sequence);
        for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        bytes[10] = 0x12;
        bytes[11] = 0x34;
        std::memcpy(bytes.data() + 12, speech.data(), 2 * kPacket);
        packets.push_back(std::move(bytes));
    }
    size_t next = 0;
    for (auto _ : state) {
        if (next == packets.size()) {
            state.PauseTiming();
            scenario.restore(snapshot);
            next = 0;
            state.ResumeTiming();
        }
        const std::vector<uint8_t>& p = packets[next++];
        benchmark::DoNotOptimize(WebRtcNetEQ_InsertPacket(scenario.inst(), p.data(),
                                                          static_cast<int>(p.size()),
                                                          static_cast<uint32_t>(200 * kPacket)));
    }
}
BENCHMARK(BM_Engine_InsertPacket);

}  // namespace
