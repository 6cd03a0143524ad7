#pragma once

// The channel's state: it follows the core's start-up and sign-in and decides
// which commands the channel admits (TaveshCoreJSONAdmission.h). The values
// keep the order of the name table; the names are logged and sent to clients
// as they stand ({"error":"UNINITIALIZED"}).
//
//   UNINITIALIZED --start-up flow--> WAITING_* / TCS_AUTHENTICATED /
//        MISSING_MANDATORY_CONFIGURATION --completion--> INITIALIZED
//   any state --"quit" or a fatal start-up error--> QUIT_ASAP
//   QUIT_ASAP --"quit" queued on a worker--> QUITTING
//   QUITTING is left only by a further "quit" (through QUIT_ASAP).
enum class TaveshCoreJSONState : int {
    UNINITIALIZED = 0,
    WAITING_FORCED_UPDATE_CONFIRM,
    WAITING_CONDITIONAL_UPDATE_CONFIRM,
    WAITING_USERSETTINGS,
    WAITING_TCS_CREDENTIALS,
    WAITING_FOR_SSO_LOGIN_TO_COMPLETE,
    TCS_AUTHENTICATED,
    MISSING_MANDATORY_CONFIGURATION,
    INITIALIZED,
    QUIT_ASAP,
    QUITTING,
};

// Number of named states.
constexpr int kTaveshCoreJSONStateCount = static_cast<int>(TaveshCoreJSONState::QUITTING) + 1;

// The state's name; "UNKNOWN" for a value outside the table.
const char* taveshCoreJSONStateName(TaveshCoreJSONState state);
