#pragma once

#include <cstdint>

#include "base/text/UniStrAbstract.h"

// The enumerations of a conference participant as the conferencing protocol
// carries them: stored as numbers, read from wire strings matched against the
// whole text ignoring ASCII case. A string no row lists gives the UNKNOWN
// value (a termination reason: UNSUPPORTED).

// Member "protocol".
enum class ParticipantProtocol : int32_t {
    PROTOCOL_UNKNOWN = 0,
    PROTOCOL_SIP = 1,   // "SIP"
    PROTOCOL_H323 = 2,  // "H323"
    PROTOCOL_KVC = 3,   // "KVC"
};

// Member "platform".
enum class ParticipantPlatform : int32_t {
    PLATFORM_UNKNOWN = 0,
    PLATFORM_WIN = 1,         // "WIN"
    PLATFORM_OSX = 2,         // "OSX"
    PLATFORM_ANDROID = 3,     // "ANDROID"
    PLATFORM_IOS_IPHONE = 4,  // "IOS_IPHONE"
    PLATFORM_IOS_IPAD = 5,    // "IOS_IPAD"
};

// Member "status".
enum class ParticipantState : int32_t {
    STATE_UNKNOWN = 0,
    STATE_NOT_CONNECTED = 1,     // "NOT_CONNECTED"
    STATE_PRE_CONNECTED = 2,     // "PRE_CONNECTED"
    STATE_WAITING_CALL_LEG = 3,  // "WAITING_FOR_INCOMING_CALL", "WAITING_CALL_LEG"
    STATE_ADD_REQUESTED = 4,     // "READY_TO_SEARCH", "ADD_REQUESTED"
    STATE_SEARCHING = 5,         // "SEARCHING"
    STATE_CONNECTED = 6,         // "CONNECTED"
    STATE_TERMINATING = 7,       // "TERMINATING"
    STATE_TERMINATED = 8,        // "TERMINATED"
    STATE_MIGRATED = 9,          // "MIGRATED"
};

// From the boolean "isEncrypted": true ENABLED, false DISABLED, else UNKNOWN.
enum class ParticipantEncryption : int32_t {
    ENCRYPTION_UNKNOWN = 0,
    ENCRYPTION_ENABLED = 1,
    ENCRYPTION_DISABLED = 2,
};

// The "termRC" of a removed participant; the printable names are the wire
// strings.
enum class TerminationReason : int32_t {
    UNKNOWN = 0,
    NORMAL = 1,
    INVALID_PARTICIPANT_VO = 2,
    INVALID_PARTICIPANT_MEETING = 3,
    KICKED = 4,
    MIGRATION_FAILURE = 5,
    TIMEOUT = 6,
    NO_CALL_ESCALATION_RESOURCES = 7,
    USER_ALREADY_PRESENT = 8,
    UNSUPPORTED = 9,
};

// A medium's direction in "mediaChannels": -1 none (absent or any other
// string), 0 "INACTIVE", 1 "TX", 2 "RX", 3 "RX,TX" or "TX,RX".
using MediaDirection = int32_t;
constexpr MediaDirection kMediaDirectionNone = -1;
constexpr MediaDirection kMediaDirectionInactive = 0;
constexpr MediaDirection kMediaDirectionTx = 1;
constexpr MediaDirection kMediaDirectionRx = 2;
constexpr MediaDirection kMediaDirectionTxRx = 3;

// Wire string to value (ignoring ASCII case, the whole text).
ParticipantProtocol protocolFromString(const UniStrAbstract& text);
ParticipantPlatform platformFromString(const UniStrAbstract& text);
ParticipantState stateFromString(const UniStrAbstract& text);
ParticipantEncryption encryptionFromString(const UniStrAbstract& text);
TerminationReason terminationReasonFromString(const UniStrAbstract& text);
MediaDirection mediaDirectionFromString(const UniStrAbstract& text);

// Value to printable name: the enumerator's name ("PROTOCOL_SIP", ...); a
// value outside the table prints as the UNKNOWN one. A termination reason
// prints as its wire string, 9 as "UNSUPPORTED" and anything outside 1 to 9
// as "UNKNOWN".
const char* protocolToString(ParticipantProtocol value);
const char* platformToString(ParticipantPlatform value);
const char* stateToString(ParticipantState value);
const char* encryptionToString(ParticipantEncryption value);
const char* terminationReasonToString(TerminationReason value);
