#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <initializer_list>

// A program's own "--name=value" flag: what follows the prefix goes to take.
struct BenchFlag {
    const char* prefix;
    std::function<void(const char* value)> take;
};

// Takes the program's own flags out of argv, runs the benchmarks Google
// Benchmark is asked for, then prints the program's summary of the figures.
inline int runBenchmarksWithSummary(int argc, char** argv, std::initializer_list<BenchFlag> flags,
                                    void (*summary)()) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        bool taken = false;
        for (const BenchFlag& flag : flags) {
            const size_t length = std::strlen(flag.prefix);
            if (std::strncmp(argv[i], flag.prefix, length) == 0) {
                flag.take(argv[i] + length);
                taken = true;
                break;
            }
        }
        if (!taken) argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    summary();
    benchmark::Shutdown();
    return 0;
}
