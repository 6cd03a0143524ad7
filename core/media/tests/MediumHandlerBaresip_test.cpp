// The audio handler in real calls with baresip on 127.0.0.1: our endpoint
// (call control, a media manager on file-driven devices, a MediumHandlerA on
// the call's audio medium) calls baresip or is called by it, with PCMU,
// G.722 and Opus, in clear, with RFC 4568 keys over TLS and with DTLS-SRTP.
// baresip's file source plays a tone that our loudspeaker file must hold at
// its frequency and clean; our microphone file's tone must reach baresip's
// dump of what it decoded. Telephone events go both ways, each digit once;
// in-band DTMF tones from the handler are read back out of baresip's dump by
// spandsp's receiver. While we hold the call, the hold sound goes out in our
// packets and reaches baresip: baresip 1.0.0 counts every packet it receives,
// but its dump of decoded audio ends once it answers the hold offer
// recvonly, so the sound is read from what our handler sent (its output
// recording, decoded by FFmpeg's decoders). A missing baresip skips the
// suite.

#include <gtest/gtest.h>
#include <soxr.h>
// spandsp's headers need telephony.h first and in this order.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/complex.h>
#include <spandsp/tone_detect.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/dtmf.h>
// clang-format on

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "audio/engine/CapturerEngineAudioLine.h"
#include "base/file/WavFile.h"
#include "base/logging/UniLogger.h"
#include "base/math/ToneFit.h"
#include "capability/Capability.h"
#include "media/handler/MediumHandlerA.h"
#include "platform/coreaudio/FileBackend.h"
#include "support/HandlerCallEndpoint.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/FfmpegAudio.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using handler_call::HandlerCallEndpoint;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 15000;
constexpr int kFileRate = 48000;
// baresip's tone to us, ours to baresip: apart from each other, from the
// DTMF frequencies and from the hold sound's notes.
constexpr double kBaresipToneHz = 1000.0;
constexpr double kOurToneHz = 440.0;
constexpr double kToneAmplitude = 8000.0;
// The hold sound ("wav/onhold.wav"): an arpeggio of these notes, half a
// second each.
constexpr double kHoldNotesHz[] = {523.25, 659.25, 783.99};
constexpr int kToneSettleMs = 600;
constexpr int kToneMs = 1800;
constexpr int kHoldMs = 1200;
constexpr int kEventMs = 40;
const std::string kDigits = "0123456789*#";

enum class Keying { PLAIN, SDES, DTLS };

struct BaresipCase {
    const char* name;
    int codec;            // our capability type
    const char* baresip;  // its codec name
    bool weCall;
    Keying keying;
    bool inBand;            // in-band DTMF from us
    bool hold;              // we hold the call at its end
    const char* reference;  // FFmpeg's decoder of the codec, and its rate
    int referenceRate;
    // Floors a little under what runs measured (figures printed below).
    double toneSnrToUsDb;
    double toneSnrToBaresipDb;
};

void PrintTo(const BaresipCase& row, std::ostream* out) {
    *out << row.name;
}

std::string caseName(const ::testing::TestParamInfo<BaresipCase>& info) {
    return info.param.name;
}

// ---- the signals ---------------------------------------------------------------------------

// Whole seconds of a tone of whole hertz: one second computed, then repeated.
std::vector<int16_t> sine(double hz, int seconds, int rate = kFileRate) {
    std::vector<int16_t> second(static_cast<size_t>(rate));
    for (size_t i = 0; i < second.size(); ++i) {
        second[i] =
            static_cast<int16_t>(kToneAmplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    }
    std::vector<int16_t> samples;
    for (int s = 0; s < seconds; ++s) samples.insert(samples.end(), second.begin(), second.end());
    return samples;
}

std::vector<int16_t> slice(const std::vector<int16_t>& samples, double fromS, double toS,
                           int rate) {
    const auto clamp = [&](double s) {
        const double at = std::max(0.0, s * rate);
        return std::min(samples.size(), static_cast<size_t>(at));
    };
    const size_t from = clamp(fromS), to = clamp(toS);
    if (from >= to) return {};
    return std::vector<int16_t>(samples.begin() + long(from), samples.begin() + long(to));
}

// The power of the samples at hz (one DFT bin's worth, Goertzel).
double powerAt(const std::vector<int16_t>& x, double hz, int rate) {
    const double w = 2 * M_PI * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : x) {
        const double s0 = v + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// Where the samples' power peaks between 100 Hz and 3 kHz: the loudest bin
// of a Hann-windowed FFT (of the first 2^k samples, k at most 16), then
// 0.1 Hz steps over the bins around it.
double peakHz(const std::vector<int16_t>& x, int rate) {
    size_t n = 1;
    while (n * 2 <= x.size() && n < 65536) n *= 2;
    if (n < 256) return 0;
    std::vector<std::complex<double>> bins(n);
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        bins[i] = x[i] * hann;
    }
    complexFft(bins, false);
    const double binHz = double(rate) / double(n);
    size_t best = 0;
    for (size_t k = size_t(100 / binHz); k <= size_t(3000 / binHz) && k < n / 2; ++k) {
        if (std::norm(bins[k]) > std::norm(bins[best])) best = k;
    }
    double bestHz = double(best) * binHz, bestPower = -1;
    const double from = std::round((double(best) - 1.5) * binHz * 10) / 10;
    for (double f = from; f <= (double(best) + 1.5) * binHz; f += 0.1) {
        const double p = powerAt(x, f, rate);
        if (p > bestPower) {
            bestPower = p;
            bestHz = f;
        }
    }
    return bestHz;
}

// The tone's SNR over the samples, fitted in 100 ms windows (a slow drift of
// phase or level between windows is no noise); -100 without samples.
double toneSnrDb(const std::vector<int16_t>& x, double hz, int rate) {
    return toneSnrDbWindowed(x.data(), x.size(), hz, rate, static_cast<size_t>(rate / 10));
}

// The samples at 8000 Hz (soxr's high quality), as spandsp's receiver takes them.
std::vector<int16_t> narrowband(const std::vector<int16_t>& x, int rate) {
    if (rate == 8000 || x.empty()) return x;
    std::vector<int16_t> out(x.size() * 8000 / size_t(rate) + 16);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t error = soxr_oneshot(rate, 8000, 1, x.data(), x.size(), nullptr, out.data(),
                                            out.size(), &done, &io, &quality, nullptr);
    if (error != nullptr) return {};
    out.resize(done);
    return out;
}

// The DTMF digits spandsp's receiver reads in the samples.
std::string dtmfDigits(const std::vector<int16_t>& x, int rate) {
    std::vector<int16_t> narrow = narrowband(x, rate);
    narrow.resize(narrow.size() + 800, 0);
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    if (rx == nullptr) return "?";
    dtmf_rx(rx, narrow.data(), static_cast<int>(narrow.size()));
    char digits[128] = {};
    const size_t n = dtmf_rx_get(rx, digits, sizeof(digits) - 1);
    dtmf_rx_free(rx);
    return std::string(digits, n);
}

// The share of 100 ms windows whose peak lies on a note of the hold sound,
// and how many of its notes were seen.
struct HoldHeard {
    double share = 0;
    int notes = 0;
};
HoldHeard holdNotes(const std::vector<int16_t>& x, int rate) {
    HoldHeard heard;
    const size_t window = static_cast<size_t>(rate / 10);
    bool seen[3] = {};
    int windows = 0, onNote = 0;
    for (size_t at = 0; at + window <= x.size(); at += window) {
        const std::vector<int16_t> part(x.begin() + long(at), x.begin() + long(at + window));
        const double hz = peakHz(part, rate);
        ++windows;
        for (int i = 0; i < 3; ++i) {
            if (std::fabs(hz - kHoldNotesHz[i]) > 10) continue;
            ++onNote;
            seen[i] = true;
        }
    }
    heard.share = windows > 0 ? double(onNote) / windows : 0;
    for (bool s : seen) heard.notes += s ? 1 : 0;
    return heard;
}

std::vector<int16_t> readMono(const std::string& path, int* rate) {
    coreaudio::WavSound sound;
    std::string error;
    if (!coreaudio::readWavFile(path, &sound, &error)) return {};
    *rate = sound.rate;
    return sound.samples;
}

double secondsSince(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// ---- the suite --------------------------------------------------------------------------------

class MediumHandlerBaresip : public ::testing::TestWithParam<BaresipCase> {
protected:
    void SetUp() override {
        if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
        ASSERT_TRUE(files_.valid());
    }
    std::string dump(HandlerCallEndpoint& ours, const BaresipPeer& peer) {
        return "--- ours:\n" + ours.trace() + "--- our handler:\n" + log_.text() +
               "--- our SIP:\n" + sip_.text() + "--- baresip:\n" + peer.output();
    }
    ScratchFolder files_;
    LogCapture log_{{MediumHandlerA::kLoggerName}, UniLogger::LEVEL_INFO};
    LogCapture sip_{{"libquenbitsip.SIPManager", TlcEndpointSIP::kLoggerName},
                    UniLogger::LEVEL_INFO};
};

// One call per case: both tones measured while baresip's telephone events
// come in, then ours go out, then (by the case) the in-band DTMF and the
// hold sound, and the hang-up.
TEST_P(MediumHandlerBaresip, AudioTelephoneEventsInBandDtmfAndHoldReachTheFarEnd) {
    const BaresipCase& row = GetParam();
    const int toneRate = kFileRate;
    ASSERT_TRUE(wav_file::write(files_ / "our-mic.wav", sine(kOurToneHz, 1), toneRate));
    // baresip ends the call at its file's end: longer than any case.
    ASSERT_TRUE(wav_file::write(files_ / "baresip-mic.wav", sine(kBaresipToneHz, 15), toneRate));
    ASSERT_EQ(0, mkdir((files_ / "dump").c_str(), 0700));

    BaresipPeer::Settings settings;
    settings.audioCodecs = row.baresip;
    settings.sourceWav = files_ / "baresip-mic.wav";
    settings.dumpFolder = files_ / "dump";
    settings.sipTrace = false;
    const bool tls = row.keying == Keying::SDES;
    if (row.keying == Keying::SDES) settings.mediaEncryption = "srtp-mand";
    if (row.keying == Keying::DTLS) settings.mediaEncryption = "dtls_srtp";
    if (tls) {
        // RFC 4568 keys travel only over TLS; baresip takes its certificate
        // and key from one file.
        const openssl_tool::TestPki* pki = openssl_tool::processTestPki();
        ASSERT_NE(pki, nullptr) << "openssl could not make the test certificates";
        std::ofstream(files_ / "baresip.pem") << openssl_tool::readFile(pki->path("server.pem"))
                                              << openssl_tool::readFile(pki->path("server.key"));
        settings.tlsCertificate = files_ / "baresip.pem";
    }
    BaresipPeer bob(settings);
    ASSERT_TRUE(bob.start()) << bob.output();

    HandlerCallEndpoint::Settings ourSettings;
    ourSettings.codecs = {row.codec};
    ourSettings.micWav = files_ / "our-mic.wav";
    ourSettings.speakerWav = files_ / "our-speaker.wav";
    ourSettings.tls = tls;
    if (row.keying != Keying::PLAIN) {
        ourSettings.encryption = TlcMediaEncryptionPolicy::REQUIRED;
        ourSettings.keying = row.keying == Keying::SDES
                                 ? TlcCallSDP::KEYING_SDES | TlcCallSDP::KEYING_SAVP_WITH_SDES
                                 : TlcCallSDP::KEYING_FIXED_DTLS_ROLE;
    }
    HandlerCallEndpoint alice(ourSettings);
    std::string why;
    ASSERT_TRUE(alice.start(&why)) << why;

    if (row.weCall) {
        ASSERT_TRUE(alice.dial(tls ? bob.sipsUri() : bob.uri()));
    } else {
        ASSERT_TRUE(bob.dial(tls ? alice.tlsUri() : alice.uri()));
    }
    ASSERT_TRUE(alice.waitConnected(kWaitMs)) << dump(alice, bob);
    ASSERT_TRUE(bob.waitFor("Call established:")) << dump(alice, bob);
    UniRef<MediumHandlerA> handler = alice.handler();
    ASSERT_TRUE(handler);
    // Audio both ways: our first packets out, baresip's decoded into the line.
    const auto lineFed = [&] { return static_cast<bool>(handler->getLineCapturer()); };
    ASSERT_TRUE(
        test_wait::waitFor([&] { return handler->getPacketsSent() > 0 && lineFed(); }, kWaitMs))
        << dump(alice, bob);
    const Clock::time_point audioStart = Clock::now();
    EXPECT_EQ(handler->getOutputCodec(), row.codec);
    if (row.keying != Keying::PLAIN) {
        EXPECT_TRUE(test_wait::waitFor([&] { return handler->isMediaEncrypted(); }, kWaitMs))
            << dump(alice, bob);
    }

    // ---- the tones both ways, and baresip's telephone events to us ----
    // baresip sends its events between its audio packets: the tone it sends
    // meanwhile must stay clean. It is measured once it plays out of the
    // line's jitter buffer.
    for (char digit : kDigits) bob.sendDigit(digit);
    test_wait::sleepMs(kToneSettleMs);
    const int64_t toneFrom = alice.media().speakerFrames();
    test_wait::sleepMs(kToneMs);
    const int64_t toneTo = alice.media().speakerFrames();
    const double toneSeconds = secondsSince(audioStart);

    // ---- our telephone events to baresip ----
    EXPECT_EQ(int(kDigits.size()), alice.sendEvents(kDigits, kEventMs));
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return alice.receivedDigits().size() >= kDigits.size() &&
                   bob.receivedDigits().size() >= kDigits.size();
        },
        kWaitMs))
        << dump(alice, bob);
    // Their end packets (and any repeat) are not told again.
    test_wait::sleepMs(200);
    EXPECT_EQ(kDigits, alice.receivedDigits()) << dump(alice, bob);
    EXPECT_EQ(kDigits, bob.receivedDigits()) << dump(alice, bob);

    // ---- in-band DTMF: 125 ms a key, 20 ms apart ----
    if (row.inBand) {
        EXPECT_EQ(int(kDigits.size()), handler->sendInBandDtmf(kDigits.c_str()));
        test_wait::sleepMs(int(kDigits.size()) * 145 + 300);
    }

    // ---- the hold sound while we hold ----
    size_t heldFrom = 0;
    if (row.hold) {
        alice.hold(true);
        EXPECT_TRUE(test_wait::waitFor([&] { return handler->getDirection() == TlcMedium::DIR_TX; },
                                       kWaitMs))
            << dump(alice, bob);
        EXPECT_TRUE(handler->hasHoldSound());
        heldFrom = alice.sentPackets().size();
        test_wait::sleepMs(kHoldMs);
    }
    const int sentInAll = handler->getPacketsSent();
    const int audioPayloadType = handler->getPayloadType();

    EXPECT_TRUE(alice.hangUp()) << dump(alice, bob);
    handler.reset();
    ASSERT_TRUE(bob.waitFor("session closed:")) << dump(alice, bob);
    ASSERT_TRUE(bob.waitFor("errors:")) << dump(alice, bob);
    const BaresipPeer::RtpCounts rtp = bob.lastCallRtp();
    EXPECT_EQ(rtp.receiveErrors, 0) << dump(alice, bob);
    // Every packet we sent reached it, those of the hold too (a few of the
    // first may come before its stream is ready).
    EXPECT_GE(rtp.received, sentInAll - 10) << sentInAll;
    EXPECT_EQ(bob.srtpFailures(), 0) << dump(alice, bob);
    if (row.keying != Keying::PLAIN) {
        EXPECT_FALSE(bob.srtpSuite().empty()) << dump(alice, bob);
    }

    // ---- what our loudspeaker wrote of baresip's tone ----
    int speakerRate = 0;
    const std::vector<int16_t> speaker = readMono(files_ / "our-speaker.wav", &speakerRate);
    ASSERT_EQ(speakerRate, kFileRate);
    ASSERT_GT(int64_t(speaker.size()), toneTo);
    const std::vector<int16_t> heard(speaker.begin() + long(toneFrom),
                                     speaker.begin() + long(toneTo));
    const double heardHz = peakHz(heard, speakerRate);
    const double heardSnr = toneSnrDb(heard, kBaresipToneHz, speakerRate);

    // ---- what baresip decoded of ours ----
    int dumpRate = 0;
    const std::string dumpFile = bob.decodedDump();
    ASSERT_FALSE(dumpFile.empty()) << dump(alice, bob);
    const std::vector<int16_t> decoded = readMono(dumpFile, &dumpRate);
    ASSERT_GT(dumpRate, 0) << dumpFile;
    // Its dump starts at the first packet it decoded, near our first: the
    // tone fills it until the events begin.
    const std::vector<int16_t> ours = slice(decoded, 0.4, toneSeconds - 0.2, dumpRate);
    const double oursHz = peakHz(ours, dumpRate);
    const double oursSnr = toneSnrDb(ours, kOurToneHz, dumpRate);
    std::printf(
        "[ figures  ] %s: baresip's %.0f Hz tone at our loudspeaker: %.2f Hz, %.1f dB SNR "
        "over %.2f s; ours of %.0f Hz in its dump (%d Hz): %.2f Hz, %.1f dB SNR over %.2f s\n",
        row.name, kBaresipToneHz, heardHz, heardSnr, double(heard.size()) / speakerRate, kOurToneHz,
        dumpRate, oursHz, oursSnr, double(ours.size()) / dumpRate);
    EXPECT_NEAR(heardHz, kBaresipToneHz, 1.0);
    EXPECT_GE(heardSnr, row.toneSnrToUsDb);
    EXPECT_NEAR(oursHz, kOurToneHz, 1.0);
    EXPECT_GE(oursSnr, row.toneSnrToBaresipDb);

    // Telephone events are no audio: only the in-band tones read as DTMF.
    const std::string inBand = dtmfDigits(decoded, dumpRate);
    std::printf("[ figures  ] %s: spandsp read \"%s\" in baresip's dump\n", row.name,
                inBand.c_str());
    EXPECT_EQ(row.inBand ? kDigits : std::string(), inBand);

    if (row.hold) {
        // What we sent once the hold was settled (the sound began with the
        // hold flag, before the offer): the hold sound's notes, no longer
        // our tone.
        std::vector<std::vector<uint8_t>> payloads;
        const std::vector<handler_fakes::DumpRecord> sent = alice.sentPackets();
        for (size_t i = heldFrom + 5; i < sent.size(); ++i) {
            const std::vector<uint8_t>& packet = sent[i].packet;
            if (packet.size() <= 12 || (packet[1] & 0x7F) != audioPayloadType) continue;
            payloads.emplace_back(packet.begin() + 12, packet.end());
        }
        const std::vector<int16_t> held =
            ffmpeg_audio::decode(row.reference, row.referenceRate, payloads);
        const HoldHeard notes = holdNotes(held, row.referenceRate);
        const double toneLeft = toneSnrDb(held, kOurToneHz, row.referenceRate);
        std::printf(
            "[ figures  ] %s: hold sound sent: %.0f %% of %.1f s on its notes, %d notes; "
            "our tone at %.1f dB\n",
            row.name, 100 * notes.share, double(held.size()) / row.referenceRate, notes.notes,
            toneLeft);
        EXPECT_GE(double(held.size()) / row.referenceRate, kHoldMs / 1000.0 - 0.3)
            << ffmpeg_audio::lastError();
        EXPECT_GE(notes.share, 0.8);
        // An arpeggio, not one steady tone.
        EXPECT_GE(notes.notes, 2);
        EXPECT_LT(toneLeft, -20.0);
    }
}

// Each codec once at least either way, each keying once at least; the
// in-band keys through the 8 and 48 kHz encoders, the hold sound through
// PCMU and Opus. The floors lie under what runs measured (SNR to us / to
// baresip): PCMU 41.5 / 38.4 dB, G.722 47.5 / 57.3 dB, Opus 40 / 46.7 dB.
const BaresipCase kCases[] = {
    {"Pcmu_WeCall", Capability::TYPE_G711U, "pcmu", true, Keying::PLAIN, true, true, "pcm_mulaw",
     8000, 36, 34},
    {"G722_BaresipCallsSdes", Capability::TYPE_G722, "G722/16000/1", false, Keying::SDES, false,
     false, "g722", 16000, 40, 50},
    {"Opus_WeCallDtls", Capability::TYPE_OPUS, "opus/48000/2", true, Keying::DTLS, false, true,
     "opus", 48000, 30, 40},
    {"Opus_BaresipCalls", Capability::TYPE_OPUS, "opus/48000/2", false, Keying::PLAIN, true, false,
     "opus", 48000, 30, 40},
};
INSTANTIATE_TEST_SUITE_P(Codecs, MediumHandlerBaresip, ::testing::ValuesIn(kCases), caseName);

}  // namespace
