#include "api/tables/AddressBookHandlerJSON.h"

#include "api/commands/CommandContext.h"
#include "api/commands/ParamReader.h"
#include "api/tables/TableHost.h"
#include "base/logging/UniLogger.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr const char* kContactsSync = "syncContacts";

// The live state a saved contact takes over from the one it replaces: its
// presence as both sources report it, the favourite mark and the presence
// flags that go with it.
void takeLiveState(Contact& saved, const Contact& stored) {
    saved.setServicePresence(stored.getSourceStatus(Contact::SOURCE_SERVICE),
                             stored.getSourceChatAvailable(Contact::SOURCE_SERVICE),
                             stored.getSourceIdleSince(Contact::SOURCE_SERVICE));
    saved.setPresence(stored.getSourceStatus(Contact::SOURCE_CHAT),
                      stored.getSourceChatAvailable(Contact::SOURCE_CHAT),
                      stored.getSourceIdleSince(Contact::SOURCE_CHAT));
    saved.setFavorite(stored.isFavorite());
    for (int source = 0; source < Contact::SOURCE_COUNT; ++source)
        saved.setPresenceSourceEnabled(source, stored.isPresenceSourceEnabled(source));
    saved.setPresenceOnlyOnFavorites(stored.isPresenceOnlyOnFavorites());
}

// The stored contact of that key, with a reference, or none.
UniRef<Contact> findContact(AddressBook& book, const UniStr& id) {
    const UniStrAbstract* key = &id;
    return UniRef<Contact>::adopt(static_cast<Contact*>(book.find(key)));
}

}  // namespace

AddressBookHandlerJSON::AddressBookHandlerJSON(TableChannel& channel, TableCore& core)
    : CoreTableHandler(channel, core) {
    if (const UniRef<AddressBook> book = core_.getAddressBook()) book->setListener(this);
}

AddressBookHandlerJSON::~AddressBookHandlerJSON() {
    if (const UniRef<AddressBook> book = core_.getAddressBook()) book->setListener(nullptr);
}

int AddressBookHandlerJSON::syncMode() {
    if (!core_.getCfgParams().enableAddressBook) return AddressBook::AddressBookMode_None;
    if (core_.isCarrierServerMode() && core_.isServerAddressBookProvisioned())
        return AddressBook::AddressBookMode_Server;
    return AddressBook::AddressBookMode_Local;
}

bool AddressBookHandlerJSON::isBlockMode() {
    return core_.getCfgParams().pdsAPIversion_contactList >= 2;
}

UniRef<UniTable> AddressBookHandlerJSON::getTable() {
    return UniRef<UniTable>(core_.getAddressBook().get());
}

void AddressBookHandlerJSON::recordToJSON(const UniRecord& record, JSON_object& out) {
    out = static_cast<const Contact&>(record).toJSON();
}

UniRecord* AddressBookHandlerJSON::newSampleRecord() {
    return new Contact();
}

// --- listener ----------------------------------------------------------------------

void AddressBookHandlerJSON::syncStateChanged(int state, void* context) {
    // In block mode the request stays with the book until syncFinished.
    if (isBlockMode()) return;
    onSyncStatus(state, static_cast<SyncRequest*>(context), kContactsSync);
}

void AddressBookHandlerJSON::contactsLoaded(int synced, int total) {
    JSON_object details;
    setTableMember(details, "total", JSON_primitive(total));
    setTableMember(details, "needsSync", JSON_primitive(total));
    setTableMember(details, "synced", JSON_primitive(synced));
    channel_.postEvent(UniStr("syncContactsNotification"), details);
}

void AddressBookHandlerJSON::postContactEvent(const char* type, const Contact& contact) {
    JSON_object details;
    setTableMember(details, "type", JSON_primitive(type));
    setTableMember(details, "id", JSON_primitive(contact.key()));
    setTableMember(details, "contact", contact.toJSON());
    channel_.postEvent(UniStr("contactNotification"), details);
}

void AddressBookHandlerJSON::postConversationDeleted(const Contact& contact) {
    JSON_object conversation;
    setTableMember(conversation, "id", JSON_primitive(UniStr("contact:") + contact.key()));
    JSON_array conversations;
    conversations.add(conversation);
    JSON_object details;
    setTableMember(details, "type", JSON_primitive("deleted"));
    setTableMember(details, "conversations", conversations);
    channel_.postEvent(UniStr("syncConversationsNotification"), details);
}

void AddressBookHandlerJSON::contactAdded(Contact* contact) {
    if (contact != nullptr) postContactEvent("created", *contact);
}

void AddressBookHandlerJSON::contactReplaced(Contact* oldContact, Contact* newContact) {
    if (newContact == nullptr) return;
    if (oldContact != nullptr && oldContact->isMeeting() && newContact->isMeeting()) {
        const bool before = oldContact->isInstantMsgAvailable();
        const bool after = newContact->isInstantMsgAvailable();
        if (before && !after) {
            core_.updateMeetingRoom(oldContact->getJid(), false);
            postConversationDeleted(*oldContact);
        } else if (!before && after) {
            core_.updateMeetingRoom(newContact->getJid(), true);
        }
    }
    postContactEvent("updated", *newContact);
}

void AddressBookHandlerJSON::contactsChanged(const JSON_array& contacts) {
    JSON_object details;
    setTableMember(details, "type", JSON_primitive("updated"));
    setTableMember(details, "contacts", contacts);
    channel_.postEvent(UniStr("contactsNotification"), details);
}

void AddressBookHandlerJSON::contactRemoved(Contact* contact) {
    if (contact == nullptr) return;
    postConversationDeleted(*contact);
    postContactEvent("deleted", *contact);
}

void AddressBookHandlerJSON::contactsBlockLoaded(int count, const UniStr& lastId) {
    if (count <= 0) return;
    JSON_object params;
    setTableMember(params, "last_id", JSON_primitive(lastId));
    setTableMember(params, "limit", JSON_primitive(BLOCK_LIMIT));
    JSON_object command;
    setTableMember(command, "broadcast", JSON_primitive(false));
    setTableMember(command, "command", JSON_primitive("loadNextContactsBlock"));
    setTableMember(command, "params", params);
    channel_.submitCommand(command);
}

void AddressBookHandlerJSON::syncFinished(void* context) {
    auto* request = static_cast<SyncRequest*>(context);
    SyncRequest none;
    answerSync(request != nullptr ? *request : none, kContactsSync, true);
    delete request;
}

// --- commands --------------------------------------------------------------------

bool AddressBookHandlerJSON::syncContacts(CommandContext& context) {
    const int mode = syncMode();
    const bool blocks = isBlockMode();
    const UniRef<AddressBook> book = core_.getAddressBook();
    if (!book) {
        // The stores live as long as the channel admits commands; without
        // one the synchronisation cannot start.
        setTableMember(context.result, "returnValue", JSON_primitive(false));
        return true;
    }
    auto* request = new SyncRequest{context.appID, context.seqN, context.broadcast, false,
                                    UniStr(context.appData)};
    book->sync(mode, this, request);
    if (blocks) channel_.publishContactsGet(context.appID, context.seqN, UniStr(), BLOCK_LIMIT);
    return true;
}

bool AddressBookHandlerJSON::loadNextContactsBlock(CommandContext& context) {
    ParamReader reader(context);
    int limit = BLOCK_LIMIT;
    UniStr lastId;
    reader.read({.name = "limit", .type = ParamType::INT, .mode = ParamMode::LENIENT_OPTIONAL},
                limit);
    reader.read({.name = "last_id", .type = ParamType::STRING, .mode = ParamMode::LENIENT_OPTIONAL},
                lastId);
    channel_.publishContactsGet(context.appID, context.seqN, lastId, limit);
    return true;
}

bool AddressBookHandlerJSON::getContacts(CommandContext& context) {
    queryTable(context.params, context.result);
    core_.setContactDownloadCompleted();
    return true;
}

bool AddressBookHandlerJSON::searchServerContacts(CommandContext& context) {
    ParamReader reader(context);
    UniStr search;
    int start = 0;
    int limit = SEARCH_LIMIT;
    UniStr ctx;
    reader.read({.name = "search", .type = ParamType::STRING, .mode = ParamMode::LENIENT}, search);
    reader.read({.name = "start", .type = ParamType::INT, .mode = ParamMode::LENIENT_OPTIONAL},
                start);
    reader.read({.name = "limit", .type = ParamType::INT, .mode = ParamMode::LENIENT_OPTIONAL},
                limit);
    reader.read({.name = "ctx", .type = ParamType::STRING, .mode = ParamMode::LENIENT_OPTIONAL},
                ctx);
    if (reader.failed()) return true;
    if (!core_.getCfgParams().enableServerContactSearch) {
        setTableMember(context.result, "error", JSON_primitive("SEARCH_NOT_ALLOWED"));
        return true;
    }
    if (const UniRef<AddressBook> book = core_.getAddressBook())
        book->searchServer(search, ctx, start, limit, context.result);
    return true;
}

bool AddressBookHandlerJSON::getContact(CommandContext& context) {
    ParamReader reader(context);
    UniStr id;
    if (reader.read({.name = "id", .type = ParamType::STRING, .mode = ParamMode::STRICT}, id) !=
        ParamRead::GIVEN)
        return true;
    setTableMember(context.result, "id", JSON_primitive(id));
    if (const UniRef<AddressBook> book = core_.getAddressBook()) {
        if (const UniRef<Contact> contact = findContact(*book, id))
            setTableMember(context.result, "contact", contact->toJSON());
    }
    return true;
}

bool AddressBookHandlerJSON::getContactByUri(CommandContext& context) {
    ParamReader reader(context);
    reader.setMethodName("getContact");
    UniStr uri;
    if (reader.read({.name = "uri",
                     .type = ParamType::STRING,
                     .mode = ParamMode::STRICT,
                     .expected = "String"},
                    uri) != ParamRead::GIVEN)
        return true;
    UniRef<Contact> contact;
    if (const UniRef<AddressBook> book = core_.getAddressBook()) {
        UniStr address;
        int flags = 0;
        AddressBook::stripSipScheme(uri, address, flags);
        contact = UniRef<Contact>::adopt(book->findContactByUri(flags, address));
    }
    // An unknown address answers null: the bare word undefined is no JSON.
    if (contact)
        setTableMember(context.result, "contact", contact->toJSON());
    else
        context.result.setNull(UniStr("contact"));
    return true;
}

bool AddressBookHandlerJSON::setFavorite(CommandContext& context) {
    ParamReader reader(context);
    UniStr id;
    bool favorite = false;
    reader.read({.name = "id", .type = ParamType::STRING, .mode = ParamMode::LENIENT}, id);
    reader.read({.name = "favorite", .type = ParamType::BOOL, .mode = ParamMode::LENIENT},
                favorite);
    if (reader.failed()) return true;
    const UniRef<AddressBook> book = core_.getAddressBook();
    const int code = book ? book->setFavorite(id, favorite) : NO_ADDRESS_BOOK;
    setTableMember(context.result, "id", JSON_primitive(id));
    setTableMember(context.result, "returnValue", JSON_primitive(code >= 0));
    setTableMember(context.result, "returnCode", JSON_primitive(code));
    return true;
}

bool AddressBookHandlerJSON::saveContact(CommandContext& context) {
    return save(context, false);
}

bool AddressBookHandlerJSON::saveMeeting(CommandContext& context) {
    return save(context, true);
}

bool AddressBookHandlerJSON::save(CommandContext& context, bool meeting) {
    const char* objectName = meeting ? "meeting" : "contact";
    ParamReader reader(context);
    const JSON_object* object = nullptr;
    if (reader.read({.name = objectName, .type = ParamType::OBJECT, .mode = ParamMode::LENIENT},
                    object) != ParamRead::GIVEN)
        return true;
    const bool blocks = isBlockMode();
    if (blocks) {
        // Meetings are not saved on the service by the client.
        if (!meeting) channel_.publishContactSave(context.appID, context.seqN, *object);
        setTableMember(context.result, "returnValue", JSON_primitive(true));
        return true;
    }
    const CfgParams values = core_.getCfgParams();
    const UniRef<Contact> contact = UniRef<Contact>::adopt(Contact::fromJSON(*object, values));
    if (!contact) {
        reader.reportWrong(objectName, *object, "JSON Object");
        return true;
    }
    contact->setConfigDerived(values, core_.getUserSettings());
    contact->setText(Contact::TEXT_CONTACT_TYPE,
                     meeting ? Contact::TYPE_MEETING : Contact::TYPE_STANDARD);
    contact->setReadOnly(meeting);

    const ParamSpec idSpec{.name = meeting ? "ID" : "id",
                           .type = ParamType::STRING,
                           .mode = ParamMode::COLLECTED,
                           .reportedName = "id"};
    UniStr id;
    bool validId = false;
    const ParamRead idRead = reader.read(idSpec, id);
    if (idRead == ParamRead::GIVEN) {
        if (id.isEmpty()) {
            reader.rejectOptional(idSpec, *ParamReader::lookUp(context.params, idSpec));
        } else {
            validId = true;
        }
    }

    int code = NO_ADDRESS_BOOK;
    UniStr savedId = validId ? id : UniStr();
    if (const UniRef<AddressBook> book = core_.getAddressBook()) {
        const UniRef<Contact> stored = validId ? findContact(*book, id) : UniRef<Contact>();
        if (stored) {
            if (meeting) {
                contact->setFavorite(stored->isFavorite());
                contact->setText(Contact::TEXT_XMPP_GROUP_CHAT_ID,
                                 stored->text(Contact::TEXT_XMPP_GROUP_CHAT_ID));
            } else {
                takeLiveState(*contact, *stored);
            }
            code = book->replaceContact(stored.get(), contact.get());
        } else {
            code = book->addContact(contact.get());
        }
        savedId = contact->key();
    }
    setTableMember(context.result, "id", JSON_primitive(savedId));
    setTableMember(context.result, "returnValue", JSON_primitive(code >= 0));
    setTableMember(context.result, "returnCode", JSON_primitive(code));
    reader.finish();
    return true;
}

bool AddressBookHandlerJSON::deleteContact(CommandContext& context) {
    return remove(context, false);
}

bool AddressBookHandlerJSON::deleteMeeting(CommandContext& context) {
    return remove(context, true);
}

bool AddressBookHandlerJSON::remove(CommandContext& context, bool meeting) {
    ParamReader reader(context);
    UniStr id;
    const ParamMode mode = meeting ? ParamMode::LENIENT : ParamMode::STRICT;
    if (reader.read({.name = "id", .type = ParamType::STRING, .mode = mode}, id) !=
        ParamRead::GIVEN)
        return true;
    core_.leaveConversation(UniStr("contact:") + id);
    bool removed = false;
    if (isBlockMode()) {
        if (!meeting) channel_.publishContactDelete(context.appID, context.seqN, id);
        removed = true;
    } else if (const UniRef<AddressBook> book = core_.getAddressBook()) {
        if (const UniRef<Contact> stored = findContact(*book, id))
            removed = book->remove(stored.get());
    }
    setTableMember(context.result, "id", JSON_primitive(id));
    setTableMember(context.result, "returnValue", JSON_primitive(removed));
    return true;
}

bool AddressBookHandlerJSON::searchContacts(CommandContext& /*context*/) {
    // Accepted; the local search is the list query's, so no answer is sent.
    return true;
}
