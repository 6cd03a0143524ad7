#pragma once

#include <cstdint>

#include "sdp/offeranswer/SDPMediumHandler.h"

// The values a call moves through and reports, declared once for the SIP
// stack and call control: call states with the mode that says why, transfer
// progress, the reasons a call is dropped and the media encryption policy
// (whose values are the SDP medium's). They are plain 32-bit values on every
// interface (a protocol may hand in a value outside the tables; call
// control's name functions print it as unknown).

enum class TlcCallState : int32_t {
    NONE = 0,  // a new call, before its first state change
    DIALTONE = 1,
    PROCEEDING = 2,
    RINGBACK = 3,
    RINGING = 4,
    CONNECTED = 5,
    DISCONNECTED = 6,
    IDLE = 7,
    OFFERING = 8,
    WAIT_ADDRESS_ACK = 9,
    INCOMPLETE_ADDRESS = 10,
};

enum class TlcCallStateMode : int32_t {
    NONE = 0,
    CONNECTED_CALL_SETUP = 1,
    CONNECTED_CALL = 2,
    DISCONNECTED_BUSY = 3,
    DISCONNECTED_NORMAL = 4,
    DISCONNECTED_REJECT = 5,
    DISCONNECTED_UNREACHABLE = 6,
    DISCONNECTED_UNKNOWN = 7,
    DISCONNECTED_LOCAL = 8,
    DISCONNECTED_INCOMPLETE_ADDRESS = 9,
    DISCONNECTED_UNANSWERED = 10,
    DISCONNECTED_UNAUTHORIZED = 11,
    DISCONNECTED_REPLACED = 12,
    DISCONNECTED_MEDIA_ENCR_NEGO_LOCAL = 13,
    DISCONNECTED_MEDIA_ENCR_NEGO_REMOTE = 14,
    DISCONNECTED_UNSUPPORTED_MEDIA = 15,
    DISCONNECTED_TRANSPORT_FAILURE = 16,
    DISCONNECTED_SHUTTING_DOWN = 17,
    DISCONNECTED_TEMPORARILY_UNAVAILABLE = 18,
    OFFERING_CREATE = 19,
    OFFERING_INVITE = 20,
    OFFERING_JOIN = 21,
    OFFERING_CAPABILITY_NEGOTIATION = 22,
};

// Progress of a transfer, for the call placed on another's behalf (local) and
// for a transfer the far end runs (remote).
enum class TlcCallTransferStatus : int32_t {
    NOTRANSFER = 0,
    REDIRECTING = 1,
    PROCEEDING = 2,
    RINGBACK = 3,
    CONNECTED = 4,
    FAILED = 5,
};

enum class TlcDropReason : int32_t {
    NO_BANDWIDTH = 0,
    GATEKEEPER_RESOURCE = 1,
    UNREACHABLE_DESTINATION = 2,
    DESTINATION_REJECTION = 3,
    INVALID_REVISION = 4,
    NO_PERMISSION = 5,
    UNREACHABLE_GATEKEEPER = 6,
    GATEWAY_RESOURCE = 7,
    BAD_FORMAT_ADDRESS = 8,
    ADAPTIVE_BUSY = 9,
    INCONF = 10,
    UNDEFINED_REASON = 11,
    FACILITY_CALL_DEFLECTION = 12,
    SECURITY_DENIED = 13,
    CALLED_PARTY_NOT_REGISTERED = 14,
    CALLER_NOT_REGISTERED = 15,
    NEW_CONNECTION_NEEDED = 16,
    NO_H245 = 17,
    UNANSWERED = 18,
    // 19..21 have no name of their own.
    INCOMPATIBLE_CAPABILITIES = 22,
    LOCAL_TRANSFER_COMPLETED = 23,
    REPLACED = 24,
    MEDIA_ENCR_NEGO_FAILURE = 25,
    SHUTTING_DOWN = 26,
    TEMPORARILY_UNAVAILABLE = 27,
    SIGNALINGFAILURE = 28,
};

// Whether the call's media must, may or must not be encrypted.
enum class TlcMediaEncryptionPolicy : int32_t {
    DISABLED = SDPMediumHandler::POLICY_DISABLED,
    ENABLED = SDPMediumHandler::POLICY_ENABLED,
    REQUIRED = SDPMediumHandler::POLICY_REQUIRED,
};
