#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/aec/AECResetHandler.h"
#include "base/logging/UniLogger.h"
#include "support/FakeAudioDevices.h"
#include "support/TestAECHandler.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

std::vector<int16_t> ramp(int count, int start) {
    std::vector<int16_t> x(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        x[static_cast<size_t>(i)] = static_cast<int16_t>(1000 + (start + i) % 20000);
    return x;
}

struct HandlerFixture {
    ManualClock clock;
    FakeAECListener listener;
    UniRef<TestAECHandler> handler;
    UniRef<FakeCapturerAudio> mic;
    UniRef<FakeRendererAudio> speaker;
    HandlerFixture(int handlerRate, int deviceRate)
        : handler(
              UniRef<TestAECHandler>::adopt(new TestAECHandler(&listener, handlerRate, &clock))),
          mic(UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", deviceRate))),
          speaker(UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", deviceRate))) {
        handler->setCapturerAudio(mic.get());
        handler->setRendererAudio(speaker.get());
    }
    ~HandlerFixture() {
        handler->setCapturerAudio(nullptr);
        handler->setRendererAudio(nullptr);
    }
};

TEST(AudioAECHandler, DevicesHoldTheAttachedHandlerUntilReplacedOrGone) {
    auto handler = UniRef<TestAECHandler>::adopt(new TestAECHandler(nullptr, 48000));
    auto other = UniRef<TestAECHandler>::adopt(new TestAECHandler(nullptr, 48000));
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", 48000));
    mic->setAECHandler(handler.get());
    speaker->setAECHandler(handler.get());
    EXPECT_EQ(handler->getRefCount(), 3);
    EXPECT_EQ(mic->getAECHandler().get(), handler.get());
    mic->setAECHandler(other.get());  // the first one released, the new one held
    EXPECT_EQ(handler->getRefCount(), 2);
    EXPECT_EQ(other->getRefCount(), 2);
    speaker->setAECHandler(nullptr);
    EXPECT_EQ(handler->getRefCount(), 1);
    EXPECT_EQ(speaker->getAECHandler().get(), nullptr);
    mic.reset();  // a device that goes lets its handler go
    EXPECT_EQ(other->getRefCount(), 1);
}

// The handler holds the devices it is attached to, and listens to them; a
// replaced device and releaseDevices give both back.
TEST(AudioAECHandler, HandlerHoldsItsDevicesUntilReleased) {
    auto handler = UniRef<TestAECHandler>::adopt(new TestAECHandler(nullptr, 48000));
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    auto other = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("other", 48000));
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", 48000));
    handler->setCapturerAudio(mic.get());
    handler->setRendererAudio(speaker.get());
    EXPECT_EQ(handler->getCapturerAudio(), mic.get());
    EXPECT_EQ(mic->getRefCount(), 2);
    EXPECT_EQ(speaker->getRefCount(), 2);
    EXPECT_EQ(handler->getRefCount(), 3);  // listed by both devices
    handler->setCapturerAudio(other.get());
    EXPECT_EQ(mic->getRefCount(), 1);
    EXPECT_EQ(mic->getListenerCount(), 0);
    EXPECT_EQ(other->getRefCount(), 2);
    handler->releaseDevices();
    EXPECT_EQ(other->getRefCount(), 1);
    EXPECT_EQ(speaker->getRefCount(), 1);
    EXPECT_EQ(handler->getRefCount(), 1);
    EXPECT_EQ(handler->getCapturerAudio(), nullptr);
}

TEST(AudioAECHandler, DisabledHandlerLeavesBuffersBitIdentical) {
    HandlerFixture f(48000, 48000);
    std::vector<int16_t> block = ramp(480, 17);
    const std::vector<int16_t> original = block;
    f.mic->capture(block.data(), 480);
    EXPECT_EQ(block, original);
    f.speaker->setEnabled(true);
    std::vector<int16_t> out(480, 0);
    f.speaker->render(out.data(), 480);
    EXPECT_EQ(out, std::vector<int16_t>(480, 0));
    EXPECT_EQ(f.handler->micFrames.load(), 0);
    EXPECT_EQ(f.handler->speakerFrames.load(), 0);
}

TEST(AudioAECHandler, FrameSizesPerDeviceRate) {
    HandlerFixture same(48000, 48000);
    EXPECT_EQ(same.handler->getCapturerFrameBytes(), 1920);
    EXPECT_FALSE(same.handler->hasCaptureResampler());
    HandlerFixture cd(48000, 44100);
    EXPECT_EQ(cd.handler->getCapturerFrameBytes(), 1764);
    EXPECT_EQ(cd.handler->getRendererFrameBytes(), 1764);
    EXPECT_TRUE(cd.handler->hasCaptureResampler());
    EXPECT_EQ(cd.handler->getFrameDurationMs(), 20);
    EXPECT_STREQ(cd.handler->toString().c_str(), "TestAEC@48000Hz");
}

// Blocks that divide the frame come back as the processed input one
// constant delay (below a frame) later.
TEST(AudioAECHandler, BlocksComeBackProcessedOneFrameLater) {
    for (int block : {480, 960, 1920, 320}) {
        HandlerFixture f(48000, 48000);
        f.handler->setEnabled(true);
        std::vector<int16_t> in;
        std::vector<int16_t> out;
        for (int i = 0; i < 40; ++i) {
            std::vector<int16_t> x = ramp(block, 1000 + i * block);
            in.insert(in.end(), x.begin(), x.end());
            f.mic->capture(x.data(), block);
            out.insert(out.end(), x.begin(), x.end());
        }
        size_t delay = 0;
        while (delay < out.size() && out[delay] == 0) ++delay;
        EXPECT_LE(delay, 960u) << block;
        for (size_t k = delay; k < out.size(); ++k) {
            ASSERT_EQ(out[k], static_cast<int16_t>(in[k - delay] / 2))
                << "block " << block << " at " << k;
        }
    }
}

// Buffers of sizes that are no multiple of the frame are still returned
// whole (every byte written); the remainder waits for the next call, so the
// processed input comes out in order, with silence where a call finds less
// than its size ready.
TEST(AudioAECHandler, OddBlocksComeBackWholeInOrder) {
    for (int block : {700, 1000, 333}) {
        HandlerFixture f(48000, 48000);
        f.handler->setEnabled(true);
        std::vector<int16_t> in;
        std::vector<int16_t> out;
        for (int i = 0; i < 60; ++i) {
            std::vector<int16_t> x = ramp(block, 1000 + i * block);
            in.insert(in.end(), x.begin(), x.end());
            std::vector<int16_t> buffer = x;
            buffer.push_back(-7);  // a guard past the block
            f.mic->capture(buffer.data(), block);
            ASSERT_EQ(buffer.back(), -7);
            out.insert(out.end(), buffer.begin(), buffer.end() - 1);
        }
        size_t next = 0;
        for (int16_t v : out) {
            if (v == 0) continue;
            ASSERT_LT(next, in.size());
            ASSERT_EQ(v, static_cast<int16_t>(in[next] / 2)) << "block " << block;
            ++next;
        }
        EXPECT_GT(next, in.size() * 8 / 10) << block;
    }
}

TEST(AudioAECHandler, RenderGateOpensAfterOneSecondOfBothDevices) {
    HandlerFixture f(48000, 48000);
    f.handler->setEnabled(true);
    f.mic->start();
    f.speaker->setEnabled(true);
    std::vector<int16_t> block(960, 100);
    int periods = 0;
    while (f.handler->getRenderDelaySamples() == 0 && periods < 200) {
        f.mic->capture(block.data(), 960);
        f.speaker->render(block.data(), 960);
        f.clock.advance(20);
        ++periods;
    }
    // Opened on the first render after more than 1000 ms of both devices.
    EXPECT_GE(periods * 20, 1000);
    EXPECT_LE(periods * 20, 1060);
    EXPECT_TRUE(f.handler->isGateOpen());
    f.mic->stop();
    f.speaker->render(block.data(), 960);
    EXPECT_FALSE(f.handler->isGateOpen());
    EXPECT_EQ(f.handler->getRenderDelaySamples(), 0);
}

TEST(AudioAECHandler, RecordingsAreHeaderlessPrivatePcm) {
    ScratchFolder folder;
    HandlerFixture f(16000, 16000);
    const std::string base = folder.path() + "/aec";
    f.handler->setRInFileName(UniStr((base + "_rIn.pcm").c_str()));
    f.handler->setROutFileName(UniStr((base + "_rOut.pcm").c_str()));
    f.handler->setSInFileName(UniStr((base + "_sIn.pcm").c_str()));
    f.handler->setSOutFileName(UniStr((base + "_sOut.pcm").c_str()));
    f.handler->setEnabled(true);
    {
        LogCapture log("AEC", UniLogger::LEVEL_INFO);
        f.handler->startRecordings(true);
        EXPECT_TRUE(f.handler->isRecording());
        EXPECT_EQ(log.count("Recorders are started", UniLogger::LEVEL_INFO), 1);
        std::vector<int16_t> in;
        for (int i = 0; i < 10; ++i) {
            std::vector<int16_t> x = ramp(320, i * 320);
            in.insert(in.end(), x.begin(), x.end());
            f.mic->capture(x.data(), 320);
        }
        f.handler->startRecordings(false);
        EXPECT_EQ(log.count("Recorders are stopped", UniLogger::LEVEL_INFO), 1);
        const std::string bytes = test_files::readFile(base + "_sIn.pcm");
        ASSERT_EQ(bytes.size(), in.size() * 2);
        EXPECT_EQ(std::memcmp(bytes.data(), in.data(), bytes.size()), 0);
        const std::string outBytes = test_files::readFile(base + "_sOut.pcm");
        ASSERT_EQ(outBytes.size(), in.size() * 2);
        int16_t first;
        std::memcpy(&first, outBytes.data() + 2 * 101, 2);
        EXPECT_EQ(first, in[101] / 2);
    }
    for (const char* suffix : {"_rIn.pcm", "_rOut.pcm", "_sIn.pcm", "_sOut.pcm"}) {
        struct stat info {};
        ASSERT_EQ(stat((base + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
    // Four paths that cannot be written: nothing records.
    HandlerFixture g(16000, 16000);
    g.handler->setSInFileName(UniStr("/nonexistent-folder/x.pcm"));
    g.handler->startRecordings(true);
    EXPECT_FALSE(g.handler->isRecording());
}

TEST(AudioAECHandler, PendingResetNameChangesAndQuietStops) {
    ScratchFolder folder;
    HandlerFixture f(16000, 16000);
    const std::string sIn = folder.path() + "/aec_sIn.pcm";
    f.handler->setSInFileName(UniStr(sIn.c_str()));
    f.handler->setEnabled(true);  // the saver thread runs
    LogCapture log("AEC", UniLogger::LEVEL_DEBUG);
    f.handler->startRecordings(false);  // nothing records: nothing logged
    EXPECT_EQ(log.count("Recorders"), 0);
    f.handler->reset();  // recordings off: stays pending
    f.handler->startRecordings(true);
    ASSERT_TRUE(f.handler->isRecording());
    // Served at the saver's first cycle of the recording run.
    ASSERT_TRUE(test_wait::waitFor([&] { return log.count("Resetting recordings") == 1; }));
    std::vector<int16_t> x = ramp(320, 0);
    for (int i = 0; i < 5; ++i) f.mic->capture(x.data(), 320);
    // A new name stops the recordings; everything captured reached the file.
    f.handler->setSInFileName(UniStr((folder.path() + "/other.pcm").c_str()));
    EXPECT_FALSE(f.handler->isRecording());
    std::ifstream file(sIn, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(file.tellg()), 5 * 320 * 2);
}

TEST(AudioAECHandler, VolumeControllerSteersTheListener) {
    HandlerFixture f(48000, 48000);
    f.handler->micStep = 5;
    f.handler->onEvent(nullptr);  // disabled: nothing
    EXPECT_EQ(f.listener.micSets.load(), 0);
    f.handler->setEnabled(true);
    f.handler->onEvent(nullptr);
    EXPECT_EQ(f.listener.mic.load(), 55);
    f.handler->micStep = 0;
    f.handler->onEvent(nullptr);  // the device now reports 55: a change seen
    EXPECT_EQ(f.handler->getLastMicLevel(), 55);
}

// The media manager's side of the level calls: its mixer lock held around
// every call, and a check in each that the capture and render paths can
// still run meanwhile (they cannot while the handler holds its device locks).
class MixerLockListener : public FakeAECListener {
public:
    FakeCapturerAudio* micDevice = nullptr;
    FakeRendererAudio* speakerDevice = nullptr;
    std::mutex mixer;
    std::atomic<int> calls{0};
    std::atomic<int> blocked{0};
    std::vector<std::future<void>> probes;

    void setMicLevel(AECHandler* source, int32_t level) override {
        std::lock_guard<std::mutex> lock(mixer);
        probe();
        FakeAECListener::setMicLevel(source, level);
    }
    int32_t getMicLevel() override {
        std::lock_guard<std::mutex> lock(mixer);
        probe();
        return FakeAECListener::getMicLevel();
    }

private:
    void probe() {
        if (micDevice == nullptr) return;  // the handler's constructor reads a level too
        ++calls;
        probes.push_back(std::async(std::launch::async, [this] {
            std::vector<int16_t> block(960, 100);
            micDevice->capture(block.data(), static_cast<int>(block.size()));
            speakerDevice->renderInto(block);
        }));
        // Bounded: a blocked probe finishes once the handler lets its locks go.
        if (probes.back().wait_for(std::chrono::seconds(2)) != std::future_status::ready) ++blocked;
    }
};

// The volume timer reads and sets the levels outside the capture and render
// locks: the listener takes its own (mixer) lock for them, and a device
// thread that holds its device while it waits for the capture lock, or a
// caller that touches the devices under the mixer lock, would otherwise
// close a cycle. ThreadSanitizer sees the order in the last step.
TEST(AudioAECHandlerThreads, VolumeTimerCallsTheListenerOutsideTheDeviceLocks) {
    ManualClock clock;
    MixerLockListener listener;
    auto handler = UniRef<TestAECHandler>::adopt(new TestAECHandler(&listener, 48000, &clock));
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", 48000));
    listener.micDevice = mic.get();
    listener.speakerDevice = speaker.get();
    handler->setCapturerAudio(mic.get());
    handler->setRendererAudio(speaker.get());
    handler->micStep = 5;
    handler->setEnabled(true);
    handler->onEvent(nullptr);
    // The timer's own ticks run too; one more of ours after them.
    handler->onEvent(nullptr);
    handler->setEnabled(false);
    for (auto& probe : listener.probes) probe.wait();
    EXPECT_GE(listener.calls.load(), 4);
    EXPECT_EQ(listener.blocked.load(), 0);
    EXPECT_GE(listener.mic.load(), 60);  // 50, then 5 more each tick
    {
        // The other order: the devices touched under the mixer lock.
        std::lock_guard<std::mutex> lock(listener.mixer);
        std::vector<int16_t> block(960, 100);
        mic->capture(block.data(), static_cast<int>(block.size()));
    }
    handler->setCapturerAudio(nullptr);
    handler->setRendererAudio(nullptr);
}

// A reset target whose reset blocks until the test lets it go.
class BlockingAEC : public TestAECHandler {
public:
    BlockingAEC() : TestAECHandler(nullptr, 48000) {}
    void reset() override {
        std::unique_lock<std::mutex> lock(mutex);
        thread = std::this_thread::get_id();
        ++started;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        released = false;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int started = 0;
    std::thread::id thread;
};

TEST(AudioAECResetHandlerThreads, OneResetAtATimeOnItsOwnThread) {
    AECResetHandler resets;
    auto target = UniRef<BlockingAEC>::adopt(new BlockingAEC());
    resets.requestReset();  // no target: nothing
    resets.setTarget(target.get());
    EXPECT_EQ(target->getRefCount(), 2);
    resets.requestReset();
    {
        std::unique_lock<std::mutex> lock(target->mutex);
        ASSERT_TRUE(target->changed.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return target->started == 1; }));
        EXPECT_NE(target->thread, std::this_thread::get_id());
    }
    ASSERT_TRUE(test_wait::waitFor([&] { return resets.isBusy(); }));
    resets.requestReset();  // ignored: one is running
    {
        std::lock_guard<std::mutex> lock(target->mutex);
        target->released = true;
        target->changed.notify_all();
    }
    ASSERT_TRUE(test_wait::waitFor([&] { return !resets.isBusy(); }));
    resets.requestReset();
    {
        std::unique_lock<std::mutex> lock(target->mutex);
        ASSERT_TRUE(target->changed.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return target->started == 2; }));
        target->released = true;
        target->changed.notify_all();
    }
    ASSERT_TRUE(test_wait::waitFor([&] { return !resets.isBusy(); }));
    EXPECT_EQ(target->started, 2);
    resets.setTarget(nullptr);
    EXPECT_EQ(target->getRefCount(), 1);  // the reset thread's reference is back too
}

}  // namespace
