#pragma once

#include "api/tables/CoreTableHandler.h"
#include "datastore/host/CallsLoggerListener.h"

struct CommandContext;
class LogLine;

// The history commands of the channel over the core's calls log, and the
// log's changes as channel events. An entry's id travels as the decimal
// text of its 64-bit key.
//
// Synchronisation mode: 0 when "enableCallsLog" is off; 2 in carrier-server
// mode with the server call history provisioned; else 1 (the local file).
//
// Threads: commands on a channel worker; the listener calls on the calls
// log's threads with its table mutex held; they only post events.
class CallsLoggerHandlerJSON : public CallsLoggerListener, public CoreTableHandler {
public:
    // Registers itself as the calls log's listener when there is one.
    CallsLoggerHandlerJSON(TableChannel& channel, TableCore& core);
    ~CallsLoggerHandlerJSON() override;

    // --- CallsLoggerListener -----------------------------------------------------
    void onStateChanged(int state, void* context) override;
    void onSynced(int synced, int total) override;
    void onEntryCreated(LogLine* entry) override;
    void onEntryUpdated(LogLine* entry) override;
    void onEntryDeleted(LogLine* entry) override;
    void onAllDeleted() override;

    // --- commands (each true: handled) ------------------------------------------
    bool syncHistory(CommandContext& context);
    bool getHistory(CommandContext& context);
    bool getHistoryEntry(CommandContext& context);
    bool deleteHistoryEntry(CommandContext& context);
    bool deleteHistory(CommandContext& context);
    bool searchHistory(CommandContext& context);

    // --- CoreTableHandler ----------------------------------------------------------
    UniRef<UniTable> getTable() override;
    void recordToJSON(const UniRecord& record, JSON_object& out) override;
    const char* getCommandName() const override { return "getHistory"; }
    const char* getResultName() const override { return "history"; }

    int syncMode();

protected:
    UniRecord* newSampleRecord() override;

private:
    void postEntryEvent(const char* type, const LogLine* entry);
};
