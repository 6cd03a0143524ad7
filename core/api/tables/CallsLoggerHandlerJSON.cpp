#include "api/tables/CallsLoggerHandlerJSON.h"

#include <cstdlib>
#include <string>

#include "api/commands/CommandContext.h"
#include "api/commands/ParamReader.h"
#include "api/tables/TableHost.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr const char* kHistorySync = "syncHistory";

UniStr decimal(int64_t key) {
    return UniStr(std::to_string(key).c_str());
}

// "id" as a JSON number, or a string holding a decimal integer (other text
// gives 0); false when absent or of another type (MissingParameter reported).
bool readEntryId(CommandContext& context, int64_t& key) {
    const JSON_primitive* id = context.params.getPrimitive(UniStr("id"));
    if (id != nullptr && id->isString()) {
        UniStr text;
        id->getString(text);
        key = std::strtoll(text.c_str(), nullptr, 10);
        return true;
    }
    long long number = 0;
    if (id != nullptr && id->isNumber() && id->getInt64(number)) {
        key = number;
        return true;
    }
    ParamReader(context).reportMissing("id");
    return false;
}

}  // namespace

CallsLoggerHandlerJSON::CallsLoggerHandlerJSON(TableChannel& channel, TableCore& core)
    : CoreTableHandler(channel, core) {
    if (const UniRef<CallsLogger> log = core_.getCallsLogger()) log->setListener(this);
}

CallsLoggerHandlerJSON::~CallsLoggerHandlerJSON() {
    if (const UniRef<CallsLogger> log = core_.getCallsLogger()) log->setListener(nullptr);
}

int CallsLoggerHandlerJSON::syncMode() {
    if (!core_.getCfgParams().enableCallsLog) return CallsLogger::MODE_OFF;
    if (core_.isCarrierServerMode() && core_.isServerCallHistoryProvisioned())
        return CallsLogger::MODE_SERVER;
    return CallsLogger::MODE_LOCAL;
}

UniRef<UniTable> CallsLoggerHandlerJSON::getTable() {
    return UniRef<UniTable>(core_.getCallsLogger().get());
}

void CallsLoggerHandlerJSON::recordToJSON(const UniRecord& record, JSON_object& out) {
    out = static_cast<const LogLine&>(record).toJSON();
}

UniRecord* CallsLoggerHandlerJSON::newSampleRecord() {
    return new LogLine(nullptr);
}

// --- listener ----------------------------------------------------------------------

void CallsLoggerHandlerJSON::onStateChanged(int state, void* context) {
    onSyncStatus(state, static_cast<SyncRequest*>(context), kHistorySync);
}

void CallsLoggerHandlerJSON::onSynced(int synced, int total) {
    JSON_object details;
    setTableMember(details, "total", JSON_primitive(total));
    setTableMember(details, "needsSync", JSON_primitive(total));
    setTableMember(details, "synced", JSON_primitive(synced));
    channel_.postEvent(UniStr("syncHistoryNotification"), details);
}

void CallsLoggerHandlerJSON::postEntryEvent(const char* type, const LogLine* entry) {
    if (entry == nullptr) return;
    JSON_object details;
    setTableMember(details, "type", JSON_primitive(type));
    setTableMember(details, "id", JSON_primitive(decimal(entry->key())));
    setTableMember(details, "historyEntry", entry->toJSON());
    channel_.postEvent(UniStr("historyEntryNotification"), details);
}

void CallsLoggerHandlerJSON::onEntryCreated(LogLine* entry) {
    postEntryEvent("created", entry);
}

void CallsLoggerHandlerJSON::onEntryUpdated(LogLine* entry) {
    postEntryEvent("updated", entry);
}

void CallsLoggerHandlerJSON::onEntryDeleted(LogLine* entry) {
    postEntryEvent("deleted", entry);
}

void CallsLoggerHandlerJSON::onAllDeleted() {
    channel_.postEvent(UniStr("deletedHistoryNotification"), JSON_object());
}

// --- commands --------------------------------------------------------------------

bool CallsLoggerHandlerJSON::syncHistory(CommandContext& context) {
    const UniRef<CallsLogger> log = core_.getCallsLogger();
    if (!log) {
        setTableMember(context.result, "returnValue", JSON_primitive(false));
        return true;
    }
    auto* request = new SyncRequest{context.appID, context.seqN, context.broadcast, false,
                                    UniStr(context.appData)};
    // The log reports the final status with the request, which deletes it.
    if (!log->start(syncMode(), this, request)) {
        // Refused before any status: the request never reached the log.
        answerSync(*request, kHistorySync, false);
        delete request;
    }
    return true;
}

bool CallsLoggerHandlerJSON::getHistory(CommandContext& context) {
    return queryTable(context.params, context.result);
}

bool CallsLoggerHandlerJSON::getHistoryEntry(CommandContext& context) {
    int64_t key = 0;
    if (!readEntryId(context, key)) return true;
    setTableMember(context.result, "id", JSON_primitive(decimal(key)));
    if (const UniRef<CallsLogger> log = core_.getCallsLogger()) {
        const UniRef<UniRecord> entry = UniRef<UniRecord>::adopt(log->find(&key));
        if (entry)
            setTableMember(context.result, "historyEntry", static_cast<LogLine&>(*entry).toJSON());
    }
    return true;
}

bool CallsLoggerHandlerJSON::deleteHistoryEntry(CommandContext& context) {
    int64_t key = 0;
    if (!readEntryId(context, key)) return true;
    bool removed = false;
    if (const UniRef<CallsLogger> log = core_.getCallsLogger()) {
        const UniRef<UniRecord> entry = UniRef<UniRecord>::adopt(log->find(&key));
        if (entry) removed = log->remove(entry.get());
    }
    setTableMember(context.result, "id", JSON_primitive(decimal(key)));
    setTableMember(context.result, "returnValue", JSON_primitive(removed));
    return true;
}

bool CallsLoggerHandlerJSON::deleteHistory(CommandContext& context) {
    const UniRef<CallsLogger> log = core_.getCallsLogger();
    setTableMember(context.result, "returnValue", JSON_primitive(log ? log->removeAll() : false));
    return true;
}

bool CallsLoggerHandlerJSON::searchHistory(CommandContext& /*context*/) {
    // Accepted; the search is the list query's, so no answer is sent.
    return true;
}
