#include "ProbeConference.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "ProbeReport.h"
#include "conference/Conference.h"
#include "conference/ConferenceResult.h"
#include "log/json/JSON_array.h"

namespace callprobe {

namespace {

// The handshake ends within ConferenceEndpointCore::kHandshakeTimeoutMs;
// this only guards against a manager that never reports.
constexpr int kHandshakeWaitMs = 20000;
// The service lists the conference's participants in its own time.
constexpr int kListWaitMs = 30000;
// The manager ends a command the service leaves unanswered by itself.
constexpr int kResponseWaitMs = Conference::kCommandTimeoutMs + 10000;
// Results below this were made by the client, not answered by the service.
constexpr int kFirstClientResult = ConferenceResult::RES_ERROR_PENDING_COMMAND;
constexpr int kAppId = 1;

// ---- the built-in script ------------------------------------------------------------------------

std::string participantText(const std::string& id, const std::string& name,
                            const std::string& extra = "") {
    return "{\"id\":\"" + id + "\",\"dialstring\":\"sip:" + id +
           "@conference.example.com\",\"displayName\":\"" + name + "\",\"status\":\"CONNECTED\"" +
           extra + "}";
}

// Our own participant: "contact:self" on this device.
std::string selfText() {
    return "{\"id\":\"me\",\"dialstring\":\"contact:self\",\"isLocalDevice\":true,"
           "\"displayName\":\"alice\",\"status\":\"CONNECTED\"}";
}

std::string conferenceText(int seqN, const std::vector<std::string>& participants,
                           const char* recordingStatus, const std::string& extra = "") {
    std::string text = "{\"id\":\"c1\",\"seqN\":" + std::to_string(seqN) +
                       ",\"name\":\"probe-room\",\"dialstring\":\"sip:probe-room@conference."
                       "example.com\",\"callEscalationEnabled\":true,\"recordingEnabled\":true,"
                       "\"isPublicRoom\":false,\"kickEnabled\":true,\"recordingStatus\":\"" +
                       recordingStatus +
                       "\",\"recordingParticipantId\":\"\",\"recordingParticipantDialstring\":"
                       "\"\",\"recordingParticipantDisplayName\":\"\",\"recordingUserUUID\":\"\","
                       "\"recordingURL\":\"\",\"start_timestamp\":\"1700000000\"" +
                       extra + ",\"participants\":[";
    for (size_t i = 0; i < participants.size(); ++i) {
        if (i > 0) text += ",";
        text += participants[i];
    }
    return text + "]}";
}

std::string idOf(const JSON_object* object) {
    return object != nullptr ? object->getString(UniStr("id")).c_str() : "";
}

// "ID (N participants[, muted IDS][, recording])".
std::string conferenceSummary(const JSON_object& conference) {
    const JSON_array* participants = conference.getArray(UniStr("participants"));
    std::string muted;
    for (int i = 0; i < participants->getCount(); ++i) {
        const JSON_object* participant = participants->getObject(i);
        if (!participant->getBool(UniStr("mute"))) continue;
        if (!muted.empty()) muted += " ";
        muted += idOf(participant);
    }
    const int count = participants->getCount();
    std::string text = idOf(&conference) + " (" + std::to_string(count) +
                       (count == 1 ? " participant" : " participants");
    if (!muted.empty()) text += ", muted " + muted;
    if (conference.getBool(UniStr("isRecording"))) text += ", recording";
    return text + ")";
}

ConferenceCallerContextPtr contextFor(int seqN) {
    auto context = std::make_unique<ConferenceCallerContext>();
    context->appID = kAppId;
    context->seqN = seqN;
    return context;
}

}  // namespace

std::string ProbeConference::builtinScript() {
    const std::string self = selfText();
    const std::string anna = participantText("a", "Anna");
    const std::string annaMuted = participantText("a", "Anna", ",\"mute\":true");
    const std::string ben = participantText("b", "Ben");
    const std::string chris = participantText("c", "Chris");
    // Both commands are answered before the next notification: one that
    // said "STOPPED" while the recording starts would report that it did not.
    return "# callprobe's conferencing service: a conference of ours that three others\n"
           "# join; the probe mutes the first and starts the recording; the last leaves;\n"
           "# a notification from a stranger must be refused.\n"
           "registered\n"
           "handshake 1 2\n"
           "notify " +
           conferenceText(1, {self}, "STOPPED") + "\nnotify " +
           conferenceText(2, {self, anna, ben, chris}, "STOPPED") +
           "\nexpect conferenceMute 1\nexpect conferenceStartRecording 1\nnotify " +
           conferenceText(3, {self, annaMuted, ben, chris}, "STARTED") + "\nnotify " +
           conferenceText(4, {self, annaMuted, ben}, "STARTED",
                          ",\"removedParticipants\":[{\"id\":\"c\",\"termRC\":\"NORMAL\"}]") +
           "\nstranger " + conferenceText(5, {self}, "STOPPED") + "\n";
}

ProbeConference::ProbeConference(std::string side, bool quiet)
    : side_(std::move(side)), quiet_(quiet) {}

ProbeConference::~ProbeConference() {
    close();
}

bool ProbeConference::open(const std::string& scriptPath, std::string* why) {
    std::string text = builtinScript();
    if (!scriptPath.empty()) {
        std::ifstream file(scriptPath);
        if (!file) {
            *why = "--conference: cannot read " + scriptPath;
            return false;
        }
        std::stringstream read;
        read << file.rdbuf();
        text = read.str();
    }
    std::string error;
    if (!script_.parse(text, &error)) {
        *why = "--conference: " + error;
        return false;
    }
    if (!service_.start(0)) {
        *why = "the conferencing service could not bind a port on 127.0.0.1";
        return false;
    }
    if (!quiet_) {
        service_.setPrinter([](const std::string& line) { say("bob", "service: " + line); });
    }
    say("bob", "conferencing service on 127.0.0.1:" + std::to_string(service_.port()) + ", " +
                   std::to_string(script_.steps().size()) + " steps" +
                   (scriptPath.empty() ? " (built-in)" : " from " + scriptPath));
    return true;
}

std::string ProbeConference::serviceTarget() const {
    return "conference@127.0.0.1:" + std::to_string(service_.port());
}

void ProbeConference::startService() {
    serviceThread_ = std::thread([this] {
        std::string error;
        const bool passed = service_.run(script_, &error);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            scriptDone_ = true;
            scriptPassed_ = passed;
            scriptError_ = error;
        }
        changed_.notify_all();
        if (!quiet_) say("bob", passed ? "service: script done" : "service: FAIL: " + error);
        service_.serve();
    });
}

void ProbeConference::close() {
    service_.stop();
    if (serviceThread_.joinable()) serviceThread_.join();
}

template <typename Condition>
bool ProbeConference::waitFor(Condition condition, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
}

bool ProbeConference::run(ConferenceEndpointCore& conferencing, std::string* why) {
    if (!waitFor([&] { return initialized_ >= 0; }, kHandshakeWaitMs)) {
        *why = "the conferencing protocol never reported its start";
        return false;
    }
    std::string conferenceId;
    std::string participantId;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (initialized_ == 0) {
            *why = "the conferencing handshake failed (the service's API version " +
                   std::to_string(serverApiVersion_) + ")";
            return false;
        }
    }
    waitFor([&] { return !conferenceId_.empty() || scriptDone_; }, kListWaitMs);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        conferenceId = conferenceId_;
        participantId = participantId_;
    }
    if (conferenceId.empty()) {
        *why = "no conference listed a participant other than us";
        return false;
    }
    const UniStr conference(conferenceId.c_str());
    say(side_, "conference command: mute participant " + participantId + " of " + conferenceId);
    const bool muting = conferencing.muteParticipant(conference, UniStr(participantId.c_str()),
                                                     true, contextFor(1));
    if (!command("conferenceMuteParticipant", muting, why)) return false;
    say(side_, "conference command: start recording " + conferenceId);
    const bool recording = conferencing.startRecording(conference, contextFor(2));
    if (!command("conferenceStartRecording", recording, why)) return false;
    // The script bounds itself: each of its waits ends after its time-out.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return scriptDone_; });
    if (!scriptPassed_) {
        *why = "the conferencing service's script failed at " + scriptError_;
        return false;
    }
    return true;
}

bool ProbeConference::command(const char* name, bool started, std::string* why) {
    if (!started) {
        *why = std::string(name) + " found no conference or participant to act on";
        return false;
    }
    if (!waitFor([&] { return results_.count(name) > 0; }, kResponseWaitMs)) {
        *why = std::string("no response to ") + name;
        return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    const int code = results_[name];
    if (code > kFirstClientResult) return true;
    *why = std::string(name) + " was not answered by the service: resCode " + std::to_string(code) +
           " (" + ConferenceResult::resultName(code) + ")";
    return false;
}

// ---- the reports -------------------------------------------------------------------------------

void ProbeConference::onConferencingInitialized(bool success, int serverApiVersion) {
    say(side_, std::string("conferencing ") + (success ? "up" : "down") +
                   ": the service's API version " + std::to_string(serverApiVersion));
    {
        std::lock_guard<std::mutex> guard(mutex_);
        initialized_ = success ? 1 : 0;
        serverApiVersion_ = serverApiVersion;
    }
    changed_.notify_all();
}

void ProbeConference::onConferenceEvent(const char* event, const JSON_object& details) {
    const JSON_object* conference = details.getObject(UniStr("conference"));
    std::string line =
        std::string("conference event ") + event + " " + conferenceSummary(*conference);
    for (const char* role : {"participant", "selfParticipant"}) {
        bool found = false;
        const JSON_object* participant = details.getObject(UniStr(role), &found);
        if (found && !idOf(participant).empty()) {
            line += std::string(" ") + role + " " + idOf(participant);
        }
    }
    bool typed = false;
    const UniStr type = details.getString(UniStr("type"), &typed);
    if (typed) line += std::string(" type ") + type.c_str();
    say(side_, line);

    // The first participant other than us that a conference lists.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!conferenceId_.empty()) return;
    const JSON_array* participants = conference->getArray(UniStr("participants"));
    for (int i = 0; i < participants->getCount(); ++i) {
        const JSON_object* participant = participants->getObject(i);
        if (participant->getBool(UniStr("isSelf"))) continue;
        conferenceId_ = idOf(conference);
        participantId_ = idOf(participant);
        changed_.notify_all();
        return;
    }
}

void ProbeConference::onConferenceResponse(const ConferenceCallerContext&, const char* command,
                                           const JSON_object& result) {
    const int code = result.getInt(UniStr("resCode"));
    std::string line = std::string("conference response ") + command + " " +
                       idOf(result.getObject(UniStr("conference")));
    bool found = false;
    const JSON_object* participant = result.getObject(UniStr("participant"), &found);
    if (found && !idOf(participant).empty()) line += " participant " + idOf(participant);
    line += ": resCode " + std::to_string(code) + " (" + ConferenceResult::resultName(code) + ")";
    say(side_, line);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        results_[command] = code;
    }
    changed_.notify_all();
}

}  // namespace callprobe
