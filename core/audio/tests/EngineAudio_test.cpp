/*
 * Runs the mixing engine in software, with tones in place of microphones and calls. Each simulated
 * 10 ms period first captures on all sources and then renders on all outputs; the collected output
 * is analysed by fitting sines, so a missing, leaked or distorted source shows as a level in dBFS.
 * The other tests look inside the engine: the kind of each jitter buffer, converters, reference
 * counts, echo canceller handlers, the delay from the ini file and the stored RTP header.
 * Canceller factories are lent to the engine as plain pointers and are taken out again before they
 * go out of scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audio/aec/AECHandler.h"
#include "audio/engine/CapturerEngineAudioLine.h"
#include "audio/engine/EngineAudio.h"
#include "audio/engine/EngineAudioLine.h"
#include "audio/engine/LineAECFactory.h"
#include "audio/engine/LineJitterFactory.h"
#include "audio/resampler/AudioResampler.h"
#include "base/file/UniPath.h"
#include "base/object/UniRef.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/CodecOpus.h"
#include "codec/jitter/AudioJitterAbstract.h"
#include "codec/jitter/AudioJitterBuffer.h"
#include "codec/jitter/AudioJitterNetEQ.h"
#include "jitterbuffer/WebRtcNetEQ.h"
#include "rtp/packet/RtpHeader.h"
#include "support/FakeAudioDevices.h"
#include "support/SineFit.h"
#include "support/TestAECHandler.h"
#include "testsupport/ScratchFolder.h"

namespace {

// A far end: its line capturer fed with a tone and an RTP header per 10 ms.
struct FarEnd {
    UniRef<CapturerEngineAudioLine> capturer;
    // Plays what the engine sends to this far end, so its output is what the other party would
    // hear.
    UniRef<FakeRendererAudio> renderer;
    ToneSource tone;
    uint16_t sequence = 1;
    uint32_t timestamp = 0;
    FarEnd(const char* name, int rate, double frequency)
        : capturer(UniRef<CapturerEngineAudioLine>::adopt(
              new CapturerEngineAudioLine(UniStr(name), rate))),
          renderer(UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio(name, rate))),
          tone(frequency, rate, 8000.0) {}
    // Sends one packet of count samples, with the tone running on from the block before. The
    // counters move after the header is built, so packets of 160 samples carry sequence 1, 2, 3
    // and timestamps 0, 160, 320.
    void feed(int count) {
        std::vector<int16_t> block(static_cast<size_t>(count));
        tone.fill(block.data(), count);
        const RtpHeader rtp{.marker = true,
                            .payloadType = 9,
                            .sequenceNumber = sequence,
                            .timestamp = timestamp,
                            .ssrc = 0x01020304};
        ++sequence;
        // The RTP clock is taken to run at the sample rate here, one tick per sample.
        timestamp += static_cast<uint32_t>(count);
        // Format code and receive time stay 0 in each packet; the tests that use this helper do
        // not read the reception figures.
        capturer->feed(block.data(), count, rtp, 0, 0);
    }
};

// Line 0: a 48 kHz microphone (440 Hz) and loudspeaker; lines 1 and 2: call
// lines at 16 kHz whose far ends send 700 Hz and 1100 Hz.
struct ThreeLines {
    UniRef<EngineAudio> engine = UniRef<EngineAudio>::adopt(new EngineAudio(nullptr));
    UniRef<FakeCapturerAudio> mic =
        UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    UniRef<FakeRendererAudio> speaker =
        UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", 48000));
    // Each source has its own frequency and the same amplitude, so a level measured at one
    // frequency tells how much of one source arrived.
    ToneSource micTone{440.0, 48000, 8000.0};
    FarEnd one{"MediumHandlerACapturer_Line1", 16000, 700.0};
    FarEnd two{"MediumHandlerACapturer_Line2", 16000, 1100.0};
    std::vector<int16_t> speakerOut;
    std::vector<int16_t> oneOut;
    std::vector<int16_t> twoOut;

    ThreeLines() {
        // No line is created beforehand: setting a device on an index is enough for getLine(index,
        // false) to find the line later.
        engine->setCapturer(0, mic.get());
        engine->setRenderer(0, speaker.get());
        engine->setCapturer(1, one.capturer.get());
        engine->setRenderer(1, one.renderer.get());
        engine->setCapturer(2, two.capturer.get());
        engine->setRenderer(2, two.renderer.get());
    }
    // Members are destroyed in reverse order, the engine last. Detaching here ends the links while
    // the engine and the devices are all still held.
    ~ThreeLines() {
        for (int i = 0; i < 3; ++i) {
            engine->setCapturer(i, nullptr);
            engine->setRenderer(i, nullptr);
        }
    }
    // One 10 ms period on every device.
    void period() {
        // 480 samples at 48 kHz and 160 at 16 kHz both last 10 ms; unequal durations would make
        // the jitter buffers fill up or run dry over time.
        int16_t micBlock[480];
        micTone.fill(micBlock, 480);
        // All captures come before the first render, so each source has delivered this period's
        // block by the time an output asks for it.
        mic->capture(micBlock, 480);
        one.feed(160);
        two.feed(160);
        int16_t out48[480];
        // Shared by both far ends, so each block is appended to its own record before the next
        // render overwrites it.
        int16_t out16[160];
        speaker->render(out48, 480);
        speakerOut.insert(speakerOut.end(), out48, out48 + 480);
        one.renderer->render(out16, 160);
        oneOut.insert(oneOut.end(), out16, out16 + 160);
        two.renderer->render(out16, 160);
        twoOut.insert(twoOut.end(), out16, out16 + 160);
    }
};

// Level (dBFS) of what remains of x over [start, start+count) once the listed
// tones are fitted and removed.
double residualDbfs(std::vector<int16_t> x, const std::vector<double>& tones, int rate,
                    size_t start, size_t count) {
    // The remainder is kept in double, and only the copy handed to the fit is rounded to 16 bits,
    // so rounding errors do not pile up from tone to tone.
    std::vector<double> rest(x.begin(), x.end());
    for (double f : tones) {
        std::vector<int16_t> view(rest.size());
        for (size_t i = 0; i < rest.size(); ++i)
            view[i] = static_cast<int16_t>(std::lround(rest[i]));
        const SineFit fit = SineFit::fit(view, f, rate, start, count);
        // Only the measured window is cleaned; samples outside it keep the tones. The sine is
        // evaluated at the absolute index i, so the fitted phase has to refer to sample 0, not to
        // start.
        for (size_t i = start; i < start + count; ++i) {
            rest[i] -= fit.amplitude *
                       std::sin(2.0 * M_PI * f * static_cast<double>(i) / rate + fit.phase);
        }
    }
    double sum = 0.0;
    for (size_t i = start; i < start + count; ++i) sum += rest[i] * rest[i];
    const double rms = std::sqrt(sum / static_cast<double>(count));
    // The floor of 1e-9 keeps the logarithm finite for pure silence. The factor sqrt(2) turns the
    // rms into the peak of an equally strong sine, so the result is on the same scale as the tone
    // levels, where a full-scale sine is 0 dBFS.
    return 20.0 * std::log10(std::max(rms, 1e-9) * std::sqrt(2.0) / 32768.0);
}

TEST(AudioEngineLines, EveryLineHearsTheOthersNeverItself) {
    ThreeLines lines;
    for (int i = 0; i < 150; ++i) lines.period();  // 1.5 s; the jitter buffers fill first
    // Skips the first half second. 150 periods give 72000 samples at 48 kHz, and 24000 + 48000
    // ends exactly there; at 16 kHz it is 8000 + 16000 = 24000. With fewer periods the windows
    // would run past the end.
    const size_t start48 = 48000 / 2;
    const size_t start16 = 16000 / 2;
    // Loudspeaker: both far ends, converted to 48 kHz, nothing else.
    const double speaker700 = toneLevelDbfs(
        {lines.speakerOut.begin() + start48, lines.speakerOut.begin() + start48 + 48000}, 700.0,
        48000);
    const double speaker1100 = toneLevelDbfs(
        {lines.speakerOut.begin() + start48, lines.speakerOut.begin() + start48 + 48000}, 1100.0,
        48000);
    // The line's own microphone, which must not come back from its loudspeaker.
    const double speaker440 = toneLevelDbfs(
        {lines.speakerOut.begin() + start48, lines.speakerOut.begin() + start48 + 48000}, 440.0,
        48000);
    // Taking out the two expected tones leaves clicks, conversion noise and leaks at whatever
    // frequency, which the checks at single tones would miss.
    const double speakerRest =
        residualDbfs(lines.speakerOut, {700.0, 1100.0}, 48000, start48, 48000);
    // Far end 1 hears the microphone and far end 2; far end 2 the microphone and far end 1.
    const double one700 = toneLevelDbfs(
        {lines.oneOut.begin() + start16, lines.oneOut.begin() + start16 + 16000}, 700.0, 16000);
    const double one440 = toneLevelDbfs(
        {lines.oneOut.begin() + start16, lines.oneOut.begin() + start16 + 16000}, 440.0, 16000);
    const double one1100 = toneLevelDbfs(
        {lines.oneOut.begin() + start16, lines.oneOut.begin() + start16 + 16000}, 1100.0, 16000);
    const double two1100 = toneLevelDbfs(
        {lines.twoOut.begin() + start16, lines.twoOut.begin() + start16 + 16000}, 1100.0, 16000);
    const double two700 = toneLevelDbfs(
        {lines.twoOut.begin() + start16, lines.twoOut.begin() + start16 + 16000}, 700.0, 16000);
    printf(
        "[ figures  ] speaker: 700 Hz %.1f, 1100 Hz %.1f, own mic %.1f, rest %.1f dBFS; line 1: "
        "own %.1f, mic %.1f, "
        "other %.1f; line 2: own %.1f, other %.1f dBFS\n",
        speaker700, speaker1100, speaker440, speakerRest, one700, one440, one1100, two1100, two700);
    // About -12.2 dBFS, the level of the sources themselves, so the mix must pass each one on at
    // unchanged gain.
    const double expected = 20.0 * std::log10(8000.0 / 32768.0);
    // Tones that went through a rate converter get 0.5 dB of tolerance.
    EXPECT_NEAR(speaker700, expected, 0.5);
    EXPECT_NEAR(speaker1100, expected, 0.5);
    EXPECT_LT(speaker440, -90.0);
    EXPECT_LT(speakerRest, -80.0);
    EXPECT_LT(one700, -90.0);
    EXPECT_NEAR(one440, expected, 0.5);
    EXPECT_NEAR(one1100, expected, 0.1);  // same rate: passed unconverted
    EXPECT_LT(two1100, -90.0);
    EXPECT_NEAR(two700, expected, 0.1);
    // One converter per source line and output rate.
    EXPECT_EQ(lines.engine->getConverterCount(0), 1);
    // Source 1 needs converting only for the 48 kHz loudspeaker. Source 0 goes to two far ends at
    // 16 kHz, and they share one converter, hence 1 there too.
    EXPECT_EQ(lines.engine->getConverterCount(1), 1);
    EXPECT_EQ(lines.engine->getConverterCount(2), 1);
}

// What the engine's per-source converters avoid: one converter shared by two
// 16 kHz streams carries each stream's history into the other's blocks.
TEST(AudioEngineLines, SharedConverterHistoryWouldClick) {
    // Streams a and b take turns on this converter, block by block, each leaving its last samples
    // behind for the other.
    AudioResampler shared(16000, 48000);
    ToneSource a(700.0, 16000, 8000.0);
    ToneSource b(1100.0, 16000, 8000.0);
    std::vector<int16_t> outA;
    int16_t in[160];
    int16_t out[480];
    for (int i = 0; i < 100; ++i) {
        a.fill(in, 160);
        const int n = shared.process(in, out, 160, 480);
        outA.insert(outA.end(), out, out + n);
        b.fill(in, 160);
        // The output is thrown away; the call matters for the history it leaves in the converter
        // before a's next block.
        shared.process(in, out, 160, 480);
    }
    // The damage is expected: the remainder must lie above -60 dBFS, whereas the engine's own
    // output has to stay below -80. With 480 samples per block, 100 blocks end at 48000, just
    // where the window 9600 + 38400 does.
    EXPECT_GT(residualDbfs(outA, {700.0}, 48000, 9600, 38400), -60.0);
}

TEST(AudioEngineLines, JitterKindPerSource) {
    // Of these three cases only a network source whose decoder does not conceal losses gets NetEQ;
    // the other two use the plain buffer.
    EXPECT_EQ(chooseLineJitterKind(true, false), LineJitterKind::NetEQ);
    EXPECT_EQ(chooseLineJitterKind(true, true), LineJitterKind::Fifo);
    EXPECT_EQ(chooseLineJitterKind(false, false), LineJitterKind::Fifo);
    ThreeLines lines;
    auto opus = UniRef<DecoderOpus>::adopt(new DecoderOpus());
    auto pcmu = UniRef<DecoderG711U>::adopt(new DecoderG711U());
    // Set before the first period, in which the inputs are created, so that the buffer for source
    // 2 is chosen with this decoder in place.
    lines.two.capturer->setDecoder(opus.get());
    EXPECT_EQ(lines.two.capturer->getDecoder().get(), opus.get());
    EXPECT_EQ(opus->getRefCount(), 2);  // ours and the capturer's
    lines.period();
    EngineAudioLine* line0 = lines.engine->getLine(0, false);
    EXPECT_EQ(line0->getInputKind(1), LineJitterKind::NetEQ);  // no decoder
    EXPECT_EQ(line0->getInputKind(2), LineJitterKind::Fifo);   // Opus conceals itself
    // A line does not mix itself, so this index has no source to play here; the kind still answers
    // Fifo.
    EXPECT_EQ(line0->getInputKind(0), LineJitterKind::Fifo);
    // Looks at the object as well, since the reported kind alone would not show which buffer was
    // really built.
    EXPECT_NE(dynamic_cast<AudioJitterNetEQ*>(line0->getInput(1)), nullptr);
    EXPECT_NE(dynamic_cast<AudioJitterBuffer*>(line0->getInput(2)), nullptr);
    // The name gives source and target line, then NET for a far end or CAP for the local
    // microphone.
    EXPECT_STREQ(line0->getInput(1)->getName().c_str(), "NetEQ-jb-Mix-1->0 NET");
    EXPECT_STREQ(lines.engine->getLine(1, false)->getInput(0)->getName().c_str(),
                 "Buffer-jb-Mix-0->1 CAP");
    lines.one.capturer->setDecoder(pcmu.get());
    // Clearing the decoder has to release it, which brings the count of opus back to the test's
    // own handle.
    lines.two.capturer->setDecoder(nullptr);
    EXPECT_EQ(opus->getRefCount(), 1);
    EXPECT_FALSE(lines.two.capturer->getDecoder());
}

// What a network source's jitter buffer received, read back from the
// engine's reception figures: the sequence numbers (with their wrap), and
// timestamps in the RTP clock that, at the receive times handed in, arrive
// exactly on time (no jitter). A lost clock rate, timestamp or receive time
// shows as jitter, a lost sequence number in the highest number seen.
TEST(AudioEngineLines, NetworkInputReceivesTheHeaderClockAndReceiveTime) {
    struct Row {
        const char* name;
        int rate;
        int rtpClockRate;  // 0: the sample rate
        // RTP ticks in 10 ms: 80 at 8000 Hz, 160 at 16000 Hz.
        uint32_t ticksPerBlock;
    };
    const Row rows[] = {
        {"G.722: 8000 Hz clock for 16000 Hz audio", 16000, 8000, 80},
        {"clock of the sample rate", 16000, 0, 160},
        {"narrow band", 8000, 8000, 80},
    };
    for (const Row& row : rows) {
        // A new engine for each row, so the figures of one do not run into the next.
        auto engine = UniRef<EngineAudio>::adopt(new EngineAudio(nullptr));
        auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", row.rate));
        auto far = UniRef<CapturerEngineAudioLine>::adopt(
            new CapturerEngineAudioLine(UniStr("MediumHandlerACapturer_Line1"), row.rate));
        engine->setRenderer(0, speaker.get());
        engine->setCapturer(1, far.get());
        far->setRtpClockRate(row.rtpClockRate);
        const int count = row.rate / 100;
        std::vector<int16_t> block(static_cast<size_t>(count), 1000);
        constexpr int kBlocks = 20;
        // Packets 65530 to 65535 come before the wrap and the other fourteen after it, the last
        // one numbered 13.
        constexpr uint16_t kFirst = 65530;  // wraps after six packets
        for (int i = 0; i < kBlocks; ++i) {
            const RtpHeader header{.payloadType = 9,
                                   .sequenceNumber = static_cast<uint16_t>(kFirst + i),
                                   .timestamp = 3000 + row.ticksPerBlock * static_cast<uint32_t>(i),
                                   .ssrc = 0x01020304};
            // Receive time and timestamp both advance by 10 ms per packet, so the transit time is
            // constant and the jitter 0. Were the G.722 row read with a 16000 Hz clock, its 80
            // ticks would count as 5 ms against 10 ms received and show up as jitter.
            ASSERT_TRUE(
                far->feed(block.data(), count, header, 9, 50000 + 10 * static_cast<uint32_t>(i)));
        }
        // Nothing has been rendered at this point: feeding the capturer is enough to create the
        // input on the listening line.
        auto* input = dynamic_cast<AudioJitterNetEQ*>(engine->getLine(0, false)->getInput(1));
        ASSERT_NE(input, nullptr) << row.name;
        ReceptionReport report;
        ASSERT_TRUE(input->peekReceptionStatistics(&report)) << row.name;
        // One wrap adds 0x10000 to the last number: 65536 + 13 = 65549. Without the wrap count it
        // would be 13.
        EXPECT_EQ(report.extendedHighestSeq, 0x10000u + static_cast<uint16_t>(kFirst + kBlocks - 1))
            << row.name;
        EXPECT_EQ(report.cumulativeLost, 0u) << row.name;
        EXPECT_EQ(report.jitter, 0u) << row.name;
        engine->setCapturer(1, nullptr);
        engine->setRenderer(0, nullptr);
    }
}

TEST(AudioEngineLines, InputsFollowCapturersRenderersAndRates) {
    ThreeLines lines;
    for (int i = 0; i < 3; ++i) lines.period();
    EngineAudioLine* line0 = lines.engine->getLine(0, false);
    EXPECT_EQ(line0->getInputCount(), 2);
    // Kept only to compare the address later, not to be used as an object.
    AudioJitterAbstract* before = line0->getInput(1);
    lines.period();
    EXPECT_EQ(line0->getInput(1), before);  // same rate: reused
    // Dropping a capturer removes its input from the other lines and its converter at once,
    // without waiting for the next period.
    lines.engine->setCapturer(1, nullptr);
    EXPECT_EQ(line0->getInput(1), nullptr);
    EXPECT_EQ(lines.engine->getLine(2, false)->getInput(1), nullptr);
    EXPECT_EQ(lines.engine->getConverterCount(1), 0);
    auto speaker44 = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker44", 44100));
    // Inputs are built for the renderer's rate, so a renderer with another rate empties them all.
    lines.engine->setRenderer(0, speaker44.get());
    EXPECT_EQ(line0->getInputCount(), 0);
    lines.period();
    // Source 1 has no capturer any more, so source 2 is the one to look at.
    ASSERT_NE(line0->getInput(0 + 2), nullptr);
    EXPECT_EQ(line0->getInput(2)->getRate(), 44100);
    lines.engine->setRenderer(0, lines.speaker.get());
    EXPECT_EQ(speaker44->getRefCount(), 1);  // the line let it go
    // A one-byte request mixes nothing and answers true.
    int16_t sample = 1234;
    EXPECT_TRUE(line0->onRenderedSamples(lines.speaker.get(), &sample, 1, 0));
    EXPECT_EQ(sample, 1234);
    EXPECT_TRUE(lines.engine->hasOtherCapturer(0));
    EXPECT_TRUE(lines.engine->hasOtherRenderer(0));
}

TEST(AudioEngineLines, TableGrowthAndMixingIndexes) {
    auto engine = UniRef<EngineAudio>::adopt(new EngineAudio(nullptr));
    // A negative index is refused even when creation is allowed.
    EXPECT_EQ(engine->getLine(-1, true), nullptr);
    EXPECT_EQ(engine->getLine(19, false), nullptr);
    // Creating index 19 grows the table to 20 lines, while the lookup without creation just above
    // left it alone.
    EXPECT_NE(engine->getLine(19, true), nullptr);
    EXPECT_EQ(engine->getLineCount(), 20);
    // Index 20 is one past the end: setMixing refuses it and does not grow the table as getLine
    // can.
    EXPECT_FALSE(engine->setMixing(0, 20, true));
    EXPECT_TRUE(engine->setMixing(0, 19, true));
    EXPECT_EQ(engine->getLine(25, false), nullptr);
    EXPECT_NE(engine->getLine(25, true), nullptr);
    EXPECT_EQ(engine->getLineCount(), 26);
    EXPECT_TRUE(engine->setMixing(25, 0, false));
    EXPECT_FALSE(engine->setMixing(-1, 0, false));
    // The five common rates take classes 0 to 4; 22050, not one of them, falls into 5.
    const std::pair<int, int> classes[] = {{8000, 0},  {16000, 1}, {32000, 2},
                                           {44100, 3}, {48000, 4}, {22050, 5}};
    for (const auto& [rate, rateClass] : classes)
        EXPECT_EQ(EngineAudio::rateClass(rate), rateClass);
}

// Hands back no handler and notes each request, so the length of kinds is the number of builds the
// engine attempted.
struct CountingAECFactory : public LineAECFactory {
    std::vector<std::string> kinds;
    UniRef<AECHandler> create(const UniStr& kind, AECHandlerListener*, int) override {
        kinds.push_back(kind.c_str());
        return nullptr;
    }
};

// Keeps a reference to the handler it made last, so tests can compare it with what the engine
// holds; expected counts include this reference. The next create replaces it and so releases the
// handler before.
struct TestHandlerFactory : public LineAECFactory {
    UniRef<AECHandler> last;
    UniRef<AECHandler> create(const UniStr&, AECHandlerListener* listener, int rate) override {
        last = UniRef<AECHandler>::adopt(new TestAECHandler(listener, rate));
        return last;
    }
};

// The line's getters share what it holds; taking the canceller down and
// destroying the engine give every device and handler back to its owner.
TEST(AudioEngineLines, LineHoldsAndLetsGoOfItsDevicesAndHandler) {
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", 48000));
    TestHandlerFactory factory;
    auto engine = UniRef<EngineAudio>::adopt(new EngineAudio(nullptr));
    // Has to come before setAEC, which builds the handler through the factory.
    engine->setAECFactory(&factory);
    engine->setCapturer(0, mic.get());
    engine->setRenderer(0, speaker.get());
    EngineAudioLine* line = engine->getLine(0, false);
    EXPECT_FALSE(line->getAECHandler());
    EXPECT_EQ(mic->getRefCount(), 2);
    {
        // The getters return counted handles, which raise the counts from 2 to 3. The block ends
        // them, so they do not disturb the counts checked at the end.
        const UniRef<CapturerAudio> capturer = line->getCapturer();
        const UniRef<RendererAudio> renderer = engine->getRenderer(0);
        EXPECT_EQ(capturer.get(), mic.get());
        EXPECT_EQ(renderer.get(), speaker.get());
        EXPECT_EQ(mic->getRefCount(), 3);
        EXPECT_EQ(speaker->getRefCount(), 3);
    }
    EXPECT_TRUE(engine->setAEC(0, true, UniStr("test")));
    ASSERT_TRUE(factory.last);
    // One handler serves the line, its microphone and its loudspeaker; a separate one for either
    // device would fail here.
    EXPECT_EQ(line->getAECHandler(), factory.last);
    EXPECT_EQ(mic->getAECHandler(), factory.last);
    EXPECT_EQ(speaker->getAECHandler(), factory.last);
    // Keeps the first handler alive through the rebuild. Its count of 1 afterwards proves that the
    // line, both devices and the factory have let go.
    UniRef<AECHandler> first = factory.last;
    engine->setAECOption(0, true);  // rebuilds: the first handler is let go
    EXPECT_NE(factory.last, first);
    EXPECT_EQ(first->getRefCount(), 1);
    first.reset();
    engine->setAECFactory(nullptr);
    // The devices outlive the engine, so its end has to clear the handler from both of them as
    // well as release them.
    engine.reset();  // with the canceller still on
    EXPECT_EQ(mic->getRefCount(), 1);
    EXPECT_EQ(speaker->getRefCount(), 1);
    EXPECT_FALSE(mic->getAECHandler());
    EXPECT_FALSE(speaker->getAECHandler());
    // The remaining reference is the one in the factory.
    EXPECT_EQ(factory.last->getRefCount(), 1);
}

TEST(AudioEngineLines, AECKindsAndDefaultFactory) {
    // The kind has to begin with "durav" in either case: "duravX" passes, while "xdurav" and the
    // shorter "dura" do not.
    const std::pair<const char*, bool> kinds[] = {{"durav", true},  {"DURAV", true},
                                                  {"duravX", true}, {"xdurav", false},
                                                  {"", false},      {"dura", false}};
    for (const auto& [kind, durav] : kinds) EXPECT_EQ(isDuravAECKind(UniStr(kind)), durav) << kind;
    // A "durav" kind yields the engine host at the line's rate; any other kind none.
    const UniRef<AECHandler> host = createDefaultLineAECHandler(UniStr("durav"), nullptr, 48000);
    ASSERT_TRUE(host);
    // The caller receives the only reference; the creating function keeps none.
    EXPECT_EQ(host->getRefCount(), 1);
    EXPECT_STREQ(host->getName(), "DURAVEZE");
    EXPECT_EQ(host->getFrameSizeBytes(), 1920);
    EXPECT_FALSE(createDefaultLineAECHandler(UniStr("xdurav"), nullptr, 48000));
    auto engine = UniRef<EngineAudio>::adopt(new EngineAudio(nullptr));
    CountingAECFactory factory;
    engine->setAECFactory(&factory);
    // The canceller counts as enabled although the factory returned no handler.
    EXPECT_TRUE(engine->setAEC(0, true, UniStr("durav")));
    EXPECT_TRUE(engine->isAECEnabled(0));
    engine->setAECOption(0, true);  // rebuilds
    EXPECT_TRUE(engine->getAECOption(0));
    EXPECT_FALSE(engine->isAECRecording(0));
    // One entry from setAEC and one from the rebuild, which asks for the same kind again.
    EXPECT_EQ(factory.kinds, (std::vector<std::string>{"durav", "durav"}));
    engine->setAEC(0, false, UniStr());
    // The factory was declared after the engine and is destroyed before it, so the engine must not
    // keep its address.
    engine->setAECFactory(nullptr);
}

TEST(AudioEngineLines, AudioIniOverridesTheJitterDelay) {
    ScratchFolder folder;
    // Changes the environment of the whole process, so it is undone at the end; later tests would
    // otherwise look for their resources in this folder.
    setenv(UniPath::RESOURCE_DIR_ENV, folder.path().c_str(), 1);
    auto engine = UniRef<EngineAudio>::adopt(new EngineAudio(nullptr));
    EngineAudioLine* line = engine->getLine(0, true);
    line->reset();  // no file: unchanged
    EXPECT_EQ(line->getJitterMinDelayMs(), 140);
    { std::ofstream(folder.path() + "/audio.ini") << "other.key=5\n"; }
    // The temporary stream closes at the end of its statement, so the text is written before reset
    // reads the file. A file without the key leaves the delay at 140.
    line->reset();
    EXPECT_EQ(line->getJitterMinDelayMs(), 140);
    { std::ofstream(folder.path() + "/audio.ini") << "audio.jitterMinDelayMs=60\n"; }
    // Opening the stream again truncated the file, so only the jitter key is in it now, and its 60
    // replaces the 140.
    line->reset();
    EXPECT_EQ(line->getJitterMinDelayMs(), 60);
    unsetenv(UniPath::RESOURCE_DIR_ENV);
}

TEST(AudioEngineLines, LineCapturerHeaderAndFormat) {
    auto capturer = UniRef<CapturerEngineAudioLine>::adopt(
        new CapturerEngineAudioLine(UniStr("MediumHandlerACapturer_Line1"), 16000));
    // A header the session never decoded carries no payload type: refused,
    // and the record stays as it was (all zero at creation).
    EXPECT_FALSE(capturer->feed(nullptr, 0, RtpHeader{}, 7, 99));
    EXPECT_EQ(capturer->getLastHeader().clockRate, 0u);
    EXPECT_EQ(capturer->getLastFormatCode(), 0);
    struct Row {
        RtpHeader header;
        int rtpClockRate;  // set before the feed; 0 or less: the sample rate
        int formatCode;
        uint32_t receiveTimeMs;
        uint32_t clockRate;  // what the record holds
    };
    const Row rows[] = {
        {{.marker = true,
          .payloadType = 0x60,
          .sequenceNumber = 0x1234,
          .timestamp = 0xDEADBEEF,
          .ssrc = 0x01020304},
         0,
         7,
         99,
         16000},
        // G.722: the RTP clock runs at 8000 Hz for 16000 Hz audio.
        {{.payloadType = 9, .sequenceNumber = 0xFFFF, .timestamp = 80, .ssrc = 0xA1B2C3D4},
         8000,
         9,
         123456,
         8000},
        {{.marker = true,
          .payloadType = 0,
          .sequenceNumber = 1,
          .timestamp = 0xFFFFFFFF,
          .ssrc = 5},
         -1,
         0,
         0xFFFFFFFF,
         16000},
    };
    // All rows go through one capturer, so each feed must overwrite the whole record; a marker
    // left over from the first row would show in the second.
    for (const Row& row : rows) {
        // The -1 of the last row has to undo the 8000 set before it and bring the clock back to
        // the sample rate, 16000.
        capturer->setRtpClockRate(row.rtpClockRate);
        EXPECT_TRUE(capturer->feed(nullptr, 0, row.header, row.formatCode, row.receiveTimeMs));
        const RtpInfo header = capturer->getLastHeader();
        EXPECT_EQ(header.marker, row.header.marker ? 1 : 0) << row.header.sequenceNumber;
        EXPECT_EQ(header.payloadType, row.header.payloadType) << row.header.sequenceNumber;
        EXPECT_EQ(header.sequenceNumber, row.header.sequenceNumber);
        EXPECT_EQ(header.timestamp, row.header.timestamp) << row.header.sequenceNumber;
        EXPECT_EQ(header.ssrc, row.header.ssrc) << row.header.sequenceNumber;
        EXPECT_EQ(header.clockRate, row.clockRate) << row.header.sequenceNumber;
        EXPECT_EQ(header.arrivalMs, row.receiveTimeMs) << row.header.sequenceNumber;
        EXPECT_EQ(capturer->getLastFormatCode(), row.formatCode) << row.header.sequenceNumber;
    }
    // As with the 48 kHz format, the last number is the product of rate and bits: 16000 x 16 =
    // 256000.
    EXPECT_TRUE(capturer->getAudioFormat() == AudioFormat(1, 16000, 1, 2, 16, 256000));
    // The number UniDevice names MixerCapturerAudio.
    EXPECT_EQ(capturer->getDeviceClass(), 7);
    // The format is fixed when the capturer is created, and muting is not offered; both requests
    // are refused with false.
    EXPECT_FALSE(capturer->setMute(true));
    EXPECT_FALSE(capturer->setAudioFormat(AudioFormat::pcm48kMono()));
    EXPECT_TRUE(capturer->start());
    // 4 is the state number named "started".
    EXPECT_EQ(capturer->getState(), 4);
}

}  // namespace
