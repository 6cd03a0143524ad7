#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <atomic>
#include <memory>
#include <vector>

#include "ui/bridge/records/ContactEntry.h"
#include "ui/bridge/records/SnapshotCell.h"

// One row of the call history: a call made, received or missed. The calls
// log reports it as
//
//   "id"                      text
//   "start_timestamp"         integer (number or text), ms since 1970 UTC
//   "end_timestamp"           the same, optional
//   "remote_party"            the other party's dial string
//   "call_type"               "incoming" 1 | "outgoing" 2 | "missed" 3 | else 0
//   "app_call_id"             text
//   "is_guest"                boolean
//   "remote_display_string"   text, kept up to the first "_SRV"
//   "contact"                 contact dictionary, optional
//
// Threads: the fields read from the record are fixed at construction (on the
// delivery thread); the later calls folded into the entry are a snapshot list
// swapped whole; the missed-call mark is atomic. The matching address-book
// contact is found lazily on the main thread only.
namespace bridge {

class HistoryEntry {
public:
    enum CallType { UNKNOWN_CALL = 0, INCOMING = 1, OUTGOING = 2, MISSED = 3 };
    using Ref = std::shared_ptr<HistoryEntry>;
    using List = std::vector<Ref>;

    static Ref withDictionary(const QJsonObject& record);
    static Ref asFooter();
    HistoryEntry(const HistoryEntry&) = delete;
    HistoryEntry& operator=(const HistoryEntry&) = delete;

    const QString& ID() const { return id_; }
    const QDateTime& answeredTime() const { return answeredTime_; }
    const QDateTime& endTime() const { return endTime_; }
    const QString& startDate() const { return startDate_; }
    const QString& endDate() const { return endDate_; }
    const QString& remoteParty() const { return remoteParty_; }
    int historyCallType() const { return callType_; }
    const QString& appCallID() const { return appCallID_; }
    bool isGuest() const { return isGuest_; }
    const QString& remoteDisplayString() const { return remoteDisplayString_; }
    int ContactType() const { return contactType_; }
    const QString& contactID() const { return contactID_; }
    const ContactEntry::Ref& includedContact() const { return includedContact_; }
    bool isFooter() const { return isFooter_; }
    bool isSection() const { return false; }
    int sortType() const { return 3; }

    bool unackedMissed() const { return unackedMissed_.load(std::memory_order_acquire); }
    void setUnackedMissed(bool on) { unackedMissed_.store(on, std::memory_order_release); }

    std::shared_ptr<const List> repeatedEntries() const { return repeated_.load(); }
    void addRepeatedEntry(Ref entry);
    int repeatCount() const { return static_cast<int>(repeatedEntries()->size()); }

    // Main thread only: the address book's contact, found on first use (a
    // footer has a footer contact); the included contact when none is found.
    ContactEntry::Ref contact();
    void setContact(ContactEntry::Ref contact) { contact_ = std::move(contact); }
    void clearDependentData() { contact_.reset(); }

    bool isMissed() const { return callType_ == MISSED; }
    bool matches(HistoryEntry& other);
    bool matchesNumber(const QString& number) { return contact()->matchesNumber(number); }
    QString displayableName();
    QString displayableNumber();
    // Never for the footer or a guest; else the call manager's answer for
    // the contact.
    bool isParticipating() { return contact()->isParticipating(); }
    // "x-red" for a missed call, else "voice-black" or "video-black".
    QString displayableDialTypeImageName();
    // Rounded to whole seconds; 0 when the end is not after the start.
    qint64 durationSeconds() const;
    // Main thread only. The answered time as the history list shows it
    // (relative to now), the start date without one; the duration as a
    // friendly text, empty when 0.
    QString displayableAnsweredTime(const QDateTime& now) const;
    QString displayableAnsweredTime() const {
        return displayableAnsweredTime(QDateTime::currentDateTime());
    }
    QString displayableAnsweredTimeOnly() const { return displayableAnsweredTime(); }
    QString displayableDuration() const;

private:
    HistoryEntry() : repeated_(std::make_shared<const List>()) {}

    QString id_;
    QDateTime answeredTime_, endTime_;
    QString startDate_, endDate_;
    QString remoteParty_;
    int callType_ = UNKNOWN_CALL;
    QString appCallID_;
    bool isGuest_ = false;
    QString remoteDisplayString_;
    int contactType_ = 0;
    QString contactID_;
    ContactEntry::Ref includedContact_;
    bool isFooter_ = false;
    std::atomic<bool> unackedMissed_{false};
    SnapshotCell<List> repeated_;
    ContactEntry::Ref contact_;
};

}  // namespace bridge
