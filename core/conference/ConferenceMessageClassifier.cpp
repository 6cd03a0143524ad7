/*
 * Turns one parsed message into a queued request, or into a log line and null when the message
 * does not qualify. Notifications are recognised by two members and pass with little checking,
 * while everything else goes down the response path, which reads the envelope fields and copies
 * them into the request. Ownership of the JSON object travels with the call: it ends up inside the
 * returned request, or is destroyed with the refusal. Apart from the logger and the application id
 * given at construction, no state is kept between calls.
 */
#include "conference/ConferenceMessageClassifier.h"

#include "base/logging/UniLogger.h"
#include "conference/detail/ConferenceJsonRead.h"

namespace {

using Kind = ConferenceRequestKind;

struct CommandRow {
    const char* name;
    Kind kind;
};

// A response command needs a row here to be accepted, because a name without a row yields None and
// the message is refused.
const CommandRow kResponseCommands[] = {
    {"conferenceApiInitialize", Kind::ProcessConferenceApiInitializeResponse},
    {"conferenceInvite", Kind::ProcessConferenceInviteResponse},
    {"conferenceKick", Kind::ProcessConferenceKickResponse},
    {"conferenceStartRecording", Kind::ProcessConferenceStartRecordingResponse},
    {"conferenceStopRecording", Kind::ProcessConferenceStopRecordingResponse},
    {"conferenceParticipantChangeLayout", Kind::ProcessConferenceParticipantChangeLayoutResponse},
    {"conferenceMute", Kind::ProcessConferenceMuteResponse},
    {"conferenceMuteAll", Kind::ProcessConferenceMuteAllResponse},
};

constexpr const char* kNotificationEvent = "conferenceNotification";
// Must spell the same name as the first row of the table. If the two differed, a handshake answer
// would be refused for carrying no conference id.
constexpr const char* kHandshakeCommand = "conferenceApiInitialize";

}  // namespace

ConferenceRequestKind ConferenceMessageClassifier::kindOfCommand(const UniStrAbstract& name) {
    for (const CommandRow& row : kResponseCommands) {
        if (name.equals(row.name)) return row.kind;
    }
    return Kind::None;
}

// Only logs; each caller has to return null itself.
void ConferenceMessageClassifier::refuse(const char* prefix, const char* text) const {
    logger_->warn("%s Invalid conference message type passed to processConferenceMessage: %s",
                  prefix, text);
}

ConferenceRequestPtr ConferenceMessageClassifier::classify(
    std::unique_ptr<JSON_object> message, const UniStr& prefix,
    const UniStrAbstract& receivedText) const {
    if (!message) return nullptr;
    // Both members must be present to choose this branch. A message with just "event" falls
    // through to the response path and is refused there unless it also qualifies as a response.
    if (conference_json::hasMember(*message, "event") &&
        conference_json::hasMember(*message, "details")) {
        UniStr event;
        if (!conference_json::readString(*message, "event", event) ||
            !event.equals(kNotificationEvent)) {
            refuse(prefix.c_str(), receivedText.c_str());
            return nullptr;
        }
        auto request = std::make_unique<ConferenceRequest>();
        // Neither the content of "details" nor a conference id is checked here, so whoever handles
        // the request must expect them to be missing or malformed.
        request->kind = Kind::ProcessConferenceNotificationEvent;
        request->message = std::move(message);
        return request;
    }
    return classifyResponse(std::move(message), prefix.c_str(), receivedText.c_str());
}

ConferenceRequestPtr ConferenceMessageClassifier::classifyResponse(
    std::unique_ptr<JSON_object> message, const char* prefix, const char* text) const {
    UniStr command;
    if (!conference_json::readString(*message, "command", command)) {
        refuse(prefix, text);
        return nullptr;
    }
    int appId = 0;
    if (!conference_json::readInt(*message, "app_id", appId)) {
        refuse(prefix, text);
        return nullptr;
    }
    // A foreign application id produces two WARN lines, the specific one and the general refusal,
    // and ends the checks before "seqn" is looked at.
    if (appId != appId_) {
        logger_->warn("%s Invalid app_id command response passed to processConferenceMessage: %s",
                      prefix, text);
        refuse(prefix, text);
        return nullptr;
    }

    // From here a missing piece is logged without returning, so one bad message reports several
    // gaps at once. The joint test further down does the refusing.
    uint32_t seqn = 0;
    const bool hasSeqn = conference_json::readUInt(*message, "seqn", seqn);
    if (!hasSeqn) {
        logger_->error("%s Missing seqn in command response passed to processConferenceMessage: %s",
                       prefix, text);
    }
    const JSON_object* result = conference_json::objectOf(*message, "result");
    if (result == nullptr) {
        logger_->error(
            "%s Missing result in command response passed to processConferenceMessage: %s", prefix,
            text);
    }
    int resCode = 0;
    const bool hasResCode =
        result != nullptr && conference_json::readInt(*result, "resCode", resCode);
    if (!hasResCode) {
        logger_->error(
            "%s Missing resCode in command response passed to processConferenceMessage: %s", prefix,
            text);
    }

    UniStr conferenceId;
    if (!command.equals(kHandshakeCommand)) {
        const JSON_object* conference =
            result != nullptr ? conference_json::objectOf(*result, "conference") : nullptr;
        if (conference == nullptr) {
            logger_->error(
                "%s Missing conference in command response passed to processConferenceMessage: %s",
                prefix, text);
        }
        if (conference == nullptr ||
            !conference_json::readString(*conference, "id", conferenceId)) {
            logger_->error(
                "%s Missing conference id in command response passed to "
                "processConferenceMessage: %s",
                prefix, text);
            refuse(prefix, text);
            return nullptr;
        }
    }
    // An unlisted command is noticed only now, so it may already have logged errors about its
    // other members. For example, conferenceKick with seqn 7, resCode 1 and conference id "c1"
    // passes and becomes a kick response; the value of resCode is carried along, not judged.
    const Kind kind = kindOfCommand(command);
    if (!hasSeqn || result == nullptr || !hasResCode || kind == Kind::None) {
        refuse(prefix, text);
        return nullptr;
    }
    auto request = std::make_unique<ConferenceRequest>();
    request->kind = kind;
    request->seqn = seqn;
    request->resCode = resCode;
    request->conferenceId = conferenceId;
    request->message = std::move(message);
    return request;
}
