// Screen grabbing at 1920 x 1080 under Xvfb at 10 and 30 frames per second:
// our grabber's CPU per frame against FFmpeg's x11grab input grabbing the
// same screen at the same rate in the same run (goal: at most 1.2x its CPU).
// Counters: cpu_ms_per_frame (ours), ffmpeg_cpu_ms_per_frame, ratio. Both are
// steady-state figures: ours over a window that starts once frames flow,
// FFmpeg's as the difference between a long and a short run, so that neither
// side's start-up (process, connection, buffers) is spread over the frames.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "testsupport/DesktopServices.h"

namespace {

constexpr int kSeconds = 3;

double selfCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

class CountingListener : public ListenerCapturer {
public:
    void onCaptured(Capturer*, void* data, int) override {
        if (data != nullptr) ++frames;
    }
    std::atomic<int> frames{0};
};

// FFmpeg's CPU (ms) for a run of x11grab at the rate; -1 on failure.
double ffmpegCpuMs(const std::string& display, int fps, int seconds) {
    const std::string rate = std::to_string(fps);
    const std::string frames = std::to_string(fps * seconds);
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate", rate.c_str(),
               "-video_size", "1920x1080", "-i", display.c_str(), "-frames:v", frames.c_str(), "-f", "null", "-",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

double ffmpegCpuMsPerFrame(const std::string& display, int fps) {
    const double shortRun = ffmpegCpuMs(display, fps, 1);
    const double longRun = ffmpegCpuMs(display, fps, 1 + kSeconds);
    if (shortRun < 0 || longRun < 0) return -1;
    return (longRun - shortRun) / (fps * kSeconds);
}

void screenGrab(benchmark::State& state) {
    const int fps = static_cast<int>(state.range(0));
    XvfbServer xvfb;
    if (!xvfb.start("1920x1080x24")) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::system("xsetroot -solid '#102030'");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto* grabber = new CapturerVideoScreenGrabberFullOSX();
        CountingListener listener;
        grabber->addListener(&listener);
        grabber->setFrameInterval(1000000000LL / fps);
        grabber->setFullScreen(true);
        grabber->start(0);
        while (listener.frames.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double before = selfCpuMs();
        const int firstFrame = listener.frames.load();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        const double used = selfCpuMs() - before;
        const int frames = listener.frames.load() - firstFrame;
        grabber->stop(1000);
        grabber->removeListener(&listener);
        grabber->release();
        ours = frames > 0 ? used / frames : -1;
        theirs = ffmpegCpuMsPerFrame(xvfb.display(), fps);
    }
    state.counters["cpu_ms_per_frame"] = ours;
    state.counters["ffmpeg_cpu_ms_per_frame"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : -1;
}
BENCHMARK(screenGrab)->Arg(10)->Arg(30)->ArgName("fps")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
