/*
 * Turns wire strings into participant enumeration values and values into printable names, all from
 * constant tables. Each ...FromString function hands its row table and its own fallback to
 * fromWire, and each ...ToString function hands its name array to nameAt. The two kinds of table
 * are built differently: rows carry their value and may stand in any order, while names are found
 * by position and must follow the enumerators' numbers. Nothing here changes after start-up, and
 * the returned names are string literals, so callers never free them.
 */
#include "conference/ParticipantTypes.h"

#include <iterator>

namespace {

// One accepted spelling and the value it gives; several rows may share a value.
template <typename Enum>
struct WireRow {
    const char* text;
    Enum value;
};

// The value of the row whose text equals the whole string ignoring case, or
// the fallback.
template <typename Enum, size_t N>
Enum fromWire(const WireRow<Enum> (&rows)[N], const UniStrAbstract& text, Enum fallback) {
    // The rows are tried in order and the first match wins, so a spelling listed twice would give
    // the earlier value.
    for (const WireRow<Enum>& row : rows) {
        if (text.equalsIgnoreCase(row.text)) return row.value;
    }
    return fallback;
}

// Printable names indexed by value, for 0..N-1; anything else gives names[0].
template <size_t N>
const char* nameAt(const char* const (&names)[N], int32_t value) {
    // The sign is tested before the cast, because -1 cast to size_t would become a huge number.
    // With the four protocol names, 3 gives "PROTOCOL_KVC" while 4 and -1 give names[0].
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : names[0];
}

const WireRow<ParticipantProtocol> kProtocolRows[] = {
    {"SIP", ParticipantProtocol::PROTOCOL_SIP},
    {"H323", ParticipantProtocol::PROTOCOL_H323},
    {"KVC", ParticipantProtocol::PROTOCOL_KVC},
};
// The position is the enumerator's number, so a new protocol needs its name at that index as well
// as a row above.
const char* const kProtocolNames[] = {"PROTOCOL_UNKNOWN", "PROTOCOL_SIP", "PROTOCOL_H323",
                                      "PROTOCOL_KVC"};

const WireRow<ParticipantPlatform> kPlatformRows[] = {
    {"WIN", ParticipantPlatform::PLATFORM_WIN},
    {"OSX", ParticipantPlatform::PLATFORM_OSX},
    {"ANDROID", ParticipantPlatform::PLATFORM_ANDROID},
    {"IOS_IPHONE", ParticipantPlatform::PLATFORM_IOS_IPHONE},
    {"IOS_IPAD", ParticipantPlatform::PLATFORM_IOS_IPAD},
};
const char* const kPlatformNames[] = {"PLATFORM_UNKNOWN",    "PLATFORM_WIN",
                                      "PLATFORM_OSX",        "PLATFORM_ANDROID",
                                      "PLATFORM_IOS_IPHONE", "PLATFORM_IOS_IPAD"};

// Two states have two spellings each: "READY_TO_SEARCH" and "ADD_REQUESTED" both give 4. Going
// back through stateToString therefore yields "STATE_ADD_REQUESTED", not the string that was read.
const WireRow<ParticipantState> kStateRows[] = {
    {"NOT_CONNECTED", ParticipantState::STATE_NOT_CONNECTED},
    {"PRE_CONNECTED", ParticipantState::STATE_PRE_CONNECTED},
    {"WAITING_FOR_INCOMING_CALL", ParticipantState::STATE_WAITING_CALL_LEG},
    {"WAITING_CALL_LEG", ParticipantState::STATE_WAITING_CALL_LEG},
    {"READY_TO_SEARCH", ParticipantState::STATE_ADD_REQUESTED},
    {"ADD_REQUESTED", ParticipantState::STATE_ADD_REQUESTED},
    {"SEARCHING", ParticipantState::STATE_SEARCHING},
    {"CONNECTED", ParticipantState::STATE_CONNECTED},
    {"TERMINATING", ParticipantState::STATE_TERMINATING},
    {"TERMINATED", ParticipantState::STATE_TERMINATED},
    {"MIGRATED", ParticipantState::STATE_MIGRATED},
};
const char* const kStateNames[] = {
    "STATE_UNKNOWN",       "STATE_NOT_CONNECTED", "STATE_PRE_CONNECTED", "STATE_WAITING_CALL_LEG",
    "STATE_ADD_REQUESTED", "STATE_SEARCHING",     "STATE_CONNECTED",     "STATE_TERMINATING",
    "STATE_TERMINATED",    "STATE_MIGRATED"};

const WireRow<ParticipantEncryption> kEncryptionRows[] = {
    {"ENCRYPTION_ENABLED", ParticipantEncryption::ENCRYPTION_ENABLED},
    {"ENCRYPTION_DISABLED", ParticipantEncryption::ENCRYPTION_DISABLED},
};
const char* const kEncryptionNames[] = {"ENCRYPTION_UNKNOWN", "ENCRYPTION_ENABLED",
                                        "ENCRYPTION_DISABLED"};

// "UNKNOWN" has a row of its own because the fallback here is UNSUPPORTED: the service's "UNKNOWN"
// gives 0, while a string without a row gives 9.
const WireRow<TerminationReason> kTerminationRows[] = {
    {"UNKNOWN", TerminationReason::UNKNOWN},
    {"NORMAL", TerminationReason::NORMAL},
    {"INVALID_PARTICIPANT_VO", TerminationReason::INVALID_PARTICIPANT_VO},
    {"INVALID_PARTICIPANT_MEETING", TerminationReason::INVALID_PARTICIPANT_MEETING},
    {"KICKED", TerminationReason::KICKED},
    {"MIGRATION_FAILURE", TerminationReason::MIGRATION_FAILURE},
    {"TIMEOUT", TerminationReason::TIMEOUT},
    {"NO_CALL_ESCALATION_RESOURCES", TerminationReason::NO_CALL_ESCALATION_RESOURCES},
    {"USER_ALREADY_PRESENT", TerminationReason::USER_ALREADY_PRESENT},
};
// Index 9 has no matching row above, yet "UNSUPPORTED" still reads back as 9, through the
// fallback.
const char* const kTerminationNames[] = {"UNKNOWN",
                                         "NORMAL",
                                         "INVALID_PARTICIPANT_VO",
                                         "INVALID_PARTICIPANT_MEETING",
                                         "KICKED",
                                         "MIGRATION_FAILURE",
                                         "TIMEOUT",
                                         "NO_CALL_ESCALATION_RESOURCES",
                                         "USER_ALREADY_PRESENT",
                                         "UNSUPPORTED"};

// The whole text is compared and not split at the comma, so both orders need a row. "RX, TX" with
// a space matches neither and gives -1.
const WireRow<MediaDirection> kDirectionRows[] = {
    {"RX", kMediaDirectionRx},
    {"TX", kMediaDirectionTx},
    {"RX,TX", kMediaDirectionTxRx},
    {"TX,RX", kMediaDirectionTxRx},
    {"INACTIVE", kMediaDirectionInactive},
};

}  // namespace

ParticipantProtocol protocolFromString(const UniStrAbstract& text) {
    return fromWire(kProtocolRows, text, ParticipantProtocol::PROTOCOL_UNKNOWN);
}

ParticipantPlatform platformFromString(const UniStrAbstract& text) {
    return fromWire(kPlatformRows, text, ParticipantPlatform::PLATFORM_UNKNOWN);
}

ParticipantState stateFromString(const UniStrAbstract& text) {
    return fromWire(kStateRows, text, ParticipantState::STATE_UNKNOWN);
}

ParticipantEncryption encryptionFromString(const UniStrAbstract& text) {
    return fromWire(kEncryptionRows, text, ParticipantEncryption::ENCRYPTION_UNKNOWN);
}

TerminationReason terminationReasonFromString(const UniStrAbstract& text) {
    return fromWire(kTerminationRows, text, TerminationReason::UNSUPPORTED);
}

MediaDirection mediaDirectionFromString(const UniStrAbstract& text) {
    // The fallback is -1 and not 0, which keeps an unrecognised direction apart from an explicit
    // "INACTIVE".
    return fromWire(kDirectionRows, text, kMediaDirectionNone);
}

const char* protocolToString(ParticipantProtocol value) {
    return nameAt(kProtocolNames, static_cast<int32_t>(value));
}

const char* platformToString(ParticipantPlatform value) {
    return nameAt(kPlatformNames, static_cast<int32_t>(value));
}

const char* stateToString(ParticipantState value) {
    return nameAt(kStateNames, static_cast<int32_t>(value));
}

const char* encryptionToString(ParticipantEncryption value) {
    return nameAt(kEncryptionNames, static_cast<int32_t>(value));
}

const char* terminationReasonToString(TerminationReason value) {
    // An out-of-range number such as 12 prints as "UNKNOWN", the name at index 0, although an
    // unlisted string reads as UNSUPPORTED.
    return nameAt(kTerminationNames, static_cast<int32_t>(value));
}
