// The comfort-noise codec on its own: descriptor decoding rules, the refused
// synthesis length, the encoder's timing, and levels: ten energy steps give
// 10 dB, and noise described by our encoder comes back at its own level.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "jitterbuffer/PlayoutLoop.h"
#include "jitterbuffer/cng/Cng.h"
#include "jitterbuffer/signal/JbSignal.h"

namespace cngCodecTest {

struct Decoder {
    JbCngDecoder* dec = nullptr;
    Decoder() {
        EXPECT_EQ(JbCngDecoderCreate(&dec), 0);
        EXPECT_EQ(JbCngDecoderInit(dec), 0);
    }
    ~Decoder() { JbCngDecoderFree(dec); }
};

double rmsDb(const std::vector<int16_t>& x, size_t from) {
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10 * std::log10(sum / static_cast<double>(x.size() - from) + 1e-9);
}

// Plays a descriptor for one second (80-sample calls, the first starting a period).
std::vector<int16_t> play(JbCngDecoder* dec, const std::vector<uint8_t>& sid) {
    EXPECT_EQ(JbCngTakeSid(dec, sid.data(), static_cast<int>(sid.size())), 0);
    std::vector<int16_t> out(8000);
    for (int i = 0; i < 8000; i += 80)
        EXPECT_EQ(JbCngSynthesize(dec, out.data() + i, 80, i == 0 ? 1 : 0), 0);
    return out;
}

TEST(CngCodec, DescriptorDecodingRules) {
    Decoder d;
    const uint8_t energyOnly[] = {40};
    ASSERT_EQ(JbCngTakeSid(d.dec, energyOnly, 1), 0);
    EXPECT_EQ(d.dec->order, 0);
    for (int i = 0; i < kCngMaxOrder; ++i) EXPECT_EQ(d.dec->targetRefl[i], 0);

    const uint8_t loud[] = {200};
    ASSERT_EQ(JbCngTakeSid(d.dec, loud, 1), 0);  // read as index 93
    const int32_t half = kCngLevels[93] >> 1;
    EXPECT_EQ(d.dec->targetEnergy, half + (half >> 2));

    std::vector<uint8_t> full(13, 0);
    full[0] = 30;
    full[1] = 0x80;
    ASSERT_EQ(JbCngTakeSid(d.dec, full.data(), 13), 0);
    EXPECT_EQ(d.dec->targetRefl[0], -32768);
    std::vector<uint8_t> eleven(12, 127);
    eleven[0] = 30;
    eleven[1] = 0x80;
    ASSERT_EQ(JbCngTakeSid(d.dec, eleven.data(), 12), 0);
    EXPECT_EQ(d.dec->targetRefl[0], 256);
    EXPECT_EQ(d.dec->targetRefl[1], 0);
    std::vector<uint8_t> longer(20, 0);
    ASSERT_EQ(JbCngTakeSid(d.dec, longer.data(), 20), 0);
    EXPECT_EQ(d.dec->order, 12);

    EXPECT_EQ(kCngLevels[0], 1081109975);
    EXPECT_EQ(kCngLevels[3], 541838517);
    EXPECT_EQ(kCngLevels[10], 108110997);
    for (int i = 89; i < 94; ++i) EXPECT_EQ(kCngLevels[i], 1);
}

TEST(CngCodec, SynthesisOfMoreThan640SamplesFailsAndWritesNothing) {
    Decoder d;
    std::vector<int16_t> out(641, 1234);
    EXPECT_EQ(JbCngSynthesize(d.dec, out.data(), 641, 1), -1);
    EXPECT_EQ(JbCngDecoderError(d.dec), kCngErrFrameTooLong);
    for (int16_t v : out) ASSERT_EQ(v, 1234);

    JbCngDecoder* fresh = nullptr;
    ASSERT_EQ(JbCngDecoderCreate(&fresh), 0);
    const uint8_t sid[] = {40};
    EXPECT_EQ(JbCngTakeSid(fresh, sid, 1), -1);  // not initialised
    EXPECT_EQ(JbCngDecoderError(fresh), kCngErrDecoderNotInit);
    JbCngDecoderFree(fresh);
    EXPECT_EQ(JbCngDecoderCreate(nullptr), -1);
}

TEST(CngCodec, TenEnergyStepsAreTenDecibels) {
    for (int index : {20, 40, 60}) {
        Decoder a;
        Decoder b;
        const double loud = rmsDb(play(a.dec, {static_cast<uint8_t>(index)}), 2000);
        const double quiet = rmsDb(play(b.dec, {static_cast<uint8_t>(index + 10)}), 2000);
        EXPECT_NEAR(loud - quiet, 10.0, 1.0) << index;
    }
}

TEST(CngCodec, EncodedNoiseDecodesAtItsOwnLevelAndTilt) {
    // White and low-pass noise at -30 dBFS through our encoder and decoder.
    for (bool lowPass : {false, true}) {
        std::mt19937 random(5);
        std::normal_distribution<double> gauss(0.0, 1000.0);
        std::vector<int16_t> in(8000);
        double previous = 0;
        for (int16_t& v : in) {
            double x = gauss(random);
            if (lowPass) x = previous = 0.9 * previous + 0.45 * x;
            v = static_cast<int16_t>(std::lround(x));
        }
        JbCngEncoder* enc = nullptr;
        ASSERT_EQ(JbCngEncoderCreate(&enc), 0);
        ASSERT_EQ(JbCngEncoderInit(enc, 8000, 100, 12), 0);
        std::vector<uint8_t> sid(kCngMaxSidBytes);
        int16_t sidLength = 0;
        int produced = 0;
        int lastLength = 0;
        for (int i = 0; i < 8000; i += 160) {
            const int r =
                JbCngEncode(enc, in.data() + i, 160, sid.data(), &sidLength, i == 0 ? 1 : 0);
            ASSERT_GE(r, 0);
            if (r > 0) {
                ++produced;
                lastLength = sidLength;
            }
        }
        JbCngEncoderFree(enc);
        EXPECT_GE(produced, 4);
        EXPECT_EQ(lastLength, 13);
        Decoder d;
        const std::vector<int16_t> out = play(d.dec, sid);
        // The decoder plays five eighths of the level's energy (-2 dB) with a
        // gain of 1.5 for the square root of 2 (+0.5 dB), and the encoder's
        // index rounds down (0 to -1 dB): about 2 dB below the input.
        EXPECT_NEAR(rmsDb(out, 2000) - rmsDb(in, 0), -2.0, 1.0) << (lowPass ? "low-pass" : "white");
        // The tilt: share of the energy in the first differences.
        auto tilt = [](const std::vector<int16_t>& x) {
            double e = 0;
            double d = 0;
            for (size_t i = 2001; i < x.size(); ++i) {
                e += static_cast<double>(x[i]) * x[i];
                d += static_cast<double>(x[i] - x[i - 1]) * (x[i] - x[i - 1]);
            }
            return 10 * std::log10(d / e);
        };
        EXPECT_NEAR(tilt(out), tilt(in), 2.0) << (lowPass ? "low-pass" : "white");
    }
}

TEST(CngCodec, EncoderTimingAndSilence) {
    JbCngEncoder* enc = nullptr;
    ASSERT_EQ(JbCngEncoderCreate(&enc), 0);
    std::vector<int16_t> silence(160, 0);
    std::vector<uint8_t> sid(kCngMaxSidBytes);
    int16_t sidLength = 0;
    EXPECT_EQ(JbCngEncode(enc, silence.data(), 160, sid.data(), &sidLength, 1), -1);
    EXPECT_EQ(JbCngEncoderError(enc), kCngErrEncoderNotInit);
    EXPECT_EQ(JbCngEncoderInit(enc, 8000, 100, 13), -1);
    EXPECT_EQ(JbCngEncoderError(enc), kCngErrBadOrder);
    ASSERT_EQ(JbCngEncoderInit(enc, 8000, 100, 8), 0);
    std::vector<int16_t> tooLong(641, 0);
    EXPECT_EQ(JbCngEncode(enc, tooLong.data(), 641, sid.data(), &sidLength, 1), -1);
    EXPECT_EQ(JbCngEncoderError(enc), kCngErrFrameTooLong);

    // The first descriptor comes only when forced or once the interval has passed.
    ASSERT_EQ(JbCngEncoderInit(enc, 8000, 100, 8), 0);
    std::vector<int16_t> noise(160);
    for (int i = 0; i < 160; ++i) noise[i] = static_cast<int16_t>((i * 7919) % 2001 - 1000);
    EXPECT_EQ(JbCngEncode(enc, noise.data(), 160, sid.data(), &sidLength, 0), 0);  // 20 ms in
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(JbCngEncode(enc, noise.data(), 160, sid.data(), &sidLength, 0), 0);
    EXPECT_EQ(JbCngEncode(enc, noise.data(), 160, sid.data(), &sidLength, 0),
              0);  // 100 ms reached now
    EXPECT_EQ(JbCngEncode(enc, noise.data(), 160, sid.data(), &sidLength, 0), 9);

    // A forced descriptor of silence: zero coefficients (offset bytes 127) and index 94.
    ASSERT_EQ(JbCngEncoderInit(enc, 8000, 100, 8), 0);
    EXPECT_EQ(JbCngEncode(enc, silence.data(), 160, sid.data(), &sidLength, 1), 9);
    EXPECT_EQ(sid[0], 94);
    for (int i = 1; i < 9; ++i) EXPECT_EQ(sid[i], 127);
    JbCngEncoderFree(enc);
    Decoder d;
    ASSERT_EQ(JbCngTakeSid(d.dec, sid.data(), 9), 0);
    const int32_t half = kCngLevels[93] >> 1;
    EXPECT_EQ(d.dec->targetEnergy, half + (half >> 2));
}

}  // namespace cngCodecTest

namespace cngPlayoutTest {

// Comfort noise after speech fades the last five played samples (8 kHz) into
// the noise; a following comfort-noise call continues without a fade.
TEST(CngCodec, PlayoutCrossFadesOnlyOutOfSpeech) {
    JbCngDecoder* dec = nullptr;
    ASSERT_EQ(JbCngDecoderCreate(&dec), 0);
    ASSERT_EQ(JbCngDecoderInit(dec), 0);
    const uint8_t sid[] = {30};
    ASSERT_EQ(JbCngTakeSid(dec, sid, 1), 0);
    auto inst = std::make_unique<SignalInst>();
    StereoSyncInfo sync{};
    inst->callMs = 10;
    inst->msInfo = &sync;
    inst->cngDecoder = dec;
    ASSERT_EQ(JbSignalInit(inst.get(), 8000), 0);
    for (int i = 0; i < inst->bufEnd; ++i) inst->sampleBuf[i] = 20000;
    inst->lastMode = kModeNormal;
    std::vector<int16_t> out(80);
    ASSERT_EQ(JbPlayCng(inst.get(), out.data(), 80), 0);
    const int overlap = inst->conceal.overlapLength;
    EXPECT_EQ(overlap, 5);
    // The overlap falls from the speech level towards the (much quieter) noise.
    const int16_t* tail = inst->sampleBuf + inst->bufEnd - overlap;
    for (int i = 1; i < overlap; ++i) EXPECT_LT(tail[i], tail[i - 1]);
    EXPECT_LT(tail[overlap - 1], 20000 / 4);
    EXPECT_EQ(inst->sampleBuf[inst->bufEnd - overlap - 1], 20000);

    // Same noise continued: the buffer is not touched again.
    for (int i = 0; i < inst->bufEnd; ++i) inst->sampleBuf[i] = 20000;
    inst->lastMode = kModeComfortNoise;
    ASSERT_EQ(JbPlayCng(inst.get(), out.data(), 80), 0);
    for (int i = 0; i < inst->bufEnd; ++i) ASSERT_EQ(inst->sampleBuf[i], 20000);

    inst->sampleRate = 44100;
    EXPECT_EQ(JbPlayCng(inst.get(), out.data(), 80), -1000);
    JbCngDecoderFree(dec);
}

}  // namespace cngPlayoutTest
