// A problem report over log and echo-canceller recording files (console.log
// and previous.log a third of the total each, four PCM files a twelfth each,
// every file within its size limit, so both sides pack the same bytes),
// packed and compressed by the coroner against GNU tar piped into
// xz --format=lzma on the same files, each side a whole process of its own,
// side by side in the same run: CPU time of each process tree (wait4, which
// counts the waited-for children of the shell), wall time, sizes and ratios
// (goal: at most 1.5x the CPU time). Ours is a child forked from this program
// that runs one investigation without inventory tools and exits.
//
// One run by default (--benchmark_repetitions=3 for medians). The total is
// 8 MB (about 20 s a run); UNI_CORONER_BENCH_MB sets another (300 for
// the full figure).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/report/Coroner.h"

extern char** environ;

namespace {

struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/coroner-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~Folder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

const Folder& folder() {
    static Folder f;
    return f;
}

long long totalBytes() {
    const char* text = std::getenv("UNI_CORONER_BENCH_MB");
    const long long mb = text != nullptr && std::atoll(text) > 0 ? std::atoll(text) : 8;
    return mb << 20;
}

void writeLog(const std::string& path, long long size, unsigned seed) {
    std::ofstream out(path, std::ios::binary);
    long long written = 0;
    unsigned state = seed;
    char line[256];
    for (long long n = 0; written < size; ++n) {
        state = state * 1103515245u + 12345u;
        const int length =
            std::snprintf(line, sizeof line,
                          "2026-12-29T10:%02lld:%02lld.%03u|TaveshCore|INFO|JSONWorker[0]|Line %u: "
                          "rtp stats rx=%u tx=%u jitter=%u lost=%u\n",
                          (n / 6000) % 60, (n / 100) % 60, state % 1000, state % 4, state >> 8,
                          (state >> 4) & 0xffff, (state >> 12) % 90, (state >> 20) % 7);
        const long long take = std::min<long long>(length, size - written);
        out.write(line, take);
        written += take;
    }
}

void writePcm(const std::string& path, long long size, unsigned seed) {
    std::ofstream out(path, std::ios::binary);
    std::vector<int16_t> block(4096);
    unsigned state = seed;
    long long written = 0;
    for (long long n = 0; written < size; ++n) {
        for (size_t i = 0; i < block.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            const double t = static_cast<double>(n * block.size() + i) / 16000.0;
            block[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t) +
                                            static_cast<int>(state >> 24) - 128);
        }
        const long long take = std::min<long long>(block.size() * 2, size - written);
        out.write(reinterpret_cast<const char*>(block.data()), take);
        written += take;
    }
}

// The user data folder "data" and the report folder "report" with the files.
const CoronerSetup& setup() {
    static const CoronerSetup made = [] {
        const std::string root = folder().path;
        CoronerSetup s;
        for (const char* sub : {"data", "log", "cfg", "report", "temp", "out"})
            ::mkdir((root + "/" + sub).c_str(), 0700);
        s.userData = root + "/data/";
        s.log = root + "/log/";
        s.cfg = root + "/cfg/";
        s.report = root + "/report/";
        s.temp = root + "/temp/";
        s.tools.clear();
        s.crashFolders.clear();
        s.pcmMaxSizeMB = -1;
        const long long total = totalBytes();
        writeLog(s.userData + "console.log", total / 3, 1);
        writeLog(s.userData + "previous.log", total / 3, 2);
        unsigned seed = 3;
        for (const char* pcm : {"aec_rIn.pcm", "aec_rOut.pcm", "aec_sIn.pcm", "aec_sOut.pcm"})
            writePcm(s.report + pcm, total / 12, seed++);
        return s;
    }();
    return made;
}

long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double waitedChildCpuSeconds(pid_t pid) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One investigation in a forked child; 0 when the report was made.
int oursInChild(const std::string& report) {
    Coroner coroner;
    coroner.setSetup(setup());
    std::mutex mutex;
    std::condition_variable done;
    bool stopped = false;
    bool made = false;
    const int started = coroner.startInvestigation(
        [&](const UniStr& key, const UniStr& value) {
            std::lock_guard<std::mutex> guard(mutex);
            if (std::string(key.c_str()) == "report") made = true;
            if (std::string(value.c_str()) == "stopped") stopped = true;
            done.notify_all();
        },
        report);
    if (started != Coroner::START_OK) return 1;
    std::unique_lock<std::mutex> guard(mutex);
    done.wait(guard, [&] { return stopped; });
    return made ? 0 : 1;
}

void BM_CoronerReport(benchmark::State& state) {
    const CoronerSetup& s = setup();
    const std::string ours = folder().path + "/out/ours.coroner";
    const std::string theirs = folder().path + "/out/tar.lzma";
    const std::string pipeline = "tar -cf - -C '" + s.userData + "' console.log previous.log -C '" +
                                 s.report + "' aec_rIn.pcm aec_rOut.pcm aec_sIn.pcm aec_sOut.pcm" +
                                 " | xz --format=lzma -c > '" + theirs + "'";
    double oursCpu = 0, tarCpu = 0, oursWall = 0, tarWall = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto a0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) _exit(oursInChild(ours));
        const double a = pid > 0 ? waitedChildCpuSeconds(pid) : -1;
        const auto b0 = std::chrono::steady_clock::now();
        const char* argv[] = {"sh", "-c", pipeline.c_str(), nullptr};
        pid_t shell = -1;
        const int rc =
            posix_spawnp(&shell, "sh", nullptr, nullptr, const_cast<char**>(argv), environ);
        const double b = rc == 0 ? waitedChildCpuSeconds(shell) : -1;
        const auto b1 = std::chrono::steady_clock::now();
        if (a < 0 || b < 0) {
            state.SkipWithError("a packing process failed");
            return;
        }
        oursCpu += a;
        tarCpu += b;
        oursWall += std::chrono::duration<double>(b0 - a0).count();
        tarWall += std::chrono::duration<double>(b1 - b0).count();
        ++runs;
        state.SetIterationTime(a + b);
    }
    state.counters["ours_cpu_s"] = oursCpu / runs;
    state.counters["tar_xz_cpu_s"] = tarCpu / runs;
    state.counters["cpu_ratio"] = oursCpu / tarCpu;
    state.counters["wall_ratio"] = oursWall / tarWall;
    state.counters["ours_bytes"] = static_cast<double>(fileSize(ours));
    state.counters["tar_xz_bytes"] = static_cast<double>(fileSize(theirs));
    state.counters["input_bytes"] = static_cast<double>(totalBytes());
}

BENCHMARK(BM_CoronerReport)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);

}  // namespace
