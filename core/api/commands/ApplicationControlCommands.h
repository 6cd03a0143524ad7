#pragma once

#include <functional>

#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"

struct CommandContext;
class CoreTranslations;
class StartupFlowChannel;
class TaveshCore;

// The commands that steer the application as a whole. The channel binds
// each to its row of the command table.
//
// Threads: a channel worker, under the channel mutex (the command table's
// rule).
namespace ApplicationControlCommands {

// "quit": the last command the channel acts on (the channel has moved to
// QUITTING when it queued it). Posts "applicationNotification"
// {"notification": "quitting"}, lets the in-call GUI handler go
// (releaseOnCallGuiHandler), marks the single-sign-on flow as signing out
// when "isSigningOut" is true or absent (the stored sign-on cookie then goes
// with the flow), shuts the core down and answers "returnValue": true.
// core: null when the channel holds none (nothing is shut down then).
bool quit(CommandContext& context, TaveshCore* core,
          const std::function<void()>& releaseOnCallGuiHandler);

// "registerEndpoint": "endpoint" must be "sip" (exact case); posts the core
// event that starts the SIP endpoint (kind 1, an empty parameter).
bool registerEndpoint(CommandContext& context, TaveshCore* core);

// "setAppGuiPosition": relays "guiPosition" (one of FRONT, BACK, MINIMIZE,
// TRAY without regard to case; "FRONT" when absent or not a string) as
// "applicationNotification" {"notification": "guiPositionChanged", "value"}
// with the text as received.
bool setAppGuiPosition(CommandContext& context);

// "setUserSettings": the first accepted settings end the wait for them and
// resume the start-up flow (whatever their validity); later ones store the
// current settings again and leave the flow alone.
bool setUserSettings(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow);

// "setCoreTranslations" / "getCoreTranslations" on the core's table.
bool setCoreTranslations(CommandContext& context, CoreTranslations* translations);
bool getCoreTranslations(CommandContext& context, CoreTranslations* translations);

// "performUpdate" starts the download; "stopUpdate" stops it and, in
// WAITING_CONDITIONAL_UPDATE_CONFIRM, resumes the flow; "skipUpdate" stores
// "version" as the version to skip when given and resumes the flow.
bool performUpdate(CommandContext& context, TaveshCore* core);
bool stopUpdate(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow);
bool skipUpdate(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow);

// The survey document: "userAccountID" and "groupID" (each only when
// provisioned, this deployment provisions neither), "platform", "version",
// "osInfo", "clientEventDate" (milliseconds since 1970), "surveyType",
// "surveyData" and, when given, "lastCallData".
JSON_object surveyBody(const UniStr& type, const JSON_object& data,
                       unsigned long long clientEventDate, const JSON_object* lastCall);

// "sendSurvey": "returnValue" false at once unless survey collection is
// provisioned; then "data" (object) and "type" (string) are required and
// "includeLastCall" (true when absent) adds the last call's summary. The
// survey goes out as the core's external application event (domain "PDC",
// "CLIENT_SURVEY_EVENT", version 1); without the core's publish operation
// it is answered false with the reason logged.
bool sendSurvey(CommandContext& context, TaveshCore* core);

}  // namespace ApplicationControlCommands
