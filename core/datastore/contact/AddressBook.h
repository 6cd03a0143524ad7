#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/container/UniTable.h"
#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniSyncEvent.h"
#include "datastore/contact/Contact.h"
#include "datastore/host/AddressBookChatView.h"

class AddressBookListener;
class DataStoreHost;
class HttpAction;
class HttpResponse;
class JSON_array;
class JSON_object;
class UniLogger;
class UserSettingsParams;
struct CfgParams;

// The core's one address book: a table of contacts keyed by contact id, in
// one of three modes chosen by a synchronisation: none, the local file
// "contacts.db", or the service's address book, loaded from the service and
// changed there first. Changes come from the user (the JSON handler:
// addContact, replaceContact, remove, setFavorite, the search), from the
// service (its contact and favourite notifications through the core object:
// the server-change operations, the pending favourites, the block-wise load)
// and from the chat service (presence batches). Every change is reported to
// one AddressBookListener.
//
// States: None (0) -> sync -> Loading (1) -> Ready (2), or LocalLoadFailed
// (3) / ServerLoadFailed (4) reported and followed at once by None. Only a
// Ready book accepts changes; while Loading only plain inserts and removals.
//
// Result codes of the user operations: 0 success, -1000 refused or failed
// without a code of the service, -1 a local contact to favour not found,
// any other negative value the service's "resCode".
//
// Threads and locks:
//  - The table mutex (recursive) is held for the whole of setListener, sync
//    (a complete load's service requests and its waits for the two loader
//    threads included, each bounded by the requests' 10 s time-outs), the
//    user operations, the server-change operations and the presence batches.
//    Listener calls are made with it held (see AddressBookListener).
//  - The lookups (findContactByUri, findContactByJid, getDialableNames,
//    getDisplayName) never take the table mutex: they walk the table under
//    a lookup mutex of their own, taken for a block of positions at a time,
//    so they run alongside a load or a request. Every change of the table's
//    list goes through this class (add, replace, remove) and takes the lookup
//    mutex inside the table mutex; the table's sorts are not for this table.
//  - Beside the list, under the lookup mutex, the book keeps a compact list
//    of each position's contact and its lookup hashes (Contact::
//    lookupHashes), changed with the list. The address lookups still walk
//    in table order, but read a contact only where a hash allows a match,
//    so they give the first match the plain walk gives without touching
//    every contact. A position whose contact is not the one listed (the
//    list changed another way), a list of another length, and a compared
//    text changed in place on a stored contact (Contact::lookupKeyChanges)
//    make the copies anew.
//  - State, mode, listener and the kept request context are atomics: the
//    lookups, setSyncState and the block-wise load read them without the
//    table mutex.
//  - Contacts handed out by lookups carry a reference for the caller.
class AddressBook : public UniTableStr {
public:
    static constexpr const char* LOGGER_NAME = "AddressBook";

    enum AddressBookState : int {
        AddressBookState_None = 0,
        AddressBookState_Loading = 1,
        AddressBookState_Ready = 2,
        AddressBookState_LocalLoadFailed = 3,
        AddressBookState_ServerLoadFailed = 4,
    };
    enum AddressBookMode : int {
        AddressBookMode_None = 0,
        AddressBookMode_Local = 1,
        AddressBookMode_Server = 2,
    };

    // Lookup flags.
    static constexpr int MATCH_SIP_ID = 1;
    static constexpr int MATCH_STD_PHONE = 8;
    static constexpr int MATCH_EXTENSION = 16;

    static constexpr int RESULT_OK = 0;
    static constexpr int RESULT_REFUSED = -1000;
    static constexpr int RESULT_NOT_FOUND = -1;

    static constexpr int MAX_PENDING_FAVORITES = 10;
    // Positions a lookup walks per hold of the lookup mutex.
    static constexpr int LOOKUP_BLOCK = 512;

    // Service index of a contact that a save creates on the service: "-1"
    // below client-API version 5, "_new_" from it on.
    static constexpr const char* NEW_INDEX_OLD_API = "-1";
    static constexpr const char* NEW_INDEX = "_new_";
    static constexpr int NEW_INDEX_API_VERSION = 5;
    // The client-API version from which the meetings load by a task of
    // their own and "contactType" is sent.
    static constexpr int MEETINGS_API_VERSION = 5;
    static constexpr const char* INDEX_NOT_SPECIFIED = "Index not specified in the response";
    static constexpr const char* CANNOT_CONTACT_SERVER = "CANNOT_CONTACT_SERVER";
    static constexpr int LOADER_STACK_KB = 512;

    // Takes the full path of "contacts.db"; state and mode 0, no listener.
    AddressBook(DataStoreHost& core, const UniStrAbstract& filePath);

    // The chat service's view (none: no chat presence is asked for).
    void setChatView(AddressBookChatView* view);

    int getState() const { return state_.load(); }
    int getMode() const { return mode_.load(); }
    const UniStr& getFilePath() const { return filePath_; }

    void setListener(AddressBookListener* listener);
    // Registers the listener and loads the address book of the mode.
    void sync(int mode, AddressBookListener* listener, void* context);
    // Stores the state and reports it (a value outside 1 to 4 as 0).
    void setSyncState(int state, void* context);

    // --- changes -----------------------------------------------------------------
    // The table's slots: whether the result code is 0 or more.
    bool add(UniRecord* record) override;
    bool replace(UniRecord* oldRecord, UniRecord* newRecord) override;
    bool remove(UniRecord* record) override;
    int addContact(Contact* contact);
    int replaceContact(Contact* oldContact, Contact* newContact);
    int setFavorite(const UniStrAbstract& id, bool favorite);

    // Changes the service announced. A deletion and an update find the stored
    // contact by the key of the one given.
    bool onServerContactCreated(Contact* contact);
    bool onServerContactDeleted(Contact* contact);
    bool onServerContactUpdated(Contact* oldContact, Contact* newContact);

    // Favourite marks for contacts not (yet) in the table; at most 10, the
    // oldest dropped first.
    void addPendingFavorite(const UniStrAbstract& id);
    void removePendingFavorite(const UniStrAbstract& id);
    bool isPendingFavorite(const UniStrAbstract& id) const;

    // Applies the chat service's presence reports to the matching contacts.
    void updateChatPresence(std::vector<ChatPresenceReport> batch);

    // --- lookups -------------------------------------------------------------------
    // The first contact in table order that matches the address (flags: a
    // set of MATCH_), with a reference for the caller, or null.
    Contact* findContactByUri(int flags, const UniStrAbstract& address);
    // The first meeting whose group-chat room is the JID's user part (a room
    // JID), else the first other contact whose extension is that user part.
    Contact* findContactByJid(const UniStrAbstract& jid);
    UniStrList getDialableNames(int flags);
    // "name surname" of the contact findContactByUri gives; false when none.
    bool getDisplayName(int flags, const UniStrAbstract& address, UniStr& out);
    static void stripSipScheme(const UniStrAbstract& address, UniStr& outAddress, int& outFlags);
    static UniStr normalizeSipUri(const UniStrAbstract& address);

    // --- the service's address book --------------------------------------------
    int serverSaveContact(Contact* contact, UniStr& index, UniStr& error);
    int serverSetFavorite(const UniStrAbstract& index, bool favorite, UniStr& error);
    bool serverDeleteContact(const UniStrAbstract& index, UniStr& error);
    // Sends "contactSearch" and fills result ("ctx", "contacts", or "error").
    bool searchServer(const UniStrAbstract& search, const UniStrAbstract& context, int start,
                      int limit, JSON_object& result);
    // Fills contact from one field of a contact-list reply: key the service's
    // index, value the contact's positional form.
    bool parseServerContact(Contact* contact, const UniStrAbstract& key,
                            const UniStrAbstract& value, const CfgParams& values,
                            const UserSettingsParams& settings, UniLogger* logger);
    // The same with the service's client-API version already read from
    // values.clientApiVersions (the highest one announced): a reply's loop
    // reads it once, not once for each of its contacts.
    bool parseServerContact(Contact* contact, const UniStrAbstract& key,
                            const UniStrAbstract& value, int serviceVersion,
                            const CfgParams& values, const UserSettingsParams& settings,
                            UniLogger* logger);
    // Replaces the table's contents with every contact and meeting of the
    // service (mode Server).
    bool loadAllFromServer();
    bool loadAllWithTasks(UniStr& error, const HttpAction* request = nullptr);
    // One block of a block-wise load.
    bool addContactsBlock(const JSON_array& contacts);
    bool serverGetIndexes(UniStr& indexes, UniStr& error, const HttpAction* request = nullptr);
    bool serverLoadContact(Contact* contact, const UniStrAbstract& index, UniStr& error,
                           const HttpAction* request = nullptr);

    // The contacts (kind 0) or meetings (kind 1) of the service, fetched on
    // a loader thread of its own.
    class LoadAllContactsFromServerAsync : public Runnable {
    public:
        static constexpr int KIND_CONTACTS = 0;
        static constexpr int KIND_MEETINGS = 1;

        LoadAllContactsFromServerAsync(AddressBook& book, int kind, const HttpAction* request,
                                       std::vector<UniRef<Contact>>& output);
        void run() override;
        // Sends "contactLoadAll" and parses every contact of the reply into
        // the output; fields that do not parse are skipped.
        bool loadAll();

        bool waitDone();
        bool getResult() const { return result_; }
        const UniStr& getError() const { return error_; }

    private:
        AddressBook& book_;
        int kind_;
        bool result_ = false;
        UniSyncEvent done_;
        UniStr error_;
        const HttpAction* request_;
        std::vector<UniRef<Contact>>& output_;
    };

protected:
    ~AddressBook() override;

private:
    // The table's own operations, under the lookup mutex.
    bool insertRecord(Contact* contact);
    bool replaceRecord(Contact* oldContact, Contact* newContact);
    bool removeRecord(Contact* contact);
    void removeAllRecords();
    // The stored contact with the key of the given one (a reference), or null.
    Contact* storedContactLike(const Contact* contact);

    void reportState(int state, void* context);
    bool loadLocal();
    bool saveLocal();
    void refreshChatPresence(Contact* contact);
    int clientApiVersion();
    // A reply's "resCode" when negative, else -1000.
    static int failureCode(const HttpResponse* reply);
    // Walks the table in order from the first position, a block of positions
    // per hold of the lookup mutex, until visit answers true; the contact it
    // answered true for, with a reference, or null.
    template <typename Visit>
    Contact* walk(Visit&& visit);
    // The same walk, visiting only the contacts whose lookup hashes filter
    // answers true for: filter must answer true wherever visit could.
    template <typename Filter, typename Visit>
    Contact* walkFiltered(Filter&& filter, Visit&& visit);

    // A position's entry of the lookup list.
    struct LookupEntry {
        const Contact* contact;
        Contact::LookupHashes hashes;
    };
    // Under the lookup mutex: the entry of a contact, marking it copied.
    static LookupEntry lookupEntryOf(const Contact* contact);
    // Under the lookup mutex: makes the lookup list anew when its length is
    // not the table's or a stored contact changed a compared text in place.
    void refreshLookupList();

    DataStoreHost& core_;
    std::atomic<int> state_{AddressBookState_None};
    std::atomic<int> mode_{AddressBookMode_None};
    UniStr filePath_;
    UniLogger* logger_;
    std::atomic<void*> pendingSync_{nullptr};
    std::atomic<AddressBookListener*> listener_{nullptr};
    std::atomic<AddressBookChatView*> chatView_{nullptr};
    mutable std::mutex pendingMutex_;
    UniStrList pendingFavorites_;
    // Guards the table's list for the lookups (see the class comment).
    std::mutex lookupMutex_;
    // Under lookupMutex_: one entry per position of the table's list.
    std::vector<LookupEntry> lookupList_;
    // Contact::lookupKeyChanges when lookupList_ was last made whole.
    uint64_t lookupKeyChangesSeen_ = 0;
};
