// The echo canceller per 20 ms frame (two analysis banks, the adaptive chain
// with shadow filters and detectors, the synthesis bank) against speexdsp's
// canceller on 960-sample frames with a 200 ms tail; the whole chain (with the
// post filter, speech detector, AGC and the receive side) against
// webrtc-audio-processing running the same 20 ms as two 10 ms frames with echo
// cancellation, noise suppression and AGC on, with the split per stage as
// counters; and our transforms against FFTW's single-precision plans of the
// same sizes (FFTW_MEASURE).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <speex/speex_echo.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "EchoBenchSignals.h"
#include "echocanceller/canceller/EchoCanceller.h"
#include "echocanceller/canceller/Postfilter.h"
#include "echocanceller/canceller/RxLimiter.h"
#include "echocanceller/filterbank/PPF_Bank.h"
#include "echocanceller/transform/PFA_FFT_5x2N.h"
#include "echocanceller/transform/PFA_RealFFT_5x2N.h"

namespace {

constexpr int kFrame = 960;
constexpr int kFrames = 250;  // 5 s, cycled

using EchoSignals = EchoBenchSignals;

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
    auto clip = [](float v) {
        return static_cast<spx_int16_t>(std::lround(std::fmin(32767.0f, std::fmax(-32768.0f, v))));
    };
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

// Near-end talk in bursts (another shaped noise) mixed into the microphone,
// so that the post filter sees single talk, double talk and silence.
const std::vector<float>& micWithNearEnd() {
    static const std::vector<float> mic = [] {
        const EchoSignals& s = signals();
        std::vector<float> m = s.mic;
        std::mt19937 rng(8);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        float low = 0.0f;
        for (size_t n = 0; n < m.size(); ++n) {
            low += 0.3f * (noise(rng) - low);
            if ((n / 36000) % 3 == 1) m[n] += 3000.0f * low;
        }
        return m;
    }();
    return mic;
}

// The whole chain per 20 ms frame, timed per stage: the receive side (level
// processing and volume ramp), the two analysis banks, the canceller
// (shadow filters, adaptive filter, rescue decision, noise analysis,
// PostAdapt), the later stages (talk state, speech detector, AGC, post
// filter) and the synthesis bank. The counters give microseconds per frame.
void BM_Chain_OursPerFrame(benchmark::State& state) {
    const EchoSignals& s = signals();
    const std::vector<float>& micSignal = micWithNearEnd();
    auto chain = std::make_unique<C_Postfilter>();
    RxLimiter rx;
    C_PPF_Analysis micBank, spkBank;
    C_PPF_Synthesis synthesis;
    std::vector<CplxF> mic(kFrame), spk(kFrame);
    std::vector<float> reference(kFrame), out(kFrame);
    using Clock = std::chrono::steady_clock;
    double spent[5] = {};
    int frame = 0;
    for (auto _ : state) {
        const size_t at = static_cast<size_t>(frame) * kFrame;
        const Clock::time_point t0 = Clock::now();
        rx.SetRxLoss(0.0f);
        rx.Process(&s.spk[at], reference.data(), false);
        rx.ApplyVolumeRamp(reference.data());
        const Clock::time_point t1 = Clock::now();
        micBank.Process(mic.data(), &micSignal[at]);
        spkBank.Process(spk.data(), &s.spk[at]);
        const Clock::time_point t2 = Clock::now();
        CplxF* mics[1] = {mic.data()};
        chain->ShadowFilter(mics, spk.data());
        chain->EchoCanceller(mic.data(), spk.data());
        chain->UpdateRescueFlag();
        chain->C_SignalAnalysis::Process(mics, spk.data(), chain->SpkMuteDetect(),
                                         chain->ResEchoActive);
        chain->PostAdapt(false);
        const Clock::time_point t3 = Clock::now();
        chain->Process(mic.data(), spk.data(), true);
        const Clock::time_point t4 = Clock::now();
        synthesis.Process(out.data(), mic.data());
        const Clock::time_point t5 = Clock::now();
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(reference.data());
        const Clock::time_point marks[6] = {t0, t1, t2, t3, t4, t5};
        for (int i = 0; i < 5; ++i)
            spent[i] += std::chrono::duration<double, std::micro>(marks[i + 1] - marks[i]).count();
        frame = (frame + 1) % kFrames;
    }
    const char* names[5] = {"rx_us", "analysis_us", "canceller_us", "postfilter_us",
                            "synthesis_us"};
    for (int i = 0; i < 5; ++i)
        state.counters[names[i]] =
            benchmark::Counter(spent[i] / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Chain_OursPerFrame);

// webrtc-audio-processing (0.3) on the same 20 ms: two 10 ms frames, each the
// far end's reverse stream then the microphone, with echo cancellation, noise
// suppression and adaptive digital AGC on.
void BM_Chain_WebRtcApmPer20ms(benchmark::State& state) {
    const EchoSignals& s = signals();
    const std::vector<float>& micSignal = micWithNearEnd();
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->Enable(true);
    std::vector<int16_t> mic(micSignal.size()), spk(s.spk.size());
    auto clip = [](float v) {
        return static_cast<int16_t>(std::lround(std::fmin(32767.0f, std::fmax(-32768.0f, v))));
    };
    for (size_t n = 0; n < mic.size(); ++n) {
        mic[n] = clip(micSignal[n]);
        spk[n] = clip(s.spk[n]);
    }
    webrtc::AudioFrame far, near;
    for (webrtc::AudioFrame* f : {&far, &near}) {
        f->sample_rate_hz_ = 48000;
        f->num_channels_ = 1;
        f->samples_per_channel_ = 480;
    }
    int frame = 0;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half) {
            const size_t at = static_cast<size_t>(frame) * kFrame + static_cast<size_t>(half) * 480;
            std::copy(&spk[at], &spk[at] + 480, far.data_);
            std::copy(&mic[at], &mic[at] + 480, near.data_);
            apm->ProcessReverseStream(&far);
            apm->set_stream_delay_ms(0);
            apm->ProcessStream(&near);
            benchmark::DoNotOptimize(near.data_);
        }
        frame = (frame + 1) % kFrames;
    }
}
BENCHMARK(BM_Chain_WebRtcApmPer20ms);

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
