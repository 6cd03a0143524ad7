#pragma once

#include "base/object/UniRef.h"
#include "calls/stats/CallStats.h"
#include "ui/bridge/stats/CallStatistics.h"

namespace bridge {

// Where the statistics listener publishes, implemented by the facade (its
// callStatistics, callStatisticsRaw and callStatisticsUpdated). Called on
// the main thread only, in the order the monitor produced the hand-overs.
//
// The raw object arrives with a reference of its own: the publisher keeps
// it until it is handed a null one (after the last hand-over of a
// collection), so the graph's reads on the main thread never meet a freed
// object. Readers take the object's lock() around their reads, since the
// call thread keeps sampling into it.
class CallStatsPublisher {
public:
    virtual ~CallStatsPublisher() = default;
    virtual void setCallStatistics(CallStatisticsRecord record) = 0;
    virtual void setCallStatisticsRaw(UniRef<CallStats> stats) = 0;
    virtual void setCallStatisticsUpdated(int samples) = 0;
};

}  // namespace bridge
