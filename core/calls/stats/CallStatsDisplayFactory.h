#pragma once

#include "base/object/UniRef.h"
#include "calls/stats/CallStatsMonitor.h"

// Makes the statistics overlay of a call: the GUI layer, which sits above
// the calls, registers one at its start and unregisters it (null) before it
// goes; a call asks it when its overlay is switched on.
class CallStatsDisplayFactory {
public:
    virtual ~CallStatsDisplayFactory() = default;
    // A new display for the call on lineIndex, with a reference for the
    // caller, or null.
    virtual CallStatsMonitorListener* createDisplay(int lineIndex) = 0;

    // The process's factory (null: none). The previous one is no longer
    // called once this returns.
    static void registerFactory(CallStatsDisplayFactory* factory);
    // A display from the registered factory; null, with *noFactory set, when
    // none is registered.
    static UniRef<CallStatsMonitorListener> createRegistered(int lineIndex, bool* noFactory);
};
