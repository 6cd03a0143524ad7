// The echo-canceller host per 20 ms of audio, as the devices drive it (one
// speaker block, then one microphone block, at 48 kHz; 20 ms blocks, and
// 10 ms blocks cut into the engine's frames by the handler), against
// webrtc-audio-processing with echo cancellation, noise suppression and AGC
// processing the same 20 ms as two 10 ms frames, and against speexdsp's
// canceller with its preprocessor on one 960-sample frame. The host's split
// between its speaker path and its microphone path is reported as counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "EchoBenchSignals.h"
#include "audio/aec/AECHandlerDURAV.h"
#include "audio/tests/support/FakeAudioDevices.h"
#include "audio/tests/support/TestAECHandler.h"
#include "testsupport/ReferenceCancellers.h"

namespace {

constexpr int kFrame = 960;

// The echo after a 60 ms bulk delay.
const EchoBenchSignals& hostSignals() {
    static const EchoBenchSignals s(2880);
    return s;
}

std::vector<int16_t> toPcm(const std::vector<float>& x) {
    std::vector<int16_t> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) y[n] = refcancel::toPcm(x[n]);
    return y;
}

// blockMs: the devices' block (10 or 20 ms).
void BM_Host_Per20ms(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0)) * 48;
    const EchoBenchSignals& s = hostSignals();
    const std::vector<int16_t> spk = toPcm(s.spk), mic = toPcm(s.mic);
    FakeAECListener listener;
    auto* host = new AECHandlerDURAV(&listener, 48000);
    auto* capturer = new FakeCapturerAudio("mic", 48000);
    auto* renderer = new FakeRendererAudio("speaker", 48000);
    host->setCapturerAudio(capturer);
    host->setRendererAudio(renderer);
    capturer->start();
    renderer->setEnabled(true);
    host->setEnabled(true);
    std::vector<int16_t> played(static_cast<size_t>(block)), captured(static_cast<size_t>(block));
    double speakerNs = 0.0, micNs = 0.0;
    size_t at = 0;
    for (auto _ : state) {
        for (int part = 0; part < kFrame / block; ++part) {
            std::copy(spk.begin() + static_cast<long>(at),
                      spk.begin() + static_cast<long>(at) + block, played.begin());
            std::copy(mic.begin() + static_cast<long>(at),
                      mic.begin() + static_cast<long>(at) + block, captured.begin());
            const auto t0 = std::chrono::steady_clock::now();
            renderer->renderInto(played);
            const auto t1 = std::chrono::steady_clock::now();
            capturer->capture(captured.data(), block);
            const auto t2 = std::chrono::steady_clock::now();
            speakerNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
            micNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
            benchmark::DoNotOptimize(captured.data());
            at = (at + static_cast<size_t>(block)) % spk.size();
        }
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["speaker_us"] = speakerNs / frames / 1000.0;
    state.counters["mic_us"] = micNs / frames / 1000.0;
    state.counters["restarts"] = host->getTotals().fullRestarts;
    host->releaseDevices();
    host->release();
    capturer->release();
    renderer->release();
}
BENCHMARK(BM_Host_Per20ms)->Arg(20)->Arg(10);

void BM_WebRtcApm_Per20ms(benchmark::State& state) {
    const EchoBenchSignals& s = hostSignals();
    refcancel::WebRtcApm apm(60);
    std::vector<float> out(kFrame);
    size_t at = 0;
    for (auto _ : state) {
        apm.process10ms(&s.mic[at], &s.spk[at], out.data());
        apm.process10ms(&s.mic[at + 480], &s.spk[at + 480], out.data() + 480);
        benchmark::DoNotOptimize(out.data());
        at = (at + kFrame) % s.spk.size();
    }
}
BENCHMARK(BM_WebRtcApm_Per20ms);

void BM_Speexdsp_Per20ms(benchmark::State& state) {
    const EchoBenchSignals& s = hostSignals();
    refcancel::SpeexWithPreprocessor speex(9600);
    std::vector<float> out(kFrame);
    size_t at = 0;
    for (auto _ : state) {
        speex.processFrame(&s.mic[at], &s.spk[at], out.data());
        benchmark::DoNotOptimize(out.data());
        at = (at + kFrame) % s.spk.size();
    }
}
BENCHMARK(BM_Speexdsp_Per20ms);

}  // namespace
