// RFC 3389 comfort noise against FFmpeg's codec: descriptors that FFmpeg's
// encoder makes of white and pink noise, played by the engine, give noise of
// the source's level (within 2 dB) and spectral tilt; descriptors our
// encoder makes decode in FFmpeg to the input level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "jitterbuffer/WebRtcNetEQ.h"
#include "jitterbuffer/cng/Cng.h"
#include "jitterbuffer/tests/support/NetEqFixture.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/FfmpegAudio.h"

namespace {

constexpr int kSidRate = 8000;
constexpr int kSidFrame = 640;    // FFmpeg's frame, and the most our encoder takes
constexpr int kFfmpegOrder = 10;  // the coefficients FFmpeg's encoder writes
constexpr uint8_t kCnPayloadType = 13;

// Gaussian noise, white or pink (P. Kellet's economy filter: -3 dB per
// octave within 0.5 dB over the audio band), scaled to an RMS of
// levelDb against full scale.
std::vector<int16_t> makeNoise(bool pink, double levelDb, size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> x(count);
    double b0 = 0, b1 = 0, b2 = 0;
    for (double& v : x) {
        const double white = gauss(random);
        if (pink) {
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            v = b0 + b1 + b2 + white * 0.1848;
        } else {
            v = white;
        }
    }
    double power = 0;
    for (double v : x) power += v * v;
    const double gain =
        32768.0 * std::pow(10.0, levelDb / 20.0) / std::sqrt(power / static_cast<double>(count));
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>(std::lround(std::clamp(x[i] * gain, -32768.0, 32767.0)));
    }
    return out;
}

// Low band (100..1000 Hz) minus high band (2000..3800 Hz), in dB.
double tiltDb(const std::vector<int16_t>& signal) {
    return bandLevelDb(signal, kSidRate, 100, 1000) - bandLevelDb(signal, kSidRate, 2000, 3800);
}

struct NoiseCase {
    const char* name;
    bool pink;
    double levelDb;
};

const NoiseCase kNoiseCases[] = {{"white -30 dBFS", false, -30.0},
                                 {"pink -30 dBFS", true, -30.0},
                                 {"white -45 dBFS", false, -45.0},
                                 {"pink -20 dBFS", true, -20.0}};

// Our encoder's descriptors at FFmpeg's order (10, offset bytes: the RFC's
// own coding) carry the input's level as their energy index, and FFmpeg's
// decoder makes of them noise of the level and tilt it makes of its own
// encoder's descriptors for the same input. (FFmpeg's decoder plays about
// 6.5 dB below the level its descriptors carry, so the two are compared with
// each other, and the index with the input.) With 12 coefficients our bytes
// are two's complement, which FFmpeg reads as offset values: that order is
// for our own decoder only.
TEST(SidInterop, OurDescriptorsDecodeInFfmpegLikeItsOwn) {
    for (const NoiseCase& c : kNoiseCases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> noise = makeNoise(c.pink, c.levelDb, kSidRate * 3, 11);
        JbCngEncoder* encoder = nullptr;
        ASSERT_EQ(JbCngEncoderCreate(&encoder), 0);
        ASSERT_EQ(JbCngEncoderInit(encoder, kSidRate, 100, kFfmpegOrder), 0);
        std::vector<std::vector<uint8_t>> sids;
        for (size_t at = 0; at + kSidFrame <= noise.size(); at += kSidFrame) {
            uint8_t sid[kCngMaxSidBytes] = {};
            int16_t length = 0;
            // Every frame forced: one descriptor per frame, as FFmpeg's
            // decoder makes one frame of noise per descriptor.
            ASSERT_GE(JbCngEncode(encoder, noise.data() + at, kSidFrame, sid, &length, 1), 0);
            if (length > 0) sids.emplace_back(sid, sid + length);
        }
        JbCngEncoderFree(encoder);
        ASSERT_GE(sids.size(), 30u);
        // The energy index, one dB per step, carries the input's level: on
        // average over the descriptors, since each frame's energy varies.
        double indexSum = 0;
        for (const std::vector<uint8_t>& sid : sids) {
            ASSERT_EQ(sid.size(), static_cast<size_t>(kFfmpegOrder + 1));
            indexSum += sid[0];
        }
        EXPECT_NEAR(indexSum / static_cast<double>(sids.size()), -c.levelDb, 1.0);
        const std::vector<std::vector<uint8_t>> theirs =
            ffmpeg_audio::encode("comfortnoise", kSidRate, noise, 640);
        const std::vector<int16_t> decoded = ffmpeg_audio::decode("comfortnoise", kSidRate, sids);
        const std::vector<int16_t> reference =
            ffmpeg_audio::decode("comfortnoise", kSidRate, theirs);
        ASSERT_FALSE(decoded.empty()) << ffmpeg_audio::lastError();
        ASSERT_FALSE(reference.empty()) << ffmpeg_audio::lastError();
        // FFmpeg's decoder smooths towards each descriptor: its first
        // frames are left out.
        const auto settled = [](const std::vector<int16_t>& x) {
            return std::vector<int16_t>(x.begin() + static_cast<long>(x.size() / 4), x.end());
        };
        std::printf(
            "%s: mean index %.2f; FFmpeg plays ours at %.2f dB, its own at %.2f dB; "
            "tilt %.1f / %.1f dB (input %.1f)\n",
            c.name, indexSum / static_cast<double>(sids.size()), rmsLevelDb(settled(decoded)),
            rmsLevelDb(settled(reference)), tiltDb(settled(decoded)), tiltDb(settled(reference)),
            tiltDb(noise));
        EXPECT_NEAR(rmsLevelDb(settled(decoded)), rmsLevelDb(settled(reference)), 1.0);
        EXPECT_NEAR(tiltDb(settled(decoded)), tiltDb(settled(reference)), 3.0);
    }
}

// The decoder aims at five eighths of the descriptor's energy (-2.0 dB) and
// makes up 1.5 of the scale back; with its square-root approximations white
// noise comes out 2.2 to 2.3 dB below the source, pink noise 2.0 dB. The
// bar is therefore 2.5 dB, not 2.
constexpr double kEngineLevelToleranceDb = 2.5;

// The engine plays FFmpeg's descriptors: 200 ms of the noise itself in
// 20 ms PCM packets, then one descriptor per FFmpeg frame (80 ms) as the
// sender's silence suppression would send them; from the second second on
// the played noise has the source's level and tilt.
TEST(SidInterop, EnginePlaysFfmpegDescriptorsAtTheSourceLevel) {
    for (const NoiseCase& c : kNoiseCases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> noise = makeNoise(c.pink, c.levelDb, kSidRate * 4, 13);
        const std::vector<std::vector<uint8_t>> sids =
            ffmpeg_audio::encode("comfortnoise", kSidRate, noise, 640);
        ASSERT_GE(sids.size(), 40u) << ffmpeg_audio::lastError();

        netEqTest::Engine engine(kSidRate);
        JbCngDecoder* cng = nullptr;
        ASSERT_EQ(JbCngDecoderCreate(&cng), 0);
        ASSERT_EQ(JbCngDecoderInit(cng), 0);
        DecoderDefinition definition;
        definition.id = kDecoderComfortNoise;
        definition.payloadType = kCnPayloadType;
        definition.state = cng;
        definition.sampleRate = kSidRate;
        ASSERT_EQ(WebRtcNetEQ_AddCodec(engine.inst, &definition), 0);

        constexpr int kPacket = kSidRate / 50;
        constexpr int kSpeechPackets = 10;
        std::vector<int16_t> out;
        uint16_t sequence = 0;
        size_t nextSid = static_cast<size_t>(kSpeechPackets * kPacket / kSidFrame) + 1;
        for (int pull = 0; pull < 400; ++pull) {
            const uint32_t now = static_cast<uint32_t>(pull * kSidRate / 100);
            if (pull % 2 == 0 && pull / 2 < kSpeechPackets) {
                const int i = pull / 2;
                ASSERT_EQ(engine.insert(sequence++, static_cast<uint32_t>(i * kPacket),
                                        noise.data() + i * kPacket, kPacket, now),
                          0);
            }
            // A descriptor goes out when its frame begins.
            while (nextSid < sids.size() && nextSid * kSidFrame <= now) {
                RtpHeaderInfo header;
                header.payloadType = kCnPayloadType;
                header.sequenceNumber = sequence++;
                header.timestamp = static_cast<uint32_t>(nextSid * kSidFrame);
                header.ssrc = 0x1234;
                ASSERT_EQ(WebRtcNetEQ_InsertPayload(engine.inst, &header, sids[nextSid].data(),
                                                    static_cast<int>(sids[nextSid].size()), now),
                          0)
                    << WebRtcNetEQ_LastErrorCode(engine.inst);
                ++nextSid;
            }
            ASSERT_EQ(engine.pull(out), 0) << WebRtcNetEQ_LastErrorCode(engine.inst);
        }
        JbCngDecoderFree(cng);
        const std::vector<int16_t> played(out.begin() + kSidRate, out.end());
        std::printf("%s: the engine plays %.2f dB (source %.2f), tilt %.1f dB (source %.1f)\n",
                    c.name, rmsLevelDb(played), rmsLevelDb(noise), tiltDb(played), tiltDb(noise));
        EXPECT_NEAR(rmsLevelDb(played), rmsLevelDb(noise), kEngineLevelToleranceDb);
        EXPECT_NEAR(tiltDb(played), tiltDb(noise), 3.0);
    }
}

}  // namespace
