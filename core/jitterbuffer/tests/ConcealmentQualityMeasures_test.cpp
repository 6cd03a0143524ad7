// The quality measures the concealment tests rely on, checked on cases whose
// answer is known: identical signals, a plain gain, a known delay, silence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/file/WavFile.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/SpeechSignal.h"

namespace {

// The fixed seed keeps a run repeatable. Clamping comes before rounding, so a rare far outlier
// saturates instead of wrapping in the cast.
std::vector<int16_t> whiteNoise(size_t count, double sigma, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<int16_t> out(count);
    for (int16_t& sample : out) {
        sample = static_cast<int16_t>(std::lround(std::clamp(noise(random), -32768.0, 32767.0)));
    }
    return out;
}

std::vector<int16_t> scaled(const std::vector<int16_t>& in, double gain) {
    std::vector<int16_t> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<int16_t>(std::lround(in[i] * gain));
    return out;
}

// Start positions of whole, adjoining frames; a partial frame at the end is dropped, and a signal
// shorter than one frame gives an empty list. The frame length must be positive, or the loop would
// not end.
std::vector<int> everyFrame(size_t length, int frame) {
    std::vector<int> starts;
    for (size_t at = 0; at + static_cast<size_t>(frame) <= length;
         at += static_cast<size_t>(frame)) {
        starts.push_back(static_cast<int>(at));
    }
    return starts;
}

}  // namespace

// Exact comparison is possible because equal input leaves no difference to round. A result of -1
// means that nothing could be measured, which no real distance can be mistaken for.
TEST(ConcealmentQualityMeasures, IdenticalSignalsMeasureZero) {
    const std::vector<int16_t> speech = makeSpeechLikeSignal(16000, 1.0);
    EXPECT_DOUBLE_EQ(logSpectralDistanceDb(speech, speech, everyFrame(speech.size(), 320), 320),
                     0.0);
    EXPECT_DOUBLE_EQ(barkSpectralDistortionDb(speech, speech, 16000), 0.0);
    const std::vector<int16_t> silence(8000, 0);
    EXPECT_DOUBLE_EQ(barkSpectralDistortionDb(silence, silence, 8000), 0.0);
    // Silence is no speech: no frame is left to measure.
    EXPECT_DOUBLE_EQ(logSpectralDistanceDb(silence, silence, {0, 160}, 160), -1.0);
}

// A gain moves every spectral bin by the same number of decibels, and the measures drop the sign:
// halving and doubling both read about 6.02 dB. White noise has energy in every band, and the
// tolerance covers rounding to whole samples.
TEST(ConcealmentQualityMeasures, PlainGainReadsAsItsDecibels) {
    const std::vector<int16_t> noise = whiteNoise(16000, 4000.0, 7);
    struct Case {
        double gain;
        double db;
    };
    for (const Case& c :
         {Case{0.5, 20 * std::log10(2.0)}, Case{0.1, 20.0}, Case{2.0, 20 * std::log10(2.0)}}) {
        SCOPED_TRACE(c.gain);
        const std::vector<int16_t> test = scaled(noise, c.gain);
        EXPECT_NEAR(logSpectralDistanceDb(noise, test, everyFrame(noise.size(), 160), 160), c.db,
                    0.05);
        EXPECT_NEAR(barkSpectralDistortionDb(noise, test, 8000), c.db, 0.05);
    }
}

TEST(ConcealmentQualityMeasures, SilenceAgainstSignalIsFarAndOnlyChosenFramesCount) {
    std::vector<int16_t> speech = makeSpeechLikeSignal(8000, 1.0);
    std::vector<int16_t> gapped = speech;
    // The gap covers samples 1600 to 1759, exactly one 160-sample frame, so the neighbouring
    // frames stay identical to the reference.
    std::fill(gapped.begin() + 1600, gapped.begin() + 1760, int16_t{0});
    // The frame with the gap is far off, a frame outside it reads 0.
    EXPECT_GT(logSpectralDistanceDb(speech, gapped, {1600}, 160), 20.0);
    // Quiet noise where the reference is silent counts little: 60 dB of
    // floor under the loudest bin.
    std::vector<int16_t> silentThenLoud(1600, 0);
    silentThenLoud.insert(silentThenLoud.end(), speech.begin(), speech.begin() + 1600);
    std::vector<int16_t> hissThenLoud = whiteNoise(1600, 3.0, 5);
    hissThenLoud.insert(hissThenLoud.end(), speech.begin(), speech.begin() + 1600);
    // Frames 0 to 9 set hiss against a silent reference and frames 10 to 19 match sample for
    // sample, so an exact zero shows that the hiss adds nothing.
    EXPECT_DOUBLE_EQ(
        logSpectralDistanceDb(silentThenLoud, hissThenLoud, everyFrame(3200, 160), 160), 0.0);
    EXPECT_DOUBLE_EQ(logSpectralDistanceDb(speech, gapped, {3200}, 160), 0.0);
    // Frames that do not fit are left out; none left: -1.
    EXPECT_DOUBLE_EQ(logSpectralDistanceDb(speech, gapped, {7950}, 160), -1.0);
    // Only 20 ms of one second differ, so the gap must show in the overall figure without
    // dominating it.
    const double bsd = barkSpectralDistortionDb(speech, gapped, 8000);
    EXPECT_GT(bsd, 0.5);
    EXPECT_LT(bsd, 20.0);
    // 100 samples are 12.5 ms at 8 kHz, too short to measure, hence -1 rather than 0.
    EXPECT_DOUBLE_EQ(
        barkSpectralDistortionDb(std::vector<int16_t>(100), std::vector<int16_t>(100), 8000), -1.0);
}

// A positive lag means the second signal runs late. The delays include the lower edge of the
// search range, 0, and a value well inside its upper limit of 2400.
TEST(ConcealmentQualityMeasures, AlignmentFindsTheDelay) {
    const std::vector<int16_t> speech = makeSpeechLikeSignal(16000, 1.5);
    for (int delay : {0, 1, 137, 1999}) {
        SCOPED_TRACE(delay);
        std::vector<int16_t> delayed(static_cast<size_t>(delay), 0);
        delayed.insert(delayed.end(), speech.begin(), speech.end());
        EXPECT_EQ(alignmentLag(speech, delayed, 0, 2400), delay);
        // Cutting the found delay off the front must give back the reference exactly, which also
        // fixes the sign that shifted expects.
        EXPECT_EQ(shifted(delayed, delay, speech.size()), speech);
    }
    // With its first 50 samples gone, sample 0 here is speech sample 50, so the signal runs early
    // and the search range has to reach below zero.
    const std::vector<int16_t> leading(speech.begin() + 50, speech.end());
    EXPECT_EQ(alignmentLag(speech, leading, -100, 100), -50);
}

TEST(ConcealmentQualityMeasures, PiecewiseAlignmentFollowsAChangingDelay) {
    // 10 ms more delay from the middle on, as after a stretch.
    const std::vector<int16_t> speech = makeSpeechLikeSignal(8000, 2.0);
    // The layout is 100 zeros, 8000 speech samples, 80 zeros, then the remaining 8000. The first
    // half therefore lies 100 samples late and the second 180.
    std::vector<int16_t> test(100, 0);
    test.insert(test.end(), speech.begin(), speech.begin() + 8000);
    test.insert(test.end(), 80, 0);
    test.insert(test.end(), speech.begin() + 8000, speech.end());
    std::vector<int> lags;
    const std::vector<int16_t> aligned = alignedPiecewise(speech, test, 800, 120, 100, &lags);
    // 16000 samples in blocks of 800 make 20 lags. Block 10 starts at sample 8000, just where the
    // delay changes, so no block straddles the jump and the aligned signal can equal the speech
    // exactly.
    ASSERT_EQ(lags.size(), 20u);
    for (size_t k = 0; k < lags.size(); ++k) EXPECT_EQ(lags[k], k < 10 ? 100 : 180) << k;
    EXPECT_EQ(aligned, speech);
    EXPECT_DOUBLE_EQ(barkSpectralDistortionDb(speech, aligned, 8000), 0.0);
}

TEST(ConcealmentQualityMeasures, WavFilesRoundTrip) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // Both ends of the range and a small negative value would expose a lost sign or swapped bytes.
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
    ASSERT_TRUE(wav_file::write(folder / "a.wav", samples, 16000));
    std::vector<int16_t> back;
    int rate = 0;
    ASSERT_TRUE(wav_file::read(folder / "a.wav", back, rate));
    EXPECT_EQ(back, samples);
    EXPECT_EQ(rate, 16000);
    // The header takes 44 bytes and six 16-bit samples take 12.
    EXPECT_EQ(wav_file::encode(samples, 8000).size(), 44u + 12u);
    // A stereo header is not ours to read.
    std::string stereo = wav_file::encode(samples, 8000);
    // Byte 22 is the low byte of the little-endian channel count in a WAV header.
    stereo[22] = 2;
    folder.write("b.wav", stereo);
    EXPECT_FALSE(wav_file::read(folder / "b.wav", back, rate));
    // Thirty bytes end inside the 44-byte header, so the reader must refuse a truncated file too.
    folder.write("c.wav", stereo.substr(0, 30));
    EXPECT_FALSE(wav_file::read(folder / "c.wav", back, rate));
}

// Either source of speech is accepted; the flag only names the one used when the level check
// fails. An RMS of 300 is about -41 dBFS, enough to rule out silence or a nearly empty signal.
TEST(ConcealmentQualityMeasures, SpeechHasTheLengthAndALevel) {
    bool spoken = false;
    const std::vector<int16_t> speech = speech_signal::makeSpeech(16000, 3.0, &spoken);
    ASSERT_EQ(speech.size(), 48000u);
    double power = 0;
    for (int16_t s : speech) power += static_cast<double>(s) * s;
    EXPECT_GT(std::sqrt(power / static_cast<double>(speech.size())), 300.0)
        << (spoken ? "espeak-ng" : "fallback");
}
