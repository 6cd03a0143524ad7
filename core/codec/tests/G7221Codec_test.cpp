/*
 * Runs the G.722.1 and G.722.1 Annex C encoders and decoders against each other, and the plain
 * codec against FFmpeg. Synthetic audio goes through encodeFrames() into a payload, which is then
 * decoded in one of three ways: decode() on a whole payload, decodeFrame() on one frame, or
 * readBytes() pulling from a Reader. Decoders carry state from frame to frame, so tests that
 * compare samples give each stream its own fresh decoder. Codec objects are reference counted and
 * end with release().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/object/UniErrorCode.h"
#include "base/stream/ReaderMem.h"
#include "codec/g7221/CodecG7221.h"
#include "codec/g7221/CodecG7221C.h"
#include "testsupport/AudioTestSignal.h"
#include "testsupport/FfmpegAudio.h"
#include "testsupport/LogCapture.h"

namespace {

// Either codec behind one face, so that each behaviour is one table.
struct Codec7221 {
    bool annexC;
    int bitrate;
    // Both are 20 ms of audio: 320 samples at 16 kHz, 640 at 32 kHz.
    int frameSamples() const { return annexC ? 640 : 320; }
    // There are 50 frames a second and 8 bits in a byte, hence 400: 24000 bit/s gives 60 bytes and
    // 48000 gives 120.
    int frameBytes() const { return bitrate / 400; }
    int sampleRate() const { return annexC ? 32000 : 16000; }
    // Log captures attach by this name, so it must equal the decoder's own logger name.
    const char* logger() const { return annexC ? "Decoder.G7221C" : "Decoder.G7221"; }
};

// The valid pairs only; 48000 bit/s exists just for Annex C.
const Codec7221 kCodecs[] = {
    {false, 24000}, {false, 32000}, {true, 24000}, {true, 32000}, {true, 48000}};

// The caller owns the result and must release() it. A source is needed only for readBytes();
// decode() and decodeFrame() get their data as arguments.
DecoderAudioByteOrderDependent* makeDecoder(const Codec7221& c, bool swapped,
                                            Reader* source = nullptr) {
    if (c.annexC) return new DecoderG7221C(source, c.bitrate, swapped);
    return new DecoderG7221(source, c.bitrate, swapped);
}

// Frames of speech-like audio, encoded in the given order.
std::vector<uint8_t> encodeFrames(const Codec7221& c, int frames, bool swapped) {
    // The extra 10 ms keeps the last frame inside the buffer even if the length is rounded down: 5
    // frames at 16 kHz read 1600 samples of about 1760.
    const std::vector<int16_t> pcm = makeSpeechLikeSignal(c.sampleRate(), 0.02 * frames + 0.01);
    std::vector<uint8_t> out;
    // Room for the largest frame, 48000 / 400 = 120 bytes.
    uint8_t frame[120];
    if (c.annexC) {
        // One encoder serves the whole run, because its transform overlaps neighbouring frames; a
        // new one per frame would break the signal at each boundary.
        auto* encoder = new EncoderG7221C(c.bitrate, swapped);
        for (int f = 0; f < frames; ++f) {
            const int n = encoder->encode(&pcm[static_cast<size_t>(f) * 640], frame);
            EXPECT_EQ(n, c.frameBytes());
            out.insert(out.end(), frame, frame + n);
        }
        encoder->release();
    } else {
        auto* encoder = new EncoderG7221(c.bitrate, swapped);
        for (int f = 0; f < frames; ++f) {
            const int n = encoder->encode(&pcm[static_cast<size_t>(f) * 320], frame);
            EXPECT_EQ(n, c.frameBytes());
            out.insert(out.end(), frame, frame + n);
        }
        encoder->release();
    }
    return out;
}

TEST(G7221Codec, FrameSizesRatesAndNames) {
    struct Case {
        bool annexC;
        int bitrate;
        int bytes;
    };
    // -1 marks a bit rate the codec does not have. 48000 appears twice: refused by the plain
    // codec, 120 bytes with Annex C.
    const Case cases[] = {{false, 24000, 60}, {false, 32000, 80}, {false, 48000, -1},
                          {false, 16000, -1}, {true, 24000, 60},  {true, 32000, 80},
                          {true, 48000, 120}, {true, 64000, -1}};
    int16_t pcm[640] = {};
    uint8_t out[120];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitrate) + (c.annexC ? " Annex C" : ""));
        if (c.annexC) {
            auto* encoder = new EncoderG7221C(c.bitrate, false);
            // An unsupported rate does not stop construction. It shows up as -1 from the size
            // query and from encode(), while getCodecBitrate() still returns the rate asked for.
            EXPECT_EQ(encoder->getBytesPerFrame(), c.bytes);
            EXPECT_EQ(encoder->encode(pcm, out), c.bytes);
            EXPECT_EQ(encoder->getCodecBitrate(), c.bitrate);
            // Bit 2 of the annex mask, the letter C.
            EXPECT_EQ(encoder->getSupportedAnnexes(), 4);
            EXPECT_STREQ(encoder->getFullName().c_str(), "Encoder_G7221C_Tavesh");
            encoder->release();
        } else {
            auto* encoder = new EncoderG7221(c.bitrate, false);
            EXPECT_EQ(encoder->getBytesPerFrame(), c.bytes);
            EXPECT_EQ(encoder->encode(pcm, out), c.bytes);
            EXPECT_EQ(encoder->getAnnexes(), 0);
            EXPECT_STREQ(encoder->getFullName().c_str(), "Encoder_G7221_Tavesh");
            encoder->release();
        }
        DecoderAudioByteOrderDependent* decoder = makeDecoder({c.annexC, c.bitrate}, false);
        // Null is fine here, since the size follows from the bit rate and not from the frame's
        // content.
        EXPECT_EQ(decoder->getFrameSize(nullptr), c.bytes);
        // In bytes, two per sample, and independent of the bit rate, so it holds for the refused
        // rates too.
        EXPECT_EQ(decoder->getDecodedFrameSize(), c.annexC ? 1280 : 640);
        EXPECT_EQ(decoder->getSampleRate(), c.annexC ? 32000 : 16000);
        EXPECT_EQ(decoder->getChannels(), 1);
        EXPECT_EQ(decoder->getBitsPerSample(), 16);
        EXPECT_STREQ(decoder->getFullName().c_str(),
                     c.annexC ? "Decoder_G7221C_Tavesh" : "Decoder_G7221_Tavesh");
        EXPECT_STREQ(decoder->getLogger()->getName(),
                     c.annexC ? "Decoder.G7221C" : "Decoder.G7221");
        // With a refused rate the decoder object exists, but decoding has to report an error.
        if (c.bytes < 0) {
            int16_t decoded[640];
            EXPECT_EQ(decoder->decodeFrame(out, decoded, false), INVALID_PARAMS);
        }
        decoder->release();
    }
}

// STANDARD puts each code word high byte first, so the frame is its bit
// stream in octets; SWAPPED exchanges the bytes of every pair.
TEST(G7221Codec, SwappedFramesAreStandardFramesWithEachBytePairExchanged) {
    for (const Codec7221& c : kCodecs) {
        SCOPED_TRACE(std::to_string(c.bitrate) + (c.annexC ? " Annex C" : ""));
        // Two encoders get identical input, so the payloads can differ only in byte order.
        const std::vector<uint8_t> standard = encodeFrames(c, 5, false);
        const std::vector<uint8_t> swapped = encodeFrames(c, 5, true);
        // Must hold before the loop indexes both vectors. Frames are 60, 80 or 120 bytes, all
        // even, so no pair spans two frames and i + 1 stays in range.
        ASSERT_EQ(standard.size(), swapped.size());
        for (size_t i = 0; i < standard.size(); i += 2) {
            ASSERT_EQ(standard[i], swapped[i + 1]) << i;
            ASSERT_EQ(standard[i + 1], swapped[i]) << i;
        }
        // Each order decodes to the same audio with the matching decoder.
        const int out = c.frameSamples() * 5;
        std::vector<int16_t> a(out);
        std::vector<int16_t> b(out);
        DecoderAudioByteOrderDependent* first = makeDecoder(c, false);
        DecoderAudioByteOrderDependent* second = makeDecoder(c, true);
        EXPECT_EQ(first->decode(standard.data(), static_cast<int>(standard.size()), a.data(),
                                out * 2, false),
                  out * 2);
        EXPECT_EQ(second->decode(swapped.data(), static_cast<int>(swapped.size()), b.data(),
                                 out * 2, false),
                  out * 2);
        // Exact equality is right: once the code words are rebuilt, both decoders work on the same
        // bits from the same initial state.
        EXPECT_EQ(a, b);
        first->release();
        second->release();
    }
}

TEST(G7221Codec, DecodeTakesWholeFramesOnly) {
    for (const Codec7221& c : kCodecs) {
        SCOPED_TRACE(std::to_string(c.bitrate) + (c.annexC ? " Annex C" : ""));
        const std::vector<uint8_t> payload = encodeFrames(c, 3, false);
        const int frameOut = c.frameSamples() * 2;
        // Room for four frames against a payload of three, so that in the truncation cases below
        // the payload is the limit and not the buffer.
        std::vector<int16_t> pcm(static_cast<size_t>(c.frameSamples()) * 4);
        DecoderAudioByteOrderDependent* decoder = makeDecoder(c, false);
        const int whole = static_cast<int>(payload.size());
        EXPECT_EQ(decoder->decode(payload.data(), whole, pcm.data(), 3 * frameOut, false),
                  3 * frameOut);
        // One sample less than a frame fits nothing. That is a result of 0, not an error.
        EXPECT_EQ(decoder->decode(payload.data(), whole, pcm.data(), frameOut - 2, false), 0);
        EXPECT_EQ(decoder->decode(payload.data(), 0, pcm.data(), 3 * frameOut, false), 0);
        EXPECT_EQ(decoder->decode(nullptr, whole, pcm.data(), 3 * frameOut, false),
                  DecoderAudio::ERROR_NULL_POINTER);
        EXPECT_EQ(decoder->decode(payload.data(), whole, nullptr, 3 * frameOut, false),
                  DecoderAudio::ERROR_NULL_POINTER);
        // Room for two: two frames.
        EXPECT_EQ(decoder->decode(payload.data(), whole, pcm.data(), 2 * frameOut + 100, false),
                  2 * frameOut);
        {
            // A last frame cut short is dropped, not read past the payload's end.
            LogCapture capture(c.logger(), UniLogger::LEVEL_WARN);
            // With 60-byte frames this leaves 173 of 180 bytes: two whole frames and 53 bytes to
            // drop.
            std::vector<uint8_t> cut(payload.begin(), payload.end() - 7);
            EXPECT_EQ(decoder->decode(cut.data(), static_cast<int>(cut.size()), pcm.data(),
                                      4 * frameOut, false),
                      2 * frameOut);
            EXPECT_TRUE(capture.has("Dropping a truncated frame"));
            // One byte short of a single frame. As no whole frame came before it, the result is an
            // error, unlike the 0 for an empty payload.
            std::vector<uint8_t> tail(payload.begin(), payload.begin() + c.frameBytes() - 1);
            EXPECT_EQ(decoder->decode(tail.data(), static_cast<int>(tail.size()), pcm.data(),
                                      4 * frameOut, false),
                      DecoderAudio::ERROR_BAD_FRAME);
        }
        decoder->release();
    }
}

TEST(G7221Codec, MissingAndLostFrames) {
    for (const Codec7221& c : kCodecs) {
        SCOPED_TRACE(std::to_string(c.bitrate) + (c.annexC ? " Annex C" : ""));
        const int n = c.frameSamples();
        std::vector<int16_t> first(static_cast<size_t>(n));
        std::vector<int16_t> second(static_cast<size_t>(n));
        // A null frame decodes a frame of all 1 bits.
        DecoderAudioByteOrderDependent* a = makeDecoder(c, false);
        // A second decoder is needed because decoding changes state: the same frame given twice to
        // one decoder would overlap with its own first copy.
        DecoderAudioByteOrderDependent* b = makeDecoder(c, false);
        const std::vector<uint8_t> ones(static_cast<size_t>(c.frameBytes()), 0xFF);
        // The last argument separates the two cases: null with false is decoded as all ones, null
        // with true asks for concealment, as in the loop further down.
        EXPECT_EQ(a->decodeFrame(nullptr, first.data(), false),
                  b->decodeFrame(ones.data(), second.data(), false));
        EXPECT_EQ(first, second);
        a->release();
        b->release();

        // Lost after good frames: the last good frame once, then the overlap
        // tail, then silence.
        const std::vector<uint8_t> payload = encodeFrames(c, 4, false);
        // Starts fresh and decodes four good frames first, so that concealment has a frame to
        // repeat.
        DecoderAudioByteOrderDependent* decoder = makeDecoder(c, false);
        std::vector<int16_t> pcm(static_cast<size_t>(n) * 4);
        ASSERT_EQ(decoder->decode(payload.data(), static_cast<int>(payload.size()), pcm.data(),
                                  n * 8, false),
                  n * 8);
        // Sum of squares per concealed frame, kept in double because full-scale samples would
        // overflow 32 bits. The 16 kHz limit of 100 per sample means an RMS below 10 units.
        double energy[3] = {};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(decoder->decodeFrame(nullptr, first.data(), true), n * 2);
            for (int16_t s : first) energy[k] += static_cast<double>(s) * s;
        }
        EXPECT_GT(energy[0], 0.0);
        EXPECT_GT(energy[1], 0.0);
        if (c.annexC) {
            EXPECT_EQ(energy[2], 0.0);
        } else {
            // All that is left at 16 kHz is the inverse transform's output
            // bias, a few units.
            EXPECT_LT(energy[2], 100.0 * n);
        }
        decoder->release();
    }
}

// A peer in the other order: the first five frames fail and are only
// counted; the sixth switches the decoder, which says so on its logger.
TEST(G7221Codec, DecodeLearnsTheFarEndsByteOrder) {
    for (const Codec7221& c : kCodecs) {
        SCOPED_TRACE(std::to_string(c.bitrate) + (c.annexC ? " Annex C" : ""));
        // Twelve frames cover the whole course: five counted failures, the switch on the sixth,
        // and six more that must not cause another switch.
        const std::vector<uint8_t> swapped = encodeFrames(c, 12, true);
        LogCapture capture(c.logger(), UniLogger::LEVEL_WARN);
        DecoderAudioByteOrderDependent* decoder = makeDecoder(c, false);
        // A switch needs time since the last one (the decoder's creation):
        // frames arrive 20 ms apart, while the test decodes them all within
        // one millisecond on a fast machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int frameOut = c.frameSamples() * 2;
        std::vector<int16_t> pcm(static_cast<size_t>(c.frameSamples()) * 12);
        // The output is full length although the first frames fail, so they too fill their 20 ms
        // and the caller's timing is kept.
        EXPECT_EQ(decoder->decode(swapped.data(), static_cast<int>(swapped.size()), pcm.data(),
                                  12 * frameOut, false),
                  12 * frameOut);
        // Exactly one switch also shows that the decoder does not flip back on the frames after
        // it.
        EXPECT_EQ(decoder->getSwitchCount(), 1);
        EXPECT_TRUE(decoder->isByteOrderSwapped());
        EXPECT_EQ(decoder->getDetectedByteOrder(), 1);
        const std::string warning = std::string("Heuristics detected incorrect ") +
                                    (c.annexC ? "G.722.1C" : "G.722.1") +
                                    " byte-order. Switching dec+enc to: SWAPPED.";
        // A count of 1 means one message for the switch, not one for each bad frame.
        EXPECT_EQ(capture.count(warning.c_str()), 1) << warning;
        decoder->release();
    }
}

TEST(G7221Codec, PullModeServesWholeFramesInPieces) {
    for (const Codec7221& c : kCodecs) {
        SCOPED_TRACE(std::to_string(c.bitrate) + (c.annexC ? " Annex C" : ""));
        const std::vector<uint8_t> coded = encodeFrames(c, 3, false);
        std::vector<int16_t> direct(static_cast<size_t>(c.frameSamples()) * 3);
        // The same payload decoded in one call gives the samples that the pulled bytes must match.
        DecoderAudioByteOrderDependent* reference = makeDecoder(c, false);
        const int frameOut = c.frameSamples() * 2;
        ASSERT_EQ(reference->decode(coded.data(), static_cast<int>(coded.size()), direct.data(),
                                    3 * frameOut, false),
                  3 * frameOut);
        reference->release();

        ReaderMem* source = new ReaderMem(coded.data(), static_cast<long>(coded.size()));
        // The cast gives access to getFramesDecoded() and getDurationMs(), which the factory's
        // return type does not offer here.
        auto* decoder = static_cast<G7221FramedDecoder*>(makeDecoder(c, false, source));
        // The decoder goes on reading after this, so it holds its own reference to the source and
        // the test can give up its share at once.
        source->release();
        EXPECT_EQ(decoder->getDurationMs(), 0);
        std::vector<uint8_t> pulled;
        uint8_t chunk[1000];
        // Sizes of 7 and 1 split a 16-bit sample, so the decoder has to keep the rest of a frame
        // between calls. The sum, 6107 bytes, exceeds the largest output, 3 x 1280 = 3840.
        const int sizes[] = {7, 100, 1000, 1, 999, 1000, 1000, 1000, 1000};
        for (int size : sizes) {
            const int n = decoder->readBytes(chunk, size);
            // Ends at end of data or on an error. A short read is allowed and does not end the
            // loop.
            if (n <= 0) break;
            EXPECT_LE(n, size);
            pulled.insert(pulled.end(), chunk, chunk + n);
        }
        // Asserted first, because memcmp reads this many bytes from both buffers.
        ASSERT_EQ(pulled.size(), direct.size() * 2);
        EXPECT_EQ(std::memcmp(pulled.data(), direct.data(), pulled.size()), 0);
        EXPECT_EQ(decoder->getFramesDecoded(), 3);
        EXPECT_EQ(decoder->getDurationMs(), 40);
        EXPECT_EQ(decoder->readBytes(chunk, 10), END_OF_FILE);
        decoder->release();
    }
}

// The best match of b to a over frames [from, to) of a, allowing b a gain
// and a shift of up to one frame: the SNR in dB.
double bestMatchSnr(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int from,
                    int to) {
    // The floor, returned when no shift gives a usable match, for example when b is silent.
    double best = -100.0;
    for (int shift = -330; shift <= 330; ++shift) {
        double ab = 0.0, bb = 0.0, aa = 0.0;
        for (int i = from; i < to; ++i) {
            const int j = i + shift;
            // Only samples of b are range-checked, so the caller must keep [from, to) inside a.
            // Skipping the pair also leaves a[i] out of aa, which keeps all three sums over the
            // same samples.
            if (j < 0 || j >= static_cast<int>(b.size())) continue;
            ab += static_cast<double>(a[i]) * b[j];
            bb += static_cast<double>(b[j]) * b[j];
            aa += static_cast<double>(a[i]) * a[i];
        }
        // Without energy in b the gain would be a division by zero.
        if (bb == 0.0) continue;
        // The least-squares gain, the one that makes the sum of (a - gain * b)^2 smallest. The
        // next line is that sum expanded, so no second pass is needed. If b is a at twice the
        // level and aa is 1, then ab is 2, bb is 4, the gain is 0.5 and the error is 1 - 2 + 1 =
        // 0.
        const double gain = ab / bb;
        const double error = aa - 2 * gain * ab + gain * gain * bb;
        // The guard keeps the division and the logarithm defined when the error is zero or rounds
        // to just below it.
        if (error > 0) best = std::max(best, 10 * std::log10(aa / error));
    }
    return best;
}

// FFmpeg's "siren" decoder reads plain G.722.1 frames. On a steady tone it
// decodes our 32 kbit/s stream to what our decoder gives, up to its own
// output gain and alignment. (It refuses the first frame, the onset, whose
// last region runs out of bits, which G.722.1 allows: the packets start at
// the second frame.)
TEST(G7221Codec, FfmpegSirenDecoderAgreesOnATone) {
    // One second, which is 50 frames of 320 samples.
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 16000.0));
    auto* encoder = new EncoderG7221(32000, false);
    auto* decoder = new DecoderG7221(nullptr, 32000, false);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> ours(tone.size());
    for (size_t at = 0; at + 320 <= tone.size(); at += 320) {
        std::vector<uint8_t> frame(80);
        ASSERT_EQ(encoder->encode(&tone[at], frame.data()), 80);
        ASSERT_EQ(decoder->decodeFrame(frame.data(), &ours[at], false), 640);
        packets.push_back(frame);
    }
    encoder->release();
    decoder->release();
    packets.erase(packets.begin());
    // A silent frame stands in for the packet removed above: 320 + 49 x 320 = 16000 samples, so
    // equal indexes mean the same frame in both signals.
    std::vector<int16_t> theirs(320, 0);
    const std::vector<int16_t> decoded = ffmpeg_audio::decode("siren", 16000, packets);
    theirs.insert(theirs.end(), decoded.begin(), decoded.end());
    // Also catches a failed FFmpeg decode, which would leave too few samples; its error text is
    // then printed.
    ASSERT_EQ(theirs.size(), ours.size()) << ffmpeg_audio::lastError();
    // Frames 10 to 39 of 50 avoid the onset, where the two decoders have different histories, and
    // the end. The largest shift, 330 samples, stays inside the buffer: indexes 2870 to 13129.
    const double snr = bestMatchSnr(ours, theirs, 320 * 10, 320 * 40);
    // 40 dB means that the remaining error has less than a ten-thousandth of the signal's energy.
    EXPECT_GT(snr, 40.0);
    std::printf("FFmpeg siren vs ours on a 1 kHz tone: %.1f dB\n", snr);
}

}  // namespace
