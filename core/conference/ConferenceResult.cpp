/*
 * Turns result codes and request kinds into the fixed names used for printing. Result codes are
 * sparse and mostly negative, so a table of pairs is searched by value; request kinds run without
 * gaps from 0, so they index an array directly. Both lookups fall back to a fixed name and return
 * string literals, so the result is never null, stays valid for the whole run and must not be
 * freed.
 */
#include "conference/ConferenceResult.h"

#include <iterator>

namespace {

struct ResultRow {
    int code;
    const char* name;
};

// Rows are matched by code, so their order carries no meaning. A code without a row prints as the
// fallback name.
const ResultRow kResultNames[] = {
    {ConferenceResult::RES_OK, "RES_OK"},
    {ConferenceResult::RES_ERROR_NOT_VALID, "RES_ERROR_NOT_VALID"},
    {ConferenceResult::RES_ERROR_NOT_SUPPORTED, "RES_ERROR_NOT_SUPPORTED"},
    {ConferenceResult::RES_ERROR_MIXED_IDS, "RES_ERROR_MIXED_IDS"},
    {ConferenceResult::RES_ERROR_INVALID_PARTICIPANT_ID, "RES_ERROR_INVALID_PARTICIPANT_ID"},
    {ConferenceResult::RES_ERROR_MISSING_IDS, "RES_ERROR_MISSING_IDS"},
    {ConferenceResult::RES_ERROR_FULL, "RES_ERROR_FULL"},
    {ConferenceResult::RES_ERROR_ALREADY_MIGRATING, "RES_ERROR_ALREADY_MIGRATING"},
    {ConferenceResult::RES_ERROR_ALREADY_CONNECTED, "RES_ERROR_ALREADY_CONNECTED"},
    {ConferenceResult::RES_ERROR_RECORDING_NOT_ALLOWED, "RES_ERROR_RECORDING_NOT_ALLOWED"},
    {ConferenceResult::RES_ERROR_ALREADY_RECORDING, "RES_ERROR_ALREADY_RECORDING"},
    {ConferenceResult::RES_ERROR_PENDING_COMMAND, "RES_ERROR_PENDING_COMMAND"},
    {ConferenceResult::RES_ERROR_INVALID_CONFERENCE, "RES_ERROR_INVALID_CONFERENCE"},
    {ConferenceResult::RES_ERROR_SEND_FAILURE, "RES_ERROR_SEND_FAILURE"},
    {ConferenceResult::RES_ERROR_INVALID_ACTIVE_CONFERENCE, "RES_ERROR_INVALID_ACTIVE_CONFERENCE"},
    {ConferenceResult::RES_ERROR_INVALID_SELF_PARTICIPANT_STATE,
     "RES_ERROR_INVALID_SELF_PARTICIPANT_STATE"},
};

// Indexed by kind; 12 and 13 print "unknown" as the logs always had them.
const char* const kRequestKindNames[] = {
    "unknown",
    "ProcessConferenceApiInitializeResponse",
    "ProcessConferenceNotificationEvent",
    "ProcessConferenceInviteResponse",
    "ProcessConferenceKickResponse",
    "ProcessConferenceStartRecordingResponse",
    "ProcessConferenceStopRecordingResponse",
    "ProcessConferenceParticipantChangeLayoutResponse",
    "ProcessConferenceMuteResponse",
    "ProcessConferenceMuteAllResponse",
    "AddParticipant",
    "RemoveParticipant",
    "unknown",
    "unknown",
    "MergeWithActiveConference",
    "MigrateFromActiveConference",
    "ChangeParticipantLayout",
    "MuteParticipant",
    "MuteAll",
};

}  // namespace

const char* ConferenceResult::resultName(int code) {
    for (const ResultRow& row : kResultNames) {
        if (row.code == code) return row.name;
    }
    return "RES_ERROR_UNKNOWN";
}

const char* requestKindName(int kind) {
    // The upper bound follows the table, which has 19 entries: 18 gives "MuteAll", while 19 and -1
    // give "unknown". A kind added to the enumeration needs its entry at the same position here.
    if (kind < 0 || kind >= static_cast<int>(std::size(kRequestKindNames))) return "unknown";
    return kRequestKindNames[kind];
}

// Goes through the int overload so that a value cast from a number outside the enumeration meets
// the same range check.
const char* requestKindName(ConferenceRequestKind kind) {
    return requestKindName(static_cast<int>(kind));
}
