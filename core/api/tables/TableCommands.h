#pragma once

#include <memory>

class AddressBookHandlerJSON;
class CallsLoggerHandlerJSON;
class JSONCommandTable;
class RecordedCallsHandlerJSON;
class TableChannel;
class TableCore;

// The channel's three table handlers, made once when the channel reaches
// INITIALIZED and kept for its life, and the binding of their command rows.
// Until they exist the rows stay bound to nothing the handlers do: a row
// whose handler is missing answers "not handled", so the command goes on to
// the core proxy like any unknown name.
//
// Threads: created on the thread that runs the start-up flow, with the
// channel mutex held; the rows read the handlers under that mutex too.
class TableHandlers {
public:
    TableHandlers(TableChannel& channel, TableCore& core);
    ~TableHandlers();
    TableHandlers(const TableHandlers&) = delete;
    TableHandlers& operator=(const TableHandlers&) = delete;

    AddressBookHandlerJSON& addressBook() { return *addressBook_; }
    CallsLoggerHandlerJSON& callsLog() { return *callsLog_; }
    RecordedCallsHandlerJSON& recordedCalls() { return *recordedCalls_; }

    // Binds rows 24 to 46 of the table to the handlers that *slot holds when
    // a command runs (none yet: not handled).
    static void bindAll(JSONCommandTable& table, const std::unique_ptr<TableHandlers>& slot);

private:
    std::unique_ptr<AddressBookHandlerJSON> addressBook_;
    std::unique_ptr<CallsLoggerHandlerJSON> callsLog_;
    std::unique_ptr<RecordedCallsHandlerJSON> recordedCalls_;
};
