// Fuzz target of the dispatch of the service's packages: the first byte
// picks the event type, the second the content type, the rest is the body,
// handed to the dispatch the core's PUBLISH entry uses, over a ready
// address book and calls log (emptied before every input).
//
// Invariants:
// - The dispatch takes exactly the contacts and call-history packages
//   (true), never another event type (false).
// - The stores stay usable: the address book ready, every keyed contact
//   found again under its own key, every calls-log entry under its key;
//   no more contacts than the body's elements could add.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "DataStoreFuzzSupport.h"
#include "FuzzSupport.h"
#include "app/core/CoreServerPackages.h"
#include "base/logging/UniLogger.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;
const char* const kEventTypes[] = {"x-tavesh-contacts",     "x-tavesh-callhistory",
                                   "x-tavesh-im",           "x-tavesh-reset-connection",
                                   "x-tavesh-conferencing", "X-Tavesh-Contacts"};
const char* const kContentTypes[] = {"application/json", "application/json; charset=utf-8",
                                     "text/plain", "", "application/jsonx"};

class FuzzStores : public ServerPackageStores {
public:
    FuzzStores() {
        bookPath = folder.path() + "contacts.db";
        logPath = folder.path() + "log.db";
    }
    // Both stores anew and loaded from empty files.
    void reset() {
        writeEmpty(bookPath);
        writeEmpty(logPath);
        book = UniRef<AddressBook>::adopt(new AddressBook(host, UniStr(bookPath.c_str())));
        book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
        log = UniRef<CallsLogger>::adopt(new CallsLogger(host, UniStr(logPath.c_str())));
        log->start(CallsLogger::MODE_LOCAL, nullptr, nullptr);
    }
    UniRef<AddressBook> getAddressBook() override { return book; }
    UniRef<CallsLogger> getCallsLogger() override { return log; }
    CfgParams getCfgParams() override { return host.getCfgParams(); }
    UserSettingsParams getUserSettings() override { return host.getUserSettings(); }
    DataStoreHost* getStoreHost() override { return &host; }
    void requestConnectionReset() override { ++resets; }
    int resets = 0;

    fuzz_support::ScratchFolder folder;
    fuzz_support::QuietDataStoreHost host;
    std::string bookPath;
    std::string logPath;
    UniRef<AddressBook> book;
    UniRef<CallsLogger> log;

private:
    static void writeEmpty(const std::string& path) {
        if (FILE* file = std::fopen(path.c_str(), "wb")) std::fclose(file);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > kMaxInput) return 0;
    static FuzzStores* stores = [] {
        for (const char* name : {"TaveshCore", "AddressBook", "CallsLogger", "libquenbitlog.JSON"})
            UniLogger::getLogger(name)->setLevel(UniLogger::LEVEL_OFF);
        return new FuzzStores();
    }();
    stores->reset();
    const std::string eventType = kEventTypes[data[0] % 6];
    const std::string contentType = kContentTypes[data[1] % 5];
    const std::string body = fuzz_support::asText(data + 2, size - 2);
    CoreServerPackages packages(*stores, UniLogger::getLogger("TaveshCore"));
    const bool taken = packages.dispatch(UniStr(eventType.c_str()), UniStr(contentType.c_str()),
                                         UniStr(body.c_str()));
    FUZZ_CHECK(taken == (eventType == "x-tavesh-contacts" || eventType == "x-tavesh-callhistory"));

    FUZZ_CHECK(stores->book->getState() == AddressBook::AddressBookState_Ready);
    FUZZ_CHECK(stores->book->getCount() <= static_cast<int>(body.size()));
    for (int i = 0; i < stores->book->getCount(); ++i) {
        UniRef<Contact> contact =
            UniRef<Contact>::adopt(static_cast<Contact*>(stores->book->getAt(i)));
        FUZZ_CHECK(contact.get() != nullptr);
        if (!contact->hasKey()) continue;
        const UniStrAbstract* key = &contact->key();
        UniRef<UniRecord> again = UniRef<UniRecord>::adopt(stores->book->find(key));
        FUZZ_CHECK(again.get() == contact.get());
    }
    for (int i = 0; i < stores->log->getCount(); ++i) {
        UniRef<LogLine> entry =
            UniRef<LogLine>::adopt(static_cast<LogLine*>(stores->log->getAt(i)));
        FUZZ_CHECK(entry.get() != nullptr);
        int64_t key = entry->key();
        UniRef<UniRecord> again = UniRef<UniRecord>::adopt(stores->log->find(&key));
        FUZZ_CHECK(again.get() != nullptr);
    }
    return 0;
}
