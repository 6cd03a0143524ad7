#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SpandspRef.h"
#include "base/stream/ReaderMem.h"
#include "codec/audio/CodecG722.h"
#include "testsupport/AudioTestSignal.h"
#include "testsupport/FfmpegAudio.h"

namespace {

constexpr int kPacketOctets = 160;  // 20 ms

std::vector<uint8_t> encodeOurs(const std::vector<int16_t>& pcm, int mode) {
    EncoderG722* encoder = new EncoderG722(mode);
    std::vector<uint8_t> out(pcm.size() / 2);
    for (size_t block = 0; block + 16 <= pcm.size(); block += 16) {
        EXPECT_EQ(encoder->encode(&pcm[block], &out[block / 2]), 8);
    }
    encoder->release();
    return out;
}

std::vector<int16_t> decodeOurs(const std::vector<uint8_t>& octets, int mode) {
    DecoderG722* decoder = new DecoderG722(nullptr, mode);
    std::vector<int16_t> out(octets.size() * 2);
    for (size_t start = 0; start + kPacketOctets <= octets.size(); start += kPacketOctets) {
        EXPECT_EQ(decoder->decode(&octets[start], kPacketOctets, &out[start * 2], kPacketOctets * 4,
                                  false),
                  kPacketOctets * 4);
    }
    decoder->release();
    return out;
}

int bitsOfMode(int mode) {
    return mode == 1 ? 8 : (mode == 2 ? 7 : 6);
}
int rateOfMode(int mode) {
    return mode == 1 ? 64000 : (mode == 2 ? 56000 : 48000);
}

// spandsp's unpacked format holds the code word right-aligned in each byte;
// on the wire (and here) it is left-aligned in the octet.
std::vector<uint8_t> encodeSpandsp(const std::vector<int16_t>& pcm, int mode) {
    g722_encode_state_t* state = g722_encode_init(nullptr, rateOfMode(mode), 0);
    std::vector<uint8_t> out(pcm.size() / 2);
    const int n = g722_encode(state, out.data(), pcm.data(), static_cast<int>(pcm.size()));
    out.resize(n);
    g722_encode_free(state);
    for (uint8_t& octet : out) octet = static_cast<uint8_t>(octet << (8 - bitsOfMode(mode)));
    return out;
}

std::vector<int16_t> decodeSpandsp(const std::vector<uint8_t>& octets, int mode) {
    g722_decode_state_t* state = g722_decode_init(nullptr, rateOfMode(mode), 0);
    std::vector<uint8_t> words(octets);
    for (uint8_t& word : words) word = static_cast<uint8_t>(word >> (8 - bitsOfMode(mode)));
    std::vector<int16_t> out(octets.size() * 2);
    const int n = g722_decode(state, out.data(), words.data(), static_cast<int>(words.size()));
    out.resize(n);
    g722_decode_free(state);
    return out;
}

// FFmpeg's encoder writes 64 kbit/s only; the lower rates drop the low
// band's least significant bits of the same stream, which is what a G.722
// encoder of those rates sends.
std::vector<uint8_t> encodeFfmpeg(const std::vector<int16_t>& pcm, int mode) {
    std::vector<uint8_t> out = ffmpeg_audio::encodeG722(pcm);
    const uint8_t mask = mode == 1 ? 0xFF : (mode == 2 ? 0xFE : 0xFC);
    for (uint8_t& octet : out) octet &= mask;
    return out;
}

std::vector<int16_t> decodeFfmpeg(const std::vector<uint8_t>& octets, int mode) {
    std::vector<std::vector<uint8_t>> packets;
    for (size_t start = 0; start + kPacketOctets <= octets.size(); start += kPacketOctets) {
        packets.emplace_back(octets.begin() + start, octets.begin() + start + kPacketOctets);
    }
    return ffmpeg_audio::decode("g722", 16000, packets, bitsOfMode(mode));
}

TEST(G722, FirstOctetsAndModeMasks) {
    const int16_t silence[16] = {};
    for (int mode : {1, 2, 3}) {
        EncoderG722* encoder = new EncoderG722(mode);
        uint8_t out[8];
        EXPECT_EQ(encoder->encode(silence, out), 8);
        if (mode == 1) {
            EXPECT_EQ(out[0], 0xFA);
        } else if (mode == 3) {
            EXPECT_EQ(out[0], 0xF8);
        }
        EXPECT_EQ(encoder->getMode(), mode);
        encoder->release();
    }
    const std::vector<int16_t> speech = makeSpeechLikeSignal(16000, 1.0);
    for (uint8_t octet : encodeOurs(speech, 2)) ASSERT_EQ(octet & 0x01, 0);
    for (uint8_t octet : encodeOurs(speech, 3)) ASSERT_EQ(octet & 0x03, 0);
    int lowBitsSet = 0;
    for (uint8_t octet : encodeOurs(speech, 1)) lowBitsSet += octet & 0x03 ? 1 : 0;
    EXPECT_GT(lowBitsSet, 1000);
}

TEST(G722, DecoderContracts) {
    DecoderG722* decoder = new DecoderG722(nullptr, 1);
    EXPECT_STREQ(decoder->getFullName().c_str(), "Decoder_G722_Tavesh");
    EXPECT_EQ(decoder->getSampleRate(), 16000);
    EXPECT_EQ(decoder->getFrameSize(nullptr), 8);
    EXPECT_EQ(decoder->getDecodedFrameSize(), 32);
    const std::vector<uint8_t> octets = encodeOurs(makeSpeechLikeSignal(16000, 0.1, 30000.0), 1);
    int16_t pcm[16];
    EXPECT_EQ(decoder->decodeFrame(nullptr, pcm, false), DecoderAudio::ERROR_NULL_POINTER);
    EXPECT_EQ(decoder->decodeFrame(octets.data(), pcm, false), 32);
    for (int16_t sample : pcm) EXPECT_EQ(sample & 1, 0);
    std::vector<int16_t> out(320 + 1, 7);
    EXPECT_EQ(decoder->decode(octets.data() + 8, 160, out.data(), 640, false), 640);
    EXPECT_EQ(out[320], 7);
    // A payload cut inside its last frame decodes the whole frames only.
    EXPECT_EQ(decoder->decode(octets.data() + 168, 13, out.data(), 640, false), 32);
    EXPECT_EQ(decoder->readBytes(out.data(), 8), NOT_IMPLEMENTED);
    decoder->release();
}

TEST(G722, PullModeDeliversWhatDecodeDoes) {
    const std::vector<uint8_t> octets = encodeOurs(makeSpeechLikeSignal(16000, 0.5), 1);
    const std::vector<int16_t> expected = decodeOurs(octets, 1);
    ReaderMem* source = new ReaderMem(octets.data(), static_cast<long>(octets.size()));
    DecoderG722* decoder = new DecoderG722(source, 1);
    source->release();
    std::vector<uint8_t> pulled;
    // Odd lengths split sample pairs between calls; nothing may be lost.
    const int lengths[] = {7, 640, 1, 3, 1001, 2048};
    int turn = 0;
    for (;;) {
        std::vector<uint8_t> chunk(lengths[turn++ % 6]);
        const int n = decoder->readBytes(chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) {
            EXPECT_EQ(n, END_OF_FILE);
            break;
        }
        pulled.insert(pulled.end(), chunk.begin(), chunk.begin() + n);
    }
    ASSERT_EQ(pulled.size(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(pulled.data(), expected.data(), pulled.size()), 0);
    EXPECT_TRUE(decoder->hasDuration());
    EXPECT_EQ(decoder->getDurationMs(), static_cast<int>(octets.size() / 8));
    decoder->release();
}

// Ten seconds of speech-like audio through every pairing of encoder and
// decoder among ours, spandsp's and FFmpeg's, in the three modes: decoding
// another's stream must be as good (within 1 dB) as the decoding library's
// own round trip.
TEST(G722, CrossDecodingWithSpandspAndFfmpeg) {
    const std::vector<int16_t> input = makeSpeechLikeSignal(16000, 10.0);
    constexpr int kMaxLag = 64;
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        const std::vector<uint8_t> ours = encodeOurs(input, mode);
        const std::vector<uint8_t> spandsp = encodeSpandsp(input, mode);
        const std::vector<uint8_t> ffmpeg = encodeFfmpeg(input, mode);
        ASSERT_EQ(spandsp.size(), ours.size());
        ASSERT_GE(ffmpeg.size(), ours.size() - 320) << ffmpeg_audio::lastError();

        const double ownOurs = snrDb(input, decodeOurs(ours, mode), kMaxLag);
        const double ownSpandsp = snrDb(input, decodeSpandsp(spandsp, mode), kMaxLag);
        const double ownFfmpeg = snrDb(input, decodeFfmpeg(ffmpeg, mode), kMaxLag);
        const double oursBySpandsp = snrDb(input, decodeSpandsp(ours, mode), kMaxLag);
        const double oursByFfmpeg = snrDb(input, decodeFfmpeg(ours, mode), kMaxLag);
        const double spandspByOurs = snrDb(input, decodeOurs(spandsp, mode), kMaxLag);
        const double ffmpegByOurs = snrDb(input, decodeOurs(ffmpeg, mode), kMaxLag);
        std::printf(
            "G.722 mode %d SNR dB: own ours %.2f spandsp %.2f ffmpeg %.2f | ours->spandsp "
            "%.2f ours->ffmpeg %.2f spandsp->ours %.2f ffmpeg->ours %.2f\n",
            mode, ownOurs, ownSpandsp, ownFfmpeg, oursBySpandsp, oursByFfmpeg, spandspByOurs,
            ffmpegByOurs);
        EXPECT_GT(ownOurs, mode == 1 ? 15.0 : 12.0);
        EXPECT_NEAR(oursBySpandsp, ownSpandsp, 1.0);
        EXPECT_NEAR(oursByFfmpeg, ownFfmpeg, 1.0);
        EXPECT_NEAR(spandspByOurs, ownOurs, 1.0);
        EXPECT_NEAR(ffmpegByOurs, ownOurs, 1.0);
    }
}

TEST(G722, ExtremeInputsStayInRange) {
    // Full-scale square waves drive the QMF outputs into their clips.
    std::vector<int16_t> square(16000);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 4) % 2 ? 32767 : -32768;
    const std::vector<int16_t> decoded = decodeOurs(encodeOurs(square, 1), 1);
    for (int16_t sample : decoded) ASSERT_EQ(sample & 1, 0);
    EXPECT_GT(snrDb(square, decoded, 64), 3.0);
}

// The encoder's and decoder's exact output, as 64-bit FNV-1a digests of
// their bytes, over inputs that reach every code and both QMF clips.
uint64_t g722Fnv(const void* data, size_t bytes, uint64_t hash = 1469598103934665603ull) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

// Half a second of a gliding voiced tone over noise, then full-scale noise
// and full-scale square waves; deterministic.
std::vector<int16_t> g722DigestInput() {
    std::vector<int16_t> pcm;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>(seed >> 16) - 32768;
    };
    double phase = 0.0;
    for (int i = 0; i < 8000; ++i) {
        phase += 2 * 3.14159265358979 * (120.0 + i * 0.05) / 16000.0;
        double v = 0.0;
        for (int k = 1; k <= 12; ++k) v += std::sin(k * phase) / k;
        pcm.push_back(static_cast<int16_t>(std::lround(8000.0 * v + next() / 64)));
    }
    for (int i = 0; i < 4000; ++i) pcm.push_back(static_cast<int16_t>(next()));
    for (int i = 0; i < 4000; ++i) pcm.push_back((i / (1 + i / 500)) % 2 ? 32767 : -32768);
    return pcm;
}
// The coder's output is pinned bit for bit: these digests were taken from
// the plain loop-per-block implementation (arrays shifted per sample, one
// multiply-add per tap), so a faster form must reproduce them, in every mode,
// for the encoder, for the decoder of our own stream and for the decoder of
// arbitrary octets (every code in every state).
TEST(G722, OutputMatchesThePinnedDigests) {
    struct Digests {
        int mode;
        uint64_t encoded, decodedOwn, decodedNoise;
    };
    const Digests table[] = {
        {1, 0x6cf60761c79630aeull, 0x93580a34f2548a2full, 0xca478692717a489bull},
        {2, 0xde2d662afa6177dfull, 0xddd3fe4548664269ull, 0xdd1c2354ce1ee94full},
        {3, 0xc655b62798e9742full, 0xd1009d69053eadf7ull, 0xbb24f755b89b3e7aull},
    };
    const std::vector<int16_t> input = g722DigestInput();
    std::vector<uint8_t> noise(4000);
    uint32_t seed = 777;
    for (uint8_t& octet : noise) {
        seed = seed * 1664525u + 1013904223u;
        octet = static_cast<uint8_t>(seed >> 24);
    }
    for (const Digests& row : table) {
        SCOPED_TRACE(row.mode);
        const std::vector<uint8_t> octets = encodeOurs(input, row.mode);
        EXPECT_EQ(g722Fnv(octets.data(), octets.size()), row.encoded);
        const uint64_t decoded[2] = {
            [&] {
                const std::vector<int16_t> pcm = decodeOurs(octets, row.mode);
                return g722Fnv(pcm.data(), pcm.size() * 2);
            }(),
            [&] {
                // Frame by frame, as the media path calls the decoder.
                DecoderG722* decoder = new DecoderG722(nullptr, row.mode);
                std::vector<int16_t> pcm(noise.size() * 2);
                for (size_t k = 0; k + 8 <= noise.size(); k += 8) {
                    EXPECT_EQ(decoder->decodeFrame(&noise[k], &pcm[2 * k], false), 32);
                }
                decoder->release();
                return g722Fnv(pcm.data(), pcm.size() * 2);
            }(),
        };
        EXPECT_EQ(decoded[0], row.decodedOwn);
        EXPECT_EQ(decoded[1], row.decodedNoise);
    }
}

}  // namespace
