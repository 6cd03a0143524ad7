#pragma once

// --serve: one endpoint on the calls layer that answers every call that
// comes, on as many lines as a load generator needs, until SIGINT or
// SIGTERM; each call is reported and judged when its line has let it go,
// and the summary line and the verdict follow (ProbeOneEndpoint.h has the
// endpoint's start, stop and relays).

namespace callprobe {

struct Arguments;
class RunContext;

// SIGINT and SIGTERM stop serving instead of ending the process (main
// catches them before the run's set-up).
void catchStopSignals();

// The endpoint handler puts each call on the lowest free of its lines and
// the line's call handler answers it at once; each call is reported when
// its line has let it go, and its call handler's calls-log entry goes into
// the log. A stop signal hangs up the calls still up, and the summary
// follows. A call passes when it connected, with SRTP unless --plain, and
// its audio, if any came, decrypted; an INVITE the endpoint refused on its
// own (486 with every line busy) fails the run. 0 when every call passed
// (and with an account, it was unregistered), else the exit status with
// the reason set.
int serveOnCallsLayer(RunContext& context, const Arguments& args);

}  // namespace callprobe
