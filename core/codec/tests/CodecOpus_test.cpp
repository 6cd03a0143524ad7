/*
 * Exercises the Opus encoder and decoder wrappers against libopus itself, against FFmpeg's own
 * decoder and against deliberately small buffers. Small helpers turn PCM into lists of 20 ms
 * packets and back, and the tests run those packets through size checks, loss gaps and quality
 * measurements. Decoder capacities and results are counted in bytes while the vectors hold 16-bit
 * samples, so results are halved wherever they become sample offsets. Codec objects carry state
 * from one packet to the next, so packets must be coded in stream order by one object, which is
 * let go with release().
 */
#include <gtest/gtest.h>

#include <opus.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/logging/UniLogger.h"
#include "codec/audio/CodecOpus.h"
#include "testsupport/AudioTestSignal.h"
#include "testsupport/FfmpegAudio.h"
#include "testsupport/LogCapture.h"

namespace {

// 48 samples per millisecond times 20 gives 960, or 1920 bytes of mono 16-bit PCM, the figure that
// recurs in the size checks below.
constexpr int kFrameSamples = 960;   // 20 ms at 48 kHz
// Counted in bytes: 9600 mono samples, or 200 ms. The longest packet used here, 120 ms, takes
// 11520 of them.
constexpr int kOutputBytes = 19200;  // the media path's output buffer

// Encodes whole 20 ms frames with the settings the media path uses when no
// overrides are configured.
std::vector<std::vector<uint8_t>> encodeStream(const std::vector<int16_t>& pcm, bool voice) {
    EncoderOpus* encoder = new EncoderOpus(0, 48000, 48000);
    encoder->setOption(31);
    EXPECT_TRUE(encoder->setInbandFEC(true));
    // libopus adds redundancy only when FEC is on and the expected loss is above zero, so both
    // this and the call before it are needed for packets that carry FEC data.
    EXPECT_TRUE(encoder->setPacketLossPerc(20));
    EXPECT_TRUE(encoder->setVBR(true));
    if (voice) {
        EXPECT_TRUE(encoder->setSignal(OPUS_SIGNAL_VOICE));
    }
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> out(EncoderOpus::kMaxPacketBytes);
    // Samples after the last whole frame are dropped, so the packets can cover slightly less than
    // the input: 2000 samples give two packets and leave 80 unused.
    for (size_t start = 0; start + kFrameSamples <= pcm.size(); start += kFrameSamples) {
        // The last argument is a duration in milliseconds, not a sample count; 20 makes the
        // encoder read 960 samples from the start position.
        const int n = encoder->encode(&pcm[start], out.data(), 20);
        EXPECT_GT(n, 0);
        // A failed encode has a negative result, which would make an invalid iterator range. It is
        // stored as an empty packet instead, so later packets keep their index.
        packets.emplace_back(out.begin(), out.begin() + (n > 0 ? n : 0));
    }
    encoder->release();
    return packets;
}

// Runs the packets through a single decoder in order and joins the PCM. Each packet gets the full
// output capacity, and the result must still be exactly one 20 ms frame.
std::vector<int16_t> decodeStream(const std::vector<std::vector<uint8_t>>& packets) {
    DecoderOpus* decoder = new DecoderOpus;
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(kOutputBytes / 2);
    for (const auto& packet : packets) {
        const int n = decoder->decode(packet.data(), static_cast<int>(packet.size()), buffer.data(),
                                      kOutputBytes, false);
        EXPECT_EQ(n, 2 * kFrameSamples);
        // The result is in bytes, so 1920 appends 960 samples; an error code appends nothing.
        out.insert(out.end(), buffer.begin(), buffer.begin() + (n > 0 ? n / 2 : 0));
    }
    decoder->release();
    return out;
}

// Makes one packet with libopus directly, so the decoder tests do not depend on our encoder. The
// input is a sawtooth that repeats every 50 samples: with sampleValue 1000 it climbs 0, 20, 40 up
// to 980. The duration must be one that Opus allows; if encoding fails the result is an empty
// vector.
std::vector<uint8_t> encodeOne(int ms, int sampleValue = 1000) {
    OpusEncoder* encoder = nullptr;
    int error = 0;
    encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<int16_t> pcm(48 * ms);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>((i % 50) * sampleValue / 50);
    std::vector<uint8_t> out(4000);
    const int n = opus_encode(encoder, pcm.data(), 48 * ms, out.data(), 4000);
    opus_encoder_destroy(encoder);
    out.resize(n > 0 ? n : 0);
    return out;
}

TEST(Opus, DecodeSizesFollowTheOutputCapacityInBytes) {
    DecoderOpus* decoder = new DecoderOpus;
    EXPECT_STREQ(decoder->getFullName().c_str(), "Decoder_Opus_Tavesh");
    EXPECT_EQ(decoder->getSampleRate(), 48000);
    EXPECT_EQ(decoder->getChannels(), 1);
    decoder->setStereo(true);
    EXPECT_EQ(decoder->getChannels(), 2);
    // Back to mono before anything is decoded: the byte counts below assume one channel, and
    // stereo would double them.
    decoder->setStereo(false);
    EXPECT_EQ(decoder->getAnnexes(), 2);
    EXPECT_EQ(decoder->getDecodedFrameSize(), 1920);
    EXPECT_TRUE(decoder->canConceal());
    EXPECT_TRUE(decoder->canDecodeRedundancy());
    EXPECT_EQ(decoder->readBytes(nullptr, 4), NOT_IMPLEMENTED);

    std::vector<int16_t> out(kOutputBytes / 2);
    const std::vector<uint8_t> p20 = encodeOne(20);
    const std::vector<uint8_t> p60 = encodeOne(60);
    EXPECT_EQ(
        decoder->decode(p20.data(), static_cast<int>(p20.size()), out.data(), kOutputBytes, false),
        1920);
    // Measured in samples, while the decode call above returned 1920 bytes for the same packet.
    EXPECT_EQ(decoder->getLastPacketDuration(), 960);
    EXPECT_EQ(decoder->getFrameSize(p20.data()), 0);  // cleared after each frame
    // A 60 ms packet does not fit 20 ms of room: refused, not truncated.
    {
        LogCapture capture("Decoder.Opus", UniLogger::LEVEL_ERROR);
        EXPECT_EQ(
            decoder->decode(p60.data(), static_cast<int>(p60.size()), out.data(), 1920, false),
            CODEC_ERROR);
        EXPECT_EQ(decoder->getStatus(), CODEC_ERROR);
        EXPECT_TRUE(capture.has("Decoder_Opus_Tavesh: Failed to decode packet (err="));
    }
    // Forward error correction after three lost frames: the caller sizes the
    // output to the lost duration, min(3 x 1920, 19200 - 1920) bytes.
    EXPECT_EQ(decoder->decode(p20.data(), static_cast<int>(p20.size()), out.data(), 3 * 1920, true),
              3 * 1920);
    // An empty packet conceals as much as the output holds.
    EXPECT_EQ(decoder->decode(p20.data(), 0, out.data(), 1920, false), 1920);
    EXPECT_EQ(decoder->decodeFrame(nullptr, out.data(), false), CODEC_ERROR);  // no room stored
    EXPECT_TRUE(decoder->reset());
    decoder->release();
}

// After a long loss gap the media path decodes the FEC data and then the
// packet itself into what is left of its buffer. Every write must stay
// within the real capacity: the buffers here are exactly as large as the
// capacity passed, so AddressSanitizer catches a single sample too many.
TEST(Opus, LongPacketAfterLossGapCannotOverflow) {
    // One decoder serves all four gaps, so each round also starts from the state that the previous
    // round's refused packets left behind.
    DecoderOpus* decoder = new DecoderOpus;
    const std::vector<uint8_t> p60 = encodeOne(60);
    const std::vector<uint8_t> p120 = encodeOne(120);
    for (int lost : {1, 5, 9, 20}) {
        SCOPED_TRACE(lost);
        // The gap's size is capped so that one 20 ms frame of room remains. One lost frame gives
        // 1920 bytes and leaves 17280, enough for the 120 ms packet. Five give 9600 and leave
        // 9600, too little. Nine give 17280 and leave 1920; twenty would need 38400 and are capped
        // to the same 17280.
        const int fecBytes = std::min(lost * 1920, kOutputBytes - 1920);
        std::unique_ptr<int16_t[]> buffer(new int16_t[kOutputBytes / 2]);
        const int v = decoder->decode(p120.data(), static_cast<int>(p120.size()), buffer.get(),
                                      fecBytes, true);
        // Stops the test on a mismatch, because the remaining room and the write position below
        // are both computed from this value.
        ASSERT_EQ(v, fecBytes);
        const int rest = kOutputBytes - v;
        const int n = decoder->decode(p120.data(), static_cast<int>(p120.size()),
                                      buffer.get() + v / 2, rest, false);
        // 120 ms are 11520 bytes: decoded when they fit, refused when not.
        EXPECT_EQ(n, rest >= 11520 ? 11520 : CODEC_ERROR);
        // 2000 bytes hold one 20 ms frame but not the 5760 bytes of a 60 ms packet, so the decoder
        // has to refuse without writing past the 1000 samples.
        std::unique_ptr<int16_t[]> tight(new int16_t[1000]);
        EXPECT_EQ(
            decoder->decode(p60.data(), static_cast<int>(p60.size()), tight.get(), 2000, false),
            CODEC_ERROR);
    }
    decoder->release();
}

TEST(Opus, EncoderSettingsAndFailures) {
    EncoderOpus* encoder = new EncoderOpus(0, 48000, 48000);
    EXPECT_STREQ(encoder->getFullName().c_str(), "Encoder_Opus_Tavesh");
    EXPECT_EQ(encoder->getAnnexes(), 0);
    EXPECT_EQ(encoder->getSupportedAnnexes(), 2);
    EXPECT_EQ(encoder->getOption(), 31);
    EXPECT_EQ(encoder->getSampleRate(), 48000);
    EXPECT_EQ(encoder->getBitrate(), 48000);
    EXPECT_FALSE(encoder->isVBR());
    EXPECT_FALSE(encoder->isDTX());
    EXPECT_TRUE(encoder->setVBR(true));
    EXPECT_TRUE(encoder->isVBR());
    EXPECT_TRUE(encoder->setInbandFEC(true));
    EXPECT_TRUE(encoder->isInbandFEC());
    EXPECT_TRUE(encoder->setPacketLossPerc(20));
    EXPECT_EQ(encoder->getPacketLossPerc(), 20);
    EXPECT_TRUE(encoder->setComplexity(5));
    EXPECT_EQ(encoder->getComplexity(), 5);
    EXPECT_TRUE(encoder->setBandwidth(EncoderOpus::kAuto));
    EXPECT_TRUE(encoder->setSignal(EncoderOpus::kAuto));
    EXPECT_TRUE(encoder->setApplication(EncoderOpus::kApplicationVoip));
    {
        LogCapture capture("Encoder.Opus", UniLogger::LEVEL_ERROR);
        // libopus takes complexities 0 to 10. The refused 11 must leave the earlier 5 in force,
        // which the next line checks.
        EXPECT_FALSE(encoder->setComplexity(11));
        EXPECT_EQ(encoder->getComplexity(), 5);
        EXPECT_FALSE(encoder->setPacketLossPerc(101));
        EXPECT_FALSE(encoder->setApplication(1));
        EXPECT_FALSE(encoder->setBandwidth(7));
        EXPECT_TRUE(capture.has(
            "Encoder_Opus_Tavesh: Failed to set (value=11) encoder complexity (err=-1)."));
        EXPECT_TRUE(capture.has("Failed to set (value=101) packet loss perc"));
        EXPECT_TRUE(capture.has("Failed to set (value=1) application rc"));
        // 480 samples are exactly the 10 ms encoded at the end of this block; the refused 7 ms
        // call asks for 7 x 48 = 336, which also lies inside the buffer.
        std::vector<int16_t> pcm(480);
        std::vector<uint8_t> out(EncoderOpus::kMaxPacketBytes);
        EXPECT_LT(encoder->encode(pcm.data(), out.data(), 7), 0);  // 7 ms is no Opus frame
        EXPECT_TRUE(capture.has("Failed to encode data (samples=336)"));
        // A refused frame must not spoil the encoder: the next valid duration still gives a
        // packet.
        EXPECT_GT(encoder->encode(pcm.data(), out.data(), 10), 0);
    }
    EXPECT_TRUE(encoder->reset());
    encoder->release();
    // The third argument is the sampling rate, and a first argument of 1 instead of 0 changes the
    // reported annexes from 0 to 2.
    EncoderOpus* mode1 = new EncoderOpus(1, 24000, 16000);
    EXPECT_EQ(mode1->getAnnexes(), 2);
    EXPECT_EQ(mode1->getSampleRate(), 16000);
    mode1->release();
    // Has to exist before the next encoder is built, since the message it looks for is logged
    // during construction.
    LogCapture capture("Encoder.Opus", UniLogger::LEVEL_ERROR);
    // Opus codes at 8, 12, 16, 24 or 48 kHz. With 44100 the object still exists but has no working
    // encoder, so later calls must report failure rather than crash, and it still has to be
    // released.
    EncoderOpus* broken = new EncoderOpus(0, 48000, 44100);  // no Opus rate
    EXPECT_TRUE(capture.has("Failed to initialize encoder for 44100 Hz, 1 channels"));
    int16_t pcm[960] = {};
    uint8_t out[16];
    EXPECT_EQ(broken->encode(pcm, out, 20), EXTERNAL_LIB);
    EXPECT_FALSE(broken->setVBR(true));
    EXPECT_FALSE(broken->reset());
    broken->release();
}

// Mean difference in dB between the 20 ms loudness envelopes of two signals
// (frames quieter than -50 dBFS in both left out): a measure that ignores
// phase, for the modes whose resamplers differ between decoders.
double envelopeDistanceDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    double total = 0.0;
    int frames = 0;
    for (size_t start = 0; start + kFrameSamples <= a.size() && start + kFrameSamples <= b.size();
         start += kFrameSamples) {
        // The tiny starting energy keeps the ratio and its logarithm finite when one signal is all
        // zeros in a frame and the other is not.
        double ea = 1e-3;
        double eb = 1e-3;
        for (int i = 0; i < kFrameSamples; ++i) {
            ea += static_cast<double>(a[start + i]) * a[start + i];
            eb += static_cast<double>(b[start + i]) * b[start + i];
        }
        // The energy of a frame with a constant amplitude of 100, about -50 dB relative to 32768:
        // 960 x 10000 = 9.6 million.
        const double floor = kFrameSamples * 100.0 * 100.0;
        // Both must be quiet for a frame to be skipped. If only one is, the frame counts, so a
        // dropout in one decoder shows up as a large distance.
        if (ea < floor && eb < floor) continue;
        // The absolute value keeps louder and quieter frames from cancelling out; twice the energy
        // adds about 3 dB in either direction.
        total += std::fabs(10.0 * std::log10(ea / eb));
        ++frames;
    }
    return frames > 0 ? total / frames : 0.0;
}

// Our packets played by FFmpeg's own Opus decoder (not libopus). In the CELT
// mode the two decoders must agree sample by sample; in the media path's
// settings (SILK or hybrid, whose resamplers differ between the two
// decoders), their loudness must follow each other and the input.
TEST(Opus, PacketsDecodeWithFfmpegNativeDecoder) {
    const std::vector<int16_t> input = makeSpeechLikeSignal(48000, 10.0);
    for (bool celt : {true, false}) {
        SCOPED_TRACE(celt ? "CELT" : "media settings");
        EncoderOpus* encoder = new EncoderOpus(0, 48000, 48000);
        if (celt) {
            // Restricted low delay makes libopus use CELT alone. It must be set before the first
            // frame, as libopus refuses to change the application once encoding has begun.
            ASSERT_TRUE(encoder->setApplication(OPUS_APPLICATION_RESTRICTED_LOWDELAY));
        } else {
            encoder->setInbandFEC(true);
            encoder->setPacketLossPerc(20);
            encoder->setVBR(true);
        }
        std::vector<std::vector<uint8_t>> packets;
        std::vector<uint8_t> out(EncoderOpus::kMaxPacketBytes);
        for (size_t start = 0; start + kFrameSamples <= input.size(); start += kFrameSamples) {
            const int n = encoder->encode(&input[start], out.data(), 20);
            ASSERT_GT(n, 0);
            packets.emplace_back(out.begin(), out.begin() + n);
        }
        encoder->release();
        const std::vector<int16_t> ours = decodeStream(packets);
        const std::vector<int16_t> ffmpeg = ffmpeg_audio::decode("opus", 48000, packets);
        // FFmpeg's output may be up to one 20 ms frame shorter than ours.
        ASSERT_GE(ffmpeg.size(), ours.size() - kFrameSamples) << ffmpeg_audio::lastError();
        int lagOurs = 0;
        int lagFfmpeg = 0;
        const double ffmpegVsOurs = snrDb(ours, ffmpeg, 400);
        const double oursVsInput = snrDb(input, ours, 800, &lagOurs);
        const double ffmpegVsInput = snrDb(input, ffmpeg, 800, &lagFfmpeg);
        // Delays the input by the lag found for our decode, keeping its length: lagOurs samples
        // are cut from the end and as many zeros put in front. Without this the 20 ms windows
        // would compare different moments of the signal.
        std::vector<int16_t> alignedInput(input.begin(), input.end() - lagOurs);
        alignedInput.insert(alignedInput.begin(), lagOurs, 0);
        const double envelopeFfmpeg = envelopeDistanceDb(ours, ffmpeg);
        const double envelopeInput = envelopeDistanceDb(alignedInput, ffmpeg);
        std::printf(
            "Opus %s: SNR dB FFmpeg vs libopus %.2f, libopus vs input %.2f (lag %d), FFmpeg "
            "vs input %.2f (lag %d); loudness distance dB FFmpeg vs libopus %.2f, vs input "
            "%.2f\n",
            celt ? "CELT" : "media settings", ffmpegVsOurs, oursVsInput, lagOurs, ffmpegVsInput,
            lagFfmpeg, envelopeFfmpeg, envelopeInput);
        // Sample-level agreement is required in CELT mode only; the loudness limits after this
        // block apply to both settings.
        if (celt) {
            EXPECT_GT(ffmpegVsOurs, 25.0);
            EXPECT_GT(ffmpegVsInput, 8.0);
            EXPECT_NEAR(ffmpegVsInput, oursVsInput, 1.0);
        }
        EXPECT_LT(envelopeFfmpeg, 0.5);
        EXPECT_LT(envelopeInput, 1.5);
    }
}

// One packet dropped at a time: rebuilding it from the next packet's FEC data
// comes closer to the undisturbed decode than concealment alone.
TEST(Opus, FecRecoversBetterThanConcealment) {
    const std::vector<int16_t> input = makeSpeechLikeSignal(48000, 6.0);
    const auto packets = encodeStream(input, true);
    const std::vector<int16_t> clean = decodeStream(packets);
    double errorPlc = 0.0;
    double errorFec = 0.0;
    int recovered = 0;
    // Each dropped packet needs a successor to carry its FEC data, hence the bound. With 300
    // packets the indices run 20, 43, 66 up to 296, which makes 13 cases.
    for (size_t lostIndex = 20; lostIndex + 1 < packets.size(); lostIndex += 23) {
        // The same loss is played twice with a fresh decoder each time, so the two runs differ
        // only in how the gap is filled.
        for (bool useFec : {false, true}) {
            DecoderOpus* decoder = new DecoderOpus;
            std::vector<int16_t> out;
            std::vector<int16_t> buffer(kOutputBytes / 2);
            for (size_t i = 0; i < packets.size(); ++i) {
                const auto& packet = packets[i];
                const int length = static_cast<int>(packet.size());
                // Nothing is decoded at the lost index itself. The gap is filled on the next turn,
                // before that packet's normal decode, so the decoder still moves forward in time.
                if (i == lostIndex) continue;
                if (i == lostIndex + 1) {
                    // As the media path does after a gap of one frame.
                    const int v =
                        useFec ? decoder->decode(packet.data(), length, buffer.data(), 1920, true)
                               : decoder->decode(nullptr, 0, buffer.data(), 1920, false);
                    ASSERT_EQ(v, 1920);
                    out.insert(out.end(), buffer.begin(), buffer.begin() + v / 2);
                }
                // After an FEC fill this decodes the same packet a second time: the first pass
                // took the redundant copy of the lost frame, this one takes the packet's own
                // frame.
                const int n =
                    decoder->decode(packet.data(), length, buffer.data(), kOutputBytes, false);
                ASSERT_EQ(n, 1920);
                out.insert(out.end(), buffer.begin(), buffer.begin() + n / 2);
            }
            decoder->release();
            // The fill must stand in for exactly one frame, otherwise the sample-by-sample
            // comparison below would be shifted after the gap.
            ASSERT_EQ(out.size(), clean.size());
            double error = 0.0;
            // Covers the lost frame and the one after it, because a poor fill also disturbs the
            // decoder state for the following frame. For index 20 these are samples 19200 to
            // 21119.
            for (size_t k = lostIndex * kFrameSamples; k < (lostIndex + 2) * kFrameSamples; ++k) {
                const double e = static_cast<double>(out[k]) - clean[k];
                error += e * e;
            }
            (useFec ? errorFec : errorPlc) += error;
        }
        ++recovered;
    }
    std::printf("Opus loss of one packet (%d cases): squared error concealment %.3g, FEC %.3g\n",
                recovered, errorPlc, errorFec);
    EXPECT_GE(recovered, 8);
    // Compares the sums over all the losses, so a single case may go the other way; FEC must at
    // least halve the total squared error, a gain of about 3 dB.
    EXPECT_LT(errorFec, 0.5 * errorPlc);
}

}  // namespace
