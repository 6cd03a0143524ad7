// The interface's side of the core's channel against Qt's JSON alone, each
// pair in one program:
// - Events: 10,000 event texts of the shapes the core sends (call, endpoint,
//   chat and application notifications, as the live test recorded them)
//   through the listener's delivery entry to valid records handed to a
//   delegate, against QJsonDocument::fromJson of the same texts. Goal: at
//   most 1.5 times the bare parse.
// - Commands: 10,000 "makeCall" and "setMicLevel" texts from the builders
//   (numbered, handed to a sink), against the same objects made by hand and
//   written with toJson. Goal: at most 1.5 times the hand-made texts.
// The summary prints both ratios of the medians of nine interleaved
// repetitions.
#include <benchmark/benchmark.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MedianReporter.h"
#include "ui/bridge/listener/TaveshCoreListener.h"

namespace {

constexpr int MESSAGES = 10000;

std::vector<QByteArray> recordedEvents() {
    const char* shapes[] = {
        R"j({"seqN":%d,"event":"callNotification","details":{"type":"STATE_CONNECTED","lineNum":0,"mediaChannels":{"Audio":"RX,TX","Video":"INACTIVE","H239":"DISABLED","H224":"UNKNOWN"}}})j",
        R"j({"seqN":%d,"event":"callNotification","details":{"type":"STATE_INCOMING","lineNum":0,"remotePartyInfo":{"id":"sip:bob@127.0.0.1;pdsconfid=42","alias":"bob","displayName":"Bob","productID":"corehost","versionID":"1.0","IPAddress":"127.0.0.1"}}})j",
        R"j({"seqN":%d,"event":"endpointNotification","details":{"type":"STATUS_REGISTERED","subtype":"REGISTRATION_REFRESHED"}})j",
        R"j({"seqN":%d,"event":"onInstantMsgReceived","details":{"messages":[{"sourceUri":"sip:ann@127.0.0.1","destinationUri":"contact:self","message":"hello there","timestamp":1700000000000,"conversationType":"STANDARD"}]}})j",
        R"j({"seqN":%d,"event":"applicationNotification","details":{"notification":"requestUserSettings"}})j",
    };
    std::vector<QByteArray> texts;
    char buffer[1024];
    for (int i = 0; i < MESSAGES; ++i) {
        std::snprintf(buffer, sizeof buffer, shapes[i % 5], i + 1);
        texts.emplace_back(buffer);
    }
    return texts;
}

struct CountingDelegate : bridge::TaveshCoreListenerDelegate {
    size_t events = 0;
    void didReceiveEvent(bridge::TaveshCoreListener&,
                         std::shared_ptr<const bridge::JSONEvent> event) override {
        events += event->isValid();
    }
    void didReceiveResponse(bridge::TaveshCoreListener&,
                            std::shared_ptr<const bridge::JSONResponse>) override {}
};

struct FixedRanges : bridge::TaviosAppModelsDelegate {
    int getMicLevelRange() const override { return 255; }
    int getSpeakerLevelRange() const override { return 255; }
    QString getRequiredAuthTypeString() const override { return "tcs"; }
    bool getIsServerRequired() const override { return false; }
};

void record(benchmark::State& state, const char* name) {
    state.SetItemsProcessed(int64_t(state.iterations()) * MESSAGES);
    (void)name;
}

void BM_EventsThroughTheListener(benchmark::State& state) {
    const auto texts = recordedEvents();
    bridge::TaveshCoreListener listener;
    auto delegate = std::make_shared<CountingDelegate>();
    listener.setDelegate(delegate);
    for (auto _ : state) {
        for (const QByteArray& text : texts) listener.onEvent(QString(), text);
    }
    if (delegate->events != size_t(state.iterations()) * MESSAGES)
        state.SkipWithError("lost events");
    record(state, "events");
}

void BM_EventsBareFromJson(benchmark::State& state) {
    const auto texts = recordedEvents();
    size_t objects = 0;
    for (auto _ : state) {
        for (const QByteArray& text : texts) objects += QJsonDocument::fromJson(text).isObject();
    }
    benchmark::DoNotOptimize(objects);
    record(state, "events-bare");
}

void BM_CommandsFromTheBuilders(benchmark::State& state) {
    bridge::TaveshCoreListener listener;
    listener.setModels(std::make_shared<FixedRanges>());
    size_t bytes = 0;
    listener.setSink([&bytes](const QByteArray& text) { bytes += size_t(text.size()); });
    listener.setAppID(1);
    for (auto _ : state) {
        for (int i = 0; i < MESSAGES / 2; ++i) {
            listener.makeCall("sip:bob@127.0.0.1", "Bob", "", "", "");
            listener.setMicLevel(i % 101);
        }
    }
    benchmark::DoNotOptimize(bytes);
    record(state, "commands");
}

void BM_CommandsByHand(benchmark::State& state) {
    size_t bytes = 0;
    qint64 seqN = 0;
    for (auto _ : state) {
        for (int i = 0; i < MESSAGES / 2; ++i) {
            const QJsonObject call{{"appID", 1},
                                   {"seqN", ++seqN},
                                   {"command", "makeCall"},
                                   {"params", QJsonObject{{"lineNum", 0},
                                                          {"dialString", "sip:bob@127.0.0.1"},
                                                          {"calledDisplayString", "Bob"}}}};
            bytes += size_t(QJsonDocument(call).toJson(QJsonDocument::Compact).size());
            const QJsonObject level{
                {"appID", 1},
                {"seqN", ++seqN},
                {"command", "setMicLevel"},
                {"params", QJsonObject{{"level", int(255 * (i % 101) / 100.0)}}}};
            bytes += size_t(QJsonDocument(level).toJson(QJsonDocument::Compact).size());
        }
    }
    benchmark::DoNotOptimize(bytes);
    record(state, "commands-bare");
}

// Nine repetitions of each side, interleaved at random (main), and the
// ratios of the medians: a load that comes and goes on a shared machine then
// falls on both sides of a pair.
constexpr int kRepetitions = 9;
BENCHMARK(BM_EventsThroughTheListener)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EventsBareFromJson)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CommandsFromTheBuilders)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CommandsByHand)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void printSummary(const MedianReporter& reporter) {
    std::printf("events: listener / bare fromJson = %.2fx (goal <= 1.5x)\n",
                medianRatio(reporter, "BM_EventsThroughTheListener", "BM_EventsBareFromJson"));
    std::printf("commands: builders / by hand = %.2fx (goal <= 1.5x)\n",
                medianRatio(reporter, "BM_CommandsFromTheBuilders", "BM_CommandsByHand"));
}

}  // namespace

int main(int argc, char** argv) {
    return runInterleavedBenchmarksWithMedians(argc, argv, printSummary);
}
