#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "DevicesTestSupport.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/OSXMMUtils.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using coreaudio::Property;
using test_wait::waitFor;

constexpr uint32_t fcc(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
           (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}
using coreaudio::RateRange;

class CoreAudioDeviceTest : public FakeAudioTest {};

// A device object whose hooks record the order they were called in.
class HookRecorder : public CoreAudioDevice {
public:
    HookRecorder() : CoreAudioDevice("libquenbitmm.CoreAudioCapturer", true) {}
    void onProcessorOverload() override { calls.push_back("over"); }
    void onNominalSampleRateChanged(double rate) override {
        calls.push_back("nsrt" + std::to_string(int(rate)));
    }
    void onBufferFrameSizeChanged(unsigned frames) override {
        calls.push_back("fsiz" + std::to_string(frames));
    }
    std::vector<std::string> calls;
};

struct RateCase {
    std::vector<RateRange> ranges;
    double rate;
    unsigned frames;
    bool ok;
};

TEST_F(CoreAudioDeviceTest, ChoosesTheLargestRateNotAbove48kFromTheRangeList) {
    const RateCase cases[] = {
        {{{8000, 8000}, {44100, 44100}, {48000, 48000}, {96000, 96000}}, 48000, 960, true},
        {{{44100, 44100}, {88200, 88200}}, 44100, 882, true},
        {{{32000, 32000}}, 32000, 640, true},
        {{{8000, 96000}}, 0, 0, false},  // a continuous range above 48 kHz counts as a whole
        {{}, 0, 0, false},
    };
    for (const RateCase& c : cases) {
        backend.addDevice(device("mic", "Mic", 1, 0, c.ranges));
        LogCapture log("libquenbitmm.CoreAudioCapturer", UniLogger::LEVEL_DEBUG);
        HookRecorder d;
        EXPECT_EQ(d.setup(UniStr("Mic"), "mic"), c.ok);
        if (c.ok) {
            EXPECT_EQ(backend.device("mic")->in.nominalRate, c.rate);
            EXPECT_EQ(backend.device("mic")->in.bufferFrames, c.frames);
        } else {
            EXPECT_TRUE(log.has("A suitable sample rate was not found."));
            EXPECT_TRUE(log.has("Unable to get nominal sample rate"));
            EXPECT_EQ(backend.listenerCount("mic", true), 0);
        }
        d.teardown();
        backend.removeDevice("mic");
    }
}

TEST_F(CoreAudioDeviceTest, UidMatchIsCaseSensitiveAndListenersAreInstalledOnce) {
    backend.addDevice(device("Mic-1", "Mic", 1, 0));
    HookRecorder d;
    EXPECT_FALSE(d.setup(UniStr("Mic"), "mic-1"));
    EXPECT_EQ(backend.listenerCount("Mic-1", true), 0);
    EXPECT_TRUE(d.teardown());  // nothing installed, nothing removed
    EXPECT_TRUE(d.setup(UniStr("Mic"), "Mic-1"));
    EXPECT_TRUE(d.setup(UniStr("Mic"), "Mic-1"));
    EXPECT_EQ(backend.listenerCount("Mic-1", true), 3);
    d.teardown();
    EXPECT_EQ(backend.listenerCount("Mic-1", true), 0);
}

TEST_F(CoreAudioDeviceTest, NoticesCallTheHooksInTheOrderOfTheAddresses) {
    backend.addDevice(device("mic", "Mic", 1, 0));
    HookRecorder d;
    ASSERT_TRUE(d.setup(UniStr("Mic"), "mic"));
    backend.notify("mic", true, {{Property::NominalSampleRate, 0}, {Property::BufferFrameSize, 0}});
    backend.notify("mic", true, {{Property::ProcessorOverload, 0}});
    EXPECT_EQ(d.calls, (std::vector<std::string>{"nsrt48000", "fsiz960", "over"}));
}

TEST_F(CoreAudioDeviceTest, EnumerationListsANamelessDeviceWithAnEmptyNameAndAnswersFalse) {
    backend.addDevice(device("a", "Alpha", 2, 0));
    backend.addDevice(device("spk", "Speaker", 0, 2));
    backend.addDevice(device("b", "", 1, 0));
    UniStrList names, uids;
    EXPECT_FALSE(OSXMMUtils::enumerateDevices(true, nullptr, names, uids));
    ASSERT_EQ(names.size(), 2);
    ASSERT_EQ(uids.size(), 2);
    EXPECT_STREQ(names.get(0).c_str(), "Alpha");
    EXPECT_STREQ(uids.get(1).c_str(), "b");
    EXPECT_STREQ(names.get(1).c_str(), "");
    EXPECT_TRUE(OSXMMUtils::enumerateDevices(false, nullptr, names, uids));
    EXPECT_EQ(names.size(), 1);
}

TEST(OSXMMUtilsTest, StreamDescriptionConversionsAreInversesForAnyChannelCount) {
    for (int channels : {1, 2, 6}) {
        const AudioFormat format(AudioFormat::ENCODING_PCM, 44100, channels, 2, 16, 0);
        AudioStreamBasicDescription description;
        ASSERT_TRUE(OSXMMUtils::audioFormatToStreamDescription(format, &description));
        EXPECT_EQ(description.mBitsPerChannel, 16u);
        EXPECT_EQ(description.mBytesPerPacket, static_cast<uint32_t>(2 * channels));
        AudioFormat back;
        ASSERT_TRUE(OSXMMUtils::streamDescriptionToAudioFormat(description, &back));
        EXPECT_EQ(back.bitsPerSample, 16);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.sampleRate, 44100);
    }
    AudioStreamBasicDescription other;
    other.mFormatID = OSXMMUtils::kFormatLinearPCM;
    other.mFormatFlags = 9;
    other.mFramesPerPacket = 1;
    other.mChannelsPerFrame = 1;
    AudioFormat unused;
    EXPECT_FALSE(OSXMMUtils::streamDescriptionToAudioFormat(other, &unused));
    EXPECT_FALSE(OSXMMUtils::audioFormatToStreamDescription(AudioFormat(), &other));
}

TEST(OSXMMUtilsTest, FourCCCodesMapToPixelFormatBits) {
    const std::pair<uint32_t, int> cases[] = {{8, 1024},
                                              {40, 1024},
                                              {fcc("L555"), 1},
                                              {fcc("B565"), 2},
                                              {24, 4},
                                              {fcc("BGRA"), 4},
                                              {fcc("RGBA"), 8},
                                              {fcc("yuvs"), 64},
                                              {fcc("2vuy"), 128},
                                              {fcc("420f"), 4096},
                                              {fcc("dmb1"), 8192},
                                              {fcc("avc1"), 0}};
    for (const auto& [code, bit] : cases)
        EXPECT_EQ(OSXMMUtils::pixelFormatFromFourCC(code), bit) << code;
}

TEST(OSXMMUtilsTest, PascalTextsAndComponentErrors) {
    unsigned char pascal[300];
    OSXMMUtils::uniStrToPascal(UniStr(std::string(300, 'x').c_str()), pascal);
    EXPECT_EQ(pascal[0], 255);
    EXPECT_EQ(OSXMMUtils::pascalToUniStr(pascal).length(), 255);
    EXPECT_STREQ(OSXMMUtils::componentErrorText(-3001), "This component has open connections");
    EXPECT_STREQ(OSXMMUtils::componentErrorText(static_cast<int32_t>(0x80008002u)),
                 "Component does not support the specified request code");
    EXPECT_STREQ(OSXMMUtils::componentErrorText(7), "Unknown error");
}

class CoreAudioCapturerTest : public FakeAudioTest {
protected:
    CoreAudioCapturer* make(const char* uid, std::vector<RateRange> ranges = {{48000, 48000}}) {
        backend.addDevice(device(uid, "Mic", 2, 0, ranges));
        created.push_back(
            UniRef<CoreAudioCapturer>::adopt(new CoreAudioCapturer(UniStr("Mic"), uid)));
        return created.back().get();
    }
    void TearDown() override {
        created.clear();
        FakeAudioTest::TearDown();
    }
    std::vector<UniRef<CoreAudioCapturer>> created;
};

TEST_F(CoreAudioCapturerTest, A48kDeviceDeliversEachCallbackAsOne1920ByteBlock) {
    CoreAudioCapturer* capturer = make("mic");
    ASSERT_TRUE(capturer->isOpen());
    EXPECT_FALSE(capturer->hasResampler());
    EXPECT_EQ(backend.openFrames("mic", true), 960u);
    BlockSink sink;
    capturer->addListener(&sink);
    ASSERT_TRUE(capturer->start());
    EXPECT_EQ(capturer->getState(), CapturerAudio::STATE_STARTED);
    std::vector<int16_t> samples(960);
    for (int block = 0; block < 5; ++block) {
        for (int i = 0; i < 960; ++i) samples[i] = static_cast<int16_t>(block * 1000 + i);
        backend.pushInput("mic", samples.data(), 960);
        ASSERT_TRUE(waitFor([&] { return sink.count == block + 1; }));
    }
    const auto blocks = sink.snapshot();
    for (int block = 0; block < 5; ++block) {
        EXPECT_EQ(sink.sizes[block], 1920);
        EXPECT_EQ(blocks[block][0], block * 1000);
        EXPECT_EQ(blocks[block][959], block * 1000 + 959);
    }
    EXPECT_TRUE(capturer->stop());
    EXPECT_EQ(capturer->getState(), CapturerAudio::STATE_STOPPED);
    capturer->removeListener(&sink);
}

TEST_F(CoreAudioCapturerTest, A44kDeviceIsResampledInto960SampleBlocks) {
    LogCapture log("libquenbitmm.CoreAudioCapturer", UniLogger::LEVEL_DEBUG);
    CoreAudioCapturer* capturer = make("mic44", {{44100, 44100}});
    ASSERT_TRUE(capturer->isOpen());
    EXPECT_TRUE(capturer->hasResampler());
    EXPECT_TRUE(log.has("Need to resample from 44100.000000 to 48000.000000."));
    EXPECT_EQ(backend.openFrames("mic44", true), 882u);
    BlockSink sink;
    capturer->addListener(&sink);
    ASSERT_TRUE(capturer->start());
    // A 1 kHz tone in, a 1 kHz tone out: the level of every block after the
    // converter's start-up stays that of the input.
    std::vector<int16_t> samples(882);
    for (int block = 0; block < 10; ++block) {
        for (int i = 0; i < 882; ++i) {
            samples[i] = static_cast<int16_t>(
                10000 * std::sin(2 * M_PI * 1000 * (block * 882 + i) / 44100.0));
        }
        backend.pushInput("mic44", samples.data(), 882);
        ASSERT_TRUE(waitFor([&] { return sink.count == block + 1; }));
    }
    const auto blocks = sink.snapshot();
    for (int block = 2; block < 10; ++block) {
        EXPECT_EQ(sink.sizes[block], 1920);
        double energy = 0;
        for (int16_t s : blocks[block]) energy += double(s) * s;
        EXPECT_NEAR(std::sqrt(energy / 960), 10000 / std::sqrt(2.0), 400) << block;
    }
    capturer->stop();
    capturer->removeListener(&sink);
}

// Blocks the driver thread inside its first dispatch until released.
class GateSink : public BlockSink {
public:
    void onCaptured(Capturer* capturer, void* data, int byteCount) override {
        BlockSink::onCaptured(capturer, data, byteCount);
        std::unique_lock<std::mutex> guard(gateMutex);
        entered = true;
        gate.notify_all();
        gate.wait(guard, [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(gateMutex);
        open = true;
        gate.notify_all();
    }
    std::mutex gateMutex;
    std::condition_variable gate;
    bool entered = false;
    bool open = false;
};

TEST_F(CoreAudioCapturerTest,
       ABlockedListenerFillsFourteenSlotsThenCallbacksDropWithResetRequests) {
    LogCapture log("libquenbitmm.CoreAudioCapturer", UniLogger::LEVEL_WARN);
    CoreAudioCapturer* capturer = make("mic");
    GateSink sink;
    capturer->addListener(&sink);
    ASSERT_TRUE(capturer->start());
    std::vector<int16_t> samples(960);
    samples.assign(960, 0);
    backend.pushInput("mic", samples.data(), 960);
    {
        std::unique_lock<std::mutex> guard(sink.gateMutex);
        ASSERT_TRUE(
            sink.gate.wait_for(guard, std::chrono::seconds(5), [&] { return sink.entered; }));
    }
    for (int block = 1; block < 20; ++block) {
        samples.assign(960, static_cast<int16_t>(block));
        backend.pushInput("mic", samples.data(), 960);
    }
    EXPECT_EQ(capturer->diags().overruns.load(), 6u);
    EXPECT_EQ(log.count("Resetting AEC due to capturer overrun"), 6);
    sink.release();
    ASSERT_TRUE(waitFor([&] { return sink.count == 14; }));
    const auto blocks = sink.snapshot();
    for (int block = 0; block < 14; ++block) EXPECT_EQ(blocks[block][0], block);
    capturer->stop();
    capturer->removeListener(&sink);
}

TEST_F(CoreAudioCapturerTest, AWakeUpWithAnEmptyRingCountsAnUnderrun) {
    CoreAudioCapturer* capturer = make("mic");
    BlockSink sink;
    capturer->addListener(&sink);
    ASSERT_TRUE(capturer->start());
    capturer->signalDataReady();
    ASSERT_TRUE(waitFor([&] { return capturer->diags().underruns.load() == 1; }));
    EXPECT_EQ(sink.count, 0);
    capturer->stop();
    capturer->removeListener(&sink);
}

TEST_F(CoreAudioCapturerTest, StateAnswersFormatAndFailedStart) {
    CoreAudioCapturer* capturer = make("mic");
    EXPECT_TRUE(capturer->pause());  // stopped: pause answers true
    EXPECT_FALSE(capturer->stop());  // stopped: stop answers false
    ASSERT_TRUE(capturer->start());
    EXPECT_TRUE(capturer->start());  // started: true, nothing done
    EXPECT_TRUE(capturer->pause());
    EXPECT_EQ(capturer->getState(), CapturerAudio::STATE_PAUSED);
    EXPECT_TRUE(capturer->stop());  // paused: answers true, the state stays
    EXPECT_EQ(capturer->getState(), CapturerAudio::STATE_PAUSED);
    EXPECT_FALSE(capturer->setAudioFormat(AudioFormat::pcmMono(16000)));
    EXPECT_EQ(capturer->getAudioFormat(), AudioFormat::pcm48kMono());
    EXPECT_EQ(capturer->getSupportedAudioFormatAt(0), AudioFormat::pcm48kMono());
    EXPECT_EQ(capturer->getSupportedAudioFormatAt(3).encoding, AudioFormat::ENCODING_NONE);
    EXPECT_EQ(capturer->toString().indexOf("CAC-Capturer-Mic@"), 0);

    backend.failInputStart = true;
    EXPECT_FALSE(capturer->start());
    EXPECT_FALSE(capturer->isOpen());
    EXPECT_EQ(capturer->getState(), CapturerAudio::STATE_PAUSED);
    backend.failInputStart = false;
    EXPECT_FALSE(capturer->start());  // closed for good
}

TEST_F(CoreAudioCapturerTest, AMissingDeviceLeavesTheCapturerClosed) {
    CoreAudioCapturer* capturer = new CoreAudioCapturer(UniStr("Nothing"), "absent");
    created.push_back(UniRef<CoreAudioCapturer>::adopt(capturer));
    EXPECT_FALSE(capturer->isOpen());
    EXPECT_FALSE(capturer->start());
    EXPECT_EQ(capturer->getState(), CapturerAudio::STATE_STOPPED);
}

TEST_F(CoreAudioCapturerTest, ARateChangeAfterSetupIsIgnored) {
    CoreAudioCapturer* capturer = make("mic");
    backend.changeRate("mic", true, 44100);
    EXPECT_FALSE(capturer->hasResampler());
    BlockSink sink;
    capturer->addListener(&sink);
    ASSERT_TRUE(capturer->start());
    std::vector<int16_t> samples(960, 5);
    backend.pushInput("mic", samples.data(), 960);
    ASSERT_TRUE(waitFor([&] { return sink.count == 1; }));
    EXPECT_EQ(sink.sizes[0], 1920);
    capturer->stop();
    capturer->removeListener(&sink);
}

TEST_F(CoreAudioCapturerTest, AShortCallbackCopiesOnlyWhatWasRecorded) {
    CoreAudioCapturer* capturer = make("mic");
    BlockSink sink;
    capturer->addListener(&sink);
    ASSERT_TRUE(capturer->start());
    std::vector<int16_t> samples(100, 7);
    backend.pushInput("mic", samples.data(), 100);
    ASSERT_TRUE(waitFor([&] { return sink.count == 1; }));
    const auto blocks = sink.snapshot();
    EXPECT_EQ(blocks[0][99], 7);
    EXPECT_EQ(blocks[0][100], 0);
    EXPECT_EQ(blocks[0][959], 0);
    capturer->stop();
    capturer->removeListener(&sink);
}

}  // namespace
