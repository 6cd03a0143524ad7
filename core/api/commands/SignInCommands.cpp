#include "api/commands/SignInCommands.h"

#include "api/channel/StartupFlowRules.h"

#include <memory>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/ParamReader.h"
#include "api/commands/StartupFlowChannel.h"
#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "base/text/TextScan.h"
#include "calls/endpoint/EndpointHandler.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "services/config/TaveshCfg.h"
#include "services/host/LogInRequest.h"
#include "services/host/SSOFlowChannel.h"
#include "services/sso/SSOFlowHandler.h"

namespace SignInCommands {

namespace {

enum class AuthKind { SIP, CARRIER, OTHER };

AuthKind authKind(const UniStr& text) {
    if (text_scan::equalsIgnoreCase(text.view(), "sip")) return AuthKind::SIP;
    if (text_scan::equalsIgnoreCase(text.view(), "pellamor") ||
        text_scan::equalsIgnoreCase(text.view(), "tcs"))
        return AuthKind::CARRIER;
    return AuthKind::OTHER;
}

// "WrongParameter" whose "paramContent" is the text itself.
void wrongText(ParamReader& reader, CommandContext& context, const char* name, const UniStr& text) {
    reader.reportWrong(name, JSON_primitive(text), "String");
    context.result.set(UniStr("paramContent"), JSON_primitive(text));
}

void postAuthentication(CommandContext& context, const JSON_object& details) {
    context.channel.postEvent(UniStr("authenticationNotification"), details);
}

JSON_object note(const char* notification) {
    JSON_object details;
    details.set(UniStr("notification"), JSON_primitive(notification));
    return details;
}

bool isServerRequired(TaveshCore& core) {
    return core.getDeploymentSettings().serverList == StartupFlowRules::kUserDefinedServerList;
}

// Steps 6.1 and 6.2 of the carrier sign-in: the server, then the proxy. False
// when an error was answered.
bool storeServerAndProxy(CommandContext& context, ParamReader& reader, TaveshCore* core,
                         TaveshCfg* config, StartupFlowChannel& flow) {
    UniStr server;
    const ParamRead read = reader.read(
        {.name = "server", .type = ParamType::STRING, .mode = ParamMode::LENIENT_OPTIONAL}, server);
    const bool userChooses = core != nullptr && isServerRequired(*core);
    if (userChooses && read != ParamRead::GIVEN) {
        reader.reportMissing("server");
        return false;
    }
    if ((userChooses && server.isEmpty()) || (!userChooses && read == ParamRead::GIVEN)) {
        wrongText(reader, context, "server", server);
        return false;
    }
    const JSON_object* proxy = nullptr;
    reader.read(
        {.name = "httpProxy", .type = ParamType::OBJECT, .mode = ParamMode::LENIENT_OPTIONAL},
        proxy);
    if (config == nullptr) return true;
    if (userChooses) config->setUserDefinedServerList(server);
    const JSON_object empty;
    const JSON_object& p = proxy != nullptr ? *proxy : empty;
    const UniStr host = p.getString(UniStr("host"));
    const int port = p.getInt(UniStr("port"));
    const UniStr user = p.getString(UniStr("username"));
    const UniStr cipher = p.getString(UniStr("encpasswd"));
    const UniStr password = cipher.isEmpty() ? UniStr() : flow.decryptString(cipher);
    HttpTunnel tunnel;
    tunnel.setProxy(!host.isEmpty(), host.c_str(), port, user.c_str(), password.c_str());
    config->getConnectionSettings().setProxy(tunnel);
    return true;
}

void storeLogin(TaveshCfg& config, const UniStr& user) {
    // The login may carry a server override, which the store parses.
    config.setUserLogin(user);
    config.setLoginUser(user);
}

}  // namespace

bool performAuthentication(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow) {
    ParamReader reader(context);
    bool aborting = false;
    reader.read({.name = "abort", .type = ParamType::BOOL, .mode = ParamMode::LENIENT_OPTIONAL},
                aborting);
    const ParamMode unlessAborting = aborting ? ParamMode::LENIENT_OPTIONAL : ParamMode::LENIENT;
    UniStr user;
    reader.read({.name = "username", .type = ParamType::STRING, .mode = unlessAborting}, user);
    UniStr cipher;
    UniStr password;
    if (reader.read(
            {.name = "encpasswd", .type = ParamType::STRING, .mode = ParamMode::LENIENT_OPTIONAL},
            cipher) == ParamRead::GIVEN) {
        password = flow.decryptString(cipher);
    } else {
        reader.read({.name = "password", .type = ParamType::STRING, .mode = unlessAborting},
                    password);
    }
    UniStr type;
    reader.read({.name = "authType", .type = ParamType::STRING, .mode = ParamMode::LENIENT}, type);
    if (reader.failed()) return true;
    const std::shared_ptr<TaveshCfg> config = core != nullptr ? core->getCfg() : nullptr;
    switch (authKind(type)) {
        case AuthKind::SIP: {
            UniStr realm;
            reader.read({.name = "realm", .type = ParamType::STRING, .mode = ParamMode::LENIENT},
                        realm);
            if (reader.failed() || core == nullptr) return true;
            // The answer to the endpoint's credentials request; an abort
            // tells it to stop asking.
            if (const UniRef<EndpointHandler> endpoint = core->getEndpointHandler())
                core->postEndpointCredentials(endpoint.get(), !aborting, user, password);
            return true;
        }
        case AuthKind::CARRIER: {
            if (!storeServerAndProxy(context, reader, core, config.get(), flow)) return true;
            if (config != nullptr) {
                storeLogin(*config, user);
                config->setUserPassword(password);
            }
            LogInRequest request;
            request.attemptedLogInType = LogInType::FORCED_PASSWORD;
            flow.runStartupFlow(&request);
            return true;
        }
        case AuthKind::OTHER:
            wrongText(reader, context, "authType", type);
            return true;
    }
    return true;
}

bool determineSupportedLoginTypes(CommandContext& context, TaveshCore* core,
                                  StartupFlowChannel& flow) {
    ParamReader reader(context);
    bool aborting = false;
    reader.read({.name = "abort", .type = ParamType::BOOL, .mode = ParamMode::LENIENT_OPTIONAL},
                aborting);
    UniStr email;
    if (reader.read(
            {.name = "email", .type = ParamType::STRING, .mode = ParamMode::LENIENT_OPTIONAL},
            email) != ParamRead::GIVEN &&
        reader.read(
            {.name = "username", .type = ParamType::STRING, .mode = ParamMode::LENIENT_OPTIONAL},
            email) != ParamRead::GIVEN &&
        !aborting) {
        reader.reportMissing("email");
    }
    UniStr type;
    reader.read({.name = "authType", .type = ParamType::STRING, .mode = ParamMode::LENIENT}, type);
    if (reader.failed()) return true;
    if (authKind(type) != AuthKind::CARRIER) {
        wrongText(reader, context, "authType", type);
        return true;
    }
    const std::shared_ptr<TaveshCfg> config = core != nullptr ? core->getCfg() : nullptr;
    if (!storeServerAndProxy(context, reader, core, config.get(), flow)) return true;
    if (config != nullptr) storeLogin(*config, email);
    LogInRequest request;
    request.attemptedLogInType = LogInType::NONE;
    request.determineSupportedLogInTypes = true;
    request.supportedLogInType = -1;
    flow.runStartupFlow(&request);
    return true;
}

bool performSSOLogIn(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow,
                     SSOFlowChannel* sso) {
    UniLogger* logger = UniLogger::getLogger(ParamReader::kLoggerName);
    logger->debug("%s: \n", "processCommand_performSSOLogIn");
    JSON_object copy = context.params;
    const std::shared_ptr<TaveshCfg> config = core != nullptr ? core->getCfg() : nullptr;
    SSOFlowHandler* handler = config != nullptr ? config->getSSOFlow() : nullptr;
    SSOLoginTypeInfo info;
    if (handler == nullptr || !handler->getLoginTypeInfo(info) || !info.valid) {
        flow.setState(TaveshCoreJSONState::WAITING_TCS_CREDENTIALS);
        postAuthentication(context, note("supportedLogInTypesNotYetDetermined"));
        return true;
    }
    const UniStr user = config->getLoginUser();
    if (user.isEmpty()) {
        logger->error("%s: UserName is NOT available with the core!!",
                      "processCommand_performSSOLogIn");
        if (core->isCarrierServerMode()) {
            JSON_object details = note("credentialNotValid");
            details.set(UniStr("requiredAuthType"),
                        JSON_primitive(StartupFlowRules::requiredAuthType(
                            core->getDeploymentSettings().pellamorService)));
            details.set(UniStr("isServerRequired"), JSON_primitive(isServerRequired(*core)));
            details.set(UniStr("errorReasonCode"), JSON_primitive("MISSING_CREDENTIALS"));
            postAuthentication(context, details);
        }
        return true;
    }
    copy.set(UniStr("username"), JSON_primitive(user));
    handler->setCoreJson(sso);
    if (handler->postCommand(UniStr(SSOFlowHandler::CMD_FETCH_COOKIE), copy.toString())) {
        flow.setState(TaveshCoreJSONState::WAITING_FOR_SSO_LOGIN_TO_COMPLETE);
        return true;
    }
    logger->error("%s: Could not hand over the command to SSOFlowHandler!!",
                  "processCommand_performSSOLogIn");
    JSON_object details = note("couldNotDoSSOLogIn");
    details.set(UniStr("errorDetail"), JSON_primitive("CORE_INTERNAL_ERROR"));
    postAuthentication(context, details);
    return true;
}

bool processLogInServerInteractionResult(CommandContext& context, TaveshCore* core,
                                         SSOFlowChannel* sso) {
    UniLogger* logger = UniLogger::getLogger(ParamReader::kLoggerName);
    logger->debug("%s: \n", "processCommand_processLogInServerInteractionResult");
    const auto fail = [&](const char* detail) {
        JSON_object details = note("couldNotDoSSOLogIn");
        details.set(UniStr("errorDetail"), JSON_primitive(detail));
        postAuthentication(context, details);
        return true;
    };
    bool found = false;
    context.params.getObject(UniStr("response"), &found);
    if (!found) return fail("INVALID_RESPONSE");
    const JSON_object* ssoContext = context.params.getObject(UniStr("ssoContext"), &found);
    const JSON_primitive* email =
        found && ssoContext != nullptr ? ssoContext->getPrimitive(UniStr("email")) : nullptr;
    if (email == nullptr || !email->isString()) return fail("MISSING_SSO_CONTEXT");
    const std::shared_ptr<TaveshCfg> config = core != nullptr ? core->getCfg() : nullptr;
    SSOFlowHandler* handler = config != nullptr ? config->getSSOFlow() : nullptr;
    if (handler != nullptr) {
        handler->setCoreJson(sso);
        if (handler->postCommand(UniStr(SSOFlowHandler::CMD_PROCESS_COOKIE_RESP),
                                 context.params.toString()))
            return true;
    }
    logger->error("%s: Could not hand over the command to SSOFlowHandler!!",
                  "processCommand_processLogInServerInteractionResult");
    return fail("CORE_INTERNAL_ERROR");
}

}  // namespace SignInCommands
