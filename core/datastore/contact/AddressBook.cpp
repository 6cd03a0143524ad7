#include "datastore/contact/AddressBook.h"

#include <vector>

#include "base/logging/UniLogger.h"
#include "datastore/contact/ContactsFile.h"
#include "datastore/host/AddressBookListener.h"
#include "datastore/host/DataStoreHost.h"
#include "datastore/text/LineFile.h"
#include "log/json/JSON_array.h"
#include "settings/CfgParams.h"

namespace {

using TableGuard = std::lock_guard<UniTable>;

}  // namespace

AddressBook::AddressBook(DataStoreHost& core, const UniStrAbstract& filePath)
    : core_(core), filePath_(filePath), logger_(UniLogger::getLogger(LOGGER_NAME)) {
    logger_->info("Creating AddressBook");
}

AddressBook::~AddressBook() {
    // Emptied here in linear time; the base table's own release would take
    // time growing with the square of the book's size. Nothing reaches the
    // book any more, so the list is let go of whole rather than each record
    // removed through the table (a search of the key index and its
    // rebalancing per record): the table's reference of every entry is
    // released in list order, and the key index is left to the string
    // table's destructor, which drops its entries without reading the records.
    TableGuard guard(*this);
    std::lock_guard<std::mutex> lookups(lookupMutex_);
    lookupList_.clear();
    Records& list = records();
    std::vector<UniRecord*> detached(list.begin(), list.end());
    list.clear();
    for (UniRecord* record : detached) record->release();
}

void AddressBook::setChatView(AddressBookChatView* view) {
    chatView_.store(view);
}

void AddressBook::setListener(AddressBookListener* listener) {
    TableGuard guard(*this);
    listener_.store(listener);
}

void AddressBook::reportState(int state, void* context) {
    if (AddressBookListener* listener = listener_.load())
        listener->syncStateChanged(state, context);
}

void AddressBook::setSyncState(int state, void* context) {
    const int reported =
        (state >= AddressBookState_Loading && state <= AddressBookState_ServerLoadFailed)
            ? state
            : AddressBookState_None;
    state_.store(reported);
    reportState(reported, context);
}

// --- the table's own operations ----------------------------------------------------

// Each takes the table mutex before the lookup mutex, as every other change
// does: the block-wise load inserts without holding the table mutex, and the
// table's own operations would otherwise take it inside the lookup mutex,
// the opposite order to a change made under the table mutex.
// The lookup list follows each change as the table's list takes it: an
// addition appends, a replacement takes the first position of the old
// contact, a removal drops every position of the contact. No entry outlives
// its contact's place in the table, so a walk that finds an entry's contact
// at its position can trust the entry's hashes.
bool AddressBook::insertRecord(Contact* contact) {
    TableGuard guard(*this);
    std::lock_guard<std::mutex> lookups(lookupMutex_);
    if (!UniTableStr::add(contact)) return false;
    lookupList_.push_back(lookupEntryOf(contact));
    return true;
}

bool AddressBook::replaceRecord(Contact* oldContact, Contact* newContact) {
    TableGuard guard(*this);
    std::lock_guard<std::mutex> lookups(lookupMutex_);
    const int position = records().indexOf(oldContact);
    if (!UniTableStr::replace(oldContact, newContact)) return false;
    // An entry left naming a contact the table let go of could be taken for
    // a later contact made at the same address.
    const bool oldStays = records().indexOf(oldContact) >= 0;
    for (size_t i = 0; i < lookupList_.size(); ++i) {
        if (static_cast<int>(i) == position) {
            lookupList_[i] = lookupEntryOf(newContact);
        } else if (!oldStays && lookupList_[i].contact == oldContact) {
            lookupList_[i].contact = nullptr;
        }
    }
    return true;
}

bool AddressBook::removeRecord(Contact* contact) {
    TableGuard guard(*this);
    std::lock_guard<std::mutex> lookups(lookupMutex_);
    if (!UniTableStr::remove(contact)) return false;
    std::erase_if(lookupList_,
                  [contact](const LookupEntry& entry) { return entry.contact == contact; });
    return true;
}

void AddressBook::removeAllRecords() {
    TableGuard guard(*this);
    std::lock_guard<std::mutex> lookups(lookupMutex_);
    // The table removes a record by scanning and compacting its whole list,
    // so emptying a large book one record at a time from the front would
    // take time growing with the square of its size. The list is detached
    // instead, and each record is removed from a list that holds it alone,
    // which drops its key from the table's index and the table's reference.
    Records& list = records();
    std::vector<UniRecord*> detached(list.size());
    for (int i = 0; i < list.size(); ++i) detached[static_cast<size_t>(i)] = list[i];
    list.clear();
    for (size_t i = 0; i < detached.size(); ++i) {
        list.add(detached[i]);
        if (!UniTableStr::remove(detached[i])) {
            // Not expected: the records left stay in the table rather than leak.
            for (size_t rest = i + 1; rest < detached.size(); ++rest) list.add(detached[rest]);
            break;
        }
    }
    lookupList_.clear();
    refreshLookupList();
}

Contact* AddressBook::storedContactLike(const Contact* contact) {
    if (contact == nullptr || !contact->hasKey()) return nullptr;
    return static_cast<Contact*>(findSameKey(contact));
}

// --- synchronisation ------------------------------------------------------------------

void AddressBook::sync(int mode, AddressBookListener* listener, void* context) {
    TableGuard guard(*this);
    pendingSync_.store(context);
    listener_.store(listener);
    mode_.store(mode);
    state_.store(AddressBookState_Loading);
    reportState(AddressBookState_Loading, context);
    removeAllRecords();

    bool loaded = false;
    if (mode == AddressBookMode_Server) {
        if (core_.getCfgParams().pdsAPIversion_contactList > 1) {
            // Block-wise: the contacts arrive with the service's notifications,
            // and the context stays until the last block.
            loaded = true;
        } else {
            pendingSync_.store(nullptr);
            loaded = loadAllFromServer();
            if (!loaded) {
                state_.store(AddressBookState_ServerLoadFailed);
                reportState(AddressBookState_ServerLoadFailed, context);
            }
        }
    } else if (mode == AddressBookMode_Local) {
        pendingSync_.store(nullptr);
        loaded = loadLocal();
        if (!loaded) {
            state_.store(AddressBookState_LocalLoadFailed);
            reportState(AddressBookState_LocalLoadFailed, context);
        }
    }
    const int final = loaded ? AddressBookState_Ready : AddressBookState_None;
    state_.store(final);
    reportState(final, context);
}

bool AddressBook::loadLocal() {
    const ContactsFile::ReadResult result = ContactsFile::read(
        filePath_.c_str(),
        [this](Contact* contact) {
            insertRecord(contact);
            contact->release();
        },
        logger_);
    if (result == ContactsFile::ReadResult::READ) return true;
    if (result == ContactsFile::ReadResult::CANNOT_OPEN) {
        logger_->error("Cannot read local address book");
    } else {
        // A failed load leaves no part of the file behind.
        logger_->error("Cannot read local address book (file = %s)", filePath_.c_str());
        removeAllRecords();
    }
    return false;
}

bool AddressBook::saveLocal() {
    if (mode_.load() != AddressBookMode_Local) return true;
    LineFileWriter writer(filePath_.c_str());
    bool written = writer.isOpen();
    if (written) {
        Snapshot* snapshot = getRecords();
        for (void* entry : *snapshot) {
            ContactsFile::appendLine(writer.text(), *static_cast<Contact*>(entry));
            writer.written();
        }
        for (void* entry : *snapshot) static_cast<Contact*>(entry)->release();
        delete snapshot;
        written = writer.commit();
    }
    if (!written) logger_->error("Cannot save address book (file = %s)", filePath_.c_str());
    return written;
}

// --- changes ----------------------------------------------------------------------------

bool AddressBook::add(UniRecord* record) {
    return addContact(dynamic_cast<Contact*>(record)) >= 0;
}

bool AddressBook::replace(UniRecord* oldRecord, UniRecord* newRecord) {
    return replaceContact(dynamic_cast<Contact*>(oldRecord), dynamic_cast<Contact*>(newRecord)) >=
           0;
}

int AddressBook::addContact(Contact* contact) {
    if (contact == nullptr) return RESULT_REFUSED;
    TableGuard guard(*this);
    const int state = state_.load();
    if (state == AddressBookState_Loading) {
        return insertRecord(contact) ? RESULT_OK : RESULT_REFUSED;
    }
    if (state != AddressBookState_Ready) return RESULT_REFUSED;

    const int mode = mode_.load();
    if (mode == AddressBookMode_Server) {
        if (!contact->text(Contact::TEXT_SERVER_INDEX).empty()) return RESULT_REFUSED;
        UniStr index(clientApiVersion() < NEW_INDEX_API_VERSION ? NEW_INDEX_OLD_API : NEW_INDEX);
        UniStr error;
        const int code = serverSaveContact(contact, index, error);
        if (code != RESULT_OK) {
            logger_->error("Cannot save contact \"%s\" to server: %s.", index.c_str(),
                           error.c_str());
        }
        contact->setText(Contact::TEXT_SERVER_INDEX, index);
        if (!index.isEmpty()) contact->setKey(index);
        if (code < 0) return code;
    } else if (mode != AddressBookMode_Local) {
        return RESULT_REFUSED;
    }

    if (!insertRecord(contact)) return RESULT_REFUSED;
    refreshChatPresence(contact);
    if (AddressBookListener* listener = listener_.load()) listener->contactAdded(contact);
    return saveLocal() ? RESULT_OK : RESULT_REFUSED;
}

int AddressBook::replaceContact(Contact* oldContact, Contact* newContact) {
    if (oldContact == nullptr || newContact == nullptr) return RESULT_REFUSED;
    TableGuard guard(*this);
    if (state_.load() != AddressBookState_Ready) return RESULT_REFUSED;

    const int mode = mode_.load();
    if (mode == AddressBookMode_Server) {
        newContact->setText(Contact::TEXT_SERVER_INDEX,
                            oldContact->text(Contact::TEXT_SERVER_INDEX));
        UniStr index = newContact->getText(Contact::TEXT_SERVER_INDEX);
        if (index.isEmpty()) return RESULT_REFUSED;
        UniStr error;
        const int code = serverSaveContact(newContact, index, error);
        if (code != RESULT_OK) {
            logger_->error("Cannot replace contact \"%s\" on server: %s.", index.c_str(),
                           error.c_str());
            return code;
        }
    } else if (mode != AddressBookMode_Local) {
        return RESULT_REFUSED;
    }

    newContact->setKey(oldContact->key());
    refreshChatPresence(newContact);
    if (!replaceRecord(oldContact, newContact)) return RESULT_REFUSED;
    if (AddressBookListener* listener = listener_.load()) {
        listener->contactReplaced(oldContact, newContact);
    }
    return saveLocal() ? RESULT_OK : RESULT_REFUSED;
}

bool AddressBook::remove(UniRecord* record) {
    Contact* contact = dynamic_cast<Contact*>(record);
    if (contact == nullptr) return false;
    TableGuard guard(*this);
    const int state = state_.load();
    if (state == AddressBookState_Loading) {
        removeRecord(contact);
        return true;
    }
    if (state != AddressBookState_Ready) return false;

    const int mode = mode_.load();
    if (mode == AddressBookMode_Server) {
        const UniStr index = contact->getText(Contact::TEXT_SERVER_INDEX);
        if (index.isEmpty()) return false;
        UniStr error;
        if (!serverDeleteContact(index, error)) {
            logger_->error("Failed to delete contact %s. TCS Error: %s.", index.c_str(),
                           error.c_str());
            return false;
        }
    } else if (mode != AddressBookMode_Local) {
        return false;
    }

    // Held across the listener call: the table's reference goes with the removal.
    contact->addRef();
    bool result = false;
    if (removeRecord(contact)) {
        if (AddressBookListener* listener = listener_.load()) listener->contactRemoved(contact);
        result = saveLocal();
    }
    contact->release();
    return result;
}

int AddressBook::setFavorite(const UniStrAbstract& id, bool favorite) {
    TableGuard guard(*this);
    if (state_.load() != AddressBookState_Ready) return RESULT_REFUSED;
    const char* flag = favorite ? "true" : "false";
    const int mode = mode_.load();
    if (mode == AddressBookMode_Local) {
        const UniStr key(id);
        Contact* contact = static_cast<Contact*>(find(static_cast<const UniStrAbstract*>(&key)));
        if (contact == nullptr) {
            logger_->error(
                "Cannot set favorite \"%s\" on local contact id \"%s\": no contact found.", flag,
                key.c_str());
            return RESULT_NOT_FOUND;
        }
        contact->setFavorite(favorite);
        if (AddressBookListener* listener = listener_.load()) {
            listener->contactReplaced(contact, contact);
        }
        contact->release();
        return RESULT_OK;
    }
    if (mode == AddressBookMode_Server) {
        UniStr error;
        const int code = serverSetFavorite(id, favorite, error);
        if (code != RESULT_OK) {
            logger_->error("Cannot set favorite \"%s\" on server contact id \"%s\" on server: %s.",
                           flag, UniStr(id).c_str(), error.c_str());
        }
        return code;
    }
    return RESULT_REFUSED;
}

// --- changes the service announced ---------------------------------------------------

bool AddressBook::onServerContactCreated(Contact* contact) {
    if (contact == nullptr) return false;
    TableGuard guard(*this);
    if (state_.load() != AddressBookState_Ready) return false;
    if (!insertRecord(contact)) return false;
    refreshChatPresence(contact);
    if (AddressBookListener* listener = listener_.load()) listener->contactAdded(contact);
    return saveLocal();
}

bool AddressBook::onServerContactDeleted(Contact* contact) {
    TableGuard guard(*this);
    const int state = state_.load();
    if (state != AddressBookState_Loading && state != AddressBookState_Ready) return false;
    Contact* stored = storedContactLike(contact);
    if (stored == nullptr) return state == AddressBookState_Loading;
    bool result = removeRecord(stored);
    if (state == AddressBookState_Ready) {
        if (result) {
            if (AddressBookListener* listener = listener_.load()) listener->contactRemoved(stored);
            result = saveLocal();
        }
    } else {
        result = true;
    }
    stored->release();
    return result;
}

bool AddressBook::onServerContactUpdated(Contact* oldContact, Contact* newContact) {
    if (newContact == nullptr) return false;
    TableGuard guard(*this);
    if (state_.load() != AddressBookState_Ready) return false;
    Contact* stored = storedContactLike(oldContact);
    if (stored == nullptr) return false;
    newContact->setKey(stored->key());
    refreshChatPresence(newContact);
    bool result = replaceRecord(stored, newContact);
    if (result) {
        if (AddressBookListener* listener = listener_.load()) {
            listener->contactReplaced(stored, newContact);
        }
        result = saveLocal();
    }
    stored->release();
    return result;
}

// --- pending favourites --------------------------------------------------------------

void AddressBook::addPendingFavorite(const UniStrAbstract& id) {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    if (pendingFavorites_.size() >= MAX_PENDING_FAVORITES) pendingFavorites_.removeAt(0);
    pendingFavorites_.add(id);
}

void AddressBook::removePendingFavorite(const UniStrAbstract& id) {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    const int index = pendingFavorites_.indexOf(id);
    if (index >= 0) pendingFavorites_.removeAt(index);
}

bool AddressBook::isPendingFavorite(const UniStrAbstract& id) const {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    return pendingFavorites_.indexOf(id) >= 0;
}

// --- chat presence -----------------------------------------------------------------------

void AddressBook::refreshChatPresence(Contact* contact) {
    const UniStr jid = contact->getJid();
    if (jid.isEmpty()) return;
    int status = Contact::STATUS_NOT_AVAILABLE;
    bool chatAvailable = true;
    uint64_t idleSince = 0;
    AddressBookChatView* view = chatView_.load();
    if (view != nullptr && view->isActive() &&
        contact->getText(Contact::TEXT_CONTACT_TYPE).equalsIgnoreCase(Contact::TYPE_STANDARD)) {
        view->contactUpdated(jid, status, idleSince, chatAvailable);
    }
    contact->setPresence(status, chatAvailable, static_cast<int64_t>(idleSince));
}

void AddressBook::updateChatPresence(std::vector<ChatPresenceReport> batch) {
    TableGuard guard(*this);
    JSON_array changed;
    AddressBookListener* listener = listener_.load();
    for (const ChatPresenceReport& report : batch) {
        if (state_.load() != AddressBookState_Ready) break;
        const int at = report.jid.indexOf('@');
        const UniStr user = at >= 0 ? report.jid.substring(0, at) : report.jid;
        Contact* contact = findContactByUri(MATCH_EXTENSION, user);
        if (contact == nullptr) continue;
        const int statusBefore = contact->getEffectivePresenceStatus();
        const bool messagesBefore = contact->isInstantMsgAvailable();
        contact->setPresence(report.status, report.chatAvailable, report.idleSince);
        const int statusAfter = contact->getEffectivePresenceStatus();
        if (listener != nullptr &&
            (statusAfter != statusBefore || statusAfter == Contact::STATUS_IDLE ||
             contact->isInstantMsgAvailable() != messagesBefore)) {
            changed.add(contact->toJSON());
        }
        contact->release();
    }
    if (listener != nullptr && changed.getCount() > 0) listener->contactsChanged(changed);
}
