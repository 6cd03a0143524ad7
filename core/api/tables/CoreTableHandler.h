#pragma once

#include <string_view>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"

class JSON_abstract;
class JSON_object;
class TableChannel;
class TableCore;
class UniLogger;
class UniRecord;
class UniTable;

// The record a synchronisation command keeps while its store works: the
// command's envelope values for the late response, and whether that response
// has gone (a request is answered at most once).
// Sets a member of a handler's result or details, replacing one of that name.
void setTableMember(JSON_object& object, const char* name, const JSON_abstract& value);

struct SyncRequest {
    int appID = -1;
    int seqN = -1;
    bool broadcast = true;
    bool responded = false;
    UniStr appData;
};

// The base of the three table handlers (contacts, history, recordings): the
// one list query of "getContacts", "getHistory" and "getRecordedCalls" over
// the handler's store, and the shared rule of the late synchronisation
// answer.
//
// The list query, all parameters optional:
//
//   "start"   integer >= 0        matching records to skip
//   "limit"   integer >= 1        at most this many; only with a valid "start"
//   "orderBy" {"fields": [names], "order": "ASC" | "DESC" (any case)}
//   "filter"  [{field: value, ...}, ...]  exact, case-sensitive; values of one
//                                 field are alternatives, fields must all match
//   "search"  {"text": non-empty string, "fields": [names]}  ASCII case folded
//             substring of any (listed) field; no or an empty "fields": all
//
// A wrong optional value is ignored and named in "invalidOptionalParameters".
// Without ordering the walk stops once the page is full; with ordering every
// match is wrapped (UniRecordExtended), sorted (the table's quicksort, so
// equal keys come in no fixed order) and then paged.
//
// Threads: the query runs on a channel worker and holds the store's
// recursive mutex for its whole walk, so the JSON forms are built under it;
// the store's own threads wait meanwhile. The handler keeps no state between
// commands.
class CoreTableHandler {
public:
    static constexpr const char* LOGGER_NAME = "TaveshCoreJSON";

    CoreTableHandler(TableChannel& channel, TableCore& core);
    virtual ~CoreTableHandler() = default;
    CoreTableHandler(const CoreTableHandler&) = delete;
    CoreTableHandler& operator=(const CoreTableHandler&) = delete;

    // The list command: fills result with the array under getResultName()
    // and, when needed, "invalidOptionalParameters". Always true (handled).
    bool queryTable(const JSON_object& params, JSON_object& result);

    // The handler's store, or none.
    virtual UniRef<UniTable> getTable() = 0;
    // The requested names, one pair of surrounding double quotes removed, that
    // the store's record type knows (hasField), in order.
    virtual UniStrList mapFieldNames(const UniStrList& names);
    virtual void recordToJSON(const UniRecord& record, JSON_object& out) = 0;
    virtual const char* getCommandName() const = 0;
    virtual const char* getResultName() const = 0;

protected:
    // A fresh empty record of the store's type (one reference, the caller's).
    virtual UniRecord* newSampleRecord() = 0;
    // The shared rule of a store's status for a waiting request: 0 and 2
    // final (the request deleted, answered true for 2 unless it was),
    // 3 and 4 answered false early (kept), 1 and others ignored. command is
    // the synchronisation command's name.
    void onSyncStatus(int status, SyncRequest* request, const char* command);
    // Posts {"returnValue": value} for the request unless it was answered.
    void answerSync(SyncRequest& request, const char* command, bool value);

    TableChannel& channel_;
    TableCore& core_;
    UniLogger* logger_;
};
