// The table handlers' core and channel for the fuzz targets: an address book
// and a calls log in a scratch folder over the quiet store host, no
// recordings list, no chat; the channel keeps nothing.
#pragma once

#include <cstdio>
#include <string>

#include "DataStoreFuzzSupport.h"
#include "FuzzSupport.h"
#include "api/tables/TableHost.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"

namespace fuzz_support {

class QuietTableCore : public TableCore {
public:
    QuietTableCore() {
        const std::string book = folder.path() + "contacts.db";
        // An empty file: the local load succeeds and the book takes changes.
        if (FILE* file = std::fopen(book.c_str(), "wb")) std::fclose(file);
        addressBook = UniRef<AddressBook>::adopt(new AddressBook(host, UniStr(book.c_str())));
        addressBook->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
        callsLog = UniRef<CallsLogger>::adopt(
            new CallsLogger(host, UniStr((folder.path() + "log.db").c_str())));
    }

    UniRef<AddressBook> getAddressBook() override { return addressBook; }
    UniRef<CallsLogger> getCallsLogger() override { return callsLog; }
    UniRef<RecordedCallList> getRecordedCallList() override { return UniRef<RecordedCallList>(); }
    CfgParams getCfgParams() override { return host.getCfgParams(); }
    UserSettingsParams getUserSettings() override { return host.getUserSettings(); }
    bool isCarrierServerMode() override { return false; }
    bool isServerAddressBookProvisioned() override { return false; }
    bool isServerCallHistoryProvisioned() override { return false; }
    UniRef<RecordedCall> createRecordedCall(RecordedCallList&) override {
        return UniRef<RecordedCall>();
    }
    void leaveConversation(const UniStr&) override {}
    void setContactDownloadCompleted() override {}
    void updateMeetingRoom(const UniStr&, bool) override {}

    ScratchFolder folder;
    QuietDataStoreHost host;
    UniRef<AddressBook> addressBook;
    UniRef<CallsLogger> callsLog;
};

class SilentTableChannel : public TableChannel {
public:
    bool postEvent(const UniStrAbstract&, const JSON_object&) override { return true; }
    bool postResponse(int, int, bool, const UniStrAbstract&, const JSON_object&,
                      const UniStrAbstract&) override {
        return true;
    }
    void submitCommand(const JSON_object&) override {}
    void publishContactsGet(int, int, const UniStr&, int) override {}
    void publishContactSave(int, int, const JSON_object&) override {}
    void publishContactDelete(int, int, const UniStr&) override {}
};

}  // namespace fuzz_support
