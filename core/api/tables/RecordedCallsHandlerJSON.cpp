#include "api/tables/RecordedCallsHandlerJSON.h"

#include <cstdlib>
#include <mutex>

#include "api/commands/CommandContext.h"
#include "api/commands/ParamReader.h"
#include "api/tables/TableHost.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr const char* kRecordingsSync = "syncRecordedCalls";
constexpr int kMillisPerSecond = 1000;

// The members of the recordedCall object and the fields they set.
struct ObjectField {
    const char* member;
    const char* field;
};
constexpr ObjectField kObjectFields[] = {
    {"name", "name"},
    {"notes", "description"},
    {"local_party", "local_party"},
    {"remote_party", "remote_party"},
    {"remote_device", "remote_endpoint"},
};

// An integer member: a JSON number (not a quoted one).
bool readIntMember(const JSON_object& object, const char* name, int& value) {
    const JSON_primitive* member = object.getPrimitive(UniStr(name));
    return member != nullptr && !member->isString() && member->isNumber() && member->getInt(value);
}

UniRef<RecordedCall> findRecording(RecordedCallList& list, int key) {
    return UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(list.find(&key)));
}

}  // namespace

RecordedCallsHandlerJSON::RecordedCallsHandlerJSON(TableChannel& channel, TableCore& core)
    : CoreTableHandler(channel, core) {}

RecordedCallsHandlerJSON::~RecordedCallsHandlerJSON() {
    if (const UniRef<RecordedCallList> list = core_.getRecordedCallList())
        list->setListener(nullptr);
}

JSON_object RecordedCallsHandlerJSON::toJSON(const RecordedCall& recording) {
    JSON_object out;
    setTableMember(out, "id", JSON_primitive(recording.key()));
    setTableMember(out, "start_date",
                   JSON_primitive(recording.getValue(RecordedCall::FIELD_START_DATE)));
    const long long seconds =
        std::atoll(recording.getValue(RecordedCall::FIELD_DURATION_SECONDS).c_str());
    setTableMember(out, "duration", JSON_primitive(seconds * kMillisPerSecond));
    setTableMember(out, "name", JSON_primitive(recording.getValue(RecordedCall::FIELD_NAME)));
    setTableMember(out, "notes",
                   JSON_primitive(recording.getValue(RecordedCall::FIELD_DESCRIPTION)));
    setTableMember(out, "size", JSON_primitive(recording.getValue(RecordedCall::FIELD_SIZE)));
    setTableMember(out, "local_party",
                   JSON_primitive(recording.getValue(RecordedCall::FIELD_LOCAL_PARTY)));
    setTableMember(out, "remote_party",
                   JSON_primitive(recording.getValue(RecordedCall::FIELD_REMOTE_PARTY)));
    setTableMember(out, "remote_device",
                   JSON_primitive(recording.getValue(RecordedCall::FIELD_REMOTE_ENDPOINT)));
    return out;
}

bool RecordedCallsHandlerJSON::applyObject(RecordedCall& recording, const JSON_object& object) {
    int key = 0;
    if (!readIntMember(object, "id", key)) return false;
    recording.setKey(key);
    for (const ObjectField& field : kObjectFields) {
        const JSON_primitive* member = object.getPrimitive(UniStr(field.member));
        UniStr text;
        if (member != nullptr && member->isString() && member->getString(text))
            recording.setValue(UniStr(field.field), text);
    }
    return true;
}

UniRef<UniTable> RecordedCallsHandlerJSON::getTable() {
    return UniRef<UniTable>(core_.getRecordedCallList().get());
}

void RecordedCallsHandlerJSON::recordToJSON(const UniRecord& record, JSON_object& out) {
    out = toJSON(static_cast<const RecordedCall&>(record));
}

UniRecord* RecordedCallsHandlerJSON::newSampleRecord() {
    return new RecordedCall();
}

// --- listener ----------------------------------------------------------------------

void RecordedCallsHandlerJSON::onStateChanged(int state, void* context) {
    // Only the final statuses answer; 3 and 4 do not occur for this list.
    if (state != 0 && state != 2) return;
    onSyncStatus(state, static_cast<SyncRequest*>(context), kRecordingsSync);
}

void RecordedCallsHandlerJSON::postChange(const char* type, const RecordedCall* recording) {
    if (recording == nullptr) return;
    JSON_object details;
    setTableMember(details, "type", JSON_primitive(type));
    setTableMember(details, "id", JSON_primitive(recording->key()));
    channel_.postEvent(UniStr("recordedCallNotification"), details);
}

void RecordedCallsHandlerJSON::onRecordingCreated(RecordedCall* recording) {
    postChange("created", recording);
}

void RecordedCallsHandlerJSON::onRecordingFound(RecordedCall* recording, int total, int remaining,
                                                int number) {
    if (recording == nullptr) return;
    JSON_object details;
    setTableMember(details, "total", JSON_primitive(total));
    setTableMember(details, "needSync", JSON_primitive(remaining));
    setTableMember(details, "synced", JSON_primitive(number));
    channel_.postEvent(UniStr("syncRecordedCallsNotification"), details);
}

void RecordedCallsHandlerJSON::onRecordingUpdated(RecordedCall* recording) {
    postChange("updated", recording);
}

void RecordedCallsHandlerJSON::onRecordingDeleted(RecordedCall* recording) {
    postChange("deleted", recording);
}

// --- commands --------------------------------------------------------------------

bool RecordedCallsHandlerJSON::syncRecordedCalls(CommandContext& context) {
    const UniRef<RecordedCallList> list = core_.getRecordedCallList();
    if (!list) {
        setTableMember(context.result, "returnValue", JSON_primitive(false));
        return true;
    }
    // The late answer carries no appData, whatever the command had.
    auto* request =
        new SyncRequest{context.appID, context.seqN, context.broadcast, false, UniStr()};
    if (!list->start(RecordedCallList::MODE_SCAN, this, request)) {
        answerSync(*request, kRecordingsSync, false);
        delete request;
    }
    return true;
}

bool RecordedCallsHandlerJSON::getRecordedCalls(CommandContext& context) {
    return queryTable(context.params, context.result);
}

bool RecordedCallsHandlerJSON::getRecordedCall(CommandContext& context) {
    ParamReader reader(context);
    int id = 0;
    if (reader.read({.name = "id", .type = ParamType::INT, .mode = ParamMode::STRICT}, id) !=
        ParamRead::GIVEN)
        return true;
    setTableMember(context.result, "id", JSON_primitive(id));
    if (const UniRef<RecordedCallList> list = core_.getRecordedCallList()) {
        if (const UniRef<RecordedCall> recording = findRecording(*list, id))
            setTableMember(context.result, "recordedCall", toJSON(*recording));
    }
    return true;
}

bool RecordedCallsHandlerJSON::saveRecordedCall(CommandContext& context) {
    ParamReader reader(context);
    const JSON_object* object = nullptr;
    if (reader.read({.name = "recordedCall", .type = ParamType::OBJECT, .mode = ParamMode::LENIENT},
                    object) != ParamRead::GIVEN)
        return true;
    const ParamSpec idSpec{.name = "id", .type = ParamType::INT, .mode = ParamMode::COLLECTED};
    int id = -1;
    bool validId = reader.read(idSpec, id) == ParamRead::GIVEN;
    if (validId && id < 0) {
        reader.rejectOptional(idSpec, *ParamReader::lookUp(context.params, idSpec));
        validId = false;
    }

    const UniRef<RecordedCallList> list = core_.getRecordedCallList();
    if (!list) {
        reader.reportWrong("recordedCall", *object, "JSON Object");
        return true;
    }
    // The list's table mutex for the whole save: the key checks and the
    // change see the same list.
    std::lock_guard<RecordedCallList> lock(*list);
    UniRef<RecordedCall> stored;
    UniRef<RecordedCall> recording;
    if (validId) {
        stored = findRecording(*list, id);
        if (!stored) {
            const JSON_abstract* given = ParamReader::lookUp(context.params, idSpec);
            reader.reportWrong("id", *given, "Int");
            return true;
        }
        recording = UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(stored->clone()));
        recording->setMetadataPath(stored->getFile(RecordedCall::FILE_METADATA));
    } else {
        recording = core_.createRecordedCall(*list);
    }
    if (!recording || !applyObject(*recording, *object)) {
        reader.reportWrong("recordedCall", *object, "JSON Object");
        return true;
    }
    const int key = recording->key();
    // A key another recording holds is refused before any file is written.
    const bool keyTaken = (!stored || key != stored->key()) && list->contains(&key);
    bool stored_ok = false;
    if (!keyTaken) {
        stored_ok = stored ? list->replace(stored.get(), recording.get())
                           : list->addRecording(recording.get());
        if (stored_ok) stored_ok = recording->saveMetadata();
    }
    setTableMember(context.result, "id", JSON_primitive(key));
    setTableMember(context.result, "returnValue", JSON_primitive(stored_ok));
    reader.finish();
    return true;
}

bool RecordedCallsHandlerJSON::deleteRecordedCall(CommandContext& context) {
    ParamReader reader(context);
    int id = 0;
    if (reader.read({.name = "id", .type = ParamType::INT, .mode = ParamMode::STRICT}, id) !=
        ParamRead::GIVEN)
        return true;
    bool deleted = false;
    if (const UniRef<RecordedCallList> list = core_.getRecordedCallList()) {
        if (const UniRef<RecordedCall> recording = findRecording(*list, id)) {
            if (list->remove(recording.get())) deleted = recording->deleteFiles();
        }
    }
    setTableMember(context.result, "id", JSON_primitive(id));
    setTableMember(context.result, "returnValue", JSON_primitive(deleted));
    return true;
}
