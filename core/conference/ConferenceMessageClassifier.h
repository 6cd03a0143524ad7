#pragma once

#include <cstdint>
#include <memory>

#include "base/text/UniStr.h"
#include "conference/ConferenceRequest.h"
#include "log/json/JSON_object.h"

class UniLogger;

// What one received message of the conferencing protocol is, decided by its
// members (names compared exactly):
//
//   event     {"event": "conferenceNotification", "details": {"conference": {...}}}
//             (any message with both "event" and "details"; only that event is taken)
//   response  {"command": "conferenceKick", "app_id": 123, "seqn": 7,
//              "result": {"resCode": 1, "conference": {"id": "c1", ...}}}
//             ("conferenceApiInitialize" answers carry "PDS_API_version" in "result"
//             instead of "conference")
//
// A response must carry this manager's "app_id", a "seqn", a "result" with a
// "resCode" and, but for the handshake, the "id" of the conference that sent
// the command. The command name gives the request kind (exact names):
// conferenceApiInitialize 1, conferenceInvite 3, conferenceKick 4,
// conferenceStartRecording 5, conferenceStopRecording 6,
// conferenceParticipantChangeLayout 7, conferenceMute 8, conferenceMuteAll 9.
//
// Each missing piece is logged (ERROR) in that order, then every refusal
// logs the message-type line (WARN). In the lines, the first "%s" is the
// manager's text form and the second the whole received text.
class ConferenceMessageClassifier {
public:
    ConferenceMessageClassifier(UniLogger* logger, int appId) : logger_(logger), appId_(appId) {}

    // The request for the message (which it takes over), or null when the
    // message is refused (logged).
    ConferenceRequestPtr classify(std::unique_ptr<JSON_object> message, const UniStr& prefix,
                                  const UniStrAbstract& receivedText) const;

    // The request kind of a response's command name; None when not listed.
    static ConferenceRequestKind kindOfCommand(const UniStrAbstract& name);

private:
    ConferenceRequestPtr classifyResponse(std::unique_ptr<JSON_object> message, const char* prefix,
                                          const char* text) const;
    void refuse(const char* prefix, const char* text) const;

    UniLogger* logger_;
    int appId_;
};
