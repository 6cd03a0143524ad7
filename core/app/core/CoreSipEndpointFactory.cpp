#include "app/core/CoreSipEndpointFactory.h"

#include "calls/endpoint/EndpointHandlerSIP.h"

UniRef<EndpointHandlerSIP> makeSipEndpointHandler(EndpointCore& core, LinesManager& lines,
                                                  const CoreEndpointSeams& seams) {
    return EndpointHandlerSIP::create(&core, &lines, seams.clock, seams.timers, seams.random);
}
