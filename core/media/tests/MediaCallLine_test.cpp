#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/EngineAudio.h"
#include "audio/engine/EngineAudioLine.h"
#include "base/math/ToneFit.h"
#include "codec/video/FrameProducer.h"
#include "devicemodel/CapturerAudio.h"
#include "devicemodel/CapturerVideo.h"
#include "media/manager/MediaCallLine.h"
#include "media/tests/support/ManagerFakes.h"
#include "platform/avfoundation/Y4mBackend.h"
#include "rtp/packet/RtpHeader.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

using namespace manager_fakes;
using test_wait::waitFor;

constexpr double kPi = 3.14159265358979323846;
constexpr int kDeviceRate = 48000;
constexpr int kLineRate = 8000;

std::vector<int16_t> tone(double hz, int rate, size_t count, size_t from) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(
            std::lround(12000.0 * std::sin(2 * kPi * hz * static_cast<double>(from + i) / rate)));
    return samples;
}

double snrDb(const std::vector<int16_t>& samples, double hz, int rate) {
    double signal = 0, noise = 0;
    if (!fitTone(samples.data(), samples.size(), hz, rate, &signal, &noise)) return -100;
    return powerRatioDb(signal, noise);
}

// The sound of the last `seconds` of what was played or sent.
std::vector<int16_t> tail(const std::vector<int16_t>& samples, int rate, double seconds) {
    const size_t n = std::min(samples.size(), static_cast<size_t>(rate * seconds));
    return std::vector<int16_t>(samples.end() - static_cast<long>(n), samples.end());
}

// A call line on the manager's devices: the microphone's tone (1 kHz) is what
// the line sends, the far end's tone (500 Hz) fed into the line is what the
// loudspeaker plays; detached, the devices stop.
TEST(MediaCallLine, TheMicrophoneIsSentAndTheCallIsHeardOnTheSpeaker) {
    ManagerRig rig;
    rig.addSound(soundDevice("mic", "Mic", true, false));
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    CfgParams cfg = rig.settings("Mic", "Speaker");
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);
    rig.core.setCfgParams(cfg);
    UniRef<CapturerAudio> mic = rig.manager->getEngineAudio()->getLine(0, false)->getCapturer();
    ASSERT_TRUE(mic);
    EXPECT_NE(mic->getState(), CapturerAudio::STATE_STARTED) << "no call: the microphone waits";
    EXPECT_EQ(rig.audio.queuedBuffers("spk"), 0) << "no call: the speaker waits";

    MediaCallLine line(rig.manager, 0, kLineRate);
    ASSERT_TRUE(line.attachAudio());
    EXPECT_EQ(mic->getState(), CapturerAudio::STATE_STARTED);
    ASSERT_TRUE(waitFor([&] { return rig.audio.queuedBuffers("spk") > 0; }, 5000));
    // The devices' blocks as they opened them (20 ms at 48 kHz).
    const int micFrames = static_cast<int>(rig.audio.openFrames("mic", true));
    const int speakerFrames = static_cast<int>(rig.audio.openFrames("spk", false));
    ASSERT_EQ(micFrames, kDeviceRate / 50);
    ASSERT_EQ(speakerFrames, kDeviceRate / 50);
    constexpr int kPacket = kLineRate / 50;

    // 1.6 s in 20 ms steps, paced as the devices and the network would be:
    // a microphone block, a packet of the far end, a speaker buffer and the
    // call's pull of what it sends.
    std::vector<int16_t> sent;
    RtpHeader rtp;
    rtp.payloadType = 0;
    rtp.ssrc = 0x01020304;
    for (int step = 0; step < 80; ++step) {
        const std::vector<int16_t> near = tone(1000, kDeviceRate, static_cast<size_t>(micFrames),
                                               step * static_cast<size_t>(micFrames));
        rig.audio.pushInput("mic", near.data(), micFrames);
        const std::vector<int16_t> far =
            tone(500, kLineRate, kPacket, step * static_cast<size_t>(kPacket));
        rtp.sequenceNumber = static_cast<uint16_t>(step);
        rtp.timestamp = static_cast<uint32_t>(step * kPacket);
        line.feedReceived(far.data(), kPacket, rtp, 0);
        rig.audio.pullOutput("spk");
        std::vector<int16_t> block(kPacket);
        line.pullSend(block.data(), kPacket);
        sent.insert(sent.end(), block.begin(), block.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(line.blocksFed(), 80);
    EXPECT_EQ(line.blocksPulled(), 80);
    EXPECT_GT(snrDb(tail(sent, kLineRate, 0.5), 1000, kLineRate), 30.0);
    EXPECT_GT(snrDb(tail(rig.audio.played("spk"), kDeviceRate, 0.5), 500, kDeviceRate), 30.0);

    // A muted microphone mutes what the call sends.
    rig.manager->muteMic(true);
    std::vector<int16_t> muted(80, 1);
    rig.audio.pushInput("mic", tone(1000, kDeviceRate, 960, 0).data(), 960);
    line.pullSend(muted.data(), 80);
    EXPECT_EQ(muted, std::vector<int16_t>(80, 0));
    rig.manager->muteMic(false);

    line.detachAudio();
    std::vector<int16_t> after(80, 1);
    line.pullSend(after.data(), 80);
    EXPECT_EQ(after, std::vector<int16_t>(80, 0));
    // Nothing needs the microphone any more: it stops.
    EXPECT_FALSE(rig.manager->getEngineAudio()->hasOtherRenderer(0));
    EXPECT_NE(mic->getState(), CapturerAudio::STATE_STARTED);
}

// Two pictures of a Y4M camera, 4:2:0 as I420.
std::string y4m(int w, int h, const std::vector<std::vector<uint8_t>>& pictures) {
    std::string out =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F30:1 C420jpeg\n";
    for (const std::vector<uint8_t>& p : pictures) {
        out += "FRAME\n";
        out.append(reinterpret_cast<const char*>(p.data()), p.size());
    }
    return out;
}

std::vector<uint8_t> picture(int w, int h, int seed) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(16 + (i * 7 + seed * 31) % 200);
    return p;
}

// The line's video: the manager's camera, acquired for the call, is what the
// line output sends, picture for picture at the output's size; a decoded
// picture handed in is what the main composer shows as the remote video;
// detached, the camera goes.
TEST(MediaCallLine, TheCameraIsSentAndTheRemotePictureIsShown) {
    constexpr int kW = 160;
    constexpr int kH = 96;
    ManagerRig rig;
    ScratchFolder folder;
    const std::vector<std::vector<uint8_t>> pictures = {picture(kW, kH, 1), picture(kW, kH, 2)};
    const std::string path = folder.write("camera.y4m", y4m(kW, kH, pictures));
    avfoundation::Y4mBackend camera(path, "File camera");
    ASSERT_TRUE(camera.ok()) << camera.error();
    avfoundation::setBackend(&camera);
    CfgParams cfg = rig.settings("-", "-", "File camera");
    EXPECT_EQ(rig.manager->applySettings(cfg, false), 0u);
    rig.core.setCfgParams(cfg);
    EXPECT_FALSE(rig.manager->isCameraCapturing()) << "no call: the camera is not acquired";

    {
        MediaCallLine line(rig.manager, 0, kLineRate);
        EXPECT_FALSE(line.createSendSource()) << "no video attached";
        ASSERT_TRUE(line.attachVideo(kW, kH));
        ASSERT_TRUE(waitFor([&] { return rig.manager->isCameraCapturing(); }, 5000));
        UniRef<FrameProducer> source = line.createSendSource();
        ASSERT_TRUE(source);
        std::vector<uint8_t> frame(pictures[0].size());
        bool matched[2] = {false, false};
        ASSERT_TRUE(waitFor(
            [&] {
                if (source->getFrame(frame.data(), PIXEL_FORMAT_I420) != NF_SUCCESS) return false;
                for (int i = 0; i < 2; ++i) matched[i] = matched[i] || frame == pictures[i];
                return matched[0] && matched[1];
            },
            5000))
            << "the camera's pictures, unchanged, in the line output";
        EXPECT_EQ(source->getWidth(), kW);
        EXPECT_EQ(source->getHeight(), kH);

        const std::vector<uint8_t> remote = picture(kW, kH, 9);
        line.deliverRemote(remote.data(), kW, kH);
        UniRef<UniImgBuffer> shown = line.remotePicture();
        ASSERT_TRUE(shown);
        shown->lock();
        EXPECT_EQ(shown->width, kW);
        EXPECT_EQ(shown->height, kH);
        EXPECT_EQ(std::memcmp(shown->getData(), remote.data(), static_cast<size_t>(kW) * kH), 0);
        shown->unlock();
        line.detachVideo();
        EXPECT_EQ(rig.manager->getCapturerVideo().get(), nullptr);
    }
    avfoundation::setBackend(&rig.cameras);
}

}  // namespace
