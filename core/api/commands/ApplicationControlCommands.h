#pragma once

#include <functional>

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

}  // namespace ApplicationControlCommands
