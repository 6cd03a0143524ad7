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
#include <vector>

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
            opus_decode(decoder, p.data(), static_cast<opus_int32>(p.size()), out, kBlock, 0);
            concealed = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(opus_decode(decoder, nullptr, 0, out, kBlock, 0));
        benchmark::ClobberMemory();
        ++concealed;
    }
    opus_decoder_destroy(decoder);
}
BENCHMARK(BM_Opus_Conceal10ms);

// speexdsp's put of one 20 ms packet (960 bytes of payload); every 50 puts
// the buffer is emptied untimed, so the store stays the size of a call's.
void BM_Speex_JitterPut(benchmark::State& state) {
    JitterBuffer* jitter = jitter_buffer_init(kBlock);
    std::vector<char> payload(960, 1);
    std::vector<char> outBytes(4096);
    uint32_t timestamp = 0;
    uint16_t sequence = 0;
    int puts = 0;
    for (auto _ : state) {
        JitterBufferPacket packet{payload.data(), static_cast<spx_uint32_t>(payload.size()),
                                  timestamp, 2 * kBlock, sequence, 0};
        jitter_buffer_put(jitter, &packet);
        timestamp += 2 * kBlock;
        ++sequence;
        if (++puts == 50) {
            state.PauseTiming();
            for (int k = 0; k < 100; ++k) {
                JitterBufferPacket out{outBytes.data(), static_cast<spx_uint32_t>(outBytes.size()),
                                       0, 0, 0, 0};
                spx_int32_t offset = 0;
                jitter_buffer_get(jitter, &out, kBlock, &offset);
                jitter_buffer_tick(jitter);
            }
            puts = 0;
            state.ResumeTiming();
        }
    }
    jitter_buffer_destroy(jitter);
}
BENCHMARK(BM_Speex_JitterPut);

// speexdsp's get of 10 ms (and its tick) from a steady stream: every 100
// gets, 50 packets of 20 ms are put untimed.
void BM_Speex_JitterGet(benchmark::State& state) {
    JitterBuffer* jitter = jitter_buffer_init(kBlock);
    std::vector<char> payload(960, 1);
    std::vector<char> outBytes(4096);
    uint32_t timestamp = 0;
    uint16_t sequence = 0;
    const auto put = [&]() {
        JitterBufferPacket packet{payload.data(), static_cast<spx_uint32_t>(payload.size()),
                                  timestamp, 2 * kBlock, sequence, 0};
        jitter_buffer_put(jitter, &packet);
        timestamp += 2 * kBlock;
        ++sequence;
    };
    int gets = 0;
    for (auto _ : state) {
        if (gets % 100 == 0) {
            state.PauseTiming();
            for (int k = 0; k < 50; ++k) put();
            state.ResumeTiming();
        }
        JitterBufferPacket out{outBytes.data(), static_cast<spx_uint32_t>(outBytes.size()), 0, 0,
                               0, 0};
        spx_int32_t offset = 0;
        benchmark::DoNotOptimize(jitter_buffer_get(jitter, &out, kBlock, &offset));
        jitter_buffer_tick(jitter);
        ++gets;
    }
    jitter_buffer_destroy(jitter);
}
BENCHMARK(BM_Speex_JitterGet);

}  // namespace
