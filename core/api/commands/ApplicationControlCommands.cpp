#include "api/commands/ApplicationControlCommands.h"

#include "api/channel/StartupFlowRules.h"

#include <chrono>
#include <memory>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/ParamReader.h"
#include "api/commands/StartupFlowChannel.h"
#include "app/core/CoreTranslations.h"
#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/UniSysInfo.h"
#include "base/text/TextScan.h"
#include "datastore/callslog/CallSummary.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreIdentity.h"
#include "services/sso/SSOFlowHandler.h"

namespace ApplicationControlCommands {

namespace {

constexpr std::string_view kSipEndpoint[] = {"sip"};
constexpr std::string_view kGuiPositions[] = {"FRONT", "BACK", "MINIMIZE", "TRAY"};

void notify(CommandContext& context, const char* notification) {
    JSON_object details;
    details.set(UniStr("notification"), JSON_primitive(notification));
    context.channel.postEvent(UniStr("applicationNotification"), details);
}

void answer(CommandContext& context, bool value) {
    context.result.set(UniStr("returnValue"), JSON_primitive(value));
}

bool isGuiPosition(const UniStr& text) {
    for (std::string_view position : kGuiPositions) {
        if (text_scan::equalsIgnoreCase(text.view(), position)) return true;
    }
    return false;
}

// The nine members the interface sets, each only when of the right type.
void readUserSettings(const JSON_object& given, UserSettingsParams& settings) {
    static constexpr struct {
        const char* name;
        bool UserSettingsParams::*field;
    } kFlags[] = {
        {"enablePresence", &UserSettingsParams::enablePresence},
        {"enableInstantMsg", &UserSettingsParams::enableInstantMsg},
        {"useInstantMsgEncryption", &UserSettingsParams::useInstantMsgEncryption},
        {"useEmbeddedInCallGui", &UserSettingsParams::useEmbeddedInCallGui},
        {"inCallCustomizeVideoPositions", &UserSettingsParams::inCallCustomizeVideoPositions},
        {"inCallHideCoreUI", &UserSettingsParams::inCallHideCoreUI},
        {"inCallEnableCoreUICameraSwitch", &UserSettingsParams::inCallEnableCoreUICameraSwitch},
        {"inCallEnableCoreUIPIPMove", &UserSettingsParams::inCallEnableCoreUIPIPMove},
    };
    for (const auto& flag : kFlags) {
        const JSON_primitive* value = given.getPrimitive(UniStr(flag.name));
        bool b = false;
        if (value != nullptr && value->getBool(b)) settings.*flag.field = b;
    }
    const JSON_primitive* language = given.getPrimitive(UniStr("language"));
    UniStr text;
    if (language != nullptr && language->isString() && language->getString(text))
        settings.language = text;
}

}  // namespace

bool quit(CommandContext& context, TaveshCore* core,
          const std::function<void()>& releaseOnCallGuiHandler) {
    ParamReader reader(context);
    bool signingOut = true;
    reader.read(
        {.name = "isSigningOut", .type = ParamType::BOOL, .mode = ParamMode::LENIENT_OPTIONAL},
        signingOut);

    JSON_object details;
    details.set(UniStr("notification"), JSON_primitive("quitting"));
    context.channel.postEvent(UniStr("applicationNotification"), details);
    if (releaseOnCallGuiHandler) releaseOnCallGuiHandler();
    if (core != nullptr) {
        if (signingOut) {
            // The configuration's share is let go before the shut-down,
            // which waits for every share of it.
            const std::shared_ptr<TaveshCfg> config = core->getCfg();
            if (config != nullptr && config->getSSOFlow() != nullptr)
                config->getSSOFlow()->setSigningOut(true);
        }
        core->uninitialize();
    }
    context.result.set(UniStr("returnValue"), JSON_primitive(true));
    return true;
}

}  // namespace ApplicationControlCommands

namespace ApplicationControlCommands {

bool registerEndpoint(CommandContext& context, TaveshCore* core) {
    ParamReader reader(context);
    int endpoint = 0;
    reader.read({.name = "endpoint", .type = ParamType::NAME, .names = kSipEndpoint}, endpoint);
    if (reader.failed()) return true;
    if (core != nullptr) core->postCoreEvent(StartupFlowRules::kCoreEventInitEndpointSip, UniStr());
    return true;
}

bool setAppGuiPosition(CommandContext& context) {
    ParamReader reader(context);
    UniStr position("FRONT");
    const ParamRead read = reader.read(
        {.name = "guiPosition", .type = ParamType::STRING, .mode = ParamMode::LENIENT_OPTIONAL},
        position);
    if (read == ParamRead::GIVEN && !isGuiPosition(position)) {
        reader.reportWrong("guiPosition", *context.params.getMember(UniStr("guiPosition")),
                           "String");
        return true;
    }
    JSON_object details;
    details.set(UniStr("notification"), JSON_primitive("guiPositionChanged"));
    details.set(UniStr("value"), JSON_primitive(position));
    context.channel.postEvent(UniStr("applicationNotification"), details);
    return true;
}

bool setUserSettings(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow) {
    ParamReader reader(context);
    const JSON_object* given = nullptr;
    reader.read({.name = "userSettings", .type = ParamType::OBJECT, .mode = ParamMode::LENIENT},
                given);
    if (reader.failed()) return true;
    const std::shared_ptr<TaveshCfg> config = core != nullptr ? core->getCfg() : nullptr;
    if (config == nullptr) {
        UniLogger::getLogger(ParamReader::kLoggerName)
            ->error("API command setUserSettings prematurely invoked.");
        answer(context, false);
        return true;
    }
    UserSettingsParams settings = config->getUserSettings();
    const bool first = !config->hasUserSettings();
    if (first) readUserSettings(*given, settings);
    answer(context, settings.isValid() && config->setUserSettings(settings));
    if (first) flow.runStartupFlow(nullptr);
    return true;
}

bool setCoreTranslations(CommandContext& context, CoreTranslations* translations) {
    ParamReader reader(context);
    const JSON_object* given = nullptr;
    reader.read({.name = "translations", .type = ParamType::OBJECT, .mode = ParamMode::LENIENT},
                given);
    if (reader.failed()) return true;
    for (int i = 0; translations != nullptr && i < given->getCount(); ++i) {
        const JSON_member* member = given->getMemberAt(i);
        UniStr text;
        const JSON_abstract* value = member->getValue();
        if (value->getType() == JSON_abstract::TYPE_PRIMITIVE) {
            const auto* primitive = static_cast<const JSON_primitive*>(value);
            if (!primitive->isString() || !primitive->getString(text)) text = UniStr();
        }
        translations->set(member->getName(), text);
    }
    answer(context, true);
    notify(context, "coreTranslationsChanged");
    return true;
}

bool getCoreTranslations(CommandContext& context, CoreTranslations* translations) {
    JSON_object all;
    if (translations != nullptr) {
        for (const auto& [key, text] : translations->entries()) all.set(key, JSON_primitive(text));
    }
    context.result.set(UniStr("translations"), all);
    answer(context, true);
    return true;
}

bool performUpdate(CommandContext& context, TaveshCore* core) {
    const std::shared_ptr<TaveshCfg> config = core != nullptr ? core->getCfg() : nullptr;
    answer(context, config != nullptr && config->startUpdate());
    return true;
}

bool stopUpdate(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow) {
    const std::shared_ptr<TaveshCfg> config = core != nullptr ? core->getCfg() : nullptr;
    if (config != nullptr) config->stopUpdate();
    answer(context, config != nullptr);
    if (config != nullptr &&
        flow.getState() == TaveshCoreJSONState::WAITING_CONDITIONAL_UPDATE_CONFIRM)
        flow.runStartupFlow(nullptr);
    return true;
}

bool skipUpdate(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow) {
    ParamReader reader(context);
    UniStr version;
    const ParamRead read = reader.read(
        {.name = "version", .type = ParamType::STRING, .mode = ParamMode::LENIENT_OPTIONAL},
        version);
    const std::shared_ptr<TaveshCfg> config = core != nullptr ? core->getCfg() : nullptr;
    if (read == ParamRead::GIVEN && config != nullptr) config->setVersionToSkip(version);
    flow.runStartupFlow(nullptr);
    return true;
}

}  // namespace ApplicationControlCommands

namespace ApplicationControlCommands {

JSON_object surveyBody(const UniStr& type, const JSON_object& data,
                       unsigned long long clientEventDate, const JSON_object* lastCall) {
    JSON_object body;
    body.set(UniStr("platform"), JSON_primitive(CoreIdentity::PLATFORM_KIND_NAME));
    body.set(UniStr("version"), JSON_primitive(TaveshCore::getVersion()));
    body.set(UniStr("osInfo"), JSON_primitive(UniSysInfo::getOSDescription()));
    body.set(UniStr("clientEventDate"), JSON_primitive(clientEventDate));
    body.set(UniStr("surveyType"), JSON_primitive(type));
    body.set(UniStr("surveyData"), data);
    if (lastCall != nullptr) body.set(UniStr("lastCallData"), *lastCall);
    return body;
}

bool sendSurvey(CommandContext& context, TaveshCore* core) {
    const std::shared_ptr<TaveshCfg> config = core != nullptr ? core->getCfg() : nullptr;
    if (config == nullptr || !config->getCfgParams().enableCollectSurvey) {
        answer(context, false);
        return true;
    }
    ParamReader reader(context);
    const JSON_object* data = nullptr;
    UniStr type;
    bool includeLastCall = true;
    reader.read({.name = "data", .type = ParamType::OBJECT, .mode = ParamMode::LENIENT}, data);
    reader.read({.name = "type", .type = ParamType::STRING, .mode = ParamMode::LENIENT}, type);
    reader.read(
        {.name = "includeLastCall", .type = ParamType::BOOL, .mode = ParamMode::LENIENT_OPTIONAL},
        includeLastCall);
    if (reader.failed()) return true;
    JSON_object lastCall;
    const UniRef<CallSummary> summary = includeLastCall ? core->getCallSummary() : nullptr;
    if (summary) lastCall = summary->toJSON();
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const JSON_object body = surveyBody(type, *data, static_cast<unsigned long long>(now.count()),
                                        includeLastCall ? &lastCall : nullptr);
    // The core logs why a survey that cannot be published was not.
    answer(context,
           core->sendExternalAppEvent(UniStr("PDC"), UniStr("CLIENT_SURVEY_EVENT"), 1, body));
    return true;
}

}  // namespace ApplicationControlCommands
