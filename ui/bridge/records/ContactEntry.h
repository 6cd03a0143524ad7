#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

#include "platform/foundation/Observable.h"
#include "ui/bridge/records/SnapshotCell.h"

// One person, room or meeting of the directory, or a row the lists make (a
// section header, the footer, a custom or chat-partner entry).
//
// The contact dictionary, both ways (every key optional on reading; the
// writer emits the texts that are set, the eight flags as "true"/"false", the
// two counts as integers, presence and type as their names):
//
//   "id" "ownerID" "moderatorID" "lecturerID" "domain" "usageType"
//   "activationPolicy" "name" "surname" "h323_id" "sip_id" "extension"
//   "groupPstnInboundNumber" "cell_phone" "email" "std_phone" "address"
//   "company" "position" "category" "description" "group" "picture_file"
//   "pin" "inviteURL" "videoPlaybackURL"            texts
//   "favorite" "readOnly" "listed" "testCall" "supportsInstantMsg"
//   "supportsPresentationOnly" "isIdle" "isExternalEndpoint"   flags
//   "participantsCount" "maxParticipants"           integers
//   "presenceStatus"  UNKNOWN 0 | AVAILABLE 1 | NOT_AVAILABLE 2
//   "contactType"     STANDARD 0 | MEETING 1 (a search result, 2, is not written)
//
// Threads: a record is one stable object whose data is an immutable snapshot
// (ContactData) swapped whole. The dispatchers build and update records on
// the delivery thread under the monitor; the main thread reads snapshots
// without it. The related contacts (owner, moderator, lecturer) are resolved
// lazily on the main thread only, and dropped when the snapshot changes.
//
// Observation: the record's observable face (observation(), made on first
// use on the main thread) announces every change made through a setter
// (toggleFavorite "IsFavorite", setPresenceStatus and resetPresence
// "PresenceStatus", resetID "ID"), equal value or not; setFromContactDict
// announces only the reset of "owner", "moderator" and "lecturer", since
// holders learn of an update from the caches' notifications. A change made
// off the main thread is announced there, queued in order; none is queued
// for a record nobody observes.
namespace bridge {

class ContactEntry;

struct ContactData {
    enum Text {
        ID,
        OwnerID,
        ModeratorID,
        LecturerID,
        Domain,
        UsageType,
        ActivationPolicy,
        Name,
        Surname,
        H323_ID,
        SIP_ID,
        Extension,
        GroupPSTN,
        Cell_phone,
        Email,
        Std_phone,
        Address,
        Company,
        Position,
        Category,
        Description,
        Group,
        Picture_file,
        Passcode,
        InviteURL,
        RecordingURL,
        TEXT_COUNT
    };
    enum Flag {
        IsFavorite,
        ReadOnly,
        Listed,
        TestCall,
        SupportsInstantMsg,
        SupportsPresentationOnly,
        IsIdle,
        IsExternalEndpoint,
        FLAG_COUNT
    };

    // Unset texts read as empty unless a rule says otherwise.
    std::array<std::optional<QString>, TEXT_COUNT> texts;
    std::array<bool, FLAG_COUNT> flags{};
    int PresenceStatus = 0;
    int ParticipantsCount = 0;
    int MaxParticipants = 0;
    int ContactType = 0;
    bool isFooter = false;
    bool isSection = false;
    bool isCustomContact = false;
    // Given by a constructor (sections, pickers, search footer) or fixed when
    // the data is read from a dictionary.
    std::optional<int> sortType;
    // Tells the lazily resolved related contacts that the data has moved on.
    uint64_t generation = 0;

    QString text(Text which) const { return texts[which].value_or(QString()); }
    bool flag(Flag which) const { return flags[which]; }
};

class ContactEntry : public std::enable_shared_from_this<ContactEntry> {
public:
    enum ContactKind { STANDARD = 0, MEETING = 1, SEARCH = 2 };
    enum Presence { PRESENCE_UNKNOWN = 0, AVAILABLE = 1, NOT_AVAILABLE = 2 };
    enum Section { FAVORITES, RECENTS, SEARCH_RESULTS, MEETINGS, CONTACTS };
    static const QString FOOTER_NAME;  // U+FFFF, sorts after every name

    using Ref = std::shared_ptr<ContactEntry>;

    static Ref withContactDict(const QJsonObject& dictionary);
    // From a calls-log row: the name is the display text or the party, the
    // SIP address the party trimmed.
    static Ref fromHistory(const QString& remoteParty, const QString& remoteDisplayString,
                           int contactType);
    static Ref customForSIPUri(const QString& uri, const std::optional<QString>& name);
    static Ref customForSIPUri(const QString& uri) { return customForSIPUri(uri, uri); }
    static Ref customForContactID(const QString& id);
    static Ref chatter(const QString& name, const QString& sipID);
    static Ref withName(const QString& name, std::optional<int> sortType = std::nullopt);
    // The user's own entry: "<display name> <description>", "(Yourself)" by default.
    static Ref asSelf(const QString& description = QStringLiteral("(Yourself)"),
                      std::optional<int> sortType = std::nullopt);
    static Ref asFooter();
    static Ref asSearchFooter();
    static Ref asSection(Section section);

    explicit ContactEntry(ContactData data);
    ~ContactEntry();
    ContactEntry(const ContactEntry&) = delete;
    ContactEntry& operator=(const ContactEntry&) = delete;

    std::shared_ptr<const ContactData> data() const { return data_.load(); }

    // Replaces every field from a dictionary; the related contacts and the
    // rank are worked out again. Any thread (the delivery thread under the
    // monitor for cached records).
    void setFromContactDict(const QJsonObject& dictionary);
    QJsonObject contactDict() const;
    // A new standard record made from this one's dictionary.
    Ref copy() const;
    static QJsonObject dictionaryOf(const ContactData& data);
    static ContactData dataFromDictionary(const QJsonObject& dictionary);

    // Field reads of the current snapshot.
    QString ID() const { return text(ContactData::ID); }
    QString Name() const { return text(ContactData::Name); }
    QString name() const { return Name(); }
    QString SIP_ID() const { return text(ContactData::SIP_ID); }
    QString Email() const { return text(ContactData::Email); }
    QString Extension() const { return text(ContactData::Extension); }
    QString Passcode() const { return text(ContactData::Passcode); }
    QString RecordingURL() const { return text(ContactData::RecordingURL); }
    QString description() const { return text(ContactData::Description); }
    QString text(ContactData::Text which) const { return data()->text(which); }
    bool flag(ContactData::Flag which) const { return data()->flag(which); }
    bool IsFavorite() const { return flag(ContactData::IsFavorite); }
    bool TestCall() const { return flag(ContactData::TestCall); }
    bool ReadOnly() const { return flag(ContactData::ReadOnly); }
    bool SupportsInstantMsg() const { return flag(ContactData::SupportsInstantMsg); }
    bool SupportsPresentationOnly() const { return flag(ContactData::SupportsPresentationOnly); }
    int PresenceStatus() const { return data()->PresenceStatus; }
    int ContactType() const { return data()->ContactType; }
    int ParticipantsCount() const { return data()->ParticipantsCount; }
    bool isFooter() const { return data()->isFooter; }
    bool isSection() const { return data()->isSection; }
    bool isCustomContact() const { return data()->isCustomContact; }
    int sortType() const;

    // Identity and matching.
    bool isValid() const;
    bool matchesID(const QString& id) const;
    bool matchesNumber(const QString& dialString) const;
    // The same for an argument already cleaned (stripDialStringJunk), so a
    // scan of the cache cleans it once.
    bool matchesCleanedNumber(const QString& cleaned) const;
    bool isEqualTo(const ContactEntry& other) const;
    QString number() const;

    // Classification.
    bool isStandardContact() const { return ContactType() == STANDARD; }
    bool isMeeting() const { return ContactType() == MEETING; }
    bool isSearch() const { return ContactType() == SEARCH; }
    bool isConferenceRoom() const;
    bool isGroupContact() const { return text(ContactData::Category) == "GROUP"; }
    bool isVoiceOnly() const;
    bool isSelf() const;
    bool isOwnedByMe() const;
    // The same two questions of one snapshot, for a user identifier read once.
    static bool isSelf(const ContactData& data, const QString& userID);
    static bool isOwnedBy(const ContactData& data, const QString& userID);
    bool isLoggedInUser() const;
    bool isParticipating() const;
    bool hasParticipants() const { return ParticipantsCount() > 0; }
    bool isRecentsSection() const { return isSection() && sortType() == 2; }
    // Row questions other row kinds answer otherwise.
    bool isAgenda() const { return false; }
    bool isMissed() const { return false; }
    std::optional<QDateTime> answeredTime() const { return std::nullopt; }
    QString displayableAnsweredTime() const { return QString(""); }
    QString displayableAnsweredTimeOnly() const { return QString(""); }
    QString displayableDuration() const { return QString(""); }
    void clearDependentData() {}
    // The text itself, or "" when absent or "null".
    static QString filterInputBufferForNull(const char* text);

    // The row's texts: the name with the surname, the number without the
    // domain part.
    QString displayableName() const;
    QString displayableNumber() const;

    // What the views show and act on, worked out on every call from the
    // fields, the facade's switches and account texts, the call manager and
    // the chat list (BridgeRoles). Main thread only.
    struct TextRange {
        qsizetype location = 0;
        qsizetype length = 0;
    };
    QString voiceNumber() const;
    QString h323Number() const;
    QString email() const { return Email(); }
    QString extension() const { return Extension(); }
    QString displayableDescription() const { return description(); }
    QString inviteName() const;
    QString displayableType() const;
    QString displayableTypeTooltip() const { return QString(""); }
    // The name of the application image of the row's kind and presence.
    QString displayableTypeImage() const;
    bool isPresenceOffline() const { return PresenceStatus() == NOT_AVAILABLE; }
    bool isAvailable() const;
    bool isAvailableForChat() const;
    bool isFull() const;
    QString displayablePresence() const;
    // The lines of the ways to dial the entry; the range (UTF-16 units) of
    // the "International" link text in it, or 0, 0 without one.
    QString displayableDialingOptions(TextRange* international = nullptr);
    bool isDialableNow();

    // Edits of the record only (nothing goes to the core).
    void toggleFavorite();
    void setPresenceStatus(int status);
    void resetPresence() { setPresenceStatus(PRESENCE_UNKNOWN); }
    void resetID();

    // Main thread only: resolved on first use, kept until the data changes.
    Ref owner();
    Ref moderator();
    Ref lecturer();

    QString debugDescription() const;

    // Main thread only: the observable face, made on first use. Its keys
    // read the current snapshot: the announced ones, "isAvailable" (told with
    // "PresenceStatus"), "isFavorite" (with "IsFavorite") and "Name".
    fnd::ObservableObject& observation();

private:
    class Observation;
    // Tells the key's observers on the main thread (at once there).
    void announce(std::initializer_list<const char*> keys);

    struct Related {
        uint64_t generation = 0;
        Ref contact;
    };
    Ref resolve(Related& slot, ContactData::Text idField, bool selfWhenMine);

    SnapshotCell<ContactData> data_;
    Related owner_, moderator_, lecturer_;
    // Made and read on the main thread; the flag tells other threads one
    // exists.
    std::unique_ptr<Observation> observation_;
    std::atomic<bool> observed_{false};
};

// The text with every "contact:" removed.
QString withoutContactPrefix(const QString& id);

}  // namespace bridge
