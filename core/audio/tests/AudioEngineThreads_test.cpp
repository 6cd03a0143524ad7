#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

#include "audio/engine/CapturerEngineAudioLine.h"
#include "audio/engine/EngineAudio.h"
#include "audio/engine/LineAECFactory.h"
#include "audio/mixer/MixerAudio.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "rtp/packet/RtpHeader.h"
#include "support/FakeAudioDevices.h"
#include "support/TestAECHandler.h"
#include "testsupport/WaitFor.h"

namespace {

struct TestHandlerFactory : public LineAECFactory {
    std::atomic<int> made{0};
    UniRef<AECHandler> create(const UniStr&, AECHandlerListener* listener, int rate) override {
        ++made;
        return UniRef<AECHandler>::adopt(new TestAECHandler(listener, rate));
    }
};

// Adds itself to a capturer and removes itself from within its own call.
struct SelfRemover : public ListenerCapturer {
    std::atomic<int> calls{0};
    void onCaptured(Capturer* capturer, void*, int) override {
        ++calls;
        capturer->removeListener(this);
    }
};

// Capture, render and control threads on one engine while lines, capturers,
// renderers and echo-canceller handlers come and go, and listeners remove
// themselves during dispatch.
TEST(AudioEngineThreads, CaptureRenderAndControlTogether) {
    auto engine = UniRef<EngineAudio>::adopt(new EngineAudio(nullptr));
    TestHandlerFactory factory;
    engine->setAECFactory(&factory);
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", 48000));
    auto far1 =
        UniRef<CapturerEngineAudioLine>::adopt(new CapturerEngineAudioLine(UniStr("line1"), 16000));
    auto far2 =
        UniRef<CapturerEngineAudioLine>::adopt(new CapturerEngineAudioLine(UniStr("line2"), 16000));
    auto out1 = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("out1", 16000));
    auto out2 = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("out2", 16000));
    mic->start();
    speaker->setEnabled(true);
    engine->setCapturer(0, mic.get());
    engine->setRenderer(0, speaker.get());
    engine->setCapturer(1, far1.get());
    engine->setRenderer(1, out1.get());
    engine->setCapturer(2, far2.get());
    engine->setRenderer(2, out2.get());
    engine->setAEC(0, true, UniStr("durav"));

    std::atomic<bool> stop{false};
    std::atomic<int> captured{0};
    std::atomic<int> rendered{0};
    std::atomic<int> controlled{0};
    std::thread capture([&] {
        std::vector<int16_t> block(480, 1000);
        std::vector<int16_t> narrow(160, 500);
        const RtpHeader rtp{.payloadType = 9, .sequenceNumber = 1, .ssrc = 0x01020304};
        while (!stop.load()) {
            mic->capture(block.data(), 480);
            far1->feed(narrow.data(), 160, rtp, 0, 0);
            far2->feed(narrow.data(), 160, rtp, 0, 0);
            ++captured;
        }
    });
    std::thread render([&] {
        std::vector<int16_t> block(480);
        while (!stop.load()) {
            speaker->render(block.data(), 480);
            out1->render(block.data(), 160);
            out2->render(block.data(), 160);
            ++rendered;
        }
    });
    std::thread control([&] {
        for (int i = 0; !stop.load(); ++i) {
            engine->setRenderer(1, i % 2 == 0 ? nullptr : out1.get());
            engine->setCapturer(2, i % 3 == 0 ? nullptr : far2.get());
            engine->setAECOption(0, i % 2 == 0);  // rebuilds the handler
            if (i % 5 == 0) engine->setAEC(0, i % 10 != 0, UniStr("durav"));
            if (i % 7 == 0) engine->resetLine(0);
            engine->getLine(20 + i % 4, true);
            ++controlled;
        }
    });
    std::thread listeners([&] {
        while (!stop.load()) {
            auto remover = UniRef<SelfRemover>::adopt(new SelfRemover());
            mic->addListener(remover.get());
            test_wait::waitFor([&] { return remover->calls.load() > 0 || stop.load(); }, 2000);
            mic->removeListener(remover.get());
        }
    });
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return captured > 300 && rendered > 300 && controlled > 100; }, 60000));
    stop = true;
    capture.join();
    render.join();
    control.join();
    listeners.join();
    EXPECT_GT(factory.made.load(), 10);
    engine->setAEC(0, false, UniStr());
    for (int i = 0; i < 3; ++i) {
        engine->setCapturer(i, nullptr);
        engine->setRenderer(i, nullptr);
    }
    engine->setAECFactory(nullptr);
    engine.reset();
    // Nothing the engine held keeps a reference of it.
    for (ReferencedObject* device : std::initializer_list<ReferencedObject*>{
             speaker.get(), out1.get(), out2.get(), mic.get(), far1.get(), far2.get()})
        EXPECT_EQ(device->getRefCount(), 1);
}

struct NotifyMixer : public MixerAudio {
    NotifyMixer() : MixerAudio(CLASS_MIXER_CAPTURER_AUDIO, UniStr("m"), false) {}
    ~NotifyMixer() override { detachAllListeners(); }
    const char* getClassName() override { return "NotifyMixer"; }
    UniStr getName() override { return UniStr("m"); }
    UniLogger* getLogger() override { return UniLogger::getLogger("MixerThreads"); }
    int getSourceLineCount() override { return 0; }
    int getDestinationLineCount() override { return 0; }
    MixerLine* getDestinationLine(int) override { return nullptr; }
    MixerLine* getSourceLine(int) override { return nullptr; }
    MixerLine* getMicLine() override { return nullptr; }
    MixerLine* getWaveOutLine() override { return nullptr; }
    MixerLine* getRecordControlLine() override { return nullptr; }
    MixerLine* getPlayControlLine() override { return nullptr; }
    UniStr toString(bool) override { return UniStr("m"); }
};

// A listener whose removal has returned is never called again, so it may be
// destroyed right after, while the system thread keeps notifying. It attaches
// once fully built: a listener handed to the mixer from a base constructor
// could be called before its own part exists.
struct GuardedListener : public MixerAudioChangeListener {
    std::atomic<bool>* alive;
    explicit GuardedListener(MixerAudio* m, std::atomic<bool>* a)
        : MixerAudioChangeListener(nullptr), alive(a) {
        *alive = true;
        attach(m);
    }
    ~GuardedListener() override {
        attach(nullptr);
        *alive = false;
    }
    void onMixerChange(MixerLine*, MixerLControl*) override { EXPECT_TRUE(alive->load()); }
};

TEST(AudioMixerThreads, RemovedListenerIsNeverCalledAgain) {
    auto mixer = UniRef<NotifyMixer>::adopt(new NotifyMixer());
    std::atomic<bool> stop{false};
    std::atomic<int> notified{0};
    std::thread system([&] {
        while (!stop.load()) {
            mixer->notifyChange(nullptr, nullptr);
            ++notified;
        }
    });
    for (int i = 0; i < 500; ++i) {
        std::atomic<bool> alive{false};
        auto* listener = new GuardedListener(mixer.get(), &alive);
        std::this_thread::yield();
        delete listener;
    }
    ASSERT_TRUE(test_wait::waitFor([&] { return notified.load() > 10; }));
    stop = true;
    system.join();
}

}  // namespace
