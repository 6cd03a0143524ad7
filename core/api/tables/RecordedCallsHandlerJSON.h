#pragma once

#include "api/tables/CoreTableHandler.h"
#include "datastore/recording/RecordedCallListListener.h"

struct CommandContext;
class RecordedCall;

// The recording commands of the channel over the core's recordings list, and
// the list's changes as channel events ("recordedCallNotification" carries
// only the type and the id).
//
// JSON form of a recording: "id" (the key), "start_date", "duration" (whole
// seconds times 1000), "name", "notes" (the description), "size",
// "local_party", "remote_party", "remote_device" (the far end's device).
//
// A save never writes a metadata file it does not also store: a new
// recording whose key is taken, and a re-keying onto a key that another
// recording holds, are refused with "returnValue" false.
//
// Threads: commands on a channel worker; the synchronisation and the
// listener calls on the list's thread, with its table mutex held.
class RecordedCallsHandlerJSON : public RecordedCallListListener, public CoreTableHandler {
public:
    RecordedCallsHandlerJSON(TableChannel& channel, TableCore& core);
    ~RecordedCallsHandlerJSON() override;

    // --- RecordedCallListListener --------------------------------------------------
    void onStateChanged(int state, void* context) override;
    void onRecordingCreated(RecordedCall* recording) override;
    void onRecordingFound(RecordedCall* recording, int total, int remaining, int number) override;
    void onRecordingUpdated(RecordedCall* recording) override;
    void onRecordingDeleted(RecordedCall* recording) override;

    // --- commands (each true: handled) ------------------------------------------
    bool syncRecordedCalls(CommandContext& context);
    bool getRecordedCalls(CommandContext& context);
    bool getRecordedCall(CommandContext& context);
    bool saveRecordedCall(CommandContext& context);
    bool deleteRecordedCall(CommandContext& context);

    // --- CoreTableHandler ----------------------------------------------------------
    UniRef<UniTable> getTable() override;
    void recordToJSON(const UniRecord& record, JSON_object& out) override;
    const char* getCommandName() const override { return "getRecordedCalls"; }
    const char* getResultName() const override { return "recordedCalls"; }

    // A recording's JSON form.
    static JSON_object toJSON(const RecordedCall& recording);
    // Applies a recordedCall object: its integer "id" becomes the key, the
    // strings "name", "notes", "local_party", "remote_party", "remote_device"
    // set their fields. False (nothing changed) without an integer "id".
    static bool applyObject(RecordedCall& recording, const JSON_object& object);

protected:
    UniRecord* newSampleRecord() override;

private:
    void postChange(const char* type, const RecordedCall* recording);
};
