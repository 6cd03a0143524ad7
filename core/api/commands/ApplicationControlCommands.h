#pragma once

#include <functional>

struct CommandContext;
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

}  // namespace ApplicationControlCommands
