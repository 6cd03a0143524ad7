/*
 * Exercises the device classes through fakes, with no hardware behind them. The listener tests
 * push blocks through a fake microphone or loudspeaker and then read a shared call log and the
 * reference counts, which pins down both call order and ownership. The other tests compare names,
 * states and format values with expected tables, and run the camera's control cache against a fake
 * whose counters tell what was made, stopped and destroyed. Expected reference counts include the
 * test's own handles, so holding one more handle in a test changes the numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "devicemodel/CapturerVideo.h"
#include "devicemodel/UniDevice.h"
#include "devicemodel/VideoFormat.h"
#include "support/FakeAudioDevices.h"

namespace {

// Serves as capture and render listener alike. The log is borrowed and shared between several
// listeners, so the order of its entries is the order of the calls across them; it has to outlive
// the last call.
struct RecordingListener : public ListenerCapturer, public ListenerRenderer {
    std::vector<int>* log;
    int id;
    // Compared with the calling device, so null leaves the listener on the list.
    Capturer* removeSelfFrom = nullptr;
    bool answer = true;
    RecordingListener(std::vector<int>* l, int i) : log(l), id(i) {}
    void onCaptured(Capturer* capturer, void*, int) override {
        // Logged before the removal, so the block in which a listener leaves still counts as
        // heard.
        log->push_back(id);
        if (removeSelfFrom == capturer) capturer->removeListener(this);
    }
    bool onRenderedSamples(Renderer*, void*, int, int) override {
        log->push_back(id);
        return answer;
    }
};

// The controls made here write to the camera's counters through raw pointers, so the camera must
// outlive each control it hands out.
struct FakeCamera : public CapturerVideo {
    struct Controller : public PTZControllerInterface {
        bool connected;
        int* destroyed;
        Controller(bool c, int* d) : connected(c), destroyed(d) {}
        // Counts the end of the object, not the moment the camera lets go of it; a handle still
        // held elsewhere delays the count.
        ~Controller() override { ++*destroyed; }
        bool isConnected() override { return connected; }
    };
    struct Ptz : public PTZInterface {
        int* stops;
        explicit Ptz(int* s) : stops(s) {}
        void stopAll() override { ++*stops; }
    };
    // Copied into a controller when it is made, so a change affects only controllers made
    // afterwards.
    bool connectedController = false;
    int controllersMade = 0;
    int stops = 0;
    int controllersDestroyed = 0;
    std::vector<VideoFormat> formats;
    FakeCamera() : CapturerVideo(UniStr("cam"), 8) {}
    const char* getClassName() override { return "FakeCamera"; }
    bool isOpen() override { return !isDisconnected(); }
    bool start(int) override { return true; }
    bool pause(int) override { return true; }
    bool stop(int) override { return true; }
    int getState() override { return 1; }
    bool isScreenGrabber() override { return false; }
    int getVideoFormatCount() override { return static_cast<int>(formats.size()); }
    VideoFormat getVideoFormat(int i) override {
        // An index outside the list gives a default format, whose width is -1, instead of reading
        // past the vector.
        return i >= 0 && i < getVideoFormatCount() ? formats[static_cast<size_t>(i)]
                                                   : VideoFormat();
    }
    bool setVideoFormat(const VideoFormat&) override { return true; }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    int getPixelFormat() override { return 0; }
    bool setFrameInterval(int64_t ns) override { return ns > 0; }
    int64_t getFrameInterval() override { return 0; }
    UniRef<PTZInterface> createPTZInterface() override {
        // adopt takes over the reference the new object starts with, so the returned handle is its
        // sole owner until someone copies it.
        return UniRef<PTZInterface>::adopt(new Ptz(&stops));
    }
    UniRef<PTZControllerInterface> createPTZController() override {
        // Counted for unconnected controllers too, which makes repeated attempts visible.
        ++controllersMade;
        return UniRef<PTZControllerInterface>::adopt(
            new Controller(connectedController, &controllersDestroyed));
    }
};

TEST(AudioDeviceModel, ListenerListTakesOneReferenceAndListsOnce) {
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    std::vector<int> log;
    auto listener = UniRef<RecordingListener>::adopt(new RecordingListener(&log, 1));
    mic->addListener(listener.get());
    // A second add of the same listener neither lists it again nor takes a reference: the count
    // below is 2, the test's and the list's.
    mic->addListener(listener.get());
    mic->addListener(nullptr);
    EXPECT_EQ(mic->getListenerCount(), 1);
    EXPECT_EQ(listener->getRefCount(), 2);
    mic->removeListener(listener.get());
    EXPECT_EQ(mic->getListenerCount(), 0);
    EXPECT_EQ(listener->getRefCount(), 1);
    mic->removeListener(listener.get());  // not listed: ignored
    EXPECT_EQ(listener->getRefCount(), 1);
    // The device's last release drops the references of the listeners it lists.
    mic->addListener(listener.get());
    EXPECT_EQ(listener->getRefCount(), 2);
    mic.reset();
    EXPECT_EQ(listener->getRefCount(), 1);
}

// A listener whose last reference is the list's dies on its removal, off the
// list already, and may touch the device from its destructor; one that removes
// itself while called dies when the dispatch lets it go.
TEST(AudioDeviceModel, ListenerDyingOnItsRemovalMayTouchTheDevice) {
    struct Dying : public ListenerCapturer {
        // A plain pointer, not a counted reference; the test's own handle keeps the device alive
        // until after the listener is gone.
        Capturer* device;
        bool* died;
        Dying(Capturer* d, bool* flag) : device(d), died(flag) {}
        ~Dying() override {
            *died = true;
            // The entry has to be off the list before the release that runs this destructor, or
            // the lookup would find a half-destroyed object.
            EXPECT_FALSE(device->hasListener(this));
            EXPECT_EQ(device->getListenerCount(), 0);
            // Removing what is no longer listed must do nothing; another release here would act on
            // a count that has already run out.
            device->removeListener(this);
        }
        void onCaptured(Capturer* capturer, void*, int) override { capturer->removeListener(this); }
    };
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    // The first pass removes the listener by hand, the second lets it remove itself in onCaptured.
    // Both use the same device, so the first must leave its list empty.
    for (const bool byDispatch : {false, true}) {
        bool died = false;
        auto held = UniRef<Dying>::adopt(new Dying(mic.get(), &died));
        // Valid only while the list holds the object, since the test's handle is given up below.
        Dying* dying = held.get();
        mic->addListener(dying);
        held.reset();  // the list's reference is the last one
        if (byDispatch) {
            int16_t block[4] = {};
            mic->capture(block, 4);
        } else {
            mic->removeListener(dying);
        }
        EXPECT_TRUE(died) << byDispatch;
        EXPECT_EQ(mic->getListenerCount(), 0);
    }
}

// Mended: the dispatch walks a snapshot, so a listener that removes itself in
// onCaptured no longer makes the next listener miss that block.
TEST(AudioDeviceModel, SelfRemovalDuringDispatchSkipsNobody) {
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    std::vector<int> log;
    auto a = UniRef<RecordingListener>::adopt(new RecordingListener(&log, 1));
    auto b = UniRef<RecordingListener>::adopt(new RecordingListener(&log, 2));
    auto c = UniRef<RecordingListener>::adopt(new RecordingListener(&log, 3));
    // The first in the order leaves, the case in which erasing during a walk of the live list
    // would move b into the place just visited.
    a->removeSelfFrom = mic.get();
    // The braces copy the handles, and these extra references end with the loop, so they don't
    // show in the count checked at the end.
    for (const auto& listener : {a, b, c}) mic->addListener(listener.get());
    int16_t block[4] = {};
    mic->capture(block, 4);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    log.clear();
    // The second block shows that the removal lasted: only 2 and 3 are logged.
    mic->capture(block, 4);
    EXPECT_EQ(log, (std::vector<int>{2, 3}));
    EXPECT_EQ(a->getRefCount(), 1);
}

TEST(AudioDeviceModel, RenderedSamplesStopCallingAfterFalse) {
    struct Case {
        // One answer per listener in the order of adding; called lists the indexes that were
        // reached.
        std::vector<bool> answers;
        bool result;
        std::vector<int> called;
    };
    // In the first row listener 1 answers false, so listener 2 is not called and render returns
    // false. With no listeners at all the result is true.
    const Case cases[] = {
        {{true, false, true}, false, {0, 1}}, {{}, true, {}}, {{true, true}, true, {0, 1}}};
    for (const Case& c : cases) {
        auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("spk", 48000));
        std::vector<int> log;
        std::vector<UniRef<RecordingListener>> listeners;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            listeners.push_back(
                UniRef<RecordingListener>::adopt(new RecordingListener(&log, static_cast<int>(i))));
            listeners.back()->answer = c.answers[i];
            speaker->addListener(listeners.back().get());
        }
        int16_t block[8];
        EXPECT_EQ(speaker->render(block, 8), c.result);
        EXPECT_EQ(log, c.called);
        // The snapshot's references are back: the list's and the test's remain.
        for (const auto& l : listeners) EXPECT_EQ(l->getRefCount(), 2);
    }
}

TEST(AudioDeviceModel, DeviceClassNamesTable) {
    // Parsing ignores case but needs the whole name: "ringers" and "Renderer" give 0, as does
    // empty text.
    const std::pair<const char*, int> parse[] = {{"RENDERERAUDIO", 1},
                                                 {"Renderer", 0},
                                                 {"renderervideo", 2},
                                                 {"CapturerAudio", 3},
                                                 {"capturervideo", 4},
                                                 {"resourceplayeraudio", 5},
                                                 {"mixerRendererAudio", 6},
                                                 {"mixercaptureraudio", 7},
                                                 {"Vibrator", 8},
                                                 {"ringer", 9},
                                                 {"", 0},
                                                 {"ringers", 0}};
    for (const auto& [text, deviceClass] : parse)
        EXPECT_EQ(UniDevice::classTypeFromName(text), deviceClass) << text;
    // The numbers on either side of the parsed range 1 to 9 get the fallback name.
    EXPECT_STREQ(UniDevice::classTypeName(0), "Unknown");
    EXPECT_STREQ(UniDevice::classTypeName(10), "Unknown");
    EXPECT_STREQ(UniDevice::classTypeName(7), "MixerCapturerAudio");
    // The state numbers have a gap: 3 lies between paused and started and has no name.
    const std::pair<int, const char*> states[] = {
        {1, "stopped"}, {2, "paused"}, {4, "started"}, {0, "unknown"}, {3, "unknown"}};
    for (const auto& [number, name] : states)
        EXPECT_STREQ(CapturerAudio::stateName(static_cast<CapturerAudio::State>(number)), name);
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("Built-in Mic", 48000));
    EXPECT_EQ(mic->getState(), CapturerAudio::STATE_STOPPED);
    // The description replaces the device name as the name in toString only; describe goes on
    // showing the device name.
    mic->setDescription(UniStr("Desk microphone"));
    EXPECT_STREQ(
        mic->describe().c_str(),
        "class type=CapturerAudio, class name=\"FakeCapturerAudio\", dev name=\"Built-in Mic\"");
    EXPECT_STREQ(mic->toString().c_str(),
                 "class type=CapturerAudio, name=\"Desk microphone\", dev=\"Built-in Mic\"");
}

TEST(AudioDeviceModel, AudioFormatValues) {
    const AudioFormat empty;
    EXPECT_EQ(empty.encoding, 0);
    EXPECT_EQ(empty.sampleRate, -1);
    EXPECT_FALSE(empty.isValid());
    const AudioFormat pcm = AudioFormat::pcm48kMono();
    // The last number follows from the others: 48000 samples of 16 bits on one channel make 768000
    // bits per second.
    EXPECT_TRUE(pcm == AudioFormat(1, 48000, 1, 2, 16, 768000));
    EXPECT_TRUE(pcm.isValid());
    EXPECT_FALSE(pcm == AudioFormat::pcmMono(44100));
}

// Durations are nanoseconds per frame, so the minimum duration stands for the highest rate. -1
// leaves a duration unset, and fields not passed here keep their defaults.
VideoFormat makeFormat(int w, int h, int pixel, int32_t minNs, int32_t maxNs,
                       int32_t fixedNs = -1) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.pixelFormat = pixel;
    f.minFrameDurationNs = minNs;
    f.maxFrameDurationNs = maxNs;
    f.fixedFrameDurationNs = fixedNs;
    return f;
}

TEST(AudioDeviceModel, VideoFormatTextClampAndMatch) {
    // The text turns the limits round: 66666666 ns gives the lower rate, 15, and 33333333 ns the
    // upper, 30.
    const VideoFormat range = makeFormat(1280, 720, 16, 33333333, 66666666);
    EXPECT_STREQ(range.toString().c_str(), "1280x720 I420 FPS=[15..30]");
    // A fixed duration is shown in place of the range: 1000000000 / 40000000 is 25.00 Hz.
    VideoFormat fixed = makeFormat(640, 480, 64, -1, -1, 40000000);
    fixed.aspectRatio = 4.0 / 3.0;
    fixed.dv = true;
    EXPECT_STREQ(fixed.toString().c_str(), "640x480 1.33 YUY2 25.00Hz (DV)");
    EXPECT_STREQ(makeFormat(320, 240, 8192, -1, -1).toString().c_str(),
                 "320x240 MJPG FPS=[-1..-1]");

    // 20 ms is below the minimum and is raised to 33333333, 200 ms is lowered to 66666666; a value
    // inside the range or on its bound stays.
    const std::pair<int64_t, int64_t> clamps[] = {
        {20000000, 33333333}, {200000000, 66666666}, {50000000, 50000000}, {66666666, 66666666}};
    for (const auto& [in, out] : clamps) EXPECT_EQ(range.clampFrameInterval(in), out) << in;
    // Unset limits must not be used as bounds, or the 5 would be cut down to -1.
    EXPECT_EQ(makeFormat(1, 1, 16, -1, -1).clampFrameInterval(5), 5);

    VideoFormat aspect = range;
    aspect.aspectRatio = 1.78;
    EXPECT_FALSE(VideoFormat::matches(range, aspect, 0));
    EXPECT_TRUE(VideoFormat::matches(range, aspect, VideoFormat::kMatchIgnoreAspect));
    // An unset minimum on one side matches whatever the other has, while two set minimums that
    // differ, as in the next check, do not.
    EXPECT_TRUE(VideoFormat::matches(range, makeFormat(1280, 720, 16, -1, 66666666), 0));
    EXPECT_FALSE(VideoFormat::matches(range, makeFormat(1280, 720, 16, 40000000, 66666666), 0));
    EXPECT_FALSE(VideoFormat::matches(range, makeFormat(1280, 720, 4096, 33333333, 66666666), 0));
    VideoFormat mjpgA = makeFormat(320, 240, 8192, -1, -1);
    VideoFormat mjpgB = mjpgA;
    // The two MJPG formats differ in nothing but the stored depth, and that alone keeps them from
    // matching.
    mjpgA.bitsPerPixel = 12;
    mjpgB.bitsPerPixel = 16;
    EXPECT_FALSE(VideoFormat::matches(mjpgA, mjpgB, 0));
    EXPECT_EQ(mjpgA.getBitsPerPixel(), 12);
    // No depth was stored here, so it comes from the pixel format: 12 for 16, and 22 for 32 below.
    EXPECT_EQ(range.getBitsPerPixel(), 12);
    EXPECT_EQ(makeFormat(1, 1, 32, -1, -1).getBitsPerPixel(), 22);
}

TEST(AudioDeviceModel, CameraControlsCacheAndController) {
    auto camera = UniRef<FakeCamera>::adopt(new FakeCamera());
    // An unconnected controller is not cached, so each call makes another and drops it. That way
    // one connected later is still found.
    EXPECT_FALSE(camera->getPTZController());
    EXPECT_FALSE(camera->getPTZController());
    EXPECT_EQ(camera->controllersMade, 2);  // retried, nothing kept
    EXPECT_EQ(camera->controllersDestroyed, 2);
    camera->connectedController = true;
    UniRef<PTZControllerInterface> controller = camera->getPTZController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->getRefCount(), 2);  // the cache's and ours
    UniRef<PTZControllerInterface> again = camera->getPTZController();
    EXPECT_EQ(again, controller);
    EXPECT_EQ(camera->controllersMade, 3);
    EXPECT_EQ(controller->getRefCount(), 3);
    // Given up so that the count after the release below is just the one handle left in
    // controller.
    again.reset();
    UniRef<PTZInterface> ptz = camera->getPTZInterface();
    ASSERT_TRUE(ptz);
    EXPECT_EQ(ptz->getRefCount(), 2);
    EXPECT_FALSE(camera->getUVCInterface());
    // Stops the PTZ control once and empties the cache. Handles the caller still has stay valid,
    // each now the only reference.
    camera->releaseCameraControls();
    EXPECT_EQ(camera->stops, 1);
    EXPECT_EQ(ptz->getRefCount(), 1);
    EXPECT_EQ(controller->getRefCount(), 1);
    // The third destruction: two unconnected controllers went earlier, and this was the last
    // reference to the connected one.
    controller.reset();
    EXPECT_EQ(camera->controllersDestroyed, 3);
    ptz.reset();
    camera->formats.push_back(makeFormat(640, 480, 16, 33333333, 66666666));
    // The request leaves its durations unset, so size and pixel format decide; a height of 360 in
    // place of 480 is refused.
    EXPECT_TRUE(camera->supportsVideoFormat(makeFormat(640, 480, 16, -1, -1)));
    EXPECT_FALSE(camera->supportsVideoFormat(makeFormat(640, 360, 16, -1, -1)));
    EXPECT_TRUE(camera->getVideoFormat(5).width == -1);
}

}  // namespace
