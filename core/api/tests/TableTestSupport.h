/*
 * Gives the table handlers real stores and a recording channel, so a test can run a handler
 * without the rest of the program. A test makes a FakeTableCore, loads the stores it needs with
 * readyBook() or readyLog(), and passes core and channel to the handler. The handler fetches
 * stores and settings through the core and sends its output to the channel, which keeps it as text
 * lines. Since stores may call from their own threads, the recorded lines are guarded by a mutex
 * in each class.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/tables/TableHost.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "datastore/tests/support/FakeDataStoreHost.h"
#include "log/json/JSON_object.h"
#include "testsupport/ScratchFolder.h"

// The table handlers' core for their tests: real stores in a scratch folder
// over a fake store host (configuration and user settings as the test sets
// them), each store present or not as the test chooses, and a record of the
// chat operations.
class FakeTableCore : public TableCore {
public:
    FakeTableCore() {
        book = UniRef<AddressBook>::adopt(
            new AddressBook(host, UniStr((folder / "contacts.db").c_str())));
        // The host now holds a second reference to the book, which the destructor has to drop.
        host.book = book;
        log =
            UniRef<CallsLogger>::adopt(new CallsLogger(host, UniStr((folder / "log.db").c_str())));
        // The trailing slash matters: createRecordedCall() appends the file name directly to the
        // folder's text.
        recordingsFolder = folder / "rec/";
        UniPath(recordingsFolder.c_str()).createDirectories();
        recordings = UniRef<RecordedCallList>::adopt(
            new RecordedCallList(nullptr, UniPath(recordingsFolder.c_str())));
    }
    // Runs before any member is destroyed. Otherwise the host's reference would keep the book
    // alive past the book member, until the host it was built with is itself being torn down.
    ~FakeTableCore() override { host.book.reset(); }

    // The address book loaded (empty) from its local file: ready for changes.
    // The book's sync registers its listener: the handler under test.
    void readyBook(AddressBookListener* listener = nullptr) {
        // Written before the sync, which then finds an empty file to load.
        folder.write("contacts.db", "");
        book->sync(AddressBook::AddressBookMode_Local, listener, nullptr);
    }
    // The calls log loaded (empty) from its local file.
    void readyLog(CallsLoggerListener* listener = nullptr) {
        folder.write("log.db", "");
        log->start(CallsLogger::MODE_LOCAL, listener, nullptr);
    }

    UniRef<AddressBook> getAddressBook() override {
        // The flag is read at each call, so a test can take the store away midway; the store
        // itself lives on in book.
        return withBook ? book : UniRef<AddressBook>();
    }
    UniRef<CallsLogger> getCallsLogger() override { return withLog ? log : UniRef<CallsLogger>(); }
    UniRef<RecordedCallList> getRecordedCallList() override {
        return withRecordings ? recordings : UniRef<RecordedCallList>();
    }
    CfgParams getCfgParams() override { return host.getCfgParams(); }
    UserSettingsParams getUserSettings() override { return host.getUserSettings(); }
    bool isCarrierServerMode() override { return carrier; }
    bool isServerAddressBookProvisioned() override { return serverBook; }
    bool isServerCallHistoryProvisioned() override { return serverHistory; }
    UniRef<RecordedCall> createRecordedCall(RecordedCallList& list) override {
        UniRef<RecordedCall> made = UniRef<RecordedCall>::adopt(new RecordedCall());
        // fetch_add() returns the old value, so the names run new0.rec, new1.rec and so on,
        // distinct even when threads ask at once.
        const int number = created.fetch_add(1);
        made->setMetadataPath(UniStr((std::string(list.getFolder().getText().c_str()) + "new" +
                                      std::to_string(number) + ".rec")
                                         .c_str()));
        return made;
    }
    void leaveConversation(const UniStr& address) override {
        // Also needed by a test that reads chat while another thread may still add to it.
        std::lock_guard<std::mutex> guard(mutex);
        chat.push_back(std::string("leave ") + address.c_str());
    }
    void setContactDownloadCompleted() override {
        std::lock_guard<std::mutex> guard(mutex);
        chat.push_back("downloaded");
    }
    void updateMeetingRoom(const UniStr& jid, bool join) override {
        std::lock_guard<std::mutex> guard(mutex);
        chat.push_back(std::string(join ? "join " : "part ") + jid.c_str());
    }

    // Declared first and so destroyed last: the stores with files in the folder are gone before it
    // is.
    ScratchFolder folder;
    std::string recordingsFolder;
    FakeDataStoreHost host;
    UniRef<AddressBook> book;
    UniRef<CallsLogger> log;
    UniRef<RecordedCallList> recordings;
    bool withBook = true;
    bool withLog = true;
    bool withRecordings = true;
    bool carrier = false;
    bool serverBook = false;
    bool serverHistory = false;
    std::atomic<int> created{0};
    std::mutex mutex;
    std::vector<std::string> chat;
};

// A channel that records what the handlers post, submit and publish, each
// as one line of text.
class RecordingTableChannel : public TableChannel {
public:
    // Reports success each time, so handlers are not tested here against a failing post.
    bool postEvent(const UniStrAbstract& name, const JSON_object& details) override {
        add(events, std::string(name.c_str()) + " " + details.toString().c_str());
        return true;
    }
    bool postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                      const JSON_object& result, const UniStrAbstract& appData) override {
        // For command "list", app 3, sequence 7 and no broadcast the line is: list 3/7 - {...}
        // [data]. A broadcast has "b" in place of the dash.
        add(responses, std::string(command.c_str()) + " " + std::to_string(appID) + "/" +
                           std::to_string(seqN) + (broadcast ? " b " : " - ") +
                           result.toString().c_str() + " [" + appData.c_str() + "]");
        return true;
    }
    void submitCommand(const JSON_object& command) override {
        add(submitted, command.toString().c_str());
    }
    void publishContactsGet(int appId, int seqN, const UniStr& lastId, int limit) override {
        // An empty lastId leaves two blanks in a row, as in "get 3/7  20".
        add(published, "get " + std::to_string(appId) + "/" + std::to_string(seqN) + " " +
                           lastId.c_str() + " " + std::to_string(limit));
    }
    void publishContactSave(int appId, int seqN, const JSON_object& contact) override {
        add(published, "save " + std::to_string(appId) + "/" + std::to_string(seqN) + " " +
                           contact.toString().c_str());
    }
    void publishContactDelete(int appId, int seqN, const UniStr& id) override {
        add(published,
            "delete " + std::to_string(appId) + "/" + std::to_string(seqN) + " " + id.c_str());
    }

    // Waits up to 10 s for at least count lines in list (a store's thread
    // posts them).
    bool waitFor(std::vector<std::string>& list, size_t count) {
        // 1000 rounds of 10 ms. The list must be one of this object's own, as only those are
        // guarded by its mutex.
        for (int i = 0; i < 1000; ++i) {
            {
                // The inner block releases the lock before the sleep; held through it, the lock
                // would keep add() from storing the awaited line.
                std::lock_guard<std::mutex> guard(mutex);
                if (list.size() >= count) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Empties the list while returning its lines, so a following waitFor() counts from zero again.
    std::vector<std::string> take(std::vector<std::string>& list) {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(list);
        return out;
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> responses;
    std::vector<std::string> submitted;
    std::vector<std::string> published;

private:
    // The one place where lines are stored, and where the lock is taken for all four lists.
    void add(std::vector<std::string>& list, const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        list.push_back(line);
    }
};
