// The echo canceller per 20 ms frame (two analysis banks, the adaptive chain
// with shadow filters and detectors, the synthesis bank) against speexdsp's
// canceller on 960-sample frames with a 200 ms tail; and our transforms
// against FFTW's single-precision plans of the same sizes (FFTW_MEASURE).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <speex/speex_echo.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <memory>
#include <cstdint>
#include <random>
#include <vector>

#include "echocanceller/canceller/EchoCanceller.h"
#include "echocanceller/filterbank/PPF_Bank.h"
#include "echocanceller/transform/PFA_FFT_5x2N.h"
#include "echocanceller/transform/PFA_RealFFT_5x2N.h"

namespace {

constexpr int kFrame = 960;
constexpr int kFrames = 250;  // 5 s, cycled

// Far end: noise shaped like speech (a low-pass) in bursts; echo: the far end
// through a decaying random room of 150 ms, plus noise at -60 dBFS.
struct EchoSignals {
    std::vector<float> spk, mic;
    EchoSignals() : spk(kFrame * kFrames), mic(kFrame * kFrames) {
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        float low = 0.0f;
        for (size_t n = 0; n < spk.size(); ++n) {
            low += 0.2f * (noise(rng) - low);
            const bool talking = (n / 24000) % 4 != 3;
            spk[n] = talking ? 8000.0f * low : 0.0f;
        }
        std::vector<float> room(7200);
        for (size_t k = 0; k < room.size(); ++k) room[k] = 0.3f * noise(rng) * std::exp(-static_cast<float>(k) / 1200.0f);
        room[2] = 0.5f;
        for (size_t n = 0; n < mic.size(); ++n) {
            double acc = 23.17 * noise(rng);
            for (size_t k = 0; k < room.size() && k <= n; ++k) acc += room[k] * spk[n - k];
            mic[n] = static_cast<float>(acc);
        }
    }
};

const EchoSignals& signals() {
    static const EchoSignals s;
    return s;
}

void BM_Canceller_OursPerFrame(benchmark::State& state) {
    const EchoSignals& s = signals();
    auto canceller = std::make_unique<C_EchoCanceller>();
    C_PPF_Analysis micBank, spkBank;
    C_PPF_Synthesis synthesis;
    std::vector<CplxF> mic(kFrame), spk(kFrame);
    std::vector<float> out(kFrame);
    int frame = 0;
    for (auto _ : state) {
        const size_t at = static_cast<size_t>(frame) * kFrame;
        micBank.Process(mic.data(), &s.mic[at]);
        spkBank.Process(spk.data(), &s.spk[at]);
        CplxF* mics[1] = {mic.data()};
        canceller->ShadowFilter(mics, spk.data());
        canceller->EchoCanceller(mic.data(), spk.data());
        canceller->UpdateRescueFlag();
        canceller->Process(mics, spk.data(), canceller->SpkMuteDetect(), canceller->ResEchoActive);
        canceller->PostAdapt(false);
        synthesis.Process(out.data(), mic.data());
        benchmark::DoNotOptimize(out.data());
        frame = (frame + 1) % kFrames;
    }
}
BENCHMARK(BM_Canceller_OursPerFrame);

void BM_Canceller_SpeexdspPerFrame(benchmark::State& state) {
    const EchoSignals& s = signals();
    SpeexEchoState* echo = speex_echo_state_init(kFrame, 9600);
    int rate = 48000;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    std::vector<spx_int16_t> mic(s.mic.size()), spk(s.spk.size()), out(kFrame);
    auto clip = [](float v) { return static_cast<spx_int16_t>(std::lround(std::fmin(32767.0f, std::fmax(-32768.0f, v)))); };
    for (size_t n = 0; n < mic.size(); ++n) {
        mic[n] = clip(s.mic[n]);
        spk[n] = clip(s.spk[n]);
    }
    int frame = 0;
    for (auto _ : state) {
        const size_t at = static_cast<size_t>(frame) * kFrame;
        speex_echo_cancellation(echo, &mic[at], &spk[at], out.data());
        benchmark::DoNotOptimize(out.data());
        frame = (frame + 1) % kFrames;
    }
    speex_echo_state_destroy(echo);
}
BENCHMARK(BM_Canceller_SpeexdspPerFrame);

std::vector<float> randomFloats(size_t n) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Our transforms consume their input, so each run copies it first; the FFTW runs copy too.
void BM_RealFft1920_Ours(benchmark::State& state) {
    C_PFA_RealFFT_5x2N fft(960, 80);
    const std::vector<float> input = randomFloats(1920);
    std::vector<float> work(1920);
    std::vector<CplxF> spectrum(960);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), work.begin());
        fft.RealDFFT(spectrum.data(), work.data());
        benchmark::DoNotOptimize(spectrum.data());
    }
}
BENCHMARK(BM_RealFft1920_Ours);

void BM_RealFft1920_Fftw(benchmark::State& state) {
    float* in = fftwf_alloc_real(1920);
    fftwf_complex* out = fftwf_alloc_complex(961);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(1920, in, out, FFTW_MEASURE);
    const std::vector<float> input = randomFloats(1920);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), in);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_RealFft1920_Fftw);

void BM_ComplexFft960_Ours(benchmark::State& state) {
    C_PFA_FFT_5x2N fft(80, 960);
    const std::vector<float> raw = randomFloats(1920);
    std::vector<CplxF> input(960), work(960), out(960);
    for (int i = 0; i < 960; ++i) input[i] = CplxF{raw[2 * i], raw[2 * i + 1]};
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), work.begin());
        fft.PFA_DFFT(out.data(), work.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ComplexFft960_Ours);

void BM_ComplexFft960_Fftw(benchmark::State& state) {
    fftwf_complex* in = fftwf_alloc_complex(960);
    fftwf_complex* out = fftwf_alloc_complex(960);
    fftwf_plan plan = fftwf_plan_dft_1d(960, in, out, FFTW_FORWARD, FFTW_MEASURE);
    const std::vector<float> raw = randomFloats(1920);
    for (auto _ : state) {
        std::copy(raw.begin(), raw.end(), reinterpret_cast<float*>(in));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_ComplexFft960_Fftw);

}  // namespace
