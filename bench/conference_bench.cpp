// A conference notification of 50 to 800 participants from the SIP body to
// the updated conference and its listener's calls, against parsing the same
// text with nlohmann-json. Goal: at most three times the bare parse.
//
// - Manager: processConferenceMessage on the body (parse, classification,
//   queue), the manager's thread taking it (the conference found, updated,
//   its events delivered), timed until the listener has had the
//   conference's onConferenceUpdated for that body. The first body (which
//   makes the conference) is waited for in the same way before the timing
//   starts, so each timed round waits for its own update, not for one left
//   over from the round before. Two bodies alternate, each muting every
//   participant the other unmuted ("mute", the member the participant
//   reads), so every update changes all of them; after the run each
//   benchmark checks that the conference holds the last body's flags and,
//   through the manager, that it had one update a body.
// - Inline: the same steps on the caller's thread without the queue and the
//   thread's wake-up: parse, classification, update, events.
// - NlohmannParse: nlohmann::json::parse of the same body.
// The argument is the number of participants. The program ends with a table
// of the ratios of the medians' wall times at each number: the manager and
// the inline path over nlohmann's parse.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MedianReporter.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/Conference.h"
#include "conference/ConferenceHost.h"
#include "conference/ConferenceListener.h"
#include "conference/ConferenceManager.h"
#include "conference/ConferenceMessageClassifier.h"
#include "conference/Participant.h"

namespace {

std::string participantText(int index, bool muted) {
    std::string id("p");
    id += std::to_string(index);
    std::string text;
    text.append("{\"id\":\"").append(id);
    // The first is our own participant: "contact:self" on this device.
    text.append("\",\"dialstring\":\"");
    text.append(index == 0 ? std::string("contact:self") : "sip:" + id + "@example.com")
        .append("\"");
    text.append(",\"displayName\":\"Participant ").append(std::to_string(index)).append("\"");
    text.append(",\"status\":\"CONNECTED\",\"role\":\"PARTICIPANT\",\"deviceType\":\"SIP\"");
    text.append(",\"mute\":").append(muted ? "true" : "false");
    text.append(",\"videoMuted\":false,\"audioDirection\":\"SENDRECV\"");
    text.append(",\"videoDirection\":\"SENDRECV\",\"joinedTime\":\"17000000");
    text.append(std::to_string(10 + index % 90)).append("\"");
    text.append(",\"serverCallLegID\":\"leg-").append(id).append("\"");
    if (index == 0) {
        text.append(",\"isLocalDevice\":true,\"currentLayoutName\":\"grid\",\"availableLayouts\":");
        text.append("[{\"name\":\"grid\",\"description\":\"Grid\"},{\"name\":\"speaker\",");
        text.append("\"description\":\"Speaker\"}]");
    }
    return text + "}";
}

std::string notificationText(int participants, bool muted) {
    std::string text =
        "{\"event\":\"conferenceNotification\",\"details\":{\"conference\":{\"id\":\"bench\","
        "\"seqN\":1,\"name\":\"Bench room\",\"dialstring\":\"sip:bench@conf.example.com\","
        "\"callEscalationEnabled\":true,\"recordingEnabled\":true,\"isPublicRoom\":false,"
        "\"kickEnabled\":true,\"recordingStatus\":\"STOPPED\",\"recordingParticipantId\":\"\","
        "\"recordingParticipantDialstring\":\"\",\"recordingParticipantDisplayName\":\"\","
        "\"recordingUserUUID\":\"\",\"recordingURL\":\"\",\"start_timestamp\":\"1700000000\","
        "\"participants\":[";
    for (int i = 0; i < participants; ++i) {
        if (i > 0) text += ",";
        text += participantText(i, muted);
    }
    return text + "]}}}";
}

// The two bodies of a conference of that many participants, made once.
const std::vector<std::string>& bodies(int participants) {
    static std::map<int, std::vector<std::string>> texts;
    std::vector<std::string>& made = texts[participants];
    if (made.empty()) {
        made = {notificationText(participants, false), notificationText(participants, true)};
    }
    return made;
}

// Counts the conference's updates.
class CountingListener : public ConferenceManagerListener, public ConferenceListener {
public:
    std::atomic<int> updates{0};

    void onInitialization(bool, int, void*) override {}
    void onTermination(bool, void*) override {}
    void onConferenceCreated(ConferenceManager*, Conference* conference) override {
        conference->setListener(this);
    }
    void onConferenceDestroyed(ConferenceManager*, Conference*) override {}
    bool sendConferencingMessage(const UniStr&) override { return true; }

    void onConferenceUpdated(Conference*) override {
        updates.fetch_add(1, std::memory_order_release);
    }
    void onMergeWithActiveResult(Conference*, int, ConferenceCallerContextPtr) override {}
    void onMigrateFromActiveResult(Conference*, int, ConferenceCallerContextPtr) override {}
    void onAddParticipantResult(Conference*, const UniStr&, int,
                                ConferenceCallerContextPtr) override {}
    void onRemoveParticipantResult(Conference*, Participant*, int,
                                   ConferenceCallerContextPtr) override {}
    void onStartRecordingResult(Conference*, int, ConferenceCallerContextPtr) override {}
    void onStopRecordingResult(Conference*, int, ConferenceCallerContextPtr) override {}
    void onParticipantChangeLayoutResult(Conference*, Participant*, int,
                                         ConferenceCallerContextPtr) override {}
    void onMuteParticipantResult(Conference*, Participant*, int,
                                 ConferenceCallerContextPtr) override {}
    void onMuteAllResult(Conference*, int, ConferenceCallerContextPtr) override {}
    void onSelfParticipantSearchingStarted(Conference*, Participant*) override {}
    void onSelfParticipantSearchingCompleted(Conference*, Participant*) override {}
    void onSelfParticipantLayoutInfoChanged(Conference*, Participant*) override {}
    void onSelfParticipantServerCallLegIdChanged(Conference*, Participant*) override {}
    void onParticipantJoined(Conference*, Participant*) override {}
    void onParticipantDidNotJoin(Conference*, Participant*) override {}
    void onParticipantLeft(Conference*, Participant*) override {}
    void onRecordingStarted(Conference*) override {}
    void onRecordingStopped(Conference*) override {}
    void onRecordingDidNotStart(Conference*) override {}
};

class SilentHost : public ConferenceHost {
public:
    UniLogger* getLogger() override { return nullptr; }
    void postRequest(ConferenceRequestPtr) override {}
    uint32_t sendCommand(JSON_object&) override { return 0; }
    UniRef<Conference> getActiveConference() override { return UniRef<Conference>(); }
    uint32_t nowMs() override { return 0; }
};

// Whether all count participants hold the mute flag of the body used last
// (rounds counts the bodies used, the first of them unmuted).
bool holdsLastBody(const Conference& conference, size_t rounds, int count) {
    const bool muted = (rounds - 1) % 2 == 1;
    const std::vector<UniRef<Participant>> participants = conference.snapshotParticipants();
    if (participants.size() != static_cast<size_t>(count)) return false;
    for (const UniRef<Participant>& participant : participants) {
        if (participant->getMute() != muted) return false;
    }
    return true;
}

void setBytes(benchmark::State& state, int count) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bodies(count)[0].size()));
    state.counters["body_bytes"] = static_cast<double>(bodies(count)[0].size());
}

// Waits (spinning, as the timed rounds do) until the listener has had at
// least count updates; false after 10 s.
bool awaitUpdates(const CountingListener& listener, int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listener.updates.load(std::memory_order_acquire) < count) {
        if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
}

void BM_ConferenceNotification_Manager(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    UniRef<CountingListener> listener = UniRef<CountingListener>::adopt(new CountingListener());
    ConferenceManager manager;
    manager.setListener(listener.get());
    manager.initialize(ConferenceManager::kClientApiVersion, 3000, nullptr);
    std::vector<UniStr> texts;
    for (const std::string& body : bodies(count)) texts.emplace_back(body.c_str());
    // The conference is listed before its listener is set and its first
    // update delivered: wait for that update, not for the conference.
    int expected = 1;
    if (!manager.processConferenceMessage(texts[0]) || !awaitUpdates(*listener, expected)) {
        state.SkipWithError("no conference");
        manager.terminate(nullptr);
        return;
    }
    size_t round = 1;
    for (auto _ : state) {
        if (!manager.processConferenceMessage(texts[round++ % 2])) state.SkipWithError("refused");
        if (!awaitUpdates(*listener, ++expected)) {
            state.SkipWithError("no update");
            break;
        }
    }
    UniRef<Conference> conference = manager.findConference(UniStr("bench"));
    if (!conference || !holdsLastBody(*conference, round, count)) {
        state.SkipWithError("not updated");
    } else if (listener->updates.load(std::memory_order_acquire) != expected) {
        state.SkipWithError("not one update a body");
    }
    manager.terminate(nullptr);
    setBytes(state, count);
}

void BM_ConferenceNotification_Inline(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    SilentHost host;
    UniRef<CountingListener> listener = UniRef<CountingListener>::adopt(new CountingListener());
    UniRef<Conference> conference =
        UniRef<Conference>::adopt(new Conference(&host, UniStr("bench")));
    conference->setListener(listener.get());
    const ConferenceMessageClassifier classifier(nullptr, 1);
    std::vector<UniStr> texts;
    for (const std::string& body : bodies(count)) texts.emplace_back(body.c_str());
    const UniStr prefix("bench");
    size_t round = 0;
    for (auto _ : state) {
        const UniStr& text = texts[round++ % 2];
        auto message = std::make_unique<JSON_object>();
        if (!message->fromText(text.c_str(), text.length())) state.SkipWithError("parse");
        ConferenceRequestPtr request = classifier.classify(std::move(message), prefix, text);
        if (!request) state.SkipWithError("classify");
        const JSON_object* details = request->message->getObject(UniStr("details"));
        const JSON_object* object =
            details != nullptr ? details->getObject(UniStr("conference")) : nullptr;
        if (object == nullptr) state.SkipWithError("no conference");
        benchmark::DoNotOptimize(conference->updateFromNotification(*object));
        conference->notifyListener(round > 1);
    }
    if (listener->updates.load() == 0 || !holdsLastBody(*conference, round, count)) {
        state.SkipWithError("not updated");
    }
    setBytes(state, count);
}

void BM_ConferenceNotification_NlohmannParse(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    size_t round = 0;
    for (auto _ : state) {
        nlohmann::json parsed = nlohmann::json::parse(bodies(count)[round++ % 2]);
        benchmark::DoNotOptimize(parsed);
    }
    setBytes(state, count);
}

void participantCounts(benchmark::internal::Benchmark* benchmark) {
    for (const int count : {50, 100, 200, 400, 800}) benchmark->Arg(count);
}

BENCHMARK(BM_ConferenceNotification_Manager)
    ->Apply(participantCounts)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ConferenceNotification_Inline)
    ->Apply(participantCounts)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ConferenceNotification_NlohmannParse)
    ->Apply(participantCounts)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

constexpr double kGoal = 3.0;

void printSummary(const MedianReporter& reporter) {
    std::printf("\nMedian wall time a body (us), and over nlohmann's parse (goal: at most %.0fx)\n",
                kGoal);
    std::printf("%12s %10s %10s %10s %10s %10s\n", "participants", "manager", "inline", "nlohmann",
                "manager/n", "inline/n");
    for (const int count : {50, 100, 200, 400, 800}) {
        const std::string args = std::to_string(count);
        const MedianReporter::Figure* manager =
            reporter.find("BM_ConferenceNotification_Manager", args);
        const MedianReporter::Figure* inlined =
            reporter.find("BM_ConferenceNotification_Inline", args);
        const MedianReporter::Figure* parse =
            reporter.find("BM_ConferenceNotification_NlohmannParse", args);
        if (parse == nullptr || (manager == nullptr && inlined == nullptr)) continue;
        const auto time = [](const MedianReporter::Figure* figure) {
            return figure != nullptr ? figure->realTime : 0.0;
        };
        const auto ratio = [&](const MedianReporter::Figure* figure) {
            return figure != nullptr ? figure->realTime / parse->realTime : 0.0;
        };
        std::printf("%12d %10.0f %10.0f %10.0f %10.2f %10.2f\n", count, time(manager),
                    time(inlined), parse->realTime, ratio(manager), ratio(inlined));
    }
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithMedians(argc, argv, printSummary);
}
