#include "app/core/CoreServerPackages.h"

#include <string>

#include "base/logging/UniLogger.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

// A member of the given kind, or null: the JSON model answers a shared empty
// container for a missing one, which must count as absent.
const JSON_object* objectMember(const JSON_object& object, const char* name) {
    bool found = false;
    const JSON_object* member = object.getObject(UniStr(name), &found);
    return found ? member : nullptr;
}

const JSON_array* arrayMember(const JSON_object& object, const char* name) {
    bool found = false;
    const JSON_array* member = object.getArray(UniStr(name), &found);
    return found ? member : nullptr;
}

const JSON_object* objectAt(const JSON_array& array, int index) {
    bool found = false;
    const JSON_object* element = array.getObject(index, &found);
    return found ? element : nullptr;
}

UniRef<Contact> storedContact(AddressBook& book, const UniStr& id) {
    if (id.isEmpty()) return UniRef<Contact>();
    const UniStrAbstract* key = &id;
    return UniRef<Contact>::adopt(static_cast<Contact*>(book.find(key)));
}

}  // namespace

bool CoreServerPackages::dispatch(const UniStr& eventType, const UniStr& contentType,
                                  const UniStr& text) {
    const bool contacts = eventType.view() == CONTACTS;
    const bool history = eventType.view() == CALL_HISTORY;
    const bool reset = eventType.view() == RESET_CONNECTION;
    if (!contacts && !history && !reset) return false;
    if (!contentType.startsWith(JSON_CONTENT_TYPE)) {
        logger_->warn("PUBLISH(eventType[%s]): Wrong contentType[%s]. Ignoring.", eventType.c_str(),
                      contentType.c_str());
        return true;
    }
    JSON_object body;
    if (!body.fromString(text)) {
        logger_->warn(
            "PUBLISH(eventType[%s]): Failed to parse contentType[%s] content[%s]. Ignoring.",
            eventType.c_str(), contentType.c_str(), text.c_str());
        return true;
    }
    if (contacts)
        onContacts(body);
    else if (history)
        onCallHistory(body);
    else
        stores_.requestConnectionReset();
    return true;
}

void CoreServerPackages::onContacts(const JSON_object& body) {
    bool found = false;
    const UniStr event = body.getString(UniStr("event"), &found);
    if (event.view() == "contactNotification")
        onContactNotifications(body);
    else if (event.view() == "favoriteNotification")
        onFavoriteNotifications(body);
    else
        onContactsCommand(body, event);
}

void CoreServerPackages::onContactNotifications(const JSON_object& body) {
    const JSON_array* details = arrayMember(body, "details");
    if (details == nullptr) return;
    const CfgParams values = stores_.getCfgParams();
    const UserSettingsParams settings = stores_.getUserSettings();
    for (int i = 0; i < details->getCount(); ++i) {
        const JSON_object* element = objectAt(*details, i);
        const JSON_object* form = element != nullptr ? objectMember(*element, "contact") : nullptr;
        if (form == nullptr) continue;
        const UniRef<Contact> contact = UniRef<Contact>::adopt(Contact::fromJSON(*form, values));
        if (!contact) continue;
        const UniStr type = element->getString(UniStr("type"));
        bool isText = false;
        UniStr id = element->getString(UniStr("id"), &isText);
        if (!isText) {
            bool isNumber = false;
            const long long number = element->getInt64(UniStr("id"), &isNumber);
            id = isNumber ? UniStr(std::to_string(number).c_str()) : UniStr();
        }
        contact->setConfigDerived(values, settings);
        // The element's id names the contact even when its form has none.
        if (!contact->hasKey() && !id.isEmpty()) contact->setKey(id);

        const UniRef<AddressBook> book = stores_.getAddressBook();
        if (!book) continue;
        if (type.view() == "created" || type.view() == "updated") {
            const UniRef<Contact> stored = storedContact(*book, id);
            if (!form->hasMember(UniStr("favorite"))) {
                if (book->isPendingFavorite(id)) {
                    contact->setFavorite(true);
                    book->removePendingFavorite(id);
                } else if (stored) {
                    contact->setFavorite(stored->isFavorite());
                }
            }
            if (stored) {
                contact->setServicePresence(stored->getSourceStatus(Contact::SOURCE_SERVICE),
                                            stored->getSourceChatAvailable(Contact::SOURCE_SERVICE),
                                            0);
                contact->setPresence(stored->getSourceStatus(Contact::SOURCE_CHAT),
                                     stored->getSourceChatAvailable(Contact::SOURCE_CHAT), 0);
                book->onServerContactUpdated(stored.get(), contact.get());
            } else {
                book->onServerContactCreated(contact.get());
            }
        } else if (type.view() == "deleted") {
            if (const UniRef<Contact> stored = storedContact(*book, id))
                book->onServerContactDeleted(stored.get());
        } else {
            logger_->warn(
                "PUBLISH(eventType[x-tavesh-contacts],contactNotification[%s]): "
                "Unsupported contactNotification. Ignoring.",
                type.c_str());
        }
    }
}

void CoreServerPackages::onFavoriteNotifications(const JSON_object& body) {
    const JSON_array* details = arrayMember(body, "details");
    if (details == nullptr) return;
    for (int i = 0; i < details->getCount(); ++i) {
        const JSON_object* element = objectAt(*details, i);
        bool hasId = false;
        const UniStr id = element != nullptr ? element->getString(UniStr("id"), &hasId) : UniStr();
        if (!hasId) {
            logger_->warn(
                "PUBLISH(eventType[x-tavesh-contacts],favoriteNotification): invalid "
                "\"id\" parameter. Ignoring.");
            continue;
        }
        bool hasFlag = false;
        const bool favorite = element->getBool(UniStr("favorite"), &hasFlag);
        if (!hasFlag) {
            logger_->warn(
                "PUBLISH(eventType[x-tavesh-contacts],favoriteNotification): invalid "
                "\"favorite\" parameter. Ignoring.");
            continue;
        }
        const UniRef<AddressBook> book = stores_.getAddressBook();
        if (!book) continue;
        if (const UniRef<Contact> stored = storedContact(*book, id)) {
            const UniRef<Contact> copy = UniRef<Contact>::adopt(stored->cloneContact());
            copy->setKey(stored->key());
            copy->setFavorite(favorite);
            book->onServerContactUpdated(stored.get(), copy.get());
        } else if (favorite) {
            book->addPendingFavorite(id);
        } else {
            book->removePendingFavorite(id);
        }
    }
}

void CoreServerPackages::onContactsCommand(const JSON_object& body, const UniStr& event) {
    bool found = false;
    const UniStr command = body.getString(UniStr("command"), &found);
    if (!found) {
        logger_->warn(
            "PUBLISH(eventType[x-tavesh-contacts],event[%s]): Unsupported event. "
            "Ignoring.",
            event.c_str());
        return;
    }
    if (command.view() == "contactsGet") {
        const JSON_object* result = objectMember(body, "result");
        const JSON_array* contacts = result != nullptr ? arrayMember(*result, "contacts") : nullptr;
        const UniRef<AddressBook> book = stores_.getAddressBook();
        if (contacts != nullptr && book) book->addContactsBlock(*contacts);
    } else if (command.view() != "contactSave" && command.view() != "contactDelete") {
        // The two are the service's echo of the client's own commands.
        logger_->warn(
            "PUBLISH(eventType[x-tavesh-contacts],contactCommand[%s]): Unsupported "
            "contactCommand. Ignoring.",
            command.c_str());
    }
}

void CoreServerPackages::onCallHistory(const JSON_object& body) {
    const UniStr event = body.getString(UniStr("event"));
    if (event.view() != "historyEntryNotification") {
        logger_->warn(
            "PUBLISH(eventType[x-tavesh-callhistory],event[%s]): Unsupported event. "
            "Ignoring.",
            event.c_str());
        return;
    }
    const JSON_array* details = arrayMember(body, "details");
    if (details == nullptr) return;
    for (int i = 0; i < details->getCount(); ++i) {
        const JSON_object* element = objectAt(*details, i);
        const JSON_object* form =
            element != nullptr ? objectMember(*element, "historyEntry") : nullptr;
        if (form == nullptr) continue;
        const UniRef<LogLine> line =
            UniRef<LogLine>::adopt(LogLine::fromJSON(*form, stores_.getStoreHost()));
        if (!line) continue;
        const UniStr type = element->getString(UniStr("type"));
        bool hasId = false;
        const long long id = element->getInt64(UniStr("id"), &hasId);
        const UniRef<CallsLogger> log = stores_.getCallsLogger();
        if (!log) continue;
        if (type.view() == "created") {
            log->addNotified(line.get());
        } else if (type.view() == "updated") {
            int64_t key = id;
            const UniRef<UniRecord> stored =
                hasId ? UniRef<UniRecord>::adopt(log->find(&key)) : UniRef<UniRecord>();
            if (stored) log->replaceNotified(static_cast<LogLine*>(stored.get()), line.get());
        } else if (type.view() == "deleted") {
            log->removeNotified(line.get());
        } else {
            logger_->warn(
                "PUBLISH(eventType[x-tavesh-callhistory],historyEntryNotification[%s]): "
                "Unsupported historyEntryNotification. Ignoring.",
                type.c_str());
        }
    }
}
