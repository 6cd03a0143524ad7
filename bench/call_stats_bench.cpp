// A call's statistics work against the bare loop that does the same reads
// and writes, in the same program (no library does this work):
//
// - the once-a-second work of one call with four media: a sample of the
//   statistics rings, the network evaluation, the 60 measures handed to the
//   per-call file's columns and one CSV row of its 131 columns, against
//   reading the same counters from the media's statistics and writing one
//   row of as many values with a bare fprintf (goal: at most 2x);
// - a display's snapshot of the rings every 33 ms (the statistics lock,
//   every slot of the eight rings copied out), against a plain copy of the
//   same bytes (goal: at most 1.5x).
//
// The measures go to the file's target directly, as the repository's thread
// hands them on; the repository's queue is left out of both sides.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "calls/stats/CallMeasures.h"
#include "calls/stats/CallStats.h"
#include "calls/stats/CallStatsFiles.h"
#include "calls/stats/NetworkEvaluator.h"
#include "log/stats/MeasureRepo.h"
#include "log/stats/MeasureTarget.h"
#include "testsupport/ManualClock.h"

namespace {

std::string scratchFolder() {
    char pattern[] = "/tmp/call_stats_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

// Four media with plausible counters, moved on a little every second.
struct Media {
    CallStatsMediumInput inputs[CallStats::MEDIUM_COUNT];
    void tick(int second) {
        for (int m = 0; m < CallStats::MEDIUM_COUNT; ++m) {
            RtpSessionStats& s = inputs[m].stats;
            s.sampleTimeMs = 1000LL * second;
            s.direction = 3;
            s.cumulative.rxRtpPacketsCount = 50 * second;
            s.cumulative.rxRtpPacketsCountAfterNack = 50 * second;
            s.cumulative.txRtpPacketsCount = 50 * second;
            s.cumulative.rxRtpJitterMs = 3 + second % 4;
            s.cumulative.roundtripMs = 20;
            s.interval.rxRtpPacketsCount = 50;
            s.interval.rxRtpPacketsCountAfterNack = 50;
            s.interval.txRtpPacketsCount = 50;
            s.receive.bitrates[0] = 64000 + second;
            s.transmit.bitrates[0] = 64000;
        }
    }
};

void BM_CallSecond(benchmark::State& state) {
    const std::string folder = scratchFolder();
    ManualClock clock;
    MeasureRepo repo(10, &clock);
    UniRef<MeasureTarget> target = call_stats_files::defineCallStatsFile(
        repo, UniStr(folder.c_str()), 0, nullptr, "", [] { return 1u; });
    // The benchmark hands the measures on itself.
    repo.stop();
    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats());
    NetworkEvaluator evaluator(NetworkEvaluator::DEFAULT_WARM_UP, 0);
    Media media;
    int second = 1;
    for (auto _ : state) {
        media.tick(second);
        const CallStatsMediumInput* inputs[CallStats::MEDIUM_COUNT] = {
            &media.inputs[0], &media.inputs[1], &media.inputs[2], &media.inputs[3]};
        stats->sample(inputs);
        NetworkEvaluationInput input;
        input.nowMs = 1000 * second;
        input.rxRequest = 384000;
        benchmark::DoNotOptimize(evaluator.assess(input, &media.inputs[0].stats,
                                                  &media.inputs[1].stats, &media.inputs[2].stats,
                                                  "bench"));
        for (int index = 0; index < call_measures::kNamesPerMedium; ++index) {
            for (int m = 0; m < call_measures::kMedia; ++m) {
                target->setValue(call_measures::name(m, index),
                                 call_measures::value(media.inputs[m].stats, index));
            }
        }
        clock.advance(1001);
        target->writeRow();
        ++second;
        if (target->getRowCount() >= MeasureTarget::kMaxRows) {
            state.PauseTiming();
            std::remove(call_stats_files::finishCallStatsFile(repo, target, nullptr).c_str());
            target = call_stats_files::defineCallStatsFile(repo, UniStr(folder.c_str()), 0, nullptr,
                                                           "", [n = 2u]() mutable { return n++; });
            repo.stop();
            state.ResumeTiming();
        }
    }
    std::remove(call_stats_files::finishCallStatsFile(repo, target, nullptr).c_str());
    rmdir(folder.c_str());
}
BENCHMARK(BM_CallSecond);

void BM_CallSecondBareLoop(benchmark::State& state) {
    const std::string folder = scratchFolder();
    const std::string path = folder + "/bare.csv";
    FILE* file = std::fopen(path.c_str(), "w");
    Media media;
    double values[call_stats_files::kCallStatsColumnCount] = {};
    int second = 1;
    int rows = 0;
    for (auto _ : state) {
        media.tick(second);
        // The same 60 counters, read from the statistics.
        int k = 0;
        for (int index = 0; index < call_measures::kNamesPerMedium; ++index) {
            for (int m = 0; m < call_measures::kMedia; ++m)
                values[k++] = call_measures::value(media.inputs[m].stats, index);
        }
        std::fprintf(file, "%u", 1000u * static_cast<unsigned>(second));
        for (double v : values) std::fprintf(file, ", %f", v);
        std::fputc('\n', file);
        std::fflush(file);
        ++second;
        if (++rows >= static_cast<int>(MeasureTarget::kMaxRows)) {
            state.PauseTiming();
            file = std::freopen(path.c_str(), "w", file);
            rows = 0;
            state.ResumeTiming();
        }
    }
    std::fclose(file);
    std::remove(path.c_str());
    rmdir(folder.c_str());
}
BENCHMARK(BM_CallSecondBareLoop);

void BM_MonitorSnapshot(benchmark::State& state) {
    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats());
    Media media;
    for (int second = 1; second <= CallStats::DEFAULT_HISTORY; ++second) {
        media.tick(second);
        const CallStatsMediumInput* inputs[CallStats::MEDIUM_COUNT] = {
            &media.inputs[0], &media.inputs[1], &media.inputs[2], &media.inputs[3]};
        stats->sample(inputs);
    }
    std::vector<CallStatsSlotData> copy(CallStats::RING_COUNT * CallStats::DEFAULT_HISTORY);
    for (auto _ : state) {
        stats->lock();
        size_t at = 0;
        for (int ring = 0; ring < CallStats::RING_COUNT; ++ring) {
            for (int age = 0; age < CallStats::DEFAULT_HISTORY; ++age) {
                const CallStatsSlotData* slot = stats->getSlotData(ring / 2, ring % 2, age);
                if (slot != nullptr) copy[at++] = *slot;
            }
        }
        stats->unlock();
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(copy.size() * sizeof(CallStatsSlotData)));
}
BENCHMARK(BM_MonitorSnapshot);

void BM_MonitorSnapshotPlainCopy(benchmark::State& state) {
    const size_t slots = CallStats::RING_COUNT * CallStats::DEFAULT_HISTORY;
    std::vector<unsigned char> rings(slots * sizeof(CallStatsSlotData), 1);
    std::vector<unsigned char> copy(rings.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), rings.data(), rings.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(rings.size()));
}
BENCHMARK(BM_MonitorSnapshotPlainCopy);

}  // namespace
