// The channel's start-up and sign-in flow: the facts gathered from the core,
// one call of TaveshCore::initialize, and the decisions of StartupFlowRules
// applied in their order.
#include <memory>
#include <mutex>
#include <vector>

#include "api/channel/StartupFlowRules.h"
#include "api/commands/ApplicationControlCommands.h"
#include "api/commands/ApplicationSettingsCommands.h"
#include "api/commands/SignInCommands.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/CorePaths.h"
#include "app/core/CoreResultLog.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/UniSysInfo.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"
#include "services/host/LogInRequest.h"

namespace {

int coreEventKind(const UniStr& name) {
    if (name == "init_endpoint_sip") return StartupFlowRules::kCoreEventInitEndpointSip;
    if (name == "init_endpoint_emu") return StartupFlowRules::kCoreEventInitEndpointEmu;
    return 0;
}

StartupFlowRules::Facts gatherFacts(TaveshCore& core, LogInRequest* request) {
    StartupFlowRules::Facts facts;
    const DeploymentSettings& deployment = core.getDeploymentSettings();
    facts.carrierMode = core.isCarrierServerMode();
    facts.pellamorService = deployment.pellamorService;
    facts.serverRequired = deployment.serverList == StartupFlowRules::kUserDefinedServerList;
    facts.hasRequest = request != nullptr;
    if (request != nullptr) {
        facts.determineOnly = request->determineSupportedLogInTypes;
        facts.supportedLogInTypes = request->supportedLogInType;
    }
    facts.hardwareModel = UniSysInfo::getHardwareModel();
    const std::shared_ptr<TaveshCfg> config = core.getCfg();
    if (config != nullptr) {
        const ProvisioningValues values = config->getProvisioningValues();
        facts.latestVersion = values.latestVersion;
        facts.minRequiredVersion = values.requiredVersion;
        facts.passwordRecoveryURL = values.passwordRecoveryURL;
        facts.onlineHelpURL = values.onlineHelpURL;
        facts.accountValidationURL = values.accountValidationURL;
        facts.errorReasonCode = values.errorReasonCode;
        const CfgParams params = config->getCfgParams();
        facts.latestWhatsNewURL = params.URL_WhatsNew;
        facts.selfSignupDomainFilter = params.selfSignupDomainFilter;
    }
    return facts;
}

}  // namespace

bool TaveshCoreJSON::isStartupResultClean(uint64_t result) {
    return StartupFlowRules::isClean(result);
}

void TaveshCoreJSON::runStartupFlow(LogInRequest* request) {
    if (!StartupFlowRules::runsIn(getState()) || core_ == nullptr) return;
    logger_->info("Initializing core.");
    const uint64_t raw = core_->initialize(request);
    const uint64_t result = raw & notificationMask_.load();
    logCoreResultMask(logger_, result);
    StartupFlowRules::Facts facts = gatherFacts(*core_, request);
    facts.result = result;
    facts.rawResult = raw;
    facts.notificationMask = notificationMask_.load();
    facts.state = getState();
    const StartupFlowRules::Decision decision = StartupFlowRules::decide(facts);
    notificationMask_.fetch_and(~decision.clearedBits);
    using Kind = StartupFlowRules::Action::Kind;
    // Once the core is initialised, what the flow posts ("initCompleted",
    // the network notification) goes out after the endpoints' start, which
    // the same decision queues: a client that dials or is dialled at
    // "initCompleted" meets an endpoint that listens.
    bool initialized = false;
    std::vector<StartupFlowRules::Action> afterEndpoints;
    for (const StartupFlowRules::Action& action : decision.actions) {
        if (initialized &&
            (action.kind == Kind::POST_EVENT || action.kind == Kind::POST_NETWORK_NOTIFICATION)) {
            afterEndpoints.push_back(action);
            continue;
        }
        switch (action.kind) {
            case Kind::SET_STATE:
                setState(action.state);
                // The handlers exist before "initCompleted" is posted.
                if (action.state == TaveshCoreJSONState::INITIALIZED) {
                    createTableHandlers();
                    initialized = true;
                }
                break;
            case Kind::POST_EVENT:
                postEvent(action.text, action.details);
                break;
            case Kind::POST_NETWORK_NOTIFICATION:
                postNetworkNotification();
                break;
            case Kind::POST_CORE_EVENT:
                core_->postCoreEvent(coreEventKind(action.text), UniStr());
                break;
            case Kind::LOG_INFO:
                logger_->info("%s", action.text.c_str());
                break;
            case Kind::LOG_ERROR:
                logger_->error("%s", action.text.c_str());
                break;
            case Kind::LOG_FATAL:
                logger_->fatal("%s", action.text.c_str());
                break;
        }
    }
    if (afterEndpoints.empty()) return;
    auto postAll = [this, afterEndpoints] {
        for (const StartupFlowRules::Action& action : afterEndpoints) {
            if (action.kind == Kind::POST_EVENT)
                postEvent(action.text, action.details);
            else
                postNetworkNotification();
        }
    };
    // A core whose events are closed starts no endpoint either.
    if (!core_->postCoreTask(postAll)) postAll();
}

void TaveshCoreJSON::postNetworkNotification() {
    // The device handler reports no network connections on this platform.
    JSON_object details;
    details.set(UniStr("networks"), JSON_array());
    postEvent(UniStr("networkNotification"), details);
}

void TaveshCoreJSON::requestTCSCredentials(const UniStr& /*email*/, const UniStr& notification,
                                           const UniStr& errorReasonCode) {
    std::lock_guard<UniMutex> guard(channelMutex_);
    setState(TaveshCoreJSONState::WAITING_TCS_CREDENTIALS);
    JSON_object details;
    details.set(UniStr("notification"), JSON_primitive(notification));
    details.set(UniStr("errorReasonCode"), JSON_primitive(errorReasonCode));
    postEvent(UniStr("authenticationNotification"), details);
}

void TaveshCoreJSON::needToInteractWithLogInServer(const UniStr& email,
                                                   const UniStr& logInServerUrl, uint32_t txnId) {
    JSON_object context;
    context.set(UniStr("txnId"), JSON_primitive(txnId));
    context.set(UniStr("email"), JSON_primitive(email));
    JSON_object details;
    details.set(UniStr("notification"), JSON_primitive("needToInteractWithLogInServer"));
    details.set(UniStr("logInServerUrl"), JSON_primitive(logInServerUrl));
    details.set(UniStr("ssoContext"), context);
    postEvent(UniStr("needToInteractWithLogInServer"), details);
}

void TaveshCoreJSON::resumeStartupFlow(const LogInRequest& request) {
    std::lock_guard<UniMutex> guard(channelMutex_);
    if (isStopping()) return;
    LogInRequest copy = request;
    runStartupFlow(&copy);
}

void TaveshCoreJSON::bindStartupCommands() {
    namespace A = ApplicationControlCommands;
    namespace S = SignInCommands;
    namespace P = ApplicationSettingsCommands;
    const auto appIni = [this] {
        return core_ != nullptr ? core_->getFilePath(CorePaths::FILE_APP) : UniStr();
    };
    table_.bind("sendSurvey", [this](CommandContext& c) { return A::sendSurvey(c, core_); });
    table_.bind("registerEndpoint",
                [this](CommandContext& c) { return A::registerEndpoint(c, core_); });
    table_.bind("setAppGuiPosition", [](CommandContext& c) { return A::setAppGuiPosition(c); });
    table_.bind("setUserSettings",
                [this](CommandContext& c) { return A::setUserSettings(c, core_, *this); });
    table_.bind("setCoreTranslations", [this](CommandContext& c) {
        return A::setCoreTranslations(c, core_ != nullptr ? &core_->getTranslations() : nullptr);
    });
    table_.bind("getCoreTranslations", [this](CommandContext& c) {
        return A::getCoreTranslations(c, core_ != nullptr ? &core_->getTranslations() : nullptr);
    });
    table_.bind("performUpdate", [this](CommandContext& c) { return A::performUpdate(c, core_); });
    table_.bind("stopUpdate", [this](CommandContext& c) { return A::stopUpdate(c, core_, *this); });
    table_.bind("skipUpdate", [this](CommandContext& c) { return A::skipUpdate(c, core_, *this); });
    table_.bind("performAuthentication",
                [this](CommandContext& c) { return S::performAuthentication(c, core_, *this); });
    table_.bind("determineSupportedLoginTypes", [this](CommandContext& c) {
        return S::determineSupportedLoginTypes(c, core_, *this);
    });
    table_.bind("performSSOLogIn",
                [this](CommandContext& c) { return S::performSSOLogIn(c, core_, *this, this); });
    table_.bind("processLogInServerInteractionResult", [this](CommandContext& c) {
        return S::processLogInServerInteractionResult(c, core_, this);
    });
    table_.bind("getApplicationSettings",
                [appIni](CommandContext& c) { return P::getApplicationSettings(c, appIni()); });
    table_.bind("setApplicationSettings",
                [appIni](CommandContext& c) { return P::setApplicationSettings(c, appIni()); });
    table_.bind("getAppInfo", [this](CommandContext& c) {
        return P::getAppInfo(
            c, core_, application_ != nullptr ? &application_->getCommandLineOptions() : nullptr);
    });
}
