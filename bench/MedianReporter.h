#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

// The console's report, keeping beside it each benchmark's figure by its
// function name and arguments ("BM_X" and "200"): the median of its
// repetitions, or its one run when it has none. A program's summary takes
// its ratios from these, so they are the ratios of one process's medians.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own reporter does.
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    struct Figure {
        double realTime = 0;  // per iteration, in the benchmark's time unit
        double cpuTime = 0;
        bool failed = false;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single && !run.error_occurred) continue;
            Figure& figure = figures_[key(run.run_name.function_name, run.run_name.args)];
            if (run.error_occurred) {
                figure.failed = true;
                continue;
            }
            figure.realTime = run.GetAdjustedRealTime();
            figure.cpuTime = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The figure of a benchmark that ran and did not fail, else nullptr.
    const Figure* find(const std::string& function, const std::string& args = "") const {
        const auto found = figures_.find(key(function, args));
        if (found == figures_.end() || found->second.failed || found->second.realTime <= 0) {
            return nullptr;
        }
        return &found->second;
    }

private:
    static std::string key(const std::string& function, const std::string& args) {
        return args.empty() ? function : function + "/" + args;
    }

    std::map<std::string, Figure> figures_;
};

// Runs the benchmarks asked for through reporter, then summary(reporter).
inline int runBenchmarksWithMedians(int argc, char** argv,
                                    void (*summary)(const MedianReporter& reporter)) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter);
    benchmark::Shutdown();
    return 0;
}

// As runBenchmarksWithMedians, with the repetitions interleaved at random
// unless the command line says otherwise: a load that comes and goes on a
// shared machine then falls on both sides of a pair.
inline int runInterleavedBenchmarksWithMedians(int argc, char** argv,
                                               void (*summary)(const MedianReporter& reporter)) {
    static const char kInterleave[] = "--benchmark_enable_random_interleaving";
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (char* arg : args)
        given = given || std::strncmp(arg, kInterleave, sizeof kInterleave - 1) == 0;
    if (!given) args.insert(args.begin() + 1, interleave);
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return runBenchmarksWithMedians(count, args.data(), summary);
}

// ours over peer of two benchmarks' median real times, 0 when either is missing.
inline double medianRatio(const MedianReporter& reporter, const char* ours, const char* peer) {
    const MedianReporter::Figure* a = reporter.find(ours);
    const MedianReporter::Figure* b = reporter.find(peer);
    return a != nullptr && b != nullptr ? a->realTime / b->realTime : 0.0;
}
