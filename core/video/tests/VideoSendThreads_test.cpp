#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    auto* source = new PatternSource(640, 360, 0);
    auto* fe = new VideoEncoderH264(&owner, source, 600000, 640, 360, 30.0, nullptr, 1200000);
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
    fe->release();
    source->release();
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

}  // namespace
