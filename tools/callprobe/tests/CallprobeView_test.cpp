// callprobe's desktop view under an Xvfb of the suite's own: a short
// self-call with --view and --screenshot leaves the view's window as PPM,
// showing the pattern frame alice received over the window and her own
// picture inset; --stats-window adds the call's statistics window and
// --dsp-window the received audio's DSP window with the tone's trace and its
// spectrogram row. The windows' names and options are checked in --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ProbeDspFeed.h"
#include "ProbeVideo.h"
#include "ProbeView.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_view_test {

constexpr int kViewW = 704;
constexpr int kViewH = 576;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* at(int x, int y) const {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
    bool is(int x, int y, int r, int g, int b) const {
        const uint8_t* p = at(x, y);
        return p[0] == r && p[1] == g && p[2] == b;
    }
};

// A binary PPM as saveWindow writes it; empty when it does not read.
Picture readPpm(const std::string& file) {
    Picture picture;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maximum = 0;
    if (!(in >> magic >> picture.width >> picture.height >> maximum) || magic != "P6" ||
        maximum != 255 || picture.width <= 0 || picture.height <= 0)
        return {};
    in.get();
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    if (!in.read(reinterpret_cast<char*>(picture.rgb.data()),
                 static_cast<std::streamsize>(picture.rgb.size())))
        return {};
    return picture;
}

// Studio-range luma of BT.601, as the pattern's I420 holds it.
std::vector<uint8_t> lumaOf(const Picture& picture) {
    std::vector<uint8_t> luma(static_cast<size_t>(picture.width) * picture.height);
    for (size_t i = 0; i < luma.size(); ++i) {
        const uint8_t* p = picture.rgb.data() + i * 3;
        luma[i] = static_cast<uint8_t>(
            std::lround(16 + (65.738 * p[0] + 129.057 * p[1] + 25.064 * p[2]) / 256));
    }
    return luma;
}

double deviation(const std::vector<uint8_t>& luma, int stride, int x0, int y0, int x1, int y1) {
    double sum = 0;
    double squares = 0;
    const double n = static_cast<double>(x1 - x0) * (y1 - y0);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const double v = luma[static_cast<size_t>(y) * stride + x];
            sum += v;
            squares += v * v;
        }
    }
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

class CallprobeView : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        xvfb_ = new XvfbServer();
        // Room for the view and both diagnostic windows side by side.
        ASSERT_TRUE(xvfb_->start("2200x800x24"));
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

protected:
    // A self-call of `seconds` with the view's options; the probe's output.
    std::string runProbe(const std::vector<std::string>& options, const std::string& seconds) {
        std::vector<std::string> command = {"env",
                                            callprobe_test::dataHomeAssignment(),
                                            UNI_CALLPROBE_PATH,
                                            "--data",
                                            folder_ / "data",
                                            "--quiet",
                                            "--seconds",
                                            seconds};
        command.insert(command.end(), options.begin(), options.end());
        const std::string log = folder_ / "callprobe.log";
        ChildProcess probe;
        EXPECT_TRUE(probe.start(command, log));
        status_ = probe.wait(60000);
        return test_files::readFile(log);
    }

    static inline XvfbServer* xvfb_ = nullptr;
    ScratchFolder folder_;
    int status_ = -1;
};

TEST(CallprobeViewNames, DiagnosticWindowsSaveBesideTheView) {
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {{"/tmp/view.ppm", "/tmp/view-stats.ppm"},
                 {"view", "view-stats"},
                 {"/a.b/view", "/a.b/view-stats"},
                 {"/tmp/.view", "/tmp/.view-stats"}};
    for (const auto& c : cases)
        EXPECT_EQ(callprobe::ProbeView::besideName(c.file, "-stats"), c.expected) << c.file;
}

// The received audio's blocks wait for the view in a bounded queue: the
// oldest go first when it falls behind, and nothing is kept while no view
// takes them.
TEST(CallprobeDspFeed, BlocksQueueBoundedOnlyWhileOpen) {
    callprobe::ProbeDspFeed& feed = callprobe::ProbeDspFeed::instance();
    const std::vector<int16_t> samples(1024, 100);
    const std::vector<int32_t> spectrum(1026, 7);
    feed.onAudioBlock(0, samples.data(), 1024, 16000, 1, spectrum.data(), 1026);
    EXPECT_TRUE(feed.take().empty()) << "closed: nothing kept";
    feed.open();
    const long droppedBefore = feed.dropped();
    constexpr int kBlocks = callprobe::ProbeDspFeed::kMaxBlocks + 3;
    for (int i = 0; i < kBlocks; ++i)
        feed.onAudioBlock(0, samples.data(), 1024, 16000, i, spectrum.data(), 1026);
    feed.onAudioBlock(0, nullptr, 1024, 16000, 99, spectrum.data(), 1026);
    const std::deque<callprobe::ProbeDspFeed::Block> blocks = feed.take();
    ASSERT_EQ(blocks.size(), static_cast<size_t>(callprobe::ProbeDspFeed::kMaxBlocks));
    EXPECT_EQ(blocks.front().peak, 3) << "the three oldest dropped";
    EXPECT_EQ(blocks.back().peak, kBlocks - 1);
    EXPECT_EQ(blocks.back().sampleRate, 16000);
    EXPECT_EQ(blocks.back().samples, samples);
    EXPECT_EQ(blocks.back().spectrum, spectrum);
    EXPECT_EQ(feed.dropped() - droppedBefore, 3);
    feed.onAudioBlock(0, samples.data(), 1024, 16000, 1, spectrum.data(), 1026);
    feed.close();
    EXPECT_TRUE(feed.take().empty()) << "closing drops what is left";
}

TEST_F(CallprobeView, TheHelpListsTheViewsOptionsAndBadOnesAreRefused) {
    const std::string help = runProbe({"--help"}, "1");
    ASSERT_EQ(status_, 0) << help;
    for (const char* option :
         {"--view", "--stats-window", "--dsp-window", "--screenshot FILE", "PPM"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--screenshot", folder_ / "x.ppm"},
          std::vector<std::string>{"--view", "--wait"},
          std::vector<std::string>{"--view", "--screenshot", folder_ / "missing/x.ppm"}}) {
        const std::string output = runProbe(refused, "1");
        EXPECT_EQ(status_, 2) << output;
    }
}

// The view shows the pattern frame alice received, fitted into the window
// (640 x 360 into 704 x 396 at row 90): the frame's number reads from the
// saved window and the picture measures against that frame; her own
// picture is inset at the lower right. The statistics window holds its
// background, its graphs' dark slots and their traces and text.
TEST_F(CallprobeView, TheViewShowsTheReceivedPictureAndTheStatisticsWindow) {
    const std::string file = folder_ / "view.ppm";
    const std::string output = runProbe({"--view", "--screenshot", file, "--stats-window"}, "2");
    ASSERT_EQ(status_, 0) << output;
    EXPECT_NE(output.find("\nPASS"), std::string::npos) << output;
    const std::smatch closed = [&] {
        std::smatch m;
        std::regex_search(output, m, std::regex("view +closed: ([0-9]+) screenshots"));
        return m;
    }();
    ASSERT_FALSE(closed.empty()) << output;
    EXPECT_GE(std::stoi(closed[1]), 2) << output;

    const Picture view = readPpm(file);
    ASSERT_EQ(view.width, kViewW) << output;
    ASSERT_EQ(view.height, kViewH);
    const std::vector<uint8_t> luma = lumaOf(view);
    const callprobe::PatternPlace place = callprobe::placePattern(
        callprobe::kSendVideoWidth, callprobe::kSendVideoHeight, kViewW, kViewH, true);
    ASSERT_EQ(place.dstY, 90);
    const int n = callprobe::readPatternNumber(
        luma.data(), kViewW, place, callprobe::kSendVideoWidth, callprobe::kSendVideoHeight);
    ASSERT_GE(n, 0) << "no frame number in the view's picture";
    std::vector<uint8_t> reference;
    callprobe::scaledPatternLuma(static_cast<unsigned>(n), callprobe::kSendVideoWidth,
                                 callprobe::kSendVideoHeight, place, &reference);
    ASSERT_EQ(reference.size(), static_cast<size_t>(place.scaledWidth) * place.scaledHeight);
    // Above the inset and inside the outline.
    double squared = 0;
    long count = 0;
    for (int y = 4; y < 300; ++y) {
        for (int x = 4; x < place.scaledWidth - 4; ++x) {
            const double d = luma[static_cast<size_t>(place.dstY + y) * kViewW + place.dstX + x] -
                             reference[static_cast<size_t>(y) * place.scaledWidth + x];
            squared += d * d;
            ++count;
        }
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / count, 1e-9));
    EXPECT_GT(psnr, 22.0) << "frame " << n;
    RecordProperty("view_psnr_db", std::to_string(psnr));
    // The inset (0.7, 0.7, 0.28 of the width) shows a picture, not a flat box.
    EXPECT_GT(deviation(luma, kViewW, 500, 410, 680, 500), 10.0);
    // Around the pictures the gradient; the bands above and below are not video.
    EXPECT_LT(deviation(luma, kViewW, 20, 20, 680, 80), 20.0);

    const Picture stats = readPpm(callprobe::ProbeView::besideName(file, "-stats"));
    ASSERT_EQ(stats.width, 964) << output;
    ASSERT_EQ(stats.height, 748);
    long background = 0;
    long slots = 0;
    long drawn = 0;
    for (int y = 0; y < stats.height; ++y) {
        for (int x = 0; x < stats.width; ++x) {
            if (stats.is(x, y, 0xA4, 0xB5, 0xF1)) {
                ++background;
            } else if (stats.is(x, y, 1, 1, 1)) {
                ++slots;
            } else {
                ++drawn;
            }
        }
    }
    const long all = static_cast<long>(stats.width) * stats.height;
    EXPECT_GT(background, all / 10);
    EXPECT_GT(slots, all / 5);
    EXPECT_GT(drawn, 2000) << "no traces or text";
}

// The received tone in the DSP window: its trace in the oscilloscope
// panel and, in the newest column of the spectrogram, the loudest row at
// 1 kHz of the rate the tap ran at.
TEST_F(CallprobeView, TheDspWindowShowsTheReceivedTone) {
    const std::string file = folder_ / "dsp.ppm";
    const std::string output = runProbe({"--view", "--screenshot", file, "--dsp-window"}, "2");
    ASSERT_EQ(status_, 0) << output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        output, m,
        std::regex("view +closed: ([0-9]+) screenshots, ([0-9]+) audio blocks drawn "
                   "at ([0-9]+) Hz")))
        << output;
    // A tenth of the 1024-sample blocks of 2 s at 48 kHz at least: the view
    // drops the oldest when the software renderer falls behind.
    EXPECT_GT(std::stoi(m[2]), 9) << output;
    const int rate = std::stoi(m[3]);
    ASSERT_GE(rate, 8000) << output;

    const Picture dsp = readPpm(callprobe::ProbeView::besideName(file, "-dsp"));
    ASSERT_EQ(dsp.width, 500) << output;
    ASSERT_EQ(dsp.height, 689);
    // Rows of the window counted from the bottom, as it draws.
    const auto from = [&](int x, int y) { return dsp.at(x, dsp.height - 1 - y); };
    // The trace is drawn smoothed: every column of the panel holds a light
    // grey to white pixel of it, and it swings about the panel's middle.
    int traced = 0;
    int low = 613 + 64;
    int high = 613;
    for (int x = 12; x < 12 + 462; ++x) {
        bool light = false;
        for (int y = 613; y < 613 + 64; ++y) {
            const uint8_t* p = from(x, y);
            if (std::min({p[0], p[1], p[2]}) <= 100) continue;
            light = true;
            low = std::min(low, y);
            high = std::max(high, y);
        }
        traced += light;
    }
    EXPECT_EQ(traced, 462);
    EXPECT_LT(low, 613 + 32 - 8);
    EXPECT_GT(high, 613 + 32 + 8);
    const int column = 12 + 461;
    int loudestRow = -1;
    int loudest = -1;
    for (int y = 12; y < 12 + 513; ++y) {
        if (from(column, y)[0] > loudest) {
            loudest = from(column, y)[0];
            loudestRow = y;
        }
    }
    const double bin = 1000.0 * 1024 / rate;
    EXPECT_NEAR(loudestRow, 12 + (bin + 0.5) * 513 / 512, 2) << rate << " Hz";
    EXPECT_GT(loudest, 200);
}

}  // namespace callprobe_view_test
