#include <gtest/gtest.h>

#include "DevicesTestSupport.h"
#include "base/object/UniRef.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioDucking.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "testsupport/CountingAllocator.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::waitFor;

class AudioCallbackAllocations : public FakeAudioTest {};

TEST_F(AudioCallbackAllocations, CaptureAndRenderCallbacksAllocateNothingAfterStart) {
    for (double rate : {48000.0, 44100.0}) {  // with and without the converters
        backend.addDevice(device("dev", "Device", 1, 2, {{rate, rate}}));
        backend.recordPlayed = false;
        CoreAudioDucking::getInstance()->setStepMs(1);
        auto capturer =
            UniRef<CoreAudioCapturer>::adopt(new CoreAudioCapturer(UniStr("Device"), "dev"));
        auto renderer =
            UniRef<CoreAudioRenderer>::adopt(new CoreAudioRenderer(UniStr("Device"), "dev"));
        BlockSink sink;
        RampSource source;
        capturer->addListener(&sink);
        renderer->addListener(&source);
        ASSERT_TRUE(capturer->start());
        ASSERT_TRUE(renderer->setEnabled(true));
        const int frames = static_cast<int>(rate) / 50;
        std::vector<int16_t> samples(static_cast<size_t>(frames), 100);
        for (int i = 0; i < 20; ++i) {  // warm-up: the fake's queue reaches its size
            backend.pushInput("dev", samples.data(), frames);
            backend.pullOutput("dev");
            ASSERT_TRUE(waitFor([&] { return sink.count == i + 1; }));
        }
        long allocations = 0;
        counting_allocator::start();
        for (int i = 0; i < 200; ++i) {
            backend.pushInput("dev", samples.data(), frames);
            ASSERT_TRUE(backend.pullOutput("dev"));
            if (i % 10 == 9) {
                allocations += counting_allocator::stop();
                waitFor([&] { return sink.count == 21 + i; });
                counting_allocator::start();
            }
        }
        allocations += counting_allocator::stop();
        EXPECT_EQ(allocations, 0) << rate;
        EXPECT_GE(source.calls, 220);
        capturer->stop();
        renderer->setEnabled(false);
        capturer->removeListener(&sink);
        renderer->removeListener(&source);
        capturer.reset();
        renderer.reset();
        backend.removeDevice("dev");
        ASSERT_TRUE(waitFor([] { return CoreAudioDucking::getInstance()->isIdle(); }));
        CoreAudioDucking::getInstance()->setStepMs(CoreAudioDucking::kStepMs);
    }
}

}  // namespace
