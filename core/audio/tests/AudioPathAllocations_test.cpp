#include <gtest/gtest.h>

#include <vector>

#include "audio/engine/CapturerEngineAudioLine.h"
#include "audio/engine/EngineAudio.h"
#include "base/object/UniRef.h"
#include "rtp/packet/RtpHeader.h"
#include "support/FakeAudioDevices.h"
#include "support/TestAECHandler.h"
#include "testsupport/CountingAllocator.h"

namespace {

// After the first blocks (jitter buffers, scratch buffers and converters
// made), the capture and render paths of the lines and of the echo-canceller
// handler allocate nothing.
TEST(AudioPathAllocations, SteadyStateAllocatesNothing) {
    auto engine = UniRef<EngineAudio>::adopt(new EngineAudio(nullptr));
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", 48000));
    auto far =
        UniRef<CapturerEngineAudioLine>::adopt(new CapturerEngineAudioLine(UniStr("line1"), 16000));
    auto sender = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("sender", 16000));
    engine->setCapturer(0, mic.get());
    engine->setRenderer(0, speaker.get());
    engine->setCapturer(1, far.get());
    engine->setRenderer(1, sender.get());
    FakeAECListener listener;
    auto handler = UniRef<TestAECHandler>::adopt(new TestAECHandler(&listener, 48000));
    handler->setCapturerAudio(mic.get());
    handler->setRendererAudio(speaker.get());
    handler->setEnabled(true);
    mic->start();
    speaker->setEnabled(true);
    ToneSource micTone(440.0, 48000, 8000.0);
    ToneSource farTone(700.0, 16000, 8000.0);
    const RtpHeader rtp{.payloadType = 9, .sequenceNumber = 1, .ssrc = 0x01020304};
    std::vector<int16_t> block48(480);
    std::vector<int16_t> block16(160);
    auto period = [&] {
        micTone.fill(block48.data(), 480);
        mic->capture(block48.data(), 480);
        farTone.fill(block16.data(), 160);
        far->feed(block16.data(), 160, rtp, 0, 0);
        speaker->render(block48.data(), 480);
        sender->render(block16.data(), 160);
    };
    for (int i = 0; i < 50; ++i) period();
    counting_allocator::start();
    for (int i = 0; i < 200; ++i) period();
    const long allocations = counting_allocator::stop();
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(handler->micFrames.load(), 100);
    handler->setEnabled(false);
    handler->setCapturerAudio(nullptr);
    handler->setRendererAudio(nullptr);
    for (int i = 0; i < 2; ++i) {
        engine->setCapturer(i, nullptr);
        engine->setRenderer(i, nullptr);
    }
}

}  // namespace
