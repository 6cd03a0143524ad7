// The statistics listener's cost on the core's "CallStats" thread, each pair
// in one program:
// - Hand-over: one onCallStats with the statistics locked, as the monitor
//   calls it every 33 ms (a record built once in thirty, every hand-over
//   queued to the main queue with its reference), against a copy of the
//   six slots once in thirty and one bare queued post of a pointer each
//   time. Both sides let the main queue run its posts every thirty
//   hand-overs. Goal: at most 2 times the bare side.
// - Record: one conversion of the six newest slots into a record, against
//   plain copies of the same six slots. Goal: at most 2 times the copies.
// The summary prints both ratios of the medians of nine interleaved
// repetitions.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <cstdio>
#include <memory>

#include "MedianReporter.h"
#include "calls/stats/CallStats.h"
#include "capability/Capability.h"
#include "platform/foundation/MainQueue.h"
#include "ui/bridge/stats/CallStatsMonitorListener_OSX.h"

namespace {

constexpr int kRepetitions = 9;
constexpr int kRecordInterval = bridge::CallStatsMonitorListener_OSX::RECORD_INTERVAL;

// What the facade keeps of each publication.
struct KeepingPublisher : bridge::CallStatsPublisher {
    bridge::CallStatisticsRecord record;
    UniRef<CallStats> raw;
    int updated = 0;
    void setCallStatistics(bridge::CallStatisticsRecord r) override { record = std::move(r); }
    void setCallStatisticsRaw(UniRef<CallStats> stats) override { raw = std::move(stats); }
    void setCallStatisticsUpdated(int samples) override { updated = samples; }
};

// A call's statistics with every slot of the three media filled as a
// video call with presentation fills them.
UniRef<CallStats> filledStats() {
    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(CallStats::DEFAULT_HISTORY));
    UniRef<Capability> codec = UniRef<Capability>::adopt(new Capability(Capability::TYPE_H264));
    stats->lock();
    for (int medium = 0; medium < CallStats::MEDIUM_DATA; ++medium) {
        for (int direction = 0; direction < CallStats::DIRECTION_COUNT; ++direction) {
            CallStatsSlotData* slot = stats->getSlotData(medium, direction, 0);
            slot->setCapability(codec.get());
            slot->curBitrate = 512000 + medium;
            slot->rtpNumPackets = 9000;
            slot->rtpNumPacketsLost = 12;
            slot->rtpNumPacketsNACK = 9000;
            slot->rtpNumPacketsLostNACK = 3;
            slot->rtpAddress.setIPv4(0x7F000001u, 40000 + medium);
            slot->videoWidth = 1280;
            slot->videoHeight = 720;
        }
    }
    stats->unlock();
    return stats;
}

void runMainQueue() {
    QCoreApplication::processEvents();
}

void BM_HandOverThroughTheListener(benchmark::State& state) {
    KeepingPublisher publisher;
    auto listener = UniRef<bridge::CallStatsMonitorListener_OSX>::adopt(
        new bridge::CallStatsMonitorListener_OSX(publisher));
    UniRef<CallStats> stats = filledStats();
    listener->startListening();
    int n = 0;
    for (auto _ : state) {
        stats->lock();
        listener->onCallStats(stats.get());
        stats->unlock();
        if (++n % kRecordInterval == 0) runMainQueue();
    }
    runMainQueue();
    benchmark::DoNotOptimize(publisher.updated);
}

void BM_HandOverBareCopyAndPost(benchmark::State& state) {
    UniRef<CallStats> stats = filledStats();
    CallStatsSlotData copies[CallStats::MEDIUM_DATA][CallStats::DIRECTION_COUNT];
    CallStats* kept = nullptr;
    int n = 0;
    for (auto _ : state) {
        stats->lock();
        if (n % kRecordInterval == 0) {
            for (int m = 0; m < CallStats::MEDIUM_DATA; ++m) {
                for (int d = 0; d < CallStats::DIRECTION_COUNT; ++d) {
                    copies[m][d] = *stats->getSlotData(m, d, 0);
                }
            }
        }
        CallStats* raw = stats.get();
        fnd::MainQueue::async([&kept, raw] { kept = raw; });
        stats->unlock();
        if (++n % kRecordInterval == 0) runMainQueue();
    }
    runMainQueue();
    benchmark::DoNotOptimize(kept);
    benchmark::DoNotOptimize(copies[0][0].curBitrate);
}

void BM_RecordConversion(benchmark::State& state) {
    UniRef<CallStats> stats = filledStats();
    for (auto _ : state) {
        stats->lock();
        bridge::CallStatisticsRecord record =
            bridge::CallStatsMonitorListener_OSX::makeRecord(*stats);
        stats->unlock();
        benchmark::DoNotOptimize(record->presTX.rtpLostPercentageCumulative);
    }
}

void BM_RecordBareSlotCopies(benchmark::State& state) {
    UniRef<CallStats> stats = filledStats();
    for (auto _ : state) {
        stats->lock();
        auto copies = std::make_shared<CallStatsSlotData[]>(6);
        int i = 0;
        for (int m = 0; m < CallStats::MEDIUM_DATA; ++m) {
            for (int d = 0; d < CallStats::DIRECTION_COUNT; ++d) {
                copies[i++] = *stats->getSlotData(m, d, 0);
            }
        }
        stats->unlock();
        benchmark::DoNotOptimize(copies[5].rtpNumPacketsLost);
    }
}

BENCHMARK(BM_HandOverThroughTheListener)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_HandOverBareCopyAndPost)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_RecordConversion)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_RecordBareSlotCopies)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void printSummary(const MedianReporter& reporter) {
    std::printf(
        "hand-over: listener / copy and bare post = %.2fx (goal <= 2x)\n",
        medianRatio(reporter, "BM_HandOverThroughTheListener", "BM_HandOverBareCopyAndPost"));
    std::printf("record: conversion / slot copies = %.2fx (goal <= 2x)\n",
                medianRatio(reporter, "BM_RecordConversion", "BM_RecordBareSlotCopies"));
}

}  // namespace

int main(int argc, char** argv) {
    int appArgc = 1;
    char name[] = "ui_stats_bench";
    char* appArgv[] = {name, nullptr};
    QCoreApplication application(appArgc, appArgv);
    return runInterleavedBenchmarksWithMedians(argc, argv, printSummary);
}
