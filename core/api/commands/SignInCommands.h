#pragma once

struct CommandContext;
class SSOFlowChannel;
class StartupFlowChannel;
class TaveshCore;

// The interface's half of the sign-in: credentials and the question which
// login types an account supports, stored into the configuration store
// before the start-up flow resumes, and the single-sign-on steps handed to
// the store's single-sign-on flow. Outcomes come back as events, chiefly
// "authenticationNotification"; only parameter errors are answered.
//
// The "WrongParameter" of "authType" and "server" carries the given text
// itself as "paramContent". A password never reaches a log line.
//
// Threads: a channel worker, under the channel mutex.
namespace SignInCommands {

bool performAuthentication(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow);
bool determineSupportedLoginTypes(CommandContext& context, TaveshCore* core,
                                  StartupFlowChannel& flow);
// sso: what the single-sign-on flow reports to (the channel itself).
bool performSSOLogIn(CommandContext& context, TaveshCore* core, StartupFlowChannel& flow,
                     SSOFlowChannel* sso);
bool processLogInServerInteractionResult(CommandContext& context, TaveshCore* core,
                                         SSOFlowChannel* sso);

}  // namespace SignInCommands
