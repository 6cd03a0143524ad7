// Capture-to-render latency and CPU of the audio devices through a PulseAudio
// daemon of the benchmark's own, against pacat and parec on the same path at
// the same 20-ms fragments: a click is played into the null sink and found
// again on its monitor.
//
//   BM_ClickLatencyDevices: CoreAudioRenderer -> null sink -> monitor -> CoreAudioCapturer
//   BM_ClickLatencyPacatParec: pacat (fed through a pipe) -> null sink -> monitor -> parec (read
//   through a pipe) BM_ClickLatencyPaSimple: pa_simple playback -> null sink -> monitor ->
//   pa_simple record, in this
//     process, with the buffer attributes of our streams (a 20-ms record fragment; playback three
//     blocks long, starting after one): the fair reference, since the tools' pipes buffer far
//     beyond their fragment.
// The counter "cpu_ms_per_s" is the CPU time per second of audio: this
// process (our capture and render threads) or the two tools' processes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioDucking.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "testsupport/DesktopServices.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 960;
constexpr int16_t kClick = 20000;
constexpr int kClickThreshold = 8000;

PulseAudioDaemon* benchDaemon() {
    static PulseAudioDaemon* daemon = [] {
        auto* d = new PulseAudioDaemon();
        if (!d->start()) {
            delete d;
            return static_cast<PulseAudioDaemon*>(nullptr);
        }
        return d;
    }();
    return daemon;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
           usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

double childCpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// CPU milliseconds per thread name of this process.
std::map<std::string, double> threadCpuMs() {
    std::map<std::string, double> result;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return result;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream commFile(base + "/comm");
        std::string name;
        std::getline(commFile, name);
        std::ifstream statFile(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(statFile)),
                         std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; fields >> field && i <= 15; ++i) {
            if (i == 14 || i == 15) ticks += std::stol(field);
        }
        result[name] += ticks * 1000.0 / sysconf(_SC_CLK_TCK);
    }
    closedir(tasks);
    return result;
}

// One click per iteration: arms it, waits up to 2 s for it to be found and
// takes its latency (a missed click counts 2 s). Besides the mean, the
// median of the found clicks, which a loaded machine disturbs least, and
// cpuMs()'s growth per second ("cpu_ms_per_s"). Returns the wall seconds.
double measureClicks(benchmark::State& state, std::atomic<bool>& armed, std::atomic<bool>& seen,
                     const Clock::time_point& sent, const Clock::time_point& found,
                     const std::function<double()>& cpuMs) {
    std::vector<double> latencies;
    int missed = 0;
    const double cpuStart = cpuMs();
    const auto wallStart = Clock::now();
    for (auto _ : state) {
        seen = false;
        armed = true;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (!seen && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double seconds = std::chrono::duration<double>(found - sent).count();
        if (seen) {
            latencies.push_back(seconds);
        } else {
            ++missed;
        }
        state.SetIterationTime(seen ? seconds : 2.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    state.counters["cpu_ms_per_s"] = (cpuMs() - cpuStart) / wall;
    state.counters["missed"] = missed;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_ms"] = latencies[latencies.size() / 2] * 1e3;
    }
    return wall;
}

// Plays silence with a click on request; stamps the moment the click block is handed over.
class ClickSource : public ListenerRenderer {
public:
    bool onRenderedSamples(Renderer*, void* samples, int byteLength, int) override {
        auto* out = static_cast<int16_t*>(samples);
        std::fill(out, out + byteLength / 2, 0);
        if (armed.exchange(false)) {
            out[0] = kClick;
            sent = Clock::now();
        }
        return true;
    }
    std::atomic<bool> armed{false};
    Clock::time_point sent;
};

class ClickFinder : public ListenerCapturer {
public:
    void onCaptured(Capturer*, void* data, int byteCount) override {
        const auto* s = static_cast<const int16_t*>(data);
        for (int i = 0; i < byteCount / 2; ++i) {
            if (s[i] > kClickThreshold) {
                // The block ends now; the click lies (block length - i) samples before its end.
                found = Clock::now() -
                        std::chrono::microseconds((byteCount / 2 - i) * 1000000LL / 48000);
                seen = true;
                return;
            }
        }
    }
    std::atomic<bool> seen{false};
    Clock::time_point found;
};

void BM_ClickLatencyDevices(benchmark::State& state) {
    if (benchDaemon() == nullptr) {
        state.SkipWithError("no PulseAudio daemon");
        return;
    }
    auto* renderer = new CoreAudioRenderer(UniStr("Null"), PulseAudioDaemon::kSink);
    auto* capturer = new CoreAudioCapturer(UniStr("Monitor"), PulseAudioDaemon::kMonitor);
    ClickSource source;
    ClickFinder finder;
    renderer->addListener(&source);
    capturer->addListener(&finder);
    capturer->start();
    renderer->setEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::map<std::string, double> threadsStart = threadCpuMs();
    const double wall =
        measureClicks(state, source.armed, finder.seen, source.sent, finder.found, processCpuMs);
    for (const auto& [name, ms] : threadCpuMs()) {
        const auto before = threadsStart.find(name);
        const double used = ms - (before != threadsStart.end() ? before->second : 0);
        if (used > 0) state.counters["cpu_" + name] = used / wall;
    }
    renderer->setEnabled(false);
    capturer->stop();
    renderer->removeListener(&source);
    capturer->removeListener(&finder);
    renderer->release();
    capturer->release();
}
BENCHMARK(BM_ClickLatencyDevices)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

pid_t spawnWithPipe(std::vector<std::string> args, int childFd, int* parentEnd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childFd == 0 ? fds[0] : fds[1], childFd);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(childFd == 0 ? fds[0] : fds[1]);
    *parentEnd = childFd == 0 ? fds[1] : fds[0];
    return pid;
}

void BM_ClickLatencyPacatParec(benchmark::State& state) {
    if (benchDaemon() == nullptr) {
        state.SkipWithError("no PulseAudio daemon");
        return;
    }
    const std::vector<std::string> format = {"--rate=48000", "--channels=1", "--format=s16le",
                                             "--raw", "--latency-msec=20"};
    std::vector<std::string> play = {"pacat", "--device=" + std::string(PulseAudioDaemon::kSink)};
    std::vector<std::string> record = {"parec",
                                       "--device=" + std::string(PulseAudioDaemon::kMonitor)};
    play.insert(play.end(), format.begin(), format.end());
    record.insert(record.end(), format.begin(), format.end());
    int writeEnd = -1, readEnd = -1;
    const pid_t pacat = spawnWithPipe(play, 0, &writeEnd);
    const pid_t parec = spawnWithPipe(record, 1, &readEnd);
    std::atomic<bool> running{true}, armed{false}, seen{false};
    Clock::time_point sent, found;
    std::thread writer([&] {
        std::vector<int16_t> block(kBlock, 0);
        auto next = Clock::now();
        while (running) {
            std::fill(block.begin(), block.end(), 0);
            if (armed.exchange(false)) {
                block[0] = kClick;
                sent = Clock::now();
            }
            if (write(writeEnd, block.data(), block.size() * 2) < 0) break;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    });
    std::thread reader([&] {
        std::vector<int16_t> block(kBlock);
        while (running) {
            pollfd readable{readEnd, POLLIN, 0};
            if (poll(&readable, 1, 100) != 1) continue;
            const ssize_t n = read(readEnd, block.data(), block.size() * 2);
            if (n <= 0) break;
            const auto now = Clock::now();
            for (ssize_t i = 0; i < n / 2; ++i) {
                if (block[static_cast<size_t>(i)] > kClickThreshold) {
                    found = now - std::chrono::microseconds((n / 2 - i) * 1000000LL / 48000);
                    seen = true;
                }
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    measureClicks(state, armed, seen, sent, found,
                  [&] { return childCpuMs(pacat) + childCpuMs(parec); });
    running = false;
    close(writeEnd);
    writer.join();
    kill(parec, SIGTERM);
    kill(pacat, SIGTERM);
    reader.join();
    close(readEnd);
    waitpid(pacat, nullptr, 0);
    waitpid(parec, nullptr, 0);
}
BENCHMARK(BM_ClickLatencyPacatParec)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// The same click loop on two pa_simple connections: a writer thread hands
// 20-ms blocks to pa_simple_write (which blocks while the server's buffer is
// full, so the server paces it) and a reader thread takes 20-ms blocks from
// pa_simple_read.
void BM_ClickLatencyPaSimple(benchmark::State& state) {
    if (benchDaemon() == nullptr) {
        state.SkipWithError("no PulseAudio daemon");
        return;
    }
    const pa_sample_spec sampleFormat = {PA_SAMPLE_S16LE, 48000, 1};
    const uint32_t blockBytes = kBlock * 2;
    pa_buffer_attr playAttributes;
    std::memset(&playAttributes, 0xff, sizeof playAttributes);
    playAttributes.tlength = blockBytes * 3;
    playAttributes.prebuf = blockBytes;
    pa_buffer_attr recordAttributes;
    std::memset(&recordAttributes, 0xff, sizeof recordAttributes);
    recordAttributes.fragsize = blockBytes;
    int error = 0;
    pa_simple* play = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, PulseAudioDaemon::kSink,
                                    "click", &sampleFormat, nullptr, &playAttributes, &error);
    pa_simple* record =
        pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, PulseAudioDaemon::kMonitor, "find",
                      &sampleFormat, nullptr, &recordAttributes, &error);
    if (play == nullptr || record == nullptr) {
        state.SkipWithError(pa_strerror(error));
        if (play != nullptr) pa_simple_free(play);
        if (record != nullptr) pa_simple_free(record);
        return;
    }
    std::atomic<bool> running{true}, armed{false}, seen{false};
    Clock::time_point sent, found;
    std::thread writer([&] {
        std::vector<int16_t> block(kBlock, 0);
        while (running) {
            std::fill(block.begin(), block.end(), 0);
            if (armed.exchange(false)) {
                block[0] = kClick;
                sent = Clock::now();
            }
            int writeError = 0;
            if (pa_simple_write(play, block.data(), blockBytes, &writeError) < 0) break;
        }
    });
    std::thread reader([&] {
        std::vector<int16_t> block(kBlock);
        while (running) {
            int readError = 0;
            if (pa_simple_read(record, block.data(), blockBytes, &readError) < 0) break;
            const auto now = Clock::now();
            for (int i = 0; i < kBlock; ++i) {
                if (block[static_cast<size_t>(i)] > kClickThreshold) {
                    found = now - std::chrono::microseconds((kBlock - i) * 1000000LL / 48000);
                    seen = true;
                    break;
                }
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    measureClicks(state, armed, seen, sent, found, processCpuMs);
    running = false;
    writer.join();  // the server keeps taking blocks, so the write returns
    reader.join();  // and the monitor keeps delivering them
    pa_simple_free(play);
    pa_simple_free(record);
}
BENCHMARK(BM_ClickLatencyPaSimple)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
