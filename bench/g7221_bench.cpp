// G.722.1 and Annex C per 20 ms frame: the 16 kHz codec's encoder and
// decoder, and the 32 kHz core in its plain and SSE2 forms (encode: analysis
// window plus coding; decode: decoding plus synthesis), with the two
// analysis (window, shift, forward DCT) and synthesis (inverse DCT, shift,
// overlap-add) on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/g7221/CodecG7221.h"
#include "codec/g7221/G7221CCore.h"

namespace {

// Voiced sound with harmonics and a little noise, as int16.
std::vector<int16_t> voice(int rate, int samples) {
    // The noise generator starts from the same value on each call, so a given rate and length give
    // the same samples in every run and timings stay comparable.
    std::vector<int16_t> out(samples);
    uint32_t noise = 1;
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        // Harmonics reach 20 * 140 = 2800 Hz, below half of either sample rate used here. With
        // weights 1/k the sum stays under 2 in magnitude, so 4000 * v keeps within about 8000 and
        // the int16 cast below cannot overflow.
        for (int k = 1; k <= 20; ++k) v += std::sin(2 * 3.14159265358979 * 140.0 * k * t) / k;
        noise = noise * 1664525u + 1013904223u;
        // The top byte, 0 to 255, less 128 gives noise from -128 to 127.
        out[i] = static_cast<int16_t>(4000.0 * v + static_cast<int>(noise >> 24) - 128);
    }
    return out;
}

// At 20 ms a frame, 50 * 320 samples at 16 kHz or 50 * 640 at 32 kHz. The 140 Hz tone completes
// whole periods in that second, so going from frame 49 back to frame 0 makes no jump in the voiced
// part.
constexpr int kFrames = 50;  // one second, cycled

void BM_G7221_Encode(benchmark::State& state) {
    const int bitrate = static_cast<int>(state.range(0));
    const std::vector<int16_t> pcm = voice(16000, 320 * kFrames);
    auto* encoder = new EncoderG7221(bitrate, false);
    // Room for the higher rate: 32000 / 50 = 640 bits, or 80 bytes.
    uint8_t out[80];
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder->encode(&pcm[(frame++ % kFrames) * 320], out));
    }
    encoder->release();
}
BENCHMARK(BM_G7221_Encode)->Arg(24000)->Arg(32000);

void BM_G7221_Decode(benchmark::State& state) {
    const int bitrate = static_cast<int>(state.range(0));
    const std::vector<int16_t> pcm = voice(16000, 320 * kFrames);
    auto* encoder = new EncoderG7221(bitrate, false);
    // Sized for 80 bytes a frame, but frames are packed at the encoder's own frame size, so the
    // decode loop must step by the same value.
    std::vector<uint8_t> coded(static_cast<size_t>(kFrames) * 80);
    const int bytes = encoder->getBytesPerFrame();
    for (int f = 0; f < kFrames; ++f)
        encoder->encode(&pcm[f * 320], &coded[static_cast<size_t>(f) * bytes]);
    encoder->release();
    auto* decoder = new DecoderG7221(nullptr, bitrate, false);
    int16_t out[320];
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder->decodeFrame(
            &coded[static_cast<size_t>(frame++ % kFrames) * bytes], out, false));
    }
    decoder->release();
}
BENCHMARK(BM_G7221_Decode)->Arg(24000)->Arg(32000);

// Annex C: range(0) the bit rate, range(1) 1 for SSE2.
void BM_G7221C_Encode(benchmark::State& state) {
    // Bits in one frame: 24000 gives 480 (60 bytes) and 48000 gives 960, which fills the 120 bytes
    // of out.
    const int bits = static_cast<int>(state.range(0)) / 50;
    // Without SSE2 support the run with argument 1 quietly times the plain code, so equal figures
    // for both may mean just that.
    const bool sse2 = state.range(1) != 0 && g7221::g7221cSse2Available();
    const std::vector<int16_t> pcm = voice(32000, 640 * kFrames);
    int16_t history[640] = {};
    int16_t coefs[640];
    uint8_t out[120];
    int frame = 0;
    for (auto _ : state) {
        // The returned shift belongs to these coefs, so the two go to the coder together. Only
        // this step has an SSE2 switch; the coding is the same in both runs.
        const int16_t shift =
            g7221::g7221cAnalyze(&pcm[(frame++ % kFrames) * 640], history, coefs, 640, sse2);
        g7221::g7221cEncode(bits, 28, coefs, shift, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_G7221C_Encode)->ArgsProduct({{24000, 32000, 48000}, {0, 1}});

void BM_G7221C_Decode(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0)) / 50;
    const bool sse2 = state.range(1) != 0 && g7221::g7221cSse2Available();
    const std::vector<int16_t> pcm = voice(32000, 640 * kFrames);
    std::vector<uint8_t> coded(static_cast<size_t>(kFrames) * 120);
    int16_t history[640] = {};
    int16_t coefs[640];
    for (int f = 0; f < kFrames; ++f) {
        // Prepared with the plain analysis whatever the argument, so both forms decode identical
        // bits.
        const int16_t shift = g7221::g7221cAnalyze(&pcm[f * 640], history, coefs, 640, false);
        g7221::g7221cEncode(bits, 28, coefs, shift, &coded[static_cast<size_t>(f) * 120]);
    }
    // State from here to oldMagShift lives outside the loop because decoding and synthesis carry
    // it from frame to frame.
    int16_t seeds[4] = {1, 1, 1, 1};
    int16_t oldCoefs[640] = {};
    int16_t oldSamples[320] = {};
    int16_t magShift = 0;
    int16_t oldMagShift = 0;
    int16_t out[640];
    int frame = 0;
    for (auto _ : state) {
        // Slots are 120 bytes apart at every rate, while the reader gets the frame's real bit
        // count: 480 of a slot's 960 bits at 24000.
        g7221::BitReader reader(&coded[static_cast<size_t>(frame++ % kFrames) * 120], bits, true);
        g7221::g7221cDecode(&reader, seeds, 28, coefs, &magShift, &oldMagShift, oldCoefs, false);
        // Must follow the decode, which fills coefs and magShift.
        g7221::g7221cSynthesize(coefs, oldSamples, out, 640, magShift, sse2);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_G7221C_Decode)->ArgsProduct({{24000, 32000, 48000}, {0, 1}});

void BM_G7221C_Analyze(benchmark::State& state) {
    const bool sse2 = state.range(0) != 0 && g7221::g7221cSse2Available();
    const std::vector<int16_t> pcm = voice(32000, 640 * kFrames);
    int16_t history[640] = {};
    int16_t coefs[640];
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            g7221::g7221cAnalyze(&pcm[(frame++ % kFrames) * 640], history, coefs, 640, sse2));
    }
}
BENCHMARK(BM_G7221C_Analyze)->Arg(0)->Arg(1);

void BM_G7221C_Synthesize(benchmark::State& state) {
    const bool sse2 = state.range(0) != 0 && g7221::g7221cSse2Available();
    // Voice samples stand in for coefficients: the output is no meaningful sound, only a steady
    // load with a fixed shift of 2.
    const std::vector<int16_t> coefs = voice(32000, 640);
    int16_t oldSamples[320] = {};
    int16_t out[640];
    for (auto _ : state) {
        g7221::g7221cSynthesize(coefs.data(), oldSamples, out, 640, 2, sse2);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_G7221C_Synthesize)->Arg(0)->Arg(1);

}  // namespace
