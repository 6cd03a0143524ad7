#include "api/channel/TaveshCoreJSONState.h"

namespace {

constexpr const char* kStateNames[kTaveshCoreJSONStateCount] = {
    "UNINITIALIZED",
    "WAITING_FORCED_UPDATE_CONFIRM",
    "WAITING_CONDITIONAL_UPDATE_CONFIRM",
    "WAITING_USERSETTINGS",
    "WAITING_TCS_CREDENTIALS",
    "WAITING_FOR_SSO_LOGIN_TO_COMPLETE",
    "TCS_AUTHENTICATED",
    "MISSING_MANDATORY_CONFIGURATION",
    "INITIALIZED",
    "QUIT_ASAP",
    "QUITTING",
};

}  // namespace

const char* taveshCoreJSONStateName(TaveshCoreJSONState state) {
    const int index = static_cast<int>(state);
    if (index < 0 || index >= kTaveshCoreJSONStateCount) return "UNKNOWN";
    return kStateNames[index];
}
