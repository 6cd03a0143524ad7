// Screen grabbing at 1920 x 1080 under Xvfb, at 10 and 30 frames per second:
// CPU per frame from the grabbed screen to the I420 picture an encoder takes.
// Both sides do that work: FFmpeg's x11grab input (pointer drawn) converting
// to yuv420p, and our grabber delivering I420 (the path a call uses); our
// grabber's RGB24 frames converted by the listener (bgr24ToI420, mirrored) are
// measured beside them as the path that came before, and FFmpeg handing its
// grabbed frames on untouched (-pix_fmt bgr0 -f null: no pixel is read) as the
// cost of the grab alone. Goal: ours at most 1.2x FFmpeg's CPU.
//
// Equal work, interleaved: each round runs our two paths and FFmpeg one after
// the other, each over the same number of frames once frames flow (start-up
// left out on both sides), and measures the CPU of that window from the
// kernel's per-thread run times (/proc/<pid>/task/*/schedstat, nanoseconds):
// every thread of FFmpeg, our grab thread (which runs the listener too).
// Counters: the medians over the rounds (cpu_ms_per_frame_*), the ratio of
// our I420 path to FFmpeg's, and the spread of that ratio (min and max).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "testsupport/DesktopServices.h"
#include "video/frame/PixelFormat.h"
#include "video/image/FrameConverter.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRounds = 5;
constexpr int kWarmFrames = 5;
constexpr int kSeconds = 2;
constexpr const char* kGrabThread = "CapturerVideo";

// CPU time so far of the threads of a process (those named thread, or all
// when thread is empty), in milliseconds; -1 when the process is gone.
double processCpuMs(pid_t pid, const std::string& thread = "") {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    double ns = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::string name;
        if (!thread.empty() &&
            (!std::getline(std::ifstream(task + "/comm"), name) || name != thread))
            continue;
        std::ifstream in(task + "/schedstat");
        double runNs = 0;
        if (in >> runNs) ns += runNs;
    }
    closedir(dir);
    return ns / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

class FrameCounter : public ListenerCapturer {
public:
    explicit FrameCounter(bool convert) : convert_(convert) {}
    void onCaptured(Capturer* capturer, void* data, int) override {
        if (data == nullptr) return;
        if (convert_) {
            // What a consumer of RGB24 frames does before encoding.
            auto* grabber = static_cast<CapturerVideoScreenGrabber*>(capturer);
            const int w = grabber->getWidth(), h = grabber->getHeight();
            planes_.resize(static_cast<size_t>(w) * h * 3 / 2);
            FrameConverter::bgr24ToI420(static_cast<const uint8_t*>(data), planes_.data(), w, h,
                                        true);
        }
        ++frames;
    }
    std::atomic<int> frames{0};

private:
    bool convert_;
    std::vector<uint8_t> planes_;
};

// Our grabber delivering pixelFormat, over frames counted after the first
// kWarmFrames; -1 when too few frames came.
double ourCpuMsPerFrame(int fps, int pixelFormat, int frames) {
    auto* grabber = new CapturerVideoScreenGrabberFullOSX();
    FrameCounter counter(pixelFormat == PIXEL_FORMAT_RGB24);
    grabber->addListener(&counter);
    grabber->setDeliveredFormat(pixelFormat);
    grabber->setFrameInterval(1000000000LL / fps);
    grabber->setFullScreen(true);
    grabber->start(0);
    auto waitFor = [&](int n) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::seconds(10 + 2 * frames / fps);
        while (counter.frames.load() < n && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return counter.frames.load() >= n;
    };
    double result = -1;
    if (waitFor(kWarmFrames)) {
        const int first = counter.frames.load();
        // The grab thread does all of our side's work (the listener runs on
        // it); the benchmark's own waiting thread is left out.
        const double before = processCpuMs(getpid(), kGrabThread);
        if (waitFor(first + frames)) {
            const double used = processCpuMs(getpid(), kGrabThread) - before;
            result = used / (counter.frames.load() - first);
        }
    }
    grabber->stop(1000);
    grabber->removeListener(&counter);
    grabber->release();
    return result;
}

// FFmpeg's x11grab converting to yuv420p (or, untouched, handing its frames
// on as grabbed), over frames counted after the first kWarmFrames (from its
// progress lines); -1 on failure.
double ffmpegCpuMsPerFrame(const std::string& display, int fps, int frames, bool convert) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const std::string rate = std::to_string(fps);
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execlp("ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-nostats",
               "-progress", "pipe:1", "-stats_period", "0.05", "-f", "x11grab", "-framerate",
               rate.c_str(), "-video_size", size.c_str(), "-i", display.c_str(), "-pix_fmt",
               convert ? "yuv420p" : "bgr0", "-f", "null", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return -1;
    }
    FILE* progress = fdopen(pipeFds[0], "r");
    double result = -1;
    int first = -1;
    double before = 0;
    char line[256];
    while (progress != nullptr && std::fgets(line, sizeof line, progress) != nullptr) {
        int frame = 0;
        if (std::sscanf(line, "frame=%d", &frame) != 1) continue;
        if (first < 0 && frame >= kWarmFrames) {
            first = frame;
            before = processCpuMs(pid);
        } else if (first >= 0 && frame >= first + frames) {
            const double used = processCpuMs(pid) - before;
            if (before >= 0 && used > 0) result = used / (frame - first);
            break;
        }
    }
    kill(pid, SIGTERM);
    if (progress != nullptr) std::fclose(progress);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

void screenGrab(benchmark::State& state) {
    const int fps = static_cast<int>(state.range(0));
    const int frames = fps * kSeconds;
    static XvfbServer* xvfb = nullptr;
    if (xvfb == nullptr) {
        xvfb = new XvfbServer();
        if (!xvfb->start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24")) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        if (std::system("xsetroot -solid '#102030'") != 0) {
            state.SkipWithError("xsetroot failed");
            return;
        }
    }
    std::vector<double> oursI420, oursRgb24, ffmpeg, ffmpegUntouched, ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double i420 = ourCpuMsPerFrame(fps, PIXEL_FORMAT_I420, frames);
            const double rgb24 = ourCpuMsPerFrame(fps, PIXEL_FORMAT_RGB24, frames);
            const double theirs = ffmpegCpuMsPerFrame(xvfb->display(), fps, frames, true);
            const double untouched = ffmpegCpuMsPerFrame(xvfb->display(), fps, frames, false);
            if (i420 <= 0 || rgb24 <= 0 || theirs <= 0 || untouched <= 0) {
                state.SkipWithError("a run gave no figure");
                return;
            }
            oursI420.push_back(i420);
            oursRgb24.push_back(rgb24);
            ffmpeg.push_back(theirs);
            ffmpegUntouched.push_back(untouched);
            ratios.push_back(i420 / theirs);
        }
    }
    state.counters["cpu_ms_per_frame_i420"] = median(oursI420);
    state.counters["cpu_ms_per_frame_rgb24_then_i420"] = median(oursRgb24);
    state.counters["ffmpeg_cpu_ms_per_frame_yuv420p"] = median(ffmpeg);
    state.counters["ffmpeg_cpu_ms_per_frame_untouched"] = median(ffmpegUntouched);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(screenGrab)
    ->Arg(10)
    ->Arg(30)
    ->ArgName("fps")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
