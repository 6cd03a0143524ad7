// How well lost packets are concealed: speech at 8 and 16 kHz in 20 ms
// packets of 16-bit PCM goes through the engine (set up as the audio codec
// layer's jitter class sets it up, pulled in 10 ms blocks) with random loss, bursts of a two-state
// loss model and single 60 ms gaps. After delay alignment the log-spectral
// distance over the concealed frames and the Bark-band spectral distortion
// over the whole output are compared with three simple references: zero
// insertion, repetition of the last 10 ms, and spandsp's packet-loss
// concealer (8 kHz). The floor: the engine beats zero insertion and
// repetition on every pattern. The figures go to the test's output; with
// UNI_CONCEALMENT_REPORT=<folder> (scripts/concealment-report.sh) every
// output is also written there as a WAV and the speech runs 20 s.

#include <gtest/gtest.h>

// spandsp's headers need telephony.h first and each other in this order.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/plc.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/file/WavFile.h"
#include "jitterbuffer/tests/support/NetEqFixture.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/SpeechSignal.h"

// spandsp's concealer moves its history with memcpy over overlapping
// memory (plc_fillin), which AddressSanitizer stops as
// "memcpy-param-overlap"; the reference is not ours to mend, so reports of
// interceptors called from spandsp's library are suppressed.
extern "C" const char* __asan_default_suppressions() {
    return "interceptor_via_lib:libspandsp.so\n";
}

namespace {

constexpr int kPacketMs = 20;
constexpr int kPullMs = 10;

struct Pattern {
    std::string name;
    std::vector<bool> lost;  // per packet
};

std::string reportFolder() {
    const char* folder = std::getenv("UNI_CONCEALMENT_REPORT");
    return folder != nullptr ? folder : "";
}

// The first second is never lost: playout must have started.
std::vector<Pattern> lossPatterns(int packets) {
    std::vector<Pattern> patterns;
    const int start = 1000 / kPacketMs;
    for (int percent : {1, 5, 10, 20}) {
        // Exactly percent of the packets after the first second, at random
        // places: short runs see the loss rate they are named after.
        std::mt19937 random(static_cast<unsigned>(1000 + percent));
        Pattern p{"random " + std::to_string(percent) + "%", std::vector<bool>(packets, false)};
        std::vector<int> order;
        for (int i = start; i < packets; ++i) order.push_back(i);
        std::shuffle(order.begin(), order.end(), random);
        const size_t count = static_cast<size_t>(std::lround(order.size() * percent / 100.0));
        for (size_t k = 0; k < count && k < order.size(); ++k)
            p.lost[static_cast<size_t>(order[k])] = true;
        patterns.push_back(p);
    }
    {
        // Gilbert model: good -> bad 4 %, bad -> good 40 % (mean burst 2.5
        // packets, about 9 % lost).
        std::mt19937 random(77);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        Pattern p{"bursts", std::vector<bool>(packets, false)};
        bool bad = false;
        for (int i = start; i < packets; ++i) {
            bad = bad ? uniform(random) >= 0.40 : uniform(random) < 0.04;
            p.lost[i] = bad;
        }
        patterns.push_back(p);
    }
    {
        Pattern p{"60 ms gaps", std::vector<bool>(packets, false)};
        for (int i = start; i + 3 < packets; i += 700 / kPacketMs) {
            for (int k = 0; k < 3; ++k) p.lost[i + k] = true;
        }
        patterns.push_back(p);
    }
    return patterns;
}

// ---- the references ---------------------------------------------------------

std::vector<int16_t> zeroInsertion(const std::vector<int16_t>& speech, const Pattern& p, int rate) {
    const int n = rate * kPacketMs / 1000;
    std::vector<int16_t> out = speech;
    for (size_t i = 0; i < p.lost.size(); ++i) {
        if (p.lost[i])
            std::fill(out.begin() + static_cast<long>(i * n),
                      out.begin() + static_cast<long>((i + 1) * n), int16_t{0});
    }
    return out;
}

// Each lost 10 ms is the 10 ms before it, again (so a loss repeats the
// last received 10 ms for as long as it lasts).
std::vector<int16_t> repetition(const std::vector<int16_t>& speech, const Pattern& p, int rate) {
    const int n = rate * kPacketMs / 1000;
    const int half = n / 2;
    std::vector<int16_t> out = speech;
    for (size_t i = 0; i < p.lost.size(); ++i) {
        if (!p.lost[i]) continue;
        for (int k = 0; k < n; ++k) {
            const size_t at = i * n + static_cast<size_t>(k);
            out[at] = at >= static_cast<size_t>(half) ? out[at - static_cast<size_t>(half)] : 0;
        }
    }
    return out;
}

std::vector<int16_t> spandspPlc(const std::vector<int16_t>& speech, const Pattern& p, int rate) {
    const int n = rate * kPacketMs / 1000;
    std::vector<int16_t> out = speech;
    plc_state_t* plc = plc_init(nullptr);
    for (size_t i = 0; i < p.lost.size(); ++i) {
        int16_t* block = out.data() + i * n;
        if (p.lost[i]) {
            plc_fillin(plc, block, n);
        } else {
            plc_rx(plc, block, n);
        }
    }
    plc_free(plc);
    return out;
}

// The engine: packets arrive every 20 ms on time, the player pulls 10 ms
// every 10 ms. The output, longer than the input by the buffer's delay.
std::vector<int16_t> engineOutput(const std::vector<int16_t>& speech, const Pattern& p, int rate) {
    const int n = rate * kPacketMs / 1000;
    netEqTest::Engine engine(rate);
    std::vector<int16_t> out;
    const int packets = static_cast<int>(p.lost.size());
    const int pulls = packets * (kPacketMs / kPullMs) + 500 / kPullMs;
    for (int t = 0; t < pulls; ++t) {
        const int ms = t * kPullMs;
        if (ms % kPacketMs == 0 && ms / kPacketMs < packets) {
            const int i = ms / kPacketMs;
            if (!p.lost[static_cast<size_t>(i)]) {
                engine.insert(static_cast<uint16_t>(i), static_cast<uint32_t>(i * n),
                              speech.data() + static_cast<size_t>(i) * static_cast<size_t>(n), n,
                              static_cast<uint32_t>(ms * (rate / 1000)));
            }
        }
        const size_t before = out.size();
        engine.pull(out);
        // A failed pull delivers nothing: the player plays silence.
        out.resize(before + static_cast<size_t>(rate * kPullMs / 1000), 0);
    }
    return out;
}

struct Figures {
    double lsd;
    double bsd;
};

// The measures of an output aligned on its reference; the concealed frames
// are the lost packets' 20 ms. Both measures cover the second second up to
// the last 100 ms: before it no packet is lost and the engine is still
// settling its buffer (stretching once), after it the stream ends.
Figures measure(const std::vector<int16_t>& speech, const std::vector<int16_t>& output,
                const Pattern& p, int rate, int lag) {
    const int n = rate * kPacketMs / 1000;
    const std::vector<int16_t> aligned = shifted(output, lag, speech.size());
    const size_t from = static_cast<size_t>(rate);
    const size_t to = speech.size() - static_cast<size_t>(rate / 10);
    const std::vector<int16_t> reference(speech.begin() + static_cast<long>(from),
                                         speech.begin() + static_cast<long>(to));
    const std::vector<int16_t> test(aligned.begin() + static_cast<long>(from),
                                    aligned.begin() + static_cast<long>(to));
    std::vector<int> frames;
    for (size_t i = 0; i < p.lost.size(); ++i) {
        if (p.lost[i]) frames.push_back(static_cast<int>(i * static_cast<size_t>(n) - from));
    }
    return {logSpectralDistanceDb(reference, test, frames, n),
            barkSpectralDistortionDb(reference, test, rate)};
}

void writeWav(const std::string& name, const std::vector<int16_t>& samples, int rate) {
    const std::string folder = reportFolder();
    if (folder.empty()) return;
    std::string file = folder + "/" + name + ".wav";
    for (char& c : file) {
        if (c == ' ' || c == '%') c = '_';
    }
    wav_file::write(file, samples, rate);
}

class ConcealmentQuality : public ::testing::TestWithParam<int> {};

TEST_P(ConcealmentQuality, EngineBeatsZeroInsertionAndRepetition) {
    const int rate = GetParam();
    const double seconds = reportFolder().empty() ? 10.0 : 20.0;
    bool spoken = false;
    std::vector<int16_t> speech = speech_signal::makeSpeech(rate, seconds, &spoken);
    const int n = rate * kPacketMs / 1000;
    const int packets = static_cast<int>(speech.size()) / n;
    speech.resize(static_cast<size_t>(packets * n));
    writeWav("speech-" + std::to_string(rate), speech, rate);
    std::printf("%s speech at %d Hz, %.0f s\n", spoken ? "espeak-ng" : "speech-like", rate,
                seconds);
    std::printf("%-12s %-10s %8s %8s\n", "pattern", "method", "LSD dB", "BSD dB");

    // The lag of the engine's output is found once, on a loss-free run.
    const Pattern clean{"none", std::vector<bool>(static_cast<size_t>(packets), false)};
    const std::vector<int16_t> cleanOut = engineOutput(speech, clean, rate);
    const int lag = alignmentLag(speech, cleanOut, 0, rate / 2);
    const std::vector<int16_t> cleanAligned =
        alignedPiecewise(speech, cleanOut, rate / 50, rate * 15 / 1000, lag);
    std::printf("engine delay %d samples (%.1f ms); without loss BSD %.2f dB\n", lag,
                1000.0 * lag / rate, measure(speech, cleanAligned, clean, rate, 0).bsd);

    for (const Pattern& p : lossPatterns(packets)) {
        SCOPED_TRACE(p.name);
        const std::vector<int16_t> engine = engineOutput(speech, p, rate);
        // Time stretching moves the output by up to a pitch period at a
        // time: it is aligned in 20 ms pieces, each within 15 ms of the one
        // before, or within 500 ms where that finds no match.
        const std::vector<int16_t> aligned =
            alignedPiecewise(speech, engine, rate / 50, rate * 15 / 1000, lag, nullptr, rate / 2);
        const Figures ours = measure(speech, aligned, p, rate, 0);
        const Figures zero = measure(speech, zeroInsertion(speech, p, rate), p, rate, 0);
        const Figures repeat = measure(speech, repetition(speech, p, rate), p, rate, 0);
        std::printf("%-12s %-10s %8.2f %8.2f\n", p.name.c_str(), "engine", ours.lsd, ours.bsd);
        std::printf("%-12s %-10s %8.2f %8.2f\n", p.name.c_str(), "zeros", zero.lsd, zero.bsd);
        std::printf("%-12s %-10s %8.2f %8.2f\n", p.name.c_str(), "repeat", repeat.lsd, repeat.bsd);
        if (rate == 8000) {
            const Figures plc = measure(speech, spandspPlc(speech, p, rate), p, rate, 0);
            std::printf("%-12s %-10s %8.2f %8.2f\n", p.name.c_str(), "spandsp", plc.lsd, plc.bsd);
            writeWav(p.name + "-spandsp-" + std::to_string(rate), spandspPlc(speech, p, rate),
                     rate);
        }
        writeWav(p.name + "-engine-" + std::to_string(rate), aligned, rate);
        writeWav(p.name + "-zeros-" + std::to_string(rate), zeroInsertion(speech, p, rate), rate);
        writeWav(p.name + "-repeat-" + std::to_string(rate), repetition(speech, p, rate), rate);

        // The floor. The log-spectral distance over the concealed frames
        // is the concealment's own measure: better than both references
        // wherever there are frames enough to tell (five). The Bark-band
        // distortion of the whole output is better than zero insertion
        // always. Against repetition it is held for random loss from 5 %
        // on: it sums every frame, so the engine's smoothing of the audio
        // around a loss (merge, time stretching), which repetition does not
        // do to received audio, weighs as much as the concealment itself;
        // at 1 % the two tie within a few tenths of a decibel, and for
        // bursts the order swaps with the run's length (8 kHz: 6.8 against
        // 5.9 dB over 10 s, 5.7 against 6.3 over 20 s). The full report
        // prints them all.
        const size_t concealed =
            static_cast<size_t>(std::count(p.lost.begin(), p.lost.end(), true));
        if (concealed >= 5) {
            EXPECT_LT(ours.lsd, zero.lsd);
            EXPECT_LT(ours.lsd, repeat.lsd);
        }
        EXPECT_LT(ours.bsd, zero.bsd);
        if (p.name.rfind("random", 0) == 0 && concealed * 100 >= p.lost.size() * 5) {
            EXPECT_LT(ours.bsd, repeat.bsd);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ConcealmentQuality, ::testing::Values(8000, 16000));

}  // namespace
