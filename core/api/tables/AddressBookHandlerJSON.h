#pragma once

#include "api/tables/CoreTableHandler.h"
#include "datastore/host/AddressBookListener.h"

struct CommandContext;
class AddressBook;
class Contact;

// The contact and meeting commands of the channel over the core's address
// book, and the address book's changes as channel events. A meeting is a
// contact of type "MEETING". When the service's contact-list interface is
// version 2 or later the handler works in block mode: contacts are fetched
// and saved by the channel's "x-tavesh-contacts" requests, each returned
// block chaining the next "loadNextContactsBlock" through the channel's own
// queue, until a block adds nothing and "syncContacts" is answered.
//
// Synchronisation mode: 0 when "enableAddressBook" is off; 2 in carrier-server
// mode with the server address book provisioned; else 1 (the local file).
//
// Threads: commands on a channel worker; the listener calls on whatever
// thread changes the book, with its table mutex held; they only read the
// configuration and post events.
class AddressBookHandlerJSON : public AddressBookListener, public CoreTableHandler {
public:
    static constexpr int BLOCK_LIMIT = 40;
    static constexpr int SEARCH_LIMIT = 25;
    static constexpr int NO_ADDRESS_BOOK = -1000;

    // Registers itself as the address book's listener when there is one.
    AddressBookHandlerJSON(TableChannel& channel, TableCore& core);
    ~AddressBookHandlerJSON() override;

    // --- AddressBookListener ---------------------------------------------------
    void syncStateChanged(int state, void* context) override;
    void contactsLoaded(int synced, int total) override;
    void contactAdded(Contact* contact) override;
    void contactReplaced(Contact* oldContact, Contact* newContact) override;
    void contactsChanged(const JSON_array& contacts) override;
    void contactRemoved(Contact* contact) override;
    void contactsBlockLoaded(int count, const UniStr& lastId) override;
    void syncFinished(void* context) override;

    // --- commands (each true: handled) ------------------------------------------
    bool syncContacts(CommandContext& context);
    bool loadNextContactsBlock(CommandContext& context);
    bool getContacts(CommandContext& context);
    bool searchServerContacts(CommandContext& context);
    bool getContact(CommandContext& context);
    bool getContactByUri(CommandContext& context);
    bool setFavorite(CommandContext& context);
    bool saveContact(CommandContext& context);
    bool deleteContact(CommandContext& context);
    bool saveMeeting(CommandContext& context);
    bool deleteMeeting(CommandContext& context);
    bool searchContacts(CommandContext& context);

    // --- CoreTableHandler ----------------------------------------------------------
    UniRef<UniTable> getTable() override;
    void recordToJSON(const UniRecord& record, JSON_object& out) override;
    const char* getCommandName() const override { return "getContacts"; }
    const char* getResultName() const override { return "contacts"; }

    // The mode "syncContacts" gives the address book, and block mode.
    int syncMode();
    bool isBlockMode();

protected:
    UniRecord* newSampleRecord() override;

private:
    bool save(CommandContext& context, bool meeting);
    bool remove(CommandContext& context, bool meeting);
    void postContactEvent(const char* type, const Contact& contact);
    void postConversationDeleted(const Contact& contact);
};
