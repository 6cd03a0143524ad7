#pragma once

#include <cstdint>

#include "sip/api/SIPCallStates.h"

// The values a call moves through and reports: call states with the mode that
// says why, transfer progress, the reasons a call is dropped and the media
// encryption policy. They are plain 32-bit values on every interface (a
// protocol may hand in a value outside the tables; the name functions print
// it as unknown and the state machine logs it).

// Bits of the call-level negotiable elements (accepted, rejected and
// retriable masks).
namespace tlc_call_element {
constexpr int32_t BITRATE_IN = 1;
constexpr int32_t CALL_HOLD = 2;
constexpr int32_t PRESENTATION_TOKEN = 4;
}  // namespace tlc_call_element

// Printed names: "CALLSTATE_DIALTONE", "CALLSTATEMODE_CONNECTED_CALL", ...;
// values outside the tables print "CALLSTATE_UNKNOWN", "CALLSTATEMODE_UNKNOWN",
// "CALLTRANSFERSTATUS_UNKNOWN" and "DROPREASON_UNKNOWN".
const char* callStateName(TlcCallState state);
const char* callStateModeName(TlcCallStateMode mode);
const char* transferStatusName(TlcCallTransferStatus status);
const char* dropReasonName(TlcDropReason reason);
// The state mode a call ends with when it is dropped for this reason (any
// reason outside the table gives DISCONNECTED_NORMAL).
TlcCallStateMode stateModeForDropReason(TlcDropReason reason);
// "DISABLED", "ENABLED", "REQUIRED", "?" for others.
const char* encryptionPolicyName(TlcMediaEncryptionPolicy policy);
// "ALL_MEDIA_ONLY_IF_NOTHING_NEGOTIATED", "ALL_MEDIA", "MISSING_MEDIA_ONLY", "?".
const char* negotiationModeName(int mode);
