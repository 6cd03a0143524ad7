// The statistics archive of a 3-hour call (10,800 rows of 131 columns, what
// the statistics sender packs) compressed by our .lzma file compressor and by
// xz --format=lzma -6, each as a whole process of its own run side by side
// on the same file: the CPU time of each process (user + system, from
// wait4), the archive sizes, and their ratios (goal: at most 1.3x the time,
// size within 5 %). Our side is a child forked from this program that
// compresses and exits.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/file/CompressFileLZMA.h"
#include "base/text/UniStr.h"
#include "testsupport/StatisticsRows.h"

extern char** environ;

namespace {

struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/statistics-bench-XXXXXX";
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

const std::string& sourceFile() {
    static const std::string path = [] {
        const std::string p = folder().path + "/callstats_1.done";
        std::ofstream(p, std::ios::binary) << statisticsRows(10800, 131);
        return p;
    }();
    return path;
}

long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Waits for the child and gives the CPU seconds it used; negative when it
// failed.
double waitedChildCpuSeconds(pid_t pid) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs argv (standard output to outPath when given) and gives the child's
// CPU seconds; negative when it failed.
double childCpuSeconds(std::vector<std::string> args, const std::string& outPath) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    return waitedChildCpuSeconds(pid);
}

// Forks a child that compresses source into target with our compressor and
// gives its CPU seconds; negative when it failed.
double ourChildCpuSeconds(const std::string& source, const std::string& target) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(compressFileLZMA(UniStr(source.c_str()), UniStr(target.c_str())) ? 0 : 1);
    return waitedChildCpuSeconds(pid);
}

void BM_StatisticsArchive(benchmark::State& state) {
    const std::string source = sourceFile();
    const std::string ours = folder().path + "/ours.7z";
    const std::string theirs = folder().path + "/xz.lzma";
    double oursCpu = 0, xzCpu = 0;
    int runs = 0;
    for (auto _ : state) {
        const double a = ourChildCpuSeconds(source, ours);
        const double b = childCpuSeconds({"xz", "--format=lzma", "-6", "-c", "-k", source}, theirs);
        if (a < 0 || b < 0) {
            state.SkipWithError("a compressing process failed");
            return;
        }
        oursCpu += a;
        xzCpu += b;
        ++runs;
        state.SetIterationTime(a + b);
    }
    state.counters["ours_s"] = oursCpu / runs;
    state.counters["xz_s"] = xzCpu / runs;
    state.counters["time_ratio"] = oursCpu / xzCpu;
    state.counters["ours_bytes"] = static_cast<double>(fileSize(ours));
    state.counters["xz_bytes"] = static_cast<double>(fileSize(theirs));
    state.counters["size_ratio"] =
        static_cast<double>(fileSize(ours)) / static_cast<double>(fileSize(theirs));
    state.counters["input_bytes"] = static_cast<double>(fileSize(source));
}

BENCHMARK(BM_StatisticsArchive)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
