#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <cstdint>

namespace kit {

// Timestamps relative to now, for the call history and the chat: a time for
// today, a weekday for the last few days, month and day within the year, a
// full (medium) date beyond. The calendar is the local one, read afresh on
// every call (a change of time zone reaches it at once); the texts use the
// default QLocale as it stood when the formatter was made.
//
// Main thread only. The overloads with `now` compute against that moment.
class CIDateFormatter {
public:
    enum class IntervalScope { SameDay, SameWeek, SameYear, Other };

    static CIDateFormatter& sharedInstance();

    QString formatHistoryEntryTimestamp(const QDateTime& date) const;
    // The same text (the interface shows it unstyled).
    QString formatChatMessageTimestamp(const QDateTime& date) const;
    QString formatChatSessionTimestamp(const QDateTime& date) const;

    QString formatTimestamp(const QDateTime& date, bool includeTime, const QDateTime& now) const;
    static IntervalScope intervalScopeOfDate(const QDateTime& date, const QDateTime& now);

    // The three formats: the time alone (short), "MMM d", the medium date.
    QString sameDayText(const QDateTime& date) const;
    QString sameYearText(const QDateTime& date) const;
    QString otherText(const QDateTime& date) const;

    // The translated name of a weekday number (1 Sunday to 7 Saturday).
    static QString weekdayName(int weekday);

private:
    CIDateFormatter();
    QString mediumDateFormat_;
};

// Friendly durations and dates of the interface.
class DateExtras {
public:
    // "1 second", "%ld seconds" up to 90 s, "%ld minutes" (rounded half up)
    // up to 90 minutes, "%@ hours" with the hours as "0.#" (half to even);
    // empty for a negative count.
    static QString formatSecondsAsFriendlyTime(int64_t seconds);
    // "Today, %@" or "Yesterday, %@" with the time, else the short date and
    // time. Yesterday begins at the previous calendar day's midnight (one of
    // 23, 24 or 25 hours before today's).
    static QString formatAsFriendlyDateWithTime(const QDateTime& date, const QDateTime& now);
    static QString formatAsFriendlyDateWithTime(const QDateTime& date);
    // Midnight at the start of the date's local day.
    static QDateTime dateAtBeginningOfDayForDate(const QDateTime& date);
    // The date moved up to the next whole step of `minutes` (an exact
    // multiple moves a whole step), counted in whole seconds from 1 January
    // 2001 UTC; before 2001 the step is found with the floored remainder, so
    // it too lands on the next multiple. A step under one second is refused
    // (the date comes back unchanged, through the assertion handler).
    static QDateTime roundedUpToMinutes(const QDateTime& date, double minutes);
    static QDateTime nowRoundedUpToMinutes(double minutes);
    // "0.#" of numerator / denominator (> 0): at most one fraction digit,
    // rounding half to even on the exact quotient (a double such as 1.65
    // is not exact, and QLocale rounds half away from zero).
    static QString formatTenths(int64_t numerator, int64_t denominator);
};

}  // namespace kit
