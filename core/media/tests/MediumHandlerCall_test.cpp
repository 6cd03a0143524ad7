// Calls between two of our endpoints on 127.0.0.1, each a media manager on
// file-driven devices with the audio handler on its call's medium: what one
// microphone file plays is measured in the far loudspeaker's file, per codec,
// under loss and with packets overtaking each other.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/resampler/AudioResampler.h"
#include "base/math/ToneFit.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityAudioG7221.h"
#include "media/tests/support/AudioCallEnds.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/SpeechSignal.h"

namespace {

using audio_call_ends::CallEnd;
using audio_call_ends::CallEnds;
using audio_call_ends::Clock;
using audio_call_ends::PacketRelay;

constexpr double kPi = 3.14159265358979323846;
constexpr int kFileRate = 48000;
constexpr double kToneHz = 1000;
constexpr double kFarToneHz = 500;
constexpr int kPtOpus = 98;
constexpr int kPtG7221 = 99;
constexpr int kPtG7221C = 100;

// The near microphone's file: a lead-in of silence (the far loudspeaker
// starts with the first packet), the tone, a pause, speech, a silent tail.
constexpr double kLeadSeconds = 0.3;
constexpr double kToneSeconds = 0.5;
constexpr double kPauseSeconds = 0.1;
constexpr double kSpeechSeconds = 0.8;
constexpr double kTailSeconds = 0.3;
// How long the call goes on after the microphone's file has played: the
// path from microphone to loudspeaker holds some 0.6 s.
constexpr double kPathSeconds = 0.7;

size_t at(double seconds, int rate = kFileRate) {
    return static_cast<size_t>(seconds * rate);
}

std::vector<int16_t> tone(double hz, int rate, size_t count, double amplitude) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate)));
    return samples;
}

// The near microphone's file: kLeadSeconds of silence, then the signal.
std::vector<int16_t> silenceThen(const std::vector<int16_t>& signal) {
    std::vector<int16_t> mic(at(kLeadSeconds), 0);
    mic.insert(mic.end(), signal.begin(), signal.end());
    return mic;
}

std::vector<int16_t> nearMicrophone() {
    std::vector<int16_t> file = silenceThen(tone(kToneHz, kFileRate, at(kToneSeconds), 8000));
    file.resize(file.size() + at(kPauseSeconds), 0);
    const std::vector<int16_t> speech = speech_signal::makeSpeech(kFileRate, kSpeechSeconds);
    file.insert(file.end(), speech.begin(), speech.end());
    file.resize(file.size() + at(kTailSeconds), 0);
    return file;
}

std::vector<int16_t> slice(const std::vector<int16_t>& samples, size_t from, size_t count) {
    if (from >= samples.size()) return {};
    return std::vector<int16_t>(
        samples.begin() + static_cast<long>(from),
        samples.begin() + static_cast<long>(std::min(samples.size(), from + count)));
}

std::vector<int16_t> resampled(const std::vector<int16_t>& samples, int from, int to) {
    if (from == to) return samples;
    AudioResampler resampler(from, to);
    std::vector<int16_t> out(static_cast<size_t>(resampler.getOutputLength(int(samples.size()))));
    const int n = resampler.process(samples.data(), out.data(), int(samples.size()));
    out.resize(static_cast<size_t>(std::max(0, n)));
    return out;
}

// The tone fitted afresh in every 100 ms (the jitter buffer's time
// stretching moves its phase), what the fits explain against the rest.
double fittedToneSnrDb(const std::vector<int16_t>& samples, double hz, int rate) {
    const size_t piece = static_cast<size_t>(rate / 10);
    double signal = 0, noise = 0;
    for (size_t from = 0; from + piece <= samples.size(); from += piece) {
        double s = 0, n = 0;
        if (!fitTone(samples.data() + from, piece, hz, rate, &s, &n)) return -100;
        signal += s;
        noise += n;
    }
    return signal > 0 ? powerRatioDb(signal, noise) : -100;
}

// The device clocks' starts on the steady clock, read off the frames the
// file devices had moved while the test polled them: a device that has
// moved f frames by t started no later than t - f / rate.
class DeviceStarts {
public:
    void poll(CallEnd& mouth, CallEnd& ear) {
        const Clock::time_point now = Clock::now();
        note(&micStart_, now, mouth.devices()->framesRead());
        note(&speakerStart_, now, ear.devices()->framesWritten());
    }
    // The speaker's start after the microphone's, in seconds.
    double speakerAfterMic() const {
        return std::chrono::duration<double>(speakerStart_ - micStart_).count();
    }
    bool known() const { return micKnown_ && speakerKnown_; }

private:
    void note(Clock::time_point* start, Clock::time_point now, int64_t frames) {
        if (frames <= 0) return;
        const Clock::time_point candidate =
            now - std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(double(frames) / kFileRate));
        bool& known = start == &micStart_ ? micKnown_ : speakerKnown_;
        if (!known || candidate < *start) *start = candidate;
        known = true;
    }
    Clock::time_point micStart_{};
    Clock::time_point speakerStart_{};
    bool micKnown_ = false;
    bool speakerKnown_ = false;
};

// One call of the run: two ends, the codec both ways, what A's microphone
// said measured in B's loudspeaker file.
struct CallCase {
    const char* name;
    UniRef<Capability> codec;
    int codecRate;  // the rate the codec carries audio at
    double dropShare = 0;
    int maxHoldMs = 0;
    // The session's order when a case asks for one; none: the handler's.
    std::optional<RtpSession::ReceiveOrder> order;

    CallEnd* a = nullptr;
    CallEnd* b = nullptr;
    std::unique_ptr<PacketRelay> relay;
    DeviceStarts starts;
    std::vector<int16_t> heardAtB;  // the loudspeakers' files when the call ended
    std::vector<int16_t> heardAtA;
    int speakerRate = 0;
};

// Calls in one run: every case's two ends, their devices behind one
// back-end, started together and ended after seconds.
class CallRun {
public:
    bool open(std::vector<CallCase>& cases, const std::vector<int16_t>& nearMic, std::string* why) {
        if (!folder_.valid()) {
            *why = "no scratch folder";
            return false;
        }
        ends_ = std::make_unique<CallEnds>(folder_.path());
        const std::vector<int16_t> farMic =
            tone(kFarToneHz, kFileRate, nearMic.size() + at(kPathSeconds), 2000);
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string n = std::to_string(i);
            cases[i].a = ends_->add("a" + n, nearMic, kFileRate, why);
            cases[i].b = ends_->add("b" + n, farMic, kFileRate, why);
            if (cases[i].a == nullptr || cases[i].b == nullptr) return false;
        }
        return ends_->open(why);
    }

    void run(std::vector<CallCase>& cases, double seconds) {
        for (CallCase& c : cases) {
            int toB = c.b->rtpPort();
            if (c.dropShare > 0 || c.maxHoldMs > 0) {
                c.relay = std::make_unique<PacketRelay>(toB, c.dropShare, c.maxHoldMs, 29);
                toB = c.relay->port();
            }
            c.b->startCall(c.codec.get(), c.a->rtpPort(), c.order);
            c.a->startCall(c.codec.get(), toB, c.order);
        }
        const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
        while (Clock::now() < end) {
            for (CallCase& c : cases) c.starts.poll(*c.a, *c.b);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The senders stop first; what is in flight lands before the
        // receivers stop.
        for (CallCase& c : cases) c.a->endCall();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (CallCase& c : cases) c.b->endCall();
        // The loudspeakers write silence on after the call: what they
        // played is taken now.
        for (CallCase& c : cases) {
            c.heardAtB = c.b->speakerSamples(&c.speakerRate);
            c.heardAtA = c.a->speakerSamples(&c.speakerRate);
        }
    }

private:
    ScratchFolder folder_;
    std::unique_ptr<CallEnds> ends_;
};

UniRef<Capability> codecOf(int type, int payloadType) {
    UniRef<Capability> capability = UniRef<Capability>::adopt(Capability::createByType(type));
    capability->setPayloadType(payloadType);
    if (auto* g711 = dynamic_cast<CapabilityAudioG711*>(capability.get())) {
        g711->setFramesPerPacket(20);
    } else if (auto* g722 = dynamic_cast<CapabilityAudioG722*>(capability.get())) {
        g722->setFramesPerPacket(20);
    }
    return capability;
}

UniRef<Capability> g7221Of(int bps) {
    UniRef<Capability> capability = codecOf(Capability::TYPE_G7221, kPtG7221);
    static_cast<CapabilityAudioG7221*>(capability.get())->setMaxBitRateBps(bps);
    return capability;
}

UniRef<Capability> g7221cOf() {
    UniRef<Capability> capability = codecOf(Capability::TYPE_G7221C, kPtG7221C);
    static_cast<CapabilityAudioG7221C*>(capability.get())
        ->setSupportedExtendedModes(CapabilityAudioG7221C::MODE_48K);
    return capability;
}

// The log-spectral distance over the voiced frames of 20 ms (half
// overlapping) of the reference: those within 30 dB of its loudest (the
// codecs' noise in the pauses between words is left to the tone's figure).
double voicedLsdDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
                   int rate) {
    const int frame = rate / 50;
    double loudest = -200;
    for (int s = 0; s + frame <= int(reference.size()); s += frame / 2)
        loudest = std::max(loudest, rmsLevelDb(slice(reference, size_t(s), size_t(frame))));
    std::vector<int> starts;
    for (int s = 0; s + frame <= int(reference.size()); s += frame / 2) {
        if (rmsLevelDb(slice(reference, size_t(s), size_t(frame))) > loudest - 30)
            starts.push_back(s);
    }
    return logSpectralDistanceDb(reference, test, starts, frame);
}

// What A's microphone became: at B's engine line (the codec and both
// handlers) and in B's loudspeaker file (the engines' paths as well).
struct Heard {
    bool aligned = false;
    int codecLag = -99999;       // samples of B's decoded stream after A's encoded one
    double lineLsdDb = -1;       // speech, B's decoded against A's encoded
    double latencyMs = 0;        // the microphone's sound to the loudspeaker's
    double toneSnrDb = -100;     // the fitted tone against the rest, in the loudspeaker
    double speechLsdDb = -1;     // speech, the loudspeaker against the microphone
    double farToneSnrDb = -100;  // B's microphone heard on A's loudspeaker
};

Heard listen(CallCase& c, const std::vector<int16_t>& nearMic) {
    Heard heard;
    const int rate = c.codecRate;
    const size_t speechFrom = at(kLeadSeconds + kToneSeconds + kPauseSeconds);

    // The encoder's input at A against the decoder's output at B, both at
    // the codec's rate from the first packet on.
    int sentRate = 0, lineRate = 0;
    const std::vector<int16_t> sent = c.a->tap()->sent(&sentRate, nullptr);
    const std::vector<int16_t> line = c.b->tap()->received(&lineRate);
    if (sentRate != rate || lineRate != rate) return heard;
    heard.codecLag = alignmentLag(sent, line, -rate / 10, rate / 10);
    const int sentLag = alignmentLag(resampled(nearMic, kFileRate, rate), sent, -rate, rate);
    const size_t sentSpeech = speechFrom * size_t(rate) / kFileRate + size_t(std::max(0, sentLag));
    const size_t speechLength = at(kSpeechSeconds, rate);
    heard.lineLsdDb = voicedLsdDb(
        slice(sent, sentSpeech, speechLength),
        slice(line, sentSpeech + size_t(std::max(0, heard.codecLag)), speechLength), rate);

    const std::vector<int16_t>& speaker = c.heardAtB;
    if (c.speakerRate != kFileRate || speaker.size() < nearMic.size() / 2) return heard;
    const int lag = alignmentLag(nearMic, speaker, -kFileRate, kFileRate);
    const std::vector<int16_t> aligned = shifted(speaker, lag, nearMic.size());
    heard.aligned = c.starts.known();
    heard.latencyMs = 1000.0 * (c.starts.speakerAfterMic() + double(lag) / kFileRate);

    // The tone without its first and last 100 ms.
    heard.toneSnrDb = fittedToneSnrDb(
        slice(aligned, at(kLeadSeconds + 0.1), at(kToneSeconds - 0.2)), kToneHz, kFileRate);

    // Speech at the codec's rate: both the microphone's and the heard pass
    // the same converter, then the heard is aligned anew piece by piece (the
    // jitter buffers may stretch it).
    const std::vector<int16_t> reference =
        resampled(slice(nearMic, speechFrom, at(kSpeechSeconds)), kFileRate, rate);
    const std::vector<int16_t> received =
        resampled(slice(aligned, speechFrom - at(0.05), at(kSpeechSeconds + 0.1)), kFileRate, rate);
    const int margin = rate / 20;
    const int frame = rate / 50;
    const std::vector<int16_t> matched =
        alignedPiecewise(reference, received, frame, frame / 4,
                         alignmentLag(reference, received, 0, 2 * margin), nullptr, margin);
    heard.speechLsdDb = voicedLsdDb(reference, matched, rate);

    // The other way: B's tone on A's loudspeaker, a second before the end.
    const std::vector<int16_t>& back = c.heardAtA;
    if (back.size() > at(1.3)) {
        heard.farToneSnrDb =
            fittedToneSnrDb(slice(back, back.size() - at(1.2), at(1.0)), kFarToneHz, kFileRate);
    }
    return heard;
}

// The greatest jump in the heard tone that the tone itself does not explain:
// x[n] - 2 cos(w) x[n-1] + x[n-2] is 0 for any sine of w, so what is left
// is the codec's noise (small) and every discontinuity, such as a missing or
// badly joined packet (a step of d leaves about d). In dBFS.
double clickLevelDbfs(const std::vector<int16_t>& samples, double hz, int rate = kFileRate) {
    const double k = 2 * std::cos(2 * kPi * hz / rate);
    double peak = 0;
    for (size_t n = 2; n < samples.size(); ++n) {
        const double e = samples[n] - k * samples[n - 1] + samples[n - 2];
        peak = std::max(peak, std::fabs(e));
    }
    return peak > 0 ? 20 * std::log10(peak / 32768.0) : -200;
}

// The longest run of 10 ms blocks at least 20 dB below the tone's level.
int longestDropoutMs(const std::vector<int16_t>& samples, double toneRmsDb) {
    const size_t block = at(0.01);
    int longest = 0, run = 0;
    for (size_t s = 0; s + block <= samples.size(); s += block) {
        if (rmsLevelDb(slice(samples, s, block)) < toneRmsDb - 20) {
            longest = std::max(longest, ++run);
        } else {
            run = 0;
        }
    }
    return longest * 10;
}

// ---- the codecs --------------------------------------------------------------------------------

struct Floor {
    int codecDelay;      // samples at the codec's rate
    double lineLsdDb;    // at most
    double toneSnrDb;    // at least
    double speechLsdDb;  // at most
};

TEST(MediumHandlerCall, EachCodecCarriesToneAndSpeechToTheFarLoudspeaker) {
    std::vector<CallCase> cases;
    std::vector<Floor> floors;
    const auto add = [&](const char* name, UniRef<Capability> codec, int rate, Floor floor) {
        CallCase c;
        c.name = name;
        c.codec = std::move(codec);
        c.codecRate = rate;
        cases.push_back(std::move(c));
        floors.push_back(floor);
    };
    // Floors from measured figures with a margin. Measured (line LSD;
    // loudspeaker tone SNR, speech LSD, in dB): G.711 u 1.40; 49.2, 5.8-9.0.
    // G.711 A 1.25; 57.4, 5.7-7.9. G.722 3.48-3.56; 47.6-47.7, 3.5. G.722.1
    // 24k 4.44; 61.5, 4.8-8.5. G.722.1 32k 3.73-3.80; 59.9, 4.1-6.0. Annex C
    // 2.25; 40.2, 2.3-3.5. Opus 2.33; 51.0-51.1, 2.5. The line's figures are
    // the same from run to run; the loudspeaker's speech varies with where
    // the engines' buffers and rate conversions fall on it, and the G.711
    // speech there loses its band edge to the engines' four conversions.
    add("G.711 u", codecOf(Capability::TYPE_G711U, 0), 8000, {0, 2, 44, 11});
    add("G.711 A", codecOf(Capability::TYPE_G711A, 8), 8000, {0, 2, 50, 11});
    add("G.722", codecOf(Capability::TYPE_G722, 9), 16000, {22, 4.5, 40, 5});
    add("G.722.1 24k", g7221Of(24000), 16000, {320, 5.5, 55, 10});
    add("G.722.1 32k", g7221Of(32000), 16000, {320, 5, 54, 8});
    add("G.722.1 Annex C", g7221cOf(), 32000, {640, 3, 35, 5});
    add("Opus", codecOf(Capability::TYPE_OPUS, kPtOpus), 48000, {312, 3, 45, 3.5});

    // Four calls at a time keep the run light enough for a loaded machine
    // (a starved send thread drops what it could not send in time).
    const std::vector<int16_t> nearMic = nearMicrophone();
    for (size_t first = 0; first < cases.size(); first += 4) {
        const size_t last = std::min(cases.size(), first + 4);
        std::vector<CallCase> batch;
        for (size_t i = first; i < last; ++i) batch.push_back(std::move(cases[i]));
        CallRun run;
        std::string why;
        ASSERT_TRUE(run.open(batch, nearMic, &why)) << why;
        for (CallCase& c : batch) c.a->tap()->keepSent(true);
        run.run(batch, double(nearMic.size()) / kFileRate + kPathSeconds);

        for (size_t i = first; i < last; ++i) {
            CallCase& c = batch[i - first];
            const Floor& floor = floors[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.codec->getType(), c.a->handler()->getOutputCodec());
            EXPECT_GT(c.a->handler()->getPacketsSent(), 50);
            const Heard heard = listen(c, nearMic);
            // What was sent and fed, to tell a starved run from a fault.
            std::printf(
                "%-16s codec delay %4d samples, line LSD %5.2f dB; loudspeaker: %6.1f ms after "
                "the microphone, tone SNR %5.1f dB, speech LSD %5.2f dB; far tone %5.1f dB; "
                "sent %d packets (%d resyncs), fed %zu\n",
                c.name, heard.codecLag, heard.lineLsdDb, heard.latencyMs, heard.toneSnrDb,
                heard.speechLsdDb, heard.farToneSnrDb, c.a->handler()->getPacketsSent(),
                c.a->handler()->getResyncCount(), c.b->tap()->fed().size());
            // B decodes what A encoded at the codec's own delay: nothing lost,
            // added or moved on the way to the engine line.
            EXPECT_NEAR(floor.codecDelay, heard.codecLag, 4);
            EXPECT_GE(heard.lineLsdDb, 0.0);
            EXPECT_LT(heard.lineLsdDb, floor.lineLsdDb);
            EXPECT_TRUE(heard.aligned);
            // Past the engines' buffers on both sides (the figure the
            // benchmark compares), but within a second.
            EXPECT_GT(heard.latencyMs, 20.0);
            EXPECT_LT(heard.latencyMs, 1000.0);
            EXPECT_GT(heard.toneSnrDb, floor.toneSnrDb);
            EXPECT_GE(heard.speechLsdDb, 0.0);
            EXPECT_LT(heard.speechLsdDb, floor.speechLsdDb);
            EXPECT_GT(heard.farToneSnrDb, 15.0);
        }
    }
}

// ---- loss --------------------------------------------------------------------------------------

struct LossRow {
    const char* name;
    int type;
    int payloadType;
    int rate;
    double minSnrDb;
};

// A steady tone through 5 % loss on each row's call: no click above -40 dBFS,
// no dropout, the tone above the row's floor.
void checkLossStaysContinuous(const std::vector<LossRow>& rows) {
    std::vector<CallCase> cases;
    for (const auto& row : rows) {
        CallCase c;
        c.name = row.name;
        c.codec = codecOf(row.type, row.payloadType);
        c.codecRate = row.rate;
        c.dropShare = 0.05;
        cases.push_back(std::move(c));
    }
    // A steady tone: every lost packet falls inside it.
    const double seconds = 1.5;
    const std::vector<int16_t> toned = tone(kToneHz, kFileRate, at(seconds), 8000);
    const std::vector<int16_t> mic = silenceThen(toned);
    CallRun run;
    std::string why;
    ASSERT_TRUE(run.open(cases, mic, &why)) << why;
    run.run(cases, kLeadSeconds + seconds + kPathSeconds);

    for (size_t i = 0; i < cases.size(); ++i) {
        CallCase& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.relay->dropped(), 2) << "the run lost no packet";
        const std::vector<int16_t>& speaker = c.heardAtB;
        const int lag = alignmentLag(mic, speaker, -kFileRate, kFileRate);
        // The tone as heard, without the first and last 150 ms.
        const std::vector<int16_t> heard =
            slice(shifted(speaker, lag, mic.size()), at(kLeadSeconds + 0.15), at(seconds - 0.3));
        const RtpStats stats = c.b->rtpStats();
        const double click = clickLevelDbfs(heard, kToneHz);
        const int dropout = longestDropoutMs(heard, rmsLevelDb(toned));
        const double snr = fittedToneSnrDb(heard, kToneHz, kFileRate);
        std::printf(
            "%-8s lost %d of %d (the session counted %d), click %.1f dBFS, longest "
            "dropout %d ms, tone SNR %.1f dB\n",
            c.name, c.relay->dropped(), c.relay->dropped() + c.relay->forwarded(),
            int(stats.rxRtpPacketsLostCount), click, dropout, snr);
        EXPECT_LT(click, -40.0);
        EXPECT_EQ(0, dropout);
        EXPECT_GT(snr, rows[i].minSnrDb);
    }
}

TEST(MediumHandlerCall, FivePercentLossStaysContinuousWithoutClicks) {
    // Losses concealed by the handler (G.711) and by the decoder through the
    // line's buffer (Opus). The tone's SNR floors from measured figures with a
    // margin (G.711 39.3-41.0, Opus 38.7-39.8).
    checkLossStaysContinuous({{"G.711 u", Capability::TYPE_G711U, 0, 8000, 35},
                              {"Opus", Capability::TYPE_OPUS, kPtOpus, 48000, 33}});
}

// G.722's losses are concealed by the engine line's buffer, since its
// decoder cannot: after each lost packet the decoder's prediction no longer
// matches the sender's, a step of about -27 dBFS at the engine line, which
// the buffer hides (clicks -59.8 to -64.5 dBFS). It once clicked at -22.9
// dBFS in about one run in four on a busy machine: when the buffer chose a
// long period for the tone (624 samples at 48 kHz), the second concealed
// period carried a seam (the buffer's own test shows it on a low voice).
TEST(MediumHandlerCall, G722LossStaysContinuousWithoutClicks) {
    checkLossStaysContinuous({{"G.722", Capability::TYPE_G722, 9, 16000, 20}});
}

// ---- packets overtaking each other --------------------------------------------------------------

TEST(MediumHandlerCall, ReorderedPacketsReachTheEngineLineOrAreCountedLate) {
    std::vector<CallCase> cases;
    for (auto order : {RtpSession::ReceiveOrder::SEQUENCE, RtpSession::ReceiveOrder::ARRIVAL}) {
        CallCase c;
        c.name = RtpSession::receiveOrderName(order);
        c.codec = codecOf(Capability::TYPE_G711U, 0);
        c.codecRate = 8000;
        c.maxHoldMs = 40;
        c.order = order;
        cases.push_back(std::move(c));
    }
    const double seconds = 1.5;
    const std::vector<int16_t> toned = tone(kToneHz, kFileRate, at(seconds), 8000);
    const std::vector<int16_t> mic = silenceThen(toned);
    CallRun run;
    std::string why;
    ASSERT_TRUE(run.open(cases, mic, &why)) << why;
    run.run(cases, kLeadSeconds + seconds + kPathSeconds);

    for (CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RtpStats stats = c.b->rtpStats();
        const std::vector<audio_call_ends::LineTap::Fed> fed = c.b->tap()->fed();
        std::set<uint16_t> sequences;
        for (const auto& block : fed) sequences.insert(block.sequence);
        const int received = int(stats.rxRtpPacketsCount);
        const int late = int(stats.rxRtpOooPacketsCountRejected);
        std::printf(
            "%-8s relayed %d (%d overtaken), received %d, reached the engine line %zu "
            "(%d after a later one), counted late %d\n",
            c.name, c.relay->forwarded(), c.relay->overtaken(), received, fed.size(),
            int(stats.rxRtpLateDeliveredCount), late);
        ASSERT_GT(c.relay->overtaken(), 10) << "the relay reordered too little to tell";
        EXPECT_EQ(c.relay->forwarded(), received);
        EXPECT_EQ(received, int(fed.size()) + late);
        EXPECT_EQ(fed.size(), sequences.size()) << "a packet reached the line twice";
        EXPECT_EQ(0, c.b->handler()->getDroppedCount());
    }
}

}  // namespace

namespace {

// ---- jitter without loss ----------------------------------------------------------------------

// The level of each 20 ms window against the tone's, and the largest step
// from one sample to the next.
struct ToneShape {
    double lowestWindowDb = 0;  // the quietest window, relative to the tone's level
    int largestStep = 0;
};

ToneShape shapeOf(const std::vector<int16_t>& samples, double toneLevelDb) {
    ToneShape shape;
    const size_t window = at(0.02);
    for (size_t from = 0; from + window <= samples.size(); from += window)
        shape.lowestWindowDb =
            std::min(shape.lowestWindowDb, rmsLevelDb(slice(samples, from, window)) - toneLevelDb);
    for (size_t i = 1; i < samples.size(); ++i)
        shape.largestStep = std::max(shape.largestStep, std::abs(samples[i] - samples[i - 1]));
    return shape;
}

// Packets held back 0..60 ms each (uniform, so that they overtake each
// other) and none lost: through the handler's own receive order every packet
// reaches its decoder in sequence, and the tone plays as whole as without
// jitter. The session's short gap wait in sequence order had dropped every
// packet more than 20 ms behind its successor as late, each a concealed
// frame in the tone (14 dB SNR at callprobe's loudspeaker).
TEST(MediumHandlerCall, JitterWithoutLossKeepsTheToneWhole) {
    struct Row {
        const char* name;
        int type;
        int payloadType;
        int rate;
    };
    const Row rows[] = {{"G.711 u", Capability::TYPE_G711U, 0, 8000},
                        {"Opus", Capability::TYPE_OPUS, kPtOpus, 48000},
                        {"G.722", Capability::TYPE_G722, 9, 16000}};
    std::vector<CallCase> cases;
    for (const Row& row : rows) {
        for (int holdMs : {0, 60}) {
            CallCase c;
            c.name = row.name;
            c.codec = codecOf(row.type, row.payloadType);
            c.codecRate = row.rate;
            c.maxHoldMs = holdMs;
            cases.push_back(std::move(c));
        }
    }
    const double seconds = 2.0;
    const std::vector<int16_t> toned = tone(kToneHz, kFileRate, at(seconds), 8000);
    const std::vector<int16_t> mic = silenceThen(toned);
    CallRun run;
    std::string why;
    ASSERT_TRUE(run.open(cases, mic, &why)) << why;
    run.run(cases, kLeadSeconds + seconds + kPathSeconds);

    const double toneLevel = rmsLevelDb(toned);
    int toneStep = 0;
    for (size_t i = 1; i < toned.size(); ++i)
        toneStep = std::max(toneStep, std::abs(toned[i] - toned[i - 1]));
    double cleanSnr = -100;
    for (CallCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.maxHoldMs > 0 ? " jitter" : " clean"));
        const std::vector<int16_t>& speaker = c.heardAtB;
        const int lag = alignmentLag(mic, speaker, -kFileRate, kFileRate);
        // The whole tone; the window and step measures from 500 ms on.
        const std::vector<int16_t> whole =
            slice(shifted(speaker, lag, mic.size()), at(kLeadSeconds + 0.05), at(seconds - 0.1));
        const std::vector<int16_t> settled = slice(whole, at(0.45), whole.size());
        const double snr = fittedToneSnrDb(whole, kToneHz, kFileRate);
        const ToneShape shape = shapeOf(settled, toneLevel);
        const RtpStats stats = c.b->rtpStats();
        MediumHandlerA* handler = c.b->handler();
        std::printf(
            "%-8s hold 0..%2d ms: %d overtaken, tone SNR %5.1f dB, quietest 20 ms %5.1f dB, "
            "largest step %d (the tone's %d), late at the session %d, at the handler %d, put "
            "back %d, given up %d, wait %d ms\n",
            c.name, c.maxHoldMs, c.relay ? c.relay->overtaken() : 0, snr, shape.lowestWindowDb,
            shape.largestStep, toneStep, int(stats.rxRtpOooPacketsCountRejected),
            handler->getReorderLateCount(), handler->getReorderedCount(),
            handler->getReorderGivenUpCount(), handler->getReorderWaitMs());
        if (c.maxHoldMs == 0) {
            cleanSnr = snr;
            EXPECT_GT(snr, 25.0);
            continue;
        }
        ASSERT_GT(c.relay->overtaken(), 10) << "the relay reordered too little to tell";
        EXPECT_GT(snr, cleanSnr - 3.0);
        EXPECT_GT(shape.lowestWindowDb, -3.0);
        EXPECT_LE(shape.largestStep, toneStep * 5 / 4);
        EXPECT_EQ(0, int(stats.rxRtpOooPacketsCountRejected));
        EXPECT_EQ(0, handler->getReorderLateCount());
        EXPECT_EQ(0, handler->getReorderGivenUpCount());
        EXPECT_EQ(0, handler->getConcealedFrameCount());
    }
}

}  // namespace
