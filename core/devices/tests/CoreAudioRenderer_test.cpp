#include <gtest/gtest.h>

#include "DevicesTestSupport.h"
#include "devices/audio/CoreAudioDucking.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::waitFor;

class CoreAudioRendererTest : public FakeAudioTest {
protected:
    void SetUp() override {
        FakeAudioTest::SetUp();
        CoreAudioDucking::getInstance()->setStepMs(1);
    }
    void TearDown() override {
        created.clear();
        ASSERT_TRUE(waitFor([] { return CoreAudioDucking::getInstance()->isIdle(); }));
        CoreAudioDucking::getInstance()->setStepMs(CoreAudioDucking::kStepMs);
        FakeAudioTest::TearDown();
    }
    CoreAudioRenderer* make(const char* uid,
                            std::vector<coreaudio::RateRange> ranges = {{48000, 48000}}) {
        backend.addDevice(device(uid, "Speaker", 0, 2, ranges));
        created.push_back(
            UniRef<CoreAudioRenderer>::adopt(new CoreAudioRenderer(UniStr("Speaker"), uid)));
        return created.back().get();
    }
    std::vector<UniRef<CoreAudioRenderer>> created;
};

TEST_F(CoreAudioRendererTest, A48kDeviceHandsTheQueueBufferItselfToTheListeners) {
    CoreAudioRenderer* renderer = make("spk");
    ASSERT_TRUE(renderer->isOpen());
    RampSource source;
    renderer->addListener(&source);
    ASSERT_TRUE(renderer->setEnabled(true));
    EXPECT_EQ(source.enabled, 1);
    EXPECT_EQ(backend.queuedBuffers("spk"), 15);
    EXPECT_EQ(renderer->getBufferBytes(), 1920u);
    EXPECT_FALSE(renderer->hasResampler());
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(backend.pullOutput("spk"));
    EXPECT_EQ(source.lastBytes, 1920);
    EXPECT_EQ(source.calls, 30);
    // The first 15 buffers were the primed silence, then the ramp follows.
    const std::vector<int16_t> played = backend.played("spk");
    ASSERT_EQ(played.size(), 30u * 960);
    EXPECT_EQ(played[15 * 960 - 1], 0);
    EXPECT_EQ(played[15 * 960], 1);
    EXPECT_EQ(played[16 * 960], 961);
    EXPECT_TRUE(renderer->setEnabled(true));  // already enabled: nothing rebuilt
    EXPECT_EQ(backend.outputQueuesOpened(), 1);
    ASSERT_TRUE(renderer->setEnabled(false));
    EXPECT_TRUE(renderer->setEnabled(false));
    EXPECT_EQ(source.disabled, 1);
    EXPECT_FALSE(backend.pullOutput("spk"));
    renderer->removeListener(&source);
}

TEST_F(CoreAudioRendererTest, A44kDeviceConvertsThe1920ByteStagingBlockInto882Samples) {
    CoreAudioRenderer* renderer = make("spk44", {{44100, 44100}});
    RampSource source;
    renderer->addListener(&source);
    ASSERT_TRUE(renderer->setEnabled(true));
    EXPECT_TRUE(renderer->hasResampler());
    EXPECT_EQ(renderer->getBufferBytes(), 1764u);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(backend.pullOutput("spk44"));
    EXPECT_EQ(source.lastBytes, 1920);
    // Every converted buffer fits its 1764 bytes; together they carry the blocks.
    const std::vector<int16_t> played = backend.played("spk44");
    EXPECT_LE(played.size(), 20u * 882);
    EXPECT_GE(played.size(), 15u * 882 + 5 * 870);
    renderer->setEnabled(false);
    renderer->removeListener(&source);
}

TEST_F(CoreAudioRendererTest, ARateChangeWhileEnabledRebuildsTheQueueAtTheNewRate) {
    CoreAudioRenderer* renderer = make("spk");
    RampSource source;
    renderer->addListener(&source);
    ASSERT_TRUE(renderer->setEnabled(true));
    backend.changeRate("spk", false, 44100);
    EXPECT_EQ(source.disabled, 1);
    EXPECT_EQ(source.enabled, 2);
    EXPECT_EQ(backend.outputQueuesOpened(), 2);
    EXPECT_EQ(backend.openRate("spk", false), 44100);
    EXPECT_TRUE(renderer->hasResampler());
    EXPECT_TRUE(renderer->isEnabled());
    renderer->setEnabled(false);
    renderer->removeListener(&source);
}

TEST_F(CoreAudioRendererTest, MuteStillFeedsTheListenersAndPlaysSilence) {
    CoreAudioRenderer* renderer = make("spk");
    RampSource source;
    renderer->addListener(&source);
    ASSERT_TRUE(renderer->setMute(true));
    EXPECT_TRUE(renderer->isMuted());
    ASSERT_TRUE(renderer->setEnabled(true));
    for (int i = 0; i < 20; ++i) backend.pullOutput("spk");
    EXPECT_EQ(source.calls, 20);
    for (int16_t s : backend.played("spk")) ASSERT_EQ(s, 0);
    renderer->setEnabled(false);
    renderer->removeListener(&source);
}

TEST_F(CoreAudioRendererTest, AListenersFalseAnswerEndsTheAskingUntilTheNextEnable) {
    CoreAudioRenderer* renderer = make("spk");
    RampSource source;
    source.answer = false;
    renderer->addListener(&source);
    ASSERT_TRUE(renderer->setEnabled(true));
    for (int i = 0; i < 20; ++i) backend.pullOutput("spk");
    EXPECT_EQ(source.calls, 1);
    const std::vector<int16_t> played = backend.played("spk");
    EXPECT_EQ(played[15 * 960], 1);      // the last block the listener filled
    EXPECT_EQ(played[16 * 960 + 5], 0);  // then silence
    renderer->setEnabled(false);
    renderer->setEnabled(true);
    backend.pullOutput("spk");
    EXPECT_EQ(source.calls, 2);
    renderer->setEnabled(false);
    renderer->removeListener(&source);
}

TEST_F(CoreAudioRendererTest, AFailedQueueStartClosesTheRendererForGood) {
    CoreAudioRenderer* renderer = make("spk");
    backend.failOutputStart = true;
    EXPECT_FALSE(renderer->setEnabled(true));
    EXPECT_FALSE(renderer->isOpen());
    backend.failOutputStart = false;
    EXPECT_FALSE(renderer->setEnabled(true));
    EXPECT_EQ(CoreAudioDucking::getInstance()->getDuckers(), 0);
}

TEST_F(CoreAudioRendererTest, AFailedConfigurationLeavesTheRendererOpenForALaterStart) {
    CoreAudioRenderer* renderer = make("spk");
    backend.failOpenOutput = true;
    EXPECT_FALSE(renderer->setEnabled(true));
    EXPECT_TRUE(renderer->isOpen());
    backend.failOpenOutput = false;
    EXPECT_TRUE(renderer->setEnabled(true));
    EXPECT_FALSE(renderer->setAudioFormat(AudioFormat::pcmMono(8000)));
    EXPECT_EQ(renderer->getAudioFormat(), AudioFormat::pcm48kMono());
    renderer->setEnabled(false);
}

}  // namespace
