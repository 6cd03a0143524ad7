#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

class AddressBook;
class CallsLogger;
class JSON_object;
class RecordedCall;
class RecordedCallList;

// What the table handlers ask of the core object: its three stores (each
// with a reference for the caller, or none before the start-up made them and
// once the shut-down released them), copies of the configuration and the
// user settings, how the core is provisioned, a new recording for a save,
// and the chat manager's few operations on contacts. The handlers keep no
// store beyond one call; they ask here every time.
//
// Called on the channel's workers and on the stores' threads (listener
// calls); implementations copy under their own locks and never call back
// into a handler.
class TableCore {
public:
    virtual ~TableCore() = default;

    virtual UniRef<AddressBook> getAddressBook() = 0;
    virtual UniRef<CallsLogger> getCallsLogger() = 0;
    virtual UniRef<RecordedCallList> getRecordedCallList() = 0;

    virtual CfgParams getCfgParams() = 0;
    virtual UserSettingsParams getUserSettings() = 0;
    // Provisioned by the carrier server (else standalone).
    virtual bool isCarrierServerMode() = 0;
    // The carrier server's "defEnableServerAddressBook" and
    // "defEnableServerCallHistory" (false when never provisioned).
    virtual bool isServerAddressBookProvisioned() = 0;
    virtual bool isServerCallHistoryProvisioned() = 0;

    // A new recording whose metadata file is named after the current time in
    // list's folder; no key, one reference for the caller.
    virtual UniRef<RecordedCall> createRecordedCall(RecordedCallList& list) = 0;

    // The chat manager: leave a contact's room, the contacts download has
    // completed, join or leave a meeting's room.
    virtual void leaveConversation(const UniStr& contactAddress) = 0;
    virtual void setContactDownloadCompleted() = 0;
    virtual void updateMeetingRoom(const UniStr& jid, bool join) = 0;
};

// What the table handlers ask of the channel: events and late responses,
// a command queued to the channel's own workers, and the address book's
// requests to the service in block mode. The channel implements it.
//
// Safe from any thread; nothing here waits for a listener or a worker.
class TableChannel {
public:
    virtual ~TableChannel() = default;

    virtual bool postEvent(const UniStrAbstract& name, const JSON_object& details) = 0;
    virtual bool postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                              const JSON_object& result, const UniStrAbstract& appData) = 0;
    // The channel's normal entry for a command object: admission, then a
    // worker.
    virtual void submitCommand(const JSON_object& command) = 0;
    virtual void publishContactsGet(int appId, int seqN, const UniStr& lastId, int limit) = 0;
    virtual void publishContactSave(int appId, int seqN, const JSON_object& contact) = 0;
    virtual void publishContactDelete(int appId, int seqN, const UniStr& id) = 0;
};
