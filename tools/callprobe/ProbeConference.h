#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ConferenceScript.h"
#include "ConferenceService.h"
#include "conference/ConferenceEndpointCore.h"

namespace callprobe {

// --conference [SCRIPT]: bob's side also plays the conferencing service
// (tools/confservice) on 127.0.0.1, from SCRIPT or the built-in script
// (builtinScript), as alice's registrar. alice registers there; the
// core's conferencing on her endpoint (ConferenceEndpointCore) then shakes
// hands with the service, and every conference event and command response
// it reports is printed. Once a conference lists a participant other than
// us, the first such is muted and that conference's recording started; each
// command's result is printed. The run fails when the handshake fails, when
// no conference lists another participant, when a command is not answered
// by the service (a result the client made: not sent, no answer in time), or
// when the service's script fails (a step that waited in vain, a stranger's
// notification that was not refused).
//
// Lines (alice's): "conferencing up: the service's API version N" (or
// "down"); "conference command: ..." as each command starts; "conference
// event NAME ID (N participants[, muted IDS][, recording])[ participant ID |
// selfParticipant ID][ type T]"; "conference response COMMAND ID[ participant
// ID]: resCode N (NAME)". The service's own lines are bob's ("service: ..."),
// none when quiet.
class ProbeConference : public ConferenceReportListener {
public:
    // The service's API version the client asks for by handshake.
    static constexpr int kServiceApiVersion = 0;
    // A conference of ours with three others: they join, the first is muted,
    // the recording starts, the last leaves; a stranger's notification.
    static std::string builtinScript();

    ProbeConference(std::string side, bool quiet);
    ~ProbeConference() override;
    ProbeConference(const ProbeConference&) = delete;
    ProbeConference& operator=(const ProbeConference&) = delete;

    // Reads the script (empty path: the built-in one) and binds the
    // service's socket; false with the reason.
    bool open(const std::string& scriptPath, std::string* why);
    int port() const { return service_.port(); }
    // Where the client's conferencing sends: the service's address.
    std::string serviceTarget() const;
    // Runs the script on a thread of its own, then keeps answering until
    // close().
    void startService();
    // After the registration: waits for the handshake, mutes the first other
    // participant listed, starts the recording and waits for the script's
    // end. False with the reason at the first thing that went wrong.
    bool run(ConferenceEndpointCore& conferencing, std::string* why);
    // Stops the service (after the client has unregistered).
    void close();

    void onConferencingInitialized(bool success, int serverApiVersion) override;
    void onConferenceEvent(const char* event, const JSON_object& details) override;
    void onConferenceResponse(const ConferenceCallerContext& context, const char* command,
                              const JSON_object& result) override;

private:
    template <typename Condition>
    bool waitFor(Condition condition, int timeoutMs);
    // Starts the command and waits for its response: its result code, or
    // false with the reason.
    bool command(const char* name, bool started, std::string* why);

    const std::string side_;
    const bool quiet_;
    ConferenceScript script_;
    ConferenceService service_;
    std::thread serviceThread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int initialized_ = -1;  // -1 not yet, 0 failed, 1 up
    int serverApiVersion_ = 0;
    std::string conferenceId_;            // the first conference that listed another participant
    std::string participantId_;           // that participant
    std::map<std::string, int> results_;  // command -> resCode
    bool scriptDone_ = false;
    bool scriptPassed_ = false;
    std::string scriptError_;
};

}  // namespace callprobe
