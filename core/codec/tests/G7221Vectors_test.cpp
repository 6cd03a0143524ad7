// Bit-exactness of the G.722.1 and Annex C codecs against vectors made with
// the ITU-T reference software (see data/g7221/README.md): decoded PCM,
// encoded bit streams, and the concealment of lost and damaged frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/g7221/CodecG7221.h"
#include "codec/g7221/CodecG7221C.h"
#include "codec/g7221/G7221CCore.h"
#include "codec/g7221/detail/Transform.h"

namespace {

std::vector<uint8_t> readVector(const std::string& name) {
    std::ifstream in(std::string(UNI_TEST_SOURCE_DIR) + "/data/g7221/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::vector<int16_t> readPcm(const std::string& name) {
    const std::vector<uint8_t> bytes = readVector(name);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return pcm;
}

// The first sample where two signals differ, as "frame f sample s", or "".
std::string firstDifference(const std::vector<int16_t>& got, const std::vector<int16_t>& want,
                            int frameSamples) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            return "frame " + std::to_string(i / frameSamples) + " sample " +
                   std::to_string(i % frameSamples) + ": " + std::to_string(got[i]) + " vs " +
                   std::to_string(want[i]);
        }
    }
    return "";
}

struct Mode {
    bool annexC;
    int bitrate;
    const char* name;  // vector base name
};

const Mode kModes[] = {
    {false, 24000, "g7221_24000"}, {false, 32000, "g7221_32000"}, {true, 24000, "g7221c_24000"},
    {true, 32000, "g7221c_32000"}, {true, 48000, "g7221c_48000"},
};

// Decodes a stream frame by frame (frames listed in lost are concealed).
template <typename Decoder>
std::vector<int16_t> decodeStream(Decoder* decoder, const std::vector<uint8_t>& stream,
                                  int frameBytes, const std::vector<int>& lost,
                                  std::vector<int>* results) {
    const int samples = decoder->getDecodedFrameSize() / 2;
    std::vector<int16_t> out;
    for (size_t at = 0, frame = 0; at + frameBytes <= stream.size(); at += frameBytes, ++frame) {
        const bool isLost =
            std::find(lost.begin(), lost.end(), static_cast<int>(frame)) != lost.end();
        std::vector<int16_t> pcm(samples);
        const int r = decoder->decodeFrame(&stream[at], pcm.data(), isLost);
        if (results != nullptr) results->push_back(r);
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    return out;
}

std::vector<int16_t> decodeVector(const Mode& mode, const std::vector<uint8_t>& stream,
                                  const std::vector<int>& lost = {},
                                  std::vector<int>* results = nullptr) {
    if (mode.annexC) {
        auto* decoder = new DecoderG7221C(nullptr, mode.bitrate, false);
        auto out = decodeStream(decoder, stream, decoder->getBytesPerFrame(), lost, results);
        decoder->release();
        return out;
    }
    auto* decoder = new DecoderG7221(nullptr, mode.bitrate, false);
    auto out = decodeStream(decoder, stream, decoder->getBytesPerFrame(), lost, results);
    decoder->release();
    return out;
}

std::vector<uint8_t> encodeVector(const Mode& mode, const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> out;
    uint8_t frame[120];
    if (mode.annexC) {
        auto* encoder = new EncoderG7221C(mode.bitrate, false);
        for (size_t at = 0; at + 640 <= pcm.size(); at += 640) {
            const int n = encoder->encode(&pcm[at], frame);
            EXPECT_EQ(n, encoder->getBytesPerFrame());
            out.insert(out.end(), frame, frame + n);
        }
        encoder->release();
    } else {
        auto* encoder = new EncoderG7221(mode.bitrate, false);
        for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
            const int n = encoder->encode(&pcm[at], frame);
            EXPECT_EQ(n, encoder->getBytesPerFrame());
            out.insert(out.end(), frame, frame + n);
        }
        encoder->release();
    }
    return out;
}

TEST(G7221Vectors, DecoderOutputEqualsTheReferenceInEveryMode) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        const std::vector<uint8_t> stream = readVector(std::string(mode.name) + ".bit");
        const std::vector<int16_t> want = readPcm(std::string(mode.name) + ".pcm");
        ASSERT_FALSE(stream.empty());
        ASSERT_EQ(want.size(), mode.annexC ? 20u * 640 : 20u * 320);
        std::vector<int> results;
        EXPECT_EQ(firstDifference(decodeVector(mode, stream, {}, &results), want,
                                  mode.annexC ? 640 : 320),
                  "");
        for (int r : results) EXPECT_EQ(r, mode.annexC ? 1280 : 640);
    }
}

// The encoders' bit streams equal the reference's in every mode, the 16 kHz
// one included: its truncating scale-down of loud regions and the
// reference's "rounding" one (which adds half of the input's last bit, not of
// the kept unit) give the same values (see G7221Tables_test).
TEST(G7221Vectors, EncoderBitStreamEqualsTheReferenceInEveryMode) {
    const std::vector<int16_t> speech16k = readPcm("speech16k.pcm");
    const std::vector<int16_t> speech32k = readPcm("speech32k.pcm");
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        const std::vector<uint8_t> want = readVector(std::string(mode.name) + ".bit");
        const std::vector<uint8_t> got = encodeVector(mode, mode.annexC ? speech32k : speech16k);
        ASSERT_EQ(got.size(), want.size());
        const size_t frameBytes = static_cast<size_t>(mode.bitrate / 400);
        for (size_t at = 0; at < got.size(); at += frameBytes) {
            EXPECT_EQ(std::memcmp(&got[at], &want[at], frameBytes), 0)
                << "frame " << at / frameBytes;
        }
    }
}

// Frames 3, 4 and 14 lost, frame 9 with zeroed trailing bits (damaged), frame
// 16 with four bytes inverted (damaged at 32 kbit/s): the concealment repeats
// the last good frame once, then gives silence, as the reference does.
TEST(G7221Vectors, G7221ConcealsLostAndDamagedFramesLikeTheReference) {
    const Mode mode = {false, 32000, "g7221_32000"};
    std::vector<int> results;
    const std::vector<int16_t> got =
        decodeVector(mode, readVector("g7221_32000_damaged.bit"), {3, 4, 14}, &results);
    EXPECT_EQ(firstDifference(got, readPcm("g7221_32000_damaged.pcm"), 320), "");
    ASSERT_EQ(results.size(), 20u);
    for (int frame = 0; frame < 20; ++frame) {
        const bool damaged = frame == 9 || frame == 16;
        EXPECT_EQ(results[frame], damaged ? DecoderAudio::ERROR_BAD_FRAME : 640) << frame;
    }
}

// Annex C through its core: the concealed coefficients and output equal the
// reference's, lost and damaged frames alike.
TEST(G7221Vectors, AnnexCCoreConcealsLikeTheReference) {
    const std::vector<uint8_t> stream = readVector("g7221c_48000_damaged.bit");
    const std::vector<int16_t> want = readPcm("g7221c_48000_damaged.pcm");
    for (bool sse2 : {false, true}) {
        if (sse2 && !g7221::sse2Available()) continue;
        SCOPED_TRACE(sse2 ? "SSE2" : "plain");
        int16_t seeds[4] = {1, 1, 1, 1};
        int16_t coefs[640];
        int16_t oldCoefs[640] = {};
        int16_t oldSamples[320] = {};
        int16_t magShift = 0;
        int16_t oldMagShift = 0;
        std::vector<int16_t> got;
        for (int frame = 0; frame < 20; ++frame) {
            g7221::BitReader reader(&stream[static_cast<size_t>(frame) * 120], 960, true);
            const bool lost = frame == 3 || frame == 4 || frame == 14;
            const bool sound = g7221::g7221cDecode(&reader, seeds, 28, coefs, &magShift,
                                                   &oldMagShift, oldCoefs, lost);
            EXPECT_EQ(sound, !lost && frame != 9 && frame != 16) << frame;
            int16_t pcm[640];
            g7221::g7221cSynthesize(coefs, oldSamples, pcm, 640, magShift, sse2);
            got.insert(got.end(), pcm, pcm + 640);
        }
        EXPECT_EQ(firstDifference(got, want, 640), "");
    }
}

// Ten good frames, then ten frames of random bytes: the decoders find them
// damaged and conceal them exactly as the reference does.
TEST(G7221Vectors, RandomFramesAreConcealedLikeTheReference) {
    std::vector<int> results;
    const std::vector<int16_t> got =
        decodeVector({false, 24000, ""}, readVector("g7221_24000_random.bit"), {}, &results);
    EXPECT_EQ(firstDifference(got, readPcm("g7221_24000_random.pcm"), 320), "");
    for (int frame = 10; frame < 20; ++frame)
        EXPECT_EQ(results[frame], DecoderAudio::ERROR_BAD_FRAME) << frame;

    const std::vector<uint8_t> stream = readVector("g7221c_24000_random.bit");
    int16_t seeds[4] = {1, 1, 1, 1};
    int16_t coefs[640];
    int16_t oldCoefs[640] = {};
    int16_t oldSamples[320] = {};
    int16_t magShift = 0;
    int16_t oldMagShift = 0;
    std::vector<int16_t> core;
    for (int frame = 0; frame < 20; ++frame) {
        g7221::BitReader reader(&stream[static_cast<size_t>(frame) * 60], 480, true);
        EXPECT_EQ(g7221::g7221cDecode(&reader, seeds, 28, coefs, &magShift, &oldMagShift, oldCoefs,
                                      false),
                  frame < 10)
            << frame;
        int16_t pcm[640];
        g7221::g7221cSynthesize(coefs, oldSamples, pcm, 640, magShift);
        core.insert(core.end(), pcm, pcm + 640);
    }
    EXPECT_EQ(firstDifference(core, readPcm("g7221c_24000_random.pcm"), 640), "");
}

// The decoder class answers a damaged Annex C frame with silence and leaves
// the overlap memory alone; lost frames are concealed as above.
TEST(G7221Vectors, AnnexCDecoderSilencesADamagedFrame) {
    const Mode mode = {true, 48000, "g7221c_48000"};
    std::vector<int> results;
    const std::vector<int16_t> got =
        decodeVector(mode, readVector("g7221c_48000_damaged.bit"), {3, 4, 14}, &results);
    const std::vector<int16_t> reference = readPcm("g7221c_48000_damaged.pcm");
    ASSERT_EQ(got.size(), reference.size());
    for (int frame = 0; frame < 20; ++frame) {
        const bool damaged = frame == 9 || frame == 16;
        EXPECT_EQ(results[frame], damaged ? DecoderAudio::ERROR_BAD_FRAME : 1280) << frame;
        if (damaged) {
            for (int i = 0; i < 640; ++i) ASSERT_EQ(got[frame * 640 + i], 0) << frame;
        }
    }
    // Up to the first damaged frame the output is the reference's, lost frames included.
    const std::vector<int16_t> head(got.begin(), got.begin() + 9 * 640);
    EXPECT_EQ(firstDifference(
                  head, std::vector<int16_t>(reference.begin(), reference.begin() + 9 * 640), 640),
              "");
}

// The SSE2 forms of the analysis window and the inverse DCT-IV equal the
// plain forms, on random data and on full-scale extremes that would show any
// missing saturation.
TEST(G7221Vectors, Sse2FormsEqualPlainForms) {
    if (!g7221::sse2Available()) GTEST_SKIP() << "no SSE2 on this processor";
    std::mt19937 random(7221);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        int16_t input[640];
        for (int i = 0; i < 640; ++i) {
            switch (round % 4) {
                case 0:
                    input[i] = static_cast<int16_t>(any(random));
                    break;
                case 1:
                    input[i] = (i & 1) != 0 ? INT16_MIN : INT16_MAX;
                    break;
                case 2:
                    input[i] = (random() & 1) != 0 ? INT16_MIN : INT16_MAX;
                    break;
                default:
                    input[i] = static_cast<int16_t>(any(random) >> (round % 15));
                    break;
            }
        }
        for (int n : {320, 640}) {
            int16_t historyPlain[640];
            int16_t historyVector[640];
            for (int i = 0; i < 640; ++i) historyPlain[i] = historyVector[i] = input[(i * 7) % 640];
            int16_t plain[640];
            int16_t vector[640];
            g7221::analysisWindow(input, historyPlain, plain, n);
            g7221::analysisWindowSse2(input, historyVector, vector, n);
            ASSERT_EQ(std::memcmp(plain, vector, sizeof(int16_t) * n), 0) << "window " << n;
            g7221::dct4Synthesis(input, plain, n, false);
            g7221::dct4Synthesis(input, vector, n, true);
            ASSERT_EQ(std::memcmp(plain, vector, sizeof(int16_t) * n), 0) << "inverse DCT " << n;
        }
    }
}

}  // namespace
