// The start-up flow's decisions alone: a result mask, the state, the mode
// and the request in, the states, events, log lines, core events and
// cleared bits out, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/channel/StartupFlowRules.h"
#include "services/host/CoreResult.h"

namespace {

using S = TaveshCoreJSONState;
using Kind = StartupFlowRules::Action::Kind;
namespace R = CoreResult;

// One line per action: "state NAME", "event NAME {...}", "network",
// "core NAME", "info TEXT", "error TEXT", "fatal TEXT".
std::vector<std::string> lines(const StartupFlowRules::Decision& decision) {
    // Turns the actions into text in their own order, so comparing two vectors checks the kinds,
    // the contents, the count and the sequence together, and a failure prints readable lines.
    std::vector<std::string> out;
    for (const auto& a : decision.actions) {
        // There is no default branch, so a kind without a case adds no line and the comparisons
        // would not notice it. A new kind needs its own case here.
        switch (a.kind) {
            case Kind::SET_STATE:
                out.push_back(std::string("state ") + taveshCoreJSONStateName(a.state));
                break;
            case Kind::POST_EVENT:
                // The details are compared as JSON text, so the order of their members is part of
                // what the tests fix, not just their values.
                out.push_back("event " + std::string(a.text.c_str()) + " " +
                              a.details.toString().c_str());
                break;
            case Kind::POST_NETWORK_NOTIFICATION:
                // Shows only that the notification is posted and where in the sequence; anything
                // else the action may hold is not compared.
                out.push_back("network");
                break;
            case Kind::POST_CORE_EVENT:
                out.push_back("core " + std::string(a.text.c_str()));
                break;
            case Kind::LOG_INFO:
                out.push_back("info " + std::string(a.text.c_str()));
                break;
            case Kind::LOG_ERROR:
                out.push_back("error " + std::string(a.text.c_str()));
                break;
            case Kind::LOG_FATAL:
                out.push_back("fatal " + std::string(a.text.c_str()));
                break;
        }
    }
    return out;
}

// Gives each text its own value, so the expected lines show which fact went into which member:
// 9.16.1 can only be the latest version and 9.16.0 only the minimum. By default the start is
// standalone and UNINITIALIZED. The members not set here keep the defaults of Facts, and tests
// that need them set them afterwards.
StartupFlowRules::Facts facts(uint64_t result, S state = S::UNINITIALIZED, bool carrier = false) {
    StartupFlowRules::Facts f;
    // Sets the result only. The raw result and the notification mask are separate facts, which the
    // cases about bits cleared earlier fill in themselves.
    f.result = result;
    f.state = state;
    f.carrierMode = carrier;
    f.latestVersion = UniStr("9.16.1");
    f.latestWhatsNewURL = UniStr("whats-new");
    f.minRequiredVersion = UniStr("9.16.0");
    f.hardwareModel = UniStr("PC 1");
    // Present in all facts made here, so events that carry a reason show BAD_PASSWORD unless the
    // rules put another in its place, as they do for a missing user name.
    f.errorReasonCode = UniStr("BAD_PASSWORD");
    return f;
}

// The common tail of a completed start. The interface is told initCompleted before the endpoints
// are initialised, and SIP comes before the emulated one in this list.
const std::vector<std::string> kCompletion = {
    "event applicationNotification {\"notification\":\"initCompleted\"}",
    "network",
    "info Initializing endpoints.",
    "core init_endpoint_sip",
    "core init_endpoint_emu",
};

// Puts the lines of one case in front of the common end. completing({}) gives seven lines: the
// state, "Core initialized" and the five of kCompletion. The head is taken by value because it is
// extended and returned.
std::vector<std::string> completing(std::vector<std::string> head) {
    head.push_back("state INITIALIZED");
    head.push_back("info Core initialized");
    head.insert(head.end(), kCompletion.begin(), kCompletion.end());
    return head;
}

// One row of the decision table: the facts going in and the three parts of the decision that are
// compared, namely the actions, the cleared bits and the completion flag.
struct Case {
    const char* what;
    StartupFlowRules::Facts facts;
    // The full list, not a selection. An empty list demands that the rules do nothing, as for a
    // run in INITIALIZED, QUIT_ASAP or QUITTING.
    std::vector<std::string> expected;
    // Compared exactly, so a bit cleared too many fails as well. With a forced update and missing
    // user settings together, only ERR_UPDATE_FORCED is cleared: the update stops the run first,
    // and the user settings are neither asked for nor cleared.
    uint64_t cleared;
    // True only where the expected lines come from completing(). A run can end without an error
    // and still not complete, such as one that waits for the user.
    bool completed;
};

TEST(StartupFlowRules, EachCheckInItsOrder) {
    // Has the same bit, state and mode as the row "the same retry without the flag". Only the two
    // request flags differ, and they move the answer to logInTypesNotification and drop the
    // members about the required sign-in.
    auto determine = facts(R::ERR_PROV_UNREACHABLE_DNS_RETRY, S::WAITING_TCS_CREDENTIALS, true);
    determine.hasRequest = true;
    determine.determineOnly = true;
    // The value 2 is expected back as "ssoAndPassword" in the notification.
    auto gotType = facts(R::GOT_AUTH_TYPE, S::WAITING_TCS_CREDENTIALS, true);
    gotType.hasRequest = true;
    gotType.supportedLogInTypes = 2;
    // The result is 0, yet the raw result still holds the user settings bit, which the mask hides
    // because it was reported before. Judged by the result alone this start would complete; the
    // row expects only the "Still waiting" line.
    auto stillWaiting = facts(0, S::WAITING_USERSETTINGS);
    stillWaiting.rawResult = R::ERR_REQUEST_USERSETTINGS;
    stillWaiting.notificationMask = ~R::ERR_REQUEST_USERSETTINGS;
    // facts() receives the capture bit, but the result is set back to 0 below, as it looks once
    // the mask has removed that bit. The row expects a normal completion without a second
    // audioCaptureFailure warning.
    auto masked = facts(R::ERR_MM_AUDIO_CAPTURE_DEVICE);
    masked.notificationMask = ~R::ERR_MM_AUDIO_CAPTURE_DEVICE;
    masked.result = 0;

    // Rows with several bits fix the order of the checks. User settings together with a video
    // failure stop before the video warning, and the video bit is missing from the cleared ones.
    // The events and the final error line need not follow the same order: "unsupported" is the
    // second provisioning event, while its bit closes the error line as ?0x100000, having no name
    // there. The mode matters too: a clean result in WAITING_TCS_CREDENTIALS completes in carrier
    // mode but yields no action standalone.
    const std::vector<Case> cases = {
        {"standalone clean from UNINITIALIZED: no authenticationSuccessful", facts(0),
         completing({}), 0, true},
        {"carrier clean in WAITING_TCS_CREDENTIALS", facts(0, S::WAITING_TCS_CREDENTIALS, true),
         completing({"state TCS_AUTHENTICATED",
                     "event authenticationNotification "
                     "{\"notification\":\"authenticationSuccessful\"}"}),
         0, true},
        {"forced update over user settings",
         facts(R::ERR_UPDATE_FORCED | R::ERR_REQUEST_USERSETTINGS),
         {"state WAITING_FORCED_UPDATE_CONFIRM",
          "event softwareUpdateNotification {\"latestVersion\":\"9.16.1\",\"latestWhatsNewURL\":"
          "\"whats-new\",\"minRequiredVersion\":\"9.16.0\",\"forced\":true}"},
         R::ERR_UPDATE_FORCED,
         false},
        {"conditional update: the empty members",
         facts(R::ERR_UPDATE_CONDITIONAL),
         {"state WAITING_CONDITIONAL_UPDATE_CONFIRM",
          "event softwareUpdateNotification {\"latestVersion\":\"9.16.1\",\"latestBuild\":\"\","
          "\"latestWhatsNewURL\":\"whats-new\",\"minRequiredVersion\":\"\","
          "\"minRequiredBuild\":\"\",\"forced\":false}"},
         R::ERR_UPDATE_CONDITIONAL,
         false},
        {"DirectX, OS and CPU",
         facts(R::ERR_UNSUPPORTED_DIRECTX | R::ERR_UNSUPPORTED_OS | R::ERR_UNSUPPORTED_CPU),
         {"event systemError {\"error\":\"unsupportedDirectX\"}", "state QUIT_ASAP",
          "state QUIT_ASAP", "event systemError {\"error\":\"unsupportedOS\"}", "state QUIT_ASAP",
          "event systemError {\"error\":\"unsupportedCPU\"}",
          "error Core errors. CORE_RESULT_ERR_UNSUPPORTED_DIRECTX|CORE_RESULT_ERR_UNSUPPORTED_OS|"
          "CORE_RESULT_ERR_UNSUPPORTED_CPU"},
         0,
         false},
        {"capture and unsupported device warn, user settings stop",
         facts(R::ERR_MM_AUDIO_CAPTURE_DEVICE | R::ERR_UNSUPPORTED_DEVICE |
               R::ERR_REQUEST_USERSETTINGS | R::ERR_MM_VIDEO_DEVICE),
         {"event systemWarning {\"warning\":\"audioCaptureFailure\"}",
          "event systemWarning {\"warning\":\"unsupportedDevice\",\"model\":\"PC 1\"}",
          "state WAITING_USERSETTINGS",
          "event applicationNotification {\"notification\":\"requestUserSettings\"}"},
         R::ERR_MM_AUDIO_CAPTURE_DEVICE | R::ERR_UNSUPPORTED_DEVICE | R::ERR_REQUEST_USERSETTINGS,
         false},
        {"one warning per device failure, the start goes on",
         facts(R::ERR_MM_AUDIO_PLAYBACK_DEVICE | R::ERR_MM_AUDIO_NOTIFICATION_DEVICE |
               R::ERR_MM_VIDEO_DEVICE | R::ERR_LAST_STARTUP_FAILED),
         completing({"event systemWarning {\"warning\":\"audioPlaybackFailure\"}",
                     "event systemWarning {\"warning\":\"audioNotificationFailure\"}",
                     "event systemWarning {\"warning\":\"videoCaptureFailure\"}",
                     "event systemWarning {\"warning\":\"lastStartupFailure\"}"}),
         R::ERR_MM_AUDIO_PLAYBACK_DEVICE | R::ERR_MM_AUDIO_NOTIFICATION_DEVICE |
             R::ERR_MM_VIDEO_DEVICE | R::ERR_LAST_STARTUP_FAILED,
         true},
        {"a bit cleared before is neither reported nor an error", masked, completing({}), 0, true},
        {"server error: QUIT_ASAP, no initCompleted",
         facts(R::ERR_PROV_SERVER_ERROR),
         {"state QUIT_ASAP", "event provisioningError {\"error\":\"serverError\"}",
          "error Core errors. CORE_RESULT_ERR_PROV_SERVER_ERROR"},
         0,
         false},
        {"provisioning errors in their order",
         facts(R::ERR_PROV_SERVER_ERROR | R::PROV_SERVER_TOO_OLD |
               R::ERR_PROV_SERVER_NOT_CONFIGURED | R::ERR_PROV_CONNECTING_TO_SERVER),
         {"state QUIT_ASAP", "event provisioningError {\"error\":\"serverNotConfigured\"}",
          "event provisioningError {\"error\":\"unsupported\"}",
          "event provisioningError {\"error\":\"serverConnectionFailure\"}",
          "event provisioningError {\"error\":\"serverError\"}",
          "error Core errors. CORE_RESULT_ERR_PROV_SERVER_NOT_CONFIGURED|"
          "CORE_RESULT_ERR_PROV_CONNECTING_TO_SERVER|CORE_RESULT_ERR_PROV_SERVER_ERROR|?0x100000"},
         0,
         false},
        {"got the auth type",
         gotType,
         {"event logInTypesNotification {\"notification\":\"obtainedSupportedLogInTypes\","
          "\"supportedLoginTypes\":\"ssoAndPassword\"}",
          "info Posted logInTypesNotification with determined logintypes"},
         0,
         false},
        // An expired cookie does not block: in carrier mode the run counts
        // as authenticated first.
        {"SSO cookie expired",
         facts(R::ERR_SSO_COOKIE_EXPIRED, S::WAITING_TCS_CREDENTIALS, true),
         {"state TCS_AUTHENTICATED",
          "event authenticationNotification {\"notification\":\"authenticationSuccessful\"}",
          "state WAITING_TCS_CREDENTIALS",
          "event authenticationNotification {\"notification\":\"couldNotDoSSOLogIn\","
          "\"errorDetail\":\"SSO_COOKIE_EXPIRED\"}",
          "info Posted authentificationNotification with LoginType defaulted to PasswordOnly"},
         0,
         false},
        {"failed to get the login types",
         facts(R::FAILED_TO_GET_SUPPORTED_LOGIN_TYPES),
         {"event logInTypesNotification {\"notification\":\"couldNotGetSupportedLogInTypes\"}",
          "info Posted logInTypesNotification indicating failure"},
         0,
         false},
        {"determine-only retry kind",
         determine,
         {"state WAITING_TCS_CREDENTIALS",
          "event logInTypesNotification {\"notification\":\"unreachableDNS\","
          "\"errorReasonCode\":\"BAD_PASSWORD\"}"},
         0,
         false},
        {"the same retry without the flag",
         facts(R::ERR_PROV_UNREACHABLE_DNS_RETRY, S::WAITING_TCS_CREDENTIALS, true),
         {"state WAITING_TCS_CREDENTIALS",
          "event authenticationNotification {\"notification\":\"unreachableDNS\","
          "\"requiredAuthType\":\"tcs\",\"isServerRequired\":false,"
          "\"errorReasonCode\":\"BAD_PASSWORD\"}"},
         0,
         false},
        {"credentials refused: the first kind names it",
         facts(R::ERR_PROV_AUTH_REQUIRED | R::ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY,
               S::UNINITIALIZED, true),
         {"state WAITING_TCS_CREDENTIALS",
          "event authenticationNotification {\"notification\":\"credentialNotValid\","
          "\"requiredAuthType\":\"tcs\",\"isServerRequired\":false,"
          "\"errorReasonCode\":\"BAD_PASSWORD\"}"},
         0,
         false},
        {"credentials bits standalone are errors",
         facts(R::ERR_PROV_AUTH_REQUIRED),
         {"error Core errors. CORE_RESULT_ERR_PROV_AUTH_REQUIRED"},
         0,
         false},
        {"missing configuration",
         facts(R::ERR_MISSING_MANDATORY_CFG, S::WAITING_USERSETTINGS),
         {"state MISSING_MANDATORY_CONFIGURATION",
          "event coreSettingsNotification {\"notification\":\"missing_mandatory_configuration\"}"},
         0,
         false},
        {"unhandled core error",
         facts(R::ERR_INITIALIZING_IPP),
         {"fatal Unhandled core error", "state QUIT_ASAP",
          "event systemError {\"error\":\"generic\"}"},
         0,
         false},
        {"user settings asked before and still missing: no completion",
         stillWaiting,
         {"info Still waiting for the user settings."},
         0,
         false},
        {"no run in INITIALIZED", facts(0, S::INITIALIZED), {}, 0, false},
        {"no run in QUIT_ASAP", facts(0, S::QUIT_ASAP), {}, 0, false},
        {"no run in QUITTING", facts(R::ERR_REQUEST_USERSETTINGS, S::QUITTING), {}, 0, false},
        {"WAITING_TCS_CREDENTIALS standalone does not complete",
         facts(0, S::WAITING_TCS_CREDENTIALS),
         {},
         0,
         false},
    };
    for (const Case& c : cases) {
        // Adds the row's description to each failure below, since the line number alone is the
        // same for all rows.
        SCOPED_TRACE(c.what);
        const StartupFlowRules::Decision d = StartupFlowRules::decide(c.facts);
        // Failures do not stop the loop, so one run reports all rows that differ and all three
        // parts of each.
        EXPECT_EQ(lines(d), c.expected);
        EXPECT_EQ(d.clearedBits, c.cleared);
        EXPECT_EQ(d.completed, c.completed);
    }
}

// The two bits no check used to handle stalled the start with "Core errors."
// and no event: each now asks the interface.
TEST(StartupFlowRules, UserNameAndStabilisationAskTheInterface) {
    // The two flags set below must show in the event: pellamorService turns requiredAuthType into
    // "pellamor" and serverRequired turns isServerRequired into true. The rows of the table leave
    // them at their defaults and get "tcs" and false.
    auto name = facts(R::ERR_USER_NAME_REQUIRED, S::WAITING_USERSETTINGS, true);
    name.pellamorService = true;
    name.serverRequired = true;
    // The facts still say BAD_PASSWORD, but the event must say MISSING_CREDENTIALS: no password
    // was refused here, a name is lacking.
    EXPECT_EQ(lines(StartupFlowRules::decide(name)),
              (std::vector<std::string>{
                  "state WAITING_TCS_CREDENTIALS",
                  "event authenticationNotification {\"notification\":\"credentialNotValid\","
                  "\"requiredAuthType\":\"pellamor\",\"isServerRequired\":true,"
                  "\"errorReasonCode\":\"MISSING_CREDENTIALS\"}"}));
    // No request is set, so the question has to come from the bit itself and not from a sign-in
    // command waiting for its answer.
    const auto settle = facts(R::ERR_WAITING_FOR_PROV_STABILIZATION, S::UNINITIALIZED, true);
    EXPECT_EQ(
        lines(StartupFlowRules::decide(settle)),
        (std::vector<std::string>{"state WAITING_TCS_CREDENTIALS",
                                  "event authenticationNotification "
                                  "{\"notification\":\"supportedLogInTypesNotYetDetermined\"}"}));
    // With the determination asked in the same run, the question goes out once.
    const auto both =
        facts(R::ERR_WAITING_FOR_PROV_STABILIZATION | R::ERR_NEED_TO_DETERMINE_LOGIN_TYPE,
              S::UNINITIALIZED, true);
    // Two lines leave room for one state and one event, as in the case above. If each bit asked
    // for itself, the list would be longer.
    EXPECT_EQ(lines(StartupFlowRules::decide(both)).size(), 2u);
}

// isClean looks at the bits alone, without the state or the mode, so a clean result is not yet a
// completed start.
TEST(StartupFlowRules, CleanMeansNoBlockingBit) {
    EXPECT_TRUE(StartupFlowRules::isClean(0));
    // One combined mask is enough in this direction, because a single blocking bit among them
    // would make the answer false. ERR_SSO_COOKIE_EXPIRED is among them, although the table above
    // shows that such a run goes back to WAITING_TCS_CREDENTIALS and does not complete.
    EXPECT_TRUE(StartupFlowRules::isClean(R::ERR_MM_AUDIO_CAPTURE_DEVICE | R::ERR_MM_GPU_API |
                                          R::ERR_LAST_STARTUP_FAILED | R::ERR_UNSUPPORTED_DEVICE |
                                          R::ERR_SSO_COOKIE_EXPIRED | R::ERR_CREATING_TAVESH_PATH));
    // These are tried one at a time: in a combined mask one blocking bit would hide another that
    // had stopped blocking.
    for (uint64_t bit : {R::CORE_NOT_INITIALIZED, R::PROV_SERVER_TOO_OLD, R::GOT_AUTH_TYPE,
                         R::ERR_USER_NAME_REQUIRED, R::ERR_WAITING_FOR_PROV_STABILIZATION,
                         R::ERR_MISSING_MANDATORY_CFG}) {
        // Prints the bit in hexadecimal on failure, which makes it easy to match with its
        // constant.
        EXPECT_FALSE(StartupFlowRules::isClean(bit)) << std::hex << bit;
    }
    // A value without a name, above or below the known ones, gives an empty string and not a null
    // pointer; EXPECT_STREQ treats the two as different.
    EXPECT_STREQ(StartupFlowRules::supportedLogInTypesName(3), "");
    EXPECT_STREQ(StartupFlowRules::supportedLogInTypesName(-1), "");
}

}  // namespace
