// Sent video to an independent receiver: the H.264 our video medium handler
// sends in a call (a Y4M camera through the media manager's video engine to
// the handler's encoder and RTP) is received by ffmpeg from an SDP and must
// decode without a single error line, picture after picture, each close to
// the camera frame it was coded from (the clip draws its frame number into
// every frame, so each decoded picture names its source).
//
// ffmpeg starts listening only once the bit-rate ramp is over and the
// encoder codes the camera's full size, so that it sees one size from its
// first picture on; until then the handler's packets go to a gate in the
// test that drops them. Once ffmpeg's port is bound the gate opens, the
// handler is asked for a key frame, and from the first packet that carries
// the sequence parameter set on the gate passes every packet unchanged: ffmpeg
// never sees a slice whose parameter sets it lacks.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capability/CapabilityVideoH264.h"
#include "media/tests/support/VideoCallEnds.h"
#include "testbed/FreePorts.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/VideoTestPattern.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
constexpr int kClipFrames = 30;
constexpr int kPayloadType = 109;
constexpr int kBitrate = 800000;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;
// Three seconds of pictures for ffmpeg to decode.
constexpr int kPictures = 90;

// ---- the clip: the moving pattern with its frame number ---------------------------------------

// The clip frame's number in five luma blocks of 48 x 48 along the top,
// coarse enough to come through the codec at this rate unharmed.
constexpr video_test_pattern::FrameCounter kCounter{48, 16, 32, 16};

std::vector<std::vector<uint8_t>> makeClip() {
    std::vector<std::vector<uint8_t>> frames(kClipFrames, std::vector<uint8_t>(kFrameBytes));
    for (int n = 0; n < kClipFrames; ++n) {
        video_test_pattern::draw(n, kWidth, kHeight, frames[size_t(n)].data());
        kCounter.draw(n, frames[size_t(n)].data(), kWidth);
    }
    return frames;
}

bool writeY4m(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F" << kFps << ":1 Ip A1:1 C420jpeg\n";
    for (const std::vector<uint8_t>& frame : frames) {
        out << "FRAME\n";
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }
    return bool(out);
}

// ---- the gate between the handler and ffmpeg --------------------------------------------------

// The first NAL unit type of an RTP packet's H.264 payload (a STAP-A's first
// aggregated unit, an FU-A's own type at its start), -1 when there is none.
int firstNalType(const uint8_t* rtp, size_t length) {
    if (length < 12 || (rtp[0] >> 6) != 2) return -1;
    size_t at = 12 + 4 * size_t(rtp[0] & 0x0F);
    if ((rtp[0] & 0x10) != 0) {
        if (at + 4 > length) return -1;
        at += 4 + 4 * ((size_t(rtp[at + 2]) << 8) | rtp[at + 3]);
    }
    if (at >= length) return -1;
    const int type = rtp[at] & 0x1F;
    if (type == 24) return at + 3 < length ? (rtp[at + 3] & 0x1F) : -1;
    if (type == 28) {
        if (at + 1 >= length || (rtp[at + 1] & 0x80) == 0) return -1;
        return rtp[at + 1] & 0x1F;
    }
    return type;
}

// Receives the handler's RTP on a loopback port of its own; once opened, it
// passes every packet from the first one that begins with a sequence
// parameter set on to the receiver's port, and counts what it passed.
class RtpGate {
public:
    RtpGate() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (int attempt = 0; attempt < 5 && fd_ >= 0 && port_ == 0; ++attempt) {
            const int port = loopback_test::freeLoopbackPort(SOCK_DGRAM);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            local.sin_port = htons(static_cast<uint16_t>(port));
            if (port > 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
                port_ = port;
            }
        }
        if (port_ != 0) thread_ = std::thread([this] { run(); });
    }
    ~RtpGate() { stop(); }
    RtpGate(const RtpGate&) = delete;
    RtpGate& operator=(const RtpGate&) = delete;

    bool ready() const { return port_ != 0; }
    int port() const { return port_; }

    // From now on towards 127.0.0.1:port, from the next parameter set on.
    void open(int port) {
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(static_cast<uint16_t>(port));
        opened_.store(true);
    }

    void stop() {
        stopping_.store(true);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    struct Counts {
        uint64_t received = 0;  // every packet that came
        uint64_t passed = 0;    // passed on to the receiver
        uint64_t frames = 0;    // of those, frame ends (marker)
        uint64_t sequenceGaps = 0;
        uint64_t sendFailures = 0;
        int firstType = -1;  // the first passed packet's first NAL unit type
        int payloadType = -1;
        // RTP time stamps of the passed frames, one apart to the next: the
        // fewest and most ticks, and how often a frame's was not after the last.
        int64_t fewestTicks = -1;
        int64_t mostTicks = -1;
        uint64_t stampsNotAfter = 0;
    };
    Counts counts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }

private:
    void run() {
        std::vector<uint8_t> buffer(65536);
        bool passing = false;
        int lastSequence = -1;
        uint32_t lastStamp = 0;
        while (!stopping_.load()) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got <= 0) continue;
            const size_t length = size_t(got);
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_.received;
            if (!opened_.load() || length < 12) continue;
            if (!passing) {
                if (firstNalType(buffer.data(), length) != 7) continue;
                passing = true;
                counts_.firstType = 7;
                counts_.payloadType = buffer[1] & 0x7F;
            }
            const int sequence = (buffer[2] << 8) | buffer[3];
            if (lastSequence >= 0 && sequence != ((lastSequence + 1) & 0xFFFF)) {
                ++counts_.sequenceGaps;
            }
            lastSequence = sequence;
            if (::sendto(fd_, buffer.data(), length, 0, reinterpret_cast<const sockaddr*>(&to_),
                         sizeof to_) != got) {
                ++counts_.sendFailures;
            }
            ++counts_.passed;
            if ((buffer[1] & 0x80) != 0) {
                ++counts_.frames;
                const uint32_t stamp = (uint32_t(buffer[4]) << 24) | (uint32_t(buffer[5]) << 16) |
                                       (uint32_t(buffer[6]) << 8) | buffer[7];
                if (counts_.frames > 1) {
                    const auto ticks = int64_t(int32_t(stamp - lastStamp));
                    if (ticks <= 0) ++counts_.stampsNotAfter;
                    counts_.fewestTicks =
                        counts_.fewestTicks < 0 ? ticks : std::min(counts_.fewestTicks, ticks);
                    counts_.mostTicks = std::max(counts_.mostTicks, ticks);
                }
                lastStamp = stamp;
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
    sockaddr_in to_{};
    std::atomic<bool> opened_{false};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    Counts counts_;
    std::thread thread_;
};

// Whether some process has bound the UDP port (ffmpeg binds the SDP's port
// for RTP and the next one for RTCP once it reads the SDP).
bool udpPortBound(int port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        if (fields >> slot >> local && local.size() > 5 &&
            local.compare(local.size() - 5, 5, hex) == 0) {
            return true;
        }
    }
    return false;
}

UniRef<Capability> h264Capability() {
    auto* capability = new CapabilityVideoH264();
    capability->setProfile(CapabilityVideoH264::PROFILE_BASELINE, false);
    capability->setCustomMaxFS(3600);
    capability->setCustomMaxMBPS(108000);
    capability->setPayloadType(kPayloadType);
    return UniRef<Capability>::adopt(capability);
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(VideoPeers, FfmpegDecodesTheH264OurHandlerSendsInACall) {
    if (findProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchFolder folder;
    const std::vector<std::vector<uint8_t>> clip = makeClip();
    const std::string y4m = folder / "camera.y4m";
    ASSERT_TRUE(writeY4m(y4m, clip));

    video_call_ends::VideoCallEnds ends(y4m);
    std::string why;
    ASSERT_TRUE(ends.cameraOk(&why)) << why;
    video_call_ends::VideoCallEnd* sender = ends.add("sender", true, &why);
    ASSERT_NE(nullptr, sender) << why;

    RtpGate gate;
    ASSERT_TRUE(gate.ready());
    const UniRef<Capability> codec = h264Capability();
    ASSERT_TRUE(sender->startCall(codec.get(), gate.port(), TlcMedium::DIR_TX, kBitrate));
    ASSERT_TRUE(sender->rampDone());
    // The encoder takes the last step's size with one of its next frames.
    ASSERT_TRUE(waitFor(
        [&] {
            return sender->handler()->getEncodingWidth() == kWidth &&
                   sender->handler()->getEncodingHeight() == kHeight;
        },
        5000))
        << sender->handler()->getEncodingWidth() << "x" << sender->handler()->getEncodingHeight();
    ASSERT_TRUE(waitFor([&] { return gate.counts().received > 30; }, 5000));

    const int port = loopback_test::freeLoopbackPorts(2);
    ASSERT_GT(port, 0);
    const std::string sdp = folder / "stream.sdp";
    std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=call\nc=IN IP4 127.0.0.1\nt=0 0\n"
                       << "m=video " << port << " RTP/AVP " << kPayloadType << "\n"
                       << "a=rtpmap:" << kPayloadType << " H264/90000\n"
                       << "a=fmtp:" << kPayloadType << " packetization-mode=1\n";
    const std::string yuv = folder / "decoded.yuv";
    const std::string log = folder / "ffmpeg.log";
    // Every picture ffmpeg decodes is written once (no frame rate of its own
    // to fill or thin out to), stamped in the stream's 90 kHz: our sender
    // stamps a frame when it was taken, so two frames may lie closer than a
    // thirtieth of a second, which would meet in a 30 Hz time base.
    ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start({"ffmpeg",
                              "-hide_banner",
                              "-nostdin",
                              "-loglevel",
                              "error",
                              "-y",
                              "-protocol_whitelist",
                              "file,udp,rtp",
                              "-i",
                              sdp,
                              "-frames:v",
                              std::to_string(kPictures),
                              "-fps_mode",
                              "passthrough",
                              "-enc_time_base",
                              "-1",
                              "-f",
                              "rawvideo",
                              "-pix_fmt",
                              "yuv420p",
                              yuv},
                             log));
    ASSERT_TRUE(waitFor([&] { return udpPortBound(port) || !ffmpeg.running(); }, 10000));
    ASSERT_TRUE(ffmpeg.running()) << test_files::readFile(log);
    const int64_t openedMs = steadyMs();
    gate.open(port);
    sender->handler()->onFastUpdateRequest();
    // Three seconds of pictures, and as long again for a busy machine.
    const int exitCode = ffmpeg.wait(kPictures * 1000 / kFps * 2 + 5000);
    const int64_t endedMs = steadyMs();
    const RtpGate::Counts counts = gate.counts();
    gate.stop();
    const RtpStats sent = sender->rtpStats();
    sender->endCall();

    const std::string messages = test_files::readFile(log);
    EXPECT_EQ(0, exitCode) << messages;
    EXPECT_EQ("", messages);
    EXPECT_EQ(7, counts.firstType);
    EXPECT_EQ(kPayloadType, counts.payloadType);
    EXPECT_EQ(0u, counts.sequenceGaps);
    EXPECT_EQ(0u, counts.sendFailures);
    EXPECT_EQ(0u, counts.stampsNotAfter);

    const std::string out = test_files::readFile(yuv);
    ASSERT_EQ(size_t(kPictures) * kFrameBytes, out.size())
        << out.size() / kFrameBytes << " pictures, " << out.size() % kFrameBytes << " bytes over; "
        << messages;
    std::vector<int> numbers;
    std::vector<double> psnrs;
    // Against the clip frame before: what a picture one frame off measures.
    std::vector<double> previousPsnrs;
    for (size_t at = 0; at + kFrameBytes <= out.size(); at += kFrameBytes) {
        const auto* picture = reinterpret_cast<const uint8_t*>(out.data() + at);
        const int n = kCounter.read(picture, kWidth);
        numbers.push_back(n);
        psnrs.push_back(n < kClipFrames
                            ? video_test_pattern::psnr(clip[size_t(n)].data(), picture, kFrameBytes)
                            : 0.0);
        previousPsnrs.push_back(video_test_pattern::psnr(
            clip[size_t((n + kClipFrames - 1) % kClipFrames)].data(), picture, kFrameBytes));
    }
    // Pictures in the camera's order, each the next clip frame or nearly:
    // the encoder pulls the engine's frames on a clock of its own, so when a
    // camera picture comes late it codes the one before again (a step of 0)
    // and leaves one out after (2), and a thread held up on a busy machine
    // leaves out a few; over a run the pictures follow the camera's time.
    // Never backwards, never a lost run of frames.
    std::ostringstream numbersText;
    for (int n : numbers) numbersText << n << " ";
    int nextFrame = 0;
    int repeated = 0;
    int clipAdvance = 0;
    for (size_t i = 1; i < numbers.size(); ++i) {
        const int step = (numbers[i] - numbers[i - 1] + kClipFrames) % kClipFrames;
        EXPECT_LE(step, 5) << "picture " << i << ": " << numbersText.str();
        if (step == 0) ++repeated;
        if (step == 1) ++nextFrame;
        clipAdvance += step;
    }
    const int steps = kPictures - 1;
    EXPECT_GE(clipAdvance, steps * 9 / 10);
    EXPECT_LE(clipAdvance, steps * 11 / 10);
    // ffmpeg got every frame it decoded and at most as many again on their
    // way through its buffers when it stopped (about half a second here).
    EXPECT_GE(counts.frames, uint64_t(kPictures));
    EXPECT_LE(counts.frames, uint64_t(2 * kPictures));
    double sum = 0;
    for (double psnr : psnrs) sum += psnr;
    const double mean = sum / double(psnrs.size());
    const double lowest = *std::min_element(psnrs.begin(), psnrs.end());
    double previousSum = 0;
    for (double psnr : previousPsnrs) previousSum += psnr;
    const double previousMean = previousSum / double(previousPsnrs.size());
    const int64_t seconds10 = (endedMs - openedMs) / 100;
    std::printf(
        "ffmpeg decoded %d pictures of the %llu frames passed to it (%llu packets, %llu sent by "
        "the handler) in %lld.%lld s; %d of %d steps to the next clip frame, %d repeats, %d "
        "clip frames on, frames %lld to %lld ticks apart; mean PSNR %.2f dB, lowest %.2f dB "
        "(against the clip frame before %.2f dB)\nclip frames: %s\n",
        kPictures, static_cast<unsigned long long>(counts.frames),
        static_cast<unsigned long long>(counts.passed),
        static_cast<unsigned long long>(sent.txRtpPacketsCount.get()),
        static_cast<long long>(seconds10 / 10), static_cast<long long>(seconds10 % 10), nextFrame,
        steps, repeated, clipAdvance, static_cast<long long>(counts.fewestTicks),
        static_cast<long long>(counts.mostTicks), mean, lowest, previousMean,
        numbersText.str().c_str());
    // Measured: a mean of 50.7 to 51.1 dB, the lowest picture 46 to 48 dB,
    // and 19 dB against the clip frame next to the right one. The floors lie
    // 10 dB below what was measured and far above a picture one frame off or
    // a damaged decode.
    EXPECT_GE(mean, 40.0);
    EXPECT_GE(lowest, 35.0);
    RecordProperty("ffmpeg_psnr_mean", std::to_string(mean));
    RecordProperty("ffmpeg_psnr_lowest", std::to_string(lowest));
}

}  // namespace
