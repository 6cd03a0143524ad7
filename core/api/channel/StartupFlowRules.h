#pragma once

#include <cstdint>
#include <vector>

#include "api/channel/TaveshCoreJSONState.h"
#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"

// The decisions of the channel's start-up flow, as one pure rule table: from
// one result of TaveshCore::initialize (already ANDed with the notification
// mask), the channel's state, the deployment and the sign-in request, the
// state changes, events, log lines and core events to apply, in order, and
// the bits to clear in the notification mask. TaveshCoreJSON::runStartupFlow
// gathers the facts, calls the core, asks decide() and applies the actions;
// the tests read the table alone.
//
// The order of the checks (each acts only when its bits are set):
//   clean in carrier mode, not yet authenticated -> TCS_AUTHENTICATED,
//     "authenticationSuccessful" (and go on)
//   forced update / conditional update -> WAITING_*_UPDATE_CONFIRM, stop
//   DirectX, OS, CPU -> QUIT_ASAP with "systemError"
//   capture device, unsupported device -> one "systemWarning" each
//   user settings -> WAITING_USERSETTINGS, "requestUserSettings", stop
//   playback, notification, video device, last start-up -> "systemWarning"
//   provisioning errors -> QUIT_ASAP, one "provisioningError" per bit
//   got auth type / SSO cookie / failed login types -> stop
//   need to determine the login type -> WAITING_TCS_CREDENTIALS
//   user name required, waiting for stabilisation -> WAITING_TCS_CREDENTIALS
//     with their "authenticationNotification", stop (without these two
//     checks both bits stalled the start with "Core errors." and no event)
//   credentials and retries in carrier mode -> WAITING_TCS_CREDENTIALS, stop
//   missing configuration -> MISSING_MANDATORY_CONFIGURATION, stop
//   not initialised, primitive library, unsupported provisioning -> QUIT_ASAP
//   the user settings asked before and still missing -> stop (a run before
//     they came, such as a resume of the single-sign-on thread, would
//     otherwise count the masked bit as clean and complete without them)
//   bits left -> "Core errors.", stop
//   otherwise complete: INITIALIZED, "initCompleted", the network
//     notification, core events "init_endpoint_sip" then "init_endpoint_emu".
namespace StartupFlowRules {

// The core events the flow posts on completion (registerEndpoint posts the
// first too).
constexpr int kCoreEventInitEndpointSip = 1;
constexpr int kCoreEventInitEndpointEmu = 2;
// The carrier-server list that lets the user name the server.
constexpr const char* kUserDefinedServerList = "$user_defined$";

// The bits whose presence keeps the start incomplete.
uint64_t blockingBits();
// No blocking bit in the mask.
bool isClean(uint64_t result);
// The flow does nothing in INITIALIZED, QUIT_ASAP and QUITTING.
bool runsIn(TaveshCoreJSONState state);

// What the flow knows when it decides.
struct Facts {
    uint64_t result = 0;
    // The core's result before the mask: a request for the user settings
    // that was made already still holds the start (see decide).
    uint64_t rawResult = 0;
    uint64_t notificationMask = ~0ULL;
    TaveshCoreJSONState state = TaveshCoreJSONState::UNINITIALIZED;
    bool carrierMode = false;
    // The sign-in request's two fields the flow reads.
    bool hasRequest = false;
    bool determineOnly = false;
    int supportedLogInTypes = -1;
    // "pellamor" when the carrier server is the service's own, else "tcs".
    bool pellamorService = false;
    // The provisioning server list is the user's own ("$user_defined$").
    bool serverRequired = false;
    // The update offer.
    UniStr latestVersion;
    UniStr latestWhatsNewURL;
    UniStr minRequiredVersion;
    // The machine's hardware model.
    UniStr hardwareModel;
    // As provisioned, each written only when not empty.
    UniStr passwordRecoveryURL;
    UniStr onlineHelpURL;
    UniStr selfSignupDomainFilter;
    UniStr accountValidationURL;
    UniStr errorReasonCode;
};

struct Action {
    enum class Kind {
        SET_STATE,
        POST_EVENT,
        POST_NETWORK_NOTIFICATION,
        POST_CORE_EVENT,
        LOG_INFO,
        LOG_ERROR,
        LOG_FATAL,
    };
    Kind kind = Kind::LOG_INFO;
    TaveshCoreJSONState state = TaveshCoreJSONState::UNINITIALIZED;
    // The event's name, the core event's name or the log text.
    UniStr text;
    JSON_object details;
};

struct Decision {
    std::vector<Action> actions;
    // The bits to clear in the notification mask.
    uint64_t clearedBits = 0;
    // The start completed in this run (INITIALIZED reached now).
    bool completed = false;
};

Decision decide(const Facts& facts);

// The name of a sign-in types value: "passwordOnly", "ssoOnly",
// "ssoAndPassword", the empty text for any other.
const char* supportedLogInTypesName(int value);
// "pellamor" or "tcs".
const char* requiredAuthType(bool pellamorService);

}  // namespace StartupFlowRules
