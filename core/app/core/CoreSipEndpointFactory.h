#pragma once

#include "base/object/UniRef.h"
#include "calls/endpoint/EndpointRecovery.h"

class EndpointCore;
class EndpointHandlerSIP;
class LinesManager;
class MillisecondClock;
class TlcRetryTimerFactory;

// What the core's endpoint handlers run on besides the core: the clock of
// their credential time-outs and presence refresh, the recovery's timers and
// its random draw. Null (or empty): the process's.
struct CoreEndpointSeams {
    MillisecondClock* clock = nullptr;
    TlcRetryTimerFactory* timers = nullptr;
    EndpointRecovery::RandomRange random;
};

// The one place the core makes its SIP endpoint handler: for the core's
// endpoint role, over its lines (which outlive the handler: the shut-down
// releases the handler before it destroys the lines).
UniRef<EndpointHandlerSIP> makeSipEndpointHandler(EndpointCore& core, LinesManager& lines,
                                                  const CoreEndpointSeams& seams);
