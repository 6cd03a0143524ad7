#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "SpandspRef.h"
#include "codec/audio/CodecG711.h"
#include "testsupport/FfmpegAudio.h"

namespace {

uint8_t ourULaw(int x) {
    const int16_t sample = static_cast<int16_t>(x);
    uint8_t code = 0;
    CodecG711::linearToULaw(&sample, &code, 1, CodecG711::kClip, CodecG711::kULawBias);
    return code;
}

uint8_t ourALaw(int x) {
    const int16_t sample = static_cast<int16_t>(x);
    uint8_t code = 0;
    CodecG711::linearToALaw(&sample, &code, 1, CodecG711::kClip);
    return code;
}

TEST(G711, EncodingEdgeCases) {
    const struct {
        int x;
        uint8_t ulaw;
        uint8_t alaw;
    } rows[] = {
        {0, 0xFF, 0xD5},    {-1, 0x7F, 0x55},     {100, 0xF2, 0xD3},    {-100, 0x72, 0x53},
        {1000, 0xCE, 0xFA}, {-1000, 0x4E, 0x7A},  {32767, 0x80, 0xAA},  {-32768, 0x02, 0x2A},
        {1, 0xFF, 0xD5},    {-31611, 0x01, 0x2A}, {-31612, 0x02, 0x2A},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.x);
        EXPECT_EQ(ourULaw(row.x), row.ulaw);
        if (row.x != -31611 && row.x != -31612) {
            EXPECT_EQ(ourALaw(row.x), row.alaw);
        }
    }
}

// Every 16-bit input against spandsp. Where the two differ, each difference
// must belong to a known class in which our rules hold:
// - mu-law, inputs from -31612 down: spandsp writes the all-zero code 0x00,
//   which we never send (0x02 instead);
// - A-law, negative inputs: spandsp takes the ones' complement (-x - 1) as
//   the magnitude, we take |x|, so at each step boundary the code differs;
//   shifting the input by one (x - 1) must then give spandsp's code ours.
TEST(G711, AllInputsAgainstSpandsp) {
    int ulawZeroTrap = 0;
    int ulawOther = 0;
    int alawNegativeRounding = 0;
    int alawOther = 0;
    for (int x = -32768; x <= 32767; ++x) {
        const uint8_t u = ourULaw(x);
        const uint8_t refU = linear_to_ulaw(x);
        if (u != refU) {
            if (refU == 0x00 && u == 0x02) {
                ++ulawZeroTrap;
            } else {
                ++ulawOther;
                ADD_FAILURE() << "mu-law differs at " << x;
            }
        }
        EXPECT_NE(u, 0x00) << x;
        const uint8_t a = ourALaw(x);
        const uint8_t refA = linear_to_alaw(x);
        if (a != refA) {
            if (x < 0 && linear_to_alaw(x - 1) == a) {
                ++alawNegativeRounding;
            } else {
                ++alawOther;
                ADD_FAILURE() << "A-law differs at " << x;
            }
        }
    }
    std::printf(
        "G.711 against spandsp: mu-law zero-code inputs %d, A-law negative rounding %d, "
        "other %d/%d\n",
        ulawZeroTrap, alawNegativeRounding, ulawOther, alawOther);
    EXPECT_EQ(ulawZeroTrap, 32768 - 31612 + 1);
    // One input per step boundary of the 8 x 16 negative steps, less the top one
    // that the clip swallows.
    EXPECT_GT(alawNegativeRounding, 100);
    EXPECT_EQ(ulawOther, 0);
    EXPECT_EQ(alawOther, 0);
}

TEST(G711, AllCodesDecodeToTheReferenceValues) {
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
    std::vector<int16_t> ulaw(256), alaw(256);
    EXPECT_EQ(CodecG711::uLawToLinear(codes.data(), ulaw.data(), 256), 512);
    EXPECT_EQ(CodecG711::aLawToLinear(codes.data(), alaw.data(), 256), 512);
    const std::vector<int16_t> ffmpegU = ffmpeg_audio::decode("pcm_mulaw", 8000, {codes});
    const std::vector<int16_t> ffmpegA = ffmpeg_audio::decode("pcm_alaw", 8000, {codes});
    ASSERT_EQ(ffmpegU.size(), 256u) << ffmpeg_audio::lastError();
    ASSERT_EQ(ffmpegA.size(), 256u) << ffmpeg_audio::lastError();
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ulaw[i], ulaw_to_linear(static_cast<uint8_t>(i)));
        EXPECT_EQ(alaw[i], alaw_to_linear(static_cast<uint8_t>(i)));
        EXPECT_EQ(ulaw[i], ffmpegU[i]);
        EXPECT_EQ(alaw[i], ffmpegA[i]);
    }
    EXPECT_EQ(ulaw[0xFF], 0);
    EXPECT_EQ(ulaw[0x7F], 0);
    EXPECT_EQ(ulaw[0x00], -32124);
    EXPECT_EQ(ulaw[0x80], 32124);
    EXPECT_EQ(ulaw[0x02], -30076);
    EXPECT_EQ(alaw[0xD5], 8);
    EXPECT_EQ(alaw[0x55], -8);
    EXPECT_EQ(alaw[0xAA], 32256);
    EXPECT_EQ(alaw[0x2A], -32256);
    int16_t untouched = 77;
    EXPECT_EQ(CodecG711::uLawToLinear(nullptr, &untouched, 1), 0);
    EXPECT_EQ(untouched, 77);
}

TEST(G711, TranscodingTablesFollowDecodeThenEncode) {
    for (int code = 0; code < 256; ++code) {
        const uint8_t in = static_cast<uint8_t>(code);
        int16_t linear = 0;
        uint8_t viaLinear = 0;
        uint8_t direct = 0;
        CodecG711::aLawToLinear(&in, &linear, 1);
        viaLinear = ourULaw(linear);
        CodecG711::aLawToULaw(&in, &direct, 1);
        EXPECT_EQ(direct, viaLinear) << code;
        CodecG711::uLawToLinear(&in, &linear, 1);
        viaLinear = ourALaw(linear);
        CodecG711::uLawToALaw(&in, &direct, 1);
        EXPECT_EQ(direct, viaLinear) << code;
    }
    const uint8_t samples[] = {0xD5, 0x55, 0xFF, 0x7F};
    uint8_t out[2];
    CodecG711::aLawToULaw(samples, out, 2);
    EXPECT_EQ(out[0], 0xFE);
    EXPECT_EQ(out[1], 0x7E);
    CodecG711::uLawToALaw(samples + 2, out, 2);
    EXPECT_EQ(out[0], 0xD5);
    EXPECT_EQ(out[1], 0xD5);
}

TEST(G711, DecoderObjects) {
    DecoderG711U* mulaw = new DecoderG711U;
    DecoderG711A* alaw = new DecoderG711A;
    EXPECT_STREQ(mulaw->getFullName().c_str(), "Decoder_G711U_Tavesh");
    EXPECT_STREQ(alaw->getFullName().c_str(), "Decoder_G711A_Tavesh");
    EXPECT_EQ(mulaw->getSampleRate(), 8000);
    EXPECT_EQ(mulaw->getAnnexes(), 0);
    std::vector<uint8_t> payload(160, 0x80);
    std::vector<int16_t> pcm(200, 1);
    int16_t* out = pcm.data();
    EXPECT_EQ(mulaw->decodeFrame(payload.data(), out, false),
              INVALID_PARAMS);  // nothing stored yet
    EXPECT_EQ(mulaw->decode(payload.data(), 0, out, 400, false), INVALID_PARAMS);
    EXPECT_EQ(mulaw->decode(payload.data(), 160, out, 400, false), 320);
    EXPECT_EQ(pcm[159], 32124);
    EXPECT_EQ(pcm[160], 1);
    EXPECT_EQ(mulaw->getFrameSize(payload.data()), 160);
    EXPECT_EQ(mulaw->getDecodedFrameSize(), 320);
    // The output bounds the codes expanded, whatever the payload's length.
    EXPECT_EQ(alaw->decode(payload.data(), 160, out, 100, false), 100);
    EXPECT_EQ(pcm[49], 5504);  // A-law 0x80
    EXPECT_EQ(pcm[50], 32124);
    EncoderG711A* encoder = new EncoderG711A;
    EXPECT_STREQ(encoder->getFullName().c_str(), "Encoder_G711A_Tavesh");
    EXPECT_EQ(encoder->getSupportedAnnexes(), 0);
    encoder->release();
    mulaw->release();
    alaw->release();
}

// The media path encodes 8 samples per call, which takes the eight-at-a-time
// form; every 16-bit input through it must give the per-sample rule's code
// (the one checked against spandsp above), with the media path's clip and
// bias and with others at and beyond the edges where that form applies.
TEST(G711, EightSampleBlocksMatchThePerSampleRule) {
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
    struct Limits {
        int clip, bias;
    };
    const Limits table[] = {{CodecG711::kClip, CodecG711::kULawBias},
                            {32767, 0},
                            {32639, 128},
                            {30000, 128},
                            {1000, 200},
                            {0, 128},
                            {32767, 200}};
    std::vector<uint8_t> ulaw(all.size()), alaw(all.size());
    for (const Limits& row : table) {
        SCOPED_TRACE(row.clip);
        SCOPED_TRACE(row.bias);
        // Calls of 8 as the media path makes them, and one odd-sized call.
        for (size_t i = 0; i < all.size(); i += 8) {
            EXPECT_EQ(CodecG711::linearToULaw(&all[i], &ulaw[i], 8, row.clip, row.bias), 8);
            EXPECT_EQ(CodecG711::linearToALaw(&all[i], &alaw[i], 8, row.clip), 8);
        }
        int ulawDiffering = 0;
        int alawDiffering = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            ulawDiffering += ulaw[i] != g711::encodeULaw(all[i], row.clip, row.bias);
            alawDiffering += alaw[i] != g711::encodeALaw(all[i], row.clip);
        }
        CodecG711::linearToULaw(all.data() + 3, ulaw.data(), 1001, row.clip, row.bias);
        CodecG711::linearToALaw(all.data() + 3, alaw.data(), 1001, row.clip);
        for (size_t i = 0; i < 1001; ++i) {
            ulawDiffering += ulaw[i] != g711::encodeULaw(all[i + 3], row.clip, row.bias);
            alawDiffering += alaw[i] != g711::encodeALaw(all[i + 3], row.clip);
        }
        EXPECT_EQ(ulawDiffering, 0);
        EXPECT_EQ(alawDiffering, 0);
    }
}

}  // namespace
