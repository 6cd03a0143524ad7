/*
 * Decides from the channel's state alone whether a command name may run. Each state maps to one or
 * more name lists, and a state that allows more than another tests its extra list first and then
 * falls through to the smaller state's case. The order of the cases therefore matters: moving one
 * changes which names its neighbour admits. INITIALIZED works the other way round and names only
 * what it refuses.
 */
#include "api/channel/TaveshCoreJSONAdmission.h"

#include "base/text/TextScan.h"

#include <span>

namespace {

// Compares without regard to case, so "QUIT" matches "quit".
bool listed(std::span<const std::string_view> names, std::string_view command) {
    for (std::string_view name : names) {
        if (text_scan::equalsIgnoreCase(name, command)) return true;
    }
    return false;
}

// One list per set of the admission table; the larger sets name the smaller
// ones they include.
constexpr std::string_view kBasic[] = {"getAppInfo", "setAppGuiPosition", "setCoreTranslations",
                                       "getCoreTranslations", "quit"};
constexpr std::string_view kForcedUpdate[] = {"performUpdate",          "stopUpdate",
                                              "getApplicationSettings", "setApplicationSettings",
                                              "startCoroner",           "stopCoroner"};
constexpr std::string_view kConditionalUpdate[] = {"skipUpdate"};
// WAITING_TCS_CREDENTIALS admits these names too, through its fallthrough.
constexpr std::string_view kUserSettings[] = {"setUserSettings", "getApplicationSettings",
                                              "setApplicationSettings", "startCoroner",
                                              "stopCoroner"};
constexpr std::string_view kCredentials[] = {"performAuthentication",
                                             "determineSupportedLoginTypes", "performSSOLogIn"};
// Used without kBasic, which is why "quit" is repeated here; "getAppInfo", for one, is refused
// while the single sign-on is pending.
constexpr std::string_view kSsoPending[] = {"quit", "processLogInServerInteractionResult",
                                            "startCoroner", "stopCoroner"};
constexpr std::string_view kMissingConfiguration[] = {"setUserSettings",
                                                      "getAudioCaptureDevices",
                                                      "getAudioPlaybackDevices",
                                                      "getNotificationDevices",
                                                      "getVideoCaptureDevices",
                                                      "setSpeakerLevel",
                                                      "setAudioNotificationPlaybackDeviceLevel",
                                                      "setMicLevel",
                                                      "getSpeakerLevel",
                                                      "getAudioNotificationPlaybackDeviceLevel",
                                                      "getMicLevel",
                                                      "enableMicSignalPowerNotification",
                                                      "openVideoCaptureDriverSettings",
                                                      "showVideoComposer",
                                                      "startNotificationPlayback",
                                                      "getListOfLocalIp",
                                                      "getVideoCaptureDeviceFormats",
                                                      "setCoreSettings",
                                                      "getCoreSettings",
                                                      "setApplicationSettings",
                                                      "getApplicationSettings",
                                                      "startCoroner",
                                                      "stopCoroner"};
// The only addition to the missing-configuration set once the user is authenticated.
constexpr std::string_view kAuthenticated[] = {"performAuthentication"};
constexpr std::string_view kRefusedWhenInitialized[] = {
    "determineSupportedLoginTypes", "performSSOLogIn", "processLogInServerInteractionResult"};

}  // namespace

bool isCommandAdmitted(TaveshCoreJSONState state, std::string_view command) {
    switch (state) {
        case TaveshCoreJSONState::UNINITIALIZED:
        case TaveshCoreJSONState::QUIT_ASAP:
            return listed(kBasic, command);
        case TaveshCoreJSONState::WAITING_CONDITIONAL_UPDATE_CONFIRM:
            // "skipUpdate" is admitted here but refused for a forced update, which enters below
            // this test.
            if (listed(kConditionalUpdate, command)) return true;
            [[fallthrough]];
        case TaveshCoreJSONState::WAITING_FORCED_UPDATE_CONFIRM:
            return listed(kBasic, command) || listed(kForcedUpdate, command);
        case TaveshCoreJSONState::WAITING_TCS_CREDENTIALS:
            // "performSSOLogIn" passes here, while in WAITING_USERSETTINGS it matches neither list
            // and is refused.
            if (listed(kCredentials, command)) return true;
            [[fallthrough]];
        case TaveshCoreJSONState::WAITING_USERSETTINGS:
            return listed(kBasic, command) || listed(kUserSettings, command);
        case TaveshCoreJSONState::WAITING_FOR_SSO_LOGIN_TO_COMPLETE:
            return listed(kSsoPending, command);
        case TaveshCoreJSONState::TCS_AUTHENTICATED:
            // On a miss the basic and missing-configuration lists below still apply, so
            // "setMicLevel" is admitted in this state as well.
            if (listed(kAuthenticated, command)) return true;
            [[fallthrough]];
        case TaveshCoreJSONState::MISSING_MANDATORY_CONFIGURATION:
            return listed(kBasic, command) || listed(kMissingConfiguration, command);
        case TaveshCoreJSONState::INITIALIZED:
            // A name that is on no list passes too, so true here does not mean that the command
            // exists.
            return !listed(kRefusedWhenInitialized, command);
        case TaveshCoreJSONState::QUITTING:
            // Not even "quit" is admitted once quitting has begun.
            return false;
    }
    // Reached only by a state value without a case above; such a value admits nothing.
    return false;
}
