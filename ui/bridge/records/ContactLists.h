#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <vector>

#include "ui/bridge/records/ContactEntry.h"

// Three small holders around contact records. Main thread only.
namespace bridge {

// The participants of a meeting conversation: a name-ordered list of
// contacts, fillable from the core's participant identifiers. Every change is
// announced to the observer (the in-place replacements of refresh() aside).
class OrderedContactList {
public:
    struct Change {
        enum Kind { WHOLE_LIST, INSERTED, REMOVED } kind;
        int index;
    };
    using Observer = std::function<void(const Change&)>;

    OrderedContactList() = default;
    explicit OrderedContactList(ContactEntry::Ref contact) { addContact(std::move(contact)); }

    void setObserver(Observer observer) { observer_ = std::move(observer); }
    const std::vector<ContactEntry::Ref>& contacts() const { return contacts_; }
    int count() const { return static_cast<int>(contacts_.size()); }

    // Appends unless none, a meeting or already present; sorts in every case.
    void addContact(ContactEntry::Ref contact);
    void addContactWithContactID(const QString& id);
    // The directory's record, else a chat partner named by the identifier.
    ContactEntry::Ref contactFromContactID(const QString& id, const char* method = nullptr) const;
    // In the given order, doubles and meetings kept, unsorted.
    void replaceContactsFromArrayOfContactIDs(const QStringList& ids);
    void removeContactWithContactID(const QString& id);
    // The contact must be in the list.
    void removeContact(const ContactEntry::Ref& contact);
    bool hasContact(const ContactEntry& contact) const;
    bool hasUnknownContact() const;
    void insertContact(ContactEntry::Ref contact, int index);
    void removeContactAtIndex(int index);
    void updateContacts(const std::function<void()>& action);
    void clearDependentData();
    void refresh();

private:
    void announce(Change change) const {
        if (observer_) observer_(change);
    }
    std::vector<ContactEntry::Ref> contacts_;
    Observer observer_;
};

// A read-only view of one contact for the newer list views.
class ContactProxy {
public:
    explicit ContactProxy(ContactEntry::Ref contact) : contact_(std::move(contact)) {}
    const ContactEntry::Ref& contact() const { return contact_; }
    QString name() const { return contact_->displayableName(); }
    QString number() const { return contact_->number(); }
    bool isMeeting() const { return contact_->isMeeting(); }
    bool isStandardContact() const { return contact_->isStandardContact(); }
    bool isAvailableForChat() const { return contact_->SupportsInstantMsg(); }
    QDateTime lastMessageDate() const { return QDateTime::fromSecsSinceEpoch(0, Qt::UTC); }

private:
    ContactEntry::Ref contact_;
};

// The service's inbound telephone numbers by country, from the setting
// "pstnInboundPreferredNumbers": a JSON array of objects each holding
// "countryCode", "id" and "phoneNumber". Anything else leaves the directory
// empty and invalid, with error lines.
class InboundPreferredNumberDirectory {
public:
    static InboundPreferredNumberDirectory directoryWithJSON(const QString& json) {
        return InboundPreferredNumberDirectory(json);
    }
    explicit InboundPreferredNumberDirectory(const QString& json);

    bool isValid() const { return valid_; }
    int count() const { return valid_ ? static_cast<int>(entries_.size()) : 0; }
    // Index below count().
    QJsonObject objectAtIndex(int index) const { return entries_.at(index).toObject(); }
    QString numberWithIndex(int index) const;
    QString description() const;
    bool validateObject(const QJsonValue& value);

private:
    QJsonArray entries_;
    bool valid_ = false;
};

}  // namespace bridge
