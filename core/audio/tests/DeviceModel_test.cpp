#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicemodel/CapturerVideo.h"
#include "devicemodel/UniDevice.h"
#include "devicemodel/VideoFormat.h"
#include "support/FakeAudioDevices.h"

namespace {

struct RecordingListener : public ListenerCapturer, public ListenerRenderer {
    std::vector<int>* log;
    int id;
    Capturer* removeSelfFrom = nullptr;
    bool answer = true;
    RecordingListener(std::vector<int>* l, int i) : log(l), id(i) {}
    void onCaptured(Capturer* capturer, void*, int) override {
        log->push_back(id);
        if (removeSelfFrom == capturer) capturer->removeListener(this);
    }
    bool onRenderedSamples(Renderer*, void*, int, int) override {
        log->push_back(id);
        return answer;
    }
};

struct FakeCamera : public CapturerVideo {
    struct Controller : public PTZControllerInterface {
        bool connected;
        explicit Controller(bool c) : connected(c) {}
        bool isConnected() override { return connected; }
    };
    struct Ptz : public PTZInterface {
        int* stops;
        explicit Ptz(int* s) : stops(s) {}
        void stopAll() override { ++*stops; }
    };
    bool connectedController = false;
    int controllersMade = 0;
    int stops = 0;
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
        return i >= 0 && i < getVideoFormatCount() ? formats[static_cast<size_t>(i)]
                                                   : VideoFormat();
    }
    bool setVideoFormat(const VideoFormat&) override { return true; }
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }
    int getPixelFormat() override { return 0; }
    bool setFrameInterval(int64_t ns) override { return ns > 0; }
    int64_t getFrameInterval() override { return 0; }
    PTZInterface* createPTZInterface() override { return new Ptz(&stops); }
    PTZControllerInterface* createPTZController() override {
        ++controllersMade;
        return new Controller(connectedController);
    }
};

TEST(AudioDeviceModel, ListenerListTakesOneReferenceAndListsOnce) {
    auto* mic = new FakeCapturerAudio("mic", 48000);
    std::vector<int> log;
    auto* listener = new RecordingListener(&log, 1);
    mic->addListener(listener);
    mic->addListener(listener);
    mic->addListener(nullptr);
    EXPECT_EQ(mic->getListenerCount(), 1);
    EXPECT_EQ(listener->getRefCount(), 2);
    mic->removeListener(listener);
    EXPECT_EQ(mic->getListenerCount(), 0);
    EXPECT_EQ(listener->getRefCount(), 1);
    mic->removeListener(listener);  // not listed: ignored
    EXPECT_EQ(listener->getRefCount(), 1);
    listener->release();
    mic->release();
}

// Mended: the dispatch walks a snapshot, so a listener that removes itself in
// onCaptured no longer makes the next listener miss that block.
TEST(AudioDeviceModel, SelfRemovalDuringDispatchSkipsNobody) {
    auto* mic = new FakeCapturerAudio("mic", 48000);
    std::vector<int> log;
    auto* a = new RecordingListener(&log, 1);
    auto* b = new RecordingListener(&log, 2);
    auto* c = new RecordingListener(&log, 3);
    a->removeSelfFrom = mic;
    mic->addListener(a);
    mic->addListener(b);
    mic->addListener(c);
    int16_t block[4] = {};
    mic->capture(block, 4);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    log.clear();
    mic->capture(block, 4);
    EXPECT_EQ(log, (std::vector<int>{2, 3}));
    EXPECT_EQ(a->getRefCount(), 1);
    for (auto* l : {a, b, c}) l->release();
    mic->release();
}

TEST(AudioDeviceModel, RenderedSamplesStopCallingAfterFalse) {
    struct Case {
        std::vector<bool> answers;
        bool result;
        std::vector<int> called;
    };
    const Case cases[] = {
        {{true, false, true}, false, {0, 1}}, {{}, true, {}}, {{true, true}, true, {0, 1}}};
    for (const Case& c : cases) {
        auto* speaker = new FakeRendererAudio("spk", 48000);
        std::vector<int> log;
        std::vector<RecordingListener*> listeners;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            listeners.push_back(new RecordingListener(&log, static_cast<int>(i)));
            listeners.back()->answer = c.answers[i];
            speaker->addListener(listeners.back());
        }
        int16_t block[8];
        EXPECT_EQ(speaker->render(block, 8), c.result);
        EXPECT_EQ(log, c.called);
        for (auto* l : listeners) {
            EXPECT_EQ(l->getRefCount(), 2);  // the snapshot's references are back
            l->release();
        }
        speaker->release();
    }
}

TEST(AudioDeviceModel, DeviceClassNamesTable) {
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
    EXPECT_STREQ(UniDevice::classTypeName(0), "Unknown");
    EXPECT_STREQ(UniDevice::classTypeName(10), "Unknown");
    EXPECT_STREQ(UniDevice::classTypeName(7), "MixerCapturerAudio");
    const std::pair<int, const char*> states[] = {
        {1, "stopped"}, {2, "paused"}, {4, "started"}, {0, "unknown"}, {3, "unknown"}};
    for (const auto& [number, name] : states)
        EXPECT_STREQ(CapturerAudio::stateName(static_cast<CapturerAudio::State>(number)), name);
    auto* mic = new FakeCapturerAudio("Built-in Mic", 48000);
    EXPECT_EQ(mic->getState(), CapturerAudio::STATE_STOPPED);
    mic->setDescription(UniStr("Desk microphone"));
    EXPECT_STREQ(
        mic->describe().c_str(),
        "class type=CapturerAudio, class name=\"FakeCapturerAudio\", dev name=\"Built-in Mic\"");
    EXPECT_STREQ(mic->toString().c_str(),
                 "class type=CapturerAudio, name=\"Desk microphone\", dev=\"Built-in Mic\"");
    mic->release();
}

TEST(AudioDeviceModel, AudioFormatValues) {
    const AudioFormat empty;
    EXPECT_EQ(empty.encoding, 0);
    EXPECT_EQ(empty.sampleRate, -1);
    EXPECT_FALSE(empty.isValid());
    const AudioFormat pcm = AudioFormat::pcm48kMono();
    EXPECT_TRUE(pcm == AudioFormat(1, 48000, 1, 2, 16, 768000));
    EXPECT_TRUE(pcm.isValid());
    EXPECT_FALSE(pcm == AudioFormat::pcmMono(44100));
}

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
    const VideoFormat range = makeFormat(1280, 720, 16, 33333333, 66666666);
    EXPECT_STREQ(range.toString().c_str(), "1280x720 I420 FPS=[15..30]");
    VideoFormat fixed = makeFormat(640, 480, 64, -1, -1, 40000000);
    fixed.aspectRatio = 4.0 / 3.0;
    fixed.dv = true;
    EXPECT_STREQ(fixed.toString().c_str(), "640x480 1.33 YUY2 25.00Hz (DV)");
    EXPECT_STREQ(makeFormat(320, 240, 8192, -1, -1).toString().c_str(),
                 "320x240 MJPG FPS=[-1..-1]");

    const std::pair<int64_t, int64_t> clamps[] = {
        {20000000, 33333333}, {200000000, 66666666}, {50000000, 50000000}, {66666666, 66666666}};
    for (const auto& [in, out] : clamps) EXPECT_EQ(range.clampFrameInterval(in), out) << in;
    EXPECT_EQ(makeFormat(1, 1, 16, -1, -1).clampFrameInterval(5), 5);

    VideoFormat aspect = range;
    aspect.aspectRatio = 1.78;
    EXPECT_FALSE(VideoFormat::matches(range, aspect, 0));
    EXPECT_TRUE(VideoFormat::matches(range, aspect, VideoFormat::kMatchIgnoreAspect));
    EXPECT_TRUE(VideoFormat::matches(range, makeFormat(1280, 720, 16, -1, 66666666), 0));
    EXPECT_FALSE(VideoFormat::matches(range, makeFormat(1280, 720, 16, 40000000, 66666666), 0));
    EXPECT_FALSE(VideoFormat::matches(range, makeFormat(1280, 720, 4096, 33333333, 66666666), 0));
    VideoFormat mjpgA = makeFormat(320, 240, 8192, -1, -1);
    VideoFormat mjpgB = mjpgA;
    mjpgA.bitsPerPixel = 12;
    mjpgB.bitsPerPixel = 16;
    EXPECT_FALSE(VideoFormat::matches(mjpgA, mjpgB, 0));
    EXPECT_EQ(mjpgA.getBitsPerPixel(), 12);
    EXPECT_EQ(range.getBitsPerPixel(), 12);
    EXPECT_EQ(makeFormat(1, 1, 32, -1, -1).getBitsPerPixel(), 22);
}

TEST(AudioDeviceModel, CameraControlsCacheAndController) {
    auto* camera = new FakeCamera();
    EXPECT_EQ(camera->getPTZController(), nullptr);
    EXPECT_EQ(camera->getPTZController(), nullptr);
    EXPECT_EQ(camera->controllersMade, 2);  // retried, nothing kept
    camera->connectedController = true;
    PTZControllerInterface* controller = camera->getPTZController();
    ASSERT_NE(controller, nullptr);
    PTZControllerInterface* again = camera->getPTZController();
    EXPECT_EQ(again, controller);
    EXPECT_EQ(camera->controllersMade, 3);
    controller->release();
    again->release();
    PTZInterface* ptz = camera->getPTZInterface();
    ASSERT_NE(ptz, nullptr);
    ptz->release();
    EXPECT_EQ(camera->getUVCInterface(), nullptr);
    camera->releaseCameraControls();
    EXPECT_EQ(camera->stops, 1);
    camera->formats.push_back(makeFormat(640, 480, 16, 33333333, 66666666));
    EXPECT_TRUE(camera->supportsVideoFormat(makeFormat(640, 480, 16, -1, -1)));
    EXPECT_FALSE(camera->supportsVideoFormat(makeFormat(640, 360, 16, -1, -1)));
    EXPECT_TRUE(camera->getVideoFormat(5).width == -1);
    camera->release();
}

}  // namespace
