// The audio engine's costs. The sample-rate converter in nanoseconds per
// input sample for 48 -> 16, 16 -> 48 and 44.1 -> 48 kHz against speexdsp's
// resampler at quality 3 and 5, libsamplerate's SINC_FASTEST and libsoxr's
// low quality, each converting the same 10 ms blocks of a tone with its state
// kept between blocks. Then the engine: 20 ms of a 48 kHz microphone and
// loudspeaker with four 16 kHz call lines (distribution, conversion, jitter
// buffers, mixing) against the same conversions and saturating sums written
// as a bare loop.
#include <benchmark/benchmark.h>

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/aec/AECHandlerHolder.h"
#include "audio/engine/CapturerEngineAudioLine.h"
#include "audio/engine/EngineAudio.h"
#include "audio/resampler/AudioResampler.h"
#include "base/time/MillisecondClock.h"
#include "devicemodel/CapturerAudio.h"
#include "rtp/packet/RtpHeader.h"

namespace {

// Rates in Hz. A pair is picked by index through a benchmark's first argument, state.range(0).
struct RatePair {
    int in;
    int out;
};
// The registrations below pass the indexes 0 to 2 literally, so a pair added here runs only once
// those ranges grow with it. The list covers a 3:1 reduction, a 1:3 increase and the uneven
// 147:160 ratio of 44.1 to 48 kHz.
constexpr RatePair kPairs[] = {{48000, 16000}, {16000, 48000}, {44100, 48000}};

// Ten milliseconds of a 700 Hz sine: rate / 100 gives 480, 160 or 441 samples for the input rates
// used. Ten milliseconds hold exactly 7 periods, so feeding the same block again and again
// continues the tone without a jump at the seam, which matters because the converters keep their
// state between blocks. The peak of 12000 stays well inside 16 bits.
std::vector<int16_t> toneBlock(int rate) {
    std::vector<int16_t> x(static_cast<size_t>(rate / 100));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(12000 *
                                    std::sin(2.0 * M_PI * 700.0 * static_cast<double>(i) / rate));
    return x;
}

// Buffers and converter are set up before the timed loop, so an iteration is one process() call on
// one 10 ms block. The output size comes from the converter itself, unlike the oversized buffers
// given to the libraries below.
void BM_ResamplerOurs(benchmark::State& state) {
    const RatePair pair = kPairs[state.range(0)];
    const std::vector<int16_t> in = toneBlock(pair.in);
    AudioResampler resampler(pair.in, pair.out);
    std::vector<int16_t> out(
        static_cast<size_t>(resampler.getOutputLength(static_cast<int>(in.size()))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler.process(
            in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(out.size())));
    }
    state.SetLabel(std::to_string(pair.in) + "->" + std::to_string(pair.out));
    // The rate counter multiplies the block's samples by the iterations and divides by the time;
    // kInvert turns samples per second into seconds per sample. With 480 samples, 1000 iterations
    // in 2.4 ms are 2e8 samples per second, inverted 5e-9, which the console prints with an "n"
    // suffix.
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(in.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Takes two arguments: the index of the rate pair and speexdsp's quality level, which the label
// repeats as "q3" or "q5".
void BM_ResamplerSpeex(benchmark::State& state) {
    const RatePair pair = kPairs[state.range(0)];
    const int quality = static_cast<int>(state.range(1));
    const std::vector<int16_t> in = toneBlock(pair.in);
    int error = 0;
    SpeexResamplerState* speex =
        speex_resampler_init(1, static_cast<spx_uint32_t>(pair.in),
                             static_cast<spx_uint32_t>(pair.out), quality, &error);
    // The largest ratio in kPairs is 3, so four times the input plus 16 leaves room to spare: 160
    // samples in give about 480 out, and the buffer holds 656. The output space therefore never
    // limits a conversion.
    std::vector<int16_t> out(in.size() * 4 + 16);
    for (auto _ : state) {
        // Both lengths are in-out arguments: speexdsp overwrites them with the samples consumed
        // and produced. They must be set afresh in each iteration, or the next call would work
        // with the previous call's results.
        spx_uint32_t inLength = static_cast<spx_uint32_t>(in.size());
        spx_uint32_t outLength = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_int(speex, 0, in.data(), &inLength, out.data(), &outLength);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(speex);
    state.SetLabel(std::to_string(pair.in) + "->" + std::to_string(pair.out) + " q" +
                   std::to_string(quality));
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(in.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ResamplerLibsamplerate(benchmark::State& state) {
    const RatePair pair = kPairs[state.range(0)];
    const std::vector<int16_t> in16 = toneBlock(pair.in);
    int error = 0;
    SRC_STATE* src = src_new(SRC_SINC_FASTEST, 1, &error);
    std::vector<float> in(in16.size());
    std::vector<float> out(in16.size() * 4 + 16);
    std::vector<int16_t> out16(out.size());
    for (auto _ : state) {
        // The 16-bit conversions belong to the work: our converter takes and gives 16 bits.
        src_short_to_float_array(in16.data(), in.data(), static_cast<int>(in.size()));
        // Zeroing the struct leaves end_of_input at 0, which tells libsamplerate that more blocks
        // follow, so its filter history carries over to the next iteration.
        SRC_DATA data{};
        data.data_in = in.data();
        data.data_out = out.data();
        data.input_frames = static_cast<long>(in.size());
        data.output_frames = static_cast<long>(out.size());
        // The cast comes before the division: in integers 16000 / 48000 would be 0, not a third.
        data.src_ratio = static_cast<double>(pair.out) / pair.in;
        src_process(src, &data);
        // Only the frames produced by this call are converted back. Their number can differ from
        // block to block, as the converter holds samples back in its filter.
        src_float_to_short_array(out.data(), out16.data(),
                                 static_cast<int>(data.output_frames_gen));
        benchmark::DoNotOptimize(out16.data());
    }
    src_delete(src);
    state.SetLabel(std::to_string(pair.in) + "->" + std::to_string(pair.out));
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(in.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ResamplerSoxrLow(benchmark::State& state) {
    const RatePair pair = kPairs[state.range(0)];
    const std::vector<int16_t> in = toneBlock(pair.in);
    // 16-bit interleaved samples on both sides, so soxr does the conversion from and to its
    // internal format itself and no separate step is needed as with libsamplerate.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(pair.in, pair.out, 1, &error, &io, &quality, nullptr);
    std::vector<int16_t> out(in.size() * 4 + 16);
    for (auto _ : state) {
        size_t done = 0;
        soxr_process(soxr, in.data(), in.size(), nullptr, out.data(), out.size(), &done);
        benchmark::DoNotOptimize(done);
    }
    soxr_delete(soxr);
    state.SetLabel(std::to_string(pair.in) + "->" + std::to_string(pair.out));
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(in.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// DenseRange includes both ends, so this runs the indexes 0, 1 and 2 of kPairs. The ArgsProduct
// below crosses the same three with two qualities, six runs in all.
BENCHMARK(BM_ResamplerOurs)->DenseRange(0, 2);
BENCHMARK(BM_ResamplerSpeex)->ArgsProduct({{0, 1, 2}, {3, 5}});
BENCHMARK(BM_ResamplerLibsamplerate)->DenseRange(0, 2);
BENCHMARK(BM_ResamplerSoxrLow)->DenseRange(0, 2);

// A microphone without a device behind it: it reports itself open and started, refuses format
// changes, and has no thread of its own. The benchmark pushes blocks through
// dispatchToListeners(), and they must match the 48 kHz mono format reported here.
class BenchCapturer : public CapturerAudioWithAEC {
public:
    BenchCapturer() : CapturerAudioWithAEC(UniStr("mic"), 4) {}
    const char* getClassName() override { return "BenchCapturer"; }
    bool isOpen() override { return true; }
    bool start() override { return true; }
    bool pause() override { return true; }
    bool stop() override { return true; }
    State getState() override { return STATE_STARTED; }
    int getQuery0() override { return 0; }
    int getSupportedAudioFormatCount() override { return 1; }
    AudioFormat getSupportedAudioFormatAt(int) override { return getAudioFormat(); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    AudioFormat getAudioFormat() override { return AudioFormat::pcm48kMono(); }
    bool setMute(bool) override { return false; }
    bool isMuted() override { return false; }
};

// The playing counterpart, also without a device or thread: audio is pulled by calling
// notifyRenderedSamples(). The rate is a parameter because the same class serves as the 48 kHz
// loudspeaker and as each call's 16 kHz sender.
class BenchRenderer : public RendererAudioWithAEC {
public:
    explicit BenchRenderer(int rate) : RendererAudioWithAEC(UniStr("spk"), 3), rate_(rate) {}
    const char* getClassName() override { return "BenchRenderer"; }
    bool isOpen() override { return true; }
    bool isEnabled() override { return true; }
    bool setEnabled(bool) override { return true; }
    AudioFormat getAudioFormat() override { return AudioFormat::pcmMono(rate_); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool) override { return false; }
    bool isMuted() override { return false; }

private:
    int rate_;
};

// Used by the engine run and the bare loop alike, so that both do the work of the same number of
// calls.
constexpr int kCalls = 4;

// The jitter buffers keep six seconds of delay statistics: the engine runs
// on a clock that advances 20 ms per period, so that they hold what they
// hold in a real call rather than what a faster-than-real-time loop piles up.
class PeriodClock : public MillisecondClock {
public:
    uint32_t nowMs() const override { return now_; }
    void advance(uint32_t ms) { now_ += ms; }

private:
    uint32_t now_ = 1000;
};

// Index 0 of the engine holds the local microphone and loudspeaker; indexes 1 to kCalls each hold
// one call, its far end as a capturer and its sender as a renderer.
void BM_EngineMicAndFourCalls(benchmark::State& state) {
    EngineAudio* engine = new EngineAudio(nullptr);
    PeriodClock clock;
    engine->setClock(&clock);
    auto* mic = new BenchCapturer();
    auto* speaker = new BenchRenderer(48000);
    engine->setCapturer(0, mic);
    engine->setRenderer(0, speaker);
    std::vector<CapturerEngineAudioLine*> farEnds;
    std::vector<BenchRenderer*> senders;
    for (int i = 0; i < kCalls; ++i) {
        farEnds.push_back(new CapturerEngineAudioLine(UniStr("far"), 16000));
        senders.push_back(new BenchRenderer(16000));
        engine->setCapturer(i + 1, farEnds.back());
        engine->setRenderer(i + 1, senders.back());
    }
    // Twenty milliseconds are 960 samples at 48 kHz and 320 at 16 kHz.
    std::vector<int16_t> micBlock(960, 1000);
    std::vector<int16_t> farBlock(320, 500);
    std::vector<int16_t> out48(960);
    std::vector<int16_t> out16(320);
    const RtpHeader rtp{.payloadType = 9, .sequenceNumber = 1, .ssrc = 0x01020304};
    // One 20 ms period on the calling thread: all inputs are delivered first, then every output is
    // pulled, and the clock moves last, so the whole period sees one time. The microphone and
    // renderer calls take bytes, hence 960 * 2 and 320 * 2.
    auto period = [&] {
        mic->dispatchToListeners(micBlock.data(), 960 * 2);
        for (auto* far : farEnds) far->feed(farBlock.data(), 320, rtp, 0, 0);
        speaker->notifyRenderedSamples(out48.data(), 960 * 2, 0);
        for (auto* sender : senders) sender->notifyRenderedSamples(out16.data(), 320 * 2, 0);
        clock.advance(20);
    };
    // These 400 periods run before timing starts and pass on the simulated clock: 400 * 20 ms is 8
    // s, more than the six seconds of statistics.
    for (int i = 0; i < 400; ++i)
        period();  // eight seconds: full delay windows  // past the jitter buffers' recovery
    for (auto _ : state) {
        period();
        benchmark::DoNotOptimize(out48.data());
    }
    state.counters["us_per_20ms"] = benchmark::Counter(
        1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The bound is inclusive: index 0 and the four calls make five pairs to detach. This happens
    // before the engine and the devices are released.
    for (int i = 0; i <= kCalls; ++i) {
        engine->setCapturer(i, nullptr);
        engine->setRenderer(i, nullptr);
    }
    engine->release();
    mic->release();
    speaker->release();
    for (auto* far : farEnds) far->release();
    for (auto* sender : senders) sender->release();
}

// Clamps to the 16-bit range: 30000 + 5000 gives 32767 instead of wrapping to a negative value.
int16_t saturate(int v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// The same 20 ms as a bare loop: the microphone converted once to 16 kHz,
// each far end converted to 48 kHz with a converter of its own, the
// loudspeaker the saturated sum of the far ends, each far end's sender the
// microphone plus the other far ends.
void BM_BareLoopMicAndFourCalls(benchmark::State& state) {
    AudioResampler micDown(48000, 16000);
    // A converter keeps history between blocks, so sharing one would mix the streams of different
    // calls.
    std::vector<std::unique_ptr<AudioResampler>> farUp;
    for (int i = 0; i < kCalls; ++i)
        farUp.push_back(std::make_unique<AudioResampler>(16000, 48000));
    std::vector<int16_t> micBlock(960, 1000);
    std::vector<std::vector<int16_t>> farBlocks(kCalls, std::vector<int16_t>(320, 500));
    std::vector<int16_t> mic16(320);
    std::vector<std::vector<int16_t>> far48(kCalls, std::vector<int16_t>(960));
    std::vector<int16_t> out48(960);
    std::vector<int16_t> out16(320);
    for (auto _ : state) {
        micDown.process(micBlock.data(), mic16.data(), 960, 320);
        for (int i = 0; i < kCalls; ++i)
            farUp[static_cast<size_t>(i)]->process(farBlocks[static_cast<size_t>(i)].data(),
                                                   far48[static_cast<size_t>(i)].data(), 320, 960);
        for (int k = 0; k < 960; ++k) {
            int sum = 0;
            // The sum is clamped after each addition, so the order of the lines matters once it
            // clips: 30000 + 10000 - 10000 ends at 22767, not 30000. The constant input here stays
            // far below that, near 4 * 500 = 2000.
            for (int i = 0; i < kCalls; ++i)
                sum = saturate(sum + far48[static_cast<size_t>(i)][static_cast<size_t>(k)]);
            out48[static_cast<size_t>(k)] = static_cast<int16_t>(sum);
        }
        benchmark::DoNotOptimize(out48.data());
        for (int target = 0; target < kCalls; ++target) {
            for (int k = 0; k < 320; ++k) {
                // Senders run at 16 kHz, so the far blocks are added as they came, without
                // conversion. Leaving out the target keeps a caller from hearing itself; here each
                // sample is about 1000 + 3 * 500 = 2500.
                int sum = mic16[static_cast<size_t>(k)];
                for (int i = 0; i < kCalls; ++i) {
                    if (i != target)
                        sum = saturate(sum +
                                       farBlocks[static_cast<size_t>(i)][static_cast<size_t>(k)]);
                }
                out16[static_cast<size_t>(k)] = static_cast<int16_t>(sum);
            }
            // Inside the target loop because out16 is reused: without it the compiler could drop
            // the mixes that the next target overwrites.
            benchmark::DoNotOptimize(out16.data());
        }
    }
    state.counters["us_per_20ms"] = benchmark::Counter(
        1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Both report us_per_20ms, the time for one period, so their ratio is the engine's overhead over
// the plain arithmetic.
BENCHMARK(BM_EngineMicAndFourCalls);
BENCHMARK(BM_BareLoopMicAndFourCalls);

}  // namespace
