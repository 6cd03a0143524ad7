/*
 * Converts contact dictionaries to records and back, builds contacts for history, custom addresses
 * and list rows, and matches contacts by ID or number. One pair of key tables drives both reading
 * and writing, so the two directions stay in step. Getters work on an immutable snapshot, and a
 * setter publishes a new snapshot first and announces the changed keys afterwards. A generation
 * number in the data tells the cached owner, moderator and lecturer when to be resolved again.
 * Observers are served by a separate object that is created on first request and notified on the
 * main thread.
 */
#include "ui/bridge/records/ContactEntry.h"

#include <QtCore/QJsonValue>
#include <atomic>

#include "platform/foundation/MainQueue.h"
#include "ui/bridge/log/TaveshLog.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/DialString.h"
#include "ui/bridge/records/RecordReads.h"
#include "ui/bridge/wire/TypedReads.h"

namespace bridge {

// No UTF-16 unit is higher than this one, so in a plain code unit comparison the name comes after
// names that begin with any other character.
const QString ContactEntry::FOOTER_NAME = QString(QChar(0xFFFF));

namespace {

// Ties a text field to its dictionary key. The reader and the writer both walk this table, so one
// row is enough to carry a field both ways. A key need not resemble its field: Passcode travels as
// "pin".
struct TextKey {
    ContactData::Text field;
    const char* key;
};
// The writer's order.
constexpr TextKey TEXT_KEYS[] = {
    {ContactData::ID, "id"},
    {ContactData::OwnerID, "ownerID"},
    {ContactData::ModeratorID, "moderatorID"},
    {ContactData::LecturerID, "lecturerID"},
    {ContactData::Domain, "domain"},
    {ContactData::UsageType, "usageType"},
    {ContactData::ActivationPolicy, "activationPolicy"},
    {ContactData::Name, "name"},
    {ContactData::Surname, "surname"},
    {ContactData::H323_ID, "h323_id"},
    {ContactData::SIP_ID, "sip_id"},
    {ContactData::Extension, "extension"},
    {ContactData::GroupPSTN, "groupPstnInboundNumber"},
    {ContactData::Cell_phone, "cell_phone"},
    {ContactData::Email, "email"},
    {ContactData::Std_phone, "std_phone"},
    {ContactData::Address, "address"},
    {ContactData::Company, "company"},
    {ContactData::Position, "position"},
    {ContactData::Category, "category"},
    {ContactData::Description, "description"},
    {ContactData::Group, "group"},
    {ContactData::Picture_file, "picture_file"},
    {ContactData::Passcode, "pin"},
    {ContactData::InviteURL, "inviteURL"},
    {ContactData::RecordingURL, "videoPlaybackURL"},
};

// The same pairing for flags. A field without a row is neither read nor written.
struct FlagKey {
    ContactData::Flag field;
    const char* key;
};
constexpr FlagKey FLAG_KEYS[] = {
    {ContactData::IsFavorite, "favorite"},
    {ContactData::ReadOnly, "readOnly"},
    {ContactData::Listed, "listed"},
    {ContactData::TestCall, "testCall"},
    {ContactData::SupportsInstantMsg, "supportsInstantMsg"},
    {ContactData::SupportsPresentationOnly, "supportsPresentationOnly"},
    {ContactData::IsIdle, "isIdle"},
    {ContactData::IsExternalEndpoint, "isExternalEndpoint"},
};

// Source of the numbers that mark a set of contact data. Relaxed order is enough because the
// numbers need only be distinct; no other memory depends on them.
std::atomic<uint64_t> nextGeneration{1};

// The dictionary reader and the factories start from here, so their data has a number of its own.
// Changes made through update() keep the number, and with it the related contacts already
// resolved.
ContactData fresh() {
    ContactData data;
    data.generation = nextGeneration.fetch_add(1, std::memory_order_relaxed);
    return data;
}

// Favourites rank 1, meetings 7 and other contacts 9. In ascending order these fall directly after
// the section rows of asSection(): 0 for Favorites, 6 for Meetings, 8 for Contacts.
int rankOf(const ContactData& data) {
    if (data.flag(ContactData::IsFavorite)) return 1;
    return data.ContactType == ContactEntry::MEETING ? 7 : 9;
}

}  // namespace

// Works on a copy because remove() edits in place. It takes out each occurrence of the text, not
// just a leading one: "contact:42" becomes "42".
QString withoutContactPrefix(const QString& id) {
    QString bare = id;
    return bare.remove(QStringLiteral("contact:"));
}

ContactData ContactEntry::dataFromDictionary(const QJsonObject& dictionary) {
    ContactData data = fresh();
    for (const TextKey& row : TEXT_KEYS) {
        const auto value = dictionary.value(row.key);
        // An absent key leaves the field unset, and dictionaryOf() skips unset fields, so reading
        // and writing back does not invent keys.
        if (!value.isUndefined()) data.texts[row.field] = readText(value);
    }
    for (const FlagKey& row : FLAG_KEYS)
        data.flags[row.field] = readBool(dictionary.value(row.key));
    data.ParticipantsCount = readInt32(dictionary.value("participantsCount"));
    data.MaxParticipants = readInt32(dictionary.value("maxParticipants"));
    const QString presence = dictionary.value("presenceStatus").toString();
    // Texts other than these two, a missing one included, count as PRESENCE_UNKNOWN. The contact
    // type below works the same way: what is not "MEETING" is STANDARD.
    data.PresenceStatus = presence == "AVAILABLE"       ? AVAILABLE
                          : presence == "NOT_AVAILABLE" ? NOT_AVAILABLE
                                                        : PRESENCE_UNKNOWN;
    data.ContactType = dictionary.value("contactType").toString() == "MEETING" ? MEETING : STANDARD;
    // The ID "VOtestcall" marks a test call even when the dictionary's flag does not.
    if (!data.flags[ContactData::TestCall] && data.text(ContactData::ID) == "VOtestcall") {
        data.flags[ContactData::TestCall] = true;
    }
    // Has to come after the flags and the type are read, since the rank is worked out from them.
    data.sortType = rankOf(data);
    return data;
}

QJsonObject ContactEntry::dictionaryOf(const ContactData& data) {
    QJsonObject dictionary;
    for (const TextKey& row : TEXT_KEYS) {
        const auto& value = data.texts[row.field];
        if (!value) continue;
        // An ID emptied by resetID() is left out altogether, while other texts are written even
        // when empty.
        if (row.field == ContactData::ID && value->isEmpty()) continue;
        dictionary.insert(row.key, *value);
    }
    for (const FlagKey& row : FLAG_KEYS) {
        // Flags are written as the texts "true" and "false", not as JSON booleans.
        dictionary.insert(row.key, data.flags[row.field] ? "true" : "false");
    }
    dictionary.insert("participantsCount", data.ParticipantsCount);
    dictionary.insert("maxParticipants", data.MaxParticipants);
    switch (data.PresenceStatus) {
        case PRESENCE_UNKNOWN:
            dictionary.insert("presenceStatus", "UNKNOWN");
            break;
        case AVAILABLE:
            dictionary.insert("presenceStatus", "AVAILABLE");
            break;
        case NOT_AVAILABLE:
            dictionary.insert("presenceStatus", "NOT_AVAILABLE");
            break;
        // A status outside the three known values, which setPresenceStatus() would accept, writes
        // no key at all.
        default:
            break;
    }
    // Two separate tests instead of an else: a SEARCH contact writes no "contactType".
    if (data.ContactType == MEETING) dictionary.insert("contactType", "MEETING");
    if (data.ContactType == STANDARD) dictionary.insert("contactType", "STANDARD");
    return dictionary;
}

ContactEntry::ContactEntry(ContactData data)
    : data_(std::make_shared<const ContactData>(std::move(data))) {}

ContactEntry::Ref ContactEntry::withContactDict(const QJsonObject& dictionary) {
    TaveshLog::infoMsg("ContactEntry init from contact dictionary");
    return std::make_shared<ContactEntry>(dataFromDictionary(dictionary));
}

void ContactEntry::setFromContactDict(const QJsonObject& dictionary) {
    TaveshLog::infoMsg("ContactEntry init from contact dictionary");
    // The data must be in place before the announcement, because observers read the current
    // snapshot when they are told of a change.
    data_.store(std::make_shared<const ContactData>(dataFromDictionary(dictionary)));
    // The new generation drops the related contacts: their reset is the one
    // change announced.
    announce({"owner", "moderator", "lecturer"});
}

QJsonObject ContactEntry::contactDict() const {
    return dictionaryOf(*data());
}

// Copies by way of the dictionary, so only what the dictionary carries comes along. The section,
// footer and custom marks are not part of it, and the sort rank is worked out anew.
ContactEntry::Ref ContactEntry::copy() const {
    return withContactDict(contactDict());
}

// A null remote party leaves both name and number unset, while an empty one sets them. The display
// text is preferred as the name: party "1234" with no display text is named "1234". No rank is
// stored, so sortType() computes it.
ContactEntry::Ref ContactEntry::fromHistory(const QString& remoteParty,
                                            const QString& remoteDisplayString, int contactType) {
    ContactData data = fresh();
    if (!remoteParty.isNull()) {
        data.texts[ContactData::Name] =
            remoteDisplayString.isEmpty() ? remoteParty : remoteDisplayString;
        data.texts[ContactData::SIP_ID] = typed::trim(remoteParty);
    }
    data.ContactType = contactType;
    return std::make_shared<ContactEntry>(std::move(data));
}

// Being read-only, such a contact cannot count as the user's own through the "PERSONAL" category
// in isOwnedBy(). A missing name is stored as an empty text.
ContactEntry::Ref ContactEntry::customForSIPUri(const QString& uri,
                                                const std::optional<QString>& name) {
    ContactData data = fresh();
    data.isCustomContact = true;
    data.flags[ContactData::ReadOnly] = true;
    data.texts[ContactData::Name] = name.value_or(QString(""));
    data.texts[ContactData::SIP_ID] = typed::trim(uri);
    return std::make_shared<ContactEntry>(std::move(data));
}

// Carries an ID but neither name nor SIP address, so isValid() is false for it.
ContactEntry::Ref ContactEntry::customForContactID(const QString& id) {
    ContactData data = fresh();
    data.isCustomContact = true;
    data.flags[ContactData::ReadOnly] = true;
    data.texts[ContactData::ID] = id;
    return std::make_shared<ContactEntry>(std::move(data));
}

ContactEntry::Ref ContactEntry::chatter(const QString& name, const QString& sipID) {
    ContactData data = fresh();
    data.texts[ContactData::Name] = name;
    data.texts[ContactData::SIP_ID] = typed::trim(sipID);
    data.flags[ContactData::SupportsInstantMsg] = true;
    return std::make_shared<ContactEntry>(std::move(data));
}

ContactEntry::Ref ContactEntry::withName(const QString& name, std::optional<int> sortType) {
    ContactData data = fresh();
    data.texts[ContactData::Name] = name;
    data.sortType = sortType;
    return std::make_shared<ContactEntry>(std::move(data));
}

ContactEntry::Ref ContactEntry::asSelf(const QString& description, std::optional<int> sortType) {
    const FeatureFlagsRole& account = BridgeRoles::flags();
    ContactData data = fresh();
    data.texts[ContactData::ID] = account.infoUserContactID();
    // The description becomes part of the lookup key before translation, so a translation has to
    // exist for the whole text, for example "%@ (me)". The user's name goes in afterwards: with
    // that format, "Ann" gives "Ann (me)".
    const QString format = localized(description.isEmpty() ? QStringLiteral("%@")
                                                           : QStringLiteral("%@ ") + description);
    QString name = format;
    data.texts[ContactData::Name] = name.replace(QStringLiteral("%@"), account.infoDisplayName());
    data.sortType = sortType;
    return std::make_shared<ContactEntry>(std::move(data));
}

ContactEntry::Ref ContactEntry::asFooter() {
    ContactData data = fresh();
    data.isFooter = true;
    data.flags[ContactData::ReadOnly] = true;
    data.texts[ContactData::Name] = FOOTER_NAME;
    return std::make_shared<ContactEntry>(std::move(data));
}

// Rank 5 places this row between the "Meetings or Contacts" section at 4 and the "Meetings"
// section at 6.
ContactEntry::Ref ContactEntry::asSearchFooter() {
    ContactData data = fresh();
    data.flags[ContactData::ReadOnly] = true;
    data.ContactType = SEARCH;
    data.sortType = 5;
    return std::make_shared<ContactEntry>(std::move(data));
}

// The Section value is the index into the table, so the rows must keep the order of that enum.
// Section ranks are even, which leaves the odd numbers between them for the entries that belong
// below.
ContactEntry::Ref ContactEntry::asSection(Section section) {
    static const struct {
        const char* name;
        int sortType;
    } SECTIONS[] = {{"Favorites", 0},
                    {"Recents", 2},
                    {"Meetings or Contacts", 4},
                    {"Meetings", 6},
                    {"Contacts", 8}};
    ContactData data = fresh();
    data.isSection = true;
    data.flags[ContactData::ReadOnly] = true;
    data.texts[ContactData::Name] = localized(SECTIONS[section].name);
    data.sortType = SECTIONS[section].sortType;
    return std::make_shared<ContactEntry>(std::move(data));
}

// A stored rank wins. Contacts made without one, such as those from history, are ranked from their
// present flag and type on each call.
int ContactEntry::sortType() const {
    const auto snapshot = data();
    return snapshot->sortType ? *snapshot->sortType : rankOf(*snapshot);
}

// The SIP address is required here; a contact that has only a phone number or an email is not
// valid in this sense.
bool ContactEntry::isValid() const {
    const auto snapshot = data();
    return !snapshot->text(ContactData::ID).isEmpty() &&
           !snapshot->text(ContactData::Name).isEmpty() &&
           !snapshot->text(ContactData::SIP_ID).isEmpty();
}

bool ContactEntry::matchesID(const QString& id) const {
    return withoutContactPrefix(ID()) == withoutContactPrefix(id);
}

// Cleans the argument once and hands it on. A search over many contacts can clean the number
// itself and call matchesCleanedNumber() directly.
bool ContactEntry::matchesNumber(const QString& dialString) const {
    return matchesCleanedNumber(stripDialStringJunk(dialString));
}

namespace {

// Whether the field, cleaned, equals the cleaned argument; a field that the
// cleaner would leave as it is is compared without a copy.
bool cleanedEquals(const QString& field, const QString& wanted) {
    // This test has to cover whatever stripDialStringJunk() would change. If the cleaner learns to
    // alter another form, that form must be excluded here too, or it would be compared uncleaned.
    const bool plain = !field.isEmpty() && !field.front().isSpace() && !field.back().isSpace() &&
                       !field.startsWith('+');
    return plain ? field == wanted : stripDialStringJunk(field) == wanted;
}

}  // namespace

bool ContactEntry::matchesCleanedNumber(const QString& wanted) const {
    // An empty number matches nothing; this also protects isEqualTo() when the other contact has
    // no number.
    if (wanted.isEmpty()) return false;
    const auto snapshot = data();
    const auto& sip = snapshot->texts[ContactData::SIP_ID];
    if (sip && !sip->isEmpty()) {
        if (cleanedEquals(*sip, wanted)) return true;
        const qsizetype at = sip->indexOf('@');
        // The part before '@' is enough: "1234@host" matches "1234". The view avoids building a
        // temporary string. The fields tried below must match as a whole.
        if (QStringView(*sip).left(at < 0 ? sip->size() : at) == wanted) return true;
    }
    for (const auto field : {ContactData::H323_ID, ContactData::Std_phone, ContactData::Cell_phone,
                             ContactData::Email}) {
        const auto& value = snapshot->texts[field];
        if (value && !value->isEmpty() && cleanedEquals(*value, wanted)) return true;
    }
    return false;
}

// The same object is equal at once. Otherwise a matching ID or a match on the other contact's
// preferred number is enough, so the two need not share both.
bool ContactEntry::isEqualTo(const ContactEntry& other) const {
    if (&other == this) return true;
    return matchesID(other.ID()) || matchesNumber(other.number());
}

// The first filled field wins, in the order SIP, H.323, office phone, cell phone, email. The order
// decides which address represents the contact, also in isEqualTo().
QString ContactEntry::number() const {
    const auto snapshot = data();
    for (const auto field : {ContactData::SIP_ID, ContactData::H323_ID, ContactData::Std_phone,
                             ContactData::Cell_phone, ContactData::Email}) {
        const QString value = snapshot->text(field);
        if (!value.isEmpty()) return value;
    }
    return QString("");
}

bool ContactEntry::isConferenceRoom() const {
    return text(ContactData::UsageType) == "SHARED" && !isMeeting();
}

// Judged by the form of the SIP address alone: "+15550100" or an address containing ";user=phone"
// is voice only.
bool ContactEntry::isVoiceOnly() const {
    const QString sip = SIP_ID();
    return sip.contains(";user=phone") || sip.startsWith('+');
}

// The check for an empty ID matters: without it, a contact lacking an ID would count as the user
// whenever the user's own ID is empty.
bool ContactEntry::isSelf(const ContactData& data, const QString& userID) {
    const QString id = data.text(ContactData::ID);
    return !id.isEmpty() && id == userID;
}

// Either the owner ID is the user's, or the contact is both editable and in the "PERSONAL"
// category. An empty owner never matches.
bool ContactEntry::isOwnedBy(const ContactData& data, const QString& userID) {
    const QString owner = data.text(ContactData::OwnerID);
    if (!owner.isEmpty() && owner == userID) return true;
    return !data.flag(ContactData::ReadOnly) && data.text(ContactData::Category) == "PERSONAL";
}

bool ContactEntry::isSelf() const {
    return isSelf(*data(), BridgeRoles::flags().infoUserContactID());
}

bool ContactEntry::isOwnedByMe() const {
    return isOwnedBy(*data(), BridgeRoles::flags().infoUserContactID());
}

// The comparison uses the translated text, so a description in another language than the current
// one is not recognised.
bool ContactEntry::isLoggedInUser() const {
    return description() == localized("call me directly");
}

bool ContactEntry::isParticipating() const {
    return BridgeRoles::callManager().participating(*this);
}

// With both names present, a translated format may reverse their order. If the translation equals
// "%@ %@", plain joining gives the same result without the formatting step. With one name missing,
// the other is returned without a stray space.
QString ContactEntry::displayableName() const {
    const auto snapshot = data();
    const QString first = snapshot->text(ContactData::Name);
    const QString last = snapshot->text(ContactData::Surname);
    if (!first.isEmpty() && !last.isEmpty()) {
        static const QString pair = QStringLiteral("%@ %@");
        const QString format = localized(pair);
        return format == pair ? first + ' ' + last : fillFormat(format, {first, last});
    }
    if (!last.isEmpty()) return last;
    return first;
}

QString ContactEntry::displayableNumber() const {
    const auto snapshot = data();
    const QString sip = snapshot->text(ContactData::SIP_ID);
    // A SIP address returns at once, cut at '@', and skips the comparison with the displayed name
    // made at the end for the other fields.
    if (!sip.isEmpty()) return sip.section('@', 0, 0);
    QString result;
    const QString h323 = snapshot->text(ContactData::H323_ID);
    const QString office = snapshot->text(ContactData::Std_phone);
    const QString cell = snapshot->text(ContactData::Cell_phone);
    if (!h323.isEmpty()) {
        result = h323;
    } else if (!office.isEmpty() && !cell.isEmpty()) {
        // Office and cell phone appear together only when both are filled and there is no H.323
        // ID, as in "5550100, 5550101".
        result = office + ", " + cell;
    } else if (!office.isEmpty()) {
        result = office;
    } else if (!cell.isEmpty()) {
        result = cell;
    } else {
        result = snapshot->text(ContactData::Email);
    }
    return result == displayableName() ? QString() : result;
}

void ContactEntry::toggleFavorite() {
    data_.update([](ContactData& data) {
        data.flags[ContactData::IsFavorite] = !data.flags[ContactData::IsFavorite];
    });
    announce({"IsFavorite"});
}

void ContactEntry::setPresenceStatus(int status) {
    data_.update([status](ContactData& data) { data.PresenceStatus = status; });
    announce({"PresenceStatus"});
}

// The field becomes an empty text rather than unset; both read as having no ID.
void ContactEntry::resetID() {
    data_.update([](ContactData& data) { data.texts[ContactData::ID] = QString(""); });
    announce({"ID"});
}

// The keys read the record's current snapshot (nothing once the record is
// gone); the related contacts read as the identifiers they resolve from.
class ContactEntry::Observation : public fnd::ObservableObject {
public:
    explicit Observation(std::weak_ptr<const ContactEntry> contact) : contact_(std::move(contact)) {
        // isAvailable is derived from PresenceStatus, so a change announced for the latter must
        // count for the former as well. Without these links, setters would have to announce both
        // keys.
        setDependentKeys("isAvailable", {"PresenceStatus"});
        setDependentKeys("isFavorite", {"IsFavorite"});
    }
    QVariant valueForKey(const QString& key) const override {
        const auto contact = contact_.lock();
        if (!contact) return QVariant();
        const auto data = contact->data();
        if (key == "IsFavorite" || key == "isFavorite") return data->flag(ContactData::IsFavorite);
        if (key == "PresenceStatus") return data->PresenceStatus;
        if (key == "isAvailable") return data->PresenceStatus == AVAILABLE;
        if (key == "ID") return data->text(ContactData::ID);
        if (key == "Name") return data->text(ContactData::Name);
        if (key == "owner") return data->text(ContactData::OwnerID);
        if (key == "moderator") return data->text(ContactData::ModeratorID);
        if (key == "lecturer") return data->text(ContactData::LecturerID);
        return QVariant();
    }

private:
    // Weak because the contact owns this object; a shared pointer back would keep the contact
    // alive for good.
    std::weak_ptr<const ContactEntry> contact_;
};

ContactEntry::~ContactEntry() {
    // The observers live on the main thread: the face goes there too.
    if (observation_ && !fnd::MainQueue::isMainThread()) {
        // The task does nothing but carry the object, which is released along with the task. A
        // shared_ptr keeps the lambda copyable; capturing a unique_ptr would make it move-only.
        fnd::MainQueue::async(
            [face = std::shared_ptr<fnd::ObservableObject>(std::move(observation_))] {});
    }
}

fnd::ObservableObject& ContactEntry::observation() {
    if (!observation_) {
        // weak_from_this() works only for a contact held by a shared_ptr. For any other it is
        // empty, and valueForKey() would return no values.
        observation_ = std::make_unique<Observation>(weak_from_this());
        // Set after the pointer is in place. The release store pairs with the acquire load in
        // announce(), so a thread that sees the flag also sees the finished object.
        observed_.store(true, std::memory_order_release);
    }
    return *observation_;
}

// Without an observer this costs one atomic load. On the main thread the changes are announced
// before the call returns; from other threads they are queued, so observers hear of them later.
void ContactEntry::announce(std::initializer_list<const char*> keys) {
    if (!observed_.load(std::memory_order_acquire)) return;
    if (fnd::MainQueue::isMainThread()) {
        for (const char* key : keys) observation_->didChange(QString::fromLatin1(key));
        return;
    }
    // The keys are copied because the array behind an initializer_list lasts only for the call,
    // while the task runs afterwards.
    std::vector<QString> names;
    for (const char* key : keys) names.push_back(QString::fromLatin1(key));
    // A weak reference lets the contact go while the task is waiting; the announcement is then
    // dropped.
    fnd::MainQueue::async([weak = weak_from_this(), names = std::move(names)] {
        const auto self = weak.lock();
        if (!self || !self->observation_) return;
        for (const QString& key : names) self->observation_->didChange(key);
    });
}

// Returns the related contact from its slot, or finds it by the ID in the given field. Only a
// contact that was found is kept: a miss leaves the slot empty, so the directory is asked again
// next time and can succeed once it knows the contact.
ContactEntry::Ref ContactEntry::resolve(Related& slot, ContactData::Text idField,
                                        bool selfWhenMine) {
    const auto snapshot = data();
    // Data read from a new dictionary has a new generation, which empties the slot here. Changes
    // such as toggleFavorite() keep the generation and the cached contact.
    if (slot.generation != snapshot->generation) slot = Related{snapshot->generation, nullptr};
    if (slot.contact) return slot.contact;
    const QString id = snapshot->text(idField);
    if (id.isEmpty()) return nullptr;
    // When the ID is the logged-in user's, moderator and lecturer get an entry made by asSelf()
    // with the account's display name. owner() passes false and takes the directory's contact
    // instead.
    if (selfWhenMine && id == BridgeRoles::flags().infoUserContactID()) {
        slot.contact = asSelf();
    } else {
        slot.contact = BridgeRoles::directory().findContactByIDOrNumber(id, QString());
    }
    return slot.contact;
}

ContactEntry::Ref ContactEntry::owner() {
    return resolve(owner_, ContactData::OwnerID, false);
}
ContactEntry::Ref ContactEntry::moderator() {
    return resolve(moderator_, ContactData::ModeratorID, true);
}
ContactEntry::Ref ContactEntry::lecturer() {
    return resolve(lecturer_, ContactData::LecturerID, true);
}

// A null pointer and the exact text "null" both become an empty string. Other input is decoded as
// UTF-8, so "nullable" is kept as it is.
QString ContactEntry::filterInputBufferForNull(const char* text) {
    if (text == nullptr || qstrcmp(text, "null") == 0) return QString("");
    return QString::fromUtf8(text);
}

// Types other than MEETING, SEARCH included, are printed as "Standard".
QString ContactEntry::debugDescription() const {
    return QString("ContactEntry (Name: %1 / ID: %2 / Type: %3)")
        .arg(name(), ID(), isMeeting() ? "Meeting" : "Standard");
}

}  // namespace bridge
