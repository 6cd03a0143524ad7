/*
 * Gives printable names for call-control enum values and picks the state mode a call ends with for
 * a drop reason. The state, mode and transfer tables are indexed directly by numeric value through
 * one bounds-checked helper, while drop reasons use rows that hold name and mode together. The
 * tables are constant and the functions keep no state, so they can be called in any order and from
 * any thread. Returned names are string literals, which callers must not free.
 */
#include "callcontrol/call/TlcCallTypes.h"

#include <array>
#include <cstddef>

namespace {

// N is deduced from the table, so the bound follows the array's declared size. A null slot counts
// as unknown, like a value out of range. With kCallStateNames, 4 gives "CALLSTATE_RINGING", while
// 0, 11 and -1 give the unknown text.
template <std::size_t N>
const char* lookup(const std::array<const char*, N>& names, int32_t value, const char* unknown) {
    if (value < 0 || static_cast<std::size_t>(value) >= N || names[value] == nullptr)
        return unknown;
    return names[value];
}

// A name's position is the numeric value it is printed for, so an entry inserted in the middle
// renames the states after it. Slot 0 is null and prints as unknown.
constexpr std::array<const char*, 11> kCallStateNames = {
    nullptr,
    "CALLSTATE_DIALTONE",
    "CALLSTATE_PROCEEDING",
    "CALLSTATE_RINGBACK",
    "CALLSTATE_RINGING",
    "CALLSTATE_CONNECTED",
    "CALLSTATE_DISCONNECTED",
    "CALLSTATE_IDLE",
    "CALLSTATE_OFFERING",
    "CALLSTATE_WAIT_ADDRESS_ACK",
    "CALLSTATE_INCOMPLETE_ADDRESS",
};

// Value 7, CALLSTATEMODE_DISCONNECTED_UNKNOWN, is a mode of its own and differs from the fallback
// text CALLSTATEMODE_UNKNOWN, which is printed for 0 and for values outside 1 to 22.
constexpr std::array<const char*, 23> kModeNames = {
    nullptr,
    "CALLSTATEMODE_CONNECTED_CALL_SETUP",
    "CALLSTATEMODE_CONNECTED_CALL",
    "CALLSTATEMODE_DISCONNECTED_BUSY",
    "CALLSTATEMODE_DISCONNECTED_NORMAL",
    "CALLSTATEMODE_DISCONNECTED_REJECT",
    "CALLSTATEMODE_DISCONNECTED_UNREACHABLE",
    "CALLSTATEMODE_DISCONNECTED_UNKNOWN",
    "CALLSTATEMODE_DISCONNECTED_LOCAL",
    "CALLSTATEMODE_DISCONNECTED_INCOMPLETE_ADDRESS",
    "CALLSTATEMODE_DISCONNECTED_UNANSWERED",
    "CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED",
    "CALLSTATEMODE_DISCONNECTED_REPLACED",
    "CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_LOCAL",
    "CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_REMOTE",
    "CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA",
    "CALLSTATEMODE_DISCONNECTED_TRANSPORT_FAILURE",
    "CALLSTATEMODE_DISCONNECTED_SHUTTING_DOWN",
    "CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE",
    "CALLSTATEMODE_OFFERING_CREATE",
    "CALLSTATEMODE_OFFERING_INVITE",
    "CALLSTATEMODE_OFFERING_JOIN",
    "CALLSTATEMODE_OFFERING_CAPABILITY_NEGOTIATION",
};

// Unlike the two tables above, this one has a name at 0, so only values outside 0 to 5 print as
// unknown.
constexpr std::array<const char*, 6> kTransferNames = {
    "CALLTRANSFERSTATUS_NOTRANSFER", "CALLTRANSFERSTATUS_REDIRECTING",
    "CALLTRANSFERSTATUS_PROCEEDING", "CALLTRANSFERSTATUS_RINGBACK",
    "CALLTRANSFERSTATUS_CONNECTED",  "CALLTRANSFERSTATUS_FAILED",
};

struct DropReasonEntry {
    const char* name;  // null: printed as unknown
    // Holds a usable mode even in rows whose name is null.
    TlcCallStateMode mode;
};

using M = TlcCallStateMode;
// The row number is the reason's numeric value. The three unnamed rows, 19 to 21, must stay:
// without them DROPREASON_INCOMPATIBLE_CAPABILITIES would move from 22 to 19 and the later reasons
// would get the wrong name and mode. Row 11 is the one that gives NONE instead of a DISCONNECTED
// mode.
constexpr std::array<DropReasonEntry, 29> kDropReasons = {{
    {"DROPREASON_NO_BANDWIDTH", M::DISCONNECTED_UNAUTHORIZED},
    {"DROPREASON_GATEKEEPER_RESOURCE", M::DISCONNECTED_UNAUTHORIZED},
    {"DROPREASON_UNREACHABLE_DESTINATION", M::DISCONNECTED_UNREACHABLE},
    {"DROPREASON_DESTINATION_REJECTION", M::DISCONNECTED_REJECT},
    {"DROPREASON_INVALID_REVISION", M::DISCONNECTED_UNAUTHORIZED},
    {"DROPREASON_NO_PERMISSION", M::DISCONNECTED_UNAUTHORIZED},
    {"DROPREASON_UNREACHABLE_GATEKEEPER", M::DISCONNECTED_UNREACHABLE},
    {"DROPREASON_GATEWAY_RESOURCE", M::DISCONNECTED_UNAUTHORIZED},
    {"DROPREASON_BAD_FORMAT_ADDRESS", M::DISCONNECTED_INCOMPLETE_ADDRESS},
    {"DROPREASON_ADAPTIVE_BUSY", M::DISCONNECTED_BUSY},
    {"DROPREASON_INCONF", M::DISCONNECTED_BUSY},
    {"DROPREASON_UNDEFINED_REASON", M::NONE},
    {"DROPREASON_FACILITY_CALL_DEFLECTION", M::DISCONNECTED_REPLACED},
    {"DROPREASON_SECURITY_DENIED", M::DISCONNECTED_UNAUTHORIZED},
    {"DROPREASON_CALLED_PARTY_NOT_REGISTERED", M::DISCONNECTED_UNREACHABLE},
    {"DROPREASON_CALLER_NOT_REGISTERED", M::DISCONNECTED_UNAUTHORIZED},
    {"DROPREASON_NEW_CONNECTION_NEEDED", M::DISCONNECTED_TRANSPORT_FAILURE},
    {"DROPREASON_NO_H245", M::DISCONNECTED_TRANSPORT_FAILURE},
    {"DROPREASON_UNANSWERED", M::DISCONNECTED_UNANSWERED},
    {nullptr, M::DISCONNECTED_REJECT},
    {nullptr, M::DISCONNECTED_REJECT},
    {nullptr, M::DISCONNECTED_REJECT},
    {"DROPREASON_INCOMPATIBLE_CAPABILITIES", M::DISCONNECTED_UNSUPPORTED_MEDIA},
    {"DROPREASON_LOCAL_TRANSFER_COMPLETED", M::DISCONNECTED_NORMAL},
    {"DROPREASON_REPLACED", M::DISCONNECTED_REPLACED},
    {"DROPREASON_MEDIA_ENCR_NEGO_FAILURE", M::DISCONNECTED_NORMAL},
    {"DROPREASON_SHUTTING_DOWN", M::DISCONNECTED_SHUTTING_DOWN},
    {"DROPREASON_TEMPORARILY_UNAVAILABLE", M::DISCONNECTED_TEMPORARILY_UNAVAILABLE},
    {"DROPREASON_SIGNALINGFAILURE", M::DISCONNECTED_NORMAL},
}};

constexpr const char* kUnknownDropReason = "DROPREASON_UNKNOWN";

}  // namespace

const char* callStateName(TlcCallState state) {
    return lookup(kCallStateNames, static_cast<int32_t>(state), "CALLSTATE_UNKNOWN");
}

const char* callStateModeName(TlcCallStateMode mode) {
    return lookup(kModeNames, static_cast<int32_t>(mode), "CALLSTATEMODE_UNKNOWN");
}

const char* transferStatusName(TlcCallTransferStatus status) {
    return lookup(kTransferNames, static_cast<int32_t>(status), "CALLTRANSFERSTATUS_UNKNOWN");
}

const char* dropReasonName(TlcDropReason reason) {
    const int32_t value = static_cast<int32_t>(reason);
    // The same range test as in lookup, repeated because that helper takes arrays of plain names,
    // not rows.
    if (value < 0 || static_cast<std::size_t>(value) >= kDropReasons.size())
        return kUnknownDropReason;
    const char* name = kDropReasons[value].name;
    // Reasons 19 to 21 pass the range test but have no name.
    return name ? name : kUnknownDropReason;
}

TlcCallStateMode stateModeForDropReason(TlcDropReason reason) {
    const int32_t value = static_cast<int32_t>(reason);
    // The name plays no part here: reason 20 gives DISCONNECTED_REJECT although dropReasonName
    // prints it as unknown. Reasons -1 and 29 are out of range and fall to the default below.
    if (value >= 0 && static_cast<std::size_t>(value) < kDropReasons.size())
        return kDropReasons[value].mode;
    // Any reason outside the table ends the call normally.
    return TlcCallStateMode::DISCONNECTED_NORMAL;
}

const char* encryptionPolicyName(TlcMediaEncryptionPolicy policy) {
    // There is no default label, so a compiler with switch warnings on can report an enumerator
    // that lacks a case. A number outside the enum matches no case and reaches the final return.
    switch (policy) {
        case TlcMediaEncryptionPolicy::DISABLED:
            return "DISABLED";
        case TlcMediaEncryptionPolicy::ENABLED:
            return "ENABLED";
        case TlcMediaEncryptionPolicy::REQUIRED:
            return "REQUIRED";
    }
    return "?";
}

const char* negotiationModeName(int mode) {
    switch (mode) {
        case 0:
            return "ALL_MEDIA_ONLY_IF_NOTHING_NEGOTIATED";
        case 1:
            return "ALL_MEDIA";
        case 2:
            return "MISSING_MEDIA_ONLY";
    }
    return "?";
}
