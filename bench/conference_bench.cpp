// A conference notification of 200 participants from the SIP body to the
// updated conference and its listener's calls, against parsing the same text
// with nlohmann-json. Goal: at most three times the bare parse.
//
// - Manager: processConferenceMessage on the body (parse, classification,
//   queue), the manager's thread taking it (the conference found, updated,
//   its events delivered), timed until the listener has had the
//   conference's onConferenceUpdated. Two bodies alternate, each muting
//   every participant the other unmuted ("mute", the member the participant
//   reads), so every update changes all 200; after the run each benchmark
//   checks that the conference holds the last body's flags.
// - Inline: the same steps on the caller's thread without the queue and the
//   thread's wake-up: parse, classification, update, events.
// - NlohmannParse: nlohmann::json::parse of the same body.
// The ratios are those of the medians' times.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/Conference.h"
#include "conference/ConferenceHost.h"
#include "conference/ConferenceListener.h"
#include "conference/ConferenceManager.h"
#include "conference/ConferenceMessageClassifier.h"
#include "conference/Participant.h"

namespace {

constexpr int kParticipants = 200;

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

std::string notificationText(bool muted) {
    std::string text =
        "{\"event\":\"conferenceNotification\",\"details\":{\"conference\":{\"id\":\"bench\","
        "\"seqN\":1,\"name\":\"Bench room\",\"dialstring\":\"sip:bench@conf.example.com\","
        "\"callEscalationEnabled\":true,\"recordingEnabled\":true,\"isPublicRoom\":false,"
        "\"kickEnabled\":true,\"recordingStatus\":\"STOPPED\",\"recordingParticipantId\":\"\","
        "\"recordingParticipantDialstring\":\"\",\"recordingParticipantDisplayName\":\"\","
        "\"recordingUserUUID\":\"\",\"recordingURL\":\"\",\"start_timestamp\":\"1700000000\","
        "\"participants\":[";
    for (int i = 0; i < kParticipants; ++i) {
        if (i > 0) text += ",";
        text += participantText(i, muted);
    }
    return text + "]}}}";
}

const std::vector<std::string>& bodies() {
    static const std::vector<std::string> texts = {notificationText(false), notificationText(true)};
    return texts;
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

// Whether all kParticipants hold the mute flag of the body used last
// (rounds counts the bodies used, the first of them unmuted).
bool holdsLastBody(const Conference& conference, size_t rounds) {
    const bool muted = (rounds - 1) % 2 == 1;
    const std::vector<UniRef<Participant>> participants = conference.snapshotParticipants();
    if (participants.size() != static_cast<size_t>(kParticipants)) return false;
    for (const UniRef<Participant>& participant : participants) {
        if (participant->getMute() != muted) return false;
    }
    return true;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bodies()[0].size()));
    state.counters["body_bytes"] = static_cast<double>(bodies()[0].size());
}

void BM_ConferenceNotification_Manager(benchmark::State& state) {
    UniRef<CountingListener> listener = UniRef<CountingListener>::adopt(new CountingListener());
    ConferenceManager manager;
    manager.setListener(listener.get());
    manager.initialize(ConferenceManager::kClientApiVersion, 3000, nullptr);
    std::vector<UniStr> texts;
    for (const std::string& body : bodies()) texts.emplace_back(body.c_str());
    manager.processConferenceMessage(texts[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (manager.getConferenceCount() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            state.SkipWithError("no conference");
            return;
        }
    }
    size_t round = 1;
    for (auto _ : state) {
        const int before = listener->updates.load(std::memory_order_acquire);
        if (!manager.processConferenceMessage(texts[round++ % 2])) state.SkipWithError("refused");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (listener->updates.load(std::memory_order_acquire) == before) {
            if (std::chrono::steady_clock::now() > until) {
                state.SkipWithError("no update");
                break;
            }
        }
    }
    UniRef<Conference> conference = manager.findConference(UniStr("bench"));
    if (!conference || !holdsLastBody(*conference, round)) state.SkipWithError("not updated");
    manager.terminate(nullptr);
    setBytes(state);
}

void BM_ConferenceNotification_Inline(benchmark::State& state) {
    SilentHost host;
    UniRef<CountingListener> listener = UniRef<CountingListener>::adopt(new CountingListener());
    UniRef<Conference> conference =
        UniRef<Conference>::adopt(new Conference(&host, UniStr("bench")));
    conference->setListener(listener.get());
    const ConferenceMessageClassifier classifier(nullptr, 1);
    std::vector<UniStr> texts;
    for (const std::string& body : bodies()) texts.emplace_back(body.c_str());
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
    if (listener->updates.load() == 0 || !holdsLastBody(*conference, round)) {
        state.SkipWithError("not updated");
    }
    setBytes(state);
}

void BM_ConferenceNotification_NlohmannParse(benchmark::State& state) {
    size_t round = 0;
    for (auto _ : state) {
        nlohmann::json parsed = nlohmann::json::parse(bodies()[round++ % 2]);
        benchmark::DoNotOptimize(parsed);
    }
    setBytes(state);
}

BENCHMARK(BM_ConferenceNotification_Manager)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ConferenceNotification_Inline)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ConferenceNotification_NlohmannParse)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
