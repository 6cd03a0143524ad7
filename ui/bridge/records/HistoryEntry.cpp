/*
 * Turns a calls-log record into a history row and derives the texts the row shows.
 * withDictionary() fixes times, party and included contact once; contact() later looks for the
 * address-book contact, and the displayed name and the matching go through it. A contact found is
 * kept in the entry until clearDependentData() or setContact(), so the methods that ask for it are
 * not const. Calls folded in through addRepeatedEntry() show up as the count after the name.
 */
#include "ui/bridge/records/HistoryEntry.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>
#include <optional>

#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/records/DateTexts.h"
#include "ui/bridge/records/RecordReads.h"

namespace bridge {

namespace {

// Division goes towards zero: 1999 ms gives 1 s and -1999 ms gives -1 s.
QDateTime fromMilliseconds(qint64 milliseconds) {
    // Whole seconds: the remainder is dropped, not rounded.
    return QDateTime::fromSecsSinceEpoch(milliseconds / 1000, QTimeZone::utc());
}

// The calls log's date text: the local time as digits, year, then two-digit
// month, day, hour, minute and second, then three-digit milliseconds, ending
// at the first part not set (the date at least). Whole seconds, like the
// milliseconds form; none for any other text.
std::optional<QDateTime> fromDateText(const QJsonValue& value) {
    const QString text = value.toString();
    // The optional groups are nested, so a minute needs an hour before it and a second needs a
    // minute. Milliseconds are matched but not captured. "2024030514" reads as 14:00:00, while
    // "202403051" ends in half a part and is refused.
    static const QRegularExpression layout(QStringLiteral(
        "^(\\d{4})(\\d{2})(\\d{2})(?:(\\d{2})(?:(\\d{2})(?:(\\d{2})\\d{0,3})?)?)?$"));
    const QRegularExpressionMatch match = layout.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    // Parts not captured are empty and read as 0, so a bare date means local midnight.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt());
    // The pattern checks digits only; "20240230" passes it and is refused here as no real date.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time).toUTC();
}

QString shortFormat(const QDateTime& time) {
    return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
}

int callTypeOf(const QString& text) {
    if (text == "incoming") return HistoryEntry::INCOMING;
    if (text == "outgoing") return HistoryEntry::OUTGOING;
    if (text == "missed") return HistoryEntry::MISSED;
    return HistoryEntry::UNKNOWN_CALL;
}

}  // namespace

HistoryEntry::Ref HistoryEntry::withDictionary(const QJsonObject& record) {
    Ref entry(new HistoryEntry());
    entry->id_ = readText(record.value("id")).value_or(QString());
    // The service's rows carry the times in milliseconds; the core's own
    // calls log (a standalone client's) has only its date texts, which are
    // read when the milliseconds are absent, so its calls do not all show
    // as made in 1970.
    const std::optional<QDateTime> startText = record.contains("start_timestamp")
                                                   ? std::nullopt
                                                   : fromDateText(record.value("start_date"));
    entry->answeredTime_ =
        startText ? *startText : fromMilliseconds(readInteger(record.value("start_timestamp")));
    // Without a usable end the call ends when it starts, which makes its duration 0.
    entry->endTime_ = entry->answeredTime_;
    std::optional<QDateTime> end;
    if (record.contains("end_timestamp")) {
        end = fromMilliseconds(readInteger(record.value("end_timestamp")));
    } else if (startText) {
        end = fromDateText(record.value("end_date"));
    }
    // An end before the start is dropped, keeping endTime() at or after answeredTime().
    if (end && *end >= entry->answeredTime_) entry->endTime_ = *end;
    // Both texts are made once, in the locale and time zone of this moment; later changes to
    // either do not reach them.
    entry->startDate_ = shortFormat(entry->answeredTime_);
    entry->endDate_ =
        entry->endTime_ == entry->answeredTime_ ? entry->startDate_ : shortFormat(entry->endTime_);
    entry->remoteParty_ = readText(record.value("remote_party")).value_or(QString());
    entry->callType_ = callTypeOf(record.value("call_type").toString());
    entry->appCallID_ = readText(record.value("app_call_id")).value_or(QString());
    entry->isGuest_ = readBool(record.value("is_guest"));
    const QString display = readText(record.value("remote_display_string")).value_or(QString());
    const int srv = display.indexOf("_SRV");
    entry->remoteDisplayString_ = srv < 0 ? display : display.left(srv);
    if (record.value("contact").isObject()) {
        entry->includedContact_ = ContactEntry::withContactDict(record.value("contact").toObject());
        entry->contactID_ = entry->includedContact_->ID();
        entry->contactType_ = entry->includedContact_->isMeeting() ? 1 : 0;
    } else {
        entry->includedContact_ =
            ContactEntry::fromHistory(entry->remoteParty_, entry->remoteDisplayString_, 0);
    }
    // A missed call starts with its mark set; setUnackedMissed() changes it later.
    entry->unackedMissed_.store(entry->isMissed(), std::memory_order_release);
    return entry;
}

HistoryEntry::Ref HistoryEntry::asFooter() {
    Ref entry(new HistoryEntry());
    entry->isFooter_ = true;
    entry->remoteDisplayString_ = ContactEntry::FOOTER_NAME;
    entry->includedContact_ = ContactEntry::asFooter();
    return entry;
}

void HistoryEntry::addRepeatedEntry(Ref entry) {
    repeated_.update([&entry](List& list) { list.push_back(entry); });
}

// A directory hit is cached, a miss is not: the included contact is returned but contact_ stays
// empty, so the next call searches again and can pick up a contact added since.
ContactEntry::Ref HistoryEntry::contact() {
    if (contact_) return contact_;
    if (isFooter_) {
        contact_ = ContactEntry::asFooter();
        return contact_;
    }
    contact_ = BridgeRoles::directory().findContactByIDOrNumber(contactID_, remoteParty_);
    return contact_ ? contact_ : includedContact_;
}

bool HistoryEntry::matches(HistoryEntry& other) {
    // Both questions are pure; the number, which rarely allocates, goes first.
    const auto theirs = other.contact();
    return matchesNumber(theirs->number()) &&
           contact()->displayableName() == theirs->displayableName();
}

QString HistoryEntry::displayableName() {
    QString name = contact()->displayableName();
    // A contact already called Guest, translated or not, gets no second mark.
    if (isGuest_ && name != localized("Guest") && name != "Guest") {
        name = fillFormat(localized("%@ (Guest)"), {name});
    }
    const int repeats = repeatCount();
    // The row itself counts too: a guest "Anna" with two repeats reads "Anna (Guest) (3)" with the
    // English texts.
    if (repeats > 0) name = fillFormat(localized("%@ (%ld)"), {name, QString::number(repeats + 1)});
    return name;
}

QString HistoryEntry::displayableNumber() {
    return isGuest_ ? QString("") : contact()->displayableNumber();
}

QString HistoryEntry::displayableDialTypeImageName() {
    if (isMissed()) return "x-red";
    return contact()->isVoiceOnly() ? "voice-black" : "video-black";
}

// secsTo() gives 0 when either time is invalid, as in a footer.
qint64 HistoryEntry::durationSeconds() const {
    // Both ends are whole seconds already.
    const qint64 seconds = answeredTime_.secsTo(endTime_);
    return seconds > 0 ? seconds : 0;
}

QString HistoryEntry::displayableAnsweredTime(const QDateTime& now) const {
    // A footer has no answered time and an empty start date, so its text is empty.
    if (!answeredTime_.isValid()) return startDate_;
    return DateTexts::historyTimestamp(answeredTime_, now);
}

QString HistoryEntry::displayableDuration() const {
    const qint64 seconds = durationSeconds();
    return seconds > 0 ? DateTexts::friendlySeconds(seconds) : QString("");
}

}  // namespace bridge
