#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/object/UniRef.h"
#include "base/thread/UniThread.h"
#include "platform/umc_h264/H264EncoderThreads.h"
#include "video/encoder/EncoderH264IPP.h"
#include "video/encoder/VideoEncoderH264.h"
#include "video/tests/support/VideoSendFakes.h"

using video_send_test::FakeOwner;
using video_send_test::PatternSource;

namespace {

// The front-end's thread codes while another thread changes the rate, asks
// for intra pictures and new sizes, and finally stops it.
TEST(VideoSendThreadsTest, ControlCallsWhileCoding) {
    FakeOwner owner;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(640, 360, 0));
    auto fe = UniRef<VideoEncoderH264>::adopt(
        new VideoEncoderH264(&owner, source.get(), 600000, 640, 360, 30.0, nullptr, 1200000));
    fe->setFrameSize(640, 360);
    fe->startThread();
    std::thread control([fe] {
        for (int i = 0; i < 12; ++i) {
            fe->setBitrate(i % 2 ? 400000 : 900000);
            fe->requestIntraFrame();
            fe->setFrameSize(i % 3 ? 640 : 320, i % 3 ? 360 : 180);
            fe->setFrameRate(i % 2 ? 15.0 : 30.0);
            fe->onCpuLoad(50);
            UniThread::sleepMs(20);
        }
    });
    // Wait for packets rather than for time.
    for (int i = 0; i < 2000 && owner.packetCount() < 20; ++i) UniThread::sleepMs(5);
    control.join();
    EXPECT_GE(owner.packetCount(), 20u);
    fe->stop();
    EXPECT_FALSE(fe->isThreadRunning());
    fe.reset();
    source.reset();
}

// Workers wake for their bands and end on stop, repeatedly.
struct SumBands : umc::H264BandCoder {
    void codeBand(int, int, int mbCount, bool, int* r1, int* r2) override {
        *r1 = mbCount;
        *r2 = 1;
    }
};

TEST(VideoSendThreadsTest, BandWorkersCodeAndStop) {
    SumBands coder;
    for (int round = 0; round < 3; ++round) {
        umc::H264EncoderThreads threads(1);
        threads.configure(4, &coder, false);
        threads.setUsedThreads(4);
        for (int picture = 0; picture < 20; ++picture) {
            int r1 = 0;
            int r2 = 0;
            threads.codePicture(45, 80, &r1, &r2);
            ASSERT_EQ(r1, 3600);
            ASSERT_EQ(r2, 4);
        }
    }
}

// ThreadSanitizer keeps shadow memory of four times every byte the program
// touches, and more for its own books: resident figures grow about fivefold.
#if defined(__SANITIZE_THREAD__)
constexpr long kResidentScale = 5;
#else
constexpr long kResidentScale = 1;
#endif

// Resident memory of this process, in kB.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The front-end's thread between pictures waits for the next frame's time:
// at one frame a second that is most of a second, which a stop must not
// wait out (a call's teardown waited for it while its audio played on).
// And coding small pictures costs memory for small pictures: the room
// for the largest source picture is there but untouched.
TEST(VideoSendThreadsTest, AStopEndsThePacingWaitAndSmallPicturesCostLittleMemory) {
    FakeOwner owner;
    auto source = UniRef<PatternSource>::adopt(new PatternSource(176, 144, 0));
    auto fe = UniRef<VideoEncoderH264>::adopt(
        new VideoEncoderH264(&owner, source.get(), 128000, 176, 144, 1.0, nullptr, -1));
    fe->setFrameSize(176, 144);
    const long before = residentKb();
    fe->startThread();
    // The first picture goes at once; the next one is a second away.
    for (int i = 0; i < 2000 && owner.packetCount() < 1; ++i) UniThread::sleepMs(5);
    ASSERT_GE(owner.packetCount(), 1u);
    const long during = residentKb();
    const auto stopping = std::chrono::steady_clock::now();
    fe->stop();
    const double stopMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping)
            .count();
    EXPECT_FALSE(fe->isThreadRunning());
    EXPECT_LT(stopMs, 500.0);
    // The largest picture (3840 x 2176, 12 MB) written whole would show here.
    EXPECT_LT(during - before, 6 * 1024 * kResidentScale)
        << before << " kB before, " << during << " kB while coding";
    fe.reset();
    source.reset();
}

}  // namespace
