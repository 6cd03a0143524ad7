// A video call between our endpoint and baresip on 127.0.0.1, each way: our
// call control, a MediumHandlerV on the call's video medium whose camera is a
// still test picture, and baresip with its avcodec H.264, its fakevideo
// camera (a moving picture) and its snapshot module. Our decoder thread's
// pictures of baresip's stream are measured against the picture baresip
// saved as it sent it, and baresip's saved decode of our stream against our
// camera's picture (PSNR). A missing baresip or baresip-ffmpeg skips the
// suite.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/file/WavFile.h"
#include "base/logging/UniLogger.h"
#include "capability/Capability.h"
#include "media/handler/MediumHandlerV.h"
#include "support/HandlerCallEndpoint.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/VideoTestPattern.h"
#include "testsupport/WaitFor.h"

namespace {

using handler_call::HandlerCallEndpoint;
using video_chain_test::ReceivedPicture;

constexpr int kWaitMs = 15000;
constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kBitrate = 512000;
// Pictures of baresip's stream before the snapshots are taken.
constexpr size_t kPicturesFirst = 25;

// A PNG as I420 (FFmpeg's conversion), with its size; empty on failure.
struct Picture {
    int width = 0;
    int height = 0;
    std::string bytes;
};

bool runTool(const std::vector<std::string>& args, const std::string& log) {
    ChildProcess child;
    return child.start(args, log) && child.wait(20000) == 0;
}

Picture i420Of(const std::string& png, const std::string& folder) {
    Picture picture;
    const std::string sizeLog = folder + "/size.txt";
    if (!runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height", "-of", "csv=p=0", png},
                 sizeLog) ||
        std::sscanf(test_files::readFile(sizeLog).c_str(), "%d,%d", &picture.width,
                    &picture.height) != 2) {
        return {};
    }
    const std::string raw = folder + "/picture.yuv";
    if (!runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", png, "-f", "rawvideo",
                  "-pix_fmt", "yuv420p", raw},
                 folder + "/convert.log")) {
        return {};
    }
    picture.bytes = test_files::readFile(raw);
    if (picture.bytes.size() != static_cast<size_t>(picture.width * picture.height * 3 / 2)) {
        return {};
    }
    return picture;
}

double psnrOf(const std::vector<uint8_t>& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    return video_test_pattern::psnr(a.data(), reinterpret_cast<const uint8_t*>(b.data()), a.size());
}

class BaresipVideoCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!BaresipPeer::available() || !BaresipPeer::videoAvailable()) {
            GTEST_SKIP() << "baresip with baresip-ffmpeg is not installed";
        }
        ASSERT_TRUE(files_.valid());
    }
    std::string dump(HandlerCallEndpoint& ours, const BaresipPeer& peer) {
        return "--- ours:\n" + ours.trace() + "--- our handler:\n" + log_.text() +
               "--- baresip:\n" + peer.output();
    }
    ScratchFolder files_;
    LogCapture log_{{MediumHandlerV::kLoggerName}, UniLogger::LEVEL_INFO};
};

// One call a row, each side sending H.264: our pictures of baresip's moving
// picture, and baresip's of our still one.
TEST_F(BaresipVideoCall, H264BothWaysMeasuredAgainstEachSidesSource) {
    const struct {
        const char* name;
        bool weCall;
        // Floors a little under what runs measured (figures printed below).
        double toUsDb;
        double toBaresipDb;
    } rows[] = {
        {"we call", true, 27.0, 26.0},
        {"baresip calls", false, 27.0, 26.0},
    };
    ASSERT_TRUE(wav_file::write(files_ / "our-mic.wav", std::vector<int16_t>(48000), 48000));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BaresipPeer::Settings settings;
        settings.videoCodecs = "H264";
        settings.videoWidth = kWidth;
        settings.videoHeight = kHeight;
        settings.videoBitrate = kBitrate;
        settings.sipTrace = false;
        BaresipPeer bob(settings);
        ASSERT_TRUE(bob.start()) << bob.output();

        HandlerCallEndpoint::Settings ourSettings;
        ourSettings.micWav = files_ / "our-mic.wav";
        ourSettings.speakerWav = files_ / (std::string("our-speaker-") + row.name + ".wav");
        ourSettings.videoCodecs = {Capability::TYPE_H264};
        HandlerCallEndpoint alice(ourSettings);
        std::string why;
        ASSERT_TRUE(alice.start(&why)) << why;
        ASSERT_TRUE(row.weCall ? alice.dial(bob.uri()) : bob.dial(alice.uri()));
        ASSERT_TRUE(alice.waitConnected(kWaitMs)) << dump(alice, bob);
        ASSERT_TRUE(bob.waitFor("Call established:")) << dump(alice, bob);
        UniRef<MediumHandlerV> handler = alice.videoHandler();
        ASSERT_TRUE(handler) << dump(alice, bob);
        // The call handler gives the medium its share of the call's rate.
        handler->setEncoderBitrate(kBitrate);
        ASSERT_TRUE(test_wait::waitFor(
            [&] {
                return handler->isEncoderRunning() &&
                       alice.receivedPictureCount() >= kPicturesFirst;
            },
            kWaitMs))
            << alice.receivedPictureCount() << " pictures\n"
            << dump(alice, bob);
        ASSERT_TRUE(bob.snapshot());
        ASSERT_TRUE(test_wait::waitFor(
            [&] {
                return !bob.snapshotFiles("snapshot-send").empty() &&
                       !bob.snapshotFiles("snapshot-recv").empty();
            },
            kWaitMs))
            << dump(alice, bob);
        // Ours go on a second more, so that the picture baresip sent when it
        // saved it has come and been decoded.
        const size_t before = alice.receivedPictureCount();
        ASSERT_TRUE(test_wait::waitFor([&] { return alice.receivedPictureCount() >= before + 15; },
                                       kWaitMs));
        const int encodedBitrate = handler->getEncoderBitrate();
        const int encodedWidth = handler->getEncodingWidth();
        const int encodedHeight = handler->getEncodingHeight();
        EXPECT_TRUE(alice.hangUp());
        bob.stop();

        // baresip -> us: every picture of ours at its size; the best of them
        // against the picture it saved as it sent it.
        const Picture sent = i420Of(bob.snapshotFiles("snapshot-send").back(), files_.path());
        ASSERT_EQ(kWidth, sent.width);
        ASSERT_EQ(kHeight, sent.height);
        const std::vector<ReceivedPicture> pictures = alice.receivedPictures();
        double best = 0.0;
        int wrongSize = 0;
        for (const ReceivedPicture& picture : pictures) {
            wrongSize += picture.width == kWidth && picture.height == kHeight ? 0 : 1;
            best = std::max(best, psnrOf(picture.bytes, sent.bytes));
        }
        EXPECT_EQ(0, wrongSize);
        EXPECT_GE(best, row.toUsDb);

        // us -> baresip: its decode against our camera's picture at that size.
        const Picture received = i420Of(bob.snapshotFiles("snapshot-recv").back(), files_.path());
        ASSERT_GT(received.width, 0);
        std::vector<uint8_t> ours(received.bytes.size());
        video_test_pattern::draw(0, received.width, received.height, ours.data());
        const double toBaresip = psnrOf(ours, received.bytes);
        // What the PNG's RGB alone costs: our picture through FFmpeg's
        // conversions to RGB and back (baresip's own to RGB differs).
        const std::string raw = files_ / "ours.yuv";
        ASSERT_TRUE(test_files::writeFile(raw, std::string(ours.begin(), ours.end())));
        const std::string size =
            std::to_string(received.width) + "x" + std::to_string(received.height);
        ASSERT_TRUE(runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                             "-pix_fmt", "yuv420p", "-s", size, "-i", raw, files_ / "ours.png"},
                            files_ / "ours.log"));
        const Picture roundTrip = i420Of(files_ / "ours.png", files_.path());
        const double rgbOnly = psnrOf(ours, roundTrip.bytes);
        EXPECT_GE(toBaresip, row.toBaresipDb);
        EXPECT_EQ(encodedWidth, received.width);
        EXPECT_EQ(encodedHeight, received.height);

        std::ostringstream figures;
        figures << row.name << ": baresip to us " << pictures.size() << " pictures of " << kWidth
                << "x" << kHeight << ", best PSNR against its sent snapshot " << best
                << " dB; us to baresip " << received.width << "x" << received.height << " at "
                << encodedBitrate << " bit/s, PSNR of its received snapshot against our camera "
                << toBaresip << " dB (through RGB alone " << rgbOnly << " dB)";
        std::printf("%s\n", figures.str().c_str());
        RecordProperty(row.name, figures.str());
    }
}

}  // namespace
