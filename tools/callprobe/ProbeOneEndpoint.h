#pragma once

// The runs of one endpoint: --call places a call and --wait answers one on
// the calls layer (a ProbeCallsSide with one line, named after its
// account's user when it has one, registered while it runs), and --register
// alone registers through the core object itself (ProbeCoreEndpoint.h). The
// endpoint's options, start, stop and relays are also --serve's
// (ProbeServe.h). Each run returns 0 when its call held its bars (and the
// account registered and was unregistered), else the exit status with the
// reason set in the run's context.

#include <memory>
#include <string>

#include "ProbeCallsSide.h"
#include "ProbeReport.h"

class CallHandler;

namespace callprobe {

struct Arguments;
class ProbeCallRelays;
class ProbeLineCall;
class RunContext;

// --call on the calls layer: the endpoint handler places the call from the
// dial string (a SIP URI, or any dial string it takes), the line's call
// handler carries it and hangs up after --seconds; a call that does not
// connect says why from the line's disconnection detail and the peer's
// answer.
int callOutOnCallsLayer(RunContext& context, const Arguments& args);

// --wait on the calls layer: bob's endpoint listens on --port (UDP and TCP,
// TLS on the port above), its line answers the first call at once, and the
// call is reported when it ends; the far end's sound is reported, not held
// to the tone's bar.
int waitOnCallsLayer(RunContext& context, const Arguments& args);

// --register alone on the core object: the core started in this process,
// in a scratch home of the run's own, registers the account (the statuses
// print as they come), then the end of its endpoint takes the binding back.
int registerOnCore(RunContext& context, const Arguments& args);

// The one endpoint of --call, --wait and --serve on the calls layer: on
// --port and the bind address, with the TLS listener, TCP for a target that
// asks for it, and the account (whose user names the endpoint).
ProbeCallsSide::Options callsEndpointOptions(const RunContext& context, const char* name,
                                             const Arguments& args);

// Starts the endpoint handler and, with an account, waits for the outcome of
// the registration it started: 0, or the exit status with the reason set
// (2: no endpoint, 1: no registration).
int startCallsEndpoint(RunContext& context, ProbeCallsSide& side, const Arguments& args);

// Ends the endpoint, which takes the account's binding back: false (reason
// set) when the registrar did not confirm it.
bool stopCallsEndpoint(RunContext& context, ProbeCallsSide& side, const Arguments& args);

// --loss and --jitter on the one endpoint's call: a relay in front of every
// medium it sends (seed: the losses' pattern, alice's 1 and bob's 2 as in
// the self-call); null without either option.
std::unique_ptr<ProbeCallRelays> relayCall(CallHandler& handler, const std::string& side,
                                           const Arguments& args, unsigned seed);

// The call's report, its audio's drops those of its relay (relays: null
// for none), which then stop.
CallReport finishRelayed(ProbeLineCall& call, ProbeCallRelays* relays, const std::string& side);

}  // namespace callprobe
