#pragma once

#include "api/tables/TableHost.h"

class TaveshCore;

// The table handlers' view of the core object: its store accessors, its
// configuration and provisioning, and new recordings in the recordings
// folder. The core has no chat manager here, so the chat operations do
// nothing.
class TaveshCoreTables final : public TableCore {
public:
    explicit TaveshCoreTables(TaveshCore& core) : core_(core) {}

    UniRef<AddressBook> getAddressBook() override;
    UniRef<CallsLogger> getCallsLogger() override;
    UniRef<RecordedCallList> getRecordedCallList() override;
    CfgParams getCfgParams() override;
    UserSettingsParams getUserSettings() override;
    bool isCarrierServerMode() override;
    bool isServerAddressBookProvisioned() override;
    bool isServerCallHistoryProvisioned() override;
    UniRef<RecordedCall> createRecordedCall(RecordedCallList& list) override;
    void leaveConversation(const UniStr& contactAddress) override;
    void setContactDownloadCompleted() override;
    void updateMeetingRoom(const UniStr& jid, bool join) override;

    // "<folder><yyyyMMdd_HHmmss_mmm>.rec": the metadata file of a recording
    // made now.
    static UniStr newRecordingPath(const UniStrAbstract& folder);

private:
    TaveshCore& core_;
};
