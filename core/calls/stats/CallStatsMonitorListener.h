#pragma once

#include "base/object/ReferencedObject.h"

class CallStats;

// A display of a call's live statistics: the statistics overlay drawn into
// the video, or the interface's statistics window of the call's line.
// Reference counted through its virtual base, so that the display, the
// monitor that feeds it and whoever registered it share it.
class CallStatsMonitorListener : public virtual ReferencedObject {
public:
    // On the monitor's thread: once before the first delivery, once after
    // the last one.
    virtual void startListening() = 0;
    // About every 33 ms, with the statistics locked: read the rings here,
    // without locking, and return soon (sampling waits meanwhile).
    virtual void onCallStats(CallStats* stats) = 0;
    virtual void stopListening() = 0;

protected:
    ~CallStatsMonitorListener() override = default;
};
