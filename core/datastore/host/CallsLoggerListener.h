#pragma once

class LogLine;

// What the calls logger reports: its states and loads, and every change of
// its entries. The core's JSON handler of the calls log implements it. The
// context is the value given to CallsLogger::start, handed back unchanged.
//
// Every call is made with the calls logger's table mutex held, from the
// caller's thread or the "CallsLogger" loader thread. An implementation may
// read the calls log (its lock is recursive) but must never wait for another
// thread that needs it: that thread would wait for this one.
class CallsLoggerListener {
public:
    virtual ~CallsLoggerListener() = default;

    // The state has changed (0 not loaded, 1 loading, 2 loaded, 3 file load
    // failed, 4 service load failed); context of the load under way, or none.
    virtual void onStateChanged(int state, void* context) = 0;
    // A load from the service has finished; both are the entries now held.
    virtual void onSynced(int synced, int total) = 0;
    virtual void onEntryCreated(LogLine* entry) = 0;
    // The new entry that replaced an old one.
    virtual void onEntryUpdated(LogLine* entry) = 0;
    virtual void onEntryDeleted(LogLine* entry) = 0;
    virtual void onAllDeleted() = 0;
};
