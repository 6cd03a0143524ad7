#include "api/commands/ApplicationControlCommands.h"

#include <memory>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/ParamReader.h"
#include "app/core/TaveshCore.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "services/config/TaveshCfg.h"
#include "services/sso/SSOFlowHandler.h"

namespace ApplicationControlCommands {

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
