/*
 * Turns one set of start-up facts into an ordered list of actions without carrying out any of
 * them. decide() runs the checks in a fixed order against a Builder, which collects the actions,
 * the bits to clear and the state as changed so far. A check that returns true ends the run with
 * what has been collected. A run that gets through the checks still has to pass the tests for
 * missing user settings and for leftover bits before complete() may finish the start.
 */
#include "api/channel/StartupFlowRules.h"

#include "log/json/JSON_primitive.h"
#include "services/host/CoreResult.h"

namespace StartupFlowRules {

namespace {

using S = TaveshCoreJSONState;
using Kind = Action::Kind;
namespace R = CoreResult;

// The device warnings (audio, video, unsupported device) and the failed last start-up are not in
// this set, so a result holding nothing else still counts as clean.
constexpr uint64_t kBlocking =
    R::CORE_NOT_INITIALIZED | R::ERR_UNSUPPORTED_DIRECTX | R::ERR_UNSUPPORTED_OS |
    R::ERR_UNSUPPORTED_CPU | R::ERR_MISSING_MANDATORY_CFG | R::ERR_PROV_UNSUPPORTED |
    R::ERR_PROV_SERVER_NOT_CONFIGURED | R::ERR_PROV_CONNECTING_TO_SERVER |
    R::ERR_PROV_SERVER_ERROR | R::ERR_PROV_AUTH_REQUIRED | R::PROV_SERVER_TOO_OLD |
    R::ERR_PROV_UNREACHABLE_DNS_RETRY | R::ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY |
    R::ERR_UPDATE_FORCED | R::ERR_UPDATE_CONDITIONAL | R::ERR_PROV_CONNECTING_TO_SERVER_RETRY |
    R::ERR_PROV_UNSUPPORTED_SERVER_RETRY | R::ERR_REQUEST_USERSETTINGS | R::GOT_AUTH_TYPE |
    R::FAILED_TO_GET_SUPPORTED_LOGIN_TYPES | R::ERR_USER_NAME_REQUIRED |
    R::ERR_NEED_TO_DETERMINE_LOGIN_TYPE | R::ERR_SSO_COOKIE_UNAVAILABLE |
    R::ERR_WAITING_FOR_PROV_STABILIZATION;

// Keep this in step with kKinds in credentialsNotification(): a bit here without a row there would
// post an empty notification name.
constexpr uint64_t kCredentialBits =
    R::ERR_PROV_AUTH_REQUIRED | R::ERR_PROV_CONNECTING_TO_SERVER_RETRY |
    R::ERR_PROV_UNSUPPORTED_SERVER_RETRY | R::ERR_PROV_UNREACHABLE_DNS_RETRY |
    R::ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY;

// A one-member object {name: value}.
JSON_object one(const char* name, const char* value) {
    JSON_object object;
    object.set(UniStr(name), JSON_primitive(value));
    return object;
}

void setText(JSON_object& object, const char* name, const UniStr& value) {
    object.set(UniStr(name), JSON_primitive(value));
}

// Leaves the member out when the value is empty, whereas setText() writes it with an empty text.
void setTextIfAny(JSON_object& object, const char* name, const UniStr& value) {
    if (!value.isEmpty()) setText(object, name, value);
}

// The decision being built, with the state as the actions leave it.
class Builder {
public:
    // Keeps a reference, so the facts must outlive the builder.
    explicit Builder(const Facts& facts) : facts_(facts), state_(facts.state) {}

    // True when at least one of the given bits is present. It reads the result as it came in, so a
    // bit passed to clear() still counts here.
    bool has(uint64_t bits) const { return (facts_.result & bits) != 0; }
    S state() const { return state_; }

    // Later steps of the same run see the new state through state(); complete() depends on that.
    void setState(S state) {
        Action action;
        action.kind = Kind::SET_STATE;
        action.state = state;
        decision_.actions.push_back(action);
        state_ = state;
    }
    void post(const char* event, const JSON_object& details) {
        Action action;
        action.kind = Kind::POST_EVENT;
        action.text = UniStr(event);
        action.details = details;
        decision_.actions.push_back(action);
    }
    void log(Kind level, const UniStr& text) {
        Action action;
        action.kind = level;
        action.text = text;
        decision_.actions.push_back(action);
    }
    void add(Kind kind, const char* text = "") {
        Action action;
        action.kind = kind;
        action.text = UniStr(text);
        decision_.actions.push_back(action);
    }
    void clear(uint64_t bit) { decision_.clearedBits |= bit; }
    void complete() { decision_.completed = true; }
    // What no check has dealt with. With result 110, mask 111 and cleared bits 010 (binary), 100
    // remains.
    uint64_t remaining() const {
        return facts_.result & facts_.notificationMask & ~decision_.clearedBits;
    }
    // Moves the decision out, so this has to be the last call on the builder.
    Decision take() { return std::move(decision_); }

private:
    const Facts& facts_;
    S state_;
    Decision decision_;
};

void softwareUpdate(const Facts& facts, Builder& b, bool forced) {
    JSON_object details;
    setText(details, "latestVersion", facts.latestVersion);
    if (forced) {
        setText(details, "latestWhatsNewURL", facts.latestWhatsNewURL);
        setText(details, "minRequiredVersion", facts.minRequiredVersion);
    } else {
        // A conditional offer carries these members as empty texts, even when the facts hold a
        // minimum version; a forced one sends the real minimum version and has no build members.
        setText(details, "latestBuild", UniStr());
        setText(details, "latestWhatsNewURL", facts.latestWhatsNewURL);
        setText(details, "minRequiredVersion", UniStr());
        setText(details, "minRequiredBuild", UniStr());
    }
    details.set(UniStr("forced"), JSON_primitive(forced));
    b.post("softwareUpdateNotification", details);
}

// Checks 1 to 3: the platform cannot run the client.
void platformChecks(Builder& b) {
    // None of the three checks stops the flow, so two bits present give two events. The bits are
    // not cleared either, and QUIT_ASAP is not a state complete() accepts. Here the event precedes
    // the state change; in the two checks below it follows.
    if (b.has(R::ERR_UNSUPPORTED_DIRECTX)) {
        b.post("systemError", one("error", "unsupportedDirectX"));
        b.setState(S::QUIT_ASAP);
    }
    if (b.has(R::ERR_UNSUPPORTED_OS)) {
        b.setState(S::QUIT_ASAP);
        b.post("systemError", one("error", "unsupportedOS"));
    }
    if (b.has(R::ERR_UNSUPPORTED_CPU)) {
        b.setState(S::QUIT_ASAP);
        b.post("systemError", one("error", "unsupportedCPU"));
    }
}

void warnOnce(Builder& b, uint64_t bit, const char* warning) {
    if (!b.has(bit)) return;
    // Clearing the bit does two things: the mask drops it from the results of later runs, so the
    // warning is not repeated, and remaining() no longer counts it, so the warning does not hold
    // up the start.
    b.clear(bit);
    b.post("systemWarning", one("warning", warning));
}

// Check 11: one event per provisioning error present.
void provisioningErrors(Builder& b) {
    static constexpr struct {
        uint64_t bit;
        const char* error;
    } kErrors[] = {
        {R::ERR_PROV_SERVER_NOT_CONFIGURED, "serverNotConfigured"},
        {R::PROV_SERVER_TOO_OLD, "unsupported"},
        {R::ERR_PROV_CONNECTING_TO_SERVER, "serverConnectionFailure"},
        {R::ERR_PROV_SERVER_ERROR, "serverError"},
    };
    uint64_t any = 0;
    for (const auto& e : kErrors) any |= e.bit;
    if (!b.has(any)) return;
    // The state changes once, however many errors follow. With "serverError" and "unsupported"
    // both present, the events come in table order: "unsupported", then "serverError".
    b.setState(S::QUIT_ASAP);
    for (const auto& e : kErrors) {
        if (b.has(e.bit)) b.post("provisioningError", one("error", e.error));
    }
}

// The details of check 16, in member order.
void credentialsNotification(const Facts& facts, Builder& b) {
    static constexpr struct {
        uint64_t bit;
        const char* notification;
        bool retry;
    } kKinds[] = {
        {R::ERR_PROV_AUTH_REQUIRED, "credentialNotValid", false},
        {R::ERR_PROV_CONNECTING_TO_SERVER_RETRY, "serverConnectionFailure", true},
        {R::ERR_PROV_UNSUPPORTED_SERVER_RETRY, "invalidServerVersion", false},
        {R::ERR_PROV_UNREACHABLE_DNS_RETRY, "unreachableDNS", true},
        {R::ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY, "networkFailure", true},
    };
    const char* notification = "";
    bool retry = false;
    // The first row that matches wins, so the table order is a priority. With the authentication
    // and DNS bits both set, the notification is "credentialNotValid" and retry stays false.
    for (const auto& k : kKinds) {
        if (b.has(k.bit)) {
            notification = k.notification;
            retry = k.retry;
            break;
        }
    }
    // The flag counts only when there is a request.
    const bool determineOnly = facts.hasRequest && facts.determineOnly;
    JSON_object details = one("notification", notification);
    // A request that only asks for the login types gets no sign-in details, just the notification
    // and a reason code if there is one.
    if (!determineOnly) {
        details.set(UniStr("requiredAuthType"),
                    JSON_primitive(requiredAuthType(facts.pellamorService)));
        details.set(UniStr("isServerRequired"), JSON_primitive(facts.serverRequired));
        setTextIfAny(details, "passwordRecoveryURL", facts.passwordRecoveryURL);
        setTextIfAny(details, "onlineHelpURL", facts.onlineHelpURL);
        setTextIfAny(details, "selfSignupDomainFilter", facts.selfSignupDomainFilter);
        setTextIfAny(details, "accountValidationURL", facts.accountValidationURL);
    }
    setTextIfAny(details, "errorReasonCode", facts.errorReasonCode);
    b.setState(S::WAITING_TCS_CREDENTIALS);
    // Only a row marked retry changes the event name: a request for login types that meets
    // "credentialNotValid" still gets an "authenticationNotification".
    b.post(determineOnly && retry ? "logInTypesNotification" : "authenticationNotification",
           details);
}

// The two blocking bits no other check handles: the user must give a name,
// or provisioning has not settled which login types apply.
bool signInPending(const Facts& facts, Builder& b, bool alreadyAsked) {
    // Tested before the stabilisation bit, so with both present only the request for a name goes
    // out.
    if (b.has(R::ERR_USER_NAME_REQUIRED)) {
        JSON_object details = one("notification", "credentialNotValid");
        details.set(UniStr("requiredAuthType"),
                    JSON_primitive(requiredAuthType(facts.pellamorService)));
        details.set(UniStr("isServerRequired"), JSON_primitive(facts.serverRequired));
        details.set(UniStr("errorReasonCode"), JSON_primitive("MISSING_CREDENTIALS"));
        b.setState(S::WAITING_TCS_CREDENTIALS);
        b.post("authenticationNotification", details);
        return true;
    }
    if (b.has(R::ERR_WAITING_FOR_PROV_STABILIZATION)) {
        // The caller has just posted this same event and set this state when alreadyAsked is true.
        // The flow stops either way.
        if (!alreadyAsked) {
            b.setState(S::WAITING_TCS_CREDENTIALS);
            b.post("authenticationNotification",
                   one("notification", "supportedLogInTypesNotYetDetermined"));
        }
        return true;
    }
    return false;
}

// Checks 12 to 18 (with the two sign-in checks); true when the flow stops.
bool signInChecks(const Facts& facts, Builder& b) {
    // The state is left as it is here, as it is for the failed lookup below; only the event
    // reports the outcome.
    if (b.has(R::GOT_AUTH_TYPE)) {
        JSON_object details = one("notification", "obtainedSupportedLogInTypes");
        details.set(UniStr("supportedLoginTypes"),
                    JSON_primitive(supportedLogInTypesName(facts.supportedLogInTypes)));
        b.post("logInTypesNotification", details);
        b.log(Kind::LOG_INFO, UniStr("Posted logInTypesNotification with determined logintypes"));
        return true;
    }
    // One event covers both cookie bits; when both are set, the detail names the unavailable one.
    if (b.has(R::ERR_SSO_COOKIE_UNAVAILABLE | R::ERR_SSO_COOKIE_EXPIRED)) {
        JSON_object details = one("notification", "couldNotDoSSOLogIn");
        details.set(UniStr("errorDetail"),
                    JSON_primitive(b.has(R::ERR_SSO_COOKIE_UNAVAILABLE) ? "SSO_COOKIE_UNAVAILABLE"
                                                                        : "SSO_COOKIE_EXPIRED"));
        b.setState(S::WAITING_TCS_CREDENTIALS);
        b.post("authenticationNotification", details);
        b.log(Kind::LOG_INFO,
              UniStr("Posted authentificationNotification with LoginType defaulted to "
                     "PasswordOnly"));
        return true;
    }
    if (b.has(R::FAILED_TO_GET_SUPPORTED_LOGIN_TYPES)) {
        b.post("logInTypesNotification", one("notification", "couldNotGetSupportedLogInTypes"));
        b.log(Kind::LOG_INFO, UniStr("Posted logInTypesNotification indicating failure"));
        return true;
    }
    const bool determine = b.has(R::ERR_NEED_TO_DETERMINE_LOGIN_TYPE);
    // Does not return: the checks below may still add a more specific event. If none of them stops
    // the flow, the bit is still uncleared and decide() ends the run without completing.
    if (determine) {
        b.setState(S::WAITING_TCS_CREDENTIALS);
        b.post("authenticationNotification",
               one("notification", "supportedLogInTypesNotYetDetermined"));
    }
    if (signInPending(facts, b, determine)) return true;
    // Outside carrier mode these bits raise no event here; they stay in remaining(), which keeps
    // the start from completing.
    if (b.has(kCredentialBits) && facts.carrierMode) {
        credentialsNotification(facts, b);
        return true;
    }
    if (b.has(R::ERR_MISSING_MANDATORY_CFG)) {
        b.setState(S::MISSING_MANDATORY_CONFIGURATION);
        b.post("coreSettingsNotification", one("notification", "missing_mandatory_configuration"));
        return true;
    }
    if (b.has(R::CORE_NOT_INITIALIZED | R::ERR_INITIALIZING_IPP | R::ERR_PROV_UNSUPPORTED)) {
        b.log(Kind::LOG_FATAL, UniStr("Unhandled core error"));
        b.setState(S::QUIT_ASAP);
        b.post("systemError", one("error", "generic"));
        return true;
    }
    return false;
}

// Step 6: true when the flow stops.
bool checks(const Facts& facts, Builder& b) {
    platformChecks(b);
    warnOnce(b, R::ERR_MM_AUDIO_CAPTURE_DEVICE, "audioCaptureFailure");
    if (b.has(R::ERR_UNSUPPORTED_DEVICE)) {
        JSON_object details = one("warning", "unsupportedDevice");
        details.set(UniStr("model"), JSON_primitive(facts.hardwareModel));
        b.post("systemWarning", details);
        b.clear(R::ERR_UNSUPPORTED_DEVICE);
    }
    // Stops before the playback, notification and video warnings below. Their bits are not cleared
    // by this run, so a later one can still report them.
    if (b.has(R::ERR_REQUEST_USERSETTINGS)) {
        b.setState(S::WAITING_USERSETTINGS);
        b.post("applicationNotification", one("notification", "requestUserSettings"));
        // Later results no longer show this bit after masking. decide() therefore looks at
        // rawResult to learn that the settings are still missing.
        b.clear(R::ERR_REQUEST_USERSETTINGS);
        return true;
    }
    warnOnce(b, R::ERR_MM_AUDIO_PLAYBACK_DEVICE, "audioPlaybackFailure");
    warnOnce(b, R::ERR_MM_AUDIO_NOTIFICATION_DEVICE, "audioNotificationFailure");
    warnOnce(b, R::ERR_MM_VIDEO_DEVICE, "videoCaptureFailure");
    warnOnce(b, R::ERR_LAST_STARTUP_FAILED, "lastStartupFailure");
    provisioningErrors(b);
    return signInChecks(facts, b);
}

// Steps 9 and 10.
void complete(Builder& b) {
    // The listed states are the ones a start may finish from. WAITING_TCS_CREDENTIALS is not among
    // them: in carrier mode a clean result has already moved the state on to TCS_AUTHENTICATED in
    // decide().
    switch (b.state()) {
        case S::UNINITIALIZED:
        case S::WAITING_CONDITIONAL_UPDATE_CONFIRM:
        case S::WAITING_USERSETTINGS:
        case S::TCS_AUTHENTICATED:
        case S::MISSING_MANDATORY_CONFIGURATION:
            b.setState(S::INITIALIZED);
            b.log(Kind::LOG_INFO, UniStr("Core initialized"));
            break;
        // No event, no log line and completed stays false.
        default:
            return;
    }
    b.complete();
    b.post("applicationNotification", one("notification", "initCompleted"));
    b.add(Kind::POST_NETWORK_NOTIFICATION);
    b.log(Kind::LOG_INFO, UniStr("Initializing endpoints."));
    b.add(Kind::POST_CORE_EVENT, "init_endpoint_sip");
    b.add(Kind::POST_CORE_EVENT, "init_endpoint_emu");
}

}  // namespace

uint64_t blockingBits() {
    return kBlocking;
}

bool isClean(uint64_t result) {
    return (result & kBlocking) == 0;
}

bool runsIn(TaveshCoreJSONState state) {
    // The waiting states, TCS_AUTHENTICATED and MISSING_MANDATORY_CONFIGURATION all let the flow
    // run again, so it can be resumed after each answer.
    return state != S::INITIALIZED && state != S::QUIT_ASAP && state != S::QUITTING;
}

const char* supportedLogInTypesName(int value) {
    switch (value) {
        case 0:
            return "passwordOnly";
        case 1:
            return "ssoOnly";
        case 2:
            return "ssoAndPassword";
        // Covers the -1 that Facts starts with.
        default:
            return "";
    }
}

const char* requiredAuthType(bool pellamorService) {
    return pellamorService ? "pellamor" : "tcs";
}

Decision decide(const Facts& facts) {
    Builder b(facts);
    if (!runsIn(facts.state)) return b.take();
    // The state test keeps a second clean run from posting the success event again. The flow goes
    // on from here, so the same run can also post warnings and complete.
    if (isClean(facts.result) && facts.carrierMode && b.state() != S::TCS_AUTHENTICATED) {
        b.setState(S::TCS_AUTHENTICATED);
        b.post("authenticationNotification", one("notification", "authenticationSuccessful"));
    }
    // A forced update is tested first: with both bits set only the forced offer is posted, and the
    // conditional bit stays uncleared.
    if (b.has(R::ERR_UPDATE_FORCED)) {
        b.setState(S::WAITING_FORCED_UPDATE_CONFIRM);
        b.clear(R::ERR_UPDATE_FORCED);
        softwareUpdate(facts, b, true);
        return b.take();
    }
    if (b.has(R::ERR_UPDATE_CONDITIONAL)) {
        b.setState(S::WAITING_CONDITIONAL_UPDATE_CONFIRM);
        // Without this the next run would make the same offer and stop here again. Once it is
        // cleared, complete() can finish from the waiting state set above.
        b.clear(R::ERR_UPDATE_CONDITIONAL);
        softwareUpdate(facts, b, false);
        return b.take();
    }
    if (checks(facts, b)) return b.take();
    // Suppose an earlier run asked for the settings and cleared the bit: result is now 0 and looks
    // clean, but rawResult still has the bit, so the start waits.
    if ((facts.rawResult & R::ERR_REQUEST_USERSETTINGS) != 0) {
        b.log(Kind::LOG_INFO, UniStr("Still waiting for the user settings."));
        return b.take();
    }
    // Catches bits that no check has cleared or stopped on, and names them in the log instead of
    // completing over them.
    const uint64_t left = b.remaining();
    if (left != 0) {
        b.log(Kind::LOG_ERROR, UniStr("Core errors. ") + CoreResult::describe(left));
        return b.take();
    }
    complete(b);
    return b.take();
}

}  // namespace StartupFlowRules
