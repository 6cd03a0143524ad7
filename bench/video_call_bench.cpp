// The video path of one call at 1280 x 720, 30 frames a second, 1 Mbit/s
// H.264, ours against openh264's own API coding and decoding the same frames
// with the same settings: the CPU a frame costs.
//
// Ours: two of our endpoints in this process (core/media/tests/support/
// VideoCallEnds.h), each a media manager with the video handler on its
// call's medium, one sending and one receiving over RTP on 127.0.0.1. The
// sender's camera plays a YUV4MPEG2 clip of the moving test pattern; its
// video engine composes line 0's output, which the handler's H.264 encoder
// pulls through the engine's frame producer and sends; the far handler
// assembles the received frames, its decoder thread decodes them (openh264,
// the decoder the process's probe leads to) and publishes each picture as
// the line's remote video, which the far engine shows in "VCOMP_MAIN". The
// bit-rate ramp is moved through on the handler's clock before the
// measurement, and no load events arrive, so the encoder codes the full
// size at the full rate. CPU: every thread of the process but the
// benchmark's own (which only waits and looks at the far picture) over the
// measured seconds, by thread name beside the total, per picture the far
// decoder published.
//
// The reference: the same clip's frames, each copied as a camera frame
// would be, coded by openh264's ISVCEncoder with the parameters our layer
// gives it at this size and rate (the thread count read from our encoder's
// log) and decoded by openh264's ISVCDecoder, one frame after the other on
// the benchmark's thread, its picture copied out; CPU of the whole process
// (the encoder's worker threads counted) per frame.
//
// Both report the mean PSNR of what they decoded against the clip's frame
// it came from (ours: the picture "VCOMP_MAIN" holds, looked at every
// quarter second) and the bits a frame took, so that the two did the same
// work. `--call_seconds=N` measures N seconds of the call (default 3),
// `--call_bitrate=N` sends N bit/s instead of 1 Mbit/s.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "OpenH264Picture.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH264.h"
#include "devicemodel/DeviceListeners.h"
#include "media/tests/support/VideoCallEnds.h"
#include "media/video/CapturerVideoDecoder.h"
#include "media/video/VideoDecoder.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/VideoTestPattern.h"
#include "video/encoder/EncoderH264IPP.h"
#include "video/encoder/VideoEncoderH264.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kClipFrames = 30;
constexpr int kPayloadType = 109;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;
constexpr int kWarmUpMs = 1000;

double& callSeconds() {
    static double seconds = 3.0;
    return seconds;
}
int& callBitrate() {
    static int bitrate = 1000000;
    return bitrate;
}

// ---- the clip --------------------------------------------------------------------------------

// The frame counter: the clip frame's number in five luma blocks of 64 x 64
// along the top, big enough to come through the codec at this rate unharmed.
constexpr video_test_pattern::FrameCounter kCounter{64, 32, 64, 32};

const std::vector<std::vector<uint8_t>>& clip() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> all(kClipFrames, std::vector<uint8_t>(kFrameBytes));
        for (int n = 0; n < kClipFrames; ++n) {
            video_test_pattern::draw(n, kWidth, kHeight, all[size_t(n)].data());
            kCounter.draw(n, all[size_t(n)].data(), kWidth);
        }
        return all;
    }();
    return frames;
}

bool writeClipY4m(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F" << kFps << ":1 Ip A1:1 C420jpeg\n";
    for (const std::vector<uint8_t>& frame : clip()) {
        out << "FRAME\n";
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }
    return bool(out);
}

// The clip frame a decoded picture came from: the best PSNR of the luma
// against every frame.
double bestPsnr(const uint8_t* picture) {
    double best = 0;
    for (const std::vector<uint8_t>& frame : clip())
        best = std::max(best,
                        video_test_pattern::psnr(frame.data(), picture, size_t(kWidth) * kHeight));
    return best;
}

// ---- CPU by thread -------------------------------------------------------------------------

// A thread's CPU clock from its id (the kernel's per-thread clock ids).
clockid_t threadClock(pid_t tid) {
    return clockid_t((~unsigned(tid) << 3) | 6u);
}

double clockNs(clockid_t id) {
    timespec at{};
    if (clock_gettime(id, &at) != 0) return -1;
    return double(at.tv_sec) * 1e9 + double(at.tv_nsec);
}

struct ThreadCpu {
    std::string name;
    double ns = 0;
};

std::map<pid_t, ThreadCpu> threadCpu() {
    std::map<pid_t, ThreadCpu> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const pid_t tid = pid_t(std::atol(entry->d_name));
        const double ns = clockNs(threadClock(tid));
        if (ns < 0) continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        threads[tid] = {name, ns};
    }
    closedir(dir);
    return threads;
}

pid_t ownTid() {
    return pid_t(syscall(SYS_gettid));
}

// ---- the results, printed together at the end ---------------------------------------------

struct Result {
    bool ran = false;
    int frames = 0;
    double cpuMsPerFrame = 0;
    double meanPsnr = 0;
    double kbitPerFrame = 0;
    int threads = 0;
    std::map<std::string, double> byName;  // ms per frame
    std::vector<double> latencies;         // ours: camera to the far view, ms
    int playoutDelayMs = 0;                // ours: the far queue's fixed delay
    double encodeMsPerFrame = 0;           // the reference: coding (with the camera copy)
    double decodeMsPerFrame = 0;           // and decoding (with the picture's copy)
};
Result& ours() {
    static Result r;
    return r;
}
Result& reference() {
    static Result r;
    return r;
}

UniRef<Capability> h264At720p() {
    auto* capability = new CapabilityVideoH264();
    capability->setProfile(CapabilityVideoH264::PROFILE_BASELINE, false);
    capability->setCustomMaxFS(3600);
    capability->setCustomMaxMBPS(108000);
    capability->setPayloadType(kPayloadType);
    return UniRef<Capability>::adopt(capability);
}

// Counts the pictures the decoder thread publishes.
class PictureCounter : public ListenerCapturer {
public:
    void onCaptured(Capturer*, void*, int) override { count.fetch_add(1); }
    std::atomic<int> count{0};
};

// The threads the handler's H.264 encoder codes with (0: none known).
int encoderThreads(MediumHandlerV* handler) {
    const UniRef<VideoEncoder> encoder = handler->getEncoder();
    auto* h264 = dynamic_cast<VideoEncoderH264*>(encoder.get());
    EncoderH264IPP* codec = h264 != nullptr ? h264->getH264Encoder() : nullptr;
    return codec != nullptr ? codec->getUsedThreads() : 0;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

constexpr double kLatencySeconds = 2.0;

// How long each frame takes from the camera to the far "VCOMP_MAIN": for
// kLatencySeconds, every millisecond, the camera's count of pictures handed
// on (the n-th is clip frame (n - 1) mod 30, one session from the start)
// and the counter the far picture shows; each new counter seen is matched
// to the last time the camera handed that clip frame on before it. The
// camera's count moves once the engine took the frame (its conversion, a
// fraction of a millisecond, is not counted); the desktop view would draw
// the far picture at its next pull, some 30 times a second, after it.
std::vector<double> cameraToViewMs(avfoundation::Y4mBackend& camera,
                                   video_call_ends::VideoCallEnd& far) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<Clock::time_point>> handedOn(kClipFrames);
    std::vector<std::pair<int, Clock::time_point>> seen;
    int64_t lastCount = camera.framesDelivered();
    int lastShown = -1;
    const Clock::time_point end =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kLatencySeconds));
    while (Clock::now() < end) {
        const int64_t count = camera.framesDelivered();
        const Clock::time_point now = Clock::now();
        for (int64_t n = lastCount + 1; n <= count; ++n)
            handedOn[size_t((n - 1) % kClipFrames)].push_back(now);
        lastCount = count;
        const UniRef<UniImgBuffer> picture = far.remotePicture();
        if (picture) {
            picture->lock();
            const bool full = picture->width == kWidth && picture->height == kHeight;
            const int shown = full ? kCounter.read(picture->getData(), kWidth) : -1;
            picture->unlock();
            if (shown >= 0 && shown < kClipFrames && shown != lastShown)
                seen.push_back({shown, Clock::now()});
            lastShown = shown;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> latencies;
    for (const auto& [frame, at] : seen) {
        const std::vector<Clock::time_point>& times = handedOn[size_t(frame)];
        for (auto it = times.rbegin(); it != times.rend(); ++it) {
            if (*it <= at) {
                const double ms = std::chrono::duration<double, std::milli>(at - *it).count();
                if (ms < 1000.0 / kFps * kClipFrames) latencies.push_back(ms);
                break;
            }
        }
    }
    return latencies;
}

// ---- ours ---------------------------------------------------------------------------------

void BM_OurCall(benchmark::State& state) {
    for (auto _ : state) {
        ScratchFolder folder;
        const std::string y4m = folder / "clip.y4m";
        if (!writeClipY4m(y4m)) {
            state.SkipWithError("cannot write the clip");
            return;
        }
        video_call_ends::VideoCallEnds ends(y4m);
        std::string why;
        video_call_ends::VideoCallEnd* a = nullptr;
        video_call_ends::VideoCallEnd* b = nullptr;
        if (ends.cameraOk(&why)) a = ends.add("a", true, &why);
        if (a != nullptr) b = ends.add("b", false, &why);
        if (b == nullptr) {
            state.SkipWithError(why.c_str());
            return;
        }
        const UniRef<Capability> codec = h264At720p();
        if (!b->startCall(codec.get(), a->rtpPort(), TlcMedium::DIR_RX, 0) ||
            !a->startCall(codec.get(), b->rtpPort(), TlcMedium::DIR_TX, callBitrate())) {
            state.SkipWithError("the sending handler chose no codec or made no encoder");
            return;
        }
        const UniRef<VideoDecoder> decoder =
            UniRef<VideoDecoder>::adopt(b->handler()->getDecoder());
        if (!decoder) {
            state.SkipWithError("the receiving handler has no decoder");
            return;
        }
        const UniRef<PictureCounter> counter = UniRef<PictureCounter>::adopt(new PictureCounter());
        decoder->getOutput()->addListener(counter.get());
        if (!a->rampDone()) {
            decoder->getOutput()->removeListener(counter.get());
            state.SkipWithError("the encoder did not take the ramp's steps");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWarmUpMs));
        const int encodingWidth = a->handler()->getEncodingWidth();
        const int encodingHeight = a->handler()->getEncodingHeight();
        const int bitrate = a->handler()->getEncoderBitrate();
        const int threadsUsed = encoderThreads(a->handler());

        const pid_t self = ownTid();
        const auto before = threadCpu();
        const int framesBefore = counter->count.load();
        const RtpStats sentBefore = a->rtpStats();
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double>(callSeconds());
        double psnrSum = 0;
        int looks = 0;
        int wrongSize = 0;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const UniRef<UniImgBuffer> picture = b->remotePicture();
            if (!picture) continue;
            picture->lock();
            if (picture->width == kWidth && picture->height == kHeight &&
                picture->pixelFormat == PIXEL_FORMAT_I420) {
                psnrSum += bestPsnr(picture->getData());
                ++looks;
            } else {
                ++wrongSize;
            }
            picture->unlock();
        }
        const auto after = threadCpu();
        const int frames = counter->count.load() - framesBefore;
        const RtpStats sentAfter = a->rtpStats();
        const std::vector<double> latencies = cameraToViewMs(ends.camera(), *b);
        const int playoutDelayMs = b->handler()->getPlayoutDelayMs();
        decoder->getOutput()->removeListener(counter.get());
        a->endCall();
        b->endCall();

        Result& result = ours();
        result.ran = true;
        result.frames = frames;
        result.threads = threadsUsed;
        double totalNs = 0;
        for (const auto& [tid, thread] : after) {
            if (tid == self) continue;
            const auto was = before.find(tid);
            const double used = thread.ns - (was != before.end() ? was->second.ns : 0);
            totalNs += used;
            if (frames > 0) result.byName[thread.name] += used / 1e6 / frames;
        }
        result.cpuMsPerFrame = frames > 0 ? totalNs / 1e6 / frames : -1;
        result.latencies = latencies;
        result.playoutDelayMs = playoutDelayMs;
        result.meanPsnr = looks > 0 ? psnrSum / looks : -1;
        const double bytes = double(sentAfter.txRtpBytesPayloadCount.get() -
                                    sentBefore.txRtpBytesPayloadCount.get());
        result.kbitPerFrame = frames > 0 ? bytes * 8 / 1000 / frames : -1;

        state.SetIterationTime(result.cpuMsPerFrame / 1000.0);
        state.counters["cpu_ms_per_frame"] = result.cpuMsPerFrame;
        state.counters["frames"] = frames;
        state.counters["fps"] = frames / callSeconds();
        state.counters["psnr_db"] = result.meanPsnr;
        state.counters["kbit_per_frame"] = result.kbitPerFrame;
        state.counters["encoder_threads"] = result.threads;
        state.counters["camera_to_view_ms"] = percentile(latencies, 0.5);
        std::string threads;
        for (const auto& [name, ms] : result.byName) {
            if (ms >= 0.05) {
                char item[96];
                std::snprintf(item, sizeof item, " %s=%.2f", name.c_str(), ms);
                threads += item;
            }
        }
        std::printf("ours: encoding %dx%d at %d bit/s; CPU by thread, ms per frame:%s\n",
                    encodingWidth, encodingHeight, bitrate, threads.c_str());
        if (encodingWidth != kWidth || encodingHeight != kHeight)
            state.SkipWithError("the handler did not encode the full size");
        else if (frames < callSeconds() * kFps / 2)
            state.SkipWithError("the far decoder published too few pictures");
        else if (looks == 0 || wrongSize > 0)
            state.SkipWithError("VCOMP_MAIN did not show the far picture at the full size");
        else if (latencies.size() < size_t(kLatencySeconds * kFps / 2))
            state.SkipWithError("too few frame numbers read back from VCOMP_MAIN");
    }
}
BENCHMARK(BM_OurCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the reference: openh264's own API ---------------------------------------------------------

// The parameters our layer gives openh264 for people video at this size,
// rate and frame rate (platform/umc_h264's back-end over what the H.264
// front-end fills in): real-time camera usage, bit-rate control, Baseline,
// one reference picture, no frame skipping by the library, slices of at
// most 1250 bytes, the whole QP range, no periodic key frame.
SEncParamExt referenceParams(int threads) {
    SEncParamExt ext;
    std::memset(&ext, 0, sizeof ext);
    ISVCEncoder* probe = nullptr;
    WelsCreateSVCEncoder(&probe);
    probe->GetDefaultParams(&ext);
    WelsDestroySVCEncoder(probe);
    ext.iUsageType = CAMERA_VIDEO_REAL_TIME;
    ext.iPicWidth = kWidth;
    ext.iPicHeight = kHeight;
    ext.iTargetBitrate = callBitrate();
    ext.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    ext.iRCMode = RC_BITRATE_MODE;
    ext.fMaxFrameRate = float(kFps);
    ext.iTemporalLayerNum = 1;
    ext.iSpatialLayerNum = 1;
    ext.bEnableFrameSkip = false;
    ext.iNumRefFrame = 1;
    ext.iEntropyCodingModeFlag = 0;
    ext.uiIntraPeriod = 0;
    ext.eSpsPpsIdStrategy = CONSTANT_ID;
    ext.bPrefixNalAddingCtrl = false;
    ext.bEnableSSEI = false;
    ext.iMultipleThreadIdc = static_cast<unsigned short>(std::clamp(threads, 1, 16));
    ext.iLoopFilterDisableIdc = 0;
    ext.iMinQp = 1;
    ext.iMaxQp = 51;
    SSpatialLayerConfig& layer = ext.sSpatialLayers[0];
    layer.iVideoWidth = kWidth;
    layer.iVideoHeight = kHeight;
    layer.fFrameRate = float(kFps);
    layer.iSpatialBitrate = callBitrate();
    layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.uiLevelIdc = LEVEL_UNKNOWN;
    layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
    layer.sSliceArgument.uiSliceSizeConstraint = 1250;
    ext.uiMaxNalSize = 1250;
    return ext;
}

void BM_Openh264Reference(benchmark::State& state) {
    // The same thread count as our encoder, once ours has run.
    const int threads = ours().threads > 0 ? ours().threads : 1;
    const int frames = std::max(ours().frames, int(callSeconds() * kFps));
    for (auto _ : state) {
        ISVCEncoder* encoder = nullptr;
        ISVCDecoder* decoder = nullptr;
        if (WelsCreateSVCEncoder(&encoder) != 0 || WelsCreateDecoder(&decoder) != 0) {
            state.SkipWithError("openh264 made no encoder or decoder");
            return;
        }
        int quiet = WELS_LOG_QUIET;
        encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
        SEncParamExt ext = referenceParams(threads);
        int format = videoFormatI420;
        SDecodingParam decoding;
        std::memset(&decoding, 0, sizeof decoding);
        decoding.sVideoProperty.size = sizeof(decoding.sVideoProperty);
        decoding.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        decoding.eEcActiveIdc = ERROR_CON_SLICE_COPY;
        if (encoder->InitializeExt(&ext) != 0 ||
            encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != 0 ||
            decoder->Initialize(&decoding) != 0) {
            state.SkipWithError("openh264 did not take the parameters");
            return;
        }
        std::vector<uint8_t> camera(kFrameBytes);
        std::vector<uint8_t> bitstream;
        std::vector<uint8_t> picture(kFrameBytes);
        double cpuNs = 0;
        double encodeNs = 0;
        double decodeNs = 0;
        double psnrSum = 0;
        int looks = 0;
        int decoded = 0;
        double bytes = 0;
        for (int n = 0; n < frames; ++n) {
            const std::vector<uint8_t>& source = clip()[size_t(n % kClipFrames)];
            const double t0 = clockNs(CLOCK_PROCESS_CPUTIME_ID);
            std::memcpy(camera.data(), source.data(), kFrameBytes);
            SSourcePicture in =
                openh264Picture(camera.data(), kWidth, kHeight, (long long)n * 1000 / kFps);
            SFrameBSInfo info{};
            if (encoder->EncodeFrame(&in, &info) != cmResultSuccess) break;
            bitstream.clear();
            for (int l = 0; l < info.iLayerNum; ++l) {
                const SLayerBSInfo& layer = info.sLayerInfo[l];
                int size = 0;
                for (int i = 0; i < layer.iNalCount; ++i) size += layer.pNalLengthInByte[i];
                bitstream.insert(bitstream.end(), layer.pBsBuf, layer.pBsBuf + size);
            }
            bytes += double(bitstream.size());
            const double t1 = clockNs(CLOCK_PROCESS_CPUTIME_ID);
            encodeNs += t1 - t0;
            bool got = false;
            if (!bitstream.empty()) {
                uint8_t* planes[3] = {nullptr, nullptr, nullptr};
                SBufferInfo out;
                std::memset(&out, 0, sizeof out);
                decoder->DecodeFrameNoDelay(bitstream.data(), int(bitstream.size()), planes, &out);
                if (out.iBufferStatus == 1) {
                    const int yStride = out.UsrData.sSystemBuffer.iStride[0];
                    const int cStride = out.UsrData.sSystemBuffer.iStride[1];
                    uint8_t* y = picture.data();
                    uint8_t* u = y + kWidth * kHeight;
                    uint8_t* v = u + kWidth * kHeight / 4;
                    for (int row = 0; row < kHeight; ++row)
                        std::memcpy(y + row * kWidth, planes[0] + row * yStride, kWidth);
                    for (int row = 0; row < kHeight / 2; ++row) {
                        std::memcpy(u + row * (kWidth / 2), planes[1] + row * cStride, kWidth / 2);
                        std::memcpy(v + row * (kWidth / 2), planes[2] + row * cStride, kWidth / 2);
                    }
                    got = true;
                    ++decoded;
                }
            }
            const double t2 = clockNs(CLOCK_PROCESS_CPUTIME_ID);
            decodeNs += t2 - t1;
            cpuNs += t2 - t0;
            // As often as ours is looked at (every quarter second of frames).
            if (got && n % (kFps / 4) == 0) {
                psnrSum += bestPsnr(picture.data());
                ++looks;
            }
        }
        encoder->Uninitialize();
        WelsDestroySVCEncoder(encoder);
        decoder->Uninitialize();
        WelsDestroyDecoder(decoder);

        Result& result = reference();
        result.ran = true;
        result.frames = decoded;
        result.threads = threads;
        result.cpuMsPerFrame = decoded > 0 ? cpuNs / 1e6 / decoded : -1;
        result.encodeMsPerFrame = decoded > 0 ? encodeNs / 1e6 / decoded : -1;
        result.decodeMsPerFrame = decoded > 0 ? decodeNs / 1e6 / decoded : -1;
        result.meanPsnr = looks > 0 ? psnrSum / looks : -1;
        result.kbitPerFrame = decoded > 0 ? bytes * 8 / 1000 / decoded : -1;
        state.counters["encode_ms_per_frame"] = result.encodeMsPerFrame;
        state.counters["decode_ms_per_frame"] = result.decodeMsPerFrame;
        state.SetIterationTime(result.cpuMsPerFrame / 1000.0);
        state.counters["cpu_ms_per_frame"] = result.cpuMsPerFrame;
        state.counters["frames"] = decoded;
        state.counters["psnr_db"] = result.meanPsnr;
        state.counters["kbit_per_frame"] = result.kbitPerFrame;
        state.counters["encoder_threads"] = threads;
        if (decoded < frames - 2) state.SkipWithError("openh264 decoded too few of its frames");
    }
}
BENCHMARK(BM_Openh264Reference)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void printSummary() {
    const Result& o = ours();
    const Result& r = reference();
    std::printf("\nsummary (1280x720, %d fps, %d bit/s H.264, %.1f s of the call)\n", kFps,
                callBitrate(), callSeconds());
    if (o.ran) {
        std::printf(
            "ours: %.2f ms of CPU per frame over %d frames (%d encoder threads), %.1f kbit a "
            "frame, PSNR %.2f dB\n",
            o.cpuMsPerFrame, o.frames, o.threads, o.kbitPerFrame, o.meanPsnr);
        std::printf(
            "ours: camera to the far VCOMP_MAIN %.1f ms median [%.1f-%.1f, 10th-90th "
            "percentile] over %zu frames (the far packet queue's fixed delay %d ms of it)\n",
            percentile(o.latencies, 0.5), percentile(o.latencies, 0.1),
            percentile(o.latencies, 0.9), o.latencies.size(), o.playoutDelayMs);
        std::printf("ours by thread, ms per frame:");
        for (const auto& [name, ms] : o.byName) {
            if (ms >= 0.05) std::printf(" %s=%.2f", name.c_str(), ms);
        }
        std::printf("\n");
    }
    if (r.ran) {
        std::printf(
            "openh264 API: %.2f ms of CPU per frame (coding %.2f, decoding %.2f) over %d frames "
            "(%d encoder threads), %.1f kbit a frame, PSNR %.2f dB\n",
            r.cpuMsPerFrame, r.encodeMsPerFrame, r.decodeMsPerFrame, r.frames, r.threads,
            r.kbitPerFrame, r.meanPsnr);
    }
    if (o.ran && r.ran && r.cpuMsPerFrame > 0)
        std::printf("ratio: CPU per frame %.2f (goal 1.3)\n", o.cpuMsPerFrame / r.cpuMsPerFrame);
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithSummary(
        argc, argv,
        {{"--call_seconds=", [](const char* v) { callSeconds() = std::max(0.5, std::atof(v)); }},
         {"--call_bitrate=",
          [](const char* v) { callBitrate() = std::clamp(std::atoi(v), 64000, 8000000); }}},
        printSummary);
}
