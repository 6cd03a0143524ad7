#include "app/core/CoreSipEndpointFactory.h"

#include "calls/endpoint/EndpointHandler.h"

UniRef<EndpointHandler> makeSipEndpointHandler(EndpointCore& core, LinesManager& lines,
                                               const CoreEndpointSeams& seams) {
    return UniRef<EndpointHandler>::adopt(
        new EndpointHandler(&core, &lines, seams.clock, seams.timers, seams.random));
}
