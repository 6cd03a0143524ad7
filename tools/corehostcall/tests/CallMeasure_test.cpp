// The main job's measures on signals made here: a clean tone measures high,
// noise and a gap in the sound lower the figure (the gap counted as lost
// blocks), a span placed by a mark reads the right part of the file; the
// file camera's pattern frames measure as exact pictures at its rate, and
// the keys are read from the calls layer's log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CallMeasure.h"
#include "base/file/WavFile.h"
#include "devices/files/FileMediaDevices.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kRate = 48000;

std::vector<int16_t> tone(int seconds, double noise, double gapFrom = -1, double gapTo = -1) {
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0.0, noise);
    std::vector<int16_t> samples(static_cast<size_t>(seconds) * kRate);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double x = 8000 * std::sin(2 * M_PI * 1000 * t + 0.3) + (noise > 0 ? normal(random) : 0);
        if (t >= gapFrom && t < gapTo) x = 0;
        samples[i] = static_cast<int16_t>(std::lround(x));
    }
    return samples;
}

}  // namespace

TEST(CallMeasureTone, NoiseAndGapsLowerTheFigure) {
    ScratchFolder scratch;
    // At 10 000 ms nothing was written yet (such a mark places nothing); at
    // 10 500 ms the file held half a second: the span is 1 to 3 s of it.
    const std::vector<corehostcall::Mark> marks = {{10000, 0, "{}"}, {10500, kRate / 2, "{}"}};
    const std::vector<corehostcall::Span> spans = {{11000, 13000}};
    const struct {
        double noise;
        double gapFrom, gapTo;
        double least, most;
        int gaps;
    } cases[] = {
        {0, -1, -1, 60, 100, 0},
        // 8000 / sqrt(2) against 80: 37 dB.
        {80, -1, -1, 36, 38, 0},
        // A gap of 0.2 s in the 2 s measured: 10 % of the tone lost, 10 dB.
        {0, 2.0, 2.2, 9, 11, 10},
        // A gap outside the span is not measured.
        {0, 3.5, 3.8, 60, 100, 0},
    };
    for (const auto& row : cases) {
        const std::string path = scratch.path() + "/tone.wav";
        ASSERT_TRUE(wav_file::write(path, tone(4, row.noise, row.gapFrom, row.gapTo), kRate));
        const corehostcall::ToneFigures figures =
            corehostcall::measureTone(path, marks, spans, 1000.0);
        ASSERT_TRUE(figures.measured) << figures.problem;
        EXPECT_GE(figures.snrDb, row.least) << row.noise << " " << row.gapFrom;
        EXPECT_LE(figures.snrDb, row.most) << row.noise << " " << row.gapFrom;
        EXPECT_EQ(figures.gaps, row.gaps) << row.noise << " " << row.gapFrom;
        EXPECT_NEAR(figures.seconds, 2.0, 0.03);
    }
    EXPECT_FALSE(
        corehostcall::measureTone(scratch.path() + "/none.wav", marks, spans, 1000.0).measured);
}

TEST(CallMeasurePictures, ThePatternFramesAreExactAtTheirRate) {
    ScratchFolder scratch;
    const std::string path = scratch.path() + "/pictures.y4m";
    const int w = FileMediaDevices::kPatternWidth;
    const int h = FileMediaDevices::kPatternHeight;
    {
        std::FILE* video = std::fopen(path.c_str(), "wb");
        std::ofstream times(path + ".times");
        std::fprintf(video, "YUV4MPEG2 W%d H%d F15:1 Ip A1:1 C420jpeg\n", w, h);
        // 45 frames at 15 a second from 1000 ms; the frames after 3000 ms
        // are outside the span, and the last ten are grey (no pattern).
        for (int n = 0; n < 45; ++n) {
            std::vector<uint8_t> frame = corehostcall::patternLuma(n % 30, w, h);
            if (n >= 35) std::fill(frame.begin(), frame.end(), 128);
            frame.resize(frame.size() * 3 / 2, 128);
            std::fputs("FRAME\n", video);
            std::fwrite(frame.data(), 1, frame.size(), video);
            times << 1000 + n * 1000 / 15 << "\n";
        }
        // A small black picture after the call, in a stream of its own.
        std::fprintf(video, "YUV4MPEG2 W32 H32 F15:1 Ip A1:1 C420jpeg\nFRAME\n");
        std::fwrite(std::vector<uint8_t>(32 * 32 * 3 / 2, 16).data(), 1, 32 * 32 * 3 / 2, video);
        times << 20000 << "\n";
        std::fclose(video);
    }
    const corehostcall::PictureFigures exact = corehostcall::measurePictures(path, {{1000, 3000}});
    ASSERT_TRUE(exact.measured) << exact.problem;
    EXPECT_EQ(exact.pictures, 30);
    EXPECT_NEAR(exact.fps, 15.0, 0.01);
    EXPECT_EQ(exact.psnrDb, 99.0);
    EXPECT_EQ(exact.size, "320x180");
    const corehostcall::PictureFigures grey = corehostcall::measurePictures(path, {{3400, 4000}});
    ASSERT_TRUE(grey.measured);
    EXPECT_LT(grey.psnrDb, 20.0);
    EXPECT_FALSE(corehostcall::measurePictures(path, {{9000, 9500}}).measured);
    // A still picture is written once: the grey one written last is still on
    // show at 9000 ms, and the pattern one before 3400 ms at 3000.
    const corehostcall::PictureFigures still =
        corehostcall::measurePictures(path, {{9000, 9500}}, true);
    ASSERT_TRUE(still.measured) << still.problem;
    EXPECT_EQ(still.pictures, 1);
    EXPECT_EQ(still.size, "320x180");
    EXPECT_LT(still.psnrDb, 20.0);
    const corehostcall::PictureFigures both =
        corehostcall::measurePictures(path, {{3000, 3100}, {9000, 9500}}, true);
    ASSERT_TRUE(both.measured) << both.problem;
    EXPECT_EQ(both.pictures, 4);  // 2933 held, 3000 and 3066 in the span, 3933 held
    EXPECT_EQ(corehostcall::measurePictures(path, {{1000, 3000}}, true).pictures, 30);
}

TEST(CallMeasureKeys, TheKeysTheCallsLayerLogged) {
    ScratchFolder scratch;
    const std::string path =
        scratch.write("output.log",
                      "x|CallTrace\t|CallHandler[0]: [RFC2833] Received user input 1 OOB.\n"
                      "x|Other\t|nothing\n"
                      "x|CallTrace\t|CallHandler[0]: [RFC2833] Received user input # OOB.\n");
    EXPECT_EQ(corehostcall::receivedKeys(path), "1#");
    EXPECT_EQ(corehostcall::receivedKeys(scratch.path() + "/none.log"), "");
}
