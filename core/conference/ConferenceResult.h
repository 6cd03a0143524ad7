#pragma once

// Result codes of conference commands. The service's codes arrive as the
// response's "resCode" and are passed on unchanged; the codes below -999 are
// made by the client.
struct ConferenceResult {
    static constexpr int RES_OK = 1;
    static constexpr int RES_ERROR_NOT_VALID = -2;
    static constexpr int RES_ERROR_NOT_SUPPORTED = -3;
    static constexpr int RES_ERROR_MIXED_IDS = -4;
    static constexpr int RES_ERROR_INVALID_PARTICIPANT_ID = -5;
    static constexpr int RES_ERROR_MISSING_IDS = -6;
    static constexpr int RES_ERROR_FULL = -7;
    static constexpr int RES_ERROR_ALREADY_MIGRATING = -8;
    static constexpr int RES_ERROR_ALREADY_CONNECTED = -9;
    static constexpr int RES_ERROR_RECORDING_NOT_ALLOWED = -100;
    static constexpr int RES_ERROR_ALREADY_RECORDING = -101;
    // Another command of the conference is in flight.
    static constexpr int RES_ERROR_PENDING_COMMAND = -1000;
    // Named only: nothing produces it.
    static constexpr int RES_ERROR_INVALID_CONFERENCE = -1001;
    // The command could not be sent, or got no answer in time.
    static constexpr int RES_ERROR_SEND_FAILURE = -1002;
    // No active conference, it is this very conference, or it has no self
    // participant.
    static constexpr int RES_ERROR_INVALID_ACTIVE_CONFERENCE = -1003;
    // This conference has no self participant that is searching.
    static constexpr int RES_ERROR_INVALID_SELF_PARTICIPANT_STATE = -1004;
    // The conference's or the participant's flags forbid the command.
    static constexpr int RES_ERROR_NOT_PERMITTED = -1005;

    // The code's name ("RES_OK", ...); "RES_ERROR_UNKNOWN" for any code not
    // listed, RES_ERROR_NOT_PERMITTED included.
    static const char* resultName(int code);
};

// The unit of work of the conference manager's queue. Kinds 1 to 9 are
// received messages, 10 to 18 the conference operations; a conference's
// command in flight is one of 10 to 18.
enum class ConferenceRequestKind : int {
    None = 0,
    ProcessConferenceApiInitializeResponse = 1,
    ProcessConferenceNotificationEvent = 2,
    ProcessConferenceInviteResponse = 3,
    ProcessConferenceKickResponse = 4,
    ProcessConferenceStartRecordingResponse = 5,
    ProcessConferenceStopRecordingResponse = 6,
    ProcessConferenceParticipantChangeLayoutResponse = 7,
    ProcessConferenceMuteResponse = 8,
    ProcessConferenceMuteAllResponse = 9,
    AddParticipant = 10,
    RemoveParticipant = 11,
    StartRecording = 12,
    StopRecording = 13,
    MergeWithActiveConference = 14,
    MigrateFromActiveConference = 15,
    ChangeParticipantLayout = 16,
    MuteParticipant = 17,
    MuteAll = 18,
};

// The name the logs print: the enumerator's name, and "unknown" for 0, 12,
// 13 and any kind outside 1 to 18 (the logs have always printed the two
// recording kinds so).
const char* requestKindName(ConferenceRequestKind kind);
const char* requestKindName(int kind);

inline bool isReceivedMessageKind(ConferenceRequestKind kind) {
    return kind >= ConferenceRequestKind::ProcessConferenceApiInitializeResponse &&
           kind <= ConferenceRequestKind::ProcessConferenceMuteAllResponse;
}

inline bool isCommandKind(ConferenceRequestKind kind) {
    return kind >= ConferenceRequestKind::AddParticipant && kind <= ConferenceRequestKind::MuteAll;
}
