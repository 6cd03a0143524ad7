/*
 * Keeps an ordered list of contacts and reads the inbound-number setting from JSON. Identifiers
 * are turned into records through the directory role, with a made-up chat partner where the lookup
 * by identifier fails on adding. Adding, replacing, inserting and removing change the vector first
 * and announce afterwards, so listeners find the new state. refresh() is the exception: it swaps
 * records in place and announces no list change. The number directory checks the whole setting
 * once, on construction, and keeps either all its entries or none.
 */
#include "ui/bridge/records/ContactLists.h"

#include <QtCore/QJsonDocument>
#include <algorithm>

#include "ui/bridge/log/TaveshLog.h"
#include "ui/bridge/records/BridgeRoles.h"

namespace bridge {

namespace {

// By name, then by number, both without regard to case.
bool byName(const ContactEntry::Ref& a, const ContactEntry::Ref& b) {
    // Equal pairs yield false in both directions, as the sort requires of its comparison.
    const int names = a->name().compare(b->name(), Qt::CaseInsensitive);
    if (names != 0) return names < 0;
    return a->number().compare(b->number(), Qt::CaseInsensitive) < 0;
}

}  // namespace

void OrderedContactList::addContact(ContactEntry::Ref contact) {
    // Null, meetings and contacts already present are skipped, yet the list is still sorted and
    // announced below.
    if (contact && !contact->isMeeting() && !hasContact(*contact)) {
        contacts_.push_back(std::move(contact));
    }
    // The sort runs inside the action, so listeners hear of the list only once it is in order.
    // Being stable, it leaves entries with equal name and number in their earlier order.
    updateContacts([this] { std::stable_sort(contacts_.begin(), contacts_.end(), byName); });
}

void OrderedContactList::addContactWithContactID(const QString& id) {
    addContact(contactFromContactID(id, "-[OrderedContactList addContactWithContactID:]"));
}

ContactEntry::Ref OrderedContactList::contactFromContactID(const QString& id,
                                                           const char* method) const {
    // The same text is tried as identifier and as number, so a dialed number finds its record too.
    ContactEntry::Ref found = BridgeRoles::directory().findContactByIDOrNumber(id, id);
    if (found) return found;
    BridgeRoles::stateLog().log(method ? method : "-[OrderedContactList contactFromContactID:]",
                                "Could not find contact record for contact id: " + id);
    // The caller gets an entry even for an unknown identifier, which serves as both name and SIP
    // address.
    return ContactEntry::chatter(id, id);
}

void OrderedContactList::replaceContactsFromArrayOfContactIDs(const QStringList& ids) {
    std::vector<ContactEntry::Ref> fresh;
    fresh.reserve(ids.size());
    // Resolved into a separate vector, so the old list stays whole until the swap. The order given
    // is kept, without sorting or dropping duplicates.
    for (const QString& id : ids) fresh.push_back(contactFromContactID(id));
    updateContacts([&] { contacts_ = std::move(fresh); });
}

void OrderedContactList::removeContactWithContactID(const QString& id) {
    ContactEntry::Ref found = BridgeRoles::directory().findContactByIDOrNumber(id, id);
    if (!found) {
        BridgeRoles::stateLog().log("-[OrderedContactList removeContactWithContactID:]",
                                    "Could not find contact to remove with Contact ID: " + id);
        return;
    }
    if (hasContact(*found)) removeContact(found);
}

void OrderedContactList::removeContact(const ContactEntry::Ref& contact) {
    for (size_t i = 0; i < contacts_.size(); ++i) {
        if (contacts_[i]->isEqualTo(*contact)) {
            // Only the first match goes. Returning at once matters: the erase shifts the indexes,
            // and the reference passed in may be an element of this very vector.
            removeContactAtIndex(static_cast<int>(i));
            return;
        }
    }
}

bool OrderedContactList::hasContact(const ContactEntry& contact) const {
    return std::any_of(contacts_.begin(), contacts_.end(),
                       [&](const ContactEntry::Ref& entry) { return contact.isEqualTo(*entry); });
}

bool OrderedContactList::hasUnknownContact() const {
    // True only for a single entry that has a name and a SIP address but no identifier.
    if (contacts_.size() != 1) return false;
    const auto& only = contacts_.front();
    return only->ID().isEmpty() && !only->name().isEmpty() && !only->SIP_ID().isEmpty();
}

void OrderedContactList::insertContact(ContactEntry::Ref contact, int index) {
    // The index must lie between 0 and the current size; it is not checked, and the size itself
    // appends.
    contacts_.insert(contacts_.begin() + index, std::move(contact));
    announce({Change::INSERTED, index});
}

void OrderedContactList::removeContactAtIndex(int index) {
    // Here the index must name an existing row, so the size is already out of range.
    contacts_.erase(contacts_.begin() + index);
    announce({Change::REMOVED, index});
}

void OrderedContactList::updateContacts(const std::function<void()>& action) {
    action();
    // No single row applies, hence the -1.
    announce({Change::WHOLE_LIST, -1});
}

void OrderedContactList::clearDependentData() {
    std::vector<ContactEntry::Ref> fresh;
    fresh.reserve(contacts_.size());
    for (const auto& entry : contacts_) {
        auto found = BridgeRoles::directory().findContactByIDOrNumber(entry->ID(), QString());
        // An entry the directory no longer finds is kept, so the length and order of the list do
        // not change.
        fresh.push_back(found ? found : entry);
    }
    updateContacts([&] { contacts_ = std::move(fresh); });
}

void OrderedContactList::refresh() {
    DirectoryRole& directory = BridgeRoles::directory();
    for (auto& entry : contacts_) {
        auto found = directory.findContactByIDOrNumber(entry->ID(), QString());
        // The SIP address is the second chance for an entry whose identifier finds no record.
        if (!found) found = directory.findContactByNumber(entry->SIP_ID());
        if (found) {
            entry = found;
            continue;
        }
        // With no record behind it, the old presence can't be trusted to be current. Both resets
        // go through the record's setters, so its own observers are told.
        entry->resetPresence();
        if (entry->isOwnedByMe()) entry->resetID();
    }
}

InboundPreferredNumberDirectory::InboundPreferredNumberDirectory(const QString& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    QJsonValue value;
    if (error.error == QJsonParseError::NoError) {
        // A parse error leaves the value null and a top-level object is not an array, so
        // validateObject() refuses both.
        value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }
    if (validateObject(value)) {
        entries_ = value.toArray();
        return;
    }
    TaveshLog::errorMsg(
        "The JSON string for the inboundPreferredNumbers element of Core Settings is incorrectly "
        "formatted or invalid: " +
        json);
}

bool InboundPreferredNumberDirectory::validateObject(const QJsonValue& value) {
    valid_ = false;
    if (!value.isArray()) return false;
    // One bad element refuses the whole array, while an empty array passes. Only the presence of
    // the keys is checked, not the type of their values.
    for (const QJsonValue& element : value.toArray()) {
        // An element that is not an object has no number to give: the whole
        // setting is refused like an object that lacks a key.
        const QJsonObject entry = element.toObject();
        if (!element.isObject() || !entry.contains("countryCode") || !entry.contains("id") ||
            !entry.contains("phoneNumber")) {
            TaveshLog::errorMsg(
                "InboundPreferredNumberDirectory: Each directory entry must have a country-code, "
                "ID, and phone-number. One of these is missing!");
            return false;
        }
    }
    valid_ = true;
    return true;
}

QString InboundPreferredNumberDirectory::numberWithIndex(int index) const {
    // The index must be within the entries, of which a refused setting has none. A phone number
    // that is not a JSON string reads as empty.
    return entries_.at(index).toObject().value("phoneNumber").toString();
}

QString InboundPreferredNumberDirectory::description() const {
    return QString::fromUtf8(QJsonDocument(entries_).toJson(QJsonDocument::Compact));
}

}  // namespace bridge
