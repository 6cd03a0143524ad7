// Glass-to-glass latency of a video call, ours against baresip's, both at
// 1280 x 720, 15 frames a second and 1024 kbit/s H.264 on loopback: the time
// from a camera handing a frame on to the far side's decoded picture that
// shows it. Every frame carries its number (callprobe's moving test
// pattern), read back from the far picture.
//
// Ours: callprobe's two endpoints in one process (tools/callprobe), each
// file camera playing the pattern, with --frame-times: each frame's time as
// the camera hands it on and each far picture's as its decoder thread
// publishes it into "VCOMP_MAIN", both ways. The handlers' clock runs 20
// times as fast, so the bit-rate ramp (and its smaller sizes) has passed
// before the measured part; every first showing of a frame after it counts.
//
// baresip's: two instances, the caller's camera the same pattern as a clip
// (coded near losslessly, so that its numbers read) that baresip-ffmpeg's
// avformat module plays at the clip's frame times, the callee's fakevideo.
// baresip has no display that tells when a picture came, so its snapshot
// module times both ends: a snapshot of the caller saves the next frame its
// encoder takes (frame a, at time ta, when the file is made), one of the
// callee a moment later the next picture it decoded (frame b, at tb). The
// source hands frame b on (b - a) frame times after frame a, so the latency
// is tb - ta - (b - a) / 15 s. Both files are made after the same RGB
// conversion of a 1280 x 720 picture, which so drops out. A pair across the
// clip's rewind (b < a) is left out.
//
// Summary: the median, the 10th and 90th percentiles of each, and the
// ratio of the medians (goal: ours at most 1.2x baresip's). Ours runs a
// second time with the video packet queue's fixed playout delay
// ("video.fixedDelay" of the resources' "audio.ini") at 0, which tells how
// much of ours that delay is.
// `--call_seconds=N` measures N seconds of our call (default 8),
// `--samples=N` takes N snapshot pairs of baresip's (default 12).

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "ProbeFrameTimes.h"
#include "ProbeVideo.h"
#include "rtp/queue/PacketsQRTP.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 15;
constexpr int kKbps = 1024;
// After the first picture shown: the ramp's steps of 2 s at the handlers'
// clock of 20x are through within 1.4 s.
constexpr double kSettleSeconds = 2.0;
// baresip's clip: longer than the call lasts, so that it rewinds rarely.
constexpr int kClipFrames = 30 * kFps;
// From the call's start until pictures flow at the full size.
constexpr int kBaresipSettleMs = 3000;
// Between a snapshot of the caller and one of the callee: the caller's own
// snapshot (PNG coded on its source thread) holds its next frames back.
constexpr int kSnapshotGapMs = 400;
// The snapshot module names its files by the second: one per peer a second.
constexpr int kSnapshotPeriodMs = 1100;
constexpr int kWaitMs = 5000;

double& callSeconds() {
    static double seconds = 8.0;
    return seconds;
}
int& samples() {
    static int count = 12;
    return count;
}

struct Result {
    bool ran = false;
    std::vector<double> ms;
    std::string size;         // the size sent
    double publishMs = -1.0;  // ours: the decoder thread's wait after a frame's last packet
    int discarded = 0;        // baresip's: pairs across a rewind or unread
    // baresip's: how far the caller's frames strayed from the clip's frame
    // times (the snapshots' frame a against its time), 10th to 90th
    // percentile: the pacing the relation of the two numbers rests on.
    double pacingSpreadMs = -1.0;
};

// Ours as configured (the video packet queue's fixed playout delay of 200
// ms), and with "video.fixedDelay" 0: the rest of the path alone.
Result& ours(bool noFixedDelay = false) {
    static Result result[2];
    return result[noFixedDelay ? 1 : 0];
}
Result& theirs() {
    static Result result;
    return result;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

void setCounters(benchmark::State& state, const Result& result) {
    state.counters["median_ms"] = percentile(result.ms, 0.5);
    state.counters["p10_ms"] = percentile(result.ms, 0.1);
    state.counters["p90_ms"] = percentile(result.ms, 0.9);
    state.counters["frames"] = static_cast<double>(result.ms.size());
}

std::string firstMatch(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

// ---- ours --------------------------------------------------------------------------------------

// A resources folder of the build's own entries and an "audio.ini" that sets
// the video's fixed delay to 0.
bool noFixedDelayResources(const ScratchFolder& folder, std::string* path) {
    *path = folder / "resources";
    if (mkdir(path->c_str(), 0700) != 0) return false;
    for (const char* entry : {"slides", "wav"}) {
        const std::string target = std::string(UNI_RESOURCE_BUILD_DIR) + "/" + entry;
        if (symlink(target.c_str(), (*path + "/" + entry).c_str()) != 0) return false;
    }
    FILE* ini = std::fopen((*path + "/audio.ini").c_str(), "w");
    if (ini == nullptr) return false;
    const bool wrote = std::fputs("video.fixedDelay=0\n", ini) >= 0;
    return std::fclose(ini) == 0 && wrote;
}

// range(0): 1 runs ours with "video.fixedDelay" 0.
void BM_OursGlassToGlass(benchmark::State& state) {
    const bool noFixedDelay = state.range(0) != 0;
    for (auto _ : state) {
        ScratchFolder folder;
        const std::string times = folder / "times.txt";
        const std::string log = folder / "probe.log";
        std::string resources = UNI_RESOURCE_BUILD_DIR;
        if (noFixedDelay && !noFixedDelayResources(folder, &resources)) {
            state.SkipWithError("the resources folder could not be made");
            return;
        }
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", callSeconds());
        ChildProcess probe;
        if (!probe.start({"env",
                          callprobe_test::dataHomeAssignment(),
                          "UNI_RESOURCE_DIR=" + resources,
                          UNI_CALLPROBE_PATH,
                          "--quiet",
                          "--plain",
                          "--data",
                          folder / "data",
                          "--video-codec",
                          "H264",
                          "--video-kbps",
                          std::to_string(kKbps),
                          "--camera-size",
                          std::to_string(kWidth) + "x" + std::to_string(kHeight),
                          "--video-clock",
                          "20",
                          "--seconds",
                          seconds,
                          "--frame-times",
                          times},
                         log) ||
            probe.wait(static_cast<int>(callSeconds() * 1000) + 60000) != 0) {
            std::fputs(test_files::readFile(log).c_str(), stderr);
            state.SkipWithError("callprobe failed");
            return;
        }
        const std::vector<callprobe::FrameLatency> all =
            callprobe::glassToGlass(test_files::readFile(times));
        Result& result = ours(noFixedDelay);
        result = Result{};
        if (!all.empty()) {
            const long long from =
                all.front().shownUs + static_cast<long long>(kSettleSeconds * 1e6);
            for (const callprobe::FrameLatency& l : all) {
                if (l.shownUs >= from) result.ms.push_back(l.ms);
            }
        }
        const std::string report = test_files::readFile(log);
        result.size = firstMatch(report, "alice +video H264 pt [0-9]+ ([0-9]+x[0-9]+)");
        const std::string publish =
            firstMatch(report, "alice +video rates:.*published ([0-9.]+) ms");
        result.publishMs = publish.empty() ? -1.0 : std::atof(publish.c_str());
        result.ran = true;
        if (result.ms.empty()) state.SkipWithError("no frame of ours was shown after the ramp");
        setCounters(state, result);
    }
}
BENCHMARK(BM_OursGlassToGlass)
    ->ArgName("no_fixed_delay")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- baresip's ---------------------------------------------------------------------------------

// The pattern's frames 0 .. frames - 1 as an H.264 clip of x264 at a fixed,
// fine quantiser (the numbers' blocks come through whole).
bool writeClip(const std::string& path, const std::string& log) {
    PeerProcess ffmpeg;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    if (!ffmpeg.start({"ffmpeg",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-y",
                       "-f",
                       "rawvideo",
                       "-pix_fmt",
                       "yuv420p",
                       "-s",
                       size,
                       "-r",
                       std::to_string(kFps),
                       "-i",
                       "-",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-qp",
                       "8",
                       "-g",
                       std::to_string(kFps),
                       path},
                      log)) {
        return false;
    }
    std::string frame(static_cast<size_t>(kWidth) * kHeight * 3 / 2, '\0');
    for (int n = 0; n < kClipFrames; ++n) {
        callprobe::drawPatternFrame(static_cast<unsigned>(n), kWidth, kHeight,
                                    reinterpret_cast<uint8_t*>(frame.data()));
        if (!ffmpeg.send(frame)) return false;
    }
    ffmpeg.closeInput();
    return test_wait::waitFor([&] { return !ffmpeg.running(); }, 60000) &&
           !test_files::readFile(path).empty();
}

// The frame number a snapshot shows (the pattern at the picture's whole
// size); -1 when it does not read.
int snapshotNumber(const std::string& png, const std::string& folder) {
    const std::string raw = folder + "/luma.raw";
    ChildProcess ffmpeg;
    if (!ffmpeg.start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", png, "-f",
                       "rawvideo", "-pix_fmt", "gray", raw},
                      folder + "/convert.log") ||
        ffmpeg.wait(20000) != 0) {
        return -1;
    }
    const std::string luma = test_files::readFile(raw);
    if (luma.size() != static_cast<size_t>(kWidth) * kHeight) return -1;
    const callprobe::PatternPlace whole =
        callprobe::placePattern(kWidth, kHeight, kWidth, kHeight, false);
    return callprobe::readPatternNumber(reinterpret_cast<const uint8_t*>(luma.data()), kWidth,
                                        whole, kWidth, kHeight);
}

// Files made and closed in the peers' folders, each event timed as it is
// read: the program waits in poll(), so a file's making wakes it at once.
class SnapshotWatch {
public:
    explicit SnapshotWatch(const std::vector<std::string>& folders)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), folders_(folders) {
        for (const std::string& folder : folders) {
            watches_.push_back(
                fd_ >= 0 ? inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE) : -1);
        }
    }
    ~SnapshotWatch() {
        if (fd_ >= 0) close(fd_);
    }
    SnapshotWatch(const SnapshotWatch&) = delete;
    SnapshotWatch& operator=(const SnapshotWatch&) = delete;

    bool ok() const {
        return fd_ >= 0 &&
               std::all_of(watches_.begin(), watches_.end(), [](int w) { return w >= 0; });
    }
    // Forgets what came so far.
    void clear() {
        read(0);
        events_.clear();
    }
    // Waits for a file of the folder whose name starts with prefix to be made
    // and then closed: when it was made, and its path.
    bool made(size_t folder, const std::string& prefix, Clock::time_point* when,
              std::string* path) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        std::string name;
        for (;;) {
            while (!events_.empty()) {
                const Event e = events_.front();
                events_.pop_front();
                if (e.watch != watches_[folder] || e.name.rfind(prefix, 0) != 0) continue;
                if (name.empty() && (e.mask & IN_CREATE) != 0) {
                    name = e.name;
                    *when = e.at;
                } else if (!name.empty() && e.name == name && (e.mask & IN_CLOSE_WRITE) != 0) {
                    *path = folders_[folder] + "/" + name;
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            read(static_cast<int>(left.count()));
        }
    }

private:
    struct Event {
        int watch;
        uint32_t mask;
        std::string name;
        Clock::time_point at;
    };

    void read(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return;
        const auto now = Clock::now();
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                events_.push_back({e->wd, e->mask, e->len > 0 ? std::string(e->name) : "", now});
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    const int fd_;
    const std::vector<std::string> folders_;
    std::vector<int> watches_;
    std::deque<Event> events_;
};

void removeSnapshots(const BaresipPeer& peer) {
    for (const char* prefix : {"snapshot-send", "snapshot-recv"}) {
        for (const std::string& file : peer.snapshotFiles(prefix)) std::remove(file.c_str());
    }
}

BaresipPeer::Settings peerSettings(const std::string& user, const std::string& clip) {
    BaresipPeer::Settings settings;
    settings.user = user;
    settings.sipTrace = false;
    settings.videoCodecs = "H264";
    settings.videoWidth = kWidth;
    settings.videoHeight = kHeight;
    settings.videoBitrate = kKbps * 1000;
    settings.videoFps = kFps;
    settings.videoFile = clip;
    return settings;
}

void BM_BaresipGlassToGlass(benchmark::State& state) {
    if (!BaresipPeer::available() || !BaresipPeer::videoAvailable() ||
        !BaresipPeer::videoFileAvailable()) {
        state.SkipWithError("baresip with baresip-ffmpeg (avcodec, avformat) is not installed");
        return;
    }
    for (auto _ : state) {
        ScratchFolder folder;
        const std::string clip = folder / "pattern.mkv";
        if (!writeClip(clip, folder / "clip.log")) {
            state.SkipWithError("the pattern clip could not be made");
            return;
        }
        BaresipPeer caller(peerSettings("alice", clip));
        BaresipPeer callee(peerSettings("bob", ""));
        if (!caller.start() || !callee.start()) {
            state.SkipWithError("baresip did not start");
            return;
        }
        SnapshotWatch watch({caller.folder(), callee.folder()});
        if (!watch.ok()) {
            state.SkipWithError("the snapshot folders cannot be watched");
            return;
        }
        if (!caller.dial(callee.uri()) || !caller.waitFor("Call established:") ||
            !callee.waitFor("Call established:")) {
            std::fputs(caller.output().c_str(), stderr);
            state.SkipWithError("baresip's call did not connect");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kBaresipSettleMs));
        Result& result = theirs();
        result = Result{};
        result.size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        std::vector<double> offsets;  // ta less a's frame time, ms
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < samples(); ++i) {
            removeSnapshots(caller);
            removeSnapshots(callee);
            watch.clear();
            Clock::time_point sent{};
            Clock::time_point shown{};
            std::string sentPng;
            std::string shownPng;
            caller.snapshot();
            const bool sentMade = watch.made(0, "snapshot-send", &sent, &sentPng);
            std::this_thread::sleep_for(std::chrono::milliseconds(kSnapshotGapMs));
            watch.clear();
            callee.snapshot();
            const bool shownMade = watch.made(1, "snapshot-recv", &shown, &shownPng);
            const int a = sentMade ? snapshotNumber(sentPng, folder.path()) : -1;
            const int b = shownMade ? snapshotNumber(shownPng, folder.path()) : -1;
            if (a < 0 || b < a) {
                ++result.discarded;
            } else {
                const double between =
                    std::chrono::duration<double, std::milli>(shown - sent).count();
                result.ms.push_back(between - (b - a) * 1000.0 / kFps);
                offsets.push_back(std::chrono::duration<double, std::milli>(sent - start).count() -
                                  a * 1000.0 / kFps);
            }
            std::this_thread::sleep_for(
                std::chrono::milliseconds(kSnapshotPeriodMs - kSnapshotGapMs));
        }
        caller.hangup();
        // The clip outlasts the samples, so its frame times hold throughout
        // (a rewind would shift them; a pair across one is left out above).
        if (!offsets.empty())
            result.pacingSpreadMs = percentile(offsets, 0.9) - percentile(offsets, 0.1);
        result.ran = true;
        if (result.ms.empty()) state.SkipWithError("no snapshot pair of baresip's read");
        setCounters(state, result);
        state.counters["discarded"] = result.discarded;
    }
}
BENCHMARK(BM_BaresipGlassToGlass)->Iterations(1)->Unit(benchmark::kMillisecond);

void printSummary() {
    const Result& o = ours();
    const Result& r = theirs();
    std::printf("\nsummary (%dx%d camera, %d fps, %d kbit/s H.264, loopback)\n", kWidth, kHeight,
                kFps, kKbps);
    if (o.ran) {
        std::printf(
            "ours: camera to the far VCOMP_MAIN %.1f ms median [%.1f-%.1f, 10th-90th "
            "percentile] over %zu frames, sent at %s; the decoder thread published %.1f ms "
            "after a frame's last packet on average\n",
            percentile(o.ms, 0.5), percentile(o.ms, 0.1), percentile(o.ms, 0.9), o.ms.size(),
            o.size.c_str(), o.publishMs);
    }
    const Result& z = ours(true);
    if (z.ran) {
        std::printf(
            "ours with video.fixedDelay=0: %.1f ms median [%.1f-%.1f] over %zu frames, sent at "
            "%s; published %.1f ms after a frame's last packet\n",
            percentile(z.ms, 0.5), percentile(z.ms, 0.1), percentile(z.ms, 0.9), z.ms.size(),
            z.size.c_str(), z.publishMs);
    }
    if (r.ran) {
        std::printf(
            "baresip: encoder's frame to the far decoded picture %.1f ms median [%.1f-%.1f] over "
            "%zu snapshot pairs (%d left out), sent at %s; its frames strayed %.1f ms from the "
            "clip's frame times (10th-90th percentile)\n",
            percentile(r.ms, 0.5), percentile(r.ms, 0.1), percentile(r.ms, 0.9), r.ms.size(),
            r.discarded, r.size.c_str(), r.pacingSpreadMs);
    }
    if (o.ran && r.ran && percentile(r.ms, 0.5) > 0)
        std::printf("ratio: median glass-to-glass latency %.2f (goal 1.2)\n",
                    percentile(o.ms, 0.5) / percentile(r.ms, 0.5));
    if (z.ran && r.ran && percentile(r.ms, 0.5) > 0)
        std::printf("ratio without the fixed delay: %.2f\n",
                    percentile(z.ms, 0.5) / percentile(r.ms, 0.5));
    // The delay that is ours: the playout delay is specified, the rest is
    // held to 1.2 times baresip's whole path, measured in this run.
    if (o.ran && r.ran) {
        const double playout = PacketsQRTP::kVideoDefaultDelayMs;
        const double bar = playout + 1.2 * percentile(r.ms, 0.5);
        const double median = percentile(o.ms, 0.5);
        std::printf(
            "delay bar: glass to glass %.1f ms against the playout delay %.0f ms + 1.2 x "
            "baresip's %.1f ms = %.1f ms: %s (ours beyond the playout delay %.1f ms)\n",
            median, playout, percentile(r.ms, 0.5), bar, median <= bar ? "held" : "MISSED",
            median - playout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithSummary(
        argc, argv,
        {{"--call_seconds=",
          [](const char* v) { callSeconds() = std::clamp(std::atof(v), 4.0, 120.0); }},
         {"--samples=", [](const char* v) { samples() = std::clamp(std::atoi(v), 1, 25); }}},
        printSummary);
}
