// Fuzz target of the conference manager's received messages: the whole path
// of processConferenceMessage (parse, message or array of messages, the
// classification with its log lines, the queue) and the manager's thread
// taking each request (handshake response, notifications creating, updating
// and ending conferences, responses matched against commands in flight).
//
// The input is one or more bodies separated by newlines. Bit 0 of the first
// byte chooses the start: the handshake pending, or initialised at version 2.
// "APPID" in a body stands for the manager's app_id and "HSEQ" for the
// handshake's seqn, so that responses can pass the checks. After the bodies,
// the conferences "c1" to "c3", if listed, are sent a mute-all command, and a
// probe conference's command, which the thread sends after everything queued
// before, tells when the thread is done. One manager serves every input:
// terminate ends each, and the next initialises it again.
// What must hold: no crash or leak, the manager's state is one of the five,
// terminate leaves none listed, and every caller context comes back once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/Conference.h"
#include "conference/ConferenceListener.h"
#include "conference/ConferenceManager.h"

namespace {

constexpr size_t kMaxMessageInput = 64 * 1024;
constexpr const char* kProbeId = "fuzz-probe";

class CountingManagerListener : public ConferenceManagerListener, public ConferenceListener {
public:
    std::atomic<int> results{0};
    std::atomic<bool> probeSent{false};

    void onInitialization(bool, int, void*) override {}
    void onTermination(bool, void*) override {}
    void onConferenceCreated(ConferenceManager*, Conference* conference) override {
        conference->setListener(this);
    }
    void onConferenceDestroyed(ConferenceManager*, Conference*) override {}
    bool sendConferencingMessage(const UniStr& text) override {
        const std::string_view view = text.view();
        if (view.find(kProbeId) != std::string_view::npos) probeSent = true;
        if (view.find("conferenceApiInitialize") != std::string_view::npos) {
            const size_t at = view.find("\"seqn\":");
            if (at != std::string_view::npos) {
                handshakeSeqn =
                    std::string(view.substr(at + 7, view.find_first_of(",}", at) - at - 7));
            }
        }
        return true;
    }
    std::string handshakeSeqn = "0";

    void onConferenceUpdated(Conference*) override {}
    void onMergeWithActiveResult(Conference*, int, ConferenceCallerContextPtr c) override {
        took(c);
    }
    void onMigrateFromActiveResult(Conference*, int, ConferenceCallerContextPtr c) override {
        took(c);
    }
    void onAddParticipantResult(Conference*, const UniStr&, int,
                                ConferenceCallerContextPtr c) override {
        took(c);
    }
    void onRemoveParticipantResult(Conference*, Participant*, int,
                                   ConferenceCallerContextPtr c) override {
        took(c);
    }
    void onStartRecordingResult(Conference*, int, ConferenceCallerContextPtr c) override {
        took(c);
    }
    void onStopRecordingResult(Conference*, int, ConferenceCallerContextPtr c) override { took(c); }
    void onParticipantChangeLayoutResult(Conference*, Participant*, int,
                                         ConferenceCallerContextPtr c) override {
        took(c);
    }
    void onMuteParticipantResult(Conference*, Participant*, int,
                                 ConferenceCallerContextPtr c) override {
        took(c);
    }
    void onMuteAllResult(Conference*, int, ConferenceCallerContextPtr c) override { took(c); }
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

private:
    void took(ConferenceCallerContextPtr& context) {
        FUZZ_CHECK(context != nullptr);
        ++results;
    }
};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxMessageInput) return 0;
    // Kept for the life of the process, as the manager that holds it.
    static CountingManagerListener* const listener = new CountingManagerListener();
    static ConferenceManager manager;
    static const bool listening = (manager.setListener(listener), true);
    (void)listening;
    listener->results = 0;
    listener->probeSent = false;
    manager.initialize((data[0] & 1) != 0 ? 0 : 2, 60000, nullptr);

    std::string input = fuzz_support::asText(data + 1, size - 1);
    replaceAll(input, "APPID", std::to_string(manager.getAppId()));
    replaceAll(input, "HSEQ", listener->handshakeSeqn);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        UniStr body;
        body.assign(input.data() + start, static_cast<int>(end - start));
        start = end + 1;
        manager.processConferenceMessage(body);
    }

    // Commands for the conferences the bodies made, then the probe, whose
    // command the thread sends once it has taken every request before it.
    int contexts = 0;
    std::vector<UniRef<Conference>> listed;
    for (const char* id : {"c1", "c2", "c3"}) {
        UniRef<Conference> conference = manager.findConference(UniStr(id));
        if (conference.get() == nullptr) continue;
        conference->muteAll(true, std::make_unique<ConferenceCallerContext>());
        ++contexts;
        listed.push_back(conference);
    }
    UniRef<Conference> probe =
        UniRef<Conference>::adopt(new Conference(&manager, UniStr(kProbeId)));
    probe->setListener(listener);
    probe->muteAll(true, std::make_unique<ConferenceCallerContext>());
    ++contexts;
    const int state = manager.getState();
    FUZZ_CHECK(state >= ConferenceManager::STATE_UNKNOWN &&
               state <= ConferenceManager::STATE_TERMINATING);
    if (state == ConferenceManager::STATE_INITIALIZED) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!listener->probeSent && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        FUZZ_CHECK(listener->probeSent);
    }
    manager.terminate(nullptr);
    FUZZ_CHECK(manager.getConferenceCount() == 0);
    // The probe is no listed conference: terminate does not end its command.
    probe->abandonCommand();
    FUZZ_CHECK(listener->results == contexts);
    return 0;
}
