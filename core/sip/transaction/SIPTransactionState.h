#pragma once

// The four RFC 3261 transaction machines: INVITE client (ICT), non-INVITE
// client (NICT), INVITE server (IST), non-INVITE server (NIST).
enum class SIPTransactionKind { ICT, NICT, IST, NIST };

// States as numbered on the wire of our logs; a state only ever increases.
// NONE is the state until construction ends.
enum class SIPTransactionState : int {
    NONE = 0,
    TRYING = 1,
    CALLING = 2,
    PROCEEDING = 3,
    COMPLETED = 4,
    CONFIRMED = 5,
    TERMINATED = 6,
};

// "ICT", "NICT", "IST", "NIST".
const char* sipTransactionKindName(SIPTransactionKind kind);
// "TRYING" ... "TERMINATED"; "?" for NONE or any other value.
const char* sipTransactionStateName(SIPTransactionState state);
